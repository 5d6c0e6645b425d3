// The live-preview fan-out against the real media buffer pool: frames routed
// to the network device land in the per-client queues by reference, the
// queue thresholds flush, and every node goes back to the pool exactly once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "media/media_info.h"
#include "preview_pool.h"

namespace {

class WebPreviewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(0u, WEBNetAdaptInit());
    // An outside viewer keeps the mode at Preview: the free thread never
    // switches it, so no parameter bus is needed.
    g_stWebTopVdnInfo = 1;
  }
  void SetUp() override {
    WirePoolToPreview();
    if (HasFatalFailure()) return;
    g_stWebPreviewInfo.ulProcessMode = 0;
    SetClients(0, 0);
    MEDIA_SetEquiptestFlag(0);
    // The free thread must be running before frames are taken.
    for (int i = 0; i < 500 && WEBQueueTotal(WEB_E_QUEUE_ID_FREE, 0) != 0; ++i) Pause(10);
  }
  void TearDown() override {
    SetClients(0, 0);
    for (u32 k : {WEB_E_QUEUE_ID_TCPVID, WEB_E_QUEUE_ID_AUDIO})
      for (u32 s = 0; s < WEB_QUEUE_SLOTS; ++s) WEBClearQueue(k, s);
    EXPECT_TRUE(PoolIdle()) << "a node was not given back";
  }
  static void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  static void SetClients(u32 video, u32 audio) {
    for (u32 i = 0; i < WEB_QUEUE_SLOTS; ++i) {
      g_aulVidCnntId[i] = i < video ? 201 + i : 0;
      g_aulAudCnntId[i] = i < audio ? 401 + i : 0;
    }
    g_ulVidTcpCnntCount = video;
    g_ulAudTcpCnntCount = audio;
  }
  // Every buffer back in its heap, none released twice.
  static bool PoolIdle() {
    for (int i = 0; i < 500; ++i) {
      bool idle = true;
      for (const MEM_S_HEAP& h : g_stMemPool.astHeap) idle = idle && h.ulLoc == h.ulFree && h.aulFFail[0] == 0;
      if (idle) return true;
      Pause(10);
    }
    return false;
  }
  // A frame as the encoder side hands it to the pool.
  static void Send(u32 type, u32 pFrame) {
    MEM_S_FRAME_NODE* n = nullptr;
    ASSERT_EQ(0, MEM_GetMem(MEM_DEV_ENC, type, 200, &n));
    n->ulLen = 100;
    n->enResType = type;
    n->ulPSlice = pFrame;
    n->ulAudDst = MEM_DEV_NET;
    if (MEM_SendMem(MEM_DEV_ENC, n) != 0) MEM_FreeMem(n);
  }
};

TEST_F(WebPreviewTest, EveryClientQueueHoldsTheSameNodeWhichReturnsOnceAfterTheLast) {
  SetClients(3, 0);
  for (int i = 0; i < 5; ++i) Send(DEV_RES_VIDEO_SMALL, i != 0);
  for (u32 k = 0; k < 3; ++k) EXPECT_EQ(5, WEBQueueTotal(WEB_E_QUEUE_ID_TCPVID, k));
  MEM_S_FRAME_NODE* first = WEBDeQueueCnntID(WEB_E_QUEUE_ID_TCPVID, 202);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, WEBDeQueueCnntID(WEB_E_QUEUE_ID_TCPVID, 201));
  WEBAddNeedFreeData(first);
  WEBAddNeedFreeData(first);
  Pause(50);
  EXPECT_EQ(1u, first->pHead->ulInUse) << "still held by the third client";
  EXPECT_EQ(first, WEBDeQueueCnntID(WEB_E_QUEUE_ID_TCPVID, 203));
  MEM_S_BUF_HEAD* head = first->pHead;
  WEBAddNeedFreeData(first);
  for (int i = 0; i < 200 && head->ulInUse != 0; ++i) Pause(10);
  EXPECT_EQ(0u, head->ulInUse);
  EXPECT_EQ(nullptr, WEBDeQueueCnntID(WEB_E_QUEUE_ID_TCPVID, 999));
}

TEST_F(WebPreviewTest, QueueThresholdsFlush) {
  struct Case {
    const char* what;
    u32 type;
    u32 equip;
    u32 kind;
    int frames;     // sent before the check
    int expected;   // frames in the queue after them
  } const cases[] = {
      {"31 video frames stay", DEV_RES_VIDEO_SMALL, 0, WEB_E_QUEUE_ID_TCPVID, 31, 31},
      {"the 32nd first empties the queue", DEV_RES_VIDEO_SMALL, 0, WEB_E_QUEUE_ID_TCPVID, 32, 1},
      {"14 audio frames stay", DEV_RES_AUDIO, 1, WEB_E_QUEUE_ID_AUDIO, 14, 14},
      {"the 15th empties all of them", DEV_RES_AUDIO, 1, WEB_E_QUEUE_ID_AUDIO, 15, 0},
      {"audio outside equipment test is not queued", DEV_RES_AUDIO, 0, WEB_E_QUEUE_ID_AUDIO, 5, 0},
  };
  for (const Case& c : cases) {
    MEDIA_SetEquiptestFlag(c.equip);
    SetClients(1, 1);
    for (int i = 0; i < c.frames; ++i) Send(c.type, 1);
    EXPECT_EQ(c.expected, WEBQueueTotal(c.kind, 0)) << c.what;
    WEBClearQueue(c.kind, 0);
  }
}

TEST_F(WebPreviewTest, OutsidePreviewOrWithoutClientsFramesGoStraightBack) {
  SetClients(2, 0);
  g_stWebPreviewInfo.ulProcessMode = 2;
  for (int i = 0; i < 10; ++i) Send(DEV_RES_VIDEO_SMALL, 1);
  EXPECT_EQ(0, WEBQueueTotal(WEB_E_QUEUE_ID_TCPVID, 0));
  g_stWebPreviewInfo.ulProcessMode = 0;
  SetClients(0, 0);
  for (int i = 0; i < 10; ++i) Send(DEV_RES_VIDEO_SMALL, 1);
  EXPECT_EQ(0, WEBQueueTotal(WEB_E_QUEUE_ID_TCPVID, 0));
}

}  // namespace
