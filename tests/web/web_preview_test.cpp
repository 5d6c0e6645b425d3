// The live-preview fan-out against the real media buffer pool: frames routed
// to the network device land in the per-client queues by reference, the
// queue thresholds flush, and every node goes back to the pool exactly once.
#include <gtest/gtest.h>

#include "media/media_info.h"
#include "preview_pool.h"
#include "support/wait_until.h"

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
    // The free thread must be running before frames are taken (until then
    // the consumer gives them straight back).
    FlushFreeThread();
  }
  void TearDown() override {
    SetClients(0, 0);
    for (u32 k : {WEB_E_QUEUE_ID_TCPVID, WEB_E_QUEUE_ID_AUDIO})
      for (u32 s = 0; s < WEB_QUEUE_SLOTS; ++s) WEBClearQueue(k, s);
    EXPECT_TRUE(WaitUntil(PoolIdle, 60, 10)) << "a node was not given back";
  }
  // Hands the free thread a node of its own and waits until it was given
  // back: the thread runs, and has freed whatever was handed to it before.
  static void FlushFreeThread() {
    MEM_S_FRAME_NODE* probe = nullptr;
    ASSERT_EQ(0, MEM_GetMem(MEM_DEV_ENC, DEV_RES_VIDEO_SMALL, 200, &probe));
    MEM_S_BUF_HEAD* head = probe->pHead;
    head->slRefCnt = 1;    // as handed to one consumer
    probe->ulEventId = 0;  // no reference from a client queue
    WEBAddNeedFreeData(probe);
    ASSERT_TRUE(WaitUntil([head] { return head->ulInUse == 0; }, 60, 10)) << "the free thread runs";
  }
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
    bool idle = true;
    for (const MEM_S_HEAP& h : g_stMemPool.astHeap) idle = idle && h.ulLoc == h.ulFree && h.aulFFail[0] == 0;
    return idle;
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
  FlushFreeThread();
  EXPECT_EQ(1u, first->pHead->ulInUse) << "still held by the third client";
  EXPECT_EQ(first, WEBDeQueueCnntID(WEB_E_QUEUE_ID_TCPVID, 203));
  MEM_S_BUF_HEAD* head = first->pHead;
  WEBAddNeedFreeData(first);
  EXPECT_TRUE(WaitUntil([head] { return head->ulInUse == 0; }, 60, 10));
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
  // The free thread switches back to Preview while viewers are listed: a
  // round is judged when the mode held for all of its frames.
  bool judged = false;
  for (int round = 0; round < 20 && !judged; ++round) {
    g_stWebPreviewInfo.ulProcessMode = 2;
    for (int i = 0; i < 10; ++i) Send(DEV_RES_VIDEO_SMALL, 1);
    judged = g_stWebPreviewInfo.ulProcessMode == 2;
    if (judged) {
      EXPECT_EQ(0, WEBQueueTotal(WEB_E_QUEUE_ID_TCPVID, 0));
    }
    WEBClearQueue(WEB_E_QUEUE_ID_TCPVID, 0);
    WEBClearQueue(WEB_E_QUEUE_ID_TCPVID, 1);
  }
  EXPECT_TRUE(judged);
  g_stWebPreviewInfo.ulProcessMode = 0;
  SetClients(0, 0);
  for (int i = 0; i < 10; ++i) Send(DEV_RES_VIDEO_SMALL, 1);
  EXPECT_EQ(0, WEBQueueTotal(WEB_E_QUEUE_ID_TCPVID, 0));
}

}  // namespace
