// Growable arrays inside an arena heap.
#include "qsk/core/qsk_array.h"

#include <cstring>

namespace {
// Keeps arrays of fixed-size elements in an arena, where single allocations are normally not
// freed. Every push goes through qsk_array_push_n, which extends the slots in place if nothing was
// allocated after them and otherwise copies them to a larger area. A push can therefore make
// earlier element addresses stale. The split and character functions build on this, filling arrays
// with pointers to strings copied into the same heap.
unsigned slot_align(int elem_size) {
  // Rounds up to a power of two, capped at pointer size: with 8-byte pointers, 3 gives 4 and 12
  // gives 8.
  unsigned a = 1;
  while (a < static_cast<unsigned>(elem_size) && a < QSK_REC_ALIGN) a <<= 1;
  return a;
}
}  // namespace

qsk_array *qsk_array_new_h(qsk_heap *heap, int slots, int elem_size) {
  if (slots < 0) slots = 0;
  if (elem_size < 1) elem_size = 1;
  // The record is taken before the slots so that the two normally lie side by side, which lets
  // qsk_array_dispose give back both.
  qsk_array *a = static_cast<qsk_array *>(qsk_heap_malloc_a(heap, sizeof(qsk_array), QSK_REC_ALIGN));
  if (!a) return nullptr;
  uint64_t bytes = static_cast<uint64_t>(slots) * static_cast<uint64_t>(elem_size);
  if (bytes > 0x7fffffffu) return nullptr;
  a->data = slots > 0 ? qsk_heap_malloc_a(heap, static_cast<unsigned>(bytes), slot_align(elem_size)) : nullptr;
  a->used = 0;
  a->elem_size = elem_size;
  // If the slots could not be had, the array still comes back with room for none, and the first
  // push tries again.
  a->nalloc = a->data ? static_cast<unsigned>(slots) : 0;
  a->heap = heap;
  return a;
}

void qsk_array_reset(qsk_array *a) { a->used = 0; }

// The new elements are not cleared; the caller must fill them.
void *qsk_array_push_n(qsk_array *a, int n) {
  if (n < 0) return nullptr;
  const uint64_t es = static_cast<uint64_t>(a->elem_size);
  if (static_cast<uint64_t>(a->used) + n > a->nalloc) {
    qsk_heap_block *b = a->heap->cur;
    qsk_u8 *slots_end = static_cast<qsk_u8 *>(a->data) + a->nalloc * es;
    uint64_t more = static_cast<uint64_t>(n) * es;
    // The slots must end exactly where the block's free space starts, or extending them would run
    // over a later allocation.
    if (a->data && b && b->cur == slots_end && static_cast<uint64_t>(b->end - b->cur) >= more) {
      b->cur += more;
      a->nalloc += static_cast<unsigned>(n);
    } else {
      // Since used never exceeds nalloc, twice the larger of n and nalloc always holds used + n.
      // With 4 slots, 3 used and 2 more wanted, this gives 8.
      uint64_t slots = 2ull * (static_cast<unsigned>(n) > a->nalloc ? static_cast<unsigned>(n) : a->nalloc);
      if (slots * es > 0x7fffffffu) return nullptr;
      void *d = qsk_heap_malloc_a(a->heap, static_cast<unsigned>(slots * es), slot_align(a->elem_size));
      if (!d) return nullptr;
      if (a->used) std::memcpy(d, a->data, a->used * es);
      a->data = d;
      a->nalloc = static_cast<unsigned>(slots);
    }
  }
  void *p = static_cast<qsk_u8 *>(a->data) + a->used * es;
  a->used += static_cast<unsigned>(n);
  return p;
}

void *qsk_array_push(qsk_array *a) { return qsk_array_push_n(a, 1); }

void *qsk_array_push2(qsk_array *a, const void *elem) {
  void *p = qsk_array_push_n(a, 1);
  if (p && elem) std::memcpy(p, elem, static_cast<size_t>(a->elem_size));
  return p;
}

// Do not use the array afterwards, since the heap may hand out the same bytes again.
int qsk_array_dispose(qsk_array *a) {
  qsk_heap_block *b = a->heap->cur;
  if (!b || !a->data) return 0;
  qsk_u8 *slots_end = static_cast<qsk_u8 *>(a->data) + static_cast<size_t>(a->nalloc) * a->elem_size;
  if (b->cur == slots_end && static_cast<qsk_u8 *>(a->data) >= b->first) {
    b->cur = static_cast<qsk_u8 *>(a->data);
    qsk_u8 *rec = reinterpret_cast<qsk_u8 *>(a);
    // The record goes too only if it ends where the slots began, which no longer holds once they
    // have moved.
    if (rec + sizeof(qsk_array) == b->cur && rec >= b->first) b->cur = rec;
  }
  return 0;
}

void qsk_array_print_int(qsk_array *a) {
  for (unsigned i = 0; i < a->used; ++i) std::printf("v[%d]=%d\n", i, static_cast<int *>(a->data)[i]);
}

void qsk_array_print_float(qsk_array *a) {
  for (unsigned i = 0; i < a->used; ++i)
    std::printf("v[%d]=%f\n", i, static_cast<double>(static_cast<float *>(a->data)[i]));
}

void qsk_array_print_string(qsk_array *a) {
  for (unsigned i = 0; i < a->used; ++i) {
    qsk_string *s = static_cast<qsk_string **>(a->data)[i];
    std::printf("v[%d]=%.*s\n", i, s->len, s->data);
  }
}

int qsk_str_to_array_split(void *array, char *piece, int len, int /*index*/) {
  qsk_array *a = static_cast<qsk_array *>(array);
  qsk_string *s = qsk_heap_dup_string2(a->heap, piece, len);
  qsk_string **slot = static_cast<qsk_string **>(qsk_array_push(a));
  if (slot) *slot = s;
  return 0;
}

int qsk_str_to_array_is_sep(void *, int c) { return qsk_is_space(c); }

qsk_array *qsk_str_to_array(qsk_heap *heap, const char *data, int len, int sep) {
  // Half the length is a first guess: "a,b,c" has 5 bytes and gets 2 slots, so the third piece
  // makes the array grow.
  qsk_array *a = qsk_array_new_h(heap, len / 2, sizeof(qsk_string *));
  if (a) qsk_str_split(data, len, sep, a, qsk_str_to_array_split);
  return a;
}

qsk_array *qsk_str_to_array2(qsk_heap *heap, const char *data, int len) {
  qsk_array *a = qsk_array_new_h(heap, len / 2, sizeof(qsk_string *));
  if (a) qsk_str_split2(data, len, a, qsk_str_to_array_split, qsk_str_to_array_is_sep);
  return a;
}

static qsk_array *to_chars(qsk_heap *heap, const char *data, int len, int first_cap) {
  qsk_array *a = qsk_array_new_h(heap, first_cap, sizeof(qsk_string *));
  if (!a) return nullptr;
  for (int i = 0; i < len;) {
    int n = qsk_utf8_bytes(static_cast<qsk_s8>(data[i]));
    // Stops before a character whose bytes would run past the end of the data.
    if (n > len - i) break;
    qsk_string **slot = static_cast<qsk_string **>(qsk_array_push(a));
    if (slot) *slot = qsk_heap_dup_string2(heap, data + i, n);
    i += n;
  }
  return a;
}

qsk_array *qsk_str_to_chars(qsk_heap *heap, const char *data, int len) {
  // Suits text of mixed character widths; 9 ASCII bytes get 6 slots and the seventh push grows the
  // array.
  return to_chars(heap, data, len, len > 0 ? (2 * len) / 3 : 0);
}

qsk_array *qsk_utf8_string_to_chars(qsk_heap *heap, const char *data, int len) {
  return to_chars(heap, data, len, len > 0 ? len : 0);
}
