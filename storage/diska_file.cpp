// The disk agent's file helpers, the card driver's bad-cluster requests and
// the card health query.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/board.h"
#include "platform/plat_card.h"
#include "runtime/bsp_system.h"
#include "shell/trace.h"
#include "storage/diska.h"
#include "storage/diska_internal.h"

namespace fs = std::filesystem;

namespace {

enum : unsigned long { kBadClusCount = 811, kBadClusInit = 843 };

// Counts failed removals in a row. A success resets it, and a path that does not exist leaves it
// as it is.
u32 s_removeFailures = 0;

std::string Host(const char* path) { return BOARD_Path(path); }

// Indexes the agent array without a check. The array has one entry, so callers must make sure
// diskId is 0 first. The result is a device path and still needs Host() before file calls.
std::string MountPoint(u32 diskId) { return std::string("/mnt/") + m_astDiskAgent[diskId].szMntName; }

// A path the in-process removals accept: absolute, not the root, no "..".
bool RemovablePath(const char* path) {
  if (!path || path[0] != '/' || std::strcmp(path, "/") == 0) return false;
  // Compares whole path components, so "/mnt/sd/a..b" passes while "/mnt/sd/../x" is refused.
  for (const fs::path& part : fs::path(path))
    if (part == "..") return false;
  return true;
}

}  // namespace

// Empties the directory but keeps the directory itself. A directory that cannot be opened gives 1.
u32 DISKAEmptyDir(const std::string& hostDir) {
  std::error_code ec;
  u32 rc = 0;
  for (auto it = fs::directory_iterator(hostDir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // A separate error code for each entry: a failed removal is remembered in rc, but the walk
    // goes on to the remaining entries. With ec it would end the loop.
    std::error_code e2;
    fs::remove_all(it->path(), e2);
    if (e2) rc = 1;
  }
  return ec ? 1 : rc;
}

// Also returns 1 when an entry in the bare folder could not be removed, so 1 alone does not prove
// that a card is mounted.
u32 DISKAClearMountPoint(u32 diskId) {
  std::string mnt = MountPoint(diskId);
  // Never on a mounted card: only what was written into the bare folder.
  if (PLAT_IsMountPoint(mnt)) return 1;
  return DISKAEmptyDir(Host(mnt.c_str()));
}

// A null or missing path returns 1 before the failure count is touched, so only removals that were
// really tried count.
u32 DISKA_RemoveFile(const char* path) {
  if (!path || access(Host(path).c_str(), F_OK) != 0) return 1;
  if (PLAT_CardRemove(Host(path).c_str()) == 0) {
    TracePrintf("File %s was successfully removed.\n", path);
    s_removeFailures = 0;
    return 0;
  }
  TracePrintf("?? Problem removing File %s.\n", path);
  // The count is not reset here, so the third failure in a row and each one after it calls
  // DISKA_RestorDiskReadAndWrite, until a removal succeeds.
  if (++s_removeFailures >= 3) DISKA_RestorDiskReadAndWrite(0);
  return 1;
}

u32 DISKA_RemoveFileDirectory(const char* path) {
  if (!RemovablePath(path)) return 1;
  TracePrintf("[%s][%d] remove %s!\n", __FUNCTION__, __LINE__, path);
  std::error_code ec;
  // remove_all reports no error for a path that does not exist, so removing a missing directory
  // returns 0.
  fs::remove_all(Host(path), ec);
  return ec ? 1 : 0;
}

u32 DISKA_RemoveAllFile(u32 diskId) {
  if (diskId != 0) return 1;
  TracePrintf("[%s %d] in\n", __FUNCTION__, __LINE__);
  std::string mnt = MountPoint(diskId);
  // Only the mounted card is emptied, never the bare mount point folder.
  u32 rc = 1;
  // Both the agent's own view and the real mount table must agree. If either says the card is not
  // mounted, nothing is removed and the result stays 1.
  if (DISKA_IsDiskMounted(diskId) && PLAT_IsMountPoint(mnt)) rc = DISKAEmptyDir(Host(mnt.c_str()));
  TracePrintf("[%s %d] out\n", __FUNCTION__, __LINE__);
  return rc;
}

u32 DISKA_MoveFile(const char* oldPath, const char* newPath) {
  // rename replaces an existing destination file and fails across file systems, so a file cannot
  // be moved between the card and internal storage this way.
  if (!oldPath || !newPath || std::rename(Host(oldPath).c_str(), Host(newPath).c_str()) != 0) {
    TracePrintf("DISKA_MoveFile fail!src(%s) dst(%s) errno:%d\n", oldPath ? oldPath : "", newPath ? newPath : "",
                errno);
    return 1;
  }
  return 0;
}

u32 DISKA_CopyFile(const char* source, const char* destination) {
  if (!source || !destination) return 1;
  // This text is only for the trace lines; no shell command is run, and the copy below is done
  // in-process.
  std::string cmd = std::string("cp ") + source + " " + destination;
  std::error_code ec;
  fs::copy_file(Host(source), Host(destination), fs::copy_options::overwrite_existing, ec);
  if (ec) {
    TracePrintf("command:%s fail!\n", cmd.c_str());
    return 1;
  }
  TracePrintf("command:%s success!\n", cmd.c_str());
  return 0;
}

u32 DISKACreatDir(const char* path) {
  if (!path || !*path) return 1;
  std::string p = Host(path);
  // The loop makes a directory at each slash, so the added slash is what gets the last component
  // created. For "/mnt/sd/a/" it tries "/mnt", "/mnt/sd" and "/mnt/sd/a"; starting at 1 skips the
  // leading slash, which would give an empty name.
  if (p.back() != '/') p += '/';
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i] != '/') continue;
    std::string part = p.substr(0, i);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      TracePrintf("[%s][%d] error %s!\n", __FUNCTION__, __LINE__, path);
      return 1;
    }
  }
  return 0;
}

u32 DISKA_CreateDiskDir(const char* path) {
  if (!path) return 1;
  DIR* d = opendir(Host(path).c_str());
  if (d) {
    closedir(d);
    return 0;
  }
  return DISKACreatDir(path);
}

// Returns 1 also for a null path or a directory that cannot be opened. A caller that must tell
// "missing" from "empty" has to check that itself.
u32 DISKA_IsEmptyDirectory(const char* path) {
  if (!path) return 1;
  DIR* d = opendir(Host(path).c_str());
  if (!d) {
    TracePrintf("open dir(%s) error!\n", path);
    return 1;
  }
  int count = 0;
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++count;
  closedir(d);
  TracePrintf("[%s][%d] dir(%s) file num %d!\n", __FUNCTION__, __LINE__, path, count);
  return count == 0 ? 1 : 0;
}

u32 DISKA_GetFileSize(const char* path) { return path ? get_file_size(Host(path).c_str()) : 0; }

i32 DISKABadClusInit() {
  int fd = open(Host("/mnt/sd").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    TracePrintf("[DISKABadClusInit] open error:%d\n", errno);
    return -1;
  }
  // The request goes to the file system behind the open descriptor, which is why the mount point
  // is opened rather than a file or the device node.
  int rc = PLAT_Ioctl(fd, kBadClusInit, 0);
  close(fd);
  TracePrintf(rc < 0 ? "[DISKABadClusInit] ioctl error" : "[DISKABadClusInit] ok!");
  return rc < 0 ? -1 : 0;
}

// Returns the driver's answer unchanged, and -1 without asking the driver when the card has no
// DCIM folder or the mount point cannot be opened.
i32 DISKAGetBadfClus() {
  if (access(Host("/mnt/sd/DCIM/").c_str(), F_OK) != 0) return -1;
  int fd = open(Host("/mnt/sd").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    TracePrintf("[DISKAGetBadfClus] open error");
    return -1;
  }
  int rc = PLAT_Ioctl(fd, kBadClusCount, 0);
  close(fd);
  if (rc < 0) TracePrintf("[DISKAGetBadfClus] ioctl error");
  TracePrintf("[DISKAGetBadfClus] ret:%d\n", rc);
  return rc;
}

u32 DISKA_IsSupportSmart(u32 diskId) { return diskId == 0 ? m_bDiskAgentSupportSmart : 0; }

namespace {

// The card controller's health request and the signature of its reply.
constexpr u32 kSmartSignature = 0x534D5254;
constexpr u32 kSmartCommand[4] = {0x48454C54, 0x00000001, 0x00000030, 0x00000000};

// Zeroed memory on a 512-byte boundary, as O_DIRECT transfers need. p is null when the allocation
// failed, so check it before use. Do not copy the object: both copies would free the same block.
struct AlignedBuffer {
  explicit AlignedBuffer(size_t n) {
    if (posix_memalign(&p, 512, n) != 0) p = nullptr;
    else std::memset(p, 0, n);
  }
  ~AlignedBuffer() { std::free(p); }
  void* p = nullptr;
};

// The caller passes its own __LINE__, since the macro used in here would give this helper's line.
// The result is the query's failure value.
u32 SmartFail(int line) {
  TracePrintf("[%s]%d, %d errno:%d\n", "DISKA_GetSmartInfo", line, -1, errno);
  return 0;
}

}  // namespace

// Talks to the card controller through an ordinary file: the request is written into the first
// sector of smartkey.bin and the reply is read from the second. When an I/O step fails, out is
// left untouched, so use it only after a result of 1.
u32 DISKA_GetSmartInfo(u32 diskId, DISKA_S_SMART_INFO* out) {
  if (diskId != 0 || !out || !DISKA_IsDiskMounted(diskId)) {
    TracePrintf("[%s]%d\n", __FUNCTION__, __LINE__);
    return 0;
  }
  std::string file = Host((MountPoint(diskId) + "/smartkey.bin").c_str());
  // O_DIRECT bypasses the page cache, so the request really goes to the card and the later read
  // does not just return the zeros written before. It requires the 512-byte alignment of buffer,
  // offsets and lengths kept below.
  int fd = PLAT_CardOpen(file.c_str(), O_RDWR | O_CREAT | O_DIRECT | O_CLOEXEC, 0644);
  if (fd < 0) return SmartFail(__LINE__);
  AlignedBuffer buf(1024);
  u32 result = 0;
  if (!buf.p) {
    SmartFail(__LINE__);
  } else if (PLAT_CardWrite(fd, buf.p, 1024) != 1024) {
    SmartFail(__LINE__);
  } else {
    std::memcpy(buf.p, kSmartCommand, sizeof kSmartCommand);
    if (lseek(fd, 0, SEEK_SET) != 0 || PLAT_CardWrite(fd, buf.p, 512) != 512) {
      SmartFail(__LINE__);
    } else if (lseek(fd, 0, SEEK_SET) != 0 || read(fd, buf.p, 1024) != 1024) {
      SmartFail(__LINE__);
    } else {
      DISKA_S_SMART_INFO reply;
      std::memcpy(&reply, static_cast<char*>(buf.p) + 512, sizeof reply);
      const u32* w = reply.aulWord;
      // Word 2 must equal the XOR of words 0, 1 and 3 to 10; word 11 is not covered. With word 0 =
      // 0x534D5254, word 1 = 1, word 3 = 2 and words 4 to 10 zero, word 2 must be 0x534D5257.
      u32 x = w[0] ^ w[1];
      for (int i = 3; i <= 10; ++i) x ^= w[i];
      if (w[0] == kSmartSignature && w[2] == x) {
        *out = reply;
        result = 1;
      } else {
        std::memset(out, 0, sizeof *out);
      }
    }
  }
  close(fd);
  // Reached on every path once the file was opened, so the helper file does not stay on the card
  // after a failed query.
  PLAT_CardRemove(file.c_str());
  return result;
}
