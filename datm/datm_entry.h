// The parameter bus as start-up and the task table see it.
#pragma once

#include "runtime/bsp_msg.h"
#include "runtime/bsp_types.h"

// Start-up step (datm_packet): block pools, provider/observer registry,
// semaphore pool of the synchronous messages. Always 0.
u32 DATM_Init();
// Start-up step: loading of the configuration, or reset to defaults.
u32 DATM_CfgInit();
// Entry of task "CFGPVD" (queue 5, datm_cfgpvd_task): registers the
// configuration providers, then executes provider operations, one message
// at a time, for ever.
void DATM_CfgProviderTaskMain();
// Start-up step: registers the "dm" debug-shell group (datm_debug).
void DATM_RegisterDebugCmd();
