// Side-car folders of the front recordings: "/tmp/<time>" gets a preview
// snapshot when the recording starts and every 20 s; when the recording is
// finished the folder is archived as "<time>.tar" (the video's thumbnail
// archive) and queued for the card, and the folder goes.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>

#include "media/media_snap.h"
#include "platform/board.h"
#include "record/mmc_collect.h"
#include "record/mmc_internal.h"
#include "record/mmc_tar.h"
#include "runtime/com_threadpool.h"
#include "shell/trace.h"
#include "storage/stor.h"

namespace {

// kTimeLen counts the digits alone, so a buffer for the text needs one char more for the
// terminator.
enum : u32 { kTimeLen = 14, kSnapWaitMs = 5000 };

// These are device paths; BOARD_Path turns one into the host path before any file call here uses
// it.
const char kTmpDir[] = "/tmp";
const char kThumbDir[] = "/mnt/sd/DCIM/202thumb";
const char kVideoDir[] = "/mnt/sd/DCIM/200video";

// The folder name of the front channel's current recording.
std::mutex s_folderLock;
// Empty while no recording has a folder; read and written under s_folderLock.
std::string s_folder;

// Heap copy of what the pool task needs, so that it does not depend on the channel's record info,
// which may describe the next file by the time the task runs.
struct TarTask {
  u32 finalStop;
  char time[kTimeLen + 1];
};

// The 14-digit time of a recording name (behind "S_" or "Q_" for
// time-lapse names); empty when the name holds none.
std::string TimeOfName(const char* name) {
  if (!name) return "";
  // Skips the two prefix characters before the digits are checked: "S_12345678901234.mp4" and
  // "12345678901234.mp4" both give "12345678901234", and whatever follows the 14 digits is
  // ignored.
  const char* t = (name[0] == 'S' || name[0] == 'Q') && name[1] == '_' ? name + 2 : name;
  if (std::strlen(t) < kTimeLen) return "";
  for (u32 i = 0; i < kTimeLen; ++i)
    if (t[i] < '0' || t[i] > '9') return "";
  return std::string(t, kTimeLen);
}

// Returns a copy, so callers work with the name after the lock is released.
std::string Folder() {
  std::lock_guard<std::mutex> l(s_folderLock);
  return s_folder;
}

// Removes a side-car folder and the snapshots in it.
void RemoveFolder(const std::string& devicePath) {
  // Not recursive: unlink leaves subfolders alone, and rmdir then fails and the folder stays.
  // Failures are ignored, so calling this for a folder that is already gone does nothing.
  const std::string host = BOARD_Path(devicePath);
  if (DIR* d = opendir(host.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        unlink((host + "/" + e->d_name).c_str());
    }
    closedir(d);
  }
  rmdir(host.c_str());
}

bool FolderEmpty(const std::string& devicePath) {
  DIR* d = opendir(BOARD_Path(devicePath).c_str());
  // A folder that cannot be opened counts as empty, so the archive task gives up on it just as on
  // one without snapshots.
  if (!d) return true;
  bool empty = true;
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
  closedir(d);
  return empty;
}

// The recording of that time is on the card (open or closed).
bool VideoExists(const std::string& time) {
  DIR* d = opendir(BOARD_Path(kVideoDir).c_str());
  if (!d) return false;
  bool found = false;
  const std::string lapse = "S_" + time;
  while (dirent* e = found ? nullptr : readdir(d)) {
    const std::string n = e->d_name;
    // The time may stand anywhere in the name, so prefixes and suffixes do not matter. The second
    // test also accepts an "S_" name that holds "mp4" without the dot.
    found = (n.find(time) != std::string::npos && n.find(".mp4") != std::string::npos) ||
            (n.find(lapse) != std::string::npos && n.find("mp4") != std::string::npos);
  }
  closedir(d);
  return found;
}

bool DirExists(const char* dir) {
  struct stat st = {};
  return stat(BOARD_Path(dir).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

u64 HostSize(const std::string& devicePath) {
  struct stat st = {};
  return stat(BOARD_Path(devicePath).c_str(), &st) == 0 ? static_cast<u64>(st.st_size) : 0;
}

// Takes over the TarTask that MMCTarFileFinish queued and frees it once the archive work is done,
// whatever its result.
void MMCTarFileMainChanThread(UPTR arg) {
  TarTask* task = BSP_WordToPtr<TarTask>(arg);
  MMCTarFileMainChanProc(task->time, task->finalStop);
  delete task;
}

}  // namespace

i32 MMCTarFileStart(u32 channel) {
  if (channel != MMC_CHAN_FRONT) return 0;
  const std::string time = TimeOfName(m_astChanRecordInfo[channel].szFileName);
  if (time.empty()) return -1;
  const std::string dir = std::string(kTmpDir) + "/" + time;
  // A folder that already exists is reused, so starting twice for the same time is no error.
  if (mkdir(BOARD_Path(dir).c_str(), 0755) != 0 && errno != EEXIST) {
    TracePrintf("[%s][%d]mkdir(%s) failed!\n", __FUNCTION__, __LINE__, dir.c_str());
    return -1;
  }
  std::lock_guard<std::mutex> l(s_folderLock);
  // Set only after the folder exists, so MMCTarFileSnap is not given a name whose mkdir failed.
  s_folder = time;
  return 0;
}

i32 MMCTarFileSnap(u32 channel) {
  if (channel != MMC_CHAN_FRONT) return 0;
  // Works on a copy so that s_folderLock is not held during the snapshot call; with no current
  // folder the result is -1.
  const std::string folder = Folder();
  if (folder.empty()) return -1;
  return media_QuickSnap(folder.c_str());
}

i32 MMCTarFileFinish(u32 channel) {
  if (channel != MMC_CHAN_FRONT) return 0;
  const MMC_S_CHAN_RECORD_INFO& c = m_astChanRecordInfo[channel];
  const std::string time = TimeOfName(c.szFileName);
  if (c.ulFileLen == 0 || time.empty()) {
    TracePrintf("MMCTarFileFinish error! fileLen:%d \n", c.ulFileLen);
    return -1;
  }
  {
    std::lock_guard<std::mutex> l(s_folderLock);
    // Clears the name only if it still belongs to this recording; if a newer one has put its own
    // time there, its snapshots must go on.
    if (s_folder == time) s_folder.clear();
  }
  // The state is read now and carried in the task, because the channel may have moved on when the
  // task runs. Ending or ended gives finalStop 1, which skips the wait for a last snapshot.
  const u32 state = MMCChanState(channel);
  TarTask* task = new TarTask{state == MMC_CHN_WILL_END || state == MMC_CHN_ENDED ? 1u : 0u, {}};
  // Copies 15 bytes, the 14 digits and the terminator; TimeOfName returns exactly 14 characters or
  // none.
  std::memcpy(task->time, time.c_str(), kTimeLen + 1);
  // Once the pool accepts the task, the thread function owns it; without a pool, or when it
  // refuses, it is freed here.
  if (!m_hMMCThreadPool ||
      COM_ThreadPoolAddTask(m_hMMCThreadPool, "MMC_TAR_FILE", MMCTarFileMainChanThread, BSP_PtrToWord(task)) != 0) {
    TracePrintf("[%s][%d] create task fail!\n", __FUNCTION__, __LINE__);
    delete task;
    return -1;
  }
  return 0;
}

// Discards the folder of a recording without archiving it. The name is cleared first, so that
// later calls of MMCTarFileSnap do not aim at a folder being removed.
void MMCTarFileDrop(u32 channel) {
  if (channel != MMC_CHAN_FRONT) return;
  const std::string time = TimeOfName(m_astChanRecordInfo[channel].szFileName);
  if (time.empty()) return;
  {
    std::lock_guard<std::mutex> l(s_folderLock);
    if (s_folder == time) s_folder.clear();
  }
  RemoveFolder(std::string(kTmpDir) + "/" + time);
}

i32 MMCTarFileMainChanProc(const char* time, u32 finalStop) {
  if (!DirExists(kThumbDir)) return -4;
  const std::string t = TimeOfName(time);
  if (t.empty()) return -1;
  const std::string folder = std::string(kTmpDir) + "/" + t;
  if (!finalStop) std::this_thread::sleep_for(std::chrono::milliseconds(kSnapWaitMs));  // the last snapshot lands
  TracePrintf("[%s][%d] filepath = (%s) bNormal = (%d)!\n", __FUNCTION__, __LINE__, folder.c_str(), finalStop);
  // Checked after the wait, since a snapshot still on its way would otherwise be missed and its
  // folder deleted.
  if (FolderEmpty(folder)) {
    TracePrintf("[%s][%d] file(%s) is empty!\n", __FUNCTION__, __LINE__, folder.c_str());
    RemoveFolder(folder);
    return -1;
  }
  if (!VideoExists(t)) {
    TracePrintf("[%s][%d] file(%s) no exist!\n", __FUNCTION__, __LINE__, folder.c_str());
    RemoveFolder(folder);
    return -1;
  }
  const std::string name = t + ".tar";
  const std::string archive = std::string(kTmpDir) + "/" + name;
  // The member is named relative to /tmp, so time 12345678901234 gives "/tmp/12345678901234.tar"
  // with entries below "12345678901234/".
  const i32 written = MMCTarWrite(kTmpDir, {t}, archive);
  // Must follow the tar step, which reads the snapshots from this folder. It goes on failure too,
  // where MMCTarWrite has already removed its partial archive.
  RemoveFolder(folder);
  if (written != 0) {
    TracePrintf("MMCTarFileFinish popen error\n");
    return -1;
  }
  // The card file keeps its size: an archive beyond it would be cut.
  const u64 capacity = static_cast<u64>(STOR_GetTmpFileSize(5)) * 1024 - 8;
  // The unit is KiB less 8 bytes: a size of 100 allows 102392 bytes, and an archive of exactly
  // that length still passes.
  if (HostSize(archive) > capacity) {
    TracePrintf("[%s][%d] %s of %llu bytes above the thumbnail archive size!\n", __FUNCTION__, __LINE__,
                archive.c_str(), static_cast<unsigned long long>(HostSize(archive)));
    std::remove(BOARD_Path(archive).c_str());
    return -1;
  }
  return MMCTarFileCopy(name.c_str(), kTmpDir);
}

i32 MMCTarFileCopy(const char* name, const char* directory) {
  if (!name || !directory) return 1;
  const std::string source = std::string(directory) + "/" + name;
  // A null node selects the copy from a path. The call only queues the work, so the archive must
  // stay on success; with parameter 0 the card writer removes it after copying.
  if (MMC_WriteFileToSdCard(nullptr, source.c_str(), name, 0) != 0) {
    TracePrintf("[%s %d] MMC_WriteFileToSdCard %s failed! Delete it!\n", __FUNCTION__, __LINE__, source.c_str());
    std::remove(BOARD_Path(source).c_str());
    return 1;
  }
  return 0;
}
