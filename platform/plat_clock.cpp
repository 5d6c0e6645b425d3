// The board's wall clock: the PC's clock plus a file-kept offset on the
// simulated board; the system calls themselves on the camera.
//
// The offset file is re-read only when its identity, size or modification
// time changes, so reading the clock costs one stat() on the simulated board.
// File times are coarse (a kernel tick), so a file changed within the last
// second is always re-read.
#include "platform/plat_clock.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/board.h"
#include "platform/board_files.h"

namespace {

struct OffsetCache {
  std::mutex lock;
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  off_t size = 0;
  long long offset = 0;
};

OffsetCache& Cache() {
  static OffsetCache* c = new OffsetCache;  // never destroyed: used by late threads
  return *c;
}

long long ParseOffset(const std::string& text) {
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  while (end && (*end == '\n' || *end == ' ')) ++end;
  return (end && *end == '\0' && !text.empty()) ? v : 0;
}

long long CurrentOffset() {
  if (!BOARD_IsSimulated()) return 0;
  std::string path = PLAT_StateFile("clock_offset");
  if (path.empty()) return 0;
  struct stat st {};
  OffsetCache& c = Cache();
  std::lock_guard<std::mutex> l(c.lock);
  if (stat(path.c_str(), &st) != 0) {
    c.path.clear();
    return c.offset = 0;
  }
  bool settled = time(nullptr) - st.st_mtim.tv_sec > 1;
  if (settled && path == c.path && st.st_dev == c.dev && st.st_ino == c.ino &&
      st.st_size == c.size && st.st_mtim.tv_sec == c.mtime.tv_sec &&
      st.st_mtim.tv_nsec == c.mtime.tv_nsec)
    return c.offset;
  std::string text;
  c.offset = PLAT_ReadFile(path, &text) ? ParseOffset(text) : 0;
  c.path = path;
  c.dev = st.st_dev;
  c.ino = st.st_ino;
  c.mtime = st.st_mtim;
  c.size = st.st_size;
  return c.offset;
}

}  // namespace

long long PLAT_ClockOffset() { return CurrentOffset(); }

time_t PLAT_Time() { return time(nullptr) + static_cast<time_t>(CurrentOffset()); }

int PLAT_GetTimeOfDay(struct timeval* tv) {
  if (!tv) {
    errno = EFAULT;
    return -1;
  }
  if (gettimeofday(tv, nullptr) != 0) return -1;
  tv->tv_sec += static_cast<time_t>(CurrentOffset());
  return 0;
}

int PLAT_ClockGetTime(clockid_t clock, struct timespec* ts) {
  if (!ts) {
    errno = EFAULT;
    return -1;
  }
  if (clock_gettime(clock, ts) != 0) return -1;
  if (clock == CLOCK_REALTIME) ts->tv_sec += static_cast<time_t>(CurrentOffset());
  return 0;
}

int PLAT_SetTime(time_t t) {
  if (!BOARD_IsSimulated()) {
    timeval tv{t, 0};
    return settimeofday(&tv, nullptr);
  }
  std::string path = PLAT_StateFile("clock_offset");
  if (path.empty()) return -1;
  long long offset = static_cast<long long>(t) - static_cast<long long>(time(nullptr));
  return PLAT_WriteFileAtomic(path, std::to_string(offset) + "\n");
}
