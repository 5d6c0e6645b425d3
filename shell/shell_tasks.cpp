// Run control of the shell's tasks.
#include "shell/shell_tasks.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {
// Shares one mutex-guarded stop flag among the tasks; it stays set until SHELL_AllowRun clears it,
// so sleeps begun after a stop request also return at once.
std::mutex g_lock;
std::condition_variable g_cv;
bool g_stop = false;
}  // namespace

bool SHELL_Sleep(u32 ms) {
  std::unique_lock<std::mutex> l(g_lock);
  // The predicate makes a spurious wake-up resume waiting for the remaining time.
  g_cv.wait_for(l, std::chrono::milliseconds(ms), [] { return g_stop; });
  return !g_stop;
}

bool SHELL_Stopping() {
  std::lock_guard<std::mutex> l(g_lock);
  return g_stop;
}

void SHELL_RequestStop() {
  std::lock_guard<std::mutex> l(g_lock);
  g_stop = true;
  g_cv.notify_all();
}

void SHELL_AllowRun() {
  std::lock_guard<std::mutex> l(g_lock);
  g_stop = false;
}
