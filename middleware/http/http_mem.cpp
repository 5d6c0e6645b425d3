// HttpMalloc and friends: malloc, or the size-class allocator once enabled.
#include "middleware/http/http_mem.h"

#include <atomic>
#include <cstring>

#include "middleware/http/os_adapter.h"

namespace {
// Every wrapper reads this flag afresh on each call and no block records its origin, so changing
// it between an allocation and its release would hand the block to the wrong allocator.
std::atomic<u32> g_bUseMemMgt{0};
}

void* HttpMalloc(u32 ulSize) { return g_bUseMemMgt.load() ? SP_MemAlloc(ulSize) : OS_ADAPTER_MallocRaw(ulSize); }

void* HttpMallocZero(u32 ulSize) {
  void* p = HttpMalloc(ulSize);
  if (p != nullptr) memset(p, 0, ulSize);
  return p;
}

void HttpFree(void* pBlock) {
  if (g_bUseMemMgt.load()) {
    SP_MemFree(pBlock);
  } else {
    OS_ADAPTER_Free(pBlock);
  }
}

void* HttpRealloc(void* pBlock, u32 ulSize) {
  return g_bUseMemMgt.load() ? SP_MemRealloc(pBlock, ulSize) : OS_ADAPTER_Realloc(pBlock, ulSize);
}

u32 QMW_HTTP_MemMgtInit(SP_S_MEM_CFG* pstTable, u32 ulCount) {
  if (pstTable == nullptr || ulCount == 0) return QMW_HTTP_ERR_ARG;
  // SP_MemRegionInit reports success without applying the table when a region exists, so a second
  // enable is refused here.
  if (g_bUseMemMgt.load()) return QMW_HTTP_ERR_MEMMGT;
  if (SP_MemRegionInit(pstTable, ulCount) != 0) return QMW_HTTP_ERR_MEMMGT;
  // Raised only after set-up succeeds, so a failed set-up leaves HttpMalloc on malloc.
  g_bUseMemMgt.store(1);
  return QMW_HTTP_OK;
}

void QMW_HTTP_MemMgtExit() {
  if (!g_bUseMemMgt.load()) return;
  SP_MemRegionDestroy();
  g_bUseMemMgt.store(0);
}

u32 QMW_HTTP_MemMgtEnabled() { return g_bUseMemMgt.load(); }
