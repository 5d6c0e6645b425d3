// Object pools, the bit heap, plain arrays, sorting and file lists.
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <cmath>

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qsk/core/qsk_flist.h"
#include "qsk/core/qsk_hoard.h"
#include "qsk/core/qsk_larray.h"
#include "qsk_test_util.h"

namespace {

// Drives the memory and utility helpers through their edge states and checks counts, order and
// ownership. Obj embeds the link by which a pool chains it, and Counts reaches the make and
// destroy callbacks through the user pointer, so a test can balance one against the other. The bit
// heap is checked with small fixed cases and then with a long random run that tracks live
// addresses. Sorting is judged by both its result and its number of comparisons.
struct Obj {
  int id;
  qsk_hoard_link link;
};

struct Counts {
  int made = 0, destroyed = 0;
};

// Ids follow the order of creation. The object comes from new, so the pool's destroy callback has
// to use delete on the same type.
void *MakeObj(void *u) {
  auto *c = static_cast<Counts *>(u);
  Obj *o = new Obj{c->made++, {}};
  return o;
}

TEST(QskHoard, KeepsAtMostMaxFreeAndReusesLastReturnedFirst) {
  Counts c;
  qsk_hoard h;
  // The offset lets the pool find the link inside an otherwise opaque object; the 2 limits how
  // many returned objects are kept.
  qsk_hoard_init2(&h, offsetof(Obj, link), 2, MakeObj,
                  [](void *u, void *o) {
                    ++static_cast<Counts *>(u)->destroyed;
                    delete static_cast<Obj *>(o);
                  },
                  &c);
  void *a = qsk_hoard_pop(&h), *b = qsk_hoard_pop(&h), *d = qsk_hoard_pop(&h);
  EXPECT_EQ(h.use_length, 3);
  qsk_hoard_push(&h, a);
  qsk_hoard_push(&h, b);
  // a and b already fill the free list, so d is destroyed rather than kept, which gives the count
  // of 1 below.
  qsk_hoard_push(&h, d);
  EXPECT_EQ(h.cur_free, 2);
  EXPECT_EQ(c.destroyed, 1);
  EXPECT_EQ(h.use_length, 0);
  EXPECT_EQ(qsk_hoard_pop(&h), b);  // most recently kept first
  // Takes back b, the one object still out, without a push. Two free objects at 10 bytes each then
  // make the 20 below.
  qsk_hoard_reuse(&h);
  EXPECT_EQ(h.use_length, 0);
  EXPECT_EQ(qsk_hoard_bytes(&h, [](void *) { return 10; }), 20);
  qsk_hoard_clean(&h);
  // One object was destroyed by the limit and two by the clean.
  EXPECT_EQ(c.destroyed, 3);
  EXPECT_EQ(h.cur_free, 0);
  // The pool stays usable after clean (nothing stale on the free list).
  void *e = qsk_hoard_pop(&h);
  qsk_hoard_push(&h, e);
  qsk_hoard_pack(&h);
  qsk_hoard_clean(&h);
  EXPECT_EQ(c.made, c.destroyed);
  qsk_hoard plain;
  // Without a make callback an empty pool has nothing to hand out, so pop returns null.
  qsk_hoard_init(&plain, 0, 1, nullptr, nullptr, nullptr);
  EXPECT_EQ(qsk_hoard_pop(&plain), nullptr);
  EXPECT_EQ(qsk_hoard_test_g(), 0);
}

TEST(QskBitHeap, BlocksGrowAndReturnWhenEmpty) {
  qsk_bit_heap *h = qsk_bit_heap_new(8, 3, 10, 1.0f);
  void *p[4];
  for (void *&e : p) e = qsk_bit_heap_malloc(h);
  EXPECT_EQ(h->total, 3u + 6u);  // the fourth opened a second block
  // The first three elements fill the first block. Once all are freed the block is given back,
  // leaving only the 6 slots of the second.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(qsk_bit_heap_free(h, p[i]), 0);
  EXPECT_EQ(h->total, 6u);
  int local;
  // An address outside every block is refused and changes nothing.
  EXPECT_EQ(qsk_bit_heap_free(h, &local), -1);
  EXPECT_EQ(qsk_bit_heap_free(h, static_cast<char *>(p[3]) + 1), -1);  // inside an element
  EXPECT_EQ(qsk_bit_heap_free(h, p[3]), 0);
  EXPECT_EQ(h->total, 0u);
  qsk_bit_heap_delete(h);

  qsk_bit_heap *g = qsk_bit_heap_new(8, 100, 512, 1.0f);
  std::vector<unsigned> sizes;
  for (int i = 0; i < 5; ++i) {
    qsk_bit_heap_add_block(g);
    // A new block goes to the front of the list. Growth 1.0 doubles each size until the limit: 400
    // would become 800 but is cut to 512.
    sizes.push_back(g->first->count);
  }
  EXPECT_EQ(sizes, (std::vector<unsigned>{100, 200, 400, 512, 512}));
  qsk_bit_heap_delete(g);
  EXPECT_EQ(qsk_bit_heap_test_g(), 0);
}

// A double free must not give back a block whose other elements are live.
TEST(QskBitHeap, DoubleFreeIsRefused) {
  qsk_bit_heap *h = qsk_bit_heap_new(16, 2, 2, 0);
  void *a = qsk_bit_heap_malloc(h), *b = qsk_bit_heap_malloc(h);
  EXPECT_EQ(qsk_bit_heap_free(h, a), 0);
  // After the first free only b is in use. Counting a down again would bring the block to zero and
  // release it under b.
  EXPECT_EQ(qsk_bit_heap_free(h, a), -1);
  EXPECT_EQ(h->total, 2u);
  std::memset(b, 0x5A, 16);  // still owned (ASan would catch a freed block)
  EXPECT_EQ(qsk_bit_heap_is_valid(h), 1);
  qsk_bit_heap_delete(h);
}

TEST(QskBitHeap, StaysValidOverRandomOperations) {
  std::mt19937 rng(99);
  qsk_bit_heap *h = qsk_bit_heap_new(12, 7, 64, 0.5f);
  std::vector<unsigned char *> live;
  std::set<unsigned char *> unique;
  for (int step = 0; step < 100000; ++step) {
    // Two steps in three allocate, so the heap grows by about one element every three steps and
    // regularly passes the limit of 3000 below.
    if (live.empty() || rng() % 3 != 0) {
      auto *p = static_cast<unsigned char *>(qsk_bit_heap_zmalloc(h));
      ASSERT_NE(p, nullptr);
      // The set holds exactly the live addresses, so a failed insert means one slot was given to
      // two owners.
      ASSERT_TRUE(unique.insert(p).second) << "handed out twice";
      p[0] = static_cast<unsigned char>(step);
      live.push_back(p);
    } else {
      size_t i = rng() % live.size();
      ASSERT_EQ(qsk_bit_heap_free(h, live[i]), 0);
      unique.erase(live[i]);
      // Fills the gap with the last entry, as the order of the live list does not matter.
      live[i] = live.back();
      live.pop_back();
    }
    if (step % 997 == 0) {
      ASSERT_EQ(qsk_bit_heap_is_valid(h), 1) << step;
    }
    if (live.size() > 3000) {
      // Freeing everything at once makes the heap shrink to nothing and grow again many times
      // during the run.
      for (auto *p : live) qsk_bit_heap_free(h, p);
      live.clear();
      unique.clear();
    }
  }
  EXPECT_EQ(qsk_bit_heap_is_valid(h), 1);
  EXPECT_EQ(h->used, live.size());
  qsk_bit_heap_delete(h);
}

TEST(QskLarray, GrowsAndDuplicates) {
  qsk_larray *a = qsk_larray_new(1, sizeof(int));
  // Pushes the address of the loop variable, so the array has to copy the value; element 49 reads
  // back as 49.
  for (int i = 0; i < 50; ++i) qsk_larray_push2(a, &i);
  EXPECT_EQ(a->used, 50);
  qsk_larray *d = qsk_larray_dup(a);
  // A duplicate is allocated for the elements in use, without the spare room of the original.
  EXPECT_EQ(d->nalloc, 50);
  EXPECT_EQ(*static_cast<int *>(qsk_larray_get(d, 49)), 49);
  EXPECT_EQ(qsk_larray_bytes(d), 50 * 4 + static_cast<int>(sizeof(qsk_larray)));
  qsk_larray_reset2(a, 3);
  EXPECT_EQ(a->nalloc, 3);
  qsk_larray_delete(a);
  qsk_larray_delete(d);
  EXPECT_EQ(qsk_larray_test_g(), 0);
  qsk_flta *f = qsk_flta_new(4);
  f->data[2] = 3;
  qsk_flta_zero(f);
  EXPECT_EQ(f->data[2], 0.0f);
  qsk_flta_delete(f);
}

float Asc(void *, const void *a, const void *b) {
  return *static_cast<const float *>(a) - *static_cast<const float *>(b);
}

// The user pointer must refer to a long, as it is incremented through that type.
float CountingAsc(void *calls, const void *a, const void *b) {
  ++*static_cast<long *>(calls);
  return Asc(nullptr, a, b);
}

TEST(QskSort, SortsSmallAndDegenerateLargeInputs) {
  float small[] = {3, 1, 2};
  float scratch;
  qsk_qsort3(small, 3, sizeof(float), Asc, nullptr, &scratch);
  EXPECT_EQ(std::vector<float>(small, small + 3), (std::vector<float>{1, 2, 3}));
  // Sorted and all-equal inputs are the deep-recursion cases of a plain
  // last-element quicksort; a million of them must neither overflow the
  // stack nor take quadratic time.
  const int n = 1000000;
  std::vector<float> sorted(n), equal(n, 7.0f), reversed(n / 10), random(n / 10);
  std::mt19937 rng(3);
  // Floats hold whole numbers exactly up to 2^24, so a million ascending values stay distinct.
  for (int i = 0; i < n; ++i) sorted[i] = static_cast<float>(i);
  for (int i = 0; i < n / 10; ++i) {
    reversed[i] = static_cast<float>(n - i);
    random[i] = static_cast<float>(rng() % 1000);
  }
  for (auto *v : {&sorted, &equal, &reversed, &random}) {
    // A pivot choice that degrades on such input still finishes, but with
    // hundreds of comparisons per element instead of a few log2(n).
    long calls = 0;
    qsk_qsort2(v->data(), static_cast<int>(v->size()), sizeof(float), CountingAsc, &calls);
    EXPECT_TRUE(std::is_sorted(v->begin(), v->end()));
    // For a million elements the bound is about 2 * 1e6 * 19.9, or 40 million comparisons;
    // quadratic behaviour would need hundreds of billions.
    EXPECT_LT(calls, static_cast<long>(2 * v->size() * std::log2(v->size()))) << v->size();
  }
  // A comparator that is no order leaves the elements unsorted but stays
  // inside the array.
  std::vector<float> some(1000, 1.0f);
  qsk_qsort2(some.data(), 1000, sizeof(float), [](void *, const void *, const void *) { return -1.0f; }, nullptr);
  qsk_qsort2(some.data(), 1000, sizeof(float), [](void *, const void *, const void *) { return 1.0f; }, nullptr);
  std::vector<std::array<char, 12>> wide(1000);
  // Each 12-byte element repeats one value and the final check compares whole arrays, so an
  // element moved only in part can show up as disorder.
  for (size_t i = 0; i < wide.size(); ++i) wide[i].fill(static_cast<char>(i % 7));
  qsk_qsort2(wide.data(), 1000, 12, [](void *, const void *a, const void *b) {
    return static_cast<float>(*static_cast<const char *>(a) - *static_cast<const char *>(b));
  }, nullptr);
  EXPECT_TRUE(std::is_sorted(wide.begin(), wide.end()));
  // Records sorted by a key field, with the user pointer passed through.
  struct Rec {
    int key;
    char tag;
  };
  // Two records share key 1. Their order is not checked, because the sort is not expected to be
  // stable.
  std::vector<Rec> recs = {{5, 'a'}, {1, 'b'}, {3, 'c'}, {1, 'd'}};
  int calls = 0;
  qsk_qsort2(recs.data(), 4, sizeof(Rec),
             [](void *u, const void *a, const void *b) {
               ++*static_cast<int *>(u);
               return static_cast<float>(static_cast<const Rec *>(a)->key - static_cast<const Rec *>(b)->key);
             },
             &calls);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(recs[0].key, 1);
  EXPECT_EQ(recs[3].key, 5);
}

TEST(QskSort, SearchHelpers) {
  int target = 37;
  auto cmp = [](void *u, int x) { return *static_cast<int *>(u) - x; };
  EXPECT_EQ(qsk_binary_search(0, 100, 1, cmp, &target), 37);
  // Both ends of the range are searched: 0 and 100 are found.
  for (int t : {0, 1, 99, 100}) {
    target = t;
    EXPECT_EQ(qsk_binary_search(0, 100, 1, cmp, &target), t) << t;
  }
  target = 150;
  // A miss returns 0, the same value as a hit at 0, so the result alone cannot tell them apart.
  EXPECT_EQ(qsk_binary_search(0, 100, 1, cmp, &target), 0);
  unsigned want = 12;
  // Probes 0, 3, 6, 9 and 12, and a callback result of 0 stops the search.
  EXPECT_EQ(qsk_inc_search(0, 20, 3, [](void *u, unsigned x) { return x == *static_cast<unsigned *>(u) ? 0 : 1; }, &want), 12u);
  // After 0xfffffff0 and 0xfffffff8 another step of 8 would pass the largest unsigned value, so
  // the search ends with 0.
  EXPECT_EQ(qsk_inc_search(0xfffffff0u, 0xffffffffu, 8, [](void *, unsigned) { return 1; }, nullptr), 0u);  // no wrap
}

TEST(QskFlist, ReadsOneNamePerLine) {
  qsktest::TempDir dir;
  // Empty lines are skipped and leading blanks dropped, while inner and trailing blanks stay part
  // of the name. The last line needs no newline.
  qsktest::WriteFile(dir / "list", "a\n\n  b\n c d \nlast");
  std::vector<std::string> names;
  qsk_flist_process((dir / "list").c_str(), &names, [](void *u, const char *n) {
    static_cast<std::vector<std::string> *>(u)->push_back(n);
    return 0;
  });
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c d ", "last"}));
  EXPECT_EQ(qsk_flist_new((dir / "none").c_str()), nullptr);
}

}  // namespace
