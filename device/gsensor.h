// The G-sensor: a three-axis accelerometer at address 0x30 on I2C bus 1, of
// one of two chip variants told apart at run time. Register access with bus
// recovery, detection and configuration, the high-g threshold, acceleration
// in milli-g, static detection, self-test, the receiver table and the task.
#pragma once

#include "runtime/bsp_types.h"

// Register access; 0 or -1. A failed transfer runs the bus recovery.
u32 I2C_GSensor_Write(u8 reg, u8 value);
u32 I2C_GSensor_Read(u8 reg, u8* value);
// Bus recovery: the I2C-1 pins as GPIO, a stop condition, pins back.
void I2C1_Send_Stop();

// Start-up: up to 4 detection tries 5 ms apart, then configuration.
u32 GSensor_Init();
// Detection without a limit (every 500 ms until a chip answers).
void GSensor_InitCheck();
// 0, 1 (the "sc7a20" chip), or 2 before detection.
u32 GSensor_GetChipType();
u32 GSensor_IsInitOk();

// Range and high-g threshold in mg (0: the default, above 16000: off); 0 or
// -1 (u32). Nothing before detection.
u32 GSensor_Set_HighG(u32 thresholdMg);
// The threshold back to media.gsensorrange (close function of "GS_Deamon").
void GSensor_RestoreHighG();
// Registers the scene resource "GS_Deamon" (id 4): open does nothing, close
// restores the threshold. The scene machine's answer (0 or -1).
i32 GSensor_RegResDrv();
void GSensor_EnableSlope();
void GSensor_DisableSlope();

// Raw axes (high byte << 8 on variant 0, the 16-bit value on variant 1);
// null skips an axis. 0, a negative sum of failed reads, or -1 before
// detection.
i32 GSensor_GetXYZ(u16* x, u16* y, u16* z);
// Acceleration in mg: 0, or 1 when not detected or a read failed.
u32 GSensor_GetAccel(double* x, double* y, double* z);
// The same in the camera's axes: a = y, b = -x, c = z.
u32 GSensor_GetCamAccel(double* a, double* b, double* c);
// Range in g and threshold in mg (variant 1: mg per digit and threshold);
// 0 or -1 (u32).
u32 GSensor_GetRangeInfo(float* range, float* threshold);

// 1 when the car stands still, else 0 (variant 1: one detection cycle).
u32 GSensor_BeStatic();
u32 GSensor_IsMoving();
// 0 pass, -1 fail (as u32); the chip is left in its reset state.
u32 GSensor_SelfTest();

// Sample receivers: slot 0 the app mailbox, slot 1 the track collector.
// Each takes (text, length, argument), at most 512 bytes per call.
typedef u32 (*GSENSOR_RECV_CB)(const char* data, u32 length, void* arg);
u32 GSENSOR_RegRecvCallback(u32 slot, GSENSOR_RECV_CB callback, void* arg);

// The G-sensor task body (GSENSOR, queue 23, never read).
[[noreturn]] void GSENSOR_Task();

// One sample of the task's ring, in the camera's axes (mg).
struct GSENSOR_S_SAMPLE {
  double a, b, c;
};
// The newest sample of the five-sample ring; 0, or 1 while it is empty.
u32 GSENSOR_LastSample(GSENSOR_S_SAMPLE* out);

// Hands a sample to the track collector (receiver slot 1) as one text
// line: the local time, then a, b and c in mg. The app mailbox's slot 0 is
// not fed from here. The receiver's result, or -1 (u32) without one.
u32 GSENSOR_SendSample(const GSENSOR_S_SAMPLE& sample);

// Forgets the detected chip and every state (tests).
void GSensor_ResetState();
// Variant 1's click-interrupt check (a thread body; cycles of 100 ms).
void GSENSOR_Int_Check(u32 maxCycles);
// 1 after variant 1's click interrupt was found stuck.
u32 GSensor_ClickIntFailed();
