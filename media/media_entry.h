// Media capture as start-up and the task table see it.
#pragma once

#include "media/mem_pool.h"  // start-up step: the media buffer pool (MEM_Init)
#include "runtime/bsp_types.h"

// Start-up step: media records and the equipment-test flag.
u32 MEDIA_InitInfo();
// Entry of task "VIDC" (queue 7): serves the media control messages.
void MEDIA_CtrlTaskMain();
