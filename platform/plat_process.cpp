// Scheduling policy, System V queue clean-up and the pid file.
//
// The clean-up may run in a signal handler, so its state is a fixed table of
// atomics and a pre-built path, and it calls only msgctl and unlink.
#include "platform/plat_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/msg.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/board.h"
#include "platform/board_files.h"

namespace {

constexpr int kMaxQueues = 256;
std::atomic<int> g_queues[kMaxQueues];  // msqid + 1; 0 = free slot
char g_pidFile[4096];                   // set once before the handlers exist
std::once_flag g_atexitOnce;

void CleanupAtExit() { PLAT_RunExitCleanup(); }

void OnTerminate(int sig) {
  PLAT_RunExitCleanup();
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

int PLAT_SchedPolicy(int prio, int* policy) {
  if (BOARD_IsSimulated()) {
    *policy = SCHED_OTHER;
    return 0;
  }
  *policy = SCHED_FIFO;
  return prio;
}

void PLAT_RegisterQueueForCleanup(int msqid) {
  if (!BOARD_IsSimulated() || msqid < 0) return;
  std::call_once(g_atexitOnce, [] { std::atexit(CleanupAtExit); });
  for (auto& slot : g_queues) {
    int free = 0;
    if (slot.compare_exchange_strong(free, msqid + 1)) return;
  }
  PLAT_BoardLog("queue %d: clean-up table full, it stays after exit", msqid);
}

void PLAT_UnregisterQueue(int msqid) {
  for (auto& slot : g_queues) {
    int id = msqid + 1;
    if (slot.compare_exchange_strong(id, 0)) return;
  }
}

void PLAT_RunExitCleanup() {
  for (auto& slot : g_queues) {
    int id = slot.exchange(0);
    if (id > 0) msgctl(id - 1, IPC_RMID, nullptr);
  }
  if (g_pidFile[0]) {
    // Only our own pid file: a restarted camapp may have written its own.
    char buf[32] = {};
    int fd = open(g_pidFile, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ssize_t n = read(fd, buf, sizeof buf - 1);
      close(fd);
      if (n > 0 && atoi(buf) == getpid()) unlink(g_pidFile);
    }
  }
}

int PLAT_StartProcess() {
  if (!BOARD_IsSimulated()) return 0;
  std::string path = PLAT_StateFile("camapp.pid");
  if (path.empty() || path.size() >= sizeof g_pidFile) return -1;
  if (PLAT_WriteFileAtomic(path, std::to_string(getpid()) + "\n") != 0) return -1;
  std::memcpy(g_pidFile, path.c_str(), path.size() + 1);
  std::call_once(g_atexitOnce, [] { std::atexit(CleanupAtExit); });
  struct sigaction sa {};
  sa.sa_handler = OnTerminate;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  return 0;
}
