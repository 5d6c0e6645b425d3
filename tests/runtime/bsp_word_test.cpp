// Shared words: a copy moves every byte whether the words on either side
// are aligned or not, and a word keeps a whole value under concurrent
// writers.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "runtime/bsp_word.h"

TEST(BspWord, CopyMovesEveryByteAtAnyAlignment) {
  alignas(u32) u8 src[32];
  for (u32 i = 0; i < sizeof src; ++i) src[i] = static_cast<u8>(i + 1);
  for (size_t srcOff : {0, 1, 3}) {
    for (size_t dstOff : {0, 2}) {
      for (size_t n : {0, 3, 4, 5, 13, 16}) {
        alignas(u32) u8 dst[32] = {0};
        BSP_CopyWords(dst + dstOff, src + srcOff, n);
        SCOPED_TRACE(testing::Message() << srcOff << " " << dstOff << " " << n);
        EXPECT_EQ(0, std::memcmp(dst + dstOff, src + srcOff, n));
        for (size_t i = 0; i < sizeof dst; ++i) {
          if (i < dstOff || i >= dstOff + n) {
            EXPECT_EQ(0, dst[i]) << i;
          }
        }
      }
    }
  }
}

TEST(BspWord, CountsEveryIncrementOfConcurrentWriters) {
  struct Record {
    BSP_Word<u32> count;
    BSP_Word<i32> level;
  } r;
  std::memset(&r, 0, sizeof r);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&r] {
      for (int i = 0; i < 10000; ++i) {
        r.count++;
        r.level = -i;
      }
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(40000u, static_cast<u32>(r.count));
  EXPECT_EQ(-9999, static_cast<i32>(r.level));
}
