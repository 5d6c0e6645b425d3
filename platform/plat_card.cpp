// The card's and SD host's kernel interfaces: the kernel's own on the camera,
// the board's models on the simulated board.
#include "platform/plat_card.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/board.h"

#if CAM_SIM_BOARD

#include <sys/un.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/board_files.h"
#include "platform/sim_card.h"

namespace {

enum : unsigned long {
  kMciOff = 224,
  kMciOn = 225,
  kPrealloc = 827,
  kBadClusCount = 811,
  kBadClusInit = 843,
};

// The card's state, re-read only when its folder changed (every state write
// renames a file into it).
SIM_S_CARD CardState() {
  static std::mutex m;
  static timespec seen{};
  static std::string seenRoot;
  static SIM_S_CARD cached;
  static bool have = false;
  struct stat st;
  std::lock_guard<std::mutex> l(m);
  if (stat(PLAT_StateFile("sd").c_str(), &st) != 0) return SIM_S_CARD();
  if (!have || seenRoot != BOARD_Root() || st.st_mtim.tv_sec != seen.tv_sec ||
      st.st_mtim.tv_nsec != seen.tv_nsec) {
    SIM_S_CARD c;
    have = SIM_CardRead(&c) == 0;
    cached = c;
    seen = st.st_mtim;
    seenRoot = BOARD_Root();
  }
  return cached;
}

std::string FdPath(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string buf(4096, '\0');  // callers run on small task stacks
  ssize_t n = readlink(link, &buf[0], buf.size() - 1);
  if (n <= 0) return std::string();
  buf.resize(static_cast<size_t>(n));
  return buf;
}

bool Under(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

enum class Where { kOther, kCard, kGone };

// Whether a host path is a file of the mounted card, of a card that was
// pulled from under it, or of neither.
Where Locate(const std::string& path, const SIM_S_CARD& c) {
  if (Under(path, BOARD_StateDir() + "/card")) return Where::kGone;
  if (Under(path, BOARD_Path("/mnt/sd"))) return c.mounted == 1 && c.present ? Where::kCard : Where::kOther;
  return Where::kOther;
}

// The error a write to the card gives now (0: none), after the card's delay.
int WriteFault(const std::string& path) {
  SIM_S_CARD c = CardState();
  Where w = Locate(path, c);
  if (w == Where::kGone) return EIO;
  if (w == Where::kOther) return 0;
  if (c.slowMs) std::this_thread::sleep_for(std::chrono::milliseconds(c.slowMs));
  if (c.eio || c.fs == "corrupt") return EIO;
  if (c.ro) return EROFS;
  return 0;
}

int Fail(int err) {
  errno = err;
  return -1;
}

// The card's used space for a preallocation. Counting it walks the whole
// card, and filling a pool at start preallocates hundreds of files in a row
// (a walk per file made that quadratic): one walk serves for a short while,
// with what this process preallocated since added and a removal through
// PLAT_CardRemove or a change of the card's state (a format, a pull)
// starting a fresh walk.
std::mutex s_usedLock;
u64 s_usedKb = 0;
std::chrono::steady_clock::time_point s_usedAt;
timespec s_usedState{};
bool s_usedValid = false;
constexpr std::chrono::milliseconds kUsedFresh{300};

void ForgetUsedKb() {
  std::lock_guard<std::mutex> l(s_usedLock);
  s_usedValid = false;
}

int Prealloc(int fd, const std::string& path, unsigned long bytes) {
  if (int err = WriteFault(path)) return Fail(err);
  SIM_S_CARD c = CardState();
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail(EINVAL);
  u64 have = static_cast<u64>(st.st_size);
  if (bytes > have) {
    u64 growKb = (bytes - have + 1023) / 1024;
    std::lock_guard<std::mutex> l(s_usedLock);
    auto now = std::chrono::steady_clock::now();
    struct stat state {};
    stat(PLAT_StateFile("sd").c_str(), &state);
    if (!s_usedValid || now - s_usedAt > kUsedFresh || state.st_mtim.tv_sec != s_usedState.tv_sec ||
        state.st_mtim.tv_nsec != s_usedState.tv_nsec) {
      s_usedKb = SIM_CardUsedKb();
      s_usedAt = now;
      s_usedState = state.st_mtim;
      s_usedValid = true;
    }
    if (s_usedKb + growKb > c.capacityKb) return Fail(ENOSPC);
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) return -1;
    s_usedKb += growKb;
  }
  return static_cast<int>(bytes);
}

}  // namespace

int PLAT_UeventOpen() {
  std::string path = SIM_UeventSocketPath();
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return Fail(ENAMETOOLONG);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int on = 1;
  unlink(path.c_str());  // left by a killed run
  mode_t old = umask(077);
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old);
  if (rc != 0 || setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    int err = errno;
    close(fd);
    return Fail(err);
  }
  return fd;
}

ssize_t PLAT_UeventRecv(int fd, char* buf, size_t len) {
  sockaddr_un from{};
  char control[CMSG_SPACE(sizeof(ucred))];
  iovec iov{buf, len};
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = recvmsg(fd, &msg, 0);
  if (n < 0) return -1;
  const ucred* cred = nullptr;
  for (cmsghdr* h = CMSG_FIRSTHDR(&msg); h; h = CMSG_NXTHDR(&msg, h))
    if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_CREDENTIALS) cred = reinterpret_cast<ucred*>(CMSG_DATA(h));
  // Only the board sends card events: a sender bound in the board's state
  // folder, running as this user.
  std::string prefix = SIM_UeventSenderPrefix();
  size_t nameLen = msg.msg_namelen > offsetof(sockaddr_un, sun_path) ? msg.msg_namelen - offsetof(sockaddr_un, sun_path) : 0;
  std::string sender(from.sun_path, strnlen(from.sun_path, nameLen));
  if (!cred || cred->uid != geteuid() || sender.compare(0, prefix.size(), prefix) != 0) {
    PLAT_BoardLog("uevent from an unknown sender dropped");
    return 0;
  }
  return n;
}

void PLAT_UeventClose(int fd) {
  if (fd < 0) return;
  close(fd);
  unlink(SIM_UeventSocketPath().c_str());
}

int PLAT_Ioctl(int fd, unsigned long request, unsigned long arg) {
  std::string path = FdPath(fd);
  if (path.empty()) return Fail(EBADF);
  if (path == BOARD_Path("/proc/mci/mci_info")) {
    if (request != kMciOff && request != kMciOn) return Fail(ENOTTY);
    SIM_S_CARD c = CardState();
    std::string disk = BOARD_Path("/dev/mmcblk0"), part = BOARD_Path("/dev/mmcblk0p1");
    unlink(disk.c_str());
    unlink(part.c_str());
    if (request == kMciOn) {
      if (c.present) close(open(disk.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      if (c.present && c.part) close(open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    PLAT_BoardLog("sd host %s", request == kMciOn ? "on" : "off");
    return 0;
  }
  SIM_S_CARD c = CardState();
  if (path == BOARD_Path("/mnt/sd") && c.mounted == 1 && c.present) {
    if (request == kBadClusInit) return 0;
    if (request == kBadClusCount) return static_cast<int>(c.badClus);
    return Fail(ENOTTY);
  }
  if (request == kPrealloc && Locate(path, c) != Where::kOther) return Prealloc(fd, path, arg);
  return Fail(ENOTTY);
}

int PLAT_CardOpen(const char* path, int flags, mode_t mode) {
  if (path && (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0) {
    SIM_S_CARD c = CardState();
    if (Locate(path, c) == Where::kCard && (c.ro || c.eio)) return Fail(c.ro ? EROFS : EIO);
  }
  return open(path, flags, mode);
}

ssize_t PLAT_CardWrite(int fd, const void* buf, size_t len) {
  if (PLAT_CardWriteGate(fd) != 0) return -1;
  return write(fd, buf, len);
}

int PLAT_CardWriteGate(int fd) {
  if (int err = WriteFault(FdPath(fd))) return Fail(err);
  return 0;
}

int PLAT_CardRemove(const char* path) {
  if (path) {
    SIM_S_CARD c = CardState();
    Where w = Locate(path, c);
    if (w == Where::kCard && (c.ro || c.eio || c.fs == "corrupt")) return Fail(c.ro ? EROFS : EIO);
  }
  ForgetUsedKb();
  return unlink(path);
}

int PLAT_CardOpenAt(int dirFd, const char* name, int flags, mode_t mode) {
  if (name && (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0) {
    SIM_S_CARD c = CardState();
    if (Locate(FdPath(dirFd) + "/" + name, c) == Where::kCard && (c.ro || c.eio)) return Fail(c.ro ? EROFS : EIO);
  }
  return openat(dirFd, name, flags, mode);
}

int PLAT_CardRemoveAt(int dirFd, const char* name) {
  if (name) {
    SIM_S_CARD c = CardState();
    Where w = Locate(FdPath(dirFd) + "/" + name, c);
    if (w == Where::kCard && (c.ro || c.eio || c.fs == "corrupt")) return Fail(c.ro ? EROFS : EIO);
  }
  ForgetUsedKb();
  return unlinkat(dirFd, name, 0);
}

bool PLAT_IsMountPoint(const std::string& devicePath) {
  // Read afresh: this guards removals, and a state written within the same
  // file-time tick as the last read would not show in the cache.
  SIM_S_CARD c;
  return devicePath == "/mnt/sd" && SIM_CardRead(&c) == 0 && c.mounted != 0;
}

#else

#include <linux/netlink.h>


int PLAT_UeventOpen() {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return -1;
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  addr.nl_pid = 0;
  addr.nl_groups = 15;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

ssize_t PLAT_UeventRecv(int fd, char* buf, size_t len) {
  sockaddr_nl from{};
  socklen_t fromLen = sizeof from;
  ssize_t n = recvfrom(fd, buf, len, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
  if (n < 0) return -1;
  // Only the kernel (port id 0) reports devices; a local process could
  // otherwise fake card events.
  if (fromLen != sizeof from || from.nl_pid != 0) return 0;
  return n;
}

void PLAT_UeventClose(int fd) {
  if (fd >= 0) close(fd);
}

int PLAT_Ioctl(int fd, unsigned long request, unsigned long arg) { return ioctl(fd, request, arg); }

int PLAT_CardOpen(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }

ssize_t PLAT_CardWrite(int fd, const void* buf, size_t len) { return write(fd, buf, len); }

int PLAT_CardWriteGate(int) { return 0; }

int PLAT_CardRemove(const char* path) { return unlink(path); }

int PLAT_CardOpenAt(int dirFd, const char* name, int flags, mode_t mode) { return openat(dirFd, name, flags, mode); }

int PLAT_CardRemoveAt(int dirFd, const char* name) { return unlinkat(dirFd, name, 0); }

bool PLAT_IsMountPoint(const std::string& devicePath) {
  struct stat self, parent;
  std::string up = devicePath.substr(0, devicePath.find_last_of('/'));
  if (up.empty()) up = "/";
  if (stat(devicePath.c_str(), &self) != 0 || stat(up.c_str(), &parent) != 0) return false;
  return self.st_dev != parent.st_dev;
}

#endif

bool PLAT_CardFwrite(FILE* f, const void* buf, size_t len) {
  return f && PLAT_CardWriteGate(fileno(f)) == 0 && std::fwrite(buf, 1, len, f) == len && std::fflush(f) == 0;
}
