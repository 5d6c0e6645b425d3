// Bit-map pool: fixed-size elements from blocks with a use bitmap; a block
// whose elements are all free again goes back to the system at once.
#include <cstdlib>
#include <cstring>

#include "qsk/core/qsk_hoard.h"

namespace {
// Hands out elements of one size from a list of blocks, each with a bitmap in which a set bit
// means in use. Allocation takes the lowest free element of the front block, moving a block with
// room to the front or adding one when all are full. Freeing searches the blocks for the one
// holding the address and releases a block once it is empty. The pool's total and used counters
// must match the sums over the blocks, since allocation trusts them to decide when to grow.
inline bool bit_set(const qsk_bit_heap_block *b, unsigned i) { return (b->bitmap[i / 8] >> (i % 8)) & 1u; }

void free_block(qsk_bit_heap_block *b) {
  std::free(b->elems);
  std::free(b);
}

qsk_bit_heap_block *new_block(unsigned count, unsigned elem_size) {
  size_t nbytes = (static_cast<size_t>(count) + 7) / 8;
  // The bitmap sits right behind the block record in one allocation, so only elems needs a free of
  // its own.
  qsk_bit_heap_block *b = static_cast<qsk_bit_heap_block *>(std::calloc(1, sizeof(qsk_bit_heap_block) + nbytes));
  if (!b) return nullptr;
  b->elems = static_cast<qsk_u8 *>(std::calloc(count, elem_size));
  if (!b->elems) {
    std::free(b);
    return nullptr;
  }
  b->count = count;
  b->free_count = count;
  b->lowest_free = 0;
  b->bitmap = reinterpret_cast<qsk_u8 *>(b + 1);
  // Bits past the count never look free.
  for (unsigned i = count; i < nbytes * 8; ++i) b->bitmap[i / 8] |= static_cast<qsk_u8>(1u << (i % 8));
  return b;
}
}  // namespace

void qsk_bit_heap_init(qsk_bit_heap *h, unsigned elem_size, unsigned init_count, unsigned max_count, float rate) {
  std::memset(h, 0, sizeof *h);
  h->elem_size = elem_size ? elem_size : 1;
  h->min_count = init_count ? init_count : 1;
  // A maximum below the minimum is raised to it, so the size chosen for a new block always has a
  // valid range.
  h->max_count = max_count >= h->min_count ? max_count : h->min_count;
  h->next_count = h->min_count;
  h->rate = rate;
}

qsk_bit_heap *qsk_bit_heap_new(unsigned elem_size, unsigned init_count, unsigned max_count, float rate) {
  qsk_bit_heap *h = static_cast<qsk_bit_heap *>(std::malloc(sizeof(qsk_bit_heap)));
  if (h) qsk_bit_heap_init(h, elem_size, init_count, max_count, rate);
  return h;
}

qsk_bit_heap *qsk_bit_heap_new2(unsigned elem_size) {
  // Aims at 4096 bytes of elements per block: 24-byte elements give 170. Elements above 4096 bytes
  // give 0, which init turns into 1. Rate 0 keeps later blocks the same size.
  unsigned n = elem_size ? 4096u / elem_size : 4096u;
  return qsk_bit_heap_new(elem_size, n, n, 0);
}

int qsk_bit_heap_add_block(qsk_bit_heap *h) {
  double factor = h->first ? 1.0 + static_cast<double>(h->rate) : 1.0;
  float cand_f = static_cast<float>(h->next_count) * static_cast<float>(factor);
  // Clamped before the cast, because converting a float outside the unsigned range is undefined.
  unsigned cand = cand_f >= 4294967295.0f ? 0xffffffffu : cand_f <= 0 ? 0u : static_cast<unsigned>(cand_f);
  // With minimum 100, maximum 512 and rate 1, successive blocks hold 100, 200, 400 and then 512
  // elements, as 800 is over the limit.
  unsigned count = cand > h->max_count ? h->max_count : (cand > h->min_count ? cand : h->min_count);
  if (static_cast<uint64_t>(count) * h->elem_size > 0x7fffffffu) return -1;
  qsk_bit_heap_block *b = new_block(count, h->elem_size);
  if (!b) return -1;
  h->next_count = count;
  // The new block goes in front, where qsk_bit_heap_malloc looks first.
  b->next = h->first;
  h->first = b;
  h->total += count;
  return 0;
}

void *qsk_bit_heap_malloc(qsk_bit_heap *h) {
  if (h->used >= h->total && qsk_bit_heap_add_block(h) != 0) {
    QSK_LOG("get null pointer.\n");
    return nullptr;
  }
  qsk_bit_heap_block *b = h->first;
  // The front block is full but the counters say another has room. Moving that one to the front
  // spares the following calls the search.
  if (b->free_count == 0) {
    qsk_bit_heap_block *prev = b;
    for (b = b->next; b && b->free_count == 0; prev = b, b = b->next) {
    }
    if (!b) {
      QSK_LOG("get null pointer.\n");
      return nullptr;
    }
    prev->next = b->next;
    b->next = h->first;
    h->first = b;
  }
  unsigned i = b->lowest_free;
  b->bitmap[i / 8] |= static_cast<qsk_u8>(1u << (i % 8));
  --b->free_count;
  ++h->used;
  if (b->free_count > 0) {
    // Everything below i is in use, so the scan can start at its byte. It ends because free_count
    // says a clear bit remains, and the bits past count are set, so it cannot pick one of those.
    unsigned byte = i / 8;
    while (b->bitmap[byte] == 0xFF) ++byte;
    unsigned v = b->bitmap[byte], bit = 0;
    while (v & (1u << bit)) ++bit;
    b->lowest_free = byte * 8 + bit;
  } else {
    // A full block stores count, which is above every index, so the next free always lowers it.
    b->lowest_free = b->count;
  }
  return b->elems + static_cast<size_t>(i) * h->elem_size;
}

void *qsk_bit_heap_zmalloc(qsk_bit_heap *h) {
  void *p = qsk_bit_heap_malloc(h);
  if (p) std::memset(p, 0, h->elem_size);
  return p;
}

// Returns -1 for an address outside every block, one inside an element rather than at its start,
// or one that is already free.
int qsk_bit_heap_free(qsk_bit_heap *h, void *p) {
  const qsk_u8 *e = static_cast<const qsk_u8 *>(p);
  qsk_bit_heap_block *prev = nullptr;
  for (qsk_bit_heap_block *b = h->first; b; prev = b, b = b->next) {
    size_t span = static_cast<size_t>(b->count) * h->elem_size;
    if (e < b->elems || e >= b->elems + span) continue;
    size_t off = static_cast<size_t>(e - b->elems);
    if (off % h->elem_size != 0) return -1;
    unsigned i = static_cast<unsigned>(off / h->elem_size);
    if (!bit_set(b, i)) return -1;
    b->bitmap[i / 8] &= static_cast<qsk_u8>(~(1u << (i % 8)));
    if (i < b->lowest_free) b->lowest_free = i;
    ++b->free_count;
    --h->used;
    // The block is unlinked and leaves the total before its memory goes. Its last element's
    // address must not be touched after this call.
    if (b->free_count == b->count) {
      if (prev) prev->next = b->next;
      else h->first = b->next;
      h->total -= b->count;
      free_block(b);
    }
    return 0;
  }
  return -1;
}

// Invalidates every element still handed out, but keeps the pool itself ready for use, with block
// sizes starting again from the minimum.
int qsk_bit_heap_clean(qsk_bit_heap *h) {
  for (qsk_bit_heap_block *b = h->first; b;) {
    qsk_bit_heap_block *next = b->next;
    free_block(b);
    b = next;
  }
  h->first = nullptr;
  h->total = h->used = 0;
  h->next_count = h->min_count;
  return 0;
}

int qsk_bit_heap_reset(qsk_bit_heap *h) { return qsk_bit_heap_clean(h); }

int qsk_bit_heap_delete(qsk_bit_heap *h) {
  if (!h) return 0;
  qsk_bit_heap_clean(h);
  std::free(h);
  return 0;
}

int qsk_bit_heap_bytes(qsk_bit_heap *h) {
  int64_t n = sizeof(qsk_bit_heap);
  for (qsk_bit_heap_block *b = h->first; b; b = b->next)
    n += static_cast<int64_t>(b->count) * h->elem_size + (b->count + 7) / 8 + sizeof(qsk_bit_heap_block);
  return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

int qsk_bit_heap_is_valid(qsk_bit_heap *h) {
  unsigned total = 0, free_count = 0;
  for (qsk_bit_heap_block *b = h->first; b; b = b->next) {
    total += b->count;
    free_count += b->free_count;
  }
  if (total != h->total) {
    QSK_LOG("heap alloc is not equal: (real=%d,want=%d)\n", static_cast<int>(total), static_cast<int>(h->total));
    return 0;
  }
  if (free_count != h->total - h->used) {
    QSK_LOG("heap free is not equal: (real=%d,want=%d)\n", static_cast<int>(free_count),
            static_cast<int>(h->total - h->used));
    return 0;
  }
  return 1;
}

void qsk_bit_heap_print(qsk_bit_heap *h) {
  std::printf("=============== bit heap ============\n");
  std::printf("alloc: %d\n", static_cast<int>(h->total));
  std::printf("used: %d\n", static_cast<int>(h->used));
}

// Takes 1000 elements from blocks of 100, 200, 400 and 512, so growth and the size limit both come
// into play. Freeing them all empties every block, and the second check runs with both counters at
// 0.
int qsk_bit_heap_test_g(void) {
  qsk_bit_heap *h = qsk_bit_heap_new(8, 100, 512, 1.0f);
  if (!h) return -1;
  void *p[1000];
  for (void *&e : p) e = qsk_bit_heap_malloc(h);
  int ok = qsk_bit_heap_is_valid(h);
  for (void *e : p) qsk_bit_heap_free(h, e);
  ok = ok && qsk_bit_heap_is_valid(h);
  qsk_bit_heap_print(h);
  qsk_bit_heap_delete(h);
  return ok ? 0 : -1;
}
