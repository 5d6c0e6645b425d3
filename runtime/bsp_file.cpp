// Whole-file replacement by temporary file and rename, and the regular files
// below a trusted folder.
#include "runtime/bsp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/board.h"
#include "platform/plat_card.h"

namespace {

// Replaces small files whole, and opens, checks, removes or renames regular files by device path.
// The atomic write and the small read take host paths and open them directly. The device-path
// calls go through OpenFolderOf, which yields a descriptor of the parent folder and the last name,
// and then act on that name relative to the descriptor, so the folders are not looked up a second
// time. FdCloser holds these descriptors and keeps errno intact for the caller.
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

const char kCardRoot[] = "/mnt/sd";

int Fail(int err) {
  errno = err;
  return -1;
}

// Closes a descriptor on every way out, keeping errno.
struct FdCloser {
  // Owned while it is 0 or above; setting it to -1 hands the descriptor on, so the destructor
  // leaves it open.
  int fd;
  ~FdCloser() {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    errno = err;
  }
};

// The folder of a device path below its trusted folder, opened one folder at
// a time without following links; *name gets the last part. -1 with errno.
int OpenFolderOf(const std::string& devicePath, std::string* name) {
  const size_t rootLen = sizeof kCardRoot - 1;
  std::string root, rest;
  // The slash after the root must be there: "/mnt/sd/a/b.txt" splits into "/mnt/sd" and "a/b.txt",
  // while "/mnt/sdx/b" is no card path and splits at its last slash into "/mnt/sdx" and "b".
  if (devicePath.compare(0, rootLen, kCardRoot) == 0 && devicePath.size() > rootLen && devicePath[rootLen] == '/') {
    root = kCardRoot;
    rest = devicePath.substr(rootLen + 1);
  } else {
    const size_t slash = devicePath.rfind('/');
    root = slash == std::string::npos ? "." : slash == 0 ? "/" : devicePath.substr(0, slash);
    rest = slash == std::string::npos ? devicePath : devicePath.substr(slash + 1);
  }
  int dir = ::open(BOARD_Path(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  size_t at = 0;
  for (;;) {
    const size_t slash = rest.find('/', at);
    const std::string part = rest.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    // A doubled or trailing slash gives an empty part, as does an empty path, so a path that names
    // only a folder with a final slash is refused here.
    if (part.empty() || part == "." || part == "..") {
      ::close(dir);
      return Fail(EINVAL);
    }
    if (slash == std::string::npos) {
      *name = part;
      return dir;
    }
    const int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    ::close(dir);
    // With O_DIRECTORY and O_NOFOLLOW together Linux reports a link as ENOTDIR, so that is turned
    // into ELOOP. A plain file in the middle of the path therefore reports ELOOP too.
    if (next < 0) return Fail(err == ENOTDIR ? ELOOP : err);
    dir = next;
    at = slash + 1;
  }
}

// A name that is there must be a regular file of one name: 0, or -1 with
// ELOOP for a link, EINVAL for anything else.
int CheckRegular(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return Fail(ELOOP);
  // A link count above 1 means the same contents are reachable under another name, so writing here
  // would change that file as well.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return Fail(EINVAL);
  return 0;
}

// Flushes the folder entry, so that a finished rename survives a power cut. Failures are ignored,
// as the new file is already in place by then.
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
  // O_EXCL makes the open fail if the name has come back since the unlink, so the data goes only
  // into a file created here.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return 1;
  // The creation mode is masked by the umask; the file gets exactly mode.
  bool ok = ::fchmod(fd, mode) == 0;
  // The data must reach the disk before the rename; otherwise a power cut could leave the final
  // name on an incomplete file.
  ok = ok && WriteAll(fd, static_cast<const char*>(data), len) && ::fsync(fd) == 0;
  // The close stands first in the condition so that it runs even after an earlier step has failed.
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
    // A file that shrank after fstat ends the loop early and counts as a failure; bytes appended
    // since then are not read. *out changes only on success.
    ok = got == text.size();
  }
  ::close(fd);
  if (ok) *out = std::move(text);
  return ok;
}

int BSP_OpenRegular(const std::string& devicePath, int flags, mode_t mode) {
  std::string name;
  FdCloser dir{OpenFolderOf(devicePath, &name)};
  if (dir.fd < 0) return -1;
  // A name that is there is checked before it is opened: a FIFO or a device
  // is never opened, a file with another name never emptied.
  struct stat st;
  if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (CheckRegular(st) != 0) return -1;
  } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
    return -1;
  }
  // O_TRUNC is held back until the opened file has passed its check. O_NONBLOCK keeps the open
  // from hanging if a FIFO has taken the name since the first check.
  const int fd = PLAT_CardOpenAt(dir.fd, name.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                                 mode);
  if (fd < 0) return -1;
  // What was opened is what counts: the name may have changed meanwhile.
  FdCloser guard{fd};
  if (::fstat(fd, &st) != 0 || CheckRegular(st) != 0) return -1;
  if ((flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0) return -1;
  // O_NONBLOCK was needed only for the open; the caller gets a descriptor without it.
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return -1;
  guard.fd = -1;
  return fd;
}

FILE* BSP_FopenRegular(const std::string& devicePath, const char* mode) {
  if (mode == nullptr || mode[0] == '\0') return nullptr;
  const bool plus = std::strchr(mode, '+') != nullptr;
  // The flags follow the first letter and any '+': "rb+" gives O_RDWR without O_CREAT, so the file
  // must exist, while "wb" creates and empties it.
  int flags = plus ? O_RDWR : O_RDONLY;
  if (mode[0] == 'w') flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
  if (mode[0] == 'a') flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
  const int fd = BSP_OpenRegular(devicePath, flags);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, mode);
  if (f == nullptr) ::close(fd);
  return f;
}

int BSP_StatRegular(const std::string& devicePath, struct stat* out) {
  std::string name;
  FdCloser dir{OpenFolderOf(devicePath, &name)};
  struct stat st;
  if (dir.fd < 0 || ::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || CheckRegular(st) != 0) return -1;
  if (out != nullptr) *out = st;
  return 0;
}

bool BSP_NameExists(const std::string& devicePath) {
  std::string name;
  FdCloser dir{OpenFolderOf(devicePath, &name)};
  struct stat st;
  return dir.fd >= 0 && ::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int BSP_RemoveRegular(const std::string& devicePath) {
  std::string name;
  FdCloser dir{OpenFolderOf(devicePath, &name)};
  struct stat st;
  if (dir.fd < 0 || ::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || CheckRegular(st) != 0) return -1;
  return PLAT_CardRemoveAt(dir.fd, name.c_str());
}

int BSP_RenameRegular(const std::string& from, const std::string& to, bool noReplace) {
  std::string fromName, toName;
  FdCloser fromDir{OpenFolderOf(from, &fromName)};
  // Returning before the second folder is opened keeps the errno of the first failure.
  if (fromDir.fd < 0) return -1;
  FdCloser toDir{OpenFolderOf(to, &toName)};
  struct stat st;
  if (toDir.fd < 0 || ::fstatat(fromDir.fd, fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || CheckRegular(st) != 0)
    return -1;
  // With RENAME_NOREPLACE the kernel tests the target and renames in one step, failing with EEXIST
  // when the name is taken.
  int rc = ::renameat2(fromDir.fd, fromName.c_str(), toDir.fd, toName.c_str(), noReplace ? RENAME_NOREPLACE : 0);
  // Only these two errors suggest that the flag or the call is not supported; others, EEXIST among
  // them, go back to the caller as they are.
  if (rc != 0 && noReplace && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the flag: check first.
    rc = ::fstatat(toDir.fd, toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
             ? Fail(EEXIST)
             : ::renameat(fromDir.fd, fromName.c_str(), toDir.fd, toName.c_str());
  }
  return rc;
}
