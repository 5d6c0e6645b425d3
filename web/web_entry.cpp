// Task entries of the app interface.
#include "web/web_entry.h"

#include "runtime/bsp_taskloop.h"
#include "shell/trace.h"

namespace {
u8 s_ucWebTraceLvl = TRACE_LEVEL_ERROR;

void WebMessage(const BSP_S_MSG* msg) {
  // Only the source rule is applied yet; accepted messages are not handled.
  if (BSP_WebMsgRule(msg->ulSrcQueueIdx, msg->usMsgID) == BSP_WEB_MSG_DROP)
    TRACE_ERROR(s_ucWebTraceLvl, "Receive illegal msg from task(%d)!\r\n", static_cast<int>(msg->ulSrcQueueIdx));
}
}  // namespace

void WEB_TaskMain() {
  // Wait for the next message, no pause.
  BSP_ServeQueue(BSP_QUEUE_WEB, 0, BSP_MSG_WAIT, WebMessage);
}

void WEB_NetAdaptTaskMain() {
  // The live-stream adapter is not built yet; its queue is never read.
  BSP_ParkTask();
}
