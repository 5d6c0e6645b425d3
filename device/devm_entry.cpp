// Start-up initialisers, power checks and task entries of device control.
#include "device/devm_entry.h"

#include "runtime/bsp_taskloop.h"

u32 DEVM_WifiStartupCheck() {
  // WiFi control is not built yet: nothing to check.
  return 0;
}

void UPD_TaskMain() {
  // Wait for the next message, no pause; no message is handled yet.
  BSP_ServeQueue(BSP_QUEUE_UPDATE, 0, BSP_MSG_WAIT, nullptr);
}

void DEVM_WifiTask() {
  // WiFi control is not built yet; the queue is never read.
  BSP_ParkTask();
}
