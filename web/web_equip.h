// The production line's commands: G-sensor, clock, speaker, microphone
// loop, LEDs, buttons, ignition input and sensor version checks, the device
// identity (uuid and serial number), the test result and the reset for
// shipping. They ask the administrator's right.
#pragma once

#include "runtime/bsp_types.h"

void WEBCgiEquipGSensorCallback(u32 ulConnection);
void WEBCgiEquipGetTimeCallback(u32 ulConnection);
void WEBCgiEquipSpeakerCallback(u32 ulConnection);
void WEBCgiEquipAudioLoopCallback(u32 ulConnection);
void WEBCgiEquipLEDCallback(u32 ulConnection);
void WEBCgiEquipResetBtnCallback(u32 ulConnection);
void WEBCgiEquipResetCfgCallback(u32 ulConnection);
void WEBCgiEquipButtonMatchCallback(u32 ulConnection);
void WEBCgiEquipGetSensorVerCallback(u32 ulConnection);
void WEBCgiEquipOpenEquiptestCallback(u32 ulConnection);
void WEBCgiEquipHwinfoQueryCallback(u32 ulConnection);
void WEBCgiEquipSetTestResultCallback(u32 ulConnection);
void WEBCgiEquipTestReadyClearCallback(u32 ulConnection);
void WEBCgiGetGsensorStateCallback(u32 ulConnection);
void WEBCgiEquipODBTestCallback(u32 ulConnection);
void WEBCgiEquipSetDeviceTestTypeCallback(u32 ulConnection);
void WEBCgiEquipMuteBtnCallback(u32 ulConnection);
void WEBCgiEquipSetEventCallback(u32 ulConnection);
void WEBCgiEquipACCState(u32 ulConnection);
void WEBCgiSetUuidCallback(u32 ulConnection);
void WEBCgiSetSnCallback(u32 ulConnection);

// 1 when the unit under test is a rear-camera unit (API_SetDeviceTestType).
u32 WEB_IsRearCamEquipTest();
