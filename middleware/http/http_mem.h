// The HTTP engine's memory: HttpMalloc/HttpFree (declared in qmw_http.h) come
// from malloc, or from the size-class allocator below once it is enabled.
// The allocator hands out small blocks (up to 512 bytes) from pre-grown
// 8 KiB slabs in constant time under one lock and takes larger requests from
// malloc. Nothing in the system enables it; it may be switched only while no
// engine memory is outstanding, since a block must go back the way it came.
#pragma once

#include "middleware/http/qmw_http.h"

// One row of the allocator's configuration table.
struct SP_S_MEM_CFG {
  u32 ulSlabCount;  // slabs grown at set-up (0 is taken as 1 and written back)
  u32 ulBlockSize;  // a power of two from 8 to 4096
};

enum : u32 {
  SP_MEM_CLASSES = 10,     // block sizes 8 .. 4096
  SP_MEM_SLAB_BYTES = 8192,
};

// Enables the allocator for HttpMalloc/HttpFree. 0x76000002 for a null table
// or count 0; 0x76000010 when already enabled or when set-up fails.
u32 QMW_HTTP_MemMgtInit(SP_S_MEM_CFG* pstTable, u32 ulCount);
// Disables it again (when enabled).
void QMW_HTTP_MemMgtExit();
// 1 while the allocator serves HttpMalloc.
u32 QMW_HTTP_MemMgtEnabled();

// Sets up the classes of the table (at most 10 rows): 0, -1 when memory or
// the lock cannot be had, -5 for a bad table (block size not a power of two
// in 8..4096). Already set up: 0 and no change.
i32 SP_MemRegionInit(SP_S_MEM_CFG* pstTable, u32 ulCount);
// A block of at least ulSize bytes, aligned for any type; null for 0 or when
// memory runs out.
void* SP_MemAlloc(u32 ulSize);
void* SP_MemCalloc(u32 ulCount, u32 ulSize);
// Frees a block of SP_MemAlloc; null is ignored.
void SP_MemFree(void* pBlock);
// Resizes keeping min(old, new) bytes; null block allocates, size 0 frees.
// On failure null is returned and the old block stays valid.
void* SP_MemRealloc(void* pBlock, u32 ulSize);
// Tears the region down and returns its slabs.
void SP_MemRegionDestroy();

// Introspection for tests: the block size serving slot k (0 when empty), and
// a class's slab count and high-water mark.
u32 SP_MemSlotBlockSize(u32 ulSlot);
u32 SP_MemClassSlabs(u32 ulBlockSize, u32* pulHighWater);
// 1 when the block came from a slab, 0 for a large (malloc) block.
u32 SP_MemIsSlabBlock(const void* pBlock);
