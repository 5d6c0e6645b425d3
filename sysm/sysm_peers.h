// What system management asks of its neighbours (device control, media,
// recording, the disk agent, the parameter bus), as one table of calls.
//
// Each entry starts at a neutral answer (or at the runtime's own function,
// which lies below); the neighbour's start-up (or a test) sets its entries.
// Entries are set at start-up only, before the tasks run, and never left
// null.
#pragma once

#include "runtime/bsp_types.h"

struct SYSM_S_PEERS {
  // 1 when external power is present (ADC_IsUsbOn); default 1.
  u32 (*pfIsUsbOn)();
  // Asks the power controller to switch the board off (ADC_SetMcuPoweroff);
  // default does nothing.
  void (*pfMcuPowerOff)();
  // The RTC temperature byte into *raw; 0 or 1 (BSP_GetTemp).
  u32 (*pfGetTemp)(u32* raw);
  // 1 when the G-sensor is initialised (GSensor_IsInitOk); default 0.
  u32 (*pfGSensorIsInitOk)();
  // The three G-sensor axes; 0 when read, else 1 (GSensor_GetXYZ); default 1.
  u32 (*pfGSensorGetXYZ)(i16* x, i16* y, i16* z);
  // 1 when disk [index] is mounted (DISKA_CheckDiskMount); default 1.
  u32 (*pfDiskCheckMount)(u32 index);
  // Clears the power flag of the media state (g_MediaInfo.ulPowerFlag);
  // default does nothing.
  void (*pfClearMediaPowerFlag)();
  // Stops every recording channel (MMC_StopAllChannels); default 0.
  u32 (*pfStopAllChannels)();
  // Stops the recording file (MEDIA_StopRecFile); default 0.
  u32 (*pfStopRecFile)();
  // Asks the scene machine for a file-system flush (ST_RequestSync).
  u32 (*pfRequestSync)();
  // Requests a voice prompt (aud_play_Request); default 0.
  u32 (*pfPlayPrompt)(u32 promptId);
  // Reads one u32 parameter over the parameter bus (DATM_QueryProvider with
  // one id); returns the bus result. Blocks until the CFGPVD task answers.
  u32 (*pfQueryParamU32)(u32 paramId, u32* value);
};

// The table (process-wide).
SYSM_S_PEERS& SYSM_Peers();
// Puts every entry back to its start value (tests).
void SYSM_ResetPeers();

// Whole seconds since the board started, from "/proc/uptime" (the text
// before the decimal point). Where the board offers no such file, the time
// since this program started. Returns 0, or 1 for a null out.
u32 SYSM_ReadUptime(u32* seconds);
