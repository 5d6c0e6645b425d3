// Whole-file replacement by temporary file and rename.
#include "runtime/bsp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool WriteAll(int fd, const char* data, size_t len) {
  while (len) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

void SyncFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = (slash == std::string::npos) ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

u32 BSP_WriteFileAtomic(const std::string& path, const void* data, size_t len, u32 mode, bool keepMode) {
  const std::string tmp = path + ".tmp";
  struct stat old;
  if (keepMode && ::stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return 1;
  // The creation mode is masked by the umask; the file gets exactly mode.
  bool ok = ::fchmod(fd, mode) == 0;
  ok = ok && WriteAll(fd, static_cast<const char*>(data), len) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return 2;
  }
  SyncFolder(path);
  return 0;
}

bool BSP_ReadSmallFile(const std::string& path, size_t maxSize, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= maxSize;
  std::string text;
  if (ok) {
    text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
      ssize_t n = ::read(fd, &text[got], text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ok = got == text.size();
  }
  ::close(fd);
  if (ok) *out = std::move(text);
  return ok;
}
