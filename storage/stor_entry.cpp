// Start-up initialiser of the storage manager and the uevent listener entry.
#include "storage/stor_entry.h"

#include "runtime/bsp_taskloop.h"

u32 STOR_ModuleInit() {
  // The storage manager is not built yet: nothing to set up.
  return 0;
}

void NLEVENT_Task() {
  // The uevent listener is not built yet; its queue is never read.
  BSP_ParkTask();
}
