// The disk agent's format: file system, partition and SD host steps, the
// user format and the start-up format.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/board.h"
#include "platform/plat_card.h"
#include "shell/trace.h"
#include "storage/diska.h"
#include "storage/diska_internal.h"
#include "sysm/sysm_log.h"

namespace {

enum : unsigned long { kMciHostOff = 224, kMciHostOn = 225 };

// Any format running (the user's or the start-up one).
std::atomic<u32> s_formatting{0};

// s_formatting is cleared last because it admits the next format. Cleared first, a new format
// could set its flags and have them wiped here.
void ClearFlags(DISKA_S_AGENT& a, bool user) {
  a.bFormating = 0;
  if (user) a.bUserFormating = 0;
  s_formatting = 0;
}

// Steps 3 to 7 of a format, shared by both forms; the semaphore is taken
// through take (and held on return). Returns 0 formatted, 1 formatted but
// not mounted, 2 failed.
u32 FormatSteps(const char* name, u32 fsType, u32 repartition, bool* mounted,
                const std::function<void()>& take) {
  *mounted = false;
  // This first unmount, the host reset and the waits run before take(), so in the user format the
  // semaphore is free for more than ten seconds and other holders can run.
  DISKAUMountDisk(0);
  DISKAWait(2000);
  DISKA_ReInitBlockDev();
  DISKAWait(8000);
  take();
  // Unmounts again, now under the semaphore, because the card may have been mounted during the
  // gap; the file system must not be made on a mounted device.
  DISKAUMountDisk(0);
  if (DISKAMakeFs(name, fsType) != 0) {
    TracePrintf("DISKAFormatDisk %s fail!\n", name);
    return 2;
  }
  if (repartition) {
    char part[DISKA_NAME_LEN] = {0};
    if (DISKADiskPart(name, part) != 0) {
      TracePrintf("paration sd card failed!");
      return 2;
    }
    if (DISKAMakeFs(part, fsType) != 0) {
      TracePrintf("DISKAFormatDisk %s fail!\n", part);
      return 2;
    }
  }
  for (int i = 0; i < 3 && !*mounted; ++i) {
    if (DISKAMountDisk(0, fsType) != 0) TracePrintf("DISKAMountDisk fail!");
    *mounted = DISKA_CheckDiskMount(0) == 1;
    if (!*mounted) DISKAWait(1000);
  }
  DISKA_RestorDiskReadAndWrite(0);
  DISKA_S_DISK_INFO info;
  // info is filled only when DISKA_GetDiskInfo returns 0, so that test must stay first. A fresh
  // file system shows as 0 percent used, rounded down: 299999 of 30000000 KB gives 0, but 300000
  // KB gives 1 and counts as not formatted.
  bool formatted = DISKA_GetDiskInfo(name, &info) == 0 && info.ulPartNum > 0 && info.astPartInfo[0].ulPercent == 0;
  return formatted ? 0 : 1;
}

// The disk whose device name begins with name (lower-cased into dev), or -1.
int FindDisk(const char* name, char* dev, size_t size) {
  if (!DISKANormName(name, dev, size)) return -1;
  const char* own = m_astDiskAgent[0].szDevName;
  return std::strncmp(own, dev, std::strlen(dev)) == 0 ? 0 : -1;
}

// Flushes the card's file system (only that one: never the whole machine's).
void SyncCard() {
  // syncfs needs just an open descriptor inside the file system, so the mount point directory
  // opened read-only will do. If it cannot be opened, the flush is skipped.
  int fd = open(BOARD_Path("/mnt/sd").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  syncfs(fd);
  close(fd);
}

}  // namespace

// 0 means only that the tool was started; its exit status is not seen here. FormatSteps judges the
// outcome later from df.
u32 DISKAMakeFs(const char* device, u32 fsType) {
  if (!device) return 2;
  char cmd[128];
  if (fsType == DISKA_FS_FAT) {
    std::snprintf(cmd, sizeof cmd, "cd /; mkdosfs -F 32 -s 64 /dev/%s \n", device);
  } else if (fsType == DISKA_FS_EXT4) {
    std::snprintf(cmd, sizeof cmd, "mkfs.ext4 -T largefile /dev/%s\n", device);
  } else {
    TracePrintf("enFsType(%d) is invalid!\n", fsType);
    return 1;
  }
  if (!DISKARunCommand(cmd, nullptr)) {
    TracePrintf("popen command:%s fail!\n", cmd);
    return 1;
  }
  return 0;
}

u32 DISKAGetDiskPartNum(const char* devPath, u32* count) {
  if (!devPath || !count) return 1;
  char cmd[128];
  std::snprintf(cmd, sizeof cmd, "%s %s %s", "/usr/bin/fdisk.sh", devPath, "p");
  std::vector<std::string> lines;
  if (!DISKARunCommand(cmd, &lines)) return 1;
  // The trailing "p" separates partitions from the disk: for "/dev/mmcblk0" the mark is
  // "/dev/mmcblk0p", which a "/dev/mmcblk0p1" line contains but the line describing the whole disk
  // does not.
  std::string mark = std::string(devPath) + "p";
  *count = 0;
  for (const std::string& l : lines)
    if (l.find(mark) != std::string::npos) ++*count;
  TracePrintf("[%s %d] PartNum : %d \n", __FUNCTION__, __LINE__, *count);
  return 0;
}

// partName must have room for DISKA_NAME_LEN bytes.
u32 DISKADiskPart(const char* name, char* partName) {
  if (!name || !partName) return 1;
  std::string dev = std::string("/dev/") + name;
  u32 count = 0;
  DISKAGetDiskPartNum(dev.c_str(), &count);
  if (count > 0) {
    TracePrintf("[%s %d] %s already had partition count \n", __FUNCTION__, __LINE__, dev.c_str());
    return 0;
  }
  char cmd[128];
  std::snprintf(cmd, sizeof cmd, "%s %s %s", "/usr/bin/fdisk.sh", dev.c_str(), "n");
  DISKARunCommand(cmd, nullptr);
  DISKAWait(100);
  // DISKAGetDiskPartNum leaves count alone when its command cannot be started, so it is zeroed
  // before the call; such a failure then ends as "create part fail".
  count = 0;
  DISKAGetDiskPartNum(dev.c_str(), &count);
  if (count == 1) {
    std::snprintf(partName, DISKA_NAME_LEN, "%s", "mmcblk0p1");
    return 0;
  }
  TracePrintf("[%s %d] %s create part fail\n", __FUNCTION__, __LINE__, dev.c_str());
  return 1;
}

// Switches the SD host off and on again, half a second apart. A result of 0 means the control file
// was opened; the results of the two requests are not looked at.
i32 DISKA_ReInitBlockDev() {
  std::printf("DISKA_ReInitBlockDev ");
  int fd = open(BOARD_Path("/proc/mci/mci_info").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::printf("/proc/mci/mci_info file broken");
    return -1;
  }
  PLAT_Ioctl(fd, kMciHostOff, 0);
  DISKAWait(500);
  PLAT_Ioctl(fd, kMciHostOn, 0);
  close(fd);
  return 0;
}

u32 DISKA_FormatDisk(const char* name, u32 fsType, u32 repartition) {
  char dev[DISKA_NAME_LEN];
  if (FindDisk(name, dev, sizeof dev) != 0 || fsType > DISKA_FS_EXT4) {
    TracePrintf("szDiskName(%s) is invalid!\n", name ? name : "");
    return 2;
  }
  DISKA_S_AGENT& a = m_astDiskAgent[0];
  u32 idle = 0;
  // The exchange admits one format at a time, user or start-up; a second caller is turned away
  // with 2 instead of waiting.
  if (a.bUserFormating || !s_formatting.compare_exchange_strong(idle, 1)) {
    TracePrintf("szDiskName(%s) is formating!\n", dev);
    return 2;
  }
  a.bFormating = 1;
  a.bUserFormating = 1;
  {
    std::lock_guard<std::mutex> l(m_stDiskAgentSem);
    if (a.enState == DISKA_STATE_MOUNT) {
      TracePrintf("noactive, nomount, diskid:%d\n", 0);
      // Observers hear NOACTIVE before the card is unmounted, and setting the state closes the
      // recording database. The five seconds give users of the card time to stop before the flush.
      // A card that was not in the mounted state skips all this.
      DISKASetState(0, DISKA_STATE_NOACTIVE);
      DISKANotify(0, DISKA_STATE_NOACTIVE);
      DISKAWait(5000);
      SyncCard();
    }
  }
  // Created unlocked: FormatSteps locks it through the callback after the host reset, and it stays
  // locked here on return. The early returns release it through the destructor.
  std::unique_lock<std::mutex> lock(m_stDiskAgentSem, std::defer_lock);
  bool mounted = false;
  u32 rc = FormatSteps(dev, fsType, repartition, &mounted, [&] { lock.lock(); });
  if (rc == 2 && !mounted) {
    ClearFlags(a, true);
    return 2;
  }
  bool formatted = rc == 0;
  if (formatted) SYSM_InsertLog("admin", SYSM_LOG_SDCARD_EVENT, "0");
  if (!mounted) {
    TracePrintf("DISKA_FormatDisk success, but mount fail!");
    ClearFlags(a, true);
    lock.unlock();
    SYSM_InsertLog("admin", SYSM_LOG_SDCARD_EVENT, "1");
    return 2;
  }
  TracePrintf("active, mount, diskid:%d\n", 0);
  // bUserFormating stays set while the observers run, so another DISKA_FormatDisk is refused until
  // they have all been told.
  ClearFlags(a, false);
  DISKASetState(0, DISKA_STATE_MOUNT);
  DISKANotify(0, DISKA_STATE_MOUNT);
  a.bUserFormating = 0;
  lock.unlock();
  TracePrintf("DISKA_FormatDisk finished! bFormated=%d\n", formatted ? 1 : 0);
  // A card that mounted but did not look empty in df still goes back to the mounted state, yet the
  // caller gets 2.
  return formatted ? 0 : 2;
}

u32 DISKA_ForceFormatDisk(const char* name, u32 fsType, u32 repartition) {
  char dev[DISKA_NAME_LEN];
  if (FindDisk(name, dev, sizeof dev) != 0 || fsType > DISKA_FS_EXT4) return 2;
  u32 idle = 0;
  if (!s_formatting.compare_exchange_strong(idle, 1)) return 2;
  DISKA_S_AGENT& a = m_astDiskAgent[0];
  a.bFormating = 1;
  std::unique_lock<std::mutex> lock(m_stDiskAgentSem, std::defer_lock);
  bool mounted = false;
  // Taken only when nobody holds it: the start-up format may run inside a
  // caller that already holds it.
  u32 rc = FormatSteps(dev, fsType, repartition, &mounted, [&] { (void)lock.try_lock(); });
  ClearFlags(a, false);
  if (rc == 2 && !mounted) return 2;
  // FormatSteps gives 0 or 1 here. Mounted with 0 returns 0, mounted with 1 returns 2, and not
  // mounted returns 1 in either case.
  return mounted ? (rc == 0 ? 0 : 2) : 1;
}
