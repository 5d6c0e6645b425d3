// Decode pool: chunks {next free byte, bytes left, capacity, next chunk}
// followed by their capacity in bytes. A request of n bytes takes n plus one
// alignment unit rounded down to the alignment, so every block stays aligned
// for any type and the record (first block of the first chunk) sits right
// after the first chunk's header.
#include "middleware/data/qmw_data_pool.h"

#include <cstdint>

#include "middleware/data/qmw_data.h"
#include "middleware/data/qmw_data_internal.h"

namespace qmw_data {

struct alignas(alignof(std::max_align_t)) PoolChunk {
  u8* pucFree;
  size_t uiLeft;
  size_t uiCapacity;
  PoolChunk* pstNext;
};

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);
constexpr size_t kFirstChunk = 2028;
// Texts of this many characters or more size the first chunk themselves.
constexpr size_t kLongText = 2029;
// No chunk grows beyond this; a request that needs more fails.
constexpr size_t kMaxCapacity = (SIZE_MAX >> 2) - sizeof(PoolChunk);

// Bytes a request of n takes; 0 when n is too large to represent.
size_t Take(size_t n) {
  if (n > kMaxCapacity) return 0;
  return (n + kAlign) & ~(kAlign - 1);
}

PoolChunk* NewChunk(size_t capacity) {
  void* mem = MemCalloc(1, sizeof(PoolChunk) + capacity);
  if (mem == nullptr) return nullptr;
  PoolChunk* c = static_cast<PoolChunk*>(mem);
  c->pucFree = reinterpret_cast<u8*>(c + 1);
  c->uiLeft = capacity;
  c->uiCapacity = capacity;
  c->pstNext = nullptr;
  return c;
}

PoolChunk* ChunkOf(void* record) { return static_cast<PoolChunk*>(record) - 1; }

void* TakeFrom(PoolChunk* c, size_t take) {
  void* block = c->pucFree;
  c->pucFree += take;
  c->uiLeft -= take;
  return block;
}

}  // namespace

u32 PoolCreate(size_t textLength, size_t recordSize, void** record) {
  size_t take = Take(recordSize);
  if (take == 0) return QMW_DATA_ERR_JSON_ADD;
  size_t capacity = kFirstChunk;
  if (textLength >= kLongText) {
    if (textLength > kMaxCapacity / 2) return QMW_DATA_ERR_JSON_ADD;
    capacity = textLength * 2;
  }
  if (capacity < take) capacity = take;
  PoolChunk* c = NewChunk(capacity);
  if (c == nullptr) return QMW_DATA_ERR_JSON_ADD;
  *record = TakeFrom(c, take);
  return QMW_DATA_OK;
}

u32 PoolAlloc(void* record, size_t n, void** block) {
  size_t take = Take(n);
  if (take == 0) return QMW_DATA_ERR_POOL_GROW;
  PoolChunk* c = ChunkOf(record);
  for (;;) {
    if (c->uiLeft >= take) {
      *block = TakeFrom(c, take);
      return QMW_DATA_OK;
    }
    if (c->pstNext == nullptr) break;
    c = c->pstNext;
  }
  size_t capacity = c->uiCapacity;
  do {
    if (capacity > kMaxCapacity / 2) return QMW_DATA_ERR_POOL_GROW;
    capacity *= 2;
  } while (capacity < take);
  PoolChunk* fresh = NewChunk(capacity);
  if (fresh == nullptr) return QMW_DATA_ERR_POOL_GROW;
  c->pstNext = fresh;
  *block = TakeFrom(fresh, take);
  return QMW_DATA_OK;
}

void PoolFree(void* record) {
  if (record == nullptr) return;
  PoolChunk* c = ChunkOf(record);
  while (c != nullptr) {
    PoolChunk* next = c->pstNext;
    MemFree(c);
    c = next;
  }
}

}  // namespace qmw_data
