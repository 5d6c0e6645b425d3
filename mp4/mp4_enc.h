// The recorder's MP4 writer: one packet channel per recording channel turns
// H.264 and AAC frames into an MP4 file of fixed layout.
//
// Every file starts with a 163090-byte header (ftyp, moov with sample tables
// pre-sized for 11000 video frames with 1001 runs of frame durations, 8000
// audio and 500 key frames, mdat head); the media data follows it, every
// sample with the writer's record of it behind it (mp4_enc_internal.h), and
// a free box ends the data at the file's end. The frame payload is copied into the channel's
// write-behind ring (mp4_ring.h), which the SD-card writer task drains in
// 256 KiB blocks and whose header it refreshes every 20 MiB of video, so a
// file cut off by a power loss still plays. The reader of recorded files
// finds boxes and fields at the fixed offsets below.
//
// Callers: the record task of each channel calls MP4_WriteFile per frame and
// MP4_WriteFinish at the end of a segment; the writer task calls
// MP4_FindNeedWriteChannel, MP4_WriteDataToSdCardByIndex and
// MP4_CloseFileByIndex.
#pragma once

#include <cstdio>

#include "runtime/bsp_types.h"

// Result codes of MP4_WriteFile and the other writer operations.
enum MP4_E_RESULT : i32 {
  MP4_E_OK = 0,
  MP4_E_NULL_PARAM = 100,        // null argument
  MP4_E_NO_FREE_CHANNEL = 101,   // no channel free (or no channel holds the name)
  MP4_E_WRITE_HEADER = 102,      // first frame audio, open failed, no SPS/PPS
  MP4_E_PARSE_FRAME = 103,       // frame could not be parsed
  MP4_E_WRITE_ERR = 104,         // card write failed (error flag 1)
  MP4_E_BUF_ALMOST_FULL = 105,   // frame taken, ring almost full
  MP4_E_WRITE_BUF_FULL = 106,    // ring full, frame not taken
  MP4_E_DISK_DISABLE = 107,      // pending length unchanged for 200 checks
  MP4_E_NO_CHANNEL = 108,        // no channel of that index or name
  MP4_E_NO_MEMORY = 109,         // out of memory at initialisation
  MP4_E_INTAKE_STALLED = 115,    // error flag 2
  MP4_E_BACKUP_BUSY = 116,       // no channel free while one writes a backup
};

// Fixed layout of every file.
enum : u32 {
  MP4_HEADER_LEN = 163090,       // ftyp + moov + mdat head
  MP4_HEADER_AREA = 0x28000,     // header image capacity (front of the ring buffer)
  MP4_SCRATCH_SIZE = 40960,
  MP4_MAX_VIDEO_FRAMES = 11000,
  MP4_MAX_VIDEO_STTS = 1001,     // runs of equal video frame durations
  MP4_MAX_AUDIO_FRAMES = 8000,
  MP4_MAX_KEY_FRAMES = 500,
  MP4_MAX_PARAM_SET = 20,        // SPS and PPS together in the 39-byte avcC
  MP4_NAL_TABLE = 10,
  MP4_FILE_NAME_LEN = 64,
};

// One frame handed to MP4_WriteFile. Video: an Annex-B access unit (NAL
// units behind start codes 00 00 00 01). Audio: one ADTS frame with its
// 7-byte header. The data stays the caller's.
typedef struct {
  u8 bVideo;           // 1 video, 0 audio
  u32 ulFrameRate;     // 0 keeps the channel's rate
  u32 ulSize;          // bytes at pucData
  u16 usWidth;
  u16 usHeight;
  const u8* pucData;
  // Video: when the frame was taken (microseconds of any steady count, 0
  // when not known). A frame lasts in the file until the next one was
  // taken, in whole frame periods, so that frames dropped before the writer
  // (a busy encoder, a slow card) keep the video in step with the sound;
  // without times, and in time-lapse, every frame lasts one period.
  u64 ullTimeUs;
} MP4_S_FRAME_INFO;

// Callbacks of the recording side, registered before the first file.
// Open: returns an open stream for the bare file name, or null; the writer
// owns it until it hands it to the close callback.
typedef FILE* (*MP4_PFN_FILE_OPEN)(const char* pszName);
// Re-open: closes the old stream and opens the name again.
typedef FILE* (*MP4_PFN_FILE_RESET_OPEN)(const char* pszName, FILE* pOld);
// Close: takes the stream (writes the length trailer, closes, renames).
typedef i32 (*MP4_PFN_FILE_CLOSE)(const char* pszName, FILE* pFile);
// Backup-name translation and backup indexing (backup recording).
typedef i32 (*MP4_PFN_TRAN_BACKUP_NAME)(const char* pszName, char* pszOut);
typedef i32 (*MP4_PFN_INSERT_DB_BY_NAME)(const char* pszName);
// Wakes the writer task: a ring now holds a whole block, or a channel needs
// closing or its card state changed. Called from the record tasks and from
// the writer task itself; it must not block.
typedef void (*MP4_PFN_WRITER_WAKE)();

// The longest the writer task waits for a wake-up before it looks at the
// channels again (the intake stall check counts such a pass as this many
// milliseconds at most).
enum : u32 { MP4_WRITER_IDLE_MS = 200 };

// Start-up (called once with 2, 2, 2): sets the ring multiple (ring =
// multiple x 6 MiB per channel), the audio rate (16000 Hz for audio select
// 2, else 8000 Hz), allocates the channels with their rings and scratch
// buffers, builds the header image and creates the flush lock. Calling it
// again frees the previous channels first (their files must be closed).
// Returns 0, or 109 when memory runs out (the writer is then unusable).
u32 MP4_EncInit(u32 ulChannels, u32 ulMemMultiple, u32 ulAudioSelect);

// Each registration refuses null with -1, else stores the function (0).
i32 MP4_RegFileOpen(MP4_PFN_FILE_OPEN pfn);
i32 MP4_RegFileResetOpen(MP4_PFN_FILE_RESET_OPEN pfn);
i32 MP4_RegFileClose(MP4_PFN_FILE_CLOSE pfn);
i32 MP4_RegTranBackupFileName(MP4_PFN_TRAN_BACKUP_NAME pfn);
i32 MP4_RegInsertDbByName(MP4_PFN_INSERT_DB_BY_NAME pfn);
i32 MP4_RegWriterWake(MP4_PFN_WRITER_WAKE pfn);

// 0 normal recording, other values time-lapse; rebuilds the header image.
void MP4_SetFrmRateType(u32 enType);
// Samples per AAC frame (1024; 320 in equipment-test mode).
void MP4_SetAudioSampleLen(u32 ulLen);

// Appends one frame to the file of that name, starting the file when the
// name is new (its first frame must be a video key frame with SPS and PPS).
// Returns 0, 105 (taken, ring almost full) or an error code of MP4_E_RESULT;
// -1 when the channel was marked for an emergency close.
i32 MP4_WriteFile(const MP4_S_FRAME_INFO* pstFrame, const char* pszName);

// Asks for the file to be finished: final 0 flushes the rest first, final 1
// closes without writing what remains in the ring. A channel with a write
// error is closed at once. Returns 0, 100 (null name), 101 (unknown name).
i32 MP4_WriteFinish(const char* pszName, u32 bFinal);

// Copies at most ulSize bytes of the header of the first channel whose file
// name occurs in pszName into pucBuf, completed with the channel's current
// tables (frames whose bytes are already in the file). 0, or 1 for a null
// argument or no such channel.
u32 MP4_ReadEncHeader(const char* pszName, u8* pucBuf, u32 ulSize);

// 1 while a channel holds the file of exactly that name (recording it or
// closing it: until its close callback has returned), else 0.
u32 MP4_IsFileOpen(const char* pszName);

// Writer task side (ring draining and closing; see mp4_ring.h for details).
// Chooses the channel to serve: 0 close *pulIndex, 1 write it now, 2 write it
// when nothing else waits, 3 nothing to do. 65535 as preferred means none.
u32 MP4_FindNeedWriteChannel(u32 ulPreferred, u32* pulIndex);
// Writes one 256 KiB block of the channel (and refreshes its header every
// 20 MiB of video). 0, 104 (write error flag 1) or 108 (no such channel).
u32 MP4_WriteDataToSdCardByIndex(u32 ulIndex);
// Closes a finishing channel: flushes up to four blocks per call (the channel
// stays finishing while more remain), then writes the header and hands the
// stream to the close callback. 0, or 108.
u32 MP4_CloseFileByIndex(u32 ulIndex);

// 1 when the ring of the file of that name holds at least its size less
// ulReserve bytes not yet written to the card, else 0 (also for no such file).
u32 MP4_IsBufAlmostFull(const char* pszName, u32 ulReserve);

// A card that goes away while recording (the recording side decides):
// disk state 0 usable, 1 close at once, 2 card gone, 3 paused. Going from 3
// back to 0 re-opens the file (re-open callback) and rewrites its tail from
// the first key frame at or after 200 frames back that is still in the
// ring. 0, or -1 for an unknown name or a failed re-open.
i32 MP4_SetDiskState(const char* pszName, u32 enState);
// What a backup of the file would start with: the frames from that key
// frame on and the bytes the backup file holds once seeded (header
// included). 0, or 1 for an unknown name or no such key frame.
u32 MP4_GetBackupBufSizeAndFrameNum(const char* pszName, u32* pulBytes, u32* pulFrames);
// Renames the channel writing pszName. 0, or -1 when none writes it.
i32 MP4_SetBackupFilename(const char* pszName, const char* pszNewName);
// Continues the channel (disk state 2) in a backup file opened through the
// open callback and indexed through the backup-indexing callback, seeded
// from that key frame with the frames still in the ring; the writer task
// drains the rest into it, and its close writes a header of only its own
// frames. ulLimit is the backup file's size. 0; 100 null name; 101 unknown
// name; 1 disk state not 2 or the start failed.
u32 MP4_StartBackupFile(const char* pszName, u32 ulLimit);

// All bytes written to the card by the writer since start-up.
u64 MP4_GetAllWriteLen();
// Count of ring-full refusals; cleared when the card is mounted.
u32 MP4_GetWriteErrCount();
void MP4_ClearWriteErrCount();

// Appends the channels' state to pszText (a terminated text of ulSize bytes
// capacity; cut to fit).
void MP4_ShowEncInfo(char* pszText, u32 ulSize);
