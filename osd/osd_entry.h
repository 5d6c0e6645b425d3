// The on-screen overlay as start-up sees it.
#pragma once

#include "runtime/bsp_types.h"

// Start-up step: positions, the product's overlay pack, region buffers;
// points media capture's and the parameters' overlay calls at the overlay.
// 0, 1 without a usable pack (the camera records without overlay) or -1.
i32 QV_OSD_Init();
