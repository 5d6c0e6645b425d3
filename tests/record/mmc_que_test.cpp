// Frame intake: staging order of audio and video by time stamp, overflow of
// the staging and frame queues, time-lapse bypass and the rear switch.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "media/mem_pool.h"
#include "media/media_ctrl.h"
#include "record/mmc.h"
#include "record/mmc_internal.h"

namespace {

class MmcQueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MMC_QueInit();
    g_slRecFrmRate = static_cast<i32>(g_SensorFps.load());
    MMC_SetDiskUseable(1);
    for (u32 s = 0; s < MMC_SWITCH_NUM; ++s) m_stMmcCfg.aenSwitchState[s] = MEDIA_E_STATE_DOING;
  }
  void TearDown() override {
    Drain(0);
    Drain(1);
    MMC_QueInit();
    g_slRecFrmRate = static_cast<i32>(g_SensorFps.load());
  }
  // A node outside any pool (its release is refused): the queues only move
  // node pointers.
  MEM_S_FRAME_NODE* Node(u32 type, i32 sec, i32 usec) {
    nodes_.emplace_back();
    MEM_S_FRAME_NODE* n = &nodes_.back();
    n->pHead = &head_;
    n->enResType = type;
    n->slSec = sec;
    n->slUsec = usec;
    return n;
  }
  std::deque<MEM_S_FRAME_NODE> nodes_;
  MEM_S_BUF_HEAD head_{};
  static std::vector<MEM_S_FRAME_NODE*> Drain(u32 ch) {
    std::vector<MEM_S_FRAME_NODE*> out;
    MEM_S_FRAME_NODE* n = nullptr;
    while (MMCQueGet(ch, &n) == 0) out.push_back(n);
    return out;
  }
};

// On equal stamps the node staged first waits for the other kind and moves
// on first; a node never passes one of the other kind with an earlier stamp.
TEST_F(MmcQueTest, StagingReleasesByTimeStampOtherKindFirstOnEqualStamps) {
  struct Case {
    u32 first, second;
  } cases[] = {{DEV_RES_AUDIO, DEV_RES_VIDEO_BIG}, {DEV_RES_VIDEO_BIG, DEV_RES_AUDIO}};
  for (const Case& c : cases) {
    MEM_S_FRAME_NODE* a = Node(c.first, 100, 5);
    MEM_S_FRAME_NODE* b = Node(c.second, 100, 5);
    EXPECT_EQ(0, MMCRecvMemCallback(a, nullptr));
    EXPECT_EQ(0u, MMCQueGetNum(0));
    EXPECT_EQ(0, MMCRecvMemCallback(b, nullptr));
    std::vector<MEM_S_FRAME_NODE*> out = Drain(0);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(a, out[0]);
    MMC_QueInit();
  }
  // Interleaved stamps come out in time order.
  std::vector<MEM_S_FRAME_NODE*> sent;
  for (int i = 0; i < 6; ++i) {
    sent.push_back(Node(DEV_RES_VIDEO_BIG, 200, i * 33000));
    sent.push_back(Node(DEV_RES_AUDIO, 200, i * 33000 + 20000));
  }
  for (size_t i = 0; i < sent.size(); i += 2) {
    ASSERT_EQ(0, MMCRecvMemCallback(sent[i + 1], nullptr));  // audio arrives first
    ASSERT_EQ(0, MMCRecvMemCallback(sent[i], nullptr));
  }
  std::vector<MEM_S_FRAME_NODE*> out = Drain(0);
  for (size_t i = 1; i < out.size(); ++i) EXPECT_LE(MMCCompareFrameTime(out[i - 1], out[i]), 0) << i;
}

// Without audio the 21st video node pushes the oldest one on; a full frame
// queue refuses the newest node, which the pool then keeps.
TEST_F(MmcQueTest, OverflowPushesOldestStagedAndFullQueueRefusesNewest) {
  std::vector<MEM_S_FRAME_NODE*> v;
  for (int i = 0; i < 25; ++i) {
    v.push_back(Node(DEV_RES_VIDEO_BIG, 300, i));
    ASSERT_EQ(0, MMCRecvMemCallback(v.back(), nullptr));
  }
  u32 counts[4];
  MMC_GetBalanceCounts(0, counts);
  EXPECT_EQ(20u, counts[0]);
  EXPECT_EQ(5u, counts[2]);
  std::vector<MEM_S_FRAME_NODE*> out = Drain(0);
  ASSERT_EQ(5u, out.size());
  EXPECT_EQ(v[0], out[0]);
  MMC_QueInit();

  g_slRecFrmRate = 1;  // time-lapse: straight into the frame queue
  for (u32 i = 0; i < MMC_QUE_LEN - 1; ++i) ASSERT_EQ(0, MMCRecvMemCallback(Node(DEV_RES_AUDIO, 1, 0), nullptr)) << i;
  EXPECT_EQ(MMC_QUE_LEN - 1, MMCQueGetNum(0));
  MEM_S_FRAME_NODE* extra = Node(DEV_RES_AUDIO, 1, 0);
  EXPECT_EQ(-3, MMCQuePut(0, extra));
  EXPECT_EQ(-1, MMCRecvMemCallback(extra, nullptr));
  EXPECT_EQ(MMC_QUE_LEN - 1, Drain(0).size());
}

TEST_F(MmcQueTest, RefusalsByTypeSwitchAndCard) {
  MEM_S_FRAME_NODE* rear = Node(DEV_RES_REAR_VIDEO, 1, 0);
  m_stMmcCfg.aenSwitchState[3] = MEDIA_E_STATE_STOP;
  EXPECT_EQ(-1, MMCRecvMemCallback(rear, nullptr));
  m_stMmcCfg.aenSwitchState[3] = MEDIA_E_STATE_DOING;
  EXPECT_EQ(0, MMCRecvMemCallback(rear, nullptr));
  EXPECT_EQ(1u, MMCQueGetNum(1));
  MEM_S_FRAME_NODE* small = Node(DEV_RES_VIDEO_SMALL, 1, 0);
  EXPECT_EQ(-1, MMCRecvMemCallback(small, nullptr));
  MMC_SetDiskUseable(0);
  MEM_S_FRAME_NODE* video = Node(DEV_RES_VIDEO_BIG, 1, 0);
  EXPECT_EQ(-1, MMCRecvMemCallback(video, nullptr));
  EXPECT_EQ(-1, MMCRecvMemCallback(nullptr, nullptr));
}

}  // namespace
