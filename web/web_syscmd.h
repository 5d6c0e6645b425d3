// The orderly restart that the app's reboot and update commands and the
// "web reboot" shell command share.
#pragma once

#include "runtime/bsp_types.h"

// Orderly shutdown with the closing prompt (the app sees MSG_PowerDown),
// 1 s, then "reboot" through the command runner. 0, or 1 when the command
// failed ("Execute command:%s fail!" printed).
u32 WEB_RebootSystem();
