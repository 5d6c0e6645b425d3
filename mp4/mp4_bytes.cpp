// Big-endian byte helpers on a bounded buffer descriptor (see mp4_bytes.h).
#include "mp4/mp4_bytes.h"

#include <cstring>

#include "mp4/mp4_trace.h"

// Encodes values most significant byte first into a buffer described by its start, capacity and
// fill level. Appends write at ulUsed and advance it, the 16-bit and 24-bit ones by way of the
// single-byte one. Positioned writes and the read go through Fits and leave ulUsed alone, so a
// field appended earlier can be patched once its value is known.
void H264_PutByte(MP4_S_BUF* pstBuf, u32 ulValue) {
  pstBuf->pucBuf[pstBuf->ulUsed++] = (u8)ulValue;
}

void H264_PutBE16(MP4_S_BUF* pstBuf, u32 ulValue) {
  H264_PutByte(pstBuf, ulValue >> 8);
  H264_PutByte(pstBuf, ulValue);
}

// The casts further down keep the low eight bits, so shifted values need no mask: 0x010203 goes
// out as 01, then 02 03.
void H264_PutBE24(MP4_S_BUF* pstBuf, u32 ulValue) {
  H264_PutByte(pstBuf, ulValue >> 16);
  H264_PutBE16(pstBuf, ulValue);
}

void H264_PutBE32(MP4_S_BUF* pstBuf, u32 ulValue) {
  MP4_StoreBE32(pstBuf->pucBuf + pstBuf->ulUsed, ulValue);
  pstBuf->ulUsed += 4;
}

u32 H264_AppendBytes(MP4_S_BUF* pstBuf, const void* pSrc, u32 ulLen) {
  if (pstBuf == nullptr) {
    return 1;
  }
  if (pSrc == nullptr || ulLen == 0) {
    return 0;
  }
  // Compares against the space left instead of adding, so a huge length cannot wrap; the first
  // test keeps the subtraction from going below zero. With size 100 and 90 used, 10 bytes fit and
  // 11 are refused.
  if (pstBuf->ulSize < pstBuf->ulUsed || pstBuf->ulSize - pstBuf->ulUsed < ulLen) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d] dst_size=%d, used=%d, nbytes=%d!\n", __FUNCTION__, __LINE__,
              (int)pstBuf->ulSize, (int)pstBuf->ulUsed, (int)ulLen);
    return 1;
  }
  std::memcpy(pstBuf->pucBuf + pstBuf->ulUsed, pSrc, ulLen);
  pstBuf->ulUsed += ulLen;
  return 0;
}

u32 H264_AppendString(MP4_S_BUF* pstBuf, const char* pszText) {
  if (pszText == nullptr) {
    return 0;
  }
  return H264_AppendBytes(pstBuf, pszText, (u32)std::strlen(pszText));
}

// Bounds against the capacity, not ulUsed. At offset 98 of 100, two bytes fit and four do not.
static bool Fits(const MP4_S_BUF* pstBuf, u32 ulOffset, u32 ulLen) {
  return pstBuf != nullptr && ulOffset <= pstBuf->ulSize && pstBuf->ulSize - ulOffset >= ulLen;
}

void H264_SetByteAt(MP4_S_BUF* pstBuf, u32 ulOffset, u32 ulValue) {
  if (Fits(pstBuf, ulOffset, 1)) {
    pstBuf->pucBuf[ulOffset] = (u8)ulValue;
  }
}

void H264_SetBE16At(MP4_S_BUF* pstBuf, u32 ulOffset, u32 ulValue) {
  if (Fits(pstBuf, ulOffset, 2)) {
    pstBuf->pucBuf[ulOffset] = (u8)(ulValue >> 8);
    pstBuf->pucBuf[ulOffset + 1] = (u8)ulValue;
  }
}

void H264_SetBE32At(MP4_S_BUF* pstBuf, u32 ulOffset, u32 ulValue) {
  if (Fits(pstBuf, ulOffset, 4)) {
    MP4_StoreBE32(pstBuf->pucBuf + ulOffset, ulValue);
  }
}

void H264_CopyAt(MP4_S_BUF* pstBuf, u32 ulOffset, const void* pSrc, u32 ulLen) {
  if (pSrc != nullptr && Fits(pstBuf, ulOffset, ulLen)) {
    std::memcpy(pstBuf->pucBuf + ulOffset, pSrc, ulLen);
  }
}

u32 H264_GetBE32(const MP4_S_BUF* pstBuf, u32 ulOffset) {
  if (!Fits(pstBuf, ulOffset, 4)) {
    return 0;
  }
  return MP4_LoadBE32(pstBuf->pucBuf + ulOffset);
}
