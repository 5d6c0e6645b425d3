// Arena heap. Requests up to the in-block limit are bumped from the current
// block; a request that does not fit opens a new block (the space left in
// the old one is abandoned); a request too large for any block costs a new,
// empty block plus a recorded large allocation.
#include "qsk/core/qsk_heap.h"

#include <cstdlib>
#include <cstring>

#include "qsk/core/qsk_str.h"

namespace {

// Hands out memory by moving a block's cur pointer forward and falls back to new blocks or
// separate system allocations. qsk_heap_malloc tries the current block, then qsk_heap_malloc_block
// chains a fresh one, and what still does not fit goes to qsk_heap_malloc_large. Records of large
// pieces are themselves taken from the arena, so large data must be freed before the blocks that
// hold the records. Reset and delete follow that order and invalidate pointers handed out earlier.
inline qsk_u8 *align_up(qsk_u8 *p, unsigned a) {
  uintptr_t v = reinterpret_cast<uintptr_t>(p);
  v = (v + a - 1) & ~static_cast<uintptr_t>(a - 1);
  return reinterpret_cast<qsk_u8 *>(v);
}

// Room test that cannot be fooled by an aligned position past the end.
inline bool fits(const qsk_heap_block *b, const qsk_u8 *p, unsigned n) {
  return p <= b->end && static_cast<size_t>(b->end - p) >= n;
}

// Leaves 0 and 1 alone and rounds others up, 12 to 16, stopping at 0x80000000 so the shift cannot
// wrap to zero. align_up's mask needs a power of two.
unsigned pow2_at_least(unsigned a) {
  if (a <= 1) return a;
  unsigned p = 1;
  while (p < a && p < 0x80000000u) p <<= 1;
  return p;
}

}  // namespace

qsk_heap_block *qsk_heap_block_new(int size) {
  if (size < 0) size = 0;
  const size_t hdr_align = alignof(qsk_heap_block);
  // Leaves room for the padding before the header. With an 8-byte aligned 32-byte header and size
  // 10, total is 49 rounded down to 48: the header starts at offset 16 and ends exactly at 48.
  size_t total = (static_cast<size_t>(size) + hdr_align - 1 + sizeof(qsk_heap_block)) &
                 ~(hdr_align - 1);
  qsk_u8 *mem = static_cast<qsk_u8 *>(std::malloc(total));
  if (!mem) return nullptr;
  uintptr_t h = (reinterpret_cast<uintptr_t>(mem) + size + hdr_align - 1) & ~(hdr_align - 1);
  qsk_heap_block *b = reinterpret_cast<qsk_heap_block *>(h);
  b->first = mem;
  b->cur = mem;
  // The end is set by size, not by the header's position, so padding bytes are never handed out.
  b->end = mem + size;
  b->next = nullptr;
  return b;
}

int qsk_heap_block_delete(qsk_heap_block *b) {
  // first is the address malloc returned; the header lies inside the same allocation and goes with
  // it.
  if (b) std::free(b->first);
  return 0;
}

qsk_heap_block *qsk_heap_block_reset(qsk_heap_block *b) {
  // Only the position is rewound; old contents stay, so later allocations may see them.
  b->cur = b->first;
  return b;
}

qsk_heap *qsk_heap_new(int block_size) {
  return qsk_heap_new2(block_size < 0 ? 0u : static_cast<unsigned>(block_size), QSK_HEAP_ALIGN);
}

qsk_heap *qsk_heap_new2(unsigned block_size, unsigned align) {
  // Block sizes are passed on as int, so larger values are refused.
  if (block_size > 0x7fffffffu) return nullptr;
  qsk_heap *h = static_cast<qsk_heap *>(std::calloc(1, sizeof(qsk_heap)));
  if (!h) return nullptr;
  h->block_size = block_size;
  h->max_in_block = block_size < 4095u ? block_size : 4095u;
  h->align = static_cast<int>(pow2_at_least(align));
  h->first = h->cur = qsk_heap_block_new(static_cast<int>(block_size));
  if (!h->first) {
    std::free(h);
    return nullptr;
  }
  return h;
}

int qsk_heap_reset_large(qsk_heap *h) {
  // Reading l->next after the free is fine because it releases the data, not the record. The list
  // then points at freed memory, so a heap that lives on must clear it.
  for (qsk_heap_large *l = h->large; l; l = l->next) std::free(l->data);
  return 0;
}

static void free_blocks(qsk_heap_block *b) {
  while (b) {
    // next is read first because the header is freed with its block.
    qsk_heap_block *next = b->next;
    qsk_heap_block_delete(b);
    b = next;
  }
}

int qsk_heap_delete(qsk_heap *h) {
  if (!h) return 0;
  qsk_heap_reset_large(h);
  free_blocks(h->first);
  std::free(h);
  return 0;
}

void qsk_heap_reset(qsk_heap *h) {
  qsk_heap_reset_large(h);
  h->large = nullptr;
  free_blocks(h->first);
  // If this allocation fails, first and cur are both null; qsk_heap_malloc tests for that and
  // qsk_heap_malloc_block starts the chain anew.
  h->first = h->cur = qsk_heap_block_new(static_cast<int>(h->block_size));
}

// Keeps the first block to spare a system allocation on reuse. If an earlier reset left no block,
// it tries to get one.
int qsk_heap_reset2(qsk_heap *h) {
  qsk_heap_reset_large(h);
  h->large = nullptr;
  if (!h->first) {
    h->first = h->cur = qsk_heap_block_new(static_cast<int>(h->block_size));
    return 0;
  }
  free_blocks(h->first->next);
  h->first->next = nullptr;
  qsk_heap_block_reset(h->first);
  h->cur = h->first;
  return 0;
}

void *qsk_heap_malloc_block(qsk_heap *h, unsigned n) {
  qsk_heap_block *b = qsk_heap_block_new(static_cast<int>(h->block_size));
  if (!b) return nullptr;
  if (h->cur) {
    h->cur->next = b;
  } else {
    h->first = b;
  }
  // The new block becomes current even when the request turns out too large for it, so the record
  // of the large piece can be placed there.
  h->cur = b;
  qsk_u8 *p = h->align ? align_up(b->cur, static_cast<unsigned>(h->align)) : b->cur;
  if (fits(b, p, n)) {
    b->cur = p + n;
    return p;
  }
  if (n > 0x7fffffffu) return nullptr;
  return qsk_heap_malloc_large(h, static_cast<int>(n));
}

void *qsk_heap_malloc(qsk_heap *h, unsigned n) {
  // Requests above the in-block limit skip the current block even if it has room. With 8192-byte
  // blocks, 5000 bytes open a new block and are then served from it.
  if (n <= h->max_in_block && h->cur) {
    qsk_heap_block *b = h->cur;
    qsk_u8 *p = h->align > 1 ? align_up(b->cur, static_cast<unsigned>(h->align)) : b->cur;
    if (fits(b, p, n)) {
      b->cur = p + n;
      return p;
    }
  }
  return qsk_heap_malloc_block(h, n);
}

void *qsk_heap_malloc2(qsk_heap *h, unsigned n) {
  if (n == 0) return nullptr;
  // Going straight to the large list avoids the extra empty block that qsk_heap_malloc would open.
  if (n > h->max_in_block) return n > 0x7fffffffu ? nullptr : qsk_heap_malloc_large(h, static_cast<int>(n));
  for (qsk_heap_block *b = h->cur; b; b = b->next) {
    qsk_u8 *p = h->align > 1 ? align_up(b->cur, static_cast<unsigned>(h->align)) : b->cur;
    if (fits(b, p, n)) {
      b->cur = p + n;
      return p;
    }
  }
  return qsk_heap_malloc_block(h, n);
}

// Uses the plain path when the heap's alignment suffices; otherwise it asks for align - 1 spare
// bytes and returns an aligned address within the piece.
void *qsk_heap_malloc_a(qsk_heap *h, unsigned n, unsigned align) {
  align = pow2_at_least(align);
  if (h->align >= static_cast<int>(align)) return qsk_heap_malloc(h, n);
  // Over-allocate by the missing alignment and align inside the piece.
  unsigned extra = align - 1;
  // Keeps n + extra from wrapping to a small size.
  if (n > 0xffffffffu - extra) return nullptr;
  qsk_u8 *p = static_cast<qsk_u8 *>(qsk_heap_malloc(h, n + extra));
  if (!p) return nullptr;
  qsk_u8 *a = align_up(p, align);
  // Give back the unused tail when the piece is the last of its block.
  if (h->cur && h->cur->cur == p + n + extra) h->cur->cur = a + n;
  return a;
}

void *qsk_heap_malloc_large(qsk_heap *h, int n) {
  if (n < 0) return nullptr;
  // A zero-byte request takes one byte, so null still means failure.
  void *p = std::malloc(n > 0 ? static_cast<size_t>(n) : 1u);
  if (!p) return nullptr;
  qsk_heap_large *l =
      static_cast<qsk_heap_large *>(qsk_heap_malloc_a(h, sizeof(qsk_heap_large), QSK_REC_ALIGN));
  if (!l) {
    // Without a record the heap would never free the piece, so it is released at once.
    std::free(p);
    return nullptr;
  }
  l->next = h->large;
  l->data = p;
  l->size = n;
  h->large = l;
  return p;
}

// p must come from malloc, since the heap releases it with free. On a null result the heap has not
// taken it and the caller still owns it.
qsk_heap_large *qsk_heap_add_large(qsk_heap *h, void *p, int size) {
  qsk_heap_large *l =
      static_cast<qsk_heap_large *>(qsk_heap_malloc_a(h, sizeof(qsk_heap_large), QSK_REC_ALIGN));
  if (!l) return nullptr;
  l->next = h->large;
  l->data = p;
  l->size = size;
  h->large = l;
  return l;
}

void *qsk_heap_zalloc(qsk_heap *h, int n) {
  if (n < 0) return nullptr;
  void *p = qsk_heap_malloc(h, static_cast<unsigned>(n));
  // Clearing is needed because a rewound block still holds old bytes.
  if (p) std::memset(p, 0, static_cast<size_t>(n));
  return p;
}

// A negative len counts as 0. With null data the space is reserved but its bytes are left unset.
void *qsk_heap_dup_data(qsk_heap *h, const void *data, int len) {
  if (len < 0) len = 0;
  void *p = qsk_heap_malloc(h, static_cast<unsigned>(len));
  if (p && data && len > 0) std::memcpy(p, data, static_cast<size_t>(len));
  return p;
}

static qsk_string *dup_string(qsk_heap *h, const void *data, int len, bool zero) {
  if (len < 0) len = 0;
  size_t n = sizeof(qsk_string) + static_cast<size_t>(len) + (zero ? 1 : 0);
  if (n > 0xffffffffu) return nullptr;
  qsk_string *s = static_cast<qsk_string *>(qsk_heap_malloc_a(h, static_cast<unsigned>(n), QSK_REC_ALIGN));
  if (!s) return nullptr;
  // The bytes start right behind the record, so one allocation holds both; its alignment serves
  // the record's pointer.
  s->data = reinterpret_cast<char *>(s + 1);
  s->len = len;
  if (data && len > 0) std::memcpy(s->data, data, static_cast<size_t>(len));
  if (zero) s->data[len] = 0;
  return s;
}

qsk_string *qsk_heap_dup_string(qsk_heap *h, const void *data, int len) {
  return dup_string(h, data, len, false);
}

qsk_string *qsk_heap_dup_string2(qsk_heap *h, const void *data, int len) {
  return dup_string(h, data, len, true);
}

char *qsk_heap_dup_str2(qsk_heap *h, const char *text, int len) {
  if (len < 1 || !text) return nullptr;
  char *p = static_cast<char *>(qsk_heap_malloc(h, static_cast<unsigned>(len) + 1));
  if (!p) return nullptr;
  std::memcpy(p, text, static_cast<size_t>(len));
  p[len] = 0;
  return p;
}

char *qsk_heap_dup_str(qsk_heap *h, const char *text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  // Leaves space for the terminator while the length still fits an int.
  if (n > 0x7ffffffe) return nullptr;
  return qsk_heap_dup_str2(h, text, static_cast<int>(n));
}

void *qsk_heap_fill_string(qsk_heap *h, qsk_string *target, const void *data, int len) {
  void *p = qsk_heap_dup_data(h, data, len);
  target->data = static_cast<char *>(p);
  target->len = len < 0 ? 0 : len;
  return p;
}

// Counts each block's full capacity, used or not, sums in 64 bits and caps the result at
// INT32_MAX.
int qsk_heap_bytes(qsk_heap *h) {
  int64_t bytes = 0;
  for (qsk_heap_large *l = h->large; l; l = l->next) bytes += l->size;
  for (qsk_heap_block *b = h->first; b; b = b->next)
    bytes += (b->end - b->first) + static_cast<int64_t>(sizeof(qsk_heap_block));
  return bytes > INT32_MAX ? INT32_MAX : static_cast<int>(bytes);
}

void qsk_heap_print(qsk_heap *h) {
  int nlarge = 0, nblock = 0;
  int64_t large_bytes = 0, block_bytes = 0;
  for (qsk_heap_large *l = h->large; l; l = l->next) {
    ++nlarge;
    large_bytes += l->size;
  }
  for (qsk_heap_block *b = h->first; b; b = b->next) {
    ++nblock;
    // Counts the bytes used so far, unlike qsk_heap_bytes, which counts capacity.
    block_bytes += b->cur - b->first;
  }
  std::printf("########## Heap #############\n");
  std::printf("large list:\t%d\n", nlarge);
  std::printf("large bytes:\t%d\n", static_cast<int>(large_bytes));
  std::printf("block list:\t%d\n", nblock);
  std::printf("block bytes:\t%d\n", static_cast<int>(block_bytes));
}

// Exercises allocation before and after a reset; -1 is returned only when the heap cannot be made.
int qsk_heap_test_g(void) {
  qsk_heap *h = qsk_heap_new(4096);
  if (!h) return -1;
  qsk_heap_zalloc(h, 32);
  qsk_heap_reset(h);
  qsk_heap_malloc(h, 64);
  qsk_heap_delete(h);
  return 0;
}
