// Fixed-block pools of the parameter bus.
//
// A pool hands out blocks of one size from a contiguous area made at
// creation. It never refuses for lack of free blocks: an empty pool takes a
// further block from the heap, and that block stays with the pool once
// returned, so a pool grows to the largest number of blocks ever in use at
// once and never shrinks. Pools are never destroyed. Each pool has its own
// semaphore, held only while the free list and the counts change.
#pragma once

#include <semaphore.h>

#include <cstddef>

#include "runtime/bsp_types.h"

// Result codes of the pools.
enum : u32 {
  DATM_MEM_INVALID_PARA = 2,        // block size below 4
  DATM_MEM_NULL_PTR = 0x10000001,   // a null argument
  DATM_MEM_NO_MEMORY = 0x10000005,  // the heap refused
  DATM_MEM_SEM_FAIL = 0x10000006,   // the semaphore could not be initialised
};

// One pool; its address is its handle.
struct DATM_S_MEM {
  void* AddrOrg;    // the block area, NBlksOrg blocks; null when not allocated
  void* FreeList;   // first free block; each free block's first word links the next
  sem_t* pSem;      // guards FreeList and the counts
  u32 BlkSize;      // block size asked for (the area's stride may be larger)
  u32 NBlks;        // blocks the pool owns (area plus heap blocks)
  u32 NFree;        // blocks on the free list
  u32 NBlksOrg;     // block count asked for at creation
};

// A snapshot of a pool, as the "dm Info 0" dump prints it.
struct DATM_S_MEM_INFO {
  UPTR AddrOrg;
  UPTR FreeList;
  u32 BlkSize;
  u32 NBlks;
  u32 NFree;
  u32 NUsed;  // NBlks - NFree
  u32 NBlksOrg;
};

// Creates a pool of count blocks of blockSize bytes into *handle. Each block
// is at least pointer-sized and aligned for any type. When the area cannot be
// allocated the pool still exists, empty, and serves every Get from the
// heap. Returns 0, 2 (blockSize below 4), 0x10000001 (null handle),
// 0x10000005 (no memory for the record or its semaphore) or 0x10000006.
u32 DATMCreateMem(u32 blockSize, u32 count, DATM_S_MEM** handle);

// Takes one block into *block (not cleared). The lowest free address of a
// fresh pool comes first; a returned block is the next one handed out.
// Returns 0, 0x10000001, or 0x10000005 when the pool is empty and the heap
// refuses (the counts are then as before).
u32 DATMMemGet(DATM_S_MEM* pool, void** block);

// Returns a block taken from this pool; each block exactly once.
// Returns 0 or 0x10000001.
u32 DATMMemPut(DATM_S_MEM* pool, void* block);

// Fills a snapshot of the pool. Returns 0 or 0x10000001.
u32 DATMMemQuery(DATM_S_MEM* pool, DATM_S_MEM_INFO* info);

// The allocator behind every pool allocation (records, semaphores, areas,
// heap blocks); null restores malloc. Its blocks are released with free, so
// it must hand out malloc's memory. Tests use it to make the heap refuse.
typedef void* (*DATM_PF_HEAP_ALLOC)(size_t size);
void DATMMemSetHeapAlloc(DATM_PF_HEAP_ALLOC alloc);
