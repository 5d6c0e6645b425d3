// Track data beside the recordings.
//
// Collection: samples of the G-sensor (and, on products that have them, GPS
// and sport data) gather in one memory buffer per collect channel; a full
// buffer becomes a text track file on the card, and the collection thread
// groups the oldest track files into tar archives of up to ten files and
// deletes archives older than seven days.
//
// Side-car folders: every front recording gets a folder "/tmp/<time>" with
// a preview snapshot at its start and every 20 s; when the recording ends
// the folder becomes the video's thumbnail archive "<time>.tar" on the card.
//
// Every card write goes through the SD-card writer; archives are written
// in-process (record/mmc_tar.h), never through a shell.
#pragma once

#include <string>

#include "runtime/bsp_types.h"

enum : u32 {
  MMC_COLLECT_GPS = 0,
  MMC_COLLECT_GSENSOR = 1,
  MMC_COLLECT_SPORT = 2,
  MMC_COLLECT_CHN_NUM = 3,
  MMC_COLLECT_MAX_DATA = 512,   // bytes per call of a sample source
  MMC_COLLECT_TAR_FILES = 10,   // track files per archive
  MMC_COLLECT_GAP = 900,        // seconds between two files that end a group
  MMC_COLLECT_KEEP = 604800,    // seconds an archive is kept
};

// Appends a sample block to a channel's buffer (the G-sensor's receiver of
// slot 1 with channel 1); a full buffer is saved as a track file first.
// 0 (also when the channel is closed or disabled: nothing is taken); -1 for
// null data, a channel without buffer or a block of 513 bytes or more; 1
// for a channel above 2.
i32 MMCCollectRecvData(const char* data, u32 length, u32 channel);
// The channel's buffer and used length (null and 0 above channel 2). The
// buffer changes under the sample source: MMC_CollectCopyCurrent copies it.
const char* MMC_CollectGetCurrent(u32* length, u32 channel);
// A copy of the channel's collected data; false when there is none.
bool MMC_CollectCopyCurrent(u32 channel, std::string* out);
// Sets or clears the channel's enabled flag; 0, -1 above channel 2.
i32 MMCCollectOpenChannel(u32 channel);
i32 MMCCollectCloseChannel(u32 channel);
// Opens a channel that start-up left closed: its flags and its buffer
// (products with GPS or sport sources); 0 or -1.
i32 MMCCollectStartChannel(u32 channel);
// Scene change (message 5300): leaving parking enables every open channel
// with an empty buffer, entering parking disables them. 0, -1 for bad ids.
i32 MMC_CollectChangeChannelStatus(u32 subId, u32 newScene, u32 oldScene);
// Message 4903: marks the channel to archive every track file it has left.
i32 MMC_CollectTarLeftFile(u32 channel);
// Saves the sport buffer into the newest sport file (flag 0 only empties
// the buffer); 0, -1 on failure.
i32 MMC_CollectSportSaveFile(u32 flag);
// Saves a channel's buffer as a track file; 0, 1 sport without data, -1,
// -4 without the channel's folder.
i32 MMCCollectSaveFileWhenBufFull(u32 channel);
// One archive of the channel's oldest track files; 0, 1 when the card
// writer refused it, -1 with nothing to archive or a failure, -4 without
// the folder.
i32 MMCCollectTarFileProc(u32 channel);
// Deletes the channel's oldest archive when it ended more than seven days
// before now; 1 when one was deleted, else 0.
i32 MMCCollectDeleteOldTar(u32 channel, u32 now);
// Flags, buffers and the G-sensor receiver; 0, -1 when a buffer cannot be
// had. Run once by the collection thread (and by tests).
i32 MMCCollectInit();
// The collection thread's body (started by MMC_Init); never returns.
void MMC_CollectTarFileTask();
// Starts the collection thread; 0 or -1.
i32 MMC_StartCollectTask();

// Side-car folder of the front recording of a channel (the rear channel
// has none): created when its file starts, a snapshot at the start and
// every 20 s, archived and queued for the card when the file is finished.
i32 MMCTarFileStart(u32 channel);
i32 MMCTarFileSnap(u32 channel);
i32 MMCTarFileFinish(u32 channel);
// Removes the folder of a recording that ends without its archive (the
// card was pulled or is being formatted): it would stay for good.
void MMCTarFileDrop(u32 channel);
// The archive step of a folder (pool task "MMC_TAR_FILE"): time is the
// recording's 14-digit time, finalStop skips the wait for the last
// snapshot. 0, -1 for an empty folder or a recording that is gone, -4
// without the thumbnail folder on the card.
i32 MMCTarFileMainChanProc(const char* time, u32 finalStop);
// Queues "<directory>/<name>" for the card under name (the source goes
// afterwards); 0, or 1 when the card writer refused it (the source goes).
i32 MMCTarFileCopy(const char* name, const char* directory);
