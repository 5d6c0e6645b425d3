// The waits of device control's slow procedures (WiFi station checks, scans,
// the router test, the update's pauses) go through one call that a test can
// replace with a recorder.
#pragma once

#include "runtime/bsp_types.h"

typedef void (*DEVM_PF_SLEEP)(u32 ms);

// Replaces the waits; null restores real sleeping.
void DEVM_SetSleepHook(DEVM_PF_SLEEP sleep);
// Waits ms milliseconds (or calls the hook).
void DEVM_SleepMs(u32 ms);
// n waits of one second.
void DEVM_SleepSec(u32 n);
