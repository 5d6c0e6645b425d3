// The MP4 reader as start-up sees it.
#pragma once

#include "runtime/bsp_types.h"

// Start-up step: the MP4 reader.
u32 MP4_DecInit();
