// The disk agent's mount, unmount and card information (df).
#include <sys/stat.h>
#include <sys/types.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/board.h"
#include "platform/plat_card.h"
#include "runtime/bsp_system.h"
#include "shell/trace.h"
#include "storage/diska.h"
#include "storage/diska_internal.h"

// True says only that the command was started; its exit status is dropped, so callers check the
// effect themselves. Output is read to the end even when lines is null, so the command is not
// stopped by a full or closed pipe. A line longer than 511 characters arrives as several entries.
bool DISKARunCommand(const char* command, std::vector<std::string>* lines) {
  FILE* f = BSP_vpopen(command, "r");
  if (!f) return false;
  char buf[512];
  while (std::fgets(buf, sizeof buf, f))
    if (lines) lines->emplace_back(buf);
  BSP_vpclose(f);
  return true;
}

// The names end up in shell command lines and "/dev/" paths, so spaces, slashes and punctuation
// are refused: "MMCBLK0P1" becomes "mmcblk0p1", "mmcblk0 p1" fails. On false, out may hold an
// unterminated part of the name.
bool DISKANormName(const char* name, char* out, size_t size) {
  if (!name || !out || size == 0) return false;
  size_t n = std::strlen(name);
  if (n == 0 || n >= size || n >= DISKA_NAME_LEN) return false;
  for (size_t i = 0; i < n; ++i) {
    // isalnum and tolower are undefined for negative values, which a plain char above 127 could
    // give.
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c)) return false;
    out[i] = static_cast<char>(std::tolower(c));
  }
  out[n] = '\0';
  return true;
}

namespace {

// Runs a command whose result is checked afterwards; 1 with a trace line
// when it cannot be started, else 0.
u32 RunOrTrace(const char* cmd) {
  if (DISKARunCommand(cmd, nullptr)) return 0;
  TracePrintf("command:%s fail!\n", cmd);
  return 1;
}

}  // namespace

i32 DISKA_CheckNode(const char* name) {
  if (!name) return -1;
  struct stat st;
  return stat(BOARD_Path(std::string("/dev/") + name).c_str(), &st) == 0 ? 0 : -1;
}

// 0 means the mount command was started, not that the card is mounted; confirm with
// DISKA_CheckDiskMount, as FormatSteps does. The device node is checked first, so without a card
// no directory is made.
u32 DISKAMountDisk(u32 diskId, u32 fsType) {
  if (diskId != 0) return 1;
  const DISKA_S_AGENT& a = m_astDiskAgent[0];
  if (DISKA_CheckNode(a.szDevName) != 0) {
    TracePrintf("[%s %d]\n", __FUNCTION__, __LINE__);
    return 1;
  }
  char dir[2 * DISKA_NAME_LEN];
  std::snprintf(dir, sizeof dir, "/mnt/%s", a.szMntName);
  if (DISKA_CreateDiskDir(dir) != 0) {
    TracePrintf("DISKA_CreateDiskDir fail!");
    return 1;
  }
  const char* type = fsType == DISKA_FS_FAT ? "vfat" : fsType == DISKA_FS_EXT4 ? "ext4" : nullptr;
  if (!type) return 1;
  char cmd[256];
  std::snprintf(cmd, sizeof cmd, "mount -t %s /dev/%s  /mnt/%s", type, a.szDevName, a.szMntName);
  return RunOrTrace(cmd);
}

u32 DISKAUMountDisk(u32 diskId) {
  if (diskId != 0) return 1;
  char cmd[128];
  // "cd /" keeps the shell's working directory off the card. With -l the mount point is detached
  // at once even while files are open, and the file system itself is released when the last user
  // closes.
  std::snprintf(cmd, sizeof cmd, "cd /; umount -l -f /mnt/%s", m_astDiskAgent[0].szMntName);
  TracePrintf("[%s][%d]\n", __FUNCTION__, __LINE__);
  return DISKARunCommand(cmd, nullptr) ? 0 : 1;
}

u32 DISKA_RestorDiskReadAndWrite(u32 diskId) {
  if (diskId != 0) return 1;
  char cmd[128];
  std::snprintf(cmd, sizeof cmd, "cd /; mount -o remount rw /mnt/%s", m_astDiskAgent[0].szMntName);
  return RunOrTrace(cmd);
}

// Not a pure query: when df still lists the mount but the device node is gone, it unmounts. A df
// that cannot be started also reads as not mounted.
u32 DISKA_CheckDiskMount(u32 diskId) {
  if (diskId != 0) return 0;
  const DISKA_S_AGENT& a = m_astDiskAgent[0];
  char mnt[2 * DISKA_NAME_LEN];
  std::snprintf(mnt, sizeof mnt, "/mnt/%s", a.szMntName);
  // "df -h|grep '/mnt/sd'", with the filter done here.
  std::vector<std::string> lines;
  if (!DISKARunCommand("df -h", &lines)) return 0;
  bool listed = false;
  for (const std::string& l : lines) listed = listed || l.find(mnt) != std::string::npos;
  if (!listed) return 0;
  if (DISKA_CheckNode(a.szDevName) == 0) return 1;
  DISKAUMountDisk(diskId);
  return 0;
}

i32 DISKAParseDfLine(const char* line, DISKA_S_PART_INFO* out) {
  if (!line || !out) return -1;
  char name[256], pct[64], mnt[256];
  unsigned long long total = 0, used = 0, idle = 0;
  // The widths leave room for the terminator in each buffer. Requiring all six fields also rejects
  // df's heading line: "1K-blocks" yields 1 and the next number then fails on "K".
  if (std::sscanf(line, "%255s %llu %llu %llu %63s %255s", name, &total, &used, &idle, pct, mnt) != 6) return -1;
  // Guards the division below. out is still untouched at this point, so a rejected line leaves the
  // caller's row as it was.
  if (total == 0) return -1;
  std::memset(out, 0, sizeof *out);
  std::snprintf(out->strDiskFsName, sizeof out->strDiskFsName, "%.49s", name);
  std::snprintf(out->strMntName, sizeof out->strMntName, "%.49s", mnt);
  out->ulTotalSpace = static_cast<u32>(total);
  out->ulUsedSpace = static_cast<u32>(used);
  out->ulIdleSpace = static_cast<u32>(idle);
  // 64-bit: 100 x used overflows 32 bits on cards above 40 GB.
  out->ulPercent = static_cast<u32>(100ull * used / total);
  return 0;
}

i32 DISKA_GetDiskInfo(const char* name, DISKA_S_DISK_INFO* out) {
  if (!out) return -1;
  char dev[DISKA_NAME_LEN];
  if (!DISKANormName(name, dev, sizeof dev) || DISKA_CheckNode(dev) != 0) {
    // Only the flag and the name are cleared on this path; the partition fields keep whatever the
    // caller had in them.
    TracePrintf("DISKA_CheckNode failed! Disk bUseable is FALSE");
    out->bUseable = 0;
    std::memset(out->strDiskName, 0, sizeof out->strDiskName);
    return -1;
  }
  std::memset(out, 0, sizeof *out);
  out->bUseable = 1;
  std::snprintf(out->strDiskName, sizeof out->strDiskName, "%s", dev);
  std::vector<std::string> lines;
  // When df cannot be started the result is -1 although bUseable is already 1, so test the result
  // before the flag.
  if (!DISKARunCommand("df -k", &lines)) {
    TracePrintf("??DISKA_GetDiskInfo : popen df failed!");
    return -1;
  }
  for (const std::string& l : lines) {
    if (out->ulPartNum >= DISKA_MAX_PART) break;
    // Matches anywhere in the line, so "mmcblk0" picks up "/dev/mmcblk0p1" too. A device with no
    // mounted partition gives 0 with ulPartNum 0.
    if (l.find(dev) == std::string::npos) continue;
    // The count moves on only after a good parse, so a rejected line's row is used again for the
    // next match.
    if (DISKAParseDfLine(l.c_str(), &out->astPartInfo[out->ulPartNum]) == 0) ++out->ulPartNum;
  }
  return 0;
}
