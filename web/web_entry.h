// The app interface as the task table sees it.
#pragma once

#include "runtime/bsp_types.h"

// Entry of task "WEB" (queue 9): the web task.
void WEB_TaskMain();
// Entry of task "NETADPT" (queue 10, never read): the live-stream adapter.
void WEB_NetAdaptTaskMain();
