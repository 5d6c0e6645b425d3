// What media capture asks of components above it (the recording side, the
// storage manager, the scene machine, the G-sensor) and of the media parts
// that are built on top of the video pipeline (audio, snapshots, image
// tuning, the overlay), as one table of calls.
//
// Each entry starts at a neutral answer: no usable card, nothing pending,
// no writer, no scene change, no G-sensor, and the later media parts absent
// (their start-up and tear-down steps then do nothing). A component's start-up (or
// a test) points its entries at its real functions before the tasks run.
#pragma once

#include "runtime/bsp_types.h"

struct MEM_S_FRAME_NODE;

// A resource of the scene machine: {name, registered, id, opened, open,
// close}; the scene machine copies it into the slot of its id.
struct ST_S_RES_DRV {
  const char* pcName;
  u32 ulRegistered;
  u32 ulResId;
  u32 ulOpened;
  i32 (*pfOpen)();
  i32 (*pfClose)();
};

struct MEDIA_S_PEERS {
  // Recording side.
  u32 (*pfGetDiskUseable)();                 // MMC_GetDiskUseable: 1 usable
  i32 (*pfSetRecordSwitch)(u32 sw, u32 st);  // MMC_SetRecordSwitch
  i32 (*pfStartFrontRecordSwitch)();         // MMC_StartFrontRecordSwitch
  i32 (*pfStopFrontRecordSwitch)();          // MMC_StopFrontRecordSwitch
  u32 (*pfStopAllChannels)();                // MMC_StopAllChannels
  u32 (*pfIsWaitPreCreate)();                // STOR_IsWaitPreCreate: 1 pending
  // The MP4 writer, which recording owns: the frame-rate type of the files
  // it starts (MP4_SetFrmRateType: 0 normal, 1 time-lapse), the audio frame
  // length in samples (MP4_SetAudioSampleLen), and its count of refused
  // writes (MP4_GetWriteErrCount, MP4_ClearWriteErrCount; default 0).
  void (*pfSetFrmRateType)(u32 type);
  void (*pfSetAudioSampleLen)(u32 samples);
  u32 (*pfGetWriteErrCount)();
  void (*pfClearWriteErrCount)();
  // Scene machine and G-sensor.
  i32 (*pfRegRes)(const ST_S_RES_DRV* res);  // ST_RegRes: 0 or -1
  u32 (*pfIsSceneChanging)();                // ST_IsSenceChanging
  u32 (*pfGetCurScene)();                    // ST_GetCurSence (1 parking)
  u32 (*pfGSensorIsInitOk)();                // GSensor_IsInitOk
  i32 (*pfGSensorGetXYZ)(u16* x, u16* y, u16* z);  // GSensor_GetXYZ: 0 read
  // Media parts on top of the pipeline: 0 or the step's failure code.
  i32 (*pfAudInit)();        // media_aud_Init: audio input, encoder, output
  void (*pfAudUnInit)();     // audio encoder and input stop, encoders unregistered
  i32 (*pfSnapInit)();       // media_snap_Init: JPEG channels 2, 3 and VPSS 0, 2
  i32 (*pfIspTuneInit)();    // Video_ISP_Init: the ISP start-up tuning
  i32 (*pfVpssTuneInit)();   // Video_VPSS_Init: the 3DNR start-up
  void (*pfIqAdjust)();      // VID_IQ_Adjust: the continuous image adjustment
  i32 (*pfOsdInit)();        // media_osd_Init: overlay regions created and placed
  void (*pfOsdUnInit)();     // overlay regions 0, 1, 2, 6, 7, 8, 10 destroyed
  void (*pfOsdShowTime)(u32 utcSec);  // time regions 6, 7, 8 redrawn
  // Single overlay regions (QV_OSD_SetRngShow, QV_OSD_SetRngPos and the
  // debug position calls): 0, or -1 (also while there is no overlay).
  i32 (*pfOsdSetRngShow)(u32 region, u32 show);
  i32 (*pfOsdSetRngPos)(u32 region);
  i32 (*pfOsdSetRngPosForDebug)(u32 region, u32 channel, u32 x, u32 y);
  i32 (*pfOsdGetRngPosForDebug)(u32 region, u32 channel, u32* x, u32* y);
  // Prompt playback task "AUDPLAY" (aud_play_Proc; null, no prompts: the
  // task is then refused) and the event snapshot (media_Snap: 0 or -1).
  void (*pfAudPlayProc)(UPTR promptId);
  i32 (*pfSnap)(u32 event, u32 param);
  // LEDs: LED_GetMode (the LED's mode) and LED_SetMode (the send result).
  u32 (*pfLedGetMode)(u32 led);
  u32 (*pfLedSetMode)(u32 led, u32 mode);
  // MMC_WriteFileToSdCard(node, source, name, param): 0 queued (the writer
  // releases the node), 1 refused (the node is then released by it too).
  u32 (*pfWriteFileToSdCard)(MEM_S_FRAME_NODE* node, u32 source, const char* name, u32 param);
  // The speech engine task of the voice-command glue (EKVOR_AEngine_Task,
  // pool task "EKVOR"; its argument is the feed block of the channel); null:
  // no engine is then started.
  void (*pfSpeechEngineTask)(UPTR feedBlock);
};

// The table (process-wide).
MEDIA_S_PEERS& MEDIA_Peers();
// Puts every entry back to its neutral start value (tests).
void MEDIA_ResetPeers();
