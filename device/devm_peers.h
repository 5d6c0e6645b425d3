// What device control asks of the components above and beside it (media
// control, recording, the scene machine, the app mailbox, the audio prompts,
// system management's quiet reboot), as one table of calls.
//
// Each entry starts at the neighbour's real function where it exists, or at
// a neutral answer until that component is built; the neighbour's start-up
// (or a test) sets its entries. Entries are set at start-up only, before the
// tasks run, and never left null.
#pragma once

#include "device/gsensor.h"
#include "runtime/bsp_types.h"

struct DEVM_S_PEERS {
  // The event snapshot of an accepted event (and its mark for the recording
  // side): message 3005 {sub id event, p1} from queue 17 to the media control
  // queue 7, which media control serves. 0 sent, else the send failure.
  u32 (*pfEventSnapshot)(u32 eventId, u32 param1);
  // Free buffers of the snapshot JPEG heap (heap 12, MEM_GetFreeNodeNum):
  // 1 with *count, 0 when they cannot be counted.
  u32 (*pfGetFreeJpegNodes)(u32* count);
  // 1 when the card is usable for recording (MMC_GetDiskUseable); default 1,
  // the card counts as usable until recording is built.
  u32 (*pfIsDiskUseable)();
  // 1 in normal recording, 0 in time-lapse (MMC_IsNormalFrameRate); default 1.
  u32 (*pfIsNormalFrameRate)();
  // The current scene, 1 parking (ST_GetCurSence); default 0.
  u32 (*pfGetCurScene)();
  // Requests a voice prompt (aud_play_Request); default 0, nothing played.
  u32 (*pfPlayPrompt)(u32 promptId);
  // The once-a-second media checks (MEDIA_FM_Mode_Check, MEDIA_CheckMppError).
  void (*pfFmModeCheck)();
  void (*pfCheckMppError)();
  // Recording around power changes (MMC_StopAllChannels,
  // MMC_RestartAllChannels, MEDIA_StopRecFile, MEDIA_StartRecFile); default 0.
  u32 (*pfStopAllChannels)();
  u32 (*pfRestartAllChannels)();
  u32 (*pfStopRecFile)();
  u32 (*pfStartRecFile)();
  // A file-system flush by the scene machine (ST_RequestSync); default 0.
  u32 (*pfRequestSync)();
  // The quiet reboot of system management (DATM_QuietReboot).
  void (*pfQuietReboot)(u32 bParking);
  // The app mailbox's G-sensor receiver (WEB_MailboxMsgGsensorData); default
  // takes the text and does nothing.
  GSENSOR_RECV_CB pfWebGsensorData;
};

// The table (process-wide).
DEVM_S_PEERS& DEVM_Peers();
// Puts every entry back to its start value (tests).
void DEVM_ResetPeers();
