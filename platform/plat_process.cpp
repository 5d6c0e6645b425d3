// Scheduling policy, System V queue clean-up, the pid file, the orderly stop
// and the board's uptime file.
//
// The clean-up may run in a signal handler, so its state is a fixed table of
// atomics and a pre-built path, and it calls only msgctl and unlink. The
// orderly stop cannot run there: once stop requests are held, the handler
// only writes the signal into a pipe, and the main thread, waiting on it,
// runs the firmware's stop and then ends the process by that signal.
#include "platform/plat_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/msg.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/board.h"
#include "platform/board_files.h"

namespace {

constexpr int kMaxQueues = 256;
std::atomic<int> g_queues[kMaxQueues];  // msqid + 1; 0 = free slot
char g_pidFile[4096];                   // set once before the handlers exist
std::once_flag g_atexitOnce;

// Held stop requests: the pipe the signal handler writes the signal into
// (write end -1 until held) and whether one was taken already.
std::atomic<int> g_stopWrite{-1};
std::atomic<int> g_stopRead{-1};
std::atomic<int> g_stopAsked{0};
// A stop that does not finish in this time ends the process anyway.
constexpr unsigned kStopLimitSeconds = 10;

// The board boots this long before camapp starts (kernel and init on the
// camera), so the first uptime camapp reads is not 0.
constexpr long long kBootSeconds = 5;
const std::chrono::steady_clock::time_point kBoardBoot =
    std::chrono::steady_clock::now() - std::chrono::seconds(kBootSeconds);

void CleanupAtExit() { PLAT_RunExitCleanup(); }

void OnTerminate(int sig) {
  // The first request is held for the main thread; a second one while the
  // stop runs ends the process at once.
  int fd = g_stopWrite.load();
  if (fd >= 0 && g_stopAsked.exchange(1) == 0) {
    unsigned char b = static_cast<unsigned char>(sig);
    if (write(fd, &b, 1) == 1) return;
  }
  PLAT_EndBySignal(sig);
}

// "<root>/proc/uptime" as the kernel writes it: seconds since boot, and the
// idle seconds (an idle board: the same).
void WriteUptime(const std::string& path) {
  auto up = std::chrono::steady_clock::now() - kBoardBoot;
  long long cs = std::chrono::duration_cast<std::chrono::milliseconds>(up).count() / 10;
  char text[64];
  std::snprintf(text, sizeof text, "%lld.%02lld %lld.%02lld\n", cs / 100, cs % 100, cs / 100, cs % 100);
  PLAT_WriteFileAtomic(path, text);
}

// The board has no kernel to keep "/proc/uptime": the board layer writes it
// at start and then once a second.
void StartUptimeFile() {
  const std::string path = BOARD_Path("/proc/uptime");
  WriteUptime(path);
  std::thread([path] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      WriteUptime(path);
    }
  }).detach();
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
  StartUptimeFile();
  return 0;
}

void PLAT_HoldStopRequests() {
  if (!BOARD_IsSimulated() || g_stopWrite.load() >= 0) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  g_stopRead.store(fds[0]);
  g_stopWrite.store(fds[1]);
}

int PLAT_WaitForStopRequest(int* sig) {
  int fd = g_stopRead.load();
  if (fd < 0 || !sig) return -1;
  unsigned char b = 0;
  ssize_t n;
  while ((n = read(fd, &b, 1)) < 0 && errno == EINTR) {
  }
  if (n != 1) return -1;
  alarm(kStopLimitSeconds);
  *sig = b;
  return 0;
}

void PLAT_EndBySignal(int sig) {
  PLAT_RunExitCleanup();
  signal(sig, SIG_DFL);
  // Inside the handler the signal is blocked: unblock it so that it ends the
  // process now rather than on return.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(128 + sig);
}
