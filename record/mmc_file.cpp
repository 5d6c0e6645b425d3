// The file side of a recording segment: starting a file at an I frame,
// writing frames through the MP4 writer with the segment cut, finishing the
// file, and the MP4 writer's callbacks that open, close and rename it; the
// file index node of the segment and the news of a new file to the app.
//
// The record task of the channel (mmc_chan.cpp) calls the first three with
// the channel lock held; the callbacks run on the record task (open) and on
// the SD-card writer task (close).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "media/aud_play.h"
#include "media/media_ctrl.h"
#include "media/media_encctl.h"
#include "media/media_info.h"
#include "media/mem_pool.h"
#include "mp4/mp4_enc.h"
#include "platform/board.h"
#include "record/mmc_collect.h"
#include "record/mmc_internal.h"
#include "runtime/bsp_msg.h"
#include "runtime/bsp_system.h"
#include "runtime/bsp_time.h"
#include "shell/trace.h"
#include "storage/db_hash.h"
#include "storage/diska.h"
#include "storage/stor.h"
#include "storage/stor_file_record.h"
#include "sysm/sysm_model.h"
#include "sysm/sysm_peers.h"

namespace {

enum : u32 {
  kMinLen = 2u * 1024 * 1024,  // permitted and maximum length between files
  kEndMargin = 51200,          // a segment stops this far before the file's end
  kClockFloor = 1380000000,    // a stamp before this comes from an unset clock
  kMaxPushSeconds = 6000,
  kWriteErrLimit = 5,
  kOpenFailLimit = 4,
};

u32 s_writeErrCnt = 0;
u32 s_openFailNum = 0;
// The capacity of the file the open callback handed out, per channel.
u32 s_openCapacity[MMC_CHAN_NUM] = {0, 0};

bool TimeLapse() { return !MMC_IsNormalFrameRate(); }

// The channel whose current file has that name, or MMC_CHAN_NUM.
u32 ChanOfName(const char* name) {
  for (u32 ch = 0; ch < MMC_CHAN_NUM; ++ch)
    if (name && std::strcmp(m_astChanRecordInfo[ch].szFileName, name) == 0) return ch;
  return MMC_CHAN_NUM;
}

bool NodeName(const char* fileName, char* out) { return FN_TranFileNameToNodeName(fileName, out) == 0; }

}  // namespace

i32 MMCInsertNodeInUse(const DB_S_FILE_NODE_INFO& rec) {
  if (DB_InsertHashNode(&rec) != 0) {
    TracePrintf("[%s][%d] insert node(%s) fail!\n", __FUNCTION__, __LINE__, rec.szFileName);
    return -1;
  }
  DB_UpdateUsedNumByName(rec.szFileName, 1);
  return 0;
}

i32 MMCCreateNewFileName(u32 ch) {
  MMC_S_CHAN_RECORD_INFO& c = m_astChanRecordInfo[ch];
  FN_S_FILE_INFO info;
  std::memset(&info, 0, sizeof info);
  char text[FN_FIELD_LEN] = {0};
  if (BSP_TranIntTime2Str(static_cast<u32>(c.lFileStartTime), text) != 0) return -1;
  std::snprintf(info.szTime, sizeof info.szTime, "%s", text);
  std::snprintf(info.szLength, sizeof info.szLength, "0");
  const u32 rate = c.ulRecFrmRate ? c.ulRecFrmRate : 1;
  if (TimeLapse()) {
    info.enFileType = ch == MMC_CHAN_FRONT ? FN_E_LAPSE : FN_E_LAPSE_REAR;
    const u32 base = ch == MMC_CHAN_FRONT ? g_SensorFps.load() : 30;
    std::snprintf(info.szRate, sizeof info.szRate, "%u", base / rate);
  } else {
    info.enFileType = ch == MMC_CHAN_FRONT ? FN_E_VIDEO : FN_E_VIDEO_REAR;
  }
  if (FN_CreateFileName(&info, c.szFileName) != 0) return -1;
  const std::string path =
      std::string(ch == MMC_CHAN_FRONT ? "/mnt/sd/DCIM/200video/" : "/mnt/sd/DCIM/200video/rear/") + c.szFileName;
  if (path.size() >= sizeof c.szFilePath) return -1;
  std::memcpy(c.szFilePath, path.c_str(), path.size() + 1);
  return 0;
}

namespace {

// The segment's index node with one use mark, held until the file closes.
i32 InsertFileNode(u32 ch) {
  const MMC_S_CHAN_RECORD_INFO& c = m_astChanRecordInfo[ch];
  DB_S_FILE_NODE_INFO rec;
  std::memset(&rec, 0, sizeof rec);
  rec.enNodeType = c.enNodeType;
  if (!NodeName(c.szFileName, rec.szFileName)) return -1;
  rec.ulStartTime = static_cast<u32>(c.lFileStartTime);
  return MMCInsertNodeInUse(rec);
}

// The file's length in KiB from the card (0 when it is missing).
u32 CardLenKb(u32 ch) {
  const MMC_S_CHAN_RECORD_INFO& c = m_astChanRecordInfo[ch];
  const u32 size = get_file_size(c.szFilePath);
  if (size == 0) TracePrintf("[%s %d]  %s channel [%d] not exist\n", __FUNCTION__, __LINE__, c.szFilePath, ch);
  return size / 1024;
}

void SetFileTimes(u32 ch) {
  MMC_S_CHAN_RECORD_INFO& c = m_astChanRecordInfo[ch];
  c.ulFileRecTime = c.ulFrameNum / (c.ulRecFrmRate ? c.ulRecFrmRate : 1);
  c.lFileStopTime = c.lFileStartTime + static_cast<i32>(c.ulFileRecTime);
}

// Results 104 and 107: the card did not take the data.
i32 WriteFailed(u32 ch, i32 ret, const MEM_S_FRAME_NODE* node) {
  ++s_writeErrCnt;
  TracePrintf("MP4_WriteFile Stm(%d) failed, ret(%d), Mp4WriteErrCnt(%d)\n", ch, ret, s_writeErrCnt);
  MMCStopChannel(ch);
  MMC_RepairDisk();
  if (s_writeErrCnt >= kWriteErrLimit) {
    TracePrintf("[%s %d] Stm(%d) failed, ret(%d) Mp4WriteErrCnt(%d)\n", __FUNCTION__, __LINE__, ch, ret,
                s_writeErrCnt);
    DISKA_SetDiskRemoved();
    s_writeErrCnt = 0;
  }
  (void)node;
  return MP4_E_DISK_DISABLE;
}

}  // namespace

i32 MMCCreateNewFile(u32 ch, MEM_S_FRAME_NODE* node) {
  MMC_S_CHAN_RECORD_INFO& c = m_astChanRecordInfo[ch];
  if (node->enResType == DEV_RES_AUDIO) return -1;
  if (node->ulPSlice) {
    if (ch == MMC_CHAN_FRONT) {
      TracePrintf("MMCCreateNewFile ReqIdr ulChanNo:%d\n", ch);
      QVCam_ReqIdr(0);
    }
    return -2;
  }
  u32 rate = static_cast<u32>(g_slRecFrmRate.load() > 0 ? g_slRecFrmRate.load() : 1);
  if (ch == MMC_CHAN_REAR && rate == 25) rate = 30;
  c.ulRecFrmRate = rate;
  i32 start = node->slSec;
  if (start == c.lFileStopTime - 1) start = c.lFileStopTime;  // segments never overlap
  if (start < static_cast<i32>(kClockFloor)) {
    start = static_cast<i32>(BSP_GetTime());
    node->slSec = start;
  }
  TracePrintf("[%s][%d] tv_sec:%d \n", __FUNCTION__, __LINE__, start);
  c.lFileStartTime = start;
  c.lFileStopTime = start;
  ++c.ulFileCount;
  c.enNodeType = TimeLapse() ? (ch == MMC_CHAN_FRONT ? DB_E_NODE_TIMELAPSE_MAIN_VIDEO : DB_E_NODE_TIMELAPSE_AUX_VIDEO)
                             : (ch == MMC_CHAN_FRONT ? DB_E_NODE_VIDEO_BIG : DB_E_NODE_VIDEO_AUX_BIG);
  if (MMCCreateNewFileName(ch) != 0) {
    TracePrintf("[%s][%d] create file name fail!\n", __FUNCTION__, __LINE__);
    return -1;
  }
  c.bPause = 0;
  c.ulPermitLen = c.ulMaxWriteLen = kMinLen;
  s_openCapacity[ch] = 0;
  const i32 ret = MMCWriteFrame(ch, node);
  if (ret == MP4_E_BACKUP_BUSY) {
    TracePrintf("[%s %d] Wait Backup End \n", __FUNCTION__, __LINE__);
    return ret;
  }
  if (ret != 0) {
    MMCStopChannel(ch);
    return ret;
  }
  if (c.ulFrameNum == 0) return 0;  // stopped inside the write (no room)
  c.ulMaxWriteLen = s_openCapacity[ch] ? s_openCapacity[ch] : kMinLen;
  if (c.ulMaxWriteLen > kMinLen) c.ulPermitLen = c.ulMaxWriteLen - kMinLen;
  MMCCasChanState(ch, MMC_CHN_NEW_FILE, MMC_CHN_RECORDING);
  if (InsertFileNode(ch) != 0) {
    MMCStopChannel(ch);
  } else if (MMCTarFileStart(ch) == 0) {
    MMCTarFileSnap(ch);
  }
  return 0;
}

i32 MMCWriteFrame(u32 ch, MEM_S_FRAME_NODE* node) {
  MMC_S_CHAN_RECORD_INFO& c = m_astChanRecordInfo[ch];
  const u32 size = node->ulLen;
  if (static_cast<u64>(size) + c.ulWriteLen + kEndMargin > c.ulMaxWriteLen) {
    TracePrintf("[%s %d] will stop ChanNo(%d) type(%d), bufSize(%d)+ ulWriteLen(%d) > ulMaxWriteLen(%d)\n",
                __FUNCTION__, __LINE__, ch, node->enResType, size, c.ulWriteLen, c.ulMaxWriteLen);
    MMCStopChannel(ch);
    return 0;
  }
  MP4_S_FRAME_INFO f;
  std::memset(&f, 0, sizeof f);
  const bool audio = node->enResType == DEV_RES_AUDIO;
  switch (node->enResType) {
    case DEV_RES_AUDIO:
      f.bVideo = 0;
      f.pucData = node->pData;
      break;
    case DEV_RES_REAR_VIDEO:
    case DEV_RES_VIDEO_BIG:
      f.bVideo = 1;
      f.ulFrameRate = node->enResType == DEV_RES_REAR_VIDEO ? 30 : g_SensorFps.load();
      f.usWidth = static_cast<u16>(node->ulWidth);
      f.usHeight = static_cast<u16>(node->ulHeight);
      f.pucData = node->pData + g_ulVideoDataReservedForApp;
      // Frames dropped before the writer leave gaps in these times.
      f.ullTimeUs = static_cast<u64>(static_cast<u32>(node->slSec)) * 1000000 + static_cast<u32>(node->slUsec);
      c.ulWidth = node->ulWidth;
      c.ulHeight = node->ulHeight;
      break;
    default:
      return -1;
  }
  f.ulSize = size;
  ++m_aulRecordFrameCount[node->enResType];
  const bool backup = MMCChanState(ch) == MMC_CHN_BACKUP;
  if (backup && !c.bBackupReady) {
    TracePrintf("[%s %d] ulChanNo [%d] Wait MP4 Channel Backup init OK\n", __FUNCTION__, __LINE__, ch);
    return 0;
  }
  const i32 ret = MP4_WriteFile(&f, c.szFileName);
  switch (ret) {
    case MP4_E_OK:
    case MP4_E_BUF_ALMOST_FULL:
      break;
    case MP4_E_WRITE_ERR:
    case MP4_E_DISK_DISABLE:
      return WriteFailed(ch, ret, node);
    case MP4_E_WRITE_BUF_FULL:
      s_writeErrCnt = 0;
      TracePrintf("MP4_WriteFile buffer full, stop cur file, res(%d) ret(%d)\n", ret, ret);
      MMCStopChannel(ch);
      return ret;
    case MP4_E_INTAKE_STALLED:
      s_writeErrCnt = 0;
      MMCUpdateFileLenAndTime(ch);
      MMCStopChannel(ch);
      return ret;
    case MP4_E_BACKUP_BUSY:
      s_writeErrCnt = 0;
      TracePrintf("MP4_WriteFile Stm(%d), MP4 Channel Backup in progress\n", ch);
      return ret;
    default:
      s_writeErrCnt = 0;
      TracePrintf("??MP4_WriteFile Stm(%d) failed, ret(%d)\n", ch, ret);
      MMCStopChannel(ch);
      return -1;
  }
  c.ulWriteLen += size;
  s_writeErrCnt = 0;
  if (audio) return ret;
  c.ulPFrameNum = node->ulPSlice ? c.ulPFrameNum + 1 : 0;
  ++c.ulFrameNum;
  const u32 rate = c.ulRecFrmRate ? c.ulRecFrmRate : 1;
  // A backup file's node is written when it closes.
  if (!backup && c.ulFrameNum % (5 * rate) == 0) {
    SetFileTimes(ch);
    MMCUpdateFileNode(ch, DB_UPDATE_END);
  }
  // Side-car snapshots: every 20 s, or every 180 frames in time-lapse.
  const u32 snapEvery = rate == 1 ? 180 : 20 * g_SensorFps.load();
  if (snapEvery && c.ulFrameNum % snapEvery == 0 && !backup) MMCTarFileSnap(ch);
  const u32 gopEnd = ch == MMC_CHAN_FRONT ? g_SensorFps.load() - 1 : 29;
  const bool due = c.ulWriteLen >= c.ulPermitLen || c.ulFrameNum >= MMC_GetSegmentFrames();
  // The cut comes at the end of a GOP so that the next file starts with the
  // I frame that follows.
  if (due && c.ulPFrameNum >= gopEnd) {
    TracePrintf("enChnState %d, WriteLen:%d, MaxLen:%d, PermitLen:%d, PFrame:%d PMax:%d, FrameNum:%d\n",
                MMCChanState(ch), c.ulWriteLen, c.ulMaxWriteLen, c.ulPermitLen, c.ulPFrameNum, gopEnd, c.ulFrameNum);
    if (m_astChanRecordInfo[MMC_CHAN_FRONT].enLastDiskEvent == 4 && ch == MMC_CHAN_FRONT) {
      c.bPause = 1;
      MMCSetChanState(ch, MMC_CHN_IDLE);
    } else {
      MMCStopChannel(ch);
    }
  }
  return ret;
}

void MMCStopChannel(u32 ch) {
  MMC_S_CHAN_RECORD_INFO& c = m_astChanRecordInfo[ch];
  const u32 state = MMCChanState(ch);
  const bool backup = SYSM_GetCurModuleSupport(SYSM_MODULE_BACKUP_STORAGE) != 0;
  bool archived = false;
  if ((MMC_GetDiskUseable() || backup) && c.ulFrameNum > 0) {
    c.ulFileLen = CardLenKb(ch);
    TracePrintf("[%s] %d  %s m_astChanRecordInfo[%d].ulFileLen:%d\n", __FUNCTION__, __LINE__, c.szFilePath, ch,
                c.ulFileLen);
    if (c.ulFileLen != 0) {
      SetFileTimes(ch);
      TracePrintf("lFileStartTime[%d].lFileStopTime:%d. ulFrameNum:%d. ulRecFrmRate:%d. ulFileRecTime:%d\n",
                  c.lFileStartTime, c.lFileStopTime, c.ulFrameNum, c.ulRecFrmRate, c.ulFileRecTime);
      MMCUpdateFileNode(ch, DB_UPDATE_END | DB_UPDATE_LEN);
      MP4_WriteFinish(c.szFileName, state == MMC_CHN_WILL_END || state == MMC_CHN_ENDED ? 1 : 0);
      archived = MMC_GetDiskUseable() && MMCTarFileFinish(ch) == 0;
      // A backup-storage file is not on the card: the app hears of it when
      // the storage manager copies it there.
      if (c.szFileName[0] != 'F') MMCPushNewNormalFile2Net(ch);
    }
  } else if (c.szFileName[0] != '\0') {
    // A file that holds no frame: the writer still lets it go (closed
    // without data, it is deleted at close).
    MP4_WriteFinish(c.szFileName, 1);
  }
  if (!archived) MMCTarFileDrop(ch);
  u32 next = state;
  switch (state) {
    case MMC_CHN_NEW_FILE:
    case MMC_CHN_RECORDING:
      next = !MMC_GetDiskUseable() && backup ? MMC_CHN_BACKUP : MMC_CHN_NEW_FILE;
      break;
    case MMC_CHN_BACKUP:
    case MMC_CHN_BACKUP_STOP:
      next = MMC_GetDiskUseable() ? MMC_CHN_NEW_FILE : MMC_CHN_STOPPED;
      break;
    case MMC_CHN_WILL_STOP:
      next = MMC_CHN_STOPPED;
      break;
    case MMC_CHN_WILL_END:
      next = MMC_CHN_ENDED;
      break;
    case MMC_CHN_WILL_IDLE:
      next = MMC_CHN_IDLE;
      break;
    default:
      break;
  }
  // A state set from outside meanwhile wins over this step.
  if (next != state) MMCCasChanState(ch, state, next);
  if (next == MMC_CHN_STOPPED || next == MMC_CHN_ENDED || state == MMC_CHN_STOPPED || state == MMC_CHN_ENDED)
    MMC_SetRecordSwitch(MMCChanSwitch(ch), MEDIA_E_STATE_STOP);
  c.ulFrameNum = c.ulPFrameNum = c.ulWriteLen = 0;
  c.bPause = 0;
  c.szFileName[0] = '\0';
  c.ulPermitLen = c.ulMaxWriteLen = kMinLen;
}

i32 MMCUpdateFileNode(u32 ch, u32 flags) {
  const MMC_S_CHAN_RECORD_INFO& c = m_astChanRecordInfo[ch];
  char name[DB_NAME_LEN];
  if (!NodeName(c.szFileName, name)) return -1;
  DB_S_NODE_UPDATE u;
  std::memset(&u, 0, sizeof u);
  u.ulMask = flags & (DB_UPDATE_END | DB_UPDATE_LEN);
  u.ulEndTime = static_cast<u32>(c.lFileStopTime);
  u.ulFileLen = c.ulFileLen;
  // The use mark of the recording stays until the file is closed.
  return DB_UpdateHashNodeByName(name, &u);
}

i32 MMCUpdateFileLenAndTime(u32 ch) {
  MMC_S_CHAN_RECORD_INFO& c = m_astChanRecordInfo[ch];
  if (MMC_GetDiskUseable()) c.ulFileLen = CardLenKb(ch);
  if (c.ulFileLen == 0) return -1;
  SetFileTimes(ch);
  return MMCUpdateFileNode(ch, DB_UPDATE_END | DB_UPDATE_LEN);
}

void MMCPushName(u32 ch, u32 seconds, char* out) {
  const MMC_S_CHAN_RECORD_INFO& c = m_astChanRecordInfo[ch];
  const char* n = c.szFileName;
  if (n[0] == 'S' || n[0] == 'Q') {
    const u32 rate = ch == MMC_CHAN_REAR ? 30 : g_SensorFps.load();
    std::snprintf(out, MMC_NAME_LEN, "%.16s_%u_%u.mp4", n, seconds, rate);
  } else {
    std::snprintf(out, MMC_NAME_LEN, ch == MMC_CHAN_FRONT ? "%.14s_%u.mp4" : "%.14s_%u_A.mp4", n, seconds);
  }
}

void MMCPushNewNormalFile2Net(u32 ch) {
  const MMC_S_CHAN_RECORD_INFO& c = m_astChanRecordInfo[ch];
  if (!(c.lFileStopTime > c.lFileStartTime && c.lFileStopTime - c.lFileStartTime < static_cast<i32>(kMaxPushSeconds))) {
    TracePrintf("[%s][%d] endtime(%d) starttime(%d) error!\n", __FUNCTION__, __LINE__, c.lFileStopTime,
                c.lFileStartTime);
    return;
  }
  auto* rec = static_cast<STOR_S_FILE_RECORD*>(std::calloc(1, sizeof(STOR_S_FILE_RECORD)));
  if (!rec) return;
  MMCPushName(ch, static_cast<u32>(c.lFileStopTime - c.lFileStartTime), rec->szName);
  rec->ulKind = ch == MMC_CHAN_FRONT ? 0 : 6;
  rec->ulStart = static_cast<u32>(c.lFileStartTime);
  rec->ulEnd = static_cast<u32>(c.lFileStopTime);
  rec->ulEventType = 2;
  std::snprintf(rec->unRelated.szRelated, sizeof rec->unRelated.szRelated, "null");
  rec->ulLengthKb = c.ulFileLen;
  TracePrintf("[%s][%d] new file(%s)\n", __FUNCTION__, __LINE__, rec->szName);
  if (SendMessage(BSP_QUEUE_MMC, BSP_QUEUE_WEB, MMC_DB_NORMAL_FILE_ADD_PUSH, 0, BSP_PtrToWord(rec), 0) != 0) {
    TracePrintf("[%s][%d] send MMC_DB_NORMAL_FILE_ADD_PUSH msg fail!\n", __FUNCTION__, __LINE__);
    std::free(rec);
  }
}

// ---- the MP4 writer's callbacks ----

namespace {

FILE* MMCFileOpen(const char* name) {
  u32 capacity = 0;
  FILE* f = STOR_OpenFile(name, &capacity);
  if (f) {
    s_openFailNum = 0;
    const u32 ch = ChanOfName(name);
    if (ch < MMC_CHAN_NUM) s_openCapacity[ch] = capacity;
    return f;
  }
  if (MMC_GetDiskUseable()) {
    ++s_openFailNum;
    TracePrintf("[%s][%d]open file[%s] failed, ulOpenFailNum=%d!\n", __FUNCTION__, __LINE__, name ? name : "",
                s_openFailNum);
    MMC_RepairDisk();
    if (s_openFailNum > kOpenFailLimit) {
      DISKA_SetDiskRemoved();
      s_openFailNum = 0;
    }
  }
  return nullptr;
}

FILE* MMCFileResetOpen(const char* name, FILE* old) {
  if (old) std::fclose(old);
  return MMCFileOpen(name);
}

i32 MMCFileClose(const char* name, FILE* stream) {
  if (stream) {
    // The writer leaves the stream at the end of the file's data: the
    // trailer in the file's last bytes records it.
    const long end = std::ftell(stream);
    if (end > 0) STOR_SetFileLen(stream, static_cast<u32>(end));
    std::fclose(stream);
  }
  if (!name) return -1;
  char path[STOR_PATH_LEN * 2];
  char node[DB_NAME_LEN];
  if (STOR_GetFilePath(name, path) != 0 || !NodeName(name, node)) return -1;
  // Gone from its path: the card was pulled. Its index node and archive
  // are not this file's to remove (another file of the card may carry the
  // same index name by now).
  struct stat st = {};
  if (lstat(BOARD_Path(path).c_str(), &st) != 0) {
    TracePrintf("[%s][%d] file(%s) is gone!\n", __FUNCTION__, __LINE__, path);
    return -1;
  }
  if (get_file_size(path) == 0) {
    TracePrintf("[%s][%d] file(%s) size is 0!\n", __FUNCTION__, __LINE__, path);
    STOR_DeleteFile(name);
    return -1;
  }
  DB_S_FILE_NODE_INFO rec;
  if (DB_QueryHashNodeByName(node, &rec) != 0) {
    // The card was scanned again while the file was open (pulled and pushed
    // back): the scan left the file to this close, which enters it as a
    // scan enters a recording cut off, by the length its header gives.
    TracePrintf("[%s][%d] query db node (%s) fail!\n", __FUNCTION__, __LINE__, node);
    return STOR_InsertFileByName(name);
  }
  DB_UpdateUsedNumByName(node, 0);  // the recording's use mark
  if (rec.ulEndTime <= rec.ulStartTime) {
    TracePrintf("[%s][%d] endtime(%d) starttime(%d) error!\n", __FUNCTION__, __LINE__, rec.ulEndTime,
                rec.ulStartTime);
    STOR_DeleteFile(name);
    return -1;
  }
  // The index answers with the card name the file takes: its time and length.
  char finalPath[STOR_PATH_LEN * 2];
  if (STOR_GetFilePath(rec.szFileName, finalPath) != 0) return -1;
  TracePrintf("[%s][%d] old(%s) tmp(%s) db(%s)\n", __FUNCTION__, __LINE__, path, finalPath, rec.szFileName);
  if (DISKA_MoveFile(path, finalPath) != 0) return -1;
  MMCRequestSync();
  return 0;
}

}  // namespace

void MMCRegisterMp4Callbacks() {
  MP4_RegFileOpen(MMCFileOpen);
  MP4_RegFileResetOpen(MMCFileResetOpen);
  MP4_RegFileClose(MMCFileClose);
  MMCRegisterBackupCallbacks();
}

void MMCRequestSync() {
  if (g_MediaInfo.ulPowerFlag == 0) SYSM_Peers().pfRequestSync();
}
