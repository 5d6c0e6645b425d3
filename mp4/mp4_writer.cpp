// The MP4 writer's SD-card side, run by the writer task: which channel to
// serve, writing one block of a ring, the header refresh every 20 MiB of
// video, and closing finished files.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "mp4/mp4_enc_internal.h"
#include "mp4/mp4_trace.h"
#include "platform/plat_card.h"

namespace {

const u64 kRefreshBytes = 0x1400000;  // 20 MiB of video between header refreshes
// Stall detection counts the writer task's passes as milliseconds of its
// pausing: a pass that follows a longer pause (the task waits up to
// MP4_WRITER_IDLE_MS for work) counts for every millisecond it waited, so
// 2000 passes stay about 2 s however often the task looks. Time spent
// writing or closing (a slow card) is no pause: such a pass counts once.
const u32 kStallPasses = 2000;
const u32 kLongestPause = MP4_WRITER_IDLE_MS;
const u32 kCloseBlocksPerCall = 4;
const u32 kOneMiB = 0x100000;
const u32 kFailRetryMs = 1000;  // wait after a first failed card write

u32 Pending(const MP4_S_PACKET_INFO* p) {
  std::lock_guard<std::mutex> lock(MP4_FlushLock());
  return p->stRing.d_buflen;
}

void AddWriteLen(u32 n) { __atomic_add_fetch(&m_ullAllWriteLen, (u64)n, __ATOMIC_ACQ_REL); }

// 0 close, 1 write, 2 skip (card gone or paused), 3 backup to write.
u32 MP4GetChannelWriteState(const MP4_S_PACKET_INFO* p) {
  switch (p->enDiskState) {
    case MP4_DISK_CLOSE:
      return 0;
    case MP4_DISK_GONE:
      return (p->bBackup && p->ulPacketState == MP4_PACKET_BACKUP) ? 3 : 2;
    case MP4_DISK_PAUSE:
      return 2;
    default:
      return 1;
  }
}

// Writes the header for a file being closed. Frames whose bytes never
// reached the file (a close without flushing the rest, a failed flush) are
// left out, so the file never describes data it does not hold, and a free
// box covers everything behind mdat (bytes of a frame that reached the card
// only in part, what the reused file held before) up to the file's end,
// which keeps its pre-allocated size.
void WriteCloseHeader(MP4_S_PACKET_INFO* p) {
  std::lock_guard<std::mutex> card(MP4_CardLock());
  std::lock_guard<std::mutex> lock(MP4_FlushLock());
  const u32 flushed = MP4FlushedEnd(p);
  if (flushed < p->stHeader.ulUsed) {
    // Not even the header image reached the file yet: write it first.
    if (std::fseek(p->fp, 0, SEEK_SET) != 0 || !PLAT_CardFwrite(p->fp, p->stHeader.pucBuf, p->stHeader.ulUsed)) {
      MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d] write file fail!\n", __FUNCTION__, __LINE__);
      return;
    }
  }
  u32 end = 0;
  if (MP4UpdateFileHeader(p, nullptr, p->stRing.d_buflen == 0 ? UINT32_MAX : flushed, &end) == 0) {
    MP4EndFileData(p->fp, end);
  }
}

void FreeChannel(MP4_S_PACKET_INFO* p) {
  p->bWriting = 0;
  p->bHeaderWritten = 0;
  std::lock_guard<std::mutex> card(MP4_CardLock());
  std::lock_guard<std::mutex> lock(MP4_FlushLock());  // live-header readers check name and state
  p->fp = nullptr;
  p->stRing.fp = nullptr;
  p->stRing.d_buflen = 0;
  p->enWriteErrFlag = MP4_ERR_NONE;
  p->ulWriteFailNum = 0;
  p->bBackup = 0;
  p->enDiskState = MP4_DISK_CLOSE;
  p->szFileName[0] = '\0';
  p->ulPacketState = MP4_PACKET_FREE;
}

// The stream, which the record task sets at file start.
FILE* Stream(const MP4_S_PACKET_INFO* p) {
  std::lock_guard<std::mutex> lock(MP4_FlushLock());
  return p->fp;
}

u64 VideoTotal(const MP4_S_PACKET_INFO* p) { return __atomic_load_n(&p->ullVideoTotal, __ATOMIC_ACQUIRE); }

// When the writer task last selected, wrote or closed (steady clock, ns).
std::atomic<i64> s_lastBusyNs{0};

i64 NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Marks the end of a card action when it goes out of scope.
struct BusyUntilReturn {
  ~BusyUntilReturn() { s_lastBusyNs.store(NowNs(), std::memory_order_relaxed); }
};

// The passes this selection pass stands for: the milliseconds the task
// paused since it was last busy, at least 1 and at most the longest pause.
u32 PassesSinceLast() {
  const i64 now = NowNs();
  const i64 ms = (now - s_lastBusyNs.exchange(now, std::memory_order_relaxed)) / 1000000;
  return ms < 1 ? 1 : ms > kLongestPause ? kLongestPause : (u32)ms;
}

}  // namespace

u32 MP4NormalClose(u32 ulIndex) {
  if (m_astPacketList == nullptr || ulIndex >= m_ulMp4PacketChannel) {
    return MP4_E_NO_CHANNEL;
  }
  MP4_S_PACKET_INFO* p = &m_astPacketList[ulIndex];
  std::lock_guard<std::mutex> chanLock(MP4_ChannelLock(ulIndex));
  if (p->ulPacketState == MP4_PACKET_FREE) {
    return 0;  // closed already by the other side
  }
  MP4_TRACE(TRACE_LEVEL_DEBUG, "MP4NormalClose Idx(%d) state(%d) err(%d). file(%s),buf(%d),size(%d)\n", (int)ulIndex,
            (int)p->ulPacketState, (int)p->enWriteErrFlag, p->szFileName, (int)Pending(p),
            (int)p->stRing.d_offset);
  p->bWriting = 1;
  u32 blocks = 0;
  while (p->ulPacketState == MP4_PACKET_FINISH && p->enWriteErrFlag == MP4_ERR_NONE) {
    u32 written = 0;
    const i32 res = H264_FlushData(&p->stRing, 1, &written);
    AddWriteLen(written);
    if (res != 2) {
      break;
    }
    if (++blocks >= kCloseBlocksPerCall) {
      p->bWriting = 0;  // the writer task comes back for the rest
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(p->ulPacketState == MP4_PACKET_BACKUP ? 20 : 1));
  }
  if (p->bBackup == 1) {
    MP4BackupFileClose(p);
  } else {
    if (p->fp != nullptr) {
      WriteCloseHeader(p);
      if (m_pFileCloseFunc != nullptr) {
        m_pFileCloseFunc(p->szFileName, p->fp);
      } else {
        std::fclose(p->fp);
      }
    }
  }
  FreeChannel(p);
  return 0;
}

namespace {

// MP4_FindNeedWriteChannel's answers.
enum : u32 { kClose = 0, kWriteNow = 1, kWriteWhenIdle = 2, kNothing = 3 };

// What one look over the channels found.
struct Survey {
  u32 closeCount = 0;        // channels finished or failed, to be closed
  u32 closeIdx = 0;          // the last of them
  bool closeAtOnce = false;  // closeIdx is a channel whose disk state says close
  bool haveData = false;     // a writing channel has bytes in its ring
  u32 maxIdx = 0;            // the writing channel with the most bytes waiting
  u32 maxLen = 0;
};

// Looks at every channel: which to close, which has the most to write; a
// writing channel whose intake stopped for longer than kStallPasses passes
// is marked stalled (and closed on the next pass).
Survey SurveyChannels(u32 R, u32 passes) {
  Survey sv;
  for (u32 i = 0; i < m_ulMp4PacketChannel; ++i) {
    MP4_S_PACKET_INFO* p = &m_astPacketList[i];
    const u32 state = p->ulPacketState;
    if (state == MP4_PACKET_FINISH || state == MP4_PACKET_FINISH_NOW || p->enWriteErrFlag != 0) {
      if (state != MP4_PACKET_FREE) {
        ++sv.closeCount;
        sv.closeIdx = i;
      }
      continue;
    }
    if ((state != MP4_PACKET_WRITING && state != MP4_PACKET_BACKUP) || Stream(p) == nullptr) {
      continue;
    }
    const u32 ws = MP4GetChannelWriteState(p);
    if (ws == 0) {
      MP4_TRACE(TRACE_LEVEL_DEBUG, "MP4_FindNeedWriteChannel sdCardenState:%d Idx(%d), state(%d), err(%d)\n",
                (int)p->enDiskState, (int)i, (int)state, (int)p->enWriteErrFlag);
      sv.closeIdx = i;
      sv.closeAtOnce = true;
      return sv;
    }
    if (ws == 2) {
      continue;
    }
    if (state == MP4_PACKET_BACKUP && p->ulBackupLimit >= p->ulBackupWritten &&
        p->ulBackupLimit - p->ulBackupWritten <= R - MP4_HEADER_AREA) {
      continue;  // the backup file has no room for another pass of the ring
    }
    const u64 total = VideoTotal(p);
    if (total != p->ullVideoTotalSeen) {
      p->ullVideoTotalSeen = total;
      p->ulStallPassNum = 0;
    } else if ((p->ulStallPassNum += passes) > kStallPasses) {
      p->enWriteErrFlag = MP4_ERR_STALLED;
      MP4WakeWriter();  // the next pass closes it at once
    }
    const u32 len = Pending(p);
    if (len != 0 && len >= sv.maxLen) {
      sv.maxLen = len;
      sv.maxIdx = i;
      sv.haveData = true;
    }
  }
  return sv;
}

// The choice when the fullest ring is at most two thirds full: a channel to
// close first, then the preferred channel with over 1 MiB waiting, then the
// fullest ring.
u32 ChooseBelowTwoThirds(const Survey& sv, u32 R, u32 ulPreferred, bool prefWriting, u32* pulIndex) {
  MP4_S_PACKET_INFO* pref = &m_astPacketList[ulPreferred];
  if (sv.closeCount == 1) {
    MP4_TRACE(TRACE_LEVEL_DEBUG, "[%s %d] CLOSE Idx:%d len:%d\n", "MP4_FindNeedWriteChannel", __LINE__,
              (int)sv.closeIdx, (int)sv.maxLen);
    *pulIndex = sv.closeIdx;
    return kClose;
  }
  if (Pending(pref) > kOneMiB && pref->enDiskState != MP4_DISK_PAUSE && prefWriting) {
    *pulIndex = ulPreferred;
    return kWriteNow;
  }
  *pulIndex = sv.maxIdx;
  return sv.maxLen > R / 4 ? kWriteNow : kWriteWhenIdle;
}

}  // namespace

u32 MP4_FindNeedWriteChannel(u32 ulPreferred, u32* pulIndex) {
  if (pulIndex == nullptr || m_astPacketList == nullptr) {
    return kNothing;
  }
  const u32 R = H264_GetRingSize();
  const Survey sv = SurveyChannels(R, PassesSinceLast());
  if (sv.closeAtOnce || sv.closeCount >= 2 || (!sv.haveData && sv.closeCount == 1)) {
    *pulIndex = sv.closeIdx;
    return kClose;
  }
  if (!sv.haveData) {
    return kNothing;
  }
  if (ulPreferred >= m_ulMp4PacketChannel) {
    // No preferred channel: a quarter-full ring first, then a close.
    if (sv.maxLen > R / 4) {
      *pulIndex = sv.maxIdx;
      return kWriteNow;
    }
    if (sv.closeCount == 1) {
      *pulIndex = sv.closeIdx;
      return kClose;
    }
    *pulIndex = sv.maxIdx;
    return kWriteWhenIdle;
  }
  const u32 prefState = m_astPacketList[ulPreferred].ulPacketState;
  const bool prefWriting = prefState == MP4_PACKET_WRITING || prefState == MP4_PACKET_BACKUP;
  if (sv.maxLen <= (u32)((u64)R * 2 / 3)) {
    return ChooseBelowTwoThirds(sv, R, ulPreferred, prefWriting, pulIndex);
  }
  // A ring over two thirds full: the preferred channel when it is that full
  // too, else the fullest.
  const bool prefFull = prefWriting && Pending(&m_astPacketList[ulPreferred]) > (u32)((u64)R * 2 / 3);
  *pulIndex = prefFull ? ulPreferred : sv.maxIdx;
  MP4_TRACE(TRACE_LEVEL_DEBUG, "[%s %d] NOW Idx:%d len:%d\n", __FUNCTION__, __LINE__, (int)*pulIndex,
            (int)sv.maxLen);
  return kWriteNow;
}

u32 MP4_WriteDataToSdCardByIndex(u32 ulIndex) {
  if (m_astPacketList == nullptr || ulIndex >= m_ulMp4PacketChannel) {
    return MP4_E_NO_CHANNEL;
  }
  MP4_S_PACKET_INFO* p = &m_astPacketList[ulIndex];
  BusyUntilReturn busy;
  const bool backup = p->ulPacketState == MP4_PACKET_BACKUP;
  if (backup && !p->bBackup) {
    MP4_TRACE(TRACE_LEVEL_DEBUG, "[%s %d]ulIndex %d Wait Open File\n", __FUNCTION__, __LINE__, (int)ulIndex);
    return 0;
  }
  p->bWriting = 1;
  u32 written = 0;
  const i32 res = H264_FlushData(&p->stRing, 0, &written);
  AddWriteLen(written);
  if (backup && written != 0) {
    p->ulBackupWritten += written;
    MP4_TRACE(TRACE_LEVEL_DEBUG, "[%s %d] Flush data %d ; ErrorNo %d , read %d, buf %d\n", __FUNCTION__, __LINE__,
              (int)written, (int)p->ulWriteFailNum, (int)p->stRing.d_read, (int)Pending(p));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  const u64 total = VideoTotal(p);
  if (!p->bBackup && total > p->ullRefreshMark + kRefreshBytes) {
    std::lock_guard<std::mutex> card(MP4_CardLock());
    std::lock_guard<std::mutex> lock(MP4_FlushLock());
    if (p->fp != nullptr) {
      p->ullRefreshMark = total;
      // Describe only what is in the file: a power cut after this leaves a
      // header whose every frame can be read.
      MP4UpdateFileHeader(p, nullptr, MP4FlushedEnd(p));
    }
  }
  p->bWriting = 0;
  if (res == -1) {
    if (++p->ulWriteFailNum > 1) {
      p->enWriteErrFlag = MP4_ERR_CARD_WRITE;
    } else {
      // A card pulled out fails its writes before its removal is reported:
      // the next try waits, so that the recording side can pause the file
      // or move it to backup storage instead of closing it as broken.
      std::this_thread::sleep_for(std::chrono::milliseconds(kFailRetryMs));
    }
  }
  if (p->enWriteErrFlag == MP4_ERR_CARD_WRITE) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s %d]ulIndex %d Flush data %d ; ErrorNo %d , enWriteErrFlag %d\n", __FUNCTION__,
              __LINE__, (int)ulIndex, (int)written, (int)p->ulWriteFailNum, (int)p->enWriteErrFlag);
    return MP4_E_WRITE_ERR;
  }
  return 0;
}

u32 MP4_CloseFileByIndex(u32 ulIndex) {
  BusyUntilReturn busy;
  return MP4NormalClose(ulIndex);
}

void MP4_ShowEncInfo(char* pszText, u32 ulSize) {
  if (pszText == nullptr || ulSize == 0) {
    return;
  }
  size_t used = std::strlen(pszText);
  auto add = [&](const char* fmt, auto... args) {
    if (used + 1 < ulSize) {
      const int n = std::snprintf(pszText + used, ulSize - used, fmt, args...);
      if (n > 0) {
        used += ((size_t)n < ulSize - used) ? (size_t)n : ulSize - used - 1;
      }
    }
  };
  const char* line = "===================================================";
  add("%s\r\n", line);
  for (u32 i = 0; m_astPacketList != nullptr && i < m_ulMp4PacketChannel; ++i) {
    const MP4_S_PACKET_INFO* p = &m_astPacketList[i];
    std::lock_guard<std::mutex> lock(MP4_FlushLock());  // one consistent view of the ring
    add("==========index(%d)==========\r\n", (int)i);
    add("%-28s%u\r\n", "ulPacketState:", static_cast<u32>(p->ulPacketState));
    add("%-28s%u\r\n", "enWriteErrFlag:", static_cast<u32>(p->enWriteErrFlag));
    add("%-28s%s\r\n", "bWriting:", p->bWriting ? "writing" : "");
    add("%-28s%u\r\n", "d_write:", p->stRing.d_write);
    add("%-28s%u\r\n", "d_read:", p->stRing.d_read);
    add("%-28s%u\r\n", "d_buflen:", p->stRing.d_buflen);
    add("%-28s%u\r\n", "d_offset:", p->stRing.d_offset);
  }
  add("%s\r\n", line);
}
