// What the media buffer pool needs of its neighbours: the media record words
// media.picsize and media.processmode, and the parameter-bus update of
// media.processmode.
//
// The media records and the parameter bus are reached through these calls so
// that the pool depends on one small file; until a record owner binds its
// storage with MEM_LinkBindMediaInfo, the pool keeps its own two words.
#pragma once

#include "runtime/bsp_types.h"

// Binds the words the pool reads and writes (null keeps the pool's own).
void MEM_LinkBindMediaInfo(volatile u32* picSize, volatile u32* processMode);

// Installs the parameter-bus update of media.processmode (parameter 30):
// returns 0 on success. Without one, the update writes the bound word.
typedef u32 (*MEM_PF_UPDATE_MODE)(u32 mode);
void MEM_LinkSetModeUpdater(MEM_PF_UPDATE_MODE fn);

u32 MEM_LinkGetPicSize();
void MEM_LinkSetPicSize(u32 picSize);
u32 MEM_LinkGetProcessMode();
void MEM_LinkSetProcessMode(u32 mode);
// The "Path" command's update through the parameter bus: 0 on success.
u32 MEM_LinkUpdateProcessMode(u32 mode);
