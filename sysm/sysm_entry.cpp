// Start-up initialisers and task entries of system management.
#include "sysm/sysm_entry.h"

#include "runtime/bsp_taskloop.h"

u32 SYSM_CfgInitInnerIndex() {
  // The configuration index is not built yet: nothing to set up.
  return 0;
}

u32 SYSM_InitProductModel() {
  // Product models are not built yet: nothing to set up.
  return 0;
}

u32 SYSM_InitRunTimeFile() {
  // Run-time counters are not built yet: nothing to set up.
  return 0;
}

void SYSM_SysCfgTaskMain() {
  // 20 ms pause, then wait; no message is handled yet.
  BSP_ServeQueue(BSP_QUEUE_SYSCFG, 20, BSP_MSG_WAIT, nullptr);
}

void SYSM_SysLogTaskMain() {
  // 20 ms pause, then wait; no message is handled yet.
  BSP_ServeQueue(BSP_QUEUE_SYSLOG, 20, BSP_MSG_WAIT, nullptr);
}
