// The write-behind ring of an MP4 packet channel: append and flush.
#include "mp4/mp4_ring.h"

#include "platform/plat_card.h"

#include <cstring>

#include "mp4/mp4_enc_internal.h"
#include "mp4/mp4_trace.h"

static u32 m_ulMemMultiple = 1;

u32 H264_GetMemMultiple() { return m_ulMemMultiple; }

void H264_SetMemMultiple(u32 ulMultiple) {
  if (ulMultiple != 0) {
    m_ulMemMultiple = ulMultiple;
  }
}

u32 H264_GetRingSize() { return m_ulMemMultiple * MP4_RING_UNIT; }

std::mutex& MP4_FlushLock() {
  static std::mutex s_mtx;
  return s_mtx;
}

std::mutex& MP4_CardLock() {
  static std::mutex s_mtx;
  return s_mtx;
}

u32 H264_FlushInit() {
  (void)MP4_FlushLock();
  return 0;
}

i32 H264_RingAppend(MP4_S_RING* pstRing, const u8* pucData, u32 ulLen) {
  if (pstRing == nullptr || pucData == nullptr || ulLen == 0) {
    return -1;
  }
  const u32 R = H264_GetRingSize();
  const u32 H = MP4_HEADER_AREA;
  u8* buf = pstRing->pucBuf;
  // Only this task moves the write position and the file offset, so they are
  // read here without the lock; the bytes go in first and the positions move
  // afterwards, under the lock, together with the pending length, so that the
  // flushed end (file offset - pending) never counts bytes still in memory.
  u32 write = pstRing->d_write;
  if (pstRing->d_offset < R && pstRing->d_offset + ulLen <= R) {
    // First pass: buffer position = file offset.
    std::memcpy(buf + write, pucData, ulLen);
    write += ulLen;
    if (write == R) {
      write = H;
    }
  } else if (pstRing->d_offset < R) {
    // The first pass ends inside this append: the rest starts the ring at H.
    const u32 first = R - write;
    std::memcpy(buf + write, pucData, first);
    std::memcpy(buf + H, pucData + first, ulLen - first);
    write = H + (ulLen - first);
  } else if (write + ulLen > H + R) {
    const u32 first = H + R - write;
    std::memcpy(buf + write, pucData, first);
    std::memcpy(buf + H, pucData + first, ulLen - first);
    write = H + (ulLen - first);
  } else {
    std::memcpy(buf + write, pucData, ulLen);
    write += ulLen;
    if (write == H + R) {
      write = H;
    }
  }
  std::lock_guard<std::mutex> lock(MP4_FlushLock());
  pstRing->d_write = write;
  pstRing->d_offset += ulLen;
  pstRing->d_buflen += ulLen;
  return 0;
}

i32 H264_RingAppendBE32(MP4_S_RING* pstRing, u32 ulValue) {
  u8 be[4];
  MP4_StoreBE32(be, ulValue);
  return H264_RingAppend(pstRing, be, 4);
}

// Writes n bytes at the read position; true when all of them were written.
static bool WriteAtRead(MP4_S_RING* pstRing, u32 ulLen) {
  // The card's own write behaviour (its speed, its faults) applies first,
  // and the card must hold what the header later describes, even across a
  // power cut: the block leaves the stream's buffer at once.
  return PLAT_CardFwrite(pstRing->fp, pstRing->pucBuf + pstRing->d_read, ulLen);
}

static void AdvanceRead(MP4_S_RING* pstRing, u32 ulLen) {
  const u32 R = H264_GetRingSize();
  pstRing->d_read += ulLen;
  if (pstRing->d_read == R || pstRing->d_read == MP4_HEADER_AREA + R) {
    pstRing->d_read = MP4_HEADER_AREA;
  }
}

// Writes len bytes at the read position with the flush lock released, so
// that the record task goes on appending while a slow card takes them. The
// caller holds the card lock (read position and stream stay as they are) and
// the flush lock in `lock`; the bytes stay counted as pending until written,
// so the appender never reuses them. True when all were written.
static bool WriteUnlocked(MP4_S_RING* pstRing, u32 ulLen, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  const bool ok = WriteAtRead(pstRing, ulLen);
  lock.lock();
  return ok;
}

i32 H264_FlushData(MP4_S_RING* pstRing, u32 bFinish, u32* pulWritten) {
  u32 ulDummy = 0;
  u32* out = pulWritten != nullptr ? pulWritten : &ulDummy;
  *out = 0;
  if (pstRing == nullptr) {
    return -1;
  }
  std::lock_guard<std::mutex> card(MP4_CardLock());
  std::unique_lock<std::mutex> lock(MP4_FlushLock());
  const u32 R = H264_GetRingSize();
  if (!bFinish) {
    if (pstRing->d_buflen < MP4_FLUSH_BLOCK) {
      return 1;
    }
    if (pstRing->fp == nullptr) {
      MP4_TRACE(TRACE_LEVEL_ERROR, "write file fail4, write(%d), read(%d), bufflen(%d), offset(%d)\r\n",
                (int)pstRing->d_write, (int)pstRing->d_read, (int)pstRing->d_buflen, (int)pstRing->d_offset);
      return -1;
    }
    if (!WriteUnlocked(pstRing, MP4_FLUSH_BLOCK, lock)) {
      MP4_TRACE(TRACE_LEVEL_ERROR, "write file fail1, write(%d), read(%d), bufflen(%d), offset(%d)\r\n",
                (int)pstRing->d_write, (int)pstRing->d_read, (int)pstRing->d_buflen, (int)pstRing->d_offset);
      return -1;
    }
    AdvanceRead(pstRing, MP4_FLUSH_BLOCK);
    pstRing->d_buflen -= MP4_FLUSH_BLOCK;
    *out = MP4_FLUSH_BLOCK;
    return 2;
  }

  MP4_TRACE(TRACE_LEVEL_DEBUG, "write file finish, write(%d), read(%d), bufflen(%d), offset(%d)\r\n",
            (int)pstRing->d_write, (int)pstRing->d_read, (int)pstRing->d_buflen, (int)pstRing->d_offset);
  u32 len = 0;
  if (pstRing->d_buflen == 0) {
    return 0;
  }
  if (pstRing->fp == nullptr) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "write file fail4, write(%d), read(%d), bufflen(%d), offset(%d)\r\n",
              (int)pstRing->d_write, (int)pstRing->d_read, (int)pstRing->d_buflen, (int)pstRing->d_offset);
    return -1;
  }
  if (pstRing->d_read < pstRing->d_write) {
    len = pstRing->d_write - pstRing->d_read;
    if (len > MP4_FLUSH_BLOCK) {
      len = MP4_FLUSH_BLOCK;
    }
    if (!WriteUnlocked(pstRing, len, lock)) {
      MP4_TRACE(TRACE_LEVEL_ERROR, "write file fail2, write(%d), read(%d), bufflen(%d), offset(%d)\r\n",
                (int)pstRing->d_write, (int)pstRing->d_read, (int)pstRing->d_buflen, (int)pstRing->d_offset);
      return -1;
    }
    AdvanceRead(pstRing, len);
  } else {
    // The pending bytes wrap: write up to the end of the current pass.
    const u32 end = (pstRing->d_read % MP4_FLUSH_BLOCK == 0) ? R : MP4_HEADER_AREA + R;
    len = end - pstRing->d_read;
    if (len > MP4_FLUSH_BLOCK) {
      len = MP4_FLUSH_BLOCK;
    }
    if (!WriteUnlocked(pstRing, len, lock)) {
      MP4_TRACE(TRACE_LEVEL_ERROR, "write file fail3, write(%d), read(%d), bufflen(%d), offset(%d)\r\n",
                (int)pstRing->d_write, (int)pstRing->d_read, (int)pstRing->d_buflen, (int)pstRing->d_offset);
      return -1;
    }
    pstRing->d_read += len;
    if (pstRing->d_read == end) {
      pstRing->d_read = MP4_HEADER_AREA;
    }
  }
  pstRing->d_buflen -= len;
  *out = len;
  return (pstRing->d_buflen != 0 && pstRing->d_read != pstRing->d_write) ? 2 : 0;
}

i32 H264_FlushToGrid(MP4_S_RING* pstRing, u32 bFirstPass, u32* pulWritten) {
  *pulWritten = 0;
  std::lock_guard<std::mutex> card(MP4_CardLock());
  std::unique_lock<std::mutex> lock(MP4_FlushLock());
  const u32 R = H264_GetRingSize();
  const u32 base = bFirstPass ? 0u : (u32)MP4_HEADER_AREA;
  const u32 end = bFirstPass ? R : (u32)MP4_HEADER_AREA + R;
  if (pstRing->fp == nullptr || pstRing->d_read < base || pstRing->d_read >= end) {
    return -1;
  }
  const u32 rel = pstRing->d_read - base;
  u32 len = (MP4_FLUSH_BLOCK - rel % MP4_FLUSH_BLOCK) % MP4_FLUSH_BLOCK;
  if (len > pstRing->d_buflen) {
    len = pstRing->d_buflen;
  }
  if (len == 0) {
    return 0;
  }
  if (!WriteUnlocked(pstRing, len, lock)) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s %d] write file fail, write(%d), read(%d), writelen(%d)\r\n", __FUNCTION__,
              __LINE__, (int)pstRing->d_write, (int)pstRing->d_read, (int)len);
    return -1;
  }
  AdvanceRead(pstRing, len);
  pstRing->d_buflen -= len;
  *pulWritten = len;
  return 0;
}
