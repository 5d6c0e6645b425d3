// Start-up initialiser and task entries of the media management centre.
#include "record/mmc_entry.h"

#include "runtime/bsp_taskloop.h"

namespace {
void NoFactoryTest() {}
}  // namespace

MMC_S_PEERS& MMC_Peers() {
  static MMC_S_PEERS peers{NoFactoryTest};
  return peers;
}

u32 MMC_EvtRegInit() {
  // The event lists are not built yet: nothing to clear.
  return 0;
}

void MMC_CtrlTask() {
  MMC_Peers().pfStartFactoryTest();
  // 20 ms pause, then wait; no message is handled yet.
  BSP_ServeQueue(BSP_QUEUE_MMC, 20, BSP_MSG_WAIT, nullptr);
}

void MMC_WriteFileTaskMain() {
  // The SD-card writer is not built yet; its queue is never read.
  BSP_ParkTask();
}
