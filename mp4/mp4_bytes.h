// Big-endian byte helpers on a bounded buffer descriptor.
//
// The MP4 box writers build the header image and the table updates through
// these helpers. All values are written big-endian, as ISO base media files
// require. The fixed-width appends (PutByte/PutBE16/24/32) do not check the
// capacity: the header image is sized so that they never need to. The
// bounded append (H264_AppendBytes) and the positioned writes do check.
#pragma once

#include "runtime/bsp_types.h"

// A byte buffer being filled: ulUsed bytes of ulSize are valid.
typedef struct {
  u8* pucBuf;
  u32 ulSize;
  u32 ulUsed;
} MP4_S_BUF;

// Appends and advances ulUsed.
void H264_PutByte(MP4_S_BUF* pstBuf, u32 ulValue);
void H264_PutBE16(MP4_S_BUF* pstBuf, u32 ulValue);
void H264_PutBE24(MP4_S_BUF* pstBuf, u32 ulValue);
void H264_PutBE32(MP4_S_BUF* pstBuf, u32 ulValue);

// Bounded append of n bytes. Returns 1 for a null descriptor or when
// capacity < used + n (logged), 0 for a null source or n == 0 (nothing
// copied) and after a copy.
u32 H264_AppendBytes(MP4_S_BUF* pstBuf, const void* pSrc, u32 ulLen);
// Appends a string without its terminator (bounded as above).
u32 H264_AppendString(MP4_S_BUF* pstBuf, const char* pszText);

// Writes at an offset without moving ulUsed; nothing is written when the
// value would end past the capacity.
void H264_SetByteAt(MP4_S_BUF* pstBuf, u32 ulOffset, u32 ulValue);
void H264_SetBE16At(MP4_S_BUF* pstBuf, u32 ulOffset, u32 ulValue);
void H264_SetBE32At(MP4_S_BUF* pstBuf, u32 ulOffset, u32 ulValue);
void H264_CopyAt(MP4_S_BUF* pstBuf, u32 ulOffset, const void* pSrc, u32 ulLen);

// Reads a big-endian 32-bit value at an offset (0 past the capacity).
u32 H264_GetBE32(const MP4_S_BUF* pstBuf, u32 ulOffset);

// Plain big-endian stores on raw memory (ring appends, scratch tables).
inline void MP4_StoreBE32(u8* p, u32 v) {
  p[0] = (u8)(v >> 24);
  p[1] = (u8)(v >> 16);
  p[2] = (u8)(v >> 8);
  p[3] = (u8)v;
}
inline u32 MP4_LoadBE32(const u8* p) {
  return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3];
}
