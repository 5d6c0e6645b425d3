// Snapshots: photo and preview names after the running recording (second
// within it, frame count in time-lapse, kind and camera by event), and the
// snapshot task's hand-over of the JPEG node: to the card writer when a photo
// can be named (between two segments, once the next file is open), back to
// the pool otherwise; a collision photo tells the scene machine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/media_ctrl.h"
#include "media/mem_pool.h"
#include "record/mmc.h"
#include "record/mmc_entry.h"
#include "record/mmc_internal.h"
#include "support/board_fixture.h"
#include "support/wait_until.h"

namespace {

constexpr i32 kStart = 1546401600;  // any second: names use the file's text
constexpr u32 kJpegHeap = 12;

std::vector<std::string> g_heard;
int g_collisionSignals = 0;
void Heard(u32 channel, const char* photo, const char* preview) {
  g_heard.push_back(std::to_string(channel) + " " + photo + " " + preview);
}

class MmcSnapTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    g_SensorFps = 30;
    g_slRecFrmRate = 30;
    MMCWRInit();
    Record(MMC_CHAN_FRONT, "", 0);
    Record(MMC_CHAN_REAR, "", 0);
  }
  void TearDown() override {
    MMCWRInit();
    Record(MMC_CHAN_FRONT, "", 0);
    Record(MMC_CHAN_REAR, "", 0);
    MMC_SetDiskUseable(0);
    BoardTest::TearDown();
  }
  // The second remembered from an earlier snapshot is the process's: each
  // test's recordings start later than the one before.
  static void Record(u32 ch, const char* file, u32 frames, i32 start = kStart) {
    MMC_S_CHAN_RECORD_INFO& c = m_astChanRecordInfo[ch];
    snprintf(c.szFileName, sizeof c.szFileName, "%s", file);
    c.lFileStartTime = start;
    c.ulFrameNum = frames;
  }
  static std::string Names(u32 ch, u32 event, u32 param) {
    char photo[FN_NAME_LEN] = {}, preview[FN_NAME_LEN] = {};
    if (MMC_CreateSnapName(ch, event, param, photo, preview) != 0) return "fail";
    return std::string(photo) + " " + preview;
  }
  static u32 FreeJpegNodes() {
    u32 n = 0;
    EXPECT_EQ(1u, MEM_GetFreeNodeNum(kJpegHeap, &n));
    return n;
  }
  static MEM_S_FRAME_NODE* Jpeg(u32 event, u32 param) {
    MEM_S_FRAME_NODE* n = nullptr;
    EXPECT_EQ(0, MEM_GetMem(MEM_DEV_ENC, DEV_RES_JPEG, 4096, &n));
    if (n) {
      n->ulEventId = event;
      n->ulEventParam = param;
      n->ulLen = 4096;
    }
    return n;
  }
};

// In order: the cases share the second remembered from the snapshot before.
TEST_F(MmcSnapTest, NamesCarryTheRecordingTimeAndTheSecondWithinIt) {
  Record(MMC_CHAN_FRONT, "20190102120000_0.mp4", 75 * 30);
  const struct {
    u32 ch, event, param, seconds;
    const char* want;
  } cases[] = {
      {0, 1, 1, 75, "N_20190102120000_0075_L.jpg N_20190102120000_0075_T.jpg"},
      // The same second again: one on, so the names differ.
      {0, 1, 0, 75, "N_20190102120000_0076_X.jpg N_20190102120000_0076_T.jpg"},
      // And a third in it stays distinct too (the previous one took 76).
      {0, 0, 1, 75, "G_20190102120000_0077_L.jpg G_20190102120000_0077_T.jpg"},
      {0, 0, 0, 90, "G_20190102120000_0090_X.jpg G_20190102120000_0090_T.jpg"},
      // No event photo name for other events; no rear recording, no name.
      {0, 2, 1, 95, "fail"},
      {0, 3, 0, 95, "fail"},
      {1, 1, 1, 95, "fail"},
  };
  for (const auto& c : cases) {
    m_astChanRecordInfo[MMC_CHAN_FRONT].ulFrameNum = c.seconds * 30;
    EXPECT_EQ(c.want, Names(c.ch, c.event, c.param)) << c.ch << " " << c.event << " " << c.param;
  }
  // The rear camera records at 30 frames a second whatever the sensor's rate.
  g_SensorFps = 25;
  g_slRecFrmRate = 25;
  Record(MMC_CHAN_REAR, "20190102120010_0_A.mp4", 100 * 30);
  EXPECT_EQ("R_20190102120010_0100_L.jpg R_20190102120010_0100_T.jpg", Names(1, 1, 1));
  m_astChanRecordInfo[MMC_CHAN_REAR].ulFrameNum = 110 * 30;
  EXPECT_EQ("U_20190102120010_0110_X.jpg U_20190102120010_0110_T.jpg", Names(1, 0, 0));

  // Time-lapse: the frames written to the file, behind the "S_" of its name.
  g_slRecFrmRate = 1;
  Record(MMC_CHAN_FRONT, "S_20190102130000_0_30.mp4", 123);
  EXPECT_EQ("N_20190102130000_0123_L.jpg N_20190102130000_0123_T.jpg", Names(0, 1, 1));
}

TEST_F(MmcSnapTest, NodeGoesToTheWriterOrBackToThePool) {
  ASSERT_EQ(0u, MEM_Init());
  const MMC_S_PEERS peers = MMC_Peers();
  MMC_Peers().pfCollisionSnapped = [] { ++g_collisionSignals; };
  g_collisionSignals = 0;
  MMCSnapTblInit();
  ASSERT_EQ(0, MMC_SnapRegListener(1, Heard));
  EXPECT_EQ(-1, MMC_SnapRegListener(2, Heard));
  g_heard.clear();
  const u32 all = FreeJpegNodes();

  // Nothing is stored: no card, an event without a photo name, no recording.
  const struct {
    u32 useable, event;
    const char* file;
  } refused[] = {{0, 1, "20190102140000_0.mp4"}, {1, 6, "20190102140000_0.mp4"}, {1, 1, ""}};
  MMCSetChanState(MMC_CHAN_FRONT, MMC_CHN_STOPPED);
  for (const auto& r : refused) {
    MMC_SetDiskUseable(r.useable);
    Record(MMC_CHAN_FRONT, r.file, 30 * 30, kStart + 3600);
    MMC_MainSnapThread(Jpeg(r.event, 1));
    EXPECT_EQ(all, FreeJpegNodes()) << r.useable << " " << r.event;
    EXPECT_EQ(0u, MMCWRQueGetNum());
    EXPECT_EQ(0u, MMC_GetSnapResult(MMC_CHAN_FRONT));
  }
  EXPECT_TRUE(g_heard.empty());

  // A collision photo while recording: the writer holds the node under the
  // photo's name, the listeners hear of it, the scene machine gets the
  // G-sensor signal.
  Record(MMC_CHAN_FRONT, "20190102140000_0.mp4", 40 * 30, kStart + 3600);
  MMC_MainSnapThread(Jpeg(0, 1));
  EXPECT_EQ(all - 1, FreeJpegNodes());
  EXPECT_EQ(1u, MMCWRQueGetNum());
  EXPECT_EQ(1u, MMC_GetSnapResult(MMC_CHAN_FRONT));
  ASSERT_EQ(1u, g_heard.size());
  EXPECT_EQ("0 G_20190102140000_0040_L.jpg G_20190102140000_0040_T.jpg", g_heard[0]);
  EXPECT_EQ(1, g_collisionSignals);
  MMCWRInit();

  // Between two segments of a recording channel (no file until the next I
  // frame): the photo waits for the next file instead of being lost.
  g_heard.clear();
  Record(MMC_CHAN_FRONT, "", 0, kStart + 7200);
  MMCSetChanState(MMC_CHAN_FRONT, MMC_CHN_NEW_FILE);
  MMC_SetRecordSwitch(0, MEDIA_E_STATE_DOING);
  std::atomic<bool> started{false}, done{false};
  std::thread snap([&] {
    started = true;
    MMC_MainSnapThread(Jpeg(1, 1));
    done = true;
  });
  // Once running, the snapshot is still waiting a second and a half later
  // (it gives up after 5 s), having named nothing.
  EXPECT_TRUE(WaitUntil([&] { return started.load(); }, 60, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(done);
  EXPECT_TRUE(g_heard.empty());
  {
    std::lock_guard<std::recursive_mutex> l(MMCChanLock(MMC_CHAN_FRONT));
    Record(MMC_CHAN_FRONT, "20190102160000_0.mp4", 0, kStart + 7200);
    MMCSetChanState(MMC_CHAN_FRONT, MMC_CHN_RECORDING);
  }
  snap.join();
  ASSERT_EQ(1u, g_heard.size());
  EXPECT_EQ("0 N_20190102160000_0000_L.jpg N_20190102160000_0000_T.jpg", g_heard[0]);
  EXPECT_EQ(1u, MMCWRQueGetNum());

  // The writer's queue releases what it holds.
  MMCWRInit();
  EXPECT_EQ(all, FreeJpegNodes());
  MMC_Peers() = peers;
}

}  // namespace
