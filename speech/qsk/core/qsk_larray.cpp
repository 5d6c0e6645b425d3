// Plain arrays, quicksort and search helpers.
#include "qsk/core/qsk_larray.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Keeps growable arrays of equal-sized elements and fixed float arrays on the system heap, and
// sorts and searches through functions the caller supplies. The push calls share one growth path
// that copies the elements into a larger zeroed area, so an element address holds only until the
// area is next replaced. Indexes are not checked against the fill count. The sort entry points
// reduce their arguments to a base, a count and one scratch element for a recursive worker.
qsk_larray *qsk_larray_new(int slots, int elem_size) {
  if (slots < 0) slots = 0;
  if (elem_size < 1) elem_size = 1;
  qsk_larray *a = static_cast<qsk_larray *>(std::calloc(1, sizeof(qsk_larray)));
  if (!a) return nullptr;
  // At least one element is allocated, because calloc may answer a zero-size request with null,
  // which the next test would take for a failure.
  a->data = std::calloc(slots > 0 ? static_cast<size_t>(slots) : 1u, static_cast<size_t>(elem_size));
  if (!a->data) {
    std::free(a);
    return nullptr;
  }
  a->elem_size = elem_size;
  a->nalloc = slots;
  return a;
}

int qsk_larray_delete(qsk_larray *a) {
  if (a) {
    std::free(a->data);
    std::free(a);
  }
  return 0;
}

int qsk_larray_bytes(qsk_larray *a) { return a->nalloc * a->elem_size + static_cast<int>(sizeof(qsk_larray)); }

qsk_larray *qsk_larray_dup(qsk_larray *a) {
  qsk_larray *d = qsk_larray_new(a->used, a->elem_size);
  if (!d) return nullptr;
  if (a->used > 0) std::memcpy(d->data, a->data, static_cast<size_t>(a->used) * a->elem_size);
  d->used = a->used;
  return d;
}

void qsk_larray_reset(qsk_larray *a) { a->used = 0; }

// Empties the array first, then tries to replace the area; a negative or unchanged count, or a
// failed allocation, leaves the old area and its old bytes in place.
void qsk_larray_reset2(qsk_larray *a, int slots) {
  a->used = 0;
  if (slots < 0 || slots == a->nalloc) return;
  void *d = std::calloc(slots > 0 ? static_cast<size_t>(slots) : 1u, static_cast<size_t>(a->elem_size));
  if (!d) return;
  std::free(a->data);
  a->data = d;
  a->nalloc = slots;
}

void *qsk_larray_get(qsk_larray *a, int i) { return static_cast<char *>(a->data) + static_cast<size_t>(i) * a->elem_size; }

void *qsk_larray_push_n(qsk_larray *a, int n) {
  if (n < 0) return nullptr;
  if (static_cast<int64_t>(a->used) + n > a->nalloc) {
    // Doubling the larger of n and the capacity is enough in one step while used stays within the
    // capacity: 3 of 4 slots used and n = 6 gives 12 slots for 9 elements, and capacity 0 with n =
    // 1 gives 2.
    int64_t slots = 2 * static_cast<int64_t>(n > a->nalloc ? n : a->nalloc);
    if (slots * a->elem_size > INT32_MAX) return nullptr;
    void *d = std::calloc(static_cast<size_t>(slots), static_cast<size_t>(a->elem_size));
    if (!d) return nullptr;
    if (a->used > 0) std::memcpy(d, a->data, static_cast<size_t>(a->used) * a->elem_size);
    std::free(a->data);
    a->data = d;
    a->nalloc = static_cast<int>(slots);
  }
  void *p = qsk_larray_get(a, a->used);
  a->used += n;
  return p;
}

void *qsk_larray_push(qsk_larray *a) { return qsk_larray_push_n(a, 1); }

void *qsk_larray_push2(qsk_larray *a, const void *elem) {
  void *p = qsk_larray_push_n(a, 1);
  // A null elem reserves the slot without filling it; after a reset such a slot still holds
  // earlier bytes.
  if (p && elem) std::memcpy(p, elem, static_cast<size_t>(a->elem_size));
  return p;
}

int qsk_larray_test_g(void) {
  qsk_larray *a = qsk_larray_new(2, sizeof(int));
  if (!a) return -1;
  for (int i = 0; i < 100; ++i) qsk_larray_push2(a, &i);
  int ok = a->used == 100 && *static_cast<int *>(qsk_larray_get(a, 99)) == 99;
  qsk_larray_delete(a);
  return ok ? 0 : -1;
}

qsk_flta *qsk_flta_new(int n) {
  if (n < 0) n = 0;
  qsk_flta *a = static_cast<qsk_flta *>(std::calloc(1, sizeof(qsk_flta)));
  if (!a) return nullptr;
  a->data = static_cast<float *>(std::calloc(n > 0 ? static_cast<size_t>(n) : 1u, sizeof(float)));
  if (!a->data) {
    std::free(a);
    return nullptr;
  }
  a->capacity = n;
  return a;
}

void qsk_flta_delete(qsk_flta *a) {
  if (a) {
    std::free(a->data);
    std::free(a);
  }
}

void qsk_flta_reset(qsk_flta *a) { a->pos = 0; }

// Clears the whole capacity, not just the filled part, and leaves pos alone.
void qsk_flta_zero(qsk_flta *a) {
  for (int i = 0; i < a->capacity; ++i) a->data[i] = 0;
}

namespace {
// Carries the fixed arguments of one sort through the recursion; tmp is touched only for element
// sizes other than 4 and 8.
struct sorter {
  int size;
  qsk_qsort_cmp_f cmp;
  void *user;
  char *tmp;

  char *at(char *base, size_t i) const { return base + i * static_cast<size_t>(size); }
  void swap(char *a, char *b) const {
    if (a == b) return;
    // Pointer- and float-sized records (the common case) move as words.
    if (size == 4) return swap_as<uint32_t>(a, b);
    if (size == 8) return swap_as<uint64_t>(a, b);
    std::memcpy(tmp, a, static_cast<size_t>(size));
    std::memcpy(a, b, static_cast<size_t>(size));
    std::memcpy(b, tmp, static_cast<size_t>(size));
  }
  template <typename W>
  static void swap_as(char *a, char *b) {
    W x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    std::memcpy(a, &y, sizeof y);
    std::memcpy(b, &x, sizeof x);
  }
  float c(const char *a, const char *b) const { return cmp(user, a, b); }

  // Quicksort with the pivot taken as the median of the first, middle and
  // last elements and Hoare's partition: both scans stop on elements equal
  // to the pivot, so sorted, reversed and all-equal inputs split evenly and
  // take n log n steps. The smaller part
  // is sorted recursively and the larger one by the loop, which bounds the
  // stack depth by log2(n).
  void sort(char *base, size_t n) const {
    while (n > 1) {
      char *lo = base, *mid = at(base, n / 2), *hi = at(base, n - 1);
      if (c(mid, lo) < 0) swap(mid, lo);
      if (n == 2) return;
      if (c(hi, mid) < 0) {
        swap(hi, mid);
        if (c(mid, lo) < 0) swap(mid, lo);
      }
      if (n == 3) return;
      // The pivot moves when it is swapped; follow it.
      const char *pivot = mid;
      // Both scans step before they compare, so the first and last elements, already on their
      // proper sides, are skipped. For 3 1 2 5 4 the median step gives 2 1 3 5 4 with pivot 3,
      // both scans stop at index 2, and the parts hold 3 and 2 elements.
      size_t i = 0, j = n - 1;
      for (;;) {
        // The index bounds only matter for a comparator that is not an order.
        do ++i;
        while (i < n - 1 && c(at(base, i), pivot) < 0);
        do --j;
        while (j > 0 && c(at(base, j), pivot) > 0);
        if (i >= j) break;
        char *pi = at(base, i), *pj = at(base, j);
        swap(pi, pj);
        if (pivot == pi) pivot = pj;
        else if (pivot == pj) pivot = pi;
      }
      // [0, j] <= pivot <= [j + 1, n)
      size_t left = j + 1, right = n - left;
      // j ends between 0 and n - 2, so neither part is empty and both are shorter than n, which
      // makes the loop end.
      if (left < right) {
        sort(base, left);
        base = at(base, left);
        n = right;
      } else {
        sort(at(base, left), right);
        n = left;
      }
    }
  }
};
}  // namespace

void qsk_qsort(void *first, void *last, int size, qsk_qsort_cmp_f cmp, void *user, void *scratch) {
  if (size < 1 || last <= first) return;
  // last points at the final element, not past it, hence the + 1: 12 bytes apart with size 4 means
  // 4 elements.
  size_t n = static_cast<size_t>(static_cast<char *>(last) - static_cast<char *>(first)) / static_cast<size_t>(size) + 1;
  sorter s{size, cmp, user, static_cast<char *>(scratch)};
  s.sort(static_cast<char *>(first), n);
}

void qsk_qsort3(void *base, int count, int size, qsk_qsort_cmp_f cmp, void *user, void *scratch) {
  if (count < 2 || size < 1) return;
  qsk_qsort(base, static_cast<char *>(base) + static_cast<size_t>(count - 1) * size, size, cmp, user, scratch);
}

void qsk_qsort2(void *base, int count, int size, qsk_qsort_cmp_f cmp, void *user) {
  if (count < 2 || size < 1) return;
  void *scratch = std::malloc(static_cast<size_t>(size));
  if (!scratch) return;
  qsk_qsort3(base, count, size, cmp, user, scratch);
  std::free(scratch);
}

unsigned qsk_inc_search(unsigned from, unsigned to, unsigned step, qsk_search_f fn, void *user) {
  for (unsigned x = from; x <= to;) {
    // A return of 0 can also be a hit at x = 0, so a caller that starts at 0 must check that value
    // itself.
    if (fn(user, x) == 0) return x;
    if (step == 0 || x > to - step) break;  // no progress, or the next step passes `to` or wraps
    x += step;
  }
  return 0;
}

int qsk_binary_search(int low, int high, int step, qsk_bsearch_f fn, void *user) {
  if (step <= 0) return 0;
  while (low < high) {
    // Probes the lower middle of the grid low, low + step, up to high; high - low has to be a
    // multiple of step. With 0 to 40 by 10 and the target 30, mid is 10, then 20, and then both
    // bounds meet at 30.
    int mid = low + step * ((((high - low) / step) - 1) >> 1);
    int r = fn(user, mid);
    if (r == 0) return mid;
    // A negative result sends the search down, so fn answers like target minus x.
    if (r < 0) high = mid - step;
    else low = mid + step;
  }
  if (low == high && fn(user, low) == 0) return low;
  return 0;
}
