// Arena heap: block and large-allocation rules, resets and accounting.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "qsk/core/qsk_heap.h"
#include "qsk/core/qsk_str.h"

namespace {

// Walks the chain from the first block, so blocks that hold no data yet are counted too.
int Blocks(qsk_heap *h) {
  int n = 0;
  for (qsk_heap_block *b = h->first; b; b = b->next) ++n;
  return n;
}

int Larges(qsk_heap *h) {
  int n = 0;
  for (qsk_heap_large *l = h->large; l; l = l->next) ++n;
  return n;
}

// The range is half open: `end` is one past the last usable byte and does not belong to the block.
bool InBlock(qsk_heap_block *b, void *p) {
  auto *u = static_cast<qsk_u8 *>(p);
  return u >= b->first && u < b->end;
}

TEST(QskHeap, FreshHeapHoldsOneBlockOfItsSizePlusHeader) {
  qsk_heap *h = qsk_heap_new(4096);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(qsk_heap_bytes(h), 4096 + static_cast<int>(sizeof(qsk_heap_block)));
  // The in-block limit is one less than the block size, which is why 4095 and 4096 behave
  // differently in the size table further down.
  EXPECT_EQ(h->max_in_block, 4095u);
  EXPECT_EQ(h->first, h->cur);
  // Default alignment keeps pointer-holding records aligned.
  EXPECT_GE(h->align, static_cast<int>(alignof(void *)));
  qsk_heap_delete(h);
}

TEST(QskHeap, ExplicitAlignmentFourPacksSmallAllocations) {
  qsk_heap *h = qsk_heap_new2(4096, 4);
  auto *a = static_cast<char *>(qsk_heap_malloc(h, 1));
  auto *b = static_cast<char *>(qsk_heap_malloc(h, 1));
  // Each 1-byte request is rounded up to the alignment of 4, so the second one starts 4 bytes
  // after the first.
  EXPECT_EQ(b - a, 4);
  qsk_heap_delete(h);
}

// One request on a fresh heap and the state expected after it: blocks and large allocations in
// total, and whether the memory lies in the original block.
struct SizeCase {
  unsigned n;
  int blocks;
  int larges;
  bool in_first;
};

TEST(QskHeap, RequestsAtBelowAndAboveTheBlockSize) {
  const SizeCase cases[] = {
      {4095, 1, 0, true},   // served by the first block
      {4096, 2, 0, false},  // opens a new block it fits exactly
      {5000, 2, 1, false},  // new empty block plus a large allocation
  };
  for (const SizeCase &c : cases) {
    qsk_heap *h = qsk_heap_new2(4096, 4);
    // Taken before the request, because the request may add a block and the check below is about
    // the original one.
    qsk_heap_block *first = h->first;
    void *p = qsk_heap_malloc(h, c.n);
    ASSERT_NE(p, nullptr) << c.n;
    std::memset(p, 0xAB, c.n);  // the whole request is usable
    EXPECT_EQ(Blocks(h), c.blocks) << c.n;
    EXPECT_EQ(Larges(h), c.larges) << c.n;
    EXPECT_EQ(InBlock(first, p), c.in_first) << c.n;
    if (c.larges) {
      // The recorded size is the requested byte count, without any bookkeeping added.
      EXPECT_EQ(h->large->size, static_cast<int>(c.n));
      testing::internal::CaptureStdout();
      qsk_heap_print(h);
      std::string out = testing::internal::GetCapturedStdout();
      EXPECT_NE(out.find("large list:\t1\n"), std::string::npos);
      EXPECT_NE(out.find("large bytes:\t5000\n"), std::string::npos);
      EXPECT_NE(out.find("block list:\t2\n"), std::string::npos);
    }
    qsk_heap_delete(h);
  }
}

// Zero lengths, null strings and empty strings all give null instead of a zero-sized allocation.
TEST(QskHeap, Malloc2NullCasesAndSearchOfLaterBlocks) {
  qsk_heap *h = qsk_heap_new(4096);
  EXPECT_EQ(qsk_heap_malloc2(h, 0), nullptr);
  EXPECT_EQ(qsk_heap_dup_str2(h, "x", 0), nullptr);
  EXPECT_EQ(qsk_heap_dup_str(h, nullptr), nullptr);
  EXPECT_EQ(qsk_heap_dup_str(h, ""), nullptr);
  // Above the in-block limit goes straight to a large allocation, no block.
  ASSERT_NE(qsk_heap_malloc2(h, 5000), nullptr);
  // The count stays at 1 here, whereas qsk_heap_malloc with the same 5000 bytes adds an empty
  // block as well and ends at 2.
  EXPECT_EQ(Blocks(h), 1);
  EXPECT_EQ(Larges(h), 1);
  qsk_heap_delete(h);
}

TEST(QskHeap, ResetGivesOneFreshBlockAndReset2KeepsTheFirst) {
  qsk_heap *h = qsk_heap_new(1024);
  // Two requests of 700 bytes do not fit in 1024, so each takes a block of its own and the reset
  // has a chain to release.
  for (int i = 0; i < 10; ++i) qsk_heap_malloc(h, 700);
  void *big = std::malloc(100);
  qsk_heap_add_large(h, big, 100);  // freed by the heap (LeakSanitizer checks)
  // Over the in-block limit of 1023, so the large list holds this one next to the block handed
  // over above.
  qsk_heap_malloc(h, 3000);
  ASSERT_GT(Blocks(h), 1);
  qsk_heap_reset(h);
  EXPECT_EQ(Blocks(h), 1);
  EXPECT_EQ(Larges(h), 0);
  EXPECT_EQ(h->first, h->cur);

  for (int i = 0; i < 10; ++i) qsk_heap_malloc(h, 700);
  qsk_heap_malloc(h, 3000);
  // Remembered so that the checks can tell a kept block from a newly allocated one: the same
  // memory must remain, with `cur` rewound to its start.
  qsk_u8 *first_mem = h->first->first;
  qsk_heap_reset2(h);
  EXPECT_EQ(Blocks(h), 1);
  EXPECT_EQ(Larges(h), 0);
  EXPECT_EQ(h->first->first, first_mem);
  EXPECT_EQ(h->first->cur, first_mem);
  qsk_heap_delete(h);
}

TEST(QskHeap, CountedStringsInTheHeap) {
  qsk_heap *h = qsk_heap_new(4096);
  // A null source with a length still yields a record with room for 5 bytes; their contents are
  // not checked.
  qsk_string *s = qsk_heap_dup_string(h, nullptr, 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->len, 5);
  EXPECT_EQ(s->data, reinterpret_cast<char *>(s + 1));  // bytes right behind the record
  qsk_string *t = qsk_heap_dup_string2(h, "abc", 3);
  EXPECT_EQ(t->len, 3);
  // Compares 4 bytes although the length is 3, so the terminating zero behind the text is covered
  // too.
  EXPECT_EQ(std::memcmp(t->data, "abc", 4), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(t) % alignof(void *), 0u);
  // The record itself is on the stack and only its bytes come from the heap, so `data` must not be
  // used after the heap is reset or deleted.
  qsk_string target;
  qsk_heap_fill_string(h, &target, "xyz", 3);
  EXPECT_EQ(target.len, 3);
  EXPECT_EQ(std::memcmp(target.data, "xyz", 3), 0);
  EXPECT_STREQ(qsk_heap_dup_str(h, "hello"), "hello");
  auto *z = static_cast<qsk_u8 *>(qsk_heap_zalloc(h, 64));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(z[i], 0);
  EXPECT_EQ(qsk_heap_test_g(), 0);
  qsk_heap_delete(h);
}

TEST(QskHeap, AccountingCountsLargeAllocationsAndBlocks) {
  qsk_heap *h = qsk_heap_new(512);
  qsk_heap_malloc(h, 5000);
  const int hdr = static_cast<int>(sizeof(qsk_heap_block));
  // The 5000-byte request exceeds the limit of 511, so it opens an empty second block and a large
  // allocation. Both blocks count in full with their headers, used or not: 5000 + 2 * 512 = 6024
  // plus two headers. The large allocation adds only its requested size.
  EXPECT_EQ(qsk_heap_bytes(h), 5000 + 2 * (512 + hdr));
  qsk_heap_delete(h);
}

}  // namespace
