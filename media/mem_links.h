// What the media buffer pool needs of its neighbours: the media record words
// media.picsize and media.processmode (g_MediaInfo), and the parameter-bus
// update of media.processmode, kept in one small file.
#pragma once

#include "runtime/bsp_types.h"

// Installs the parameter-bus update of media.processmode (parameter 30):
// returns 0 on success. Without one, the update writes the bound word.
typedef u32 (*MEM_PF_UPDATE_MODE)(u32 mode);
void MEM_LinkSetModeUpdater(MEM_PF_UPDATE_MODE fn);

u32 MEM_LinkGetPicSize();
void MEM_LinkSetProcessMode(u32 mode);
// The "Path" command's update through the parameter bus: 0 on success.
u32 MEM_LinkUpdateProcessMode(u32 mode);
