// Physical-register access of the board (32-bit registers by physical
// address). On the camera the page holding a register is mapped once from
// "/dev/mem" and kept for the life of the process; on the simulated board a
// register space with models (watchdog, GPIO inputs, ADC, pin mux, the
// power-controller line) stands in, and every write is logged.
#pragma once

#include "platform/plat_types.h"

u32 PLAT_RegRead(u32 physAddr);
void PLAT_RegWrite(u32 physAddr, u32 value);

// True while the board asks the watchdog feeder to hold off (a test or the
// board command stopping the feed to see the reset); always false on the
// camera.
bool PLAT_WdgFeedHeld();
