// Small files of the simulated board: its state folder ("<root>/board/state")
// and its own log ("<root>/board/log/board.log"). These are the board's side
// of the simulation (what the hardware did), not the firmware's trace.
#pragma once

#include <string>

// Host path of a file in the board's state or log folder ("" on the device,
// which has neither).
std::string PLAT_StateFile(const std::string& name);
std::string PLAT_LogFile(const std::string& name);

// Whole contents of a host file; false when it cannot be read.
bool PLAT_ReadFile(const std::string& path, std::string* text);

// Replaces a host file with text through a temporary file and a rename, so a
// reader in another process never sees half of it. Returns 0 or -1.
int PLAT_WriteFileAtomic(const std::string& path, const std::string& text);

// Appends one line to a host file (one write, so lines of concurrent writers
// do not mix). Returns 0 or -1.
int PLAT_AppendLine(const std::string& path, const std::string& line);

// Appends a printf-formatted line, prefixed with the board uptime, to the
// board log. Does nothing on the device.
void PLAT_BoardLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Seconds since the host booted, with milliseconds ("12345.678"); the time
// stamp of the board's logs, comparable across restarts of camapp.
std::string PLAT_Uptime();
