// Media capture as start-up and the task table see it.
#pragma once

#include "media/media_ctrl.h"  // task entry of "VIDC" (MEDIA_CtrlTaskMain)
#include "media/media_info.h"  // start-up step: media records (MEDIA_InitInfo)
#include "media/mem_pool.h"    // start-up step: the media buffer pool (MEM_Init)
#include "runtime/bsp_types.h"
