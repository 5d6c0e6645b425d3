// The INT_U task: registration with the board driver, its event messages and
// the handler of each event id.
#include "device/int_events.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "device/devm_peers.h"
#include "device/evtm.h"
#include "media/media_info.h"
#include "platform/plat_netlink.h"
#include "platform/plat_process.h"

namespace {

// Opens and binds a netlink socket, registers the process with the board driver, then serves one
// message at a time: id and value are decoded from the bytes and looked up in a handler table. The
// power-switch handler sets a mark that the scene monitor polls from its own thread. Registration
// has to come before the receive loop, and SIGINT sends the leave message before the process ends.
constexpr size_t kMsgSize = 16;
enum : u16 { kMsgRegister = 0, kMsgLeave = 1 };
// A first G-sensor interrupt this close to registration is the chip's
// power-on jolt.
constexpr u32 kFirstGsensorQuietS = 4;

std::atomic<u32> m_IntModuleStartTime{0};
std::atomic<u32> g_firstGsensorInt{1};
volatile u32 g_bIsUSBPowerInt = 0;
volatile u32 g_bIsCameraPullOff = 0;
volatile sig_atomic_t g_channel = -1;

void PutLe32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}
// The top byte is widened to u32 before the shift; as a promoted int, 0x80 or more would reach the
// sign bit.
u32 Le32(const u8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); }

void SendOwn(int fd, u16 type) {
  u8 msg[kMsgSize] = {};
  PutLe32(msg, kMsgSize);
  msg[4] = static_cast<u8>(type);
  PutLe32(msg + 12, static_cast<u32>(getpid()));
  PLAT_NlSendToKernel(fd, msg, sizeof msg);
}

void INTSigIntHandler(int) {
  if (g_channel >= 0) INT_LeaveChannel(g_channel);
  _exit(0);
}

u32 INTGsensor(u32) {
  std::printf("INTGsensor interrupt!\n");
  // The exchange spends the quiet check on the first interrupt, whenever it comes. With
  // registration at 1000, a first one at 1004 is dropped (4 <= 4) and one at 1005 passes; a second
  // at 1002 passes too.
  if (g_firstGsensorInt.exchange(0) == 1 &&
      static_cast<u32>(time(nullptr)) - m_IntModuleStartTime <= kFirstGsensorQuietS) {
    std::printf("INTGsensor interrupt time < 5s!\n");
    return 0;
  }
  if (DEVM_Peers().pfIsDiskUseable() == 1) EVT_SendEvt(EVT_ID_G);
  return 0;
}

u32 INTReservedEvt(u32) { return INT_ReservedEvtHook(); }

u32 INTSnapButton(u32) { return EVT_SendEvt(EVT_ID_NB); }

u32 INTPowerSwitch(u32) {
  std::printf("Recv a EVT_POWER_SWITCH_ID Evt..\n");
  // Recording then asks for a file-system flush after every file it ends.
  g_MediaInfo.ulPowerFlag = 0;
  // While this is 1 the scene monitor runs its USB step on each pass instead of each eighth; that
  // step clears it once a loss or return is confirmed.
  g_bIsUSBPowerInt = 1;
  std::printf("[INTPowerSwitch]  power int coming..\n");
  return 0;
}

struct INT_S_EVENT_ENTRY {
  u32 eventId;
  u32 (*handler)(u32 value);
};
const INT_S_EVENT_ENTRY m_astIntEntTable[] = {
    {INT_EVT_GSENSOR, INTGsensor},
    {INT_EVT_RESERVED, INTReservedEvt},
    {INT_EVT_SNAP_BUTTON, INTSnapButton},
    {EVT_POWER_SWITCH_ID, INTPowerSwitch},
};

}  // namespace

u32 INTDispatchEvent(u32 eventId, u32 value) {
  for (const INT_S_EVENT_ENTRY& e : m_astIntEntTable) {
    if (e.eventId != eventId || !e.handler) continue;
    e.handler(value);
    return 0;
  }
  return 1;
}

int INT_OpenChannel() {
  std::printf("int_handle init OK!\n");
  int fd = PLAT_NlOpen(PLAT_NETLINK_BOARD);
  if (fd < 0) {
    std::printf("can not create a netlink socket\n");
    return -1;
  }
  if (PLAT_NlBind(fd, static_cast<u32>(getpid())) != 0) {
    std::printf("bind() error\n");
    PLAT_NlClose(fd);
    return -1;
  }
  // Stored before the SIGINT handler is installed, so the handler finds the socket to leave on.
  g_channel = fd;
  PLAT_SetSigIntHandler(INTSigIntHandler);
  SendOwn(fd, kMsgRegister);
  m_IntModuleStartTime = static_cast<u32>(time(nullptr));
  return fd;
}

bool INT_ServeOnce(int fd) {
  u8 msg[kMsgSize] = {};
  int n = PLAT_NlRecv(fd, msg, sizeof msg);
  if (n < 8) return false;  // the id needs bytes 4..7
  // A message of 8 to 11 bytes has an id but no full value and is dispatched with value 0.
  u32 id = Le32(msg + 4), value = n >= 12 ? Le32(msg + 8) : 0;
  if (INTDispatchEvent(id, value) != 0) std::printf("Recv a wrong EvtId(%d).\n", static_cast<int>(id));
  return true;
}

void INT_LeaveChannel(int fd) {
  SendOwn(fd, kMsgLeave);
  // Cleared before the close, so a SIGINT from here on does not send on a closed descriptor.
  g_channel = -1;
  PLAT_NlClose(fd);
}

void INT_HandleTask() {
  int fd = INT_OpenChannel();
  if (fd < 0) {
    // The task ends: no board event reaches the program.
    for (;;) pause();
  }
  for (;;) {
    // Both outcomes wait 10 ms, so a failing receive cannot spin the CPU.
    if (!INT_ServeOnce(fd)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

u32 INT_GetStartTime() { return m_IntModuleStartTime; }
u32 INT_GetUsbPowerInt() { return g_bIsUSBPowerInt; }
void INT_SetUsbPowerInt(u32 on) { g_bIsUSBPowerInt = on; }
u32 INT_GetCameraPullOff() { return g_bIsCameraPullOff; }
void INT_SetCameraPullOff(u32 on) { g_bIsCameraPullOff = on; }

void INT_ResetState() {
  m_IntModuleStartTime = 0;
  g_firstGsensorInt = 1;
  g_bIsUSBPowerInt = 0;
  g_bIsCameraPullOff = 0;
}
