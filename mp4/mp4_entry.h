// The MP4 reader as start-up sees it.
#pragma once

#include <cstdio>

#include "runtime/bsp_types.h"

// Start-up step: the MP4 reader (its recombination made free).
u32 MP4_DecInit();

// Duration in seconds of a recorded file (device path): the mvhd duration
// at file offset 64 divided by 600. 0 when that duration is 0; -1 for a null
// path or when the file cannot be opened or read there.
i32 MP4_GetFileDuration(const char* path);

// Repair of a recording a power loss cut off, in its file (open for reading
// and writing, at any position; pszName is the file's name, which tags its
// frames): every frame that reached the card whole is found by the record
// the writer put behind it, also those after the header's last refresh, the
// header is rewritten for exactly those and a free box ends the data. 0 with
// *pulSeconds = video frames / frame rate and the stream at the end of the
// data (what the length trailer records); -1 when the file holds no frame of
// this recording in this writer's layout.
i32 MP4_RepairFile(FILE* fp, const char* pszName, u32* pulSeconds);
