// The MP4 reader as start-up sees it.
#pragma once

#include "runtime/bsp_types.h"

// Start-up step: the MP4 reader (its recombination made free).
u32 MP4_DecInit();

// Duration in seconds of a recorded file (device path): the mvhd duration
// at file offset 64 divided by 600. 0 when that duration is 0; -1 for a null
// path or when the file cannot be opened or read there.
i32 MP4_GetFileDuration(const char* path);
