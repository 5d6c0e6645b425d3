// Media capture as start-up and the task table see it.
#pragma once

#include "media/media_info.h"  // start-up step: media records (MEDIA_InitInfo)
#include "media/mem_pool.h"    // start-up step: the media buffer pool (MEM_Init)
#include "runtime/bsp_types.h"

// Entry of task "VIDC" (queue 7): serves the media control messages.
void MEDIA_CtrlTaskMain();
