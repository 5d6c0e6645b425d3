// Storage start-up and stop for a card, the quick and full scans, entering
// found files into the index, repair of unfinished videos, pre-creation of
// pool files, the clock check and the backup storage.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "mp4/mp4_enc.h"
#include "mp4/mp4_entry.h"
#include "platform/board.h"
#include "runtime/bsp_file.h"
#include "runtime/bsp_time.h"
#include "shell/trace.h"
#include "storage/diska.h"
#include "storage/stor_internal.h"
#include "sysm/sysm_db.h"
#include "sysm/sysm_log.h"
#include "sysm/sysm_model.h"

namespace {

// Serialises start-up and stop (boot step, card observer, recording centre).
std::recursive_mutex s_startStop;
STOR_PF_QUEUE_COPY s_copyQueue = nullptr;

// Flushes the card's file system (only that one).
void SyncCard() {
  int fd = open(BOARD_Path("/mnt/sd").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  syncfs(fd);
  close(fd);
}

constexpr u32 kMaxClockTime = 4102444799u;  // 2099-12-31 23:59:59, the last time a name can carry
constexpr u32 kSettleMs = 1000;               // a pulled card's removal is reported within this

// The entries of a directory its filter keeps, in name order.
bool ReadDir(const char* dir, STOR_PF_SCAN_FILTER filter, std::vector<std::string>* names) {
  dirent** list = nullptr;
  int n = scandir(BOARD_Path(dir).c_str(), &list, filter, alphasort);
  if (n < 0) return false;
  for (int i = 0; i < n; ++i) {
    names->emplace_back(list[i]->d_name);
    std::free(list[i]);
  }
  std::free(list);
  return true;
}

bool IsLoopVideo(u32 t) {
  return t == FN_E_VIDEO || t == FN_E_VIDEO_REAR || t == FN_E_F_BACKUP || t == FN_E_F_BACKUP_REAR ||
         t == FN_E_LAPSE || t == FN_E_LAPSE_REAR;
}

bool IsIndexNameType(u32 t) { return (t >= FN_E_VIDEO && t <= FN_E_F_BACKUP_REAR) || t == FN_E_LAPSE || t == FN_E_LAPSE_REAR; }

// A video of that 14-digit time (or its time-lapse form) in the camera's
// video directory.
bool VideoOfTimeExists(const char* time, bool rear) {
  const char* dir = rear ? "/mnt/sd/DCIM/200video/rear" : "/mnt/sd/DCIM/200video";
  if (STOR_CheckFileExistByReaddir(time, dir, "") == 0) return true;
  std::string lapse = std::string(rear ? "Q_" : "S_") + time;
  return STOR_CheckFileExistByReaddir(lapse.c_str(), dir, "") == 0;
}

// One directory row, entries [from, end) (quick) or [from, all) (full).
i32 ScanRow(u32 rowIndex, bool quick) {
  STOR_S_FILE_DIR& row = m_astFileDirTbl[rowIndex];
  // The quick scan read a scan-all row whole: the full scan has nothing left.
  if (!quick && row.bScanAll) return 0;
  std::vector<std::string> names;
  if (DISKA_CreateDiskDir(row.szPath) != 0)
    TracePrintf("[%s][%d] %d CreateDiskDir(%s) error!\n", __FUNCTION__, __LINE__, rowIndex, row.szPath);
  if (!ReadDir(row.szPath, row.pfFilter, &names)) {
    TracePrintf("[%s][%d] scan directory(%s) fail\n", __FUNCTION__, __LINE__, row.szPath);
    return -1;
  }
  TracePrintf("[%s][%d] directory(%s) total file num = %d!\n", __FUNCTION__, __LINE__, row.szPath,
              static_cast<i32>(names.size()));
  size_t from = quick ? 0 : 10;
  size_t end = quick && !row.bScanAll ? 10 : names.size();
  TracePrintf("[%s][%d] scan directory %s! from:%d to %d\n", __FUNCTION__, __LINE__, row.szPath,
              static_cast<i32>(from), static_cast<i32>(end));
  STOR_S_TMP_CTRL& pool = m_astFileTmpCtrlTbl[row.ulPool];
  for (size_t i = from; i < end && i < names.size(); ++i) {
    if (m_bStorThreadNeedCancel) return 0;
    const char* name = names[i].c_str();
    if (row.bTmpDir) {
      if (STORInsertTempDbNodeByName(name) == 0) ++pool.ulFileNum;
      else TracePrintf("[%s][%d] insert filename(%s) to db fail!\n", __FUNCTION__, __LINE__, name);
      if (!quick && i % 20 == 0) STORSleep(25);
      continue;
    }
    // A recording that is still open (the card was pulled and pushed back
    // while it ran) is not cut off: its writer enters it when it closes.
    const bool open = MP4_IsFileOpen(name) != 0;
    if (open) TracePrintf("[%s][%d] file(%s) is being recorded\n", __FUNCTION__, __LINE__, name);
    if (!open && STOR_InsertDbNodeByName(name, 1) == 0) {
      ++pool.ulFileNum;
    } else {
      if (!open) TracePrintf("[%s][%d] insert filename(%s) to db fail!\n", __FUNCTION__, __LINE__, name);
      if (quick && end < names.size()) ++end;
    }
  }
  return 0;
}

void ClearBusy() {
  m_bStorThreadIsDoing = 0;
  m_bStorWaitPreCreate = 0;
}

// Returns false when cancelled (flags cleared).
bool ScanAll(bool quick) {
  TracePrintf("[%s][%d] begin scan, bIsQuickScan=%d!\n", __FUNCTION__, __LINE__, quick ? 1 : 0);
  // The whole tree first: a file entered early may move to a pool
  // directory of a later row.
  for (const STOR_S_FILE_DIR& row : m_astFileDirTbl)
    if (row.bEnable && row.ulPool != 2 && row.ulPool != 3 && DISKA_CreateDiskDir(row.szPath) != 0)
      TracePrintf("[%s][%d] CreateDiskDir(%s) error!\n", __FUNCTION__, __LINE__, row.szPath);
  for (u32 r = 0; r < STOR_DIR_NUM; ++r) {
    const STOR_S_FILE_DIR& row = m_astFileDirTbl[r];
    if (!row.bEnable) continue;
    if (m_bStorThreadNeedCancel) {
      ClearBusy();
      return false;
    }
    if (m_bStorThreadPause) {
      STORSleep(1000);
      continue;
    }
    if (row.ulPool == 2 || row.ulPool == 3) continue;
    ScanRow(r, quick);
  }
  if (m_bStorThreadNeedCancel) {
    ClearBusy();
    return false;
  }
  return true;
}

void FullScanTask(UPTR) {
  if (ScanAll(false)) {
    STORPreCreateFile();
    if (DB_GetFileNumByType(DB_E_NODE_VIDEO_MAIN_F_BACKUP) > 0 || DB_GetFileNumByType(DB_E_NODE_VIDEO_AUX_F_BACKUP) > 0)
      STORBackupFile();
  }
  ClearBusy();
  TracePrintf("[%s][%d] end scan!\n", __FUNCTION__, __LINE__);
}

void STORScanAllFileDirectory() {
  std::printf("STORScanAllFileDirectory  begin.\n");
  m_bStorWaitPreCreate = 1;
  m_bStorThreadNeedCancel = 0;
  if (ScanAll(true)) {
    // Every photo is entered: the groups still open close now, so that their
    // event clips hold their recordings before recording takes a file.
    for (u32 type : {DB_E_NODE_N_MAIN_PIC, DB_E_NODE_N_AUX_PIC, DB_E_NODE_G_MAIN_PIC, DB_E_NODE_G_AUX_PIC})
      STOR_FlushPictureNode(type);
    if (m_astFileTmpCtrlTbl[0].ulFileNum > 0) m_bStorWaitPreCreate = 0;
    m_bStorThreadIsDoing = 1;
    if (COM_ThreadPoolAddTask(m_hSTORThreadPool, "STORPreCreateFile", FullScanTask, 0) != 0) {
      ClearBusy();
      std::printf("STORScanAllFileThread failed\n");
    }
  }
  std::printf("STORScanAllFileDirectory  end.\n");
}

// Formats a card that has no video directory. The recording database on it
// is closed first and opened again on the fresh card.
i32 STORFormatDisk() {
  DB_RecordClose(0);
  u32 rc;
  if (DISKA_CheckNode("mmcblk0") == 0 && DISKA_CheckNode("mmcblk0p1") != 0)
    rc = DISKA_ForceFormatDisk("mmcblk0", DISKA_FS_FAT, 1);
  else
    rc = DISKA_ForceFormatDisk("mmcblk0p1", DISKA_FS_FAT, 0);
  i32 result = rc == 0 && DISKA_CheckDiskMount(0) == 1 && DISKA_RemoveAllFile(0) == 0 ? 0 : -1;
  DB_ModuleInit();
  return result;
}

// Creates placeholders of a pool up to its target; false when cancelled.
bool FillPool(u32 poolIndex, i32 (*create)(const char*, u64)) {
  STOR_S_TMP_CTRL& pool = m_astFileTmpCtrlTbl[poolIndex];
  DB_S_FILE_NODE_INFO newest;
  u64 time = 0;
  char name[FN_NAME_LEN] = {0};
  if (DB_QueryNodeByMaxTime(pool.enNodeType, &newest) == 0) {
    // Names continue far past the newest placeholder; a start whose product
    // would pass the last time a name can carry continues right after it.
    time = static_cast<u64>(newest.ulStartTime) * 1000 + 100;
    if (time > kMaxClockTime - 1000000) time = static_cast<u64>(newest.ulStartTime) + 100;
    TracePrintf("[%s][%d] starttime(%ld), filename(%s)\n", __FUNCTION__, __LINE__, static_cast<long>(time),
                newest.szFileName);
  }
  u32 made = 0;
  while (pool.ulFileNum < pool.ulTarget && pool.ulNeedCreate != 0) {
    if (m_bStorThreadNeedCancel) return false;
    if (m_bStorThreadPause) {
      STORSleep(1000);
      continue;
    }
    if (time > kMaxClockTime || STORCreateFileName(poolIndex, static_cast<u32>(time), name) != 0) return true;
    std::string path = STORJoin(pool.szPath, name);
    time += 100;
    if (STORExists(path)) continue;  // taken by a file returned to the pool
    if (create(path.c_str(), static_cast<u64>(pool.ulFileSize) * 1024) != 0) {
      TracePrintf("[%s][%d] create file(%s)  fail!\n", __FUNCTION__, __LINE__, name);
      return true;
    }
    if (STORInsertTempDbNodeByName(name) != 0) {
      TracePrintf("[%s][%d] insert filename(%s) to db fail!\n", __FUNCTION__, __LINE__, name);
      return true;
    }
    ++pool.ulFileNum;
    --pool.ulNeedCreate;
    if (++made % 10 == 0) STORSleep(1);
  }
  return true;
}

void STORPreCreateBackupFile() {
  for (u32 r = 0; r < STOR_DIR_NUM; ++r) {
    const STOR_S_FILE_DIR& row = m_astFileDirTbl[r];
    if (!row.bEnable || (row.ulPool != 2 && row.ulPool != 3) || row.ulMaxFileNum == 0) continue;
    STOR_S_TMP_CTRL& pool = m_astFileTmpCtrlTbl[row.ulPool];
    pool.ulTarget = pool.ulNeedCreate = row.ulMaxFileNum;
    TracePrintf("[%s][%d] ulIndex(%d), ulMaxFileNum(%d)\n", __FUNCTION__, __LINE__, r, row.ulMaxFileNum);
  }
  for (u32 p : {2u, 3u})
    if (m_astFileTmpCtrlTbl[p].bEnable) FillPool(p, STORCreateBackupFileByFixedSize);
}

// Names of backup-storage videos collected by the batch query, copied after
// the index is released.
std::vector<std::string> s_backupNames;

i32 BackupQueryCallback(const DB_S_FILE_NODE_INFO* node, char*) {
  s_backupNames.emplace_back(node->szFileName);
  return 0;
}

void CopyBackupToCard(UPTR) {
  TracePrintf("[%s][%d] in!\n", __FUNCTION__, __LINE__);
  const struct {
    u32 type;
    const char* dir;
  } kSources[] = {{DB_E_NODE_VIDEO_MAIN_F_BACKUP, "/backup"}, {DB_E_NODE_VIDEO_AUX_F_BACKUP, "/backup/rear"}};
  for (const auto& s : kSources) {
    i32 count = DB_GetFileNumByType(s.type);
    TracePrintf("[%s %d] backup node %d fileNum %d \n", __FUNCTION__, __LINE__, s.type, count);
    s_backupNames.clear();
    if (count <= 0 || DB_QueryBatchNodeByOrder(s.type, static_cast<u32>(count), BackupQueryCallback, nullptr) != 0)
      continue;
    for (const std::string& name : s_backupNames) {
      // A backup still being recorded carries no length yet: it is copied
      // once it is finished.
      FN_S_FILE_INFO info;
      if (FN_ExtractFileInfoByName(name.c_str(), &info) != 0 || std::strcmp(info.szLength, "0") == 0) continue;
      std::string source = STORJoin(s.dir, name.c_str());
      std::string dest = "B" + name.substr(1);
      TracePrintf("[%s][%d] enode %d copy file %s to %s!\n", __FUNCTION__, __LINE__, s.type, source.c_str(),
                  dest.c_str());
      i32 rc = s_copyQueue ? s_copyQueue(source.c_str(), dest.c_str()) : STOR_CopyFile(source.c_str(), dest.c_str());
      if (rc != 0) {
        TracePrintf("[%s %d] MMC_WriteFileToSdCard %s failed!\n", __FUNCTION__, __LINE__, source.c_str());
        break;
      }
    }
  }
  TracePrintf("[%s][%d] out!\n", __FUNCTION__, __LINE__);
}

u32 BootInitHashTbl() { return static_cast<u32>(DB_InitHashTbl()); }

// Card events seen by storage: a start-up that began before the latest one
// acts on a card that may have gone since.
std::atomic<u32> s_cardEvents{0};

i32 Startup(bool mayFormat, u32 events);

// Storage follows the card: started on every mount, stopped when it goes.
// The argument holds the count of card events when it was queued (shifted
// by one) and 1 when the mount ended a user format (the card was just
// formatted: no second format).
void FollowCardTask(UPTR arg) {
  if (DISKA_IsDiskMounted(0)) Startup((arg & 1) == 0, static_cast<u32>(arg >> 1));
  else STOR_MainStop();
}

u32 BootStorMainStartup() { return static_cast<u32>(STOR_MainStartup()); }

}  // namespace

void STOR_FollowCard(u32 afterFormat) {
  // Background work stops at once; the rest runs on the storage pool.
  if (!DISKA_IsDiskMounted(0)) m_bStorThreadNeedCancel = 1;
  const u32 events = ++s_cardEvents;
  COM_ThreadPoolAddTask(m_hSTORThreadPool, "STORFollowCard", FollowCardTask,
                        (static_cast<UPTR>(events) << 1) | (afterFormat ? 1 : 0));
}

void STOR_SetCopyQueue(STOR_PF_QUEUE_COPY queue) { s_copyQueue = queue; }

void STOR_RegisterBootSteps() {
  DISKA_S_BOOT_STEPS& steps = DISKA_BootSteps();
  steps.pfInitHashTbl = BootInitHashTbl;
  steps.pfStorMainStartup = BootStorMainStartup;
}

void STORBackupFile() {
  if (COM_ThreadPoolAddTask(m_hSTORThreadPool, "STORBackupFile", CopyBackupToCard, 0) != 0)
    TracePrintf("STORBackupFile2TFCardHandle failed\n");
}

void STORScanBackupFileDirectory() {
  bool rear = SYSM_GetCurModuleSupport(SYSM_MODULE_REAR_CAMERA) != 0;
  for (u32 r = 0; r < STOR_DIR_NUM; ++r) {
    STOR_S_FILE_DIR& row = m_astFileDirTbl[r];
    if (!row.bEnable || !(row.ulPool == 2 || (row.ulPool == 3 && rear))) continue;
    DISKA_CreateDiskDir(row.szPath);
    STOR_S_TMP_CTRL& pool = m_astFileTmpCtrlTbl[row.ulPool];
    if (row.ulMaxFileNum) pool.ulTarget = pool.ulNeedCreate = row.ulMaxFileNum;
    std::vector<std::string> names;
    if (!ReadDir(row.szPath, row.pfFilter, &names)) continue;
    for (const std::string& n : names) {
      i32 rc = row.bTmpDir ? STORInsertTempDbNodeByName(n.c_str()) : STOR_InsertDbNodeByName(n.c_str(), 1);
      if (rc == 0) ++pool.ulFileNum;
    }
  }
  STORPreCreateBackupFile();
  TracePrintf("[%s][%d] end scan!\n", __FUNCTION__, __LINE__);
}

i32 STOR_MainStartup() { return Startup(true, s_cardEvents.load()); }

namespace {

// True when the card storage started on is still in and mounted, and no
// card event came since. A pulled card leaves an empty mount point before
// its removal is reported (and may be back by the time a format would run):
// such a card must not be taken for one without the recording layout.
bool SameCardStillIn(u32 events) {
  STORSleep(kSettleMs);
  return events == s_cardEvents.load() && DISKA_CheckNode("mmcblk0p1") == 0 &&
         DISKA_GetDiskState(0) == DISKA_STATE_MOUNT;
}

i32 Startup(bool mayFormat, u32 events) {
  std::lock_guard<std::recursive_mutex> l(s_startStop);
  TracePrintf("[%s][%d] in !\n", __FUNCTION__, __LINE__);
  if (SYSM_GetCurModuleSupport(SYSM_MODULE_BACKUP_STORAGE) && !m_bStorBackupInit) {
    STORScanBackupFileDirectory();
    m_bStorBackupInit = 1;
  }
  if (DISKA_GetDiskState(0) != DISKA_STATE_MOUNT) return -1;
  STOR_MainStop();
  m_bStorThreadPause = 0;
  if (!STORExists("/mnt/sd/DCIM/200video") && mayFormat && !DISKA_IsFormating(0)) {
    if (!SameCardStillIn(events) || STORExists("/mnt/sd/DCIM/200video")) {
      TracePrintf("[%s][%d] the card changed, no format\n", __FUNCTION__, __LINE__);
      return -1;
    }
    TracePrintf("[%s][%d]need to format!\n", __FUNCTION__, __LINE__);
    if (STORFormatDisk() != 0) {
      TracePrintf("[%s][%d] STORFormatDisk fail!\n", __FUNCTION__, __LINE__);
      return -1;
    }
  }
  STORScanAllFileDirectory();
  STORCheckSysTime();
  TracePrintf("[%s][%d] out!\n", __FUNCTION__, __LINE__);
  return 0;
}

}  // namespace

void STOR_MainStop() {
  std::lock_guard<std::recursive_mutex> l(s_startStop);
  m_bStorThreadPause = 0;
  m_bStorThreadNeedCancel = 1;
  TracePrintf("[%s][%d] m_bStorThreadIsDoing=%d!\n", __FUNCTION__, __LINE__, m_bStorThreadIsDoing.load());
  while (m_bStorThreadIsDoing) STORSleep(5);
  STORClearPicGroups();
  for (STOR_S_TMP_CTRL& p : m_astFileTmpCtrlTbl) p.ulFileNum = p.ulNeedCreate = p.ulTarget = 0;
  DB_FreeHashTbl();
}

i32 STORInsertTempDbNodeByName(const char* name) {
  FN_S_FILE_INFO info;
  const STOR_S_FILE_TYPE* row = STORRowOfName(name, &info, __FUNCTION__, __LINE__);
  if (!row) return -1;
  std::string path = STORJoin(row->pcDir, name);
  u32 size = STORSizeKb(path);
  if (!(row->ulFlags & STOR_DEL_REMOVE) || (info.enFileType != FN_E_TMP_F_BACKUP && size != row->ulFileSize)) {
    TracePrintf("[%s][%d] file(%s) size(%d) error!\n", __FUNCTION__, __LINE__, name, size);
    STORRemove(path);
    return -1;
  }
  DB_S_FILE_NODE_INFO rec;
  std::memset(&rec, 0, sizeof rec);
  if (STORNameStart(info, &rec.ulStartTime, name, __FUNCTION__, __LINE__) != 0) return -1;
  rec.enNodeType = row->enNodeType;
  rec.ulEndTime = rec.ulStartTime;
  rec.ulFileLen = row->ulFileSize;
  std::snprintf(rec.szFileName, sizeof rec.szFileName, "%s", name);
  return DB_InsertHashNode(&rec);
}

i32 STOR_InsertFileByName(const char* name) { return STOR_InsertDbNodeByName(name, 0); }

i32 STOR_InsertDbNodeByName(const char* name, u32 quiet) {
  FN_S_FILE_INFO info;
  if (!name || FN_ExtractFileInfoByName(name, &info) != 0) {
    TracePrintf("[%s][%d] extract file info fail\n", __FUNCTION__, __LINE__);
    return -1;
  }
  const STOR_S_FILE_TYPE* row = STORFindType(info.enFileType);
  if (!row) {
    TracePrintf("[%s][%d] no find filetype(%d)\n", __FUNCTION__, __LINE__, info.enFileType);
    return -1;
  }
  const u32 type = info.enFileType;
  // A recording that a power loss cut off is judged by its content, not by
  // its size: a pool file cut to its data by older firmware grows again
  // while a recording is written into it.
  if (IsLoopVideo(type) && std::atoi(info.szLength) < 1) {
    TracePrintf("[%s][%d] file(%s) duration(%d) error!\n", __FUNCTION__, __LINE__, name, std::atoi(info.szLength));
    if (STORNoEndVideoFileAddDuration(name, quiet) == 0) return 0;
    STOR_DeleteFile(name);
    return -1;
  }
  const std::string path = row->pcDir ? STORJoin(row->pcDir, name) : std::string();
  const u32 size = row->pcDir ? STORSizeKb(path) : DB_CLIP_FILE_LEN;
  // Files keep their pool size; older firmware cut recordings to their data.
  if (size != row->ulFileSize && row->enNodeType != DB_E_NODE_GPX_TAR &&
      !(row->pcDir && STORIsClosedCutFile(path, row->ulFileSize))) {
    TracePrintf("[%s][%d] file(%s) size(%d) error!\n", __FUNCTION__, __LINE__, name, size);
    if (row->pcDir) STORRemove(path);
    return -1;
  }
  // A backup copied onto the card gets its length with its last part.
  u64 bytes = 0;
  if ((type == FN_E_BACKUP || type == FN_E_BACKUP_REAR) && STORTrailerLen(path, &bytes) == 0) {
    TracePrintf("[%s][%d] file(%s) copy not finished!\n", __FUNCTION__, __LINE__, name);
    STORRemove(path);
    return -1;
  }
  if (type == FN_E_GPX_D) {
    STOR_DeleteFile(name);
    return 0;
  }
  if (row->enNodeType == DB_E_NODE_BUTT) {
    if (type == FN_E_TAR || type == FN_E_TAR_REAR) {
      if (!VideoOfTimeExists(info.szTime, type == FN_E_TAR_REAR)) {
        TracePrintf("[%s][%d] file(%s) no exist related video!\n", __FUNCTION__, __LINE__, name);
        STORRemove(path);
        return -1;
      }
    }
    return 0;
  }
  DB_S_FILE_NODE_INFO rec;
  std::memset(&rec, 0, sizeof rec);
  rec.enNodeType = row->enNodeType;
  if (STORNameStart(info, &rec.ulStartTime, name, __FUNCTION__, __LINE__) != 0) return -1;
  rec.ulEndTime = rec.ulStartTime + static_cast<u32>(std::atoi(info.szLength));
  rec.ulFileLen = size;
  if (FN_TranInfoToRelatedName(&info, rec.szRelatedName) != 0) {
    TracePrintf("[%s][%d] srcfile %s find related file fail!\n", __FUNCTION__, __LINE__, name);
    return -1;
  }
  if (IsIndexNameType(type)) FN_TranFileNameToNodeName(name, rec.szFileName);
  else std::snprintf(rec.szFileName, sizeof rec.szFileName, "%s", name);
  u32 videoStart = 0;
  BSP_TranStrTime2Int(info.szTime, 0, &videoStart);
  return STORInsertDbNode(&rec, videoStart, quiet);
}

i32 STORInsertDbNode(DB_S_FILE_NODE_INFO* record, u32 videoStart, u32 quiet) {
  const u32 t = record->enNodeType;
  if (record->szRelatedName[0]) {
    extern i32 STORInsertPicDbNode(DB_S_FILE_NODE_INFO*, u32, u32);
    i32 rc = (t >= 12 && t <= 19) ? STORInsertPicDbNode(record, videoStart, quiet) : DB_InsertHashNode(record);
    if (rc != 0)
      TracePrintf("[%s][%d] error! file(%s) enNodeType:%d failed!\n", __FUNCTION__, __LINE__, record->szFileName, t);
    return rc;
  }
  if (DB_InsertHashNode(record) != 0) {
    TracePrintf("[%s][%d] DB_InsertHashNode failed! file(%s) NodeType:%d !\n", __FUNCTION__, __LINE__,
                record->szFileName, t);
    return -1;
  }
  if (!quiet && m_stStorCallbackTbl.pfnAddFile && (t == 4 || t == 5 || t == 12 || t == 14 || t == 16 || t == 18))
    m_stStorCallbackTbl.pfnAddFile(record, 0);
  return 0;
}

i32 STORNoEndVideoFileAddDuration(const char* name, u32 quiet) {
  FN_S_FILE_INFO info;
  const STOR_S_FILE_TYPE* row = STORRowOfName(name, &info, __FUNCTION__, __LINE__);
  if (!row || !row->pcDir) return -1;
  const std::string path = STORJoin(row->pcDir, name);
  // Its frames are found again (also those after the header's last
  // refresh), its header rewritten for them, and it takes its pool size and
  // its length trailer as at a normal close.
  i32 d = -1;
  if (FILE* f = BSP_FopenRegular(path, "rb+")) {
    STORRestoreFileSize(f, row->ulFileSize);
    u32 seconds = 0;
    if (MP4_RepairFile(f, name, &seconds) == 0 && STOR_SetFileLen(f, static_cast<u32>(std::ftell(f))) == 0)
      d = static_cast<i32>(seconds);
    std::fclose(f);
  }
  // A recording of older firmware has no frame records: its header's
  // duration, as the last refresh left it.
  if (d < 0) d = MP4_GetFileDuration(path.c_str());
  if (d < 1 || d > 180) {
    TracePrintf("[%s][%d] file(%s) duration(%d) error\n", __FUNCTION__, __LINE__, name, d);
    return -1;
  }
  char out[FN_NAME_LEN];
  std::string n(name);
  switch (info.enFileType) {
    case FN_E_VIDEO: std::snprintf(out, sizeof out, "%s_%d.mp4", n.substr(0, 14).c_str(), d); break;
    case FN_E_VIDEO_REAR: std::snprintf(out, sizeof out, "%s_%d_A.mp4", n.substr(0, 14).c_str(), d); break;
    case FN_E_F_BACKUP: std::snprintf(out, sizeof out, "%s_%d.mp4", n.substr(0, 16).c_str(), d); break;
    case FN_E_F_BACKUP_REAR: std::snprintf(out, sizeof out, "%s_%d_A.mp4", n.substr(0, 16).c_str(), d); break;
    case FN_E_LAPSE:
    case FN_E_LAPSE_REAR: {
      u64 len = static_cast<u64>(std::strtoul(info.szRate, nullptr, 10)) * static_cast<u64>(d);
      std::snprintf(info.szLength, sizeof info.szLength, "%llu", static_cast<unsigned long long>(len));
      if (FN_CreateFileName(&info, out) != 0) return -1;
      break;
    }
    default:
      TracePrintf("[%s][%d] file type(%d) error\n", __FUNCTION__, __LINE__, info.enFileType);
      return -1;
  }
  if (STORMoveNoReplace(path, STORJoin(row->pcDir, out)) != 0) return -1;
  i32 rc = STOR_InsertDbNodeByName(out, quiet);
  TracePrintf("[%s][%d] file(%s) rename(%s) ok, duration(%d)\n", __FUNCTION__, __LINE__, name, out, d);
  return rc;
}

i32 STORPreCreateFile() {
  DISKA_S_DISK_INFO disk;
  if (DISKA_GetDiskInfo("mmcblk0p1", &disk) != 0 || disk.ulPartNum == 0) {
    TracePrintf("[%s][%d] get disk info fail !!!\n", __FUNCTION__, __LINE__);
    ClearBusy();
    return -1;
  }
  const u32 total = disk.astPartInfo[0].ulTotalSpace, idle = disk.astPartInfo[0].ulIdleSpace;
  if (idle < STOR_RESERVED_KB) {
    TracePrintf("[%s][%d] idle space(%d k) too small !!!\n", __FUNCTION__, __LINE__, idle);
    ClearBusy();
    return -1;
  }
  const u32 usable = total > STOR_RESERVED_KB ? total - STOR_RESERVED_KB : 0, free = idle - STOR_RESERVED_KB;
  TracePrintf("[%s][%d] useable space = %d k!!!\n", __FUNCTION__, __LINE__, free);
  const bool callStop = usable > 100 && free / (usable / 100) > 50;
  if (callStop && m_stStorCallbackTbl.pfnPrecreateStart) m_stStorCallbackTbl.pfnPrecreateStart();
  for (u32 r = 0; r < STOR_DIR_NUM; ++r) {
    const STOR_S_FILE_DIR& row = m_astFileDirTbl[r];
    if (!row.bEnable || row.ulFileSize == 0 || row.ulPool == 2 || row.ulPool == 3 || row.ulPool >= STOR_POOL_NUM)
      continue;
    STOR_S_TMP_CTRL& pool = m_astFileTmpCtrlTbl[row.ulPool];
    if (row.ulFollowPool < STOR_POOL_NUM) {
      pool.ulTarget = pool.ulNeedCreate = m_astFileTmpCtrlTbl[row.ulFollowPool].ulTarget + 50;
    } else if (row.ulShare) {
      pool.ulTarget = (usable / 100) * row.ulShare / row.ulFileSize;
      pool.ulNeedCreate = (free / 100) * row.ulShare / row.ulFileSize;
      if (row.ulMaxFileNum) {
        pool.ulTarget = std::min(pool.ulTarget, row.ulMaxFileNum);
        pool.ulNeedCreate = std::min(pool.ulNeedCreate, row.ulMaxFileNum);
      }
    } else if (row.ulMaxFileNum) {
      pool.ulTarget = pool.ulNeedCreate = row.ulMaxFileNum;
    }
  }
  for (u32 p = 0; p < STOR_POOL_NUM; ++p) {
    STOR_S_TMP_CTRL& pool = m_astFileTmpCtrlTbl[p];
    if (!pool.bEnable || p == 2 || p == 3 || pool.ulFileNum >= pool.ulTarget || pool.ulNeedCreate == 0) continue;
    if (m_bStorThreadNeedCancel) {
      ClearBusy();
      return -1;
    }
    if (m_bStorThreadPause) {
      STORSleep(1000);
      continue;
    }
    if (!FillPool(p, STORCreateFileByFixedSize)) {
      ClearBusy();
      return -1;
    }
  }
  SyncCard();
  ClearBusy();
  if (callStop && m_stStorCallbackTbl.pfnPrecreateStop) m_stStorCallbackTbl.pfnPrecreateStop();
  TracePrintf("[%s][%d] out\n", __FUNCTION__, __LINE__);
  return 0;
}

i32 STORCheckSysTime() {
  DB_S_FILE_NODE_INFO n;
  u32 normal = 0, lapse = 0;
  if (DB_QueryNodeByMaxTime(DB_E_NODE_VIDEO_BIG, &n) == 0) normal = n.ulEndTime ? n.ulEndTime : n.ulStartTime;
  TracePrintf("[%s][%d]nomal node maxtime:%d!\n", __FUNCTION__, __LINE__, normal);
  if (DB_QueryNodeByMaxTime(DB_E_NODE_TIMELAPSE_MAIN_VIDEO, &n) == 0) lapse = n.ulEndTime ? n.ulEndTime : n.ulStartTime;
  TracePrintf("[%s][%d]timelapse node maxtime:%d!\n", __FUNCTION__, __LINE__, lapse);
  const u32 newest = std::max(normal, lapse);
  struct timeval now;
  BSP_GetTimeOfDay(&now, nullptr);
  // Any date up to the last one a name can carry: the clock is only ever
  // moved forward to just after the newest recording.
  if (newest == 0 || static_cast<u64>(now.tv_sec) >= newest || newest >= kMaxClockTime) return -1;
  char text[16];
  BSP_TranIntTime2Str(newest + 1, text);
  u32 rc = BSP_SetSysTime(text);
  TracePrintf("[%s][%d] Reset sys time, szTime:%s  lRet(%d)!\n", __FUNCTION__, __LINE__, text, rc);
  if (rc == 0) {
    char log[SYSM_LOG_CONTENT_SIZE];
    std::snprintf(log, sizeof log, "File Time(%s) --> Old Time(%d)", text, static_cast<i32>(now.tv_sec));
    SYSM_InsertLog("admin", SYSM_LOG_SET_TIME, log);
  }
  return rc == 0 ? 0 : -1;
}
