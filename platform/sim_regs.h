// Inside the simulated register space (platform only; see plat_sim.h for
// what the models do).
#pragma once

#include "platform/plat_types.h"

// The whole register space: plain memory, GPIO banks and the watchdog.
u32 SIM_RegRead(u32 physAddr);
void SIM_RegWrite(u32 physAddr, u32 value);

// The SP805 watchdog model, by register offset from its base.
constexpr u32 SIM_WDG_BASE = 0x20040000;
constexpr u32 SIM_WDG_SIZE = 0x1000;
u32 SIM_WdgRead(u32 offset);
void SIM_WdgWrite(u32 offset, u32 value);
void SIM_WdgPowerOn();
void SIM_WdgSetClockHz(u64 hz);
