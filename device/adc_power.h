// Supply and power control: external power, the supply voltage from the
// low-speed ADC, the power-off request to the board's power controller (with
// the G-sensor wake-up armed first) and the stop / restart of recording
// around power changes.
#pragma once

#include "runtime/bsp_types.h"

// 1 when external power (USB or car) is present, else 0.
u32 ADC_IsUsbOn();
// Supply volts: a new conversion when fresh is non-zero, else the last one.
float ADC_GetVoltage(u32 fresh);
// The USB power-loss delay in seconds (1).
u32 ADC_GetUsbLossDelay();
// Board hook that would cancel the collision wake-up: 0 on this board.
u32 ADC_IsCrashCancel();
// The power-off request (about 20 s of pulses, then the quiet reboot when
// the power stays on). Open function of the scene resource "Power".
void ADC_SetMcuPoweroff();
// Registers the scene resource "Power" (id 5): open ADC_SetMcuPoweroff, no
// close. The scene machine's answer (0 or -1).
i32 ADC_RegResDrv();
void ADC_StopVid();
void ADC_ResetartVid();
// Sleeps ms milliseconds, resuming after a signal with the time left.
void ADC_DelayMs(u32 ms);
// "Volt:%f Real:%f State:%d Time:%d UsbOn:%d\n" into text (at least 128
// bytes).
void ADC_PrintPowerInfo(char* text);

// The WiFi radio state word, and an empty WiFi hook (0).
void DEVM_SetWifiStatus(u32 state);
u32 DEVM_WifiCfgHook(const char* a, u32 b, const char* c, u32 d);

// Set by the HighTemp scene: the power-off request holds the line high
// without pulses.
extern volatile u32 g_bIsOneHourRebootPowerOff;
// Shown in the status line; nothing sets it on this board.
extern float m_fRealVolt;
