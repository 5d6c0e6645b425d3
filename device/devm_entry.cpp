// Start-up initialisers, power checks and task entries of device control.
#include "device/devm_entry.h"

#include "runtime/bsp_taskloop.h"

void UPD_TaskMain() {
  // Wait for the next message, no pause; no message is handled yet.
  BSP_ServeQueue(BSP_QUEUE_UPDATE, 0, BSP_MSG_WAIT, nullptr);
}
