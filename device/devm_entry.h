// Device state and control as start-up and the task table see it.
#pragma once

#include "device/adc_power.h"
#include "device/check_timer.h"
#include "device/devm_peers.h"
#include "device/devm_router.h"
#include "device/evtm.h"
#include "device/gsensor.h"
#include "device/int_events.h"
#include "device/led.h"
#include "device/st_scene.h"
#include "device/upd_task.h"
#include "device/wifi_radio.h"
#include "runtime/bsp_types.h"

// The "devm" debug-shell group.
void DEVM_RegisterDebugCmd();

// Start-up step: WiFi module detection and repair of the AP configuration
// (DEVM_WifiStartupCheck, device/wifi_radio.h).
// Start-up step: the G-sensor (device/gsensor.h): GSensor_Init.

// ADC_IsUsbOn, and ADC_SetMcuPoweroff, which start-up calls while it waits
// for the factory USB network interface without external power
// (device/adc_power.h).

// Task entries.
// LED_TASK: "LED", queue 8 (device/led.h).
// INT_HandleTask: "INT_U", queue 16, never read (device/int_events.h).
// UPD_TaskMain: "UPDATE", queue 14 (device/upd_task.h).
// EVTM_TaskMain: "EVTM", queue 17 (device/evtm.h).
// CheckTimer_TASK: "CTIMER", queue 19 (device/check_timer.h).
// ST_Task: "ST", queue 20 (device/st_scene.h).
// DEVM_WifiTask: "WIFI", queue 22, never read (device/devm_router.h).
// GSENSOR_Task: "GSENSOR", queue 23, never read (device/gsensor.h).
