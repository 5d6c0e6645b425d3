// Fixed-block pools that grow from the heap and never shrink.
#include "datm/datm_mem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "datm/datm_sem.h"
#include "datm/datm_trace.h"

namespace {

std::atomic<DATM_PF_HEAP_ALLOC> s_heapAlloc{nullptr};

void* HeapAlloc(size_t size) {
  DATM_PF_HEAP_ALLOC fn = s_heapAlloc.load(std::memory_order_relaxed);
  return fn ? fn(size) : std::malloc(size);
}

// Distance between blocks: room for the free-list link, and every block
// aligned as malloc aligns (so the records may hold pointers on any host).
size_t Stride(u32 blockSize) {
  size_t s = blockSize < sizeof(void*) ? sizeof(void*) : blockSize;
  const size_t a = alignof(std::max_align_t);
  return (s + a - 1) / a * a;
}

// The free-list link kept in a free block's first word.
void* NextOf(void* block) {
  void* next;
  std::memcpy(&next, block, sizeof next);
  return next;
}
void SetNext(void* block, void* next) { std::memcpy(block, &next, sizeof next); }

}  // namespace

void DATMMemSetHeapAlloc(DATM_PF_HEAP_ALLOC alloc) { s_heapAlloc.store(alloc, std::memory_order_relaxed); }

u32 DATMCreateMem(u32 blockSize, u32 count, DATM_S_MEM** handle) {
  if (blockSize < 4) {
    DATM_TRACE(DATM_MOD_MEM, DATM_TRACE_ERR, "DATM_MEM_INVALID_PARA!");
    return DATM_MEM_INVALID_PARA;
  }
  if (!handle) {
    DATM_TRACE(DATM_MOD_MEM, DATM_TRACE_ERR, "addr is null!!");
    return DATM_MEM_NULL_PTR;
  }
  auto* pool = static_cast<DATM_S_MEM*>(HeapAlloc(sizeof(DATM_S_MEM)));
  if (!pool) {
    DATM_TRACE(DATM_MOD_MEM, DATM_TRACE_ERR, "DATM_S_MEM malloc fail!");
    return DATM_MEM_NO_MEMORY;
  }
  std::memset(pool, 0, sizeof *pool);
  pool->BlkSize = blockSize;
  pool->pSem = static_cast<sem_t*>(HeapAlloc(sizeof(sem_t)));
  if (!pool->pSem) {
    DATM_TRACE(DATM_MOD_MEM, DATM_TRACE_ERR, "sem_t malloc fail!");
    std::free(pool);
    return DATM_MEM_NO_MEMORY;
  }
  if (!DATMSemInit(pool->pSem, 1)) {
    DATM_TRACE(DATM_MOD_MEM, DATM_TRACE_ERR, "Sem Init Fail!");
    std::free(pool->pSem);
    std::free(pool);
    return DATM_MEM_SEM_FAIL;
  }
  if (count != 0) {
    pool->NBlksOrg = count;
    size_t stride = Stride(blockSize);
    auto* area = static_cast<unsigned char*>(HeapAlloc(stride * count));
    if (area) {
      std::memset(area, 0, stride * count);
      // Link in address order; the last link stays null.
      for (u32 i = 0; i + 1 < count; ++i) SetNext(area + i * stride, area + (i + 1) * stride);
      pool->AddrOrg = area;
      pool->FreeList = area;
      pool->NBlks = count;
      pool->NFree = count;
    } else {
      DATM_TRACE(DATM_MOD_MEM, DATM_TRACE_ERR, "Org Mem Malloc Fail!");
    }
  }
  *handle = pool;
  return 0;
}

u32 DATMMemGet(DATM_S_MEM* pool, void** block) {
  if (!pool || !block) {
    DATM_TRACE(DATM_MOD_MEM, DATM_TRACE_ERR, "addr is null!!");
    return DATM_MEM_NULL_PTR;
  }
  {
    DATMSemLock lock(pool->pSem);
    if (pool->NFree > 0) {
      void* head = pool->FreeList;
      pool->FreeList = NextOf(head);
      --pool->NFree;
      *block = head;
      return 0;
    }
    // Count the block before it exists, so that NFree <= NBlks holds for
    // anyone reading the counts while the heap is asked outside the lock.
    ++pool->NBlks;
  }
  void* fresh = HeapAlloc(Stride(pool->BlkSize));
  if (!fresh) {
    DATM_TRACE(DATM_MOD_MEM, DATM_TRACE_ERR, "DATM_MEM_SYSMEM_FAIL");
    DATMSemLock lock(pool->pSem);
    --pool->NBlks;
    return DATM_MEM_NO_MEMORY;
  }
  *block = fresh;
  return 0;
}

u32 DATMMemPut(DATM_S_MEM* pool, void* block) {
  if (!pool || !block) {
    DATM_TRACE(DATM_MOD_MEM, DATM_TRACE_ERR, "addr is null!!");
    return DATM_MEM_NULL_PTR;
  }
  DATMSemLock lock(pool->pSem);
  SetNext(block, pool->FreeList);
  pool->FreeList = block;
  ++pool->NFree;
  return 0;
}

u32 DATMMemQuery(DATM_S_MEM* pool, DATM_S_MEM_INFO* info) {
  if (!pool || !info) {
    DATM_TRACE(DATM_MOD_MEM, DATM_TRACE_ERR, "addr is null!!");
    return DATM_MEM_NULL_PTR;
  }
  DATMSemLock lock(pool->pSem);
  info->AddrOrg = BSP_PtrToWord(pool->AddrOrg);
  info->FreeList = BSP_PtrToWord(pool->FreeList);
  info->BlkSize = pool->BlkSize;
  info->NBlks = pool->NBlks;
  info->NFree = pool->NFree;
  info->NUsed = pool->NBlks - pool->NFree;
  info->NBlksOrg = pool->NBlksOrg;
  return 0;
}
