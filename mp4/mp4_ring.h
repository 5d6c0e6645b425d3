// The write-behind ring of an MP4 packet channel.
//
// Each channel owns one buffer of H + R bytes (H = 0x28000 header area, R =
// memory multiple x 6 MiB). While the file offset has not passed R, buffer
// position and file offset are equal: the header image at [0, header length)
// and the payload behind it up to R, where the write position wraps to H.
// From then on the ring is [H, H + R). Blocks of 256 KiB written to the card
// therefore start at file offsets that are multiples of 256 KiB in the first
// pass, and at H + k x 256 KiB in the buffer in later passes.
//
// The record task appends (write position, file offset); the writer task
// flushes (read position). Write position, file offset and pending length
// change together under the flush lock (m_stFlushSem), after the bytes are
// in the buffer, so that a reader under the lock sees file offset - pending
// as exactly the bytes handed to the file.
#pragma once

#include <cstdio>
#include <mutex>

#include "runtime/bsp_types.h"

enum : u32 {
  MP4_RING_UNIT = 6u * 1024 * 1024,  // ring size = multiple x this
  MP4_FLUSH_BLOCK = 0x40000,         // 256 KiB
};

typedef struct {
  u8* pucBuf;         // H + R bytes, allocated by MP4_EncInit
  u32 d_write;        // write position
  u32 d_read;         // read position
  FILE* fp;           // destination stream
  u32 d_buflen;       // pending: appended and not yet written
  u32 d_offset;       // bytes appended to the file since its start (header included)
  u32 ulNoChangeNum;  // space check: checks with an unchanged pending length
  u32 ulLastBufLen;   // space check: pending length at the previous check
} MP4_S_RING;

// Ring size multiplier (1 until MP4_EncInit sets it).
u32 H264_GetMemMultiple();
void H264_SetMemMultiple(u32 ulMultiple);
// R = multiple x 6 MiB.
u32 H264_GetRingSize();

// Creates the flush lock. 0 (always; the lock is a process mutex).
u32 H264_FlushInit();

// Held by whoever writes a ring's stream or moves its read position or
// stream (the flushes below, a rewind, a switch of stream, a close), taken
// before the flush lock. A flush writes its block with only this lock held:
// the flush lock, which the record task takes for every frame, is free
// while a slow card takes the block.
std::mutex& MP4_CardLock();

// Appends n bytes (the caller checked the space). 0, or -1 for a null ring
// or data or n == 0.
i32 H264_RingAppend(MP4_S_RING* pstRing, const u8* pucData, u32 ulLen);
// Appends a big-endian 32-bit value.
i32 H264_RingAppendBE32(MP4_S_RING* pstRing, u32 ulValue);

// Writes ring data to the ring's stream, under the card lock.
// Not finishing: one 256 KiB block when at least that much is pending (2), else
// nothing (1). Finishing: up to 256 KiB of what remains; 2 while more remains,
// 0 when everything is written. -1 on a missing stream or a short write.
// *pulWritten receives the bytes written by this call.
i32 H264_FlushData(MP4_S_RING* pstRing, u32 bFinish, u32* pulWritten);


// After the read position was moved back to a frame (re-open after a pause,
// backup start): writes from it up to the next 256 KiB boundary of the
// block grid of its pass (bFirstPass: multiples of 256 KiB from 0, else
// from H), at most the pending length, so that whole blocks follow. 0, or
// -1 on a missing stream, a position outside the pass or a failed write.
i32 H264_FlushToGrid(MP4_S_RING* pstRing, u32 bFirstPass, u32* pulWritten);
