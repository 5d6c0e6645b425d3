// Replacing a small file whole, so that a power cut leaves either the old or
// the new contents.
#pragma once

#include <string>

#include "runtime/bsp_types.h"

// Writes data to "<path>.tmp" (created exclusively, a leftover removed
// first), flushes it, renames it over path and flushes the folder. The file
// gets exactly `mode`, or with keepMode the mode of the file it replaces (a
// new file still gets `mode`). path is a host path (already mapped through
// BOARD_Path). Returns 0; 1 when the temporary file cannot be created; 2 when
// writing, flushing or renaming fails (path is then untouched).
u32 BSP_WriteFileAtomic(const std::string& path, const void* data, size_t len, u32 mode,
                        bool keepMode = false);

// Reads a whole regular file of at most maxSize bytes into out. False when
// it is missing, not a regular file, larger, or cannot be read.
bool BSP_ReadSmallFile(const std::string& path, size_t maxSize, std::string* out);
