// Start-up initialisers and the task entry of the parameter bus.
#include "datm/datm_entry.h"

#include "runtime/bsp_taskloop.h"

u32 DATM_Init() {
  // The parameter bus is not built yet: nothing to set up.
  return 0;
}

u32 DATM_CfgInit() {
  // The configuration providers are not built yet: nothing to load.
  return 0;
}

void DATM_CfgProviderTaskMain() {
  // Wait for the next message, 10 ms pause after a receive error; no
  // message is handled yet.
  BSP_ServeQueue(BSP_QUEUE_CFGPVD, 0, BSP_MSG_WAIT, nullptr, 10);
}
