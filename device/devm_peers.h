// What device control asks of the components above and beside it (media
// control, recording, the scene machine, the app mailbox, the audio prompts,
// system management's quiet reboot), as one table of calls.
//
// The entries of media capture and system management start at their real
// functions; the others start at a neutral answer, and device control's
// start-up (DEVM_LinkPeers), the scene machine and the app (or a test) set
// them. Entries are set at start-up only, before the tasks run, and never
// left null.
#pragma once

#include "device/gsensor.h"
#include "media/media_peers.h"
#include "runtime/bsp_types.h"

struct DEVM_S_PEERS {
  // The event snapshot of an accepted event (and its mark for the recording
  // side): message 3005 {sub id event, p1} from queue 17 to the media control
  // queue 7, which media control serves. 0 sent, else the send failure.
  u32 (*pfEventSnapshot)(u32 eventId, u32 param1);
  // Free buffers of the snapshot JPEG heap (heap 12, MEM_GetFreeNodeNum):
  // 1 with *count, 0 when they cannot be counted.
  u32 (*pfGetFreeJpegNodes)(u32* count);
  // 1 when the card is usable for recording (MMC_GetDiskUseable); default
  // DEVM_CardMounted.
  u32 (*pfIsDiskUseable)();
  // 1 in normal recording, 0 in time-lapse (MMC_IsNormalFrameRate); default 1.
  u32 (*pfIsNormalFrameRate)();
  // The current scene, 1 parking (ST_GetCurSence); default 0.
  u32 (*pfGetCurScene)();
  // Requests a voice prompt (aud_play_Request): 0, or -1 above 27.
  u32 (*pfPlayPrompt)(u32 promptId);
  // The once-a-second media checks (MEDIA_FM_Mode_Check, MEDIA_CheckMppError).
  void (*pfFmModeCheck)();
  void (*pfCheckMppError)();
  // Registers a scene resource with the scene machine (ST_RegRes): 0, or -1
  // refused; default -1, no scene machine.
  i32 (*pfRegRes)(const ST_S_RES_DRV* res);
  // Recording around power changes (MMC_StopAllChannels and
  // MMC_RestartAllChannels, default 0; MEDIA_StopRecFile, MEDIA_StartRecFile).
  u32 (*pfStopAllChannels)();
  u32 (*pfRestartAllChannels)();
  u32 (*pfStopRecFile)();
  // Every recording channel to idle when external power goes
  // (MMC_StopAllChannelsToIdle); default 0.
  u32 (*pfStopAllChannelsToIdle)();
  u32 (*pfStartRecFile)();
  // A file-system flush by the scene machine (ST_RequestSync); default 0.
  u32 (*pfRequestSync)();
  // The quiet reboot of system management (DATM_QuietReboot).
  void (*pfQuietReboot)(u32 bParking);
  // The app mailbox's G-sensor receiver (WEB_MailboxMsgGsensorData); default
  // takes the text and does nothing.
  GSENSOR_RECV_CB pfWebGsensorData;
  // A production command or the factory test rewrote an identity file: the
  // app drops its cached identity (WEB_ClearUuidCache, WEB_ClearSnCache);
  // default does nothing.
  void (*pfIdentityChanged)();
  // Video frames the recording channel has written into its files
  // (MMC_GetRecordFrameCount; channel 0 the front main stream); default 0.
  u32 (*pfGetRecordFrameCount)(u32 channel);
  // Plays a PCM file and returns once it has been played (aud_playfile_wait):
  // 0, or -1 when it cannot be played.
  i32 (*pfPlayFileWait)(const char* path);
  // 1 while a card format asked by the app runs (WEB_IsSdCardFormatting);
  // default 0.
  u32 (*pfIsSdCardFormatting)();
};

// The table (process-wide).
DEVM_S_PEERS& DEVM_Peers();
// Puts every entry back to its start value (tests).
void DEVM_ResetPeers();

// 1 when the card is mounted (the disk agent's state), which the recording
// centre's usable flag follows.
u32 DEVM_CardMounted();
// Start-up: device control's entries in the tables of the components below
// it (media capture's G-sensor, LED and speech entries, system management's
// power and G-sensor entries, recording's factory test, scene signal and
// G-sensor receiver), and its own entries that recording answers.
void DEVM_LinkPeers();
