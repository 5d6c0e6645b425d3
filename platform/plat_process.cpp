// Scheduling policy, the board lock, queue and child clean-up, the pid file,
// the orderly stop and the board's uptime file.
//
// The clean-up may run in a signal handler, so its state is fixed tables of
// atomics and pre-built paths, and it calls only msgctl, kill, read, open,
// close and unlink. The orderly stop cannot run there: once stop requests are
// held, the handler only writes the signal into a pipe, and the main thread,
// waiting on it, runs the firmware's stop and then ends the process by that
// signal.
#include "platform/plat_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/msg.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/board.h"
#include "platform/board_files.h"
#include "platform/plat_cmd.h"

namespace {

constexpr int kMaxQueues = 256;
constexpr int kMaxChildren = 256;
std::atomic<int> g_queues[kMaxQueues];        // msqid + 1; 0 = free slot
std::atomic<long> g_queueTimes[kMaxQueues];   // creation stamp (msg_ctime) of the slot's queue
std::atomic<pid_t> g_children[kMaxChildren];  // 0 = free slot
std::mutex g_recordLock;                      // one writer of the queue record at a time
char g_pidFile[4096];                         // set once before the handlers exist
char g_queueFile[4096];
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

// Rewrites "<root>/board/state/queues": one "msqid stamp" line per live queue.
void WriteQueueRecord() {
  if (!g_queueFile[0]) return;
  std::lock_guard<std::mutex> l(g_recordLock);
  std::string text;
  for (int i = 0; i < kMaxQueues; ++i) {
    int id = g_queues[i].load();
    if (id > 0) text += std::to_string(id - 1) + " " + std::to_string(g_queueTimes[i].load()) + "\n";
  }
  PLAT_WriteFileAtomic(g_queueFile, text);
}

// Removes the queues a killed run recorded. A queue is only removed when it
// is still the same one: same owner and same creation stamp (an id the
// kernel handed out again later belongs to someone else).
int RemoveRecordedQueues(const std::string& record) {
  std::string text;
  if (!PLAT_ReadFile(record, &text)) return 0;
  std::istringstream in(text);
  int removed = 0;
  long id = 0, stamp = 0;
  while (in >> id >> stamp) {
    msqid_ds ds{};
    if (id < 0 || msgctl(static_cast<int>(id), IPC_STAT, &ds) != 0) continue;
    if (ds.msg_perm.uid != geteuid() || static_cast<long>(ds.msg_ctime) != stamp) continue;
    if (msgctl(static_cast<int>(id), IPC_RMID, nullptr) == 0) ++removed;
  }
  unlink(record.c_str());
  return removed;
}

// Ends the processes that still carry this board's child mark: what a killed
// run left running. Repeated while any are found, since one may start
// another meanwhile.
int EndLeftoverChildren() {
  const std::string mark = std::string(PLAT_CHILD_MARK) + "=" + BOARD_Root();
  int ended = 0;
  for (int round = 0; round < 20; ++round) {
    int found = 0;
    DIR* d = opendir("/proc");
    if (!d) break;
    while (dirent* e = readdir(d)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      if (*end != '\0' || pid <= 0 || pid == getpid()) continue;
      std::string env;
      if (!PLAT_ReadFile(std::string("/proc/") + e->d_name + "/environ", &env)) continue;
      for (size_t at = 0; at < env.size();) {
        size_t nul = env.find('\0', at);
        if (nul == std::string::npos) nul = env.size();
        if (env.compare(at, nul - at, mark) == 0) {
          if (kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++found;
          break;
        }
        at = nul + 1;
      }
    }
    closedir(d);
    ended += found;
    if (found == 0) break;
    usleep(20000);
  }
  return ended;
}

bool CopyPath(char* dst, size_t size, const std::string& path) {
  if (path.empty() || path.size() >= size) return false;
  std::memcpy(dst, path.c_str(), path.size() + 1);
  return true;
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

int PLAT_SetTaskStack(pthread_attr_t* attr, unsigned tableBytes) {
  size_t bytes = tableBytes;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  bytes += 32 * 1024;
#endif
  if (BOARD_IsSimulated()) pthread_attr_setguardsize(attr, 1024 * 1024);
  return pthread_attr_setstacksize(attr, bytes);
}

void PLAT_RegisterQueueForCleanup(int msqid) {
  if (!BOARD_IsSimulated() || msqid < 0) return;
  std::call_once(g_atexitOnce, [] { std::atexit(CleanupAtExit); });
  msqid_ds ds{};
  long stamp = msgctl(msqid, IPC_STAT, &ds) == 0 ? static_cast<long>(ds.msg_ctime) : 0;
  for (int i = 0; i < kMaxQueues; ++i) {
    int free = 0;
    if (g_queues[i].compare_exchange_strong(free, msqid + 1)) {
      g_queueTimes[i] = stamp;
      WriteQueueRecord();
      return;
    }
  }
  PLAT_BoardLog("queue %d: clean-up table full, it stays after exit", msqid);
}

void PLAT_UnregisterQueue(int msqid) {
  for (auto& slot : g_queues) {
    int id = msqid + 1;
    if (slot.compare_exchange_strong(id, 0)) {
      WriteQueueRecord();
      return;
    }
  }
}

void PLAT_SetChildSpawnAttr(posix_spawnattr_t* attr) {
  if (!BOARD_IsSimulated()) return;
  posix_spawnattr_setpgroup(attr, 0);
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETPGROUP);
}

void PLAT_ChildStarted(pid_t pid) {
  if (!BOARD_IsSimulated() || pid <= 0) return;
  for (auto& slot : g_children) {
    pid_t free = 0;
    if (slot.compare_exchange_strong(free, pid)) return;
  }
}

void PLAT_ChildEnded(pid_t pid) {
  for (auto& slot : g_children) {
    pid_t p = pid;
    if (slot.compare_exchange_strong(p, 0)) return;
  }
}

void PLAT_RunExitCleanup() {
  for (auto& slot : g_queues) {
    int id = slot.exchange(0);
    if (id > 0) msgctl(id - 1, IPC_RMID, nullptr);
  }
  if (g_queueFile[0]) unlink(g_queueFile);
  for (auto& slot : g_children) {
    pid_t pid = slot.exchange(0);
    if (pid > 0) kill(-pid, SIGKILL);  // the child's whole process group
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
  const std::string lockPath = PLAT_StateFile("camapp.lock");
  // Held until the process ends (never closed; not passed on to children).
  int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "camapp: cannot use the board's state folder %s: %s\n",
                 PLAT_StateFile("").c_str(), std::strerror(errno));
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::string pid;
    PLAT_ReadFile(PLAT_StateFile("camapp.pid"), &pid);
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    std::fprintf(stderr, "camapp: board directory %s is in use by another camapp (pid %s)\n",
                 BOARD_Root().c_str(), pid.empty() ? "unknown" : pid.c_str());
    close(fd);
    return -1;
  }
  // What a killed run on this board left.
  int queues = RemoveRecordedQueues(PLAT_StateFile("queues"));
  int children = EndLeftoverChildren();
  if (queues || children)
    PLAT_BoardLog("start: removed %d queues and ended %d processes of an earlier run", queues, children);

  std::string pidPath = PLAT_StateFile("camapp.pid");
  if (!CopyPath(g_queueFile, sizeof g_queueFile, PLAT_StateFile("queues")) ||
      !CopyPath(g_pidFile, sizeof g_pidFile, pidPath) ||
      PLAT_WriteFileAtomic(pidPath, std::to_string(getpid()) + "\n") != 0) {
    g_pidFile[0] = '\0';
    std::fprintf(stderr, "camapp: cannot write %s\n", pidPath.c_str());
    return -1;
  }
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

void PLAT_SetSigIntHandler(void (*handler)(int)) {
  if (!BOARD_IsSimulated()) signal(SIGINT, handler);
}
