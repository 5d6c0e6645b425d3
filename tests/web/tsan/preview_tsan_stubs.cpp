// Stand-ins for what the live-preview fan-out calls outside itself and the
// media pool, for its ThreadSanitizer build: the parameter bus, the encoder,
// the board and the socket servers (the trace print: tests/datm/tsan_stubs.cpp) (a scripted list of
// video clients whose sends always succeed).
// Built only into the ThreadSanitizer binary (WEB_TSAN_STUBS).
#ifdef WEB_TSAN_STUBS
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "datm/datm_center.h"
#include "datm/datm_packet.h"
#include "datm/datm_provider.h"
#include "media/media_ctrl.h"
#include "media/media_encctl.h"
#include "media/media_info.h"
#include "platform/board.h"
#include "runtime/bsp_cardcode.h"
#include "runtime/bsp_taskloop.h"
#include "runtime/bsp_time.h"
#include "shell/debug_reply.h"
#include "web/tsan/preview_tsan_stubs.h"
#include "web/web_channels.h"
#include "web/web_socket.h"
#include "web/web_timer.h"

u8 g_ucWebTraceLevel = 0;
MEDIA_S_INFO g_MediaInfo;
// Atomic because sender tasks and the test's threads run at the same time.
std::atomic<u32> g_SensorFps{30};

std::atomic<u32> g_tsanClients{0};
std::atomic<u64> g_tsanBytesSent{0};

std::string DEBUG_Format(const char* format, ...) {
  // Longer text is cut to 1023 characters.
  char line[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  return line;
}
u32 BSP_GetClockTime(clockid_t id, struct timespec* ts) { return clock_gettime(id, ts) == 0 ? 0 : 1; }
u32 BSP_GetTime() { return static_cast<u32>(time(nullptr)); }
void BSP_ParkTask() {
  // pause() returns after a handled signal, so the loop is what keeps the task parked for good.
  for (;;) pause();
}
// Moves each path below a directory that should not exist, so "/usr/cfg" becomes
// "/nonexistent/usr/cfg" and no host file is picked up by accident.
std::string BOARD_Path(const std::string& p) { return "/nonexistent" + p; }
bool BSP_CardCodeAllowed(const std::string&, std::string* digest) {
  if (digest) digest->clear();
  return false;
}

u32 CONTENT_ObserverRegister(const u32[], u32, DATM_PF_OBSERVER) { return 0; }
// Returns 1, unlike its neighbours, because the caller's buffer is left unwritten.
u32 DATM_GetObserverValue(OperNode*, u32, void*, u32) { return 1; }
u32 DATM_UpdateProvider(u32, const u32[], void*[], const u32[]) { return 0; }

i32 QVCam_ReqIdr(u32) { return 0; }
i32 QVCam_SetGop(u32, u32) { return 0; }
i32 QVCam_SetRc(u32, u32, u32, u32, u32) { return 0; }
i32 QVCam_SetEncFrm(u32, u32, u32) { return 0; }
u32 MEDIA_GetEquiptestFlag() { return 0; }
u32 LED_NetTwinkle() { return 0; }

u32 WEB_CreateTimer(u32, u32, u16) { return 0; }
u32 WEB_KillTimer(u16) { return 0; }
void WEB_SetDownloadCheckHandler(WEB_PF_TIMER_HANDLER) {}

namespace {
// Only slot 2 has a nonzero handle; the other slots read as having no server.
WEB_SOCKET_HANDLE s_servers[WEB_SVR_SLOTS] = {0, 0, 1, 0, 0};
}
WEB_SOCKET_HANDLE WEB_GetTcpServer(u32 slot) { return slot < WEB_SVR_SLOTS ? s_servers[slot] : 0; }
u32 WEB_GetActiveCnntId(WEB_SOCKET_HANDLE, u32 ids[], u32* num) {
  // The count is read once, since the test changes it from another thread: the ids written and the
  // number returned must agree. A count of 3 gives 201, 202 and 203. The caller's array must have
  // room for them; the test uses at most 5.
  const u32 n = g_tsanClients.load();
  for (u32 i = 0; i < n; ++i) ids[i] = 201 + i;
  *num = n;
  return 0;
}
u32 WEB_GetStallCount() { return 0; }
u32 WEB_GetActiveCnntNum(u32 slot) { return slot == WEB_SVR_VIDEO ? g_tsanClients.load() : 0; }
i32 WEB_SendTcpData(u32 id, const u8* data, i32 len, u32) {
  // A send succeeds only while its id is still listed. When the count drops from 3 to 2, client
  // 203 gets -1 from then on, as if it had disconnected.
  if (id < 201 || id >= 201 + g_tsanClients.load() || data == nullptr) return -1;
  // Several senders add here at once, hence the atomic total; the test later requires it to be
  // above 0 to show that frames really flowed.
  g_tsanBytesSent += static_cast<u64>(len);
  return len;
}
#endif
