// The media buffer pool of a running camapp, as its debug shell reports it.
#pragma once

#include <cstdint>
#include <utility>

#include "support/shell_client.h"

// Buffers taken so far ("memnode showMempool") from the main-stream heaps
// (0..5) and the sub-stream heaps (6..11): one a frame of that stream.
std::pair<uint64_t, uint64_t> MempoolTaken(ShellClient& shell);
