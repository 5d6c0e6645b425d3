// Nine threads doing synchronous round trips through two provider tasks at
// once. Built a second time under ThreadSanitizer (test_datm_tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bus_fixture.h"

namespace {

using namespace datmtest;

std::atomic<u32> s_observed{0};
u32 CountingObserver(OperNode* oper) {
  u32 v = 0;
  if (DATM_GetObserverValue(oper, 27, &v, sizeof v) == 1) ++s_observed;  // any but 27's own thread
  else ++s_observed;
  return 0;
}

TEST(BusRoundTrip, NineThreadsRoundTripAtOnce) {
  ResetBus();
  for (int k = 1; k <= 2; ++k) Setups()[k].quiet = true;
  const PoolCounts start = Counts();
  {
    ProviderTask web(kQueueA), media(kQueueB);
    web.Start();
    media.Start();
    RegisterRange(kQueueA, 2, 24, kProv1);
    RegisterRange(kQueueB, 27, 64, kProv2);
    std::vector<u32> observed;
    for (u32 t = 0; t < 9; ++t) observed.push_back(27 + t);
    ASSERT_EQ(0u, CONTENT_ObserverRegister(observed.data(), 9, CountingObserver));
    s_observed = 0;

    constexpr u32 kRounds = 200;
    std::atomic<u32> wrong{0};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 9; ++t) {
      threads.emplace_back([t, &wrong] {
        for (u32 i = 1; i <= kRounds; ++i) {
          std::vector<u32> values = {i * 10 + t, i * 100 + t};
          if (Submit(true, {2 + t, 27 + t}, &values) != 0) ++wrong;
          std::vector<u32> read;
          if (Submit(false, {27 + t, 2 + t}, &read) != 0) ++wrong;
          if (read.size() != 2 || read[0] != i * 100 + t || read[1] != i * 10 + t) ++wrong;
        }
      });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(0u, wrong.load());
    EXPECT_EQ(9 * kRounds, s_observed.load());
    EXPECT_EQ(9 * kRounds * 2, web.Received());
    EXPECT_EQ(9 * kRounds * 2, media.Received());
  }
  DATMClearRegistry();
  // Blocks and semaphore nodes all back; the semaphore pool may have grown
  // to the nine senders that waited at once.
  PoolCounts end = Counts();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0u, end.used[i]) << i;
  EXPECT_EQ(end.semTotal, end.semFree);
  EXPECT_GE(end.semTotal, start.semTotal);
  EXPECT_LE(end.semTotal, 9u > start.semTotal ? 9u : start.semTotal);
}

}  // namespace
