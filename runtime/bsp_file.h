// Replacing a small file whole, so that a power cut leaves either the old or
// the new contents; and files in folders whose contents come from outside.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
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

// Files whose names or contents come from outside: the card (written by
// other PCs and cameras) and the files the app names. A device path is split
// at its trusted folder, the card's mount point "/mnt/sd" for a path on the
// card and the path's own folder otherwise; every folder below that is
// opened without following a link, and only a regular file with a single
// name is opened, removed or renamed. A link can therefore never lead a read
// or a write out of the card (or out of the folder named), and a device
// node or FIFO is never opened. On failure errno says why: ELOOP a link on
// the way, EINVAL a path with an empty, "." or ".." part or a name that is
// not a regular file of one name, else the system's own error. Card writes
// meet the card's faults (platform/plat_card.h).

// open(2) of a regular file: O_CREAT creates it, O_TRUNC empties it only
// once it has passed the checks. The descriptor, or -1.
int BSP_OpenRegular(const std::string& devicePath, int flags, mode_t mode = 0644);
// The same as a stream; mode is fopen's ("rb", "rb+", "wb", "wb+", "ab").
FILE* BSP_FopenRegular(const std::string& devicePath, const char* mode);
// stat(2) of a regular file: 0, or -1 when it is missing or not one.
int BSP_StatRegular(const std::string& devicePath, struct stat* out);
// Whether anything has that name (a link is not followed): its folders are
// reached without links, so a name behind a link does not exist.
bool BSP_NameExists(const std::string& devicePath);
// unlink(2) of a regular file: 0 or -1.
int BSP_RemoveRegular(const std::string& devicePath);
// rename(2) of a regular file; a link at the target is replaced, not
// followed; with noReplace an existing target refuses (EEXIST). 0 or -1.
int BSP_RenameRegular(const std::string& from, const std::string& to, bool noReplace);
