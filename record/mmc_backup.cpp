// The recording side of a card that goes away while recording: a channel
// turned into a backup recording (its frames still in the MP4 ring seed a
// file of the backup storage, and it records on into that file), the stop of
// that recording when the card returns, the backup names and their index
// nodes. The writer's side (ring, backup file, its header) is
// mp4/mp4_backup.cpp; the card events that call these are in mmc_chan.cpp.
#include <cstdio>
#include <cstring>
#include <string>

#include "media/media_ctrl.h"
#include "mp4/mp4_enc.h"
#include "record/mmc_internal.h"
#include "runtime/bsp_time.h"
#include "shell/trace.h"
#include "storage/db_hash.h"
#include "storage/stor.h"
#include "storage/stor_filename.h"

namespace {

enum : u32 {
  kMinLen = 2u * 1024 * 1024,
  kEndMargin = 51200,
  kFrontPool = 2,  // backup-storage pools of the storage manager
  kRearPool = 3,
};

// A failed start: the channel stops and the writer closes its file at once.
i32 FailStart(u32 ch) {
  MMCSetChanState(ch, MMC_CHN_WILL_STOP);
  MP4_SetDiskState(m_astChanRecordInfo[ch].szFileName, MMC_DISK_CLOSE);
  return 1;
}

}  // namespace

i32 MMCTranBackupFileName(const char* name, char* out) {
  FN_S_FILE_INFO info;
  if (!name || !out || FN_ExtractFileInfoByName(name, &info) != 0) {
    TracePrintf("[%s][%d] extract file info fail\n", __FUNCTION__, __LINE__);
    return -1;
  }
  switch (info.enFileType) {
    case FN_E_VIDEO: info.enFileType = FN_E_F_BACKUP; break;
    case FN_E_VIDEO_REAR: info.enFileType = FN_E_F_BACKUP_REAR; break;
    case FN_E_F_BACKUP: info.enFileType = FN_E_BACKUP; break;
    case FN_E_F_BACKUP_REAR: info.enFileType = FN_E_BACKUP_REAR; break;
    default:
      TracePrintf("[%s][%d] extract file info fail\n", __FUNCTION__, __LINE__);
      return -1;
  }
  // Time and length stay; the backup forms carry no speed figure.
  std::snprintf(info.szRate, sizeof info.szRate, "0");
  if (FN_CreateFileName(&info, out) != 0) {
    TracePrintf("[%s][%d] create file name fail!\n", __FUNCTION__, __LINE__);
    return -1;
  }
  return 0;
}

i32 MMCBackupFileInsertDb(const char* name) {
  FN_S_FILE_INFO info;
  if (!name || FN_ExtractFileInfoByName(name, &info) != 0) {
    TracePrintf("[%s %d] extract file info fail\n", __FUNCTION__, __LINE__);
    return -1;
  }
  if (info.enFileType != FN_E_F_BACKUP && info.enFileType != FN_E_F_BACKUP_REAR) {
    TracePrintf("[%s %d] backup file type error\n", __FUNCTION__, __LINE__);
    return 1;
  }
  DB_S_FILE_NODE_INFO rec;
  std::memset(&rec, 0, sizeof rec);
  rec.enNodeType = info.enFileType == FN_E_F_BACKUP ? DB_E_NODE_VIDEO_MAIN_F_BACKUP : DB_E_NODE_VIDEO_AUX_F_BACKUP;
  if (FN_TranFileNameToNodeName(name, rec.szFileName) != 0 ||
      BSP_TranStrTime2Int(info.szTime, 0, &rec.ulStartTime) != 0) {
    TracePrintf("[%s %d] node of %s fail\n", __FUNCTION__, __LINE__, name);
    return -1;
  }
  // Held until the file closes, as a recording's mark is.
  return MMCInsertNodeInUse(rec);
}

i32 MMCStartBackup(u32 ch) {
  if (ch >= MMC_CHAN_NUM) return -1;
  MMC_S_CHAN_RECORD_INFO& c = m_astChanRecordInfo[ch];
  c.bBackupReady = 0;
  c.bPause = 0;
  MMCSetChanState(ch, MMC_CHN_BACKUP);
  u32 bytes = 0, frames = 0;
  if (MP4_GetBackupBufSizeAndFrameNum(c.szFileName, &bytes, &frames) != 0) {
    TracePrintf("[%s %d] m_astChanRecordInfo[%d] MP4_GetBackupBufSizeAndFrameNum Error \n", __FUNCTION__, __LINE__,
                ch);
    return FailStart(ch);
  }
  u32 rate = c.ulRecFrmRate ? c.ulRecFrmRate : 1;
  if (ch == MMC_CHAN_REAR && rate == 25) rate = 30;
  // The backup file begins with the frames the ring still holds: its start
  // time moves forward past those that stay behind on the card.
  if (c.ulFrameNum >= frames) c.lFileStartTime += static_cast<i32>((c.ulFrameNum - frames) / rate);
  c.ulFileRecTime = frames / rate;
  ++c.ulFileCount;
  char cardName[MMC_NAME_LEN];
  std::snprintf(cardName, sizeof cardName, "%s", c.szFileName);
  // The card file keeps the index node it has; its use mark goes with it.
  char node[DB_NAME_LEN];
  if (FN_TranFileNameToNodeName(cardName, node) == 0) DB_UpdateUsedNumByName(node, 0);
  if (MMCCreateNewFileName(ch) != 0) {
    TracePrintf("[%s][%d] m_astChanRecordInfo[%d]  MMCCreateNewFileName %d fail!\n", __FUNCTION__, __LINE__, ch, ch);
    std::snprintf(c.szFileName, sizeof c.szFileName, "%s", cardName);
    return FailStart(ch);
  }
  char backupName[MMC_NAME_LEN];
  if (MMCTranBackupFileName(c.szFileName, backupName) != 0) {
    TracePrintf("[%s][%d] m_astChanRecordInfo[%d] MMCTranBackupFileName %s fail!\n", __FUNCTION__, __LINE__, ch,
                c.szFileName);
    std::snprintf(c.szFileName, sizeof c.szFileName, "%s", cardName);
    return FailStart(ch);
  }
  if (MP4_SetBackupFilename(cardName, backupName) != 0) {
    TracePrintf("[%s][%d] m_astChanRecordInfo[%d] MP4_SetBackupFilename %s fail!\n", __FUNCTION__, __LINE__, ch,
                backupName);
    std::snprintf(c.szFileName, sizeof c.szFileName, "%s", cardName);
    return FailStart(ch);
  }
  std::snprintf(c.szFileName, sizeof c.szFileName, "%s", backupName);
  TracePrintf("[%s][%d] new m_astChanRecordInfo[%d].szFileName:%s \n", __FUNCTION__, __LINE__, ch, c.szFileName);
  const u32 size = STOR_GetTmpFileSize(ch == MMC_CHAN_FRONT ? kFrontPool : kRearPool) * 1024;
  if (MP4_SetDiskState(c.szFileName, MMC_DISK_GONE) != 0) {
    TracePrintf("[%s][%d] MP4_SetDiskState %s fail!\n", __FUNCTION__, __LINE__, c.szFileName);
    return FailStart(ch);
  }
  if (MP4_StartBackupFile(c.szFileName, size) != 0) {
    TracePrintf("[%s][%d] MP4_StartBackupFile %s fail!\n", __FUNCTION__, __LINE__, c.szFileName);
    return FailStart(ch);
  }
  c.ulWriteLen = bytes;
  c.ulFrameNum = frames;
  c.ulPFrameNum = 0;
  if (size > kMinLen) {
    c.ulMaxWriteLen = size - kEndMargin;
    c.ulPermitLen = size - kMinLen;
  } else {
    c.ulMaxWriteLen = c.ulPermitLen = kMinLen;
  }
  TracePrintf("[%s %d] m_astChanRecordInfo[%d] BackupFileName %s ; FileSize %d\n", __FUNCTION__, __LINE__, ch,
              c.szFileName, size);
  if (c.ulWriteLen >= c.ulMaxWriteLen) {
    TracePrintf("[%s %d] m_astChanRecordInfo[%d] BackupFileName %s BufSize %d Error \n", __FUNCTION__, __LINE__, ch,
                c.szFileName, bytes);
    MMCSetChanState(ch, MMC_CHN_WILL_STOP);
    return 1;
  }
  const std::string path = std::string(ch == MMC_CHAN_REAR ? "/backup/rear/" : "/backup/") + c.szFileName;
  std::snprintf(c.szFilePath, sizeof c.szFilePath, "%s", path.c_str());
  c.bBackupReady = 1;
  MMCSetChanState(ch, MMC_CHN_BACKUP);
  return 0;
}

void MMCStopBackup(u32 ch) {
  if (ch >= MMC_CHAN_NUM) return;
  TracePrintf("MMCStopBackup ulChanNo %d in \n", ch);
  MMCCasChanState(ch, MMC_CHN_BACKUP, MMC_CHN_BACKUP_STOP);
}

void MMCRegisterBackupCallbacks() {
  MP4_RegTranBackupFileName(MMCTranBackupFileName);
  MP4_RegInsertDbByName(MMCBackupFileInsertDb);
}
