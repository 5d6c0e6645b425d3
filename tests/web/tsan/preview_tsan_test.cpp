// The live-preview fan-out under ThreadSanitizer: a producer hands frames to
// the media pool, the net-adapt poll starts and ends real sender tasks as
// clients come and go, the free thread returns nodes; at the end every
// buffer is back in its heap and none was released twice.
// Built only into the ThreadSanitizer binary (WEB_TSAN_STUBS).
#ifdef WEB_TSAN_STUBS
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/wait_until.h"
#include "web/preview_pool.h"
#include "web/tsan/preview_tsan_stubs.h"
#include "web/web_preview.h"

namespace {

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(WebPreviewTsan, ClientsComeAndGoWhileFramesFanOut) {
  WirePoolToPreview();
  if (HasFatalFailure()) return;
  ASSERT_EQ(0u, WEBNetAdaptInit());
  __atomic_store_n(&g_stWebTopVdnInfo, 1, __ATOMIC_RELEASE);  // stay in Preview
  __atomic_store_n(&g_stWebPreviewInfo.ulProcessMode, 0, __ATOMIC_RELEASE);
  Pause(100);

  std::atomic<bool> stopProducer{false}, stopPoll{false};
  std::thread producer([&] {
    for (u32 i = 0; !stopProducer; ++i) {
      MEM_S_FRAME_NODE* n = nullptr;
      if (MEM_GetMem(MEM_DEV_ENC, DEV_RES_VIDEO_SMALL, 2000, &n) != 0) {
        Pause(1);
        continue;
      }
      n->ulLen = 1000;
      n->enResType = DEV_RES_VIDEO_SMALL;
      n->ulPSlice = i % 10 != 0;
      if (MEM_SendMem(MEM_DEV_ENC, n) != 0) MEM_FreeMem(n);
      Pause(2);
    }
  });
  std::thread poll([&] {
    while (!stopPoll) {
      WEBPollClients();
      Pause(20);
    }
  });
  for (u32 round = 0; round < 12; ++round) {
    g_tsanClients = (round * 7) % 6;  // 0..5 clients, changing each round
    Pause(150);
  }
  g_tsanClients = 0;
  stopProducer = true;
  producer.join();
  // The poll goes on until the senders saw their ids gone and left and the
  // free thread gave every buffer back; the count is read under the pool's
  // lock, which also makes the heaps' counters below final for this thread.
  const auto allFree = [] {
    for (u32 id = 0; id < MEM_HEAP_NUM; ++id) {
      u32 free = 0;
      const MEM_S_HEAP& h = g_stMemPool.astHeap[id];
      if (MEM_GetFreeNodeNum(id, &free) == 1 && free != h.ulNum) return false;
    }
    return true;
  };
  const bool returned = WaitUntil(allFree, 60, 10);
  stopPoll = true;
  poll.join();
  EXPECT_GT(g_tsanBytesSent.load(), 0u);
  ASSERT_TRUE(returned) << "a buffer was not given back";
  ASSERT_EQ(0, WEBQueueTotal(WEB_E_QUEUE_ID_FREE, 0));
  bool idle = true;
  for (const MEM_S_HEAP& h : g_stMemPool.astHeap) idle = idle && h.ulLoc == h.ulFree && h.aulFFail[0] == 0;
  EXPECT_TRUE(idle);
}

}  // namespace
#endif
