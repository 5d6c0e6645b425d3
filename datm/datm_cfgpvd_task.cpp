// The task CFGPVD (queue 5): registers the configuration providers, then
// executes provider operations one message at a time, for ever.
#include "datm/datm_entry.h"
#include "datm/datm_provider.h"
#include "datm/datm_provider_cfg.h"
#include "runtime/bsp_taskloop.h"

void DATM_CfgProviderTaskMain() {
  DATM_CfgProviderRegisterAll();
  // Wait for the next message, 10 ms pause after a receive error.
  BSP_ServeQueue(BSP_QUEUE_CFGPVD, 0, BSP_MSG_WAIT, DATMCfgProviderHandleMsg, 10);
}
