// The on-screen overlay as start-up sees it.
#pragma once

#include "runtime/bsp_types.h"

// Start-up step: the on-screen overlay.
u32 QV_OSD_Init();
