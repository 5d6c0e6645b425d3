// Device control's replaceable waits (devm_sleep.h).
#include "device/devm_sleep.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<DEVM_PF_SLEEP> s_sleep{nullptr};
}  // namespace

void DEVM_SetSleepHook(DEVM_PF_SLEEP sleep) { s_sleep = sleep; }

void DEVM_SleepMs(u32 ms) {
  // Loaded once into a local, so a hook cleared by another thread between the test and the call
  // cannot lead to a null call.
  DEVM_PF_SLEEP hook = s_sleep.load();
  if (hook != nullptr)
    hook(ms);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void DEVM_SleepSec(u32 n) {
  for (u32 i = 0; i < n; ++i) DEVM_SleepMs(1000);
}
