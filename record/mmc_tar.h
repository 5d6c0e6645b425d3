// Tar archives of the recorder's side files (track files, the snapshots of
// a recording's side-car folder), written in-process: names taken from the
// card never pass through a shell.
#pragma once

#include <string>
#include <vector>

#include "runtime/bsp_types.h"

// Writes a ustar archive at the device path pszOut of the members names,
// each a plain name inside the device folder dir: a regular file, or a
// folder stored with the regular files directly in it. 0; -1 for a name
// that is empty, holds "/" or is "." or "..", a member that cannot be read
// or a failed write (no archive is left then).
i32 MMCTarWrite(const std::string& dir, const std::vector<std::string>& names, const std::string& out);
