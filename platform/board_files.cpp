// Small files of the simulated board: state, logs, atomic replacement.
#include "platform/board_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "platform/board.h"

// Builds host paths in the board's state and log folders, and reads, replaces or appends to host
// files. Without a board root the path helpers return an empty string, which the file functions
// refuse, so callers need no check of their own for the device.
std::string PLAT_StateFile(const std::string& name) {
  std::string dir = BOARD_StateDir();
  return dir.empty() ? dir : dir + "/state/" + name;
}

std::string PLAT_LogFile(const std::string& name) {
  std::string dir = BOARD_StateDir();
  return dir.empty() ? dir : dir + "/log/" + name;
}

bool PLAT_ReadFile(const std::string& path, std::string* text) {
  if (path.empty()) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text->append(buf, static_cast<size_t>(n));
  close(fd);
  // 0 is the end of the file; -1 is a read error, after which text may hold only the first part.
  return n == 0;
}

int PLAT_WriteFileAtomic(const std::string& path, const std::string& text) {
  if (path.empty()) return -1;
  // The temporary file sits beside its target because rename cannot cross file systems; the pid
  // keeps processes apart.
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close comes first in the expression so that the descriptor is released after a failed write
  // too.
  ok = (close(fd) == 0) && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return -1;
  }
  return 0;
}

int PLAT_AppendLine(const std::string& path, const std::string& line) {
  if (path.empty()) return -1;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  std::string out = line + "\n";
  bool ok = write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
  close(fd);
  return ok ? 0 : -1;
}

std::string PLAT_Uptime() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  char buf[32];
  // Nanoseconds are cut, not rounded, to milliseconds: 12 s and 45678901 ns give "12.045".
  std::snprintf(buf, sizeof buf, "%lld.%03ld", static_cast<long long>(ts.tv_sec),
                ts.tv_nsec / 1000000);
  return buf;
}

void PLAT_BoardLog(const char* format, ...) {
  std::string path = PLAT_LogFile("board.log");
  if (path.empty()) return;
  char msg[512];
  va_list ap;
  va_start(ap, format);
  // A longer message is cut to 511 characters plus the terminator.
  std::vsnprintf(msg, sizeof msg, format, ap);
  va_end(ap);
  PLAT_AppendLine(path, PLAT_Uptime() + " " + msg);
}
