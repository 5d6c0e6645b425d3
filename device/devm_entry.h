// Device state and control as start-up and the task table see it.
#pragma once

#include "runtime/bsp_types.h"

// Start-up step: WiFi module detection and repair of the AP configuration.
u32 DEVM_WifiStartupCheck();
// Start-up step: the G-sensor.
u32 GSensor_Init();

// 1 when external power (USB or car) is present: the USB-power GPIO data bit
// (GPIO5 pin 1); else 0.
u32 ADC_IsUsbOn();
// The power-off path; start-up calls it while it waits for the factory USB
// network interface without external power.
void ADC_SetMcuPoweroff();

// Task entries.
void LED_TASK();         // "LED", queue 8
void INT_HandleTask();   // "INT_U", queue 16, never read
void UPD_TaskMain();     // "UPDATE", queue 14
void EVTM_Task();        // "EVTM", queue 17
void CheckTimer_TASK();  // "CTIMER", queue 19
void ST_Task();          // "ST", queue 20
void DEVM_WifiTask();    // "WIFI", queue 22, never read
void GSENSOR_Task();     // "GSENSOR", queue 23, never read
