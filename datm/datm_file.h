// Replacing a small file whole, so that a power cut leaves either the old or
// the new contents.
#pragma once

#include <string>

#include "runtime/bsp_types.h"

// Writes data to "<path>.tmp" (created exclusively with the given mode, a
// leftover removed first), flushes it, renames it over path and flushes the
// folder. path is a host path (already mapped through BOARD_Path). Returns 0;
// 1 when the temporary file cannot be created; 2 when writing, flushing or
// renaming fails (path is then untouched).
u32 DATM_WriteFileAtomic(const std::string& path, const void* data, size_t len, u32 mode);

// Reads a whole regular file of at most maxSize bytes into out. False when
// it is missing, not a regular file, larger, or cannot be read.
bool DATM_ReadSmallFile(const std::string& path, size_t maxSize, std::string* out);
