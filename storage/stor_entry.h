// The storage manager and the uevent listener as start-up and the task
// table see them.
#pragma once

#include "runtime/bsp_types.h"

// Start-up step: the storage manager.
u32 STOR_ModuleInit();
// Entry of task "NLEVENT" (queue 15, never read): the kernel uevent listener.
void NLEVENT_Task();
