// The system watchdog: an SP805 at 0x20040000, armed once by its own thread and
// fed every 2 seconds for the life of the process. If the process dies or the
// thread is starved, the watchdog resets the board after two of its periods.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>

#include "platform/plat_regs.h"
#include "runtime/bsp_system.h"

namespace {

constexpr u32 kSysCtrl = 0x20050000;
constexpr u32 kSysCtrlWdgBit = 0x800000;  // bit 23, cleared before arming
constexpr u32 kWdgLoad = 0x20040000;
constexpr u32 kWdgCtrl = 0x20040008;
constexpr u32 kWdgIntClr = 0x2004000C;
constexpr u32 kWdgLock = 0x20040C00;
constexpr u32 kWdgUnlockKey = 0x1ACCE551;
constexpr u32 kWdgLoadValue = 30000000;
constexpr u32 kWdgCtrlIntAndReset = 3;
constexpr u32 kWdgClearValue = 0x123456;
constexpr unsigned kFeedSeconds = 2;

}  // namespace

void WDG_MainTaskCreat() {
  pthread_t tid;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&tid, &attr, WDGGuard, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) std::printf("<%s:%d>pthread_create error!!!\n", "WDG_MainTaskCreat", 73);
}

void* WDGGuard(void*) {
  PLAT_RegWrite(kSysCtrl, PLAT_RegRead(kSysCtrl) & ~kSysCtrlWdgBit);
  PLAT_RegWrite(kWdgLoad, kWdgLoadValue);
  PLAT_RegWrite(kWdgCtrl, kWdgCtrlIntAndReset);
  PLAT_RegWrite(kWdgLock, 1);
  for (;;) {
    // sleep() may end early on a signal; the feed is then merely early.
    sleep(kFeedSeconds);
    if (PLAT_WdgFeedHeld()) continue;
    PLAT_RegWrite(kWdgLock, kWdgUnlockKey);
    PLAT_RegWrite(kWdgIntClr, kWdgClearValue);
    PLAT_RegWrite(kWdgLock, 1);
  }
  return nullptr;
}
