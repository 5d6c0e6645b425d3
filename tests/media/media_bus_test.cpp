// Media and the parameter bus: the pool reads media.picsize and
// media.processmode from g_MediaInfo, "Path" changes the processing mode
// through the bus (so its observers run), and the picsize observer tells
// the VIDC task.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "datm/datm_center.h"
#include "datm/datm_default.h"
#include "datm/datm_entry.h"
#include "datm/datm_media_cb.h"
#include "datm/datm_packet.h"
#include "datm/datm_param.h"
#include "datm/datm_provider.h"
#include "datm/cfg_provider_task.h"
#include "datm/datm_provider_cfg.h"
#include "media/media_encctl.h"
#include "media/mem_links.h"
#include "media_fixture.h"
#include "platform/mpp/mpp.h"
#include "runtime/bsp_msg.h"
#include "sysm/sysm_cfgfile.h"

namespace {

std::atomic<u32> g_modeSeen{0xFFFF};

u32 ModeObserver(OperNode* oper) {
  u32 v = 0;
  if (DATM_GetObserverValue(oper, DATM_ID_MEDIA_PROCESSMODE, &v, sizeof v) == 0) g_modeSeen = v;
  return 0;
}

template <typename F>
void Quiet(F f) {
  StdoutOf(f);
}

// The board with the CFGPVD task serving the configuration providers and
// the VIDC queue open, and media's start-up links in place.
class MediaBusTest : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    Quiet([] { MEDIA_InitInfo(); });
    ASSERT_EQ(0u, MEM_Init());
    DATM_Init();
    DATMClearRegistry();
    for (u32 q : {static_cast<u32>(DATM_CFGPVD_QUEUE), static_cast<u32>(BSP_QUEUE_VIDC)}) {
      saved_[q] = m_ulQueueIDs[q];
      ASSERT_EQ(0u, q_create("TEST", 100, 0, &m_ulQueueIDs[q]));
    }
    Quiet([] { DATM_CfgReset(); });
    task_.Start();
  }
  void TearDown() override {
    task_.Stop();
    for (auto& [q, id] : saved_) {
      q_delete(m_ulQueueIDs[q]);
      m_ulQueueIDs[q] = id;
    }
    DATMClearRegistry();
    MediaTest::TearDown();
  }
  static u32 Update(u32 id, u32 value) {
    u32 ids[1] = {id};
    void* values[1] = {&value};
    u32 lengths[1] = {sizeof value};
    u32 rc = 0;
    Quiet([&] { rc = DATM_UpdateProvider(1, ids, values, lengths); });
    return rc;
  }
  // Types of one main and one sub node that reached the preview side.
  std::vector<u32> SendBoth(mediatest::Consumer& net) {
    for (u32 type : {DEV_RES_VIDEO_BIG, DEV_RES_VIDEO_SMALL}) {
      MEM_S_FRAME_NODE* node = nullptr;
      EXPECT_EQ(0, MEM_GetMem(MEM_DEV_ENC, type, 100, &node));
      node->enResType = type;
      node->ulLen = 100;
      if (MEM_SendMem(MEM_DEV_ENC, node) != 0) MEM_FreeMem(node);
    }
    std::vector<u32> types;
    for (const mediatest::Frame& f : net.Take()) types.push_back(f.type);
    return types;
  }

  CfgProviderTask task_;
  std::map<u32, u32> saved_;
};

}  // namespace

TEST_F(MediaBusTest, PicSizeUpdateChangesWhatReachesThePreview) {
  MEM_S_DEV_INFO enc{MEM_DEV_ENC, nullptr, {MEM_DEV_SD, MEM_DEV_NET, MEM_DEV_BUTT, MEM_DEV_BUTT}};
  ASSERT_EQ(0, MEM_DevInfo_Reg(&enc));
  mediatest::Consumer net(MEM_DEV_NET);
  MEM_SwitchPath(MEM_PATH_ENC2NET, 1);
  ASSERT_EQ(0u, Media_DatmRegisterVideoStreamObserver());  // as media_Init does
  // The pool's start-up set media.processmode in the media record.
  EXPECT_EQ(2u, g_MediaInfo.ulProcessMode);

  ASSERT_EQ(0u, Update(DATM_ID_MEDIA_PICSIZE, 0));
  EXPECT_EQ(std::vector<u32>{DEV_RES_VIDEO_BIG}, SendBoth(net));
  ASSERT_EQ(0u, Update(DATM_ID_MEDIA_PICSIZE, 1));
  EXPECT_EQ(std::vector<u32>{DEV_RES_VIDEO_SMALL}, SendBoth(net));
  // The observer posted the new value to the VIDC task (the last message).
  BSP_S_MSG msg{}, last{};
  while (ReceiveMessage(BSP_QUEUE_VIDC, BSP_MSG_NOWAIT, 0, &msg) == 0) last = msg;
  EXPECT_EQ(MEDIA_VIDEO_STREAM_CHANGE, last.usMsgID);
  EXPECT_EQ(1u, last.slParam1);
}

TEST_F(MediaBusTest, PathCommandGoesThroughTheBusAndItsObserversRun) {
  const u32 ids[1] = {DATM_ID_MEDIA_PROCESSMODE};
  ASSERT_EQ(0u, CONTENT_ObserverRegister(ids, 1, ModeObserver));
  EXPECT_EQ(0u, MEM_LinkUpdateProcessMode(1));
  EXPECT_EQ(1u, g_MediaInfo.ulProcessMode);
  EXPECT_EQ(1u, g_modeSeen.load());
  // The registry's range check refuses 9; nothing changes.
  EXPECT_NE(0u, MEM_LinkUpdateProcessMode(9));
  EXPECT_EQ(1u, g_MediaInfo.ulProcessMode);
}

// Media parameters changed on the bus act on the running platform: the
// main stream's bit rate, dehaze (256 limited to 255), and the video mode, whose switch gives
// the main stream the mode's size (ffprobe) while the sub stream keeps its.
TEST_F(MediaBusTest, MediaParametersActOnTheRunningPlatform) {
  Quiet([] { SYSM_CfgInitInnerIndex(); });  // persistent values are saved to the file
  mediatest::Consumer sd(MEM_DEV_SD);
  Quiet([this] { StartMedia(); });
  MEM_SwitchPath(MEM_PATH_ENC2SD, 1);

  ASSERT_EQ(0u, Update(DATM_ID_MEDIA_BIGRATE, 4096));
  u32 mode = 9, rate = 0, a = 0, b = 0;
  ASSERT_EQ(0, QVCam_GetRc(0, &mode, &rate, &a, &b));
  EXPECT_EQ(4096u, rate);

  ASSERT_EQ(0u, Update(DATM_ID_MEDIA_ANTIFOGVAL, 256));
  ISP_DEFOG_ATTR_S fog{};
  ASSERT_EQ(0, HI_MPI_ISP_GetDeFogAttr(0, &fog));
  EXPECT_TRUE(fog.bEnable);
  EXPECT_EQ(255, fog.stAuto.u8strength);
  ASSERT_EQ(0u, Update(DATM_ID_MEDIA_ANTIFOGVAL, 0));
  ASSERT_EQ(0, HI_MPI_ISP_GetDeFogAttr(0, &fog));
  EXPECT_FALSE(fog.bEnable);

  // From the current mode to the other of modes 0 (1280 x 720) and 1
  // (1920 x 1080).
  const u32 from = g_MediaInfo.ulVidDisMode, to = from == 0 ? 1 : 0;
  const u32 w = to == 0 ? 1280 : 1920, h = to == 0 ? 720 : 1080;
  ASSERT_EQ(0u, Update(DATM_ID_MEDIA_VIDDISMODE, to));
  EXPECT_EQ(to, g_MediaInfo.ulVidDisMode);
  sd.Take();
  ASSERT_TRUE(sd.WaitFrames(DEV_RES_VIDEO_BIG, 40, 60000));
  std::vector<mediatest::Frame> frames;
  for (mediatest::Frame& f : sd.Take())
    if (f.type == DEV_RES_VIDEO_BIG && (f.frmType == 0 || !frames.empty())) frames.push_back(f);
  ASSERT_FALSE(frames.empty()) << "a key frame after the switch";
  EXPECT_EQ(w, frames.back().width);
  const std::string file = tmp_ + "/switched.h264";
  ASSERT_GT(mediatest::WriteStream(frames, DEV_RES_VIDEO_BIG, file), 0u);
  const std::string probe = mediatest::Sh("ffprobe -v error -f h264 -select_streams v:0 -show_entries "
                                          "stream=width,height -of csv=p=0:s=x " + file + " 2>&1");
  EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h) + "\n", probe);
  // The same mode again: no switch, still accepted.
  ASSERT_EQ(0u, Update(DATM_ID_MEDIA_VIDDISMODE, to));
}
