// Version files of the firmware update (UPD_S_VERSION_FILE): texts of 1 to
// 1023 bytes in lines "key=value" ended by a line end. "/usr/cfg/version"
// holds the installed firmware's version, "/usr/cfg/versionback" the one the
// program last finished, and a package's "/mnt/sd/update/version" may add
// "delete=" and "reboot=". The package information "/mnt/sd/update/upginfo"
// holds "key=value," entries.
#pragma once

#include "runtime/bsp_types.h"

enum : u32 {
  UPD_VERSION_FILE_MAX = 1023,
  UPD_VERSION_TEXT_MAX = 63,  // characters of a version ("v3.3.0.0")
};

// The program's own version and date, written by UPD_SetVersion.
extern const char* const UPD_PROGRAM_VERSION;  // "v3.3.0.0"
extern const char* const UPD_PROGRAM_DATE;     // "2015-10-27"

// Compares two versions "v" + up to four dot-separated numbers: k (1..4) at
// the first part k where a is larger, -k where it is smaller, 0 when equal
// or when a text is null, empty, longer than 63 characters or has no part.
i32 UPD_CmpVerStr(const char* pszA, const char* pszB);

// The value of "version=" up to its line end (at most 63 characters) into
// out (64 bytes, terminated). 0, or 1 (each failure printed).
u32 UPD_GetVersion(const char* pszPath, char* pszOut);

// Creates the file with "version=v3.3.0.0" and "date=2015-10-27" lines, or
// replaces the version line of an existing file (the rest kept). 0 or 1.
u32 UPD_SetVersion(const char* pszPath);

// The text after the first key up to the line end into out (size bytes);
// 1 when it has size or more characters or the key is missing. 0 or 1.
u32 UPD_GetFlagFromVerFile(const char* pszPath, const char* pszKey, char* pszOut, u32 ulSize);
// As above, ended by the first `end` after the key.
u32 UPD_GetFlagFromUpginfoFile(const char* pszPath, const char* pszKey, const char* pszEnd, char* pszOut,
                               u32 ulSize);

// Copies src over dst (fixed device paths of the update); src must exist and
// not be empty. 0 or 1.
u32 UPD_ReplaceFile(const char* pszDst, const char* pszSrc);
