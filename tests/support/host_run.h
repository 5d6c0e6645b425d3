// Runs a tool of the PC for a test (an outside check such as sqlite3 or
// grep), with an argument vector and no shell. The firmware's own runners
// run only the board's tools, so tests use this for their oracles.
#pragma once

#include <string>
#include <vector>

// Runs argv[0] (looked up on PATH) and waits. Standard output goes to *out
// when it is given. Returns the wait status, or -1 when it cannot start.
int HostRun(const std::vector<std::string>& argv, std::string* out = nullptr);
