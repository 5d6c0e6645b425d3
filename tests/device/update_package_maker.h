// Test helper: firmware update packages made by python's tarfile, which
// writes members as given (names and links the tar tool would not make).
#pragma once

#include <string>

// Writes a gzip-compressed tar archive to hostPath: first "update/version"
// (version v3.4.0.0), then the members that `members` adds, each a line of
// python calling add(name, data=b'x', link=None, kind=tarfile.REGTYPE).
// scratchDir holds the script. True when python wrote the archive.
bool MakeUpdatePackage(const std::string& hostPath, const std::string& members, const std::string& scratchDir);

// The MD5 digest of a host file as md5sum prints it.
std::string Md5sumOf(const std::string& hostPath);
