// The scripted video clients of the preview's ThreadSanitizer build.
#pragma once

#include <atomic>

#include "runtime/bsp_types.h"

// Clients 201.. listed by the video server; sends to them always succeed.
extern std::atomic<u32> g_tsanClients;
extern std::atomic<u64> g_tsanBytesSent;
