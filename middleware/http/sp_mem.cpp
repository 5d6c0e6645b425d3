// Size-class block allocator behind HttpMalloc (dormant unless enabled).
//
// Ten classes of power-of-two block sizes (8 to 4096 bytes) grow in slabs of
// 8192 bytes. A slab starts with its header and holds as many blocks as fit;
// each block has a header in front of its data: word 0 carries two flag bits
// at the top (00 slab block, 01 large block) and, for slab blocks, the slab
// address shifted right by 2 in the other bits; word 1 the requested size.
// The words are pointer-sized, so the slab address fits on every host.
#include "middleware/http/http_mem.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "middleware/http/os_adapter.h"

namespace {

// Headers and strides are rounded up to this alignment, so the data pointer behind each header
// suits any standard type, as with malloc.
constexpr size_t kAlign = alignof(std::max_align_t);
constexpr size_t AlignUp(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

struct SP_S_HEAP;

// Sits at the front of its own allocation. A slab that fills up leaves the heap's free list but
// stays on the pstNextAll list; its pstNextFree is then stale until SP_MemFree links it in again.
struct SP_S_SLAB {
  u32 ulUsed;          // blocks in use
  u32 ulBlockSize;
  u32 ulBlockCount;
  SP_S_HEAP* pstHeap;
  void* pvFirstFree;   // free blocks chained through their first data word
  SP_S_SLAB* pstNextFree;  // next slab with free blocks
  SP_S_SLAB* pstNextAll;   // every slab of the heap, so destroy can return them
};

struct SP_S_HEAP {
  u32 ulBlockSize;
  u32 ulSlabCount;
  // Starts at twice the configured slab count and rises with growth. SP_MemFree keeps up to half
  // of it, so an idle heap does not shrink below its configured count.
  u32 ulHighWater;
  SP_S_SLAB* pstFirstFree;
  SP_S_SLAB* pstAll;
};

struct SP_S_BLOCK_HDR {
  UPTR ulWord0;
  UPTR ulSize;
};

constexpr size_t kSlabHdr = AlignUp(sizeof(SP_S_SLAB));
constexpr size_t kBlockHdr = AlignUp(sizeof(SP_S_BLOCK_HDR));
constexpr UPTR kFlagShift = sizeof(UPTR) * 8 - 2;
constexpr UPTR kFlagLarge = static_cast<UPTR>(1) << kFlagShift;
// Clears both flag bits. The shift by 2 leaves the top two bits free for them and loses nothing,
// because malloc returns addresses whose low two bits are zero.
constexpr UPTR kAddrMask = kFlagLarge - 1;

struct SP_S_REGION {
  SP_S_HEAP* apstSlot[SP_MEM_CLASSES];
  u32 bInitialised;
};

SP_S_REGION g_sp_memRegion;
SP_S_HEAP g_sp_memHeaps[SP_MEM_CLASSES];
// Guards the region, the heaps and the slab chains. The helpers in this namespace take no lock
// themselves, so callers that touch this state must hold it.
OS_ADAPTER_Mutex m_stRegionLock;

size_t BlockStride(u32 blockSize) { return AlignUp(kBlockHdr + blockSize); }

SP_S_BLOCK_HDR* HeaderOf(void* data) {
  return reinterpret_cast<SP_S_BLOCK_HDR*>(static_cast<u8*>(data) - kBlockHdr);
}

SP_S_SLAB* SlabOf(const SP_S_BLOCK_HDR* h) { return reinterpret_cast<SP_S_SLAB*>((h->ulWord0 & kAddrMask) << 2); }

// Grows a heap by one slab, chaining all its blocks as free.
bool SP_MemGrowHeap(SP_S_HEAP* heap) {
  u8* raw = static_cast<u8*>(malloc(SP_MEM_SLAB_BYTES));
  if (raw == nullptr) return false;
  SP_S_SLAB* slab = reinterpret_cast<SP_S_SLAB*>(raw);
  size_t stride = BlockStride(heap->ulBlockSize);
  slab->ulUsed = 0;
  slab->ulBlockSize = heap->ulBlockSize;
  // With 64-bit pointers the slab header takes 48 bytes and the block header 16, so 8-byte blocks
  // have a stride of 32 and 254 fit; 4096-byte blocks have a stride of 4112 and only one fits.
  slab->ulBlockCount = static_cast<u32>((SP_MEM_SLAB_BYTES - kSlabHdr) / stride);
  slab->pstHeap = heap;
  slab->pvFirstFree = nullptr;
  // Runs backwards so that the finished chain hands out blocks in ascending address order.
  for (u32 i = slab->ulBlockCount; i-- > 0;) {
    void* data = raw + kSlabHdr + i * stride + kBlockHdr;
    *static_cast<void**>(data) = slab->pvFirstFree;
    slab->pvFirstFree = data;
  }
  slab->pstNextFree = heap->pstFirstFree;
  heap->pstFirstFree = slab;
  slab->pstNextAll = heap->pstAll;
  heap->pstAll = slab;
  heap->ulSlabCount++;
  if (heap->ulHighWater < heap->ulSlabCount) heap->ulHighWater = heap->ulSlabCount;
  return true;
}

void UnlinkFree(SP_S_HEAP* heap, SP_S_SLAB* slab) {
  for (SP_S_SLAB** pp = &heap->pstFirstFree; *pp != nullptr; pp = &(*pp)->pstNextFree) {
    if (*pp == slab) {
      *pp = slab->pstNextFree;
      return;
    }
  }
}

// Returns an entirely free slab to the system.
void SP_MemReleaseSlab(SP_S_SLAB* slab) {
  SP_S_HEAP* heap = slab->pstHeap;
  // Both chains must drop the slab before it is freed, or a later allocation or destroy would
  // follow a dangling pointer.
  UnlinkFree(heap, slab);
  for (SP_S_SLAB** pp = &heap->pstAll; *pp != nullptr; pp = &(*pp)->pstNextAll) {
    if (*pp == slab) {
      *pp = slab->pstNextAll;
      break;
    }
  }
  heap->ulSlabCount--;
  free(slab);
}

// Frees slabs whether or not blocks in them are in use, so slab pointers still held by callers
// become invalid. Large blocks are on no list and survive. Clearing the region also resets
// bInitialised.
void FreeAllSlabs() {
  for (SP_S_HEAP& heap : g_sp_memHeaps) {
    while (heap.pstAll != nullptr) {
      SP_S_SLAB* next = heap.pstAll->pstNextAll;
      free(heap.pstAll);
      heap.pstAll = next;
    }
    heap = SP_S_HEAP{};
  }
  memset(&g_sp_memRegion, 0, sizeof(g_sp_memRegion));
}

// Rounds up to the next power: 5 gives 3 (8 bytes), while 8 stays at 3.
u32 CeilLog2(u32 n) {
  u32 k = OS_ADAPTER_Log2(n);
  return (static_cast<u32>(1) << k) == n ? k : k + 1;
}

void* AllocLarge(u32 n) {
  SP_S_BLOCK_HDR* h = static_cast<SP_S_BLOCK_HDR*>(malloc(kBlockHdr + n));
  if (h == nullptr) return nullptr;
  h->ulWord0 = kFlagLarge;
  h->ulSize = n;
  return reinterpret_cast<u8*>(h) + kBlockHdr;
}

}  // namespace

i32 SP_MemRegionInit(SP_S_MEM_CFG* pstTable, u32 ulCount) {
  if (pstTable == nullptr || ulCount > SP_MEM_CLASSES) return -5;
  std::lock_guard<OS_ADAPTER_Mutex> lock(m_stRegionLock);
  // A second initialisation succeeds without looking at its table; new sizes take effect only
  // after a destroy.
  if (g_sp_memRegion.bInitialised) return 0;
  FreeAllSlabs();
  for (u32 i = 0; i < ulCount; ++i) {
    u32 size = pstTable[i].ulBlockSize;
    // The lower limit also guarantees room for the free-chain pointer kept in a free block's data.
    if (size <= 7 || size > 4096 || (size & (size - 1)) != 0) {
      FreeAllSlabs();
      return -5;
    }
    u32 slot = OS_ADAPTER_Log2(size) - 3;
    SP_S_HEAP* heap = &g_sp_memHeaps[slot];
    heap->ulBlockSize = size;
    // The caller's table is changed here: a count of 0 is written back as 1.
    if (pstTable[i].ulSlabCount == 0) pstTable[i].ulSlabCount = 1;
    u32 want = pstTable[i].ulSlabCount;
    heap->ulHighWater = 2 * want;
    for (u32 s = 0; s < want; ++s) {
      if (!SP_MemGrowHeap(heap)) {
        FreeAllSlabs();
        return -1;
      }
    }
    g_sp_memRegion.apstSlot[slot] = heap;
  }
  // Empty slots borrow the next larger heap, working downwards so that a heap spreads over several
  // gaps. With only 256-byte blocks configured (slot 5), slots 4 to 1 point to it too, while slots
  // above 5 stay null.
  for (u32 slot = SP_MEM_CLASSES - 2; slot >= 1; --slot) {
    if (g_sp_memRegion.apstSlot[slot] == nullptr) g_sp_memRegion.apstSlot[slot] = g_sp_memRegion.apstSlot[slot + 1];
  }
  g_sp_memRegion.apstSlot[0] = g_sp_memRegion.apstSlot[1];
  g_sp_memRegion.bInitialised = 1;
  return 0;
}

void* SP_MemAlloc(u32 ulSize) {
  if (ulSize == 0) return nullptr;
  std::lock_guard<OS_ADAPTER_Mutex> lock(m_stRegionLock);
  u32 k = CeilLog2(ulSize);
  SP_S_HEAP* heap = (k <= 9 && g_sp_memRegion.bInitialised) ? g_sp_memRegion.apstSlot[k] : nullptr;
  // A slab is added only when no slab has a free block; if that fails too, the request falls
  // through to a large block.
  if (heap != nullptr && (heap->pstFirstFree != nullptr || SP_MemGrowHeap(heap))) {
    SP_S_SLAB* slab = heap->pstFirstFree;
    void* data = slab->pvFirstFree;
    slab->pvFirstFree = *static_cast<void**>(data);
    slab->ulUsed++;
    // The slab in use is the head of the free list, so unlinking a full one needs no search.
    if (slab->ulUsed == slab->ulBlockCount) heap->pstFirstFree = slab->pstNextFree;
    SP_S_BLOCK_HDR* h = HeaderOf(data);
    h->ulWord0 = reinterpret_cast<UPTR>(slab) >> 2;
    h->ulSize = ulSize;
    return data;
  }
  return AllocLarge(ulSize);
}

void* SP_MemCalloc(u32 ulCount, u32 ulSize) {
  // Multiplied in 64 bits so that 65536 * 65536 is refused instead of wrapping to 0.
  u64 total = static_cast<u64>(ulCount) * ulSize;
  if (total == 0 || total > 0xFFFFFFFFu) return nullptr;
  void* p = SP_MemAlloc(static_cast<u32>(total));
  if (p != nullptr) memset(p, 0, static_cast<size_t>(total));
  return p;
}

void SP_MemFree(void* pBlock) {
  if (pBlock == nullptr) return;
  std::lock_guard<OS_ADAPTER_Mutex> lock(m_stRegionLock);
  SP_S_BLOCK_HDR* h = HeaderOf(pBlock);
  // The flag alone decides, so large blocks can be freed before initialisation and after destroy.
  if (h->ulWord0 & kFlagLarge) {
    free(h);
    return;
  }
  SP_S_SLAB* slab = SlabOf(h);
  SP_S_HEAP* heap = slab->pstHeap;
  bool wasFull = slab->ulUsed == slab->ulBlockCount;
  *static_cast<void**>(pBlock) = slab->pvFirstFree;
  slab->pvFirstFree = pBlock;
  slab->ulUsed--;
  if (wasFull) {
    if (heap->pstFirstFree == nullptr) {
      slab->pstNextFree = nullptr;
      heap->pstFirstFree = slab;
    } else {
      // Goes in second place, so allocation carries on with the current head slab.
      slab->pstNextFree = heap->pstFirstFree->pstNextFree;
      heap->pstFirstFree->pstNextFree = slab;
    }
  }
  // An empty slab goes back only while the heap holds more than half its high-water mark: with a
  // mark of 10, releases stop at 5 slabs. This spares repeated malloc and free when load swings.
  if (slab->ulUsed == 0 && heap->ulSlabCount > heap->ulHighWater / 2) SP_MemReleaseSlab(slab);
}

void* SP_MemRealloc(void* pBlock, u32 ulSize) {
  if (pBlock == nullptr) return SP_MemAlloc(ulSize);
  if (ulSize == 0) {
    SP_MemFree(pBlock);
    return nullptr;
  }
  SP_S_BLOCK_HDR* h = HeaderOf(pBlock);
  u32 oldSize;
  {
    std::lock_guard<OS_ADAPTER_Mutex> lock(m_stRegionLock);
    oldSize = static_cast<u32>(h->ulSize);
    if (h->ulWord0 & kFlagLarge) {
      // The header moves with the data and keeps its flag, so a large block stays large even when
      // shrunk. On failure the old block remains valid.
      SP_S_BLOCK_HDR* n = static_cast<SP_S_BLOCK_HDR*>(realloc(h, kBlockHdr + ulSize));
      if (n == nullptr) return nullptr;
      n->ulSize = ulSize;
      return reinterpret_cast<u8*>(n) + kBlockHdr;
    }
    // Compared with the block size, not the size requested earlier, so growth within the block
    // needs no copy.
    if (SlabOf(h)->ulBlockSize >= ulSize) {
      h->ulSize = ulSize;
      return pBlock;
    }
  }
  // The lock is released by now because SP_MemAlloc and SP_MemFree each take it. If allocation
  // fails, the caller keeps the old block unchanged.
  void* p = SP_MemAlloc(ulSize);
  if (p == nullptr) return nullptr;
  memcpy(p, pBlock, oldSize < ulSize ? oldSize : ulSize);
  SP_MemFree(pBlock);
  return p;
}

void SP_MemRegionDestroy() {
  std::lock_guard<OS_ADAPTER_Mutex> lock(m_stRegionLock);
  if (!g_sp_memRegion.bInitialised) return;
  FreeAllSlabs();
}

// Reports the heap that serves the slot, which may be a borrowed one with larger blocks; 0 when
// the slot has none.
u32 SP_MemSlotBlockSize(u32 ulSlot) {
  std::lock_guard<OS_ADAPTER_Mutex> lock(m_stRegionLock);
  if (ulSlot >= SP_MEM_CLASSES || g_sp_memRegion.apstSlot[ulSlot] == nullptr) return 0;
  return g_sp_memRegion.apstSlot[ulSlot]->ulBlockSize;
}

// The high-water value can exceed any count reached, since it starts at twice the configured
// slabs.
u32 SP_MemClassSlabs(u32 ulBlockSize, u32* pulHighWater) {
  std::lock_guard<OS_ADAPTER_Mutex> lock(m_stRegionLock);
  for (const SP_S_HEAP& heap : g_sp_memHeaps) {
    if (heap.ulBlockSize == ulBlockSize) {
      if (pulHighWater != nullptr) *pulHighWater = heap.ulHighWater;
      return heap.ulSlabCount;
    }
  }
  if (pulHighWater != nullptr) *pulHighWater = 0;
  return 0;
}

// Reads the header in front of the data, so the pointer must be a live block from this allocator.
u32 SP_MemIsSlabBlock(const void* pBlock) {
  if (pBlock == nullptr) return 0;
  const SP_S_BLOCK_HDR* h = reinterpret_cast<const SP_S_BLOCK_HDR*>(static_cast<const u8*>(pBlock) - kBlockHdr);
  return (h->ulWord0 & kFlagLarge) ? 0 : 1;
}
