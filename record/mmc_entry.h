// The media management centre as start-up and the task table see it.
#pragma once

#include "runtime/bsp_types.h"

// Start-up step: the media management centre's event lists and its entries
// in the peer tables of its neighbours.
u32 MMC_EvtRegInit();
// Entry of task "MMC" (queue 12).
void MMC_CtrlTask();
// Entry of task "WRTIE" (queue 18, never read): the SD-card writer.
void MMC_WriteFileTaskMain();

// What the media management centre asks of device control, set by device
// control's start-up links: the factory test's start when the MMC task
// starts (FTEST_StartEquipTestTask); default does nothing.
struct MMC_S_PEERS {
  void (*pfStartFactoryTest)();
};
MMC_S_PEERS& MMC_Peers();
