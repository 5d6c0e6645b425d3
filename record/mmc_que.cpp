// Frame intake of the recording side: the media pool's send function of the
// SD device sorts frames into the two channel queues; the front channel's
// audio and video first pass a small staging queue that releases them in
// time-stamp order. The record tasks (mmc_chan.cpp) read the frame queues.
//
// The send function runs on the producer threads while the pool holds its
// lock, so it never releases a node: a node that finds no room is refused
// and the pool keeps it (a refused node is the pool's to release). Each
// channel's staging and frame queue share one lock.
#include <cstring>
#include <mutex>

#include "media/mem_pool.h"
#include "record/mmc.h"
#include "runtime/bsp_msg.h"
#include "sysm/sysm_model.h"

namespace {

struct Que {
  MEM_S_FRAME_NODE* apNode[MMC_QUE_LEN];
  u32 ulWrite;
  u32 ulRead;
};

struct Balance {
  u32 ulVideoNum;
  u32 ulAudioNum;
  u32 ulVideoOver;
  u32 ulAudioOver;
  MEM_S_FRAME_NODE* apVideo[MMC_BALANCE_LEN];
  MEM_S_FRAME_NODE* apAudio[MMC_BALANCE_LEN];
};

Que m_stMmcQue[MMC_CHAN_NUM];
Balance m_stBlanceQue[MMC_CHAN_NUM];
std::mutex s_lock[MMC_CHAN_NUM];
bool s_takenBefore = false;

u32 Count(const Que& q) { return q.ulWrite >= q.ulRead ? q.ulWrite - q.ulRead : q.ulWrite + MMC_QUE_LEN - q.ulRead; }

bool Full(const Que& q) { return (q.ulWrite + 1) % MMC_QUE_LEN == q.ulRead; }

// Frame queue put with the channel lock held.
i32 PutLocked(u32 ch, MEM_S_FRAME_NODE* node) {
  Que& q = m_stMmcQue[ch];
  if (Full(q)) return -3;
  q.apNode[q.ulWrite] = node;
  q.ulWrite = (q.ulWrite + 1) % MMC_QUE_LEN;
  return 0;
}

MEM_S_FRAME_NODE* PopFront(MEM_S_FRAME_NODE** arr, u32* num) {
  MEM_S_FRAME_NODE* n = arr[0];
  std::memmove(arr, arr + 1, (*num - 1) * sizeof arr[0]);
  arr[--*num] = nullptr;
  return n;
}

// One arrival at the staging queue of `ch` (lock held): own/other are the
// arriving kind's and the other kind's arrays. At most one node of each kind
// moves on; a node whose move finds the frame queue full stays staged. -3
// when the arriving node finds no room at all (it is refused).
i32 BalanceAdd(u32 ch, MEM_S_FRAME_NODE* node, MEM_S_FRAME_NODE** own, u32* ownNum, u32* ownOver,
               MEM_S_FRAME_NODE** other, u32* otherNum) {
  if (*ownNum == MMC_BALANCE_LEN) {
    if (PutLocked(ch, own[0]) != 0) return -3;
    PopFront(own, ownNum);
    ++*ownOver;
  }
  own[(*ownNum)++] = node;
  if (*otherNum == 0) return 0;
  // The other kind's head moves when it is not later than ours (so on equal
  // stamps the head of the other kind moves first).
  if (MMCCompareFrameTime(own[0], other[0]) >= 0) {
    if (PutLocked(ch, other[0]) != 0) return 0;
    PopFront(other, otherNum);
    if (*otherNum == 0) return 0;
  }
  if (MMCCompareFrameTime(own[0], other[0]) < 0 && PutLocked(ch, own[0]) == 0) PopFront(own, ownNum);
  return 0;
}

}  // namespace

void MMC_QueInit() {
  for (u32 ch = 0; ch < MMC_CHAN_NUM; ++ch) {
    std::lock_guard<std::mutex> l(s_lock[ch]);
    std::memset(&m_stMmcQue[ch], 0, sizeof m_stMmcQue[ch]);
    std::memset(&m_stBlanceQue[ch], 0, sizeof m_stBlanceQue[ch]);
  }
  s_takenBefore = false;
}

i32 MMCCompareFrameTime(const MEM_S_FRAME_NODE* a, const MEM_S_FRAME_NODE* b) {
  if (!a || !b) return 0;
  if (a->slSec != b->slSec) return a->slSec > b->slSec ? 1 : -1;
  if (a->slUsec != b->slUsec) return a->slUsec > b->slUsec ? 1 : -1;
  return 0;
}

i32 MMCQuePut(u32 channel, MEM_S_FRAME_NODE* node) {
  if (!node || channel >= MMC_CHAN_NUM) return -1;
  std::lock_guard<std::mutex> l(s_lock[channel]);
  return PutLocked(channel, node);
}

i32 MMCQueGet(u32 channel, MEM_S_FRAME_NODE** node) {
  if (!node || channel >= MMC_CHAN_NUM) return -1;
  std::lock_guard<std::mutex> l(s_lock[channel]);
  Que& q = m_stMmcQue[channel];
  if (q.ulRead == q.ulWrite) {
    *node = nullptr;
    return -2;
  }
  *node = q.apNode[q.ulRead];
  q.apNode[q.ulRead] = nullptr;
  q.ulRead = (q.ulRead + 1) % MMC_QUE_LEN;
  return 0;
}

u32 MMCQueGetNum(u32 channel) {
  if (channel >= MMC_CHAN_NUM) return 0;
  std::lock_guard<std::mutex> l(s_lock[channel]);
  return Count(m_stMmcQue[channel]);
}

i32 MMCFlushChannelQue(u32 channel) {
  if (channel >= MMC_CHAN_NUM) return -1;
  // Taken out under the lock, released after it: a producer may be waiting
  // for this lock while the pool's lock is held.
  MEM_S_FRAME_NODE* out[MMC_QUE_LEN + 2 * MMC_BALANCE_LEN];
  u32 n = 0;
  {
    std::lock_guard<std::mutex> l(s_lock[channel]);
    Que& q = m_stMmcQue[channel];
    while (q.ulRead != q.ulWrite) {
      out[n++] = q.apNode[q.ulRead];
      q.apNode[q.ulRead] = nullptr;
      q.ulRead = (q.ulRead + 1) % MMC_QUE_LEN;
    }
    Balance& b = m_stBlanceQue[channel];
    for (u32 i = 0; i < b.ulVideoNum; ++i) out[n++] = b.apVideo[i];
    for (u32 i = 0; i < b.ulAudioNum; ++i) out[n++] = b.apAudio[i];
    std::memset(&b, 0, sizeof b);
  }
  for (u32 i = 0; i < n; ++i) MEM_FreeMem(out[i]);
  return 0;
}

void MMC_GetBalanceCounts(u32 channel, u32 out[4]) {
  if (channel >= MMC_CHAN_NUM || !out) return;
  std::lock_guard<std::mutex> l(s_lock[channel]);
  const Balance& b = m_stBlanceQue[channel];
  out[0] = b.ulVideoNum;
  out[1] = b.ulAudioNum;
  out[2] = b.ulVideoOver;
  out[3] = b.ulAudioOver;
}

i32 MMCChannelInput(u32 channel, MEM_S_FRAME_NODE* node) {
  if (channel >= MMC_CHAN_NUM || !node) return -1;
  const u32 t = node->enResType;
  const bool video = t == DEV_RES_VIDEO_BIG || t == DEV_RES_VIDEO_SMALL;
  if (!video && t != DEV_RES_AUDIO) return -1;
  std::lock_guard<std::mutex> l(s_lock[channel]);
  if (!MMC_IsNormalFrameRate()) return PutLocked(channel, node);
  Balance& b = m_stBlanceQue[channel];
  if (video) return BalanceAdd(channel, node, b.apVideo, &b.ulVideoNum, &b.ulVideoOver, b.apAudio, &b.ulAudioNum);
  return BalanceAdd(channel, node, b.apAudio, &b.ulAudioNum, &b.ulAudioOver, b.apVideo, &b.ulVideoNum);
}

i32 MMCRecvMemCallback(MEM_S_FRAME_NODE* node, MEM_S_DEV_INFO*) {
  if (!node) return -1;
  if (!MMC_GetDiskUseable()) {
    if (SYSM_GetCurModuleSupport(SYSM_MODULE_BACKUP_STORAGE) == 0 || !s_takenBefore) return -1;
  }
  s_takenBefore = true;
  switch (node->enResType) {
    case DEV_RES_VIDEO_BIG:
    case DEV_RES_AUDIO:
      if (MMCRecordSwitchIsStop(MMC_CHAN_FRONT)) return -1;
      // A node without room is refused: the pool keeps (and releases) it.
      return MMCChannelInput(MMC_CHAN_FRONT, node) == 0 ? 0 : -1;
    case DEV_RES_JPEG:
      return static_cast<i32>(
          SendMessage(BSP_QUEUE_VIDC, BSP_QUEUE_MMC, MMC_SNAP, 2, BSP_PtrToWord(node), 0));
    case DEV_RES_REAR_VIDEO:
      if (MMCRecordSwitchIsStop(MMC_CHAN_REAR)) return -1;
      return MMCQuePut(MMC_CHAN_REAR, node) == 0 ? 0 : -1;
    default:
      return -1;
  }
}
