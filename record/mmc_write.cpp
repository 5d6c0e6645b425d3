// The SD-card writer task "WRTIE": every byte the recorder puts on the card
// passes through it. It drains the MP4 writer's rings block by block, closes
// their finished files, and serves a queue of auxiliary writes (pictures in
// media-pool nodes, tar and track files, storage copies), each written into
// a card file that the storage manager hands out. A close goes first, an
// urgent MP4 block before auxiliary files, auxiliary files before ordinary
// MP4 blocks; large copies go in 4 MiB parts so that MP4 blocks get between.
//
// Producers queue from their own threads; the task alone consumes. Table
// and queue are guarded by one lock (m_stMMCWRSem).
//
// With nothing to write the task waits for a wake-up instead of looking
// again every 20 ms: the MP4 writer wakes it when a ring holds a whole block,
// a file is to be closed or a card state changed, the queue when an entry
// comes in. It still looks at least every MP4_WRITER_IDLE_MS (the writer's
// intake stall check needs its passes).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "media/media_info.h"
#include "media/mem_pool.h"
#include "mp4/mp4_enc.h"
#include "platform/plat_card.h"
#include "record/mmc_internal.h"
#include "runtime/bsp_system.h"
#include "shell/trace.h"
#include "storage/stor.h"

namespace {

enum : u32 { kFree = 0, kCopy = 1, kMemNode = 2, kNoChannel = 65535 };

struct MMC_S_WRITE_FILE {
  char szNewFileName[MMC_NAME_LEN];
  char szOldFileName[MMC_NAME_LEN];
  char szOldFilePath[MMC_NAME_LEN];
  u32 ulParam;      // 1: the source is a card file of the index
  u32 bPartCopy;
  MEM_S_FRAME_NODE* pstMemNode;
  u32 enType;       // kFree, kCopy, kMemNode
  u32 ulFileLen;
  u32 ulCopied;
};

struct MMC_S_WRITE_QUE {
  MMC_S_WRITE_FILE* apEntry[MMC_WR_QUE_LEN];
  u32 ulWrite;
  u32 ulRead;
};

MMC_S_WRITE_FILE m_pstMmcWriteFile[MMC_WR_QUE_LEN];
MMC_S_WRITE_QUE m_stMmcWriteFileQue;
std::mutex m_stMMCWRSem;
u32 s_preferred = kNoChannel;

void SleepMs(u32 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Set by a wake-up, cleared when a pass starts: a wake-up given while the
// task works makes its next wait return at once.
std::mutex s_wakeLock;
std::condition_variable s_wakeCv;
bool s_wakeSet = false;

void Wake() {
  {
    std::lock_guard<std::mutex> l(s_wakeLock);
    s_wakeSet = true;
  }
  s_wakeCv.notify_one();
}

void ClearWake() {
  std::lock_guard<std::mutex> l(s_wakeLock);
  s_wakeSet = false;
}

void WaitForWork() {
  std::unique_lock<std::mutex> l(s_wakeLock);
  s_wakeCv.wait_for(l, std::chrono::milliseconds(MP4_WRITER_IDLE_MS), [] { return s_wakeSet; });
}

// Queue and table operations, with m_stMMCWRSem held.
i32 QueIn(MMC_S_WRITE_FILE* e) {
  if (!e) return -1;
  MMC_S_WRITE_QUE& q = m_stMmcWriteFileQue;
  if ((q.ulWrite + 1) % MMC_WR_QUE_LEN == q.ulRead) return -3;
  q.apEntry[q.ulWrite] = e;
  q.ulWrite = (q.ulWrite + 1) % MMC_WR_QUE_LEN;
  return 0;
}

i32 QueRead(MMC_S_WRITE_FILE** e) {
  MMC_S_WRITE_QUE& q = m_stMmcWriteFileQue;
  if (q.ulRead == q.ulWrite) return -2;
  *e = q.apEntry[q.ulRead];
  return 0;
}

i32 QueOut() {
  MMC_S_WRITE_QUE& q = m_stMmcWriteFileQue;
  if (q.ulRead == q.ulWrite) return -2;
  q.apEntry[q.ulRead] = nullptr;
  q.ulRead = (q.ulRead + 1) % MMC_WR_QUE_LEN;
  return 0;
}

u32 QueNum() {
  const MMC_S_WRITE_QUE& q = m_stMmcWriteFileQue;
  return q.ulWrite >= q.ulRead ? q.ulWrite - q.ulRead : q.ulWrite + MMC_WR_QUE_LEN - q.ulRead;
}

MMC_S_WRITE_FILE* GetWriteFileInfo() {
  for (MMC_S_WRITE_FILE& e : m_pstMmcWriteFile)
    if (e.enType == kFree) return &e;
  return nullptr;
}

void ReleaseFileInfo(MMC_S_WRITE_FILE* e) {
  if (e->pstMemNode) MEM_FreeMem(e->pstMemNode);
  std::memset(e, 0, sizeof *e);
}

// Removes the head entry and frees it.
void DropHead(MMC_S_WRITE_FILE* e) {
  std::lock_guard<std::mutex> l(m_stMMCWRSem);
  QueOut();
  ReleaseFileInfo(e);
}

i32 WriteMemNode(MMC_S_WRITE_FILE* e) {
  u32 capacity = 0;
  FILE* f = e->pstMemNode ? STOR_OpenFile(e->szNewFileName, &capacity) : nullptr;
  if (!f) {
    TracePrintf("[%s][%d] open file(%s) fail (memnode:0x%lx)!\n", __FUNCTION__, __LINE__, e->szNewFileName,
                static_cast<unsigned long>(BSP_PtrToWord(e->pstMemNode)));
    DropHead(e);
    return 1;
  }
  const u32 len = e->pstMemNode->ulLen < capacity ? e->pstMemNode->ulLen : capacity;
  TracePrintf("[%s %d] mem, Len:%d newFile:%s\n", __FUNCTION__, __LINE__, len, e->szNewFileName);
  const bool written = PLAT_CardFwrite(f, e->pstMemNode->pData, len);
  STOR_SetFileLen(f, len);
  std::fclose(f);
  if (!written || STOR_InsertFileByName(e->szNewFileName) != 0) {
    TracePrintf("[%s][%d] insert file(%s) to db fail!\n", __FUNCTION__, __LINE__, e->szNewFileName);
    DropHead(e);
    return -1;
  }
  return 0;
}

// 0 done, 2 one part done (the entry stays at the head), else failure (the
// entry is dropped).
i32 CopyFile(MMC_S_WRITE_FILE* e) {
  if (e->szOldFilePath[0] == '\0') {
    TracePrintf("[%s][%d] error, szOldFilePath is empty, failed!\n", __FUNCTION__, __LINE__);
    DropHead(e);
    return 1;
  }
  TracePrintf("[%s %d] oldPath:%s newFile:%s\n", __FUNCTION__, __LINE__, e->szOldFilePath, e->szNewFileName);
  if (e->bPartCopy) {
    const u32 left = e->ulFileLen - e->ulCopied;
    const u32 part = left < MMC_WR_PART_LEN ? left : MMC_WR_PART_LEN;
    if (STOR_CopyPartFile(e->szOldFilePath, e->szNewFileName, e->ulCopied, part) != 0) {
      TracePrintf("[%s][%d] STOR_CopyPartFile file(%s) to file (%s) fail\n", __FUNCTION__, __LINE__,
                  e->szOldFilePath, e->szNewFileName);
      DropHead(e);
      return -1;
    }
    e->ulCopied += part;
    if (e->ulCopied < e->ulFileLen) {
      TracePrintf("[%s %d] %s had write (%d), fileLen (%d)\n", __FUNCTION__, __LINE__, e->szNewFileName, e->ulCopied,
                  e->ulFileLen);
      return 2;
    }
    TracePrintf("[%s %d] %s finish\n", __FUNCTION__, __LINE__, e->szNewFileName);
  } else if (STOR_CopyFile(e->szOldFilePath, e->szNewFileName) != 0) {
    TracePrintf("[%s %d] STOR_CopyFile failed! old:%s new:%s\n", __FUNCTION__, __LINE__, e->szOldFilePath,
                e->szNewFileName);
    // Removed from the queue with its entry: a freed entry still queued
    // would be handled again (and a reused one handled twice).
    DropHead(e);
    return 1;
  }
  if (e->ulParam == 1) {
    STOR_DeleteFile(e->szOldFileName);
    if (STOR_InsertFileByName(e->szNewFileName) != 0) {
      TracePrintf("[%s][%d] insert file(%s) to db fail!\n", __FUNCTION__, __LINE__, e->szNewFileName);
      DropHead(e);
      return -1;
    }
  } else {
    DISKA_RemoveFile(e->szOldFilePath);
  }
  return 0;
}

}  // namespace

void MMCWRInit() {
  std::lock_guard<std::mutex> l(m_stMMCWRSem);
  for (MMC_S_WRITE_FILE& e : m_pstMmcWriteFile) ReleaseFileInfo(&e);
  std::memset(&m_stMmcWriteFileQue, 0, sizeof m_stMmcWriteFileQue);
  s_preferred = kNoChannel;
  MP4_RegWriterWake(Wake);
}

u32 MMC_WriteFileToSdCard(MEM_S_FRAME_NODE* node, const char* source, const char* name, u32 param) {
  if (!name) {
    if (node) MEM_FreeMem(node);
    return 1;
  }
  std::lock_guard<std::mutex> l(m_stMMCWRSem);
  MMC_S_WRITE_FILE* e = GetWriteFileInfo();
  if (!e) {
    TracePrintf("[%s %d] MMCWRGetWriteFileInfo failed!\n", __FUNCTION__, __LINE__);
    if (node) MEM_FreeMem(node);
    return 1;
  }
  std::memset(e, 0, sizeof *e);
  e->ulParam = param;
  if (!node) {
    if (!source) return 1;
    std::snprintf(e->szOldFilePath, sizeof e->szOldFilePath, "%s", source);
    const char* slash = std::strrchr(e->szOldFilePath, '/');
    if (!slash || slash[1] == '\0') {
      TracePrintf("[%s %d] MMCWRGetWriteFileInfo Para %s error!\n", __FUNCTION__, __LINE__, source);
      ReleaseFileInfo(e);
      return 1;
    }
    std::snprintf(e->szOldFileName, sizeof e->szOldFileName, "%s", slash + 1);
    TracePrintf("[%s %d] pOldPath %s ; szOldFileName %s ; pszTemp %s \n", __FUNCTION__, __LINE__, source,
                e->szOldFileName, slash);
    e->enType = kCopy;
    const u32 len = get_file_size(e->szOldFilePath);
    if (len >= MMC_WR_PART_MIN) {
      e->bPartCopy = 1;
      e->ulFileLen = len;
      e->ulCopied = 0;
    }
  } else {
    e->pstMemNode = node;
    e->enType = kMemNode;
  }
  std::snprintf(e->szNewFileName, sizeof e->szNewFileName, "%s", name);
  TracePrintf("[%s %d] type:%d file:%s\n", __FUNCTION__, __LINE__, e->enType, name);
  if (QueIn(e) != 0) {
    TracePrintf("[%s %d] MMCWRQueIn failed!\n", __FUNCTION__, __LINE__);
    ReleaseFileInfo(e);
    return 1;
  }
  Wake();
  return 0;
}

i32 MMCWriteFileHandle() {
  MMC_S_WRITE_FILE* e = nullptr;
  {
    std::lock_guard<std::mutex> l(m_stMMCWRSem);
    if (QueRead(&e) != 0) {
      TracePrintf("[%s %d] MMCWRQueRead failed!\n", __FUNCTION__, __LINE__);
      return 1;
    }
  }
  if (e->szNewFileName[0] == '\0') {
    TracePrintf("[%s][%d] error, szNewFileName is empty, failed!\n", __FUNCTION__, __LINE__);
    DropHead(e);
    return 1;
  }
  i32 ret;
  if (e->enType == kMemNode) {
    ret = WriteMemNode(e);
  } else if (e->enType == kCopy) {
    ret = CopyFile(e);
    if (ret == 2) return 0;  // a part: the rest on the next call
  } else {
    TracePrintf("[%s %d] pstInfo->enType error!\n", __FUNCTION__, __LINE__);
    DropHead(e);
    return 1;
  }
  if (ret != 0) return ret;
  DropHead(e);
  MMCRequestSync();
  return 0;
}

i32 MMCWRFindNeedWriteFile() {
  std::lock_guard<std::mutex> l(m_stMMCWRSem);
  const u32 n = QueNum();
  if (n == 0) return 1;
  TracePrintf("[%s][%d] slNum(%d)\n", __FUNCTION__, __LINE__, n);
  return 0;
}

u32 MMCWRQueGetNum() {
  std::lock_guard<std::mutex> l(m_stMMCWRSem);
  return QueNum();
}

void MMCWRRunOnce() {
  ClearWake();
  u32 index = 0;
  const u32 choice = MP4_FindNeedWriteChannel(s_preferred, &index);
  if (choice != 3) s_preferred = index;
  switch (choice) {
    case 0:
      s_preferred = kNoChannel;
      MP4_CloseFileByIndex(index);
      break;
    case 1:
      MP4_WriteDataToSdCardByIndex(index);
      break;
    case 2:
      if (MMCWRQueGetNum() > 0) {
        MMCWriteFileHandle();
      } else {
        // A ring holding less than a block writes nothing: that pass was
        // an idle one. Recording at 8 Mbit/s fills a block every quarter
        // second; the writer wakes the task when it does.
        const u64 before = MP4_GetAllWriteLen();
        MP4_WriteDataToSdCardByIndex(index);
        if (MP4_GetAllWriteLen() == before) {
          WaitForWork();
          return;
        }
      }
      break;
    default:
      if (MMCWRQueGetNum() > 0) {
        MMCWriteFileHandle();
      } else {
        WaitForWork();
        return;
      }
      break;
  }
  SleepMs(1);
}
