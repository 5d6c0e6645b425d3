// The update package on the card: its MD5 digest, and unpacking the
// gzip-compressed tar archive into a card folder.
//
// Nothing of an archive is written before every member has been checked: a
// member must be a file, a folder, or a link; its name is relative, has no
// ".." part and no control character; a symbolic link's target is relative
// with no ".." part (so it stays inside the folder), and a hard link names an
// earlier file of the archive. The members are written as the check passed
// them, never through a symbolic link.
#pragma once

#include <string>

#include "runtime/bsp_types.h"

// The MD5 digest (RFC 1321) of a file as 32 lower-case hex characters and a
// terminator. 0, or 1 for a null or empty path or an unreadable file.
u32 UPD_GetMd5Sum(const char* pszPath, char szOut[33]);

// Results of UPD_UnpackPackage.
enum UPD_E_UNPACK : u32 {
  UPD_UNPACK_OK = 0,
  UPD_UNPACK_UNREADABLE = 1,  // not a readable gzip-compressed tar archive
  UPD_UNPACK_REFUSED = 2,     // a member failed its check: nothing written
  UPD_UNPACK_WRITE = 3,       // writing a member failed (earlier ones stay)
};

// Unpacks the archive at the device path into the device folder (both
// mapped under the board root). *why receives the reason of a failure.
UPD_E_UNPACK UPD_UnpackPackage(const std::string& package, const std::string& folder, std::string* why);
