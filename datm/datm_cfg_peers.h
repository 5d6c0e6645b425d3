// What the configuration parameters ask of media capture, the overlay,
// recording and the G-sensor when a value changes: one table of calls.
//
// Each entry starts at a neutral answer: the value is accepted and nothing
// else happens (the access point's name reads as stored). A component's
// start-up (or a test) points its entries at its real functions. Entries
// are set before the tasks run and never left null.
#pragma once

#include "runtime/bsp_types.h"

struct DATM_S_CFG_PEERS {
  u32 (*pfSetBitRate)(u32 stream, u32 rate);       // QVCam_RC_SetBR: 0 or failure
  u32 (*pfSetVolume)(u32 volume);                  // aud_set_volume: 0 or failure
  u32 (*pfPlayPrompt)(u32 promptId);               // aud_play_Request
  u32 (*pfChangeVidMode)(u32 mode);                // VID_ChangeMode: 0 or failure
  u32 (*pfSetWdrSwitch)(u32 on);                   // VID_SetWdrSwitch: 0 or failure
  u32 (*pfSetVpssMirror)(u32 mirror);              // MEDIA_SetVpssMirror
  u32 (*pfSetClipRect)(const u32* rect);           // MEDIA_SetClipRect: 4 words
  u32 (*pfSetLdc)(u32 on);                         // lens-distortion correction on/off
  u32 (*pfSetDehaze)(u32 strength);                // dehaze strength, 0 off
  u32 (*pfSetCoverShow)(u32 on);                   // QV_OSD_SetCoverShow
  u32 (*pfSetRngPos)(u32 region);                  // QV_OSD_SetRngPos
  u32 (*pfSetRngShow)(u32 region, u32 show);       // QV_OSD_SetRngShow
  u32 (*pfSetHighG)(u32 threshold);                // GSensor_Set_HighG: 0 or failure
  u32 (*pfSetCycleRecordSpace)(u32 space);         // MMC_SetCycleRecordSpace
  void (*pfGetVidMode)(u32 mode);                  // MEDIA_GetVidMode: takes the mode's parameters
  // The WiFi control's configuration items (device/wifi_ap.h); results as the
  // registry's apply and get functions give them.
  u32 (*pfWifiSsidModify)(const char* name);       // DEVM_WifiSsidModify
  u32 (*pfWifiSsidQuery)(char* destination);       // DEVM_WifiSsidQuery: 64 bytes
  u32 (*pfWifiPasswordModify)(const char* pass);   // DEVM_WifiPasswordModify
  u32 (*pfCliWifiSsidModify)(const char* name);    // DEVM_CliWifiSsidModify
  u32 (*pfCliWifiPwdModify)(const char* key);      // DEVM_CliWifiPwdModify
  u32 (*pfRepareWifiCfgFile)();                    // DEVM_RepareWifiCfgFile: 0 or 1
};

// The table (process-wide).
DATM_S_CFG_PEERS& DATM_CfgPeers();
// Puts every entry back to its neutral start value (tests).
void DATM_ResetCfgPeers();
