// The web task: builds the app interface in a fixed order, starts the HTTP
// server and then serves queue 9 for ever (timer expiries and news for the
// app). Also the task entry of the live-stream adapter.
#include "web/web_entry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>

#include <cstdio>

#include "middleware/http/qmw_http.h"
#include "middleware/web/qmw_web.h"
#include "platform/board.h"
#include "runtime/bsp_taskloop.h"
#include "device/devm_peers.h"
#include "web/web_baseinfo.h"
#include "web/web_brake.h"
#include "web/web_channels.h"
#include "web/web_devcmd.h"
#include "web/web_filerows.h"
#include "web/web_http.h"
#include "web/web_login.h"
#include "web/web_news.h"
#include "web/web_state.h"
#include "web/web_timer.h"
#include "web/web_upload.h"
#include "web/web_trace.h"
#include "web/web_appcmd.h"

u8 g_ucWebTraceLevel = TRACE_LEVEL_ERROR;
WEB_S_SD_CARD_STATE g_stSdCardState;
std::atomic<u32> m_bIsDeleting{0};

namespace {

// Each connection has at most one request at a time, so a queue as long as
// the connection limit is never full in normal operation; a full queue is
// answered 503 rather than stalling the engine's thread.
enum : u32 { WEB_WORKERS = 10, WEB_MAX_CONNECTIONS = 50, WEB_TASKS_PER_QUEUE = WEB_MAX_CONNECTIONS };
// Requests of a busy app come a few tens of microseconds apart: one idle
// worker watches that long for the next request before it sleeps. The HTTP
// engine does not watch for replies: the workers write them themselves.
constexpr u32 WEB_WORKER_SPIN_US = 50;
constexpr u32 WEB_REPLY_SPIN_US = 0;

QMW_HTTP_S_SERVER* s_pstServer = nullptr;

bool Fatal(const char* step, u32 rc) {
  std::printf("[%s]:%d Assert Failed !\n", step, static_cast<int>(rc));
  return false;
}

// Start-up steps 2 to 13; false when a step failed (printed).
bool WEBStartUp() {
  g_stSdCardState.ulState = 0;
  g_stSdCardState.ulFormatting = 0;
  g_stSdCardState.ulBusy = 0;
  WEB_AppSnapReset();
  WEB_InitUploadFile();
  if (WEB_InitUserLoginCgiFunc() != 0) return Fatal("WEB_InitUserLoginCgiFunc", 1);
  if (WEB_InitMediaCgiFunc() != 0) return Fatal("WEB_InitMediaCgiFunc", 1);
  if (WEB_InitTimer() != 0) return Fatal("WEB_InitTimer", 1);
  if (WEBInitSocketServer() != 0) return Fatal("WEBInitSocketServer", 1);
  u32 rc = QMW_WEB_SessionModuleInit(8);
  if (rc != 0) return Fatal("QMW_WEB_SessionModuleInit", rc);
  rc = QMW_WEB_ThreadPoolInit(WEB_WORKERS, WEB_TASKS_PER_QUEUE, 1, nullptr, &g_hThreadPool);
  if (rc != 0) return Fatal("QMW_WEB_ThreadPoolInit", rc);
  QMW_WEB_ThreadPoolSetSpin(g_hThreadPool, WEB_WORKER_SPIN_US);
  if (WEB_InitRightManagement() != 0) {
    std::printf(" WEB_InitRightManagement failed\r");
    return false;
  }
  rc = QMW_HTTP_ServerCreate(&s_pstServer, nullptr, WEB_HttpServerEventHandleCallBack, WEB_MAX_CONNECTIONS);
  if (rc != 0) return Fatal("QMW_HTTP_ServerCreate", rc);
  QMW_HTTP_ServerSetReplySpin(s_pstServer, WEB_REPLY_SPIN_US);
  rc = QMW_HTTP_ServerSetHttpParameters(s_pstServer, htonl(INADDR_ANY), BOARD_Port(BOARD_PORT_HTTP));
  if (rc != 0) return Fatal("QMW_HTTP_ServerSetHttpParameters", rc);
  rc = QMW_HTTP_ServerStart(s_pstServer);
  if (rc != 0 && rc != QMW_HTTP_ERR_STATE) return Fatal("QMW_HTTP_ServerStart", rc);
  return true;
}

}  // namespace

void WEB_MessageProc(const BSP_S_MSG* msg) {
  const BSP_E_WEB_MSG rule = BSP_WebMsgRule(msg->ulSrcQueueIdx, msg->usMsgID);
  if (rule == BSP_WEB_MSG_DROP) {
    WEB_TRACE_ERROR("Receive illegal msg from task(%d)!\r\n", static_cast<int>(msg->ulSrcQueueIdx));
    return;
  }
  WEB_TRACE_DEBUG("WEB Receive msg(taskID=%x, msgID=%d, submsgID=%d, param1=0x%x, param2=0x%x.)\r\n",
                  msg->ulSrcQueueIdx, msg->usMsgID, msg->usSubMsgID, static_cast<unsigned>(msg->slParam1),
                  static_cast<unsigned>(msg->slParam2));
  if (msg->usMsgID == WEB_TIMER_OUT && msg->usSubMsgID == WEB_TIMER_LOGIN_TURN) {
    WEB_LoginBrakeTurn(msg->slParam1, msg->slParam2);
  } else if (msg->usMsgID == WEB_TIMER_OUT) {
    webSubMsgProcTimer(msg->usSubMsgID);
  } else if (rule == BSP_WEB_MSG_HANDLE) {
    WEB_SubMsgProcMmc(msg);
  }
}

void WEB_InitPeers() {
  DEVM_Peers().pfWebGsensorData = WEB_GsensorReceiver;
  DEVM_Peers().pfIsSdCardFormatting = WEB_IsSdCardFormatting;
  DEVM_Peers().pfIdentityChanged = WEB_IdentityChanged;
}

void WEB_TaskMain() {
  std::printf("WEB_TaskMain start!\n");
  // A write to a closed socket returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  if (!WEBStartUp()) return;
  BSP_ServeQueue(BSP_QUEUE_WEB, 0, BSP_MSG_WAIT, WEB_MessageProc);
}
