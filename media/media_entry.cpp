// Start-up initialisers and the task entry of media capture.
#include "media/media_entry.h"

#include "runtime/bsp_taskloop.h"

void MEDIA_CtrlTaskMain() {
  // 1 ms pause, then wait for the next message; no message is handled yet.
  BSP_ServeQueue(BSP_QUEUE_VIDC, 1, BSP_MSG_WAIT, nullptr);
}
