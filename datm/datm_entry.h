// The parameter bus as start-up and the task table see it.
#pragma once

#include "runtime/bsp_types.h"

// Start-up step: block pools, provider/observer centre, synchronous messages.
u32 DATM_Init();
// Start-up step: loading of the configuration, or reset to defaults.
u32 DATM_CfgInit();
// Entry of task "CFGPVD" (queue 5): executes provider operations.
void DATM_CfgProviderTaskMain();
