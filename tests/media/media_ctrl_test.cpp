// Media control, encoder control and the pipeline's calculations without a
// running picture: argument refusals, the stall check's conditions, the
// failed-restart reboot, recording start and time-lapse rates, the stream
// header and the clip rectangle.
#include <gtest/gtest.h>

#include <cstring>

#include "media/media_cfg.h"
#include "media/media_encctl.h"
#include "media/media_vid.h"
#include "media/media_venc.h"
#include "media_fixture.h"
#include "platform/mpp/mpp_sim.h"
#include "platform/mpp/mpp_sys.h"
#include "platform/mpp/mpp_venc.h"
#include "runtime/bsp_msg.h"

using mediatest::Sh;

namespace {

template <typename F>
std::string Captured(F f) {
  return StdoutOf(f);
}

// What the stub peers below answer. The defaults are the state in which the stall check counts:
// card usable, nothing pending, audio start-up working. The tests fill it by position, so the
// order of the members matters: {1, 1, 0, 0, 0} is a usable card with pre-creation pending.
struct Conditions {
  u32 disk = 1, preCreate = 0, sceneChanging = 0, scene = 0, audFail = 0;
};
// The peers are plain function pointers without a context argument, so their answers have to live
// at namespace scope; SetUp puts the defaults back for each test.
Conditions g_cond;
u32 Disk() { return g_cond.disk; }
u32 PreCreate() { return g_cond.preCreate; }
u32 SceneChanging() { return g_cond.sceneChanging; }
u32 Scene() { return g_cond.scene; }
i32 AudInit() { return g_cond.audFail ? -1 : 0; }
// One entry per requested reboot, holding the flag it was given, so a test can check both the
// number of requests and the argument.
std::vector<u32> g_reboots;
void Reboot(u32 parking) { g_reboots.push_back(parking); }

class MediaCtrlTest : public MediaTest {
 protected:
  // The base fixture is set up first, then its peers are replaced by the stubs. The restart pause
  // is zero so that restarts do not wait, and recording in normal mode is set because the stall
  // check counts only then.
  void SetUp() override {
    MediaTest::SetUp();
    g_cond = Conditions{};
    g_reboots.clear();
    MEDIA_S_PEERS& p = MEDIA_Peers();
    p.pfGetDiskUseable = Disk;
    p.pfIsWaitPreCreate = PreCreate;
    p.pfIsSceneChanging = SceneChanging;
    p.pfGetCurScene = Scene;
    p.pfAudInit = AudInit;
    MEDIA_SetRebootHook(Reboot);
    MEDIA_SetRestartPauseMs(0);
    g_MediaInfo.ulRecording = 1;
    g_MediaInfo.ulProcessMode = MEDIA_PROC_NORMAL_REC;
    MEM_CheckHeapActivity();  // nothing moves from here on
  }
  // The hook and the pause are module-wide settings, so they are put back before the next test can
  // see them.
  void TearDown() override {
    MEDIA_SetRebootHook(nullptr);
    MEDIA_SetRestartPauseMs(1000);
    MediaTest::TearDown();
  }
  // Encoder channels 0 and 1 created on a platform whose input is off.
  void CreateChannels() {
    // An ASSERT that fails in here leaves only this helper; the calling test carries on.
    VB_CONF_S vb{};
    vb.u32MaxPoolCnt = 128;
    ASSERT_EQ(0, SAMPLE_COMM_SYS_Init(&vb));
    MEDIA_GetVidMode(0);
    ASSERT_EQ(0, SAMPLE_COMM_VENC_Start(0, 96, 1, 16, 0, 0));
    ASSERT_EQ(0, SAMPLE_COMM_VENC_Start(1, 96, 1, 12, 0, 0));
  }
};

}  // namespace

TEST_F(MediaCtrlTest, StallCheckCountsOnlyWhileRecordingOnAUsableCard) {
  struct Case {
    const char* name;
    Conditions cond;
    u32 recording, mode;
  };
  const Case cases[] = {
      {"download mode", {}, 1, MEDIA_PROC_DOWNLOAD},
      {"card not usable", {0, 0, 0, 0, 0}, 1, MEDIA_PROC_NORMAL_REC},
      {"pre-create pending", {1, 1, 0, 0, 0}, 1, MEDIA_PROC_NORMAL_REC},
      {"scene changing", {1, 0, 1, 0, 0}, 1, MEDIA_PROC_NORMAL_REC},
      {"not recording", {}, 0, MEDIA_PROC_NORMAL_REC},
  };
  for (const Case& c : cases) {
    g_cond = c.cond;
    g_MediaInfo.ulRecording = c.recording;
    g_MediaInfo.ulProcessMode = c.mode;
    // Eight calls are more than the five that cause a restart in the next test, so a count of 0
    // shows that the condition held the check back.
    for (int s = 0; s < 8; ++s) MEDIA_CheckMppError();
    EXPECT_EQ(0u, g_MediaInfo.ulMppRestartCnt) << c.name;
  }
  // A blocking condition in between starts the count again: 4 + 4 seconds
  // with one download-mode second between them restart nothing.
  g_cond = Conditions{};
  // The last case left normal recording mode set but recording off, so besides the stub answers
  // only this field needs restoring.
  g_MediaInfo.ulRecording = 1;
  for (int s = 0; s < 4; ++s) MEDIA_CheckMppError();
  g_MediaInfo.ulProcessMode = MEDIA_PROC_DOWNLOAD;
  // This one blocked call has to clear the four seconds counted so far; otherwise the next four
  // would pass the limit of five.
  MEDIA_CheckMppError();
  g_MediaInfo.ulProcessMode = MEDIA_PROC_NORMAL_REC;
  for (int s = 0; s < 4; ++s) MEDIA_CheckMppError();
  EXPECT_EQ(0u, g_MediaInfo.ulMppRestartCnt);
}

TEST_F(MediaCtrlTest, TwoFailedRestartsInARowRebootWithTheParkingFlag) {
  g_cond.audFail = 1;  // every start-up now fails at its audio step
  g_cond.scene = 1;    // parking
  std::string out = Captured([] {
    // Each call stands for one second of the check timer, and the fifth one without heap activity
    // tries the restart.
    for (int s = 0; s < 5; ++s) MEDIA_CheckMppError();
  });
  EXPECT_NE(std::string::npos, out.find("----------------mpp error-------------------")) << out;
  EXPECT_NE(std::string::npos, out.find("media_aud_Init fail, ret -1!")) << out;
  // The failed attempt is counted too, but a single failure does not reboot yet.
  EXPECT_EQ(1u, g_MediaInfo.ulMppRestartCnt);
  EXPECT_TRUE(g_reboots.empty());
  Captured([] {
    // The count of seconds began again after the first attempt, so the second one takes another
    // five calls.
    for (int s = 0; s < 5; ++s) MEDIA_CheckMppError();
  });
  EXPECT_EQ(2u, g_MediaInfo.ulMppRestartCnt);
  // Exactly one reboot, with flag 1 because the scene stub answers 1.
  EXPECT_EQ(std::vector<u32>{1}, g_reboots);
  // The failed start-up must not leave encoder channels behind in the simulator.
  EXPECT_EQ(0u, MPP_SIM_GetCounts().vencChns);
}

TEST_F(MediaCtrlTest, RecordingStartNeedsACardAndTimeLapseKeepsItsRateInRange) {
  // Catch what goes to the web task.
  u32 saved = m_ulQueueIDs[BSP_QUEUE_WEB];
  // A queue of the test's own takes the place of the web task's, so that posted messages can be
  // read here; the saved id goes back once they are checked.
  ASSERT_EQ(0u, q_create("WEB", 100, 0, &m_ulQueueIDs[BSP_QUEUE_WEB]));
  g_cond.disk = 0;
  g_MediaInfo.ulRecording = 0;
  EXPECT_EQ(-1, MEDIA_StartRecFile());
  EXPECT_EQ(0u, g_MediaInfo.ulRecording);
  BSP_S_MSG msg{};
  // Nothing was posted for the refused start: the receive does not wait and returns an error code
  // on the empty queue.
  EXPECT_EQ(3u, ReceiveMessage(BSP_QUEUE_WEB, BSP_MSG_NOWAIT, 0, &msg));
  g_cond.disk = 1;
  EXPECT_EQ(0, MEDIA_StartRecFile());
  ASSERT_EQ(0u, ReceiveMessage(BSP_QUEUE_WEB, BSP_MSG_NOWAIT, 0, &msg));
  EXPECT_EQ(12u, msg.ulSrcQueueIdx);
  EXPECT_EQ(3007, msg.usMsgID);
  EXPECT_EQ(1u, msg.slParam1);
  q_delete(m_ulQueueIDs[BSP_QUEUE_WEB]);
  m_ulQueueIDs[BSP_QUEUE_WEB] = saved;

  // Only the time-lapse half needs encoder channels, since it reads the rates back from channel 0.
  CreateChannels();
  // parkingfrmrate is signed: 0 and -3 record at 1 fps; above the sensor
  // rate the encoder cannot go, so it stays at the sensor rate.
  struct Case {
    i32 parking;
    u32 dst, rate;
  };
  const u32 big = g_MediaInfo.stCapInfo.ulBigBitRate;
  // The bit rate shrinks with the frame rate against the sensor's 30: 15 fps gets half of it, 1
  // fps a thirtieth in integer division, and 100 is held at 30 and keeps the full rate.
  for (const Case& c : {Case{0, 1, big / 30}, Case{-3, 1, big / 30}, Case{15, 15, big / 2}, Case{100, 30, big}}) {
    g_MediaInfo.slParkingFrmRate = c.parking;
    Captured([] { MEDIA_StartTimeLapseVideo(); });
    EXPECT_EQ(static_cast<i32>(c.dst), g_slRecFrmRate.load()) << c.parking;
    u32 gop, stat, src, dst, rate, fluct;
    ASSERT_EQ(0, QVCam_GetChnAttr(0, &gop, &stat, &src, &dst, &rate, &fluct));
    EXPECT_EQ(30u, src);
    EXPECT_EQ(c.dst, dst) << c.parking;
    EXPECT_EQ(c.rate, rate) << c.parking;
    Captured([] { MEDIA_StopTimeLapseVideo(); });
    // Stopping returns to the full rate, so each case starts from the same state.
    EXPECT_EQ(30, g_slRecFrmRate.load());
  }
  EXPECT_EQ(1u, MEDIA_GetScamVidMode());
}

TEST_F(MediaCtrlTest, EncoderControlRefusesBadArgumentsAndReadsRateControlBack) {
  CreateChannels();
  struct Case {
    const char* name;
    i32 got;
  };
  // The calls run while this array is being filled, so the channels must exist by then; otherwise
  // a -1 could come from a missing channel instead of the bad argument.
  const Case refusals[] = {
      {"stream 2 GOP", QVCam_SetGop(2, 30)},
      {"GOP 0", QVCam_SetGop(0, 0)},
      {"input rate not the sensor's", QVCam_SetEncFrm(0, 25, 1)},
      {"output rate 0", QVCam_SetEncFrm(0, 30, 0)},
      {"bit rate 0", QVCam_RC_SetBR(1, 0)},
      {"rate-control type 2", QVCam_SetRc(0, 2, 4000, 0, 0)},
      {"IDR on stream 2", QVCam_ReqIdr(2)},
  };
  for (const Case& c : refusals) EXPECT_EQ(-1, c.got) << c.name;

  // Variable bit rate: GetRc answers max QP in a, min QP in b.
  ASSERT_EQ(0, QVCam_SetRc(0, 1, 4000, 10, 40));
  // Starts at a value that is not a tested type, so an output left unwritten would show.
  u32 type = 9, rate = 0, a = 0, b = 0;
  ASSERT_EQ(0, QVCam_GetRc(0, &type, &rate, &a, &b));
  EXPECT_EQ(1u, type);
  EXPECT_EQ(4000u, rate);
  // SetRc took 10 and then 40; they come back in the opposite order.
  EXPECT_EQ(40u, a);
  EXPECT_EQ(10u, b);
  ASSERT_EQ(0, QVCam_SetRc(0, 0, 2000, 3, 0));
  // Type 0 has a single parameter, so GetRc must leave b alone; 77 would be overwritten if it did
  // not.
  b = 77;
  ASSERT_EQ(0, QVCam_GetRc(0, &type, &rate, &a, &b));
  EXPECT_EQ(0u, type);
  EXPECT_EQ(2000u, rate);
  EXPECT_EQ(3u, a);
  EXPECT_EQ(77u, b);
  EXPECT_EQ(0, QVCam_SetGop(1, 30));
  EXPECT_EQ(0, QVCam_RC_SetBR(1, 800));
  u32 gop, stat, src, dst, br, fluct;
  ASSERT_EQ(0, QVCam_GetChnAttr(1, &gop, &stat, &src, &dst, &br, &fluct));
  EXPECT_EQ(30u, gop);
  EXPECT_EQ(800u, br);

  // A channel in another mode: -1 without a message.
  VENC_CHN_ATTR_S attr{};
  // The current attributes are read first so that only the rate-control part differs when they are
  // written back.
  ASSERT_EQ(0, HI_MPI_VENC_GetChnAttr(1, &attr));
  attr.stRcAttr.enRcMode = VENC_RC_MODE_H264FIXQP;
  attr.stRcAttr.stAttrH264FixQp = VENC_ATTR_H264_FIXQP_S{30, 30, 30, 30, 32};
  ASSERT_EQ(0, HI_MPI_VENC_SetChnAttr(1, &attr));
  // The outer comparison checks that nothing is printed, the inner one the return value.
  EXPECT_EQ("", Captured([] { EXPECT_EQ(-1, QVCam_RC_SetBR(1, 800)); }));
  EXPECT_EQ(0, QVCam_ReqIdr(1));
  // A platform failure of the refresh request is reported.
  ASSERT_EQ(0, SAMPLE_COMM_VENC_Stop(1));
  EXPECT_NE(std::string::npos, Captured([] { EXPECT_EQ(-1, QVCam_ReqIdr(1)); }).find("HI_MPI_VENC_RequestIDR err"));
}

TEST(MediaStreamHead, HundredByteFrameHasTheExactHeader) {
  u8 head[8];
  // Three fixed bytes, one byte that depends on the frame type (1 gives 1, 7 gives 3), then the
  // length with its high byte first: 100 is 00 00 00 64. The second length has four different
  // bytes, so a wrong byte order would show.
  MEDIA_FillStreamHead(head, 1, 100);
  const u8 want[8] = {0x0A, 0x0B, 0x0C, 0x01, 0x00, 0x00, 0x00, 0x64};
  EXPECT_EQ(0, std::memcmp(want, head, 8));
  MEDIA_FillStreamHead(head, 7, 0x01020304);
  const u8 other[8] = {0x0A, 0x0B, 0x0C, 0x03, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(0, std::memcmp(other, head, 8));
}

TEST(MediaStreamThread, ChannelCountAbove15EndsAtOnce) {
  // 16 is the first count above the limit. The thread function is called directly, so its early
  // return is seen here without starting a thread.
  MEDIA_S_VID_THREAD_ARG arg{1, 16};
  const std::string out = Captured([&] { EXPECT_EQ(0, SAMPLE_COMM_VENC_GetVencStreamProc(&arg)); });
  EXPECT_NE(std::string::npos, out.find("input count invaild"));
  EXPECT_TRUE(MEDIA_WaitCaptureThreads(0));
}

TEST(MediaClipRect, CropOfTheInputAndRefusalOutsideThePicture) {
  struct Case {
    // Left, top, width and height in ten-thousandths of the picture; the crop is in pixels with
    // even values. For {100, 100, 9800, 9800} on 2592 x 1520 the exact 25.92, 15.2, 2540.16 and
    // 1489.6 become 26, 16, 2540 and 1490. A full-size or zero-width rectangle gives the whole
    // picture and false.
    u32 rect[4];
    bool cut;
    u32 crop[4];
  };
  const Case cases[] = {
      {{0, 0, 10000, 10000}, false, {0, 0, 2592, 1520}},
      {{0, 0, 5000, 5000}, true, {0, 0, 1296, 760}},
      {{100, 100, 9800, 9800}, true, {26, 16, 2540, 1490}},
      {{1, 1, 10000, 10000}, false, {0, 0, 2592, 1520}},
      {{0, 0, 0, 5000}, false, {0, 0, 2592, 1520}},
      // A rectangle past the right edge (refused by MEDIA_SetClipRect) is
      // still cut at the edge.
      {{5000, 0, 6000, 10000}, true, {1296, 0, 1296, 1520}},
  };
  for (const Case& c : cases) {
    u32 crop[4];
    EXPECT_EQ(c.cut, MEDIA_ClipToCrop(c.rect, 2592, 1520, crop)) << c.rect[0] << "," << c.rect[2];
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.crop[i], crop[i]) << c.rect[0] << "," << c.rect[2] << " word " << i;
    // In the last case 6000 would be about 1555 pixels from column 1296, past the edge, so the
    // width is cut to 1296.
    EXPECT_LE(crop[0] + crop[2], 2592u);
  }
  // 5000 + 6000 is more than 10000, so the setter refuses what the calculation above would merely
  // cut.
  const u32 outside[4] = {5000, 0, 6000, 10000};
  EXPECT_EQ(1, MEDIA_SetClipRect(outside));
  const u32 half[4] = {0, 0, 5000, 5000};
  EXPECT_EQ(0, MEDIA_SetClipRect(half));
  EXPECT_EQ(5000u, s_MediaCfg.aulClipRect[3]);
}

TEST_F(MediaCtrlTest, VidcMessagesArePrintedOrIgnored) {
  struct Case {
    u16 id;
    UPTR p1;
    const char* printed;
  };
  const Case cases[] = {
      {MEDIA_VIDEO_STREAM_CHANGE, 1, "\nGet MEDIA_VIDEO_STREAM_CHANGE: 1\n"},
      {MEDIA_DISPLAY_LVL_CHANGE, 2, "\nGet MEDIA_DISPLAY_LVL_CHANGE: 2\n"},
      {3002, 0, ""},
      {3004, 0, ""},
      {4242, 0, ""},
      // No prompt player yet: the "AUDPLAY" task is refused.
      {MEDIA_AUDIO_PLAY, 7, "ulResId=7\n??MEDIA_CtrlTask : aud_play_Proc failed"},
  };
  for (const Case& c : cases) {
    // The message goes straight to the handler, so neither the VIDC task nor its queue is needed.
    BSP_S_MSG msg{BSP_QUEUE_VIDC, c.id, 0, c.p1, 0};
    const std::string out = Captured([&] { MEDIA_CtrlHandleMsg(&msg); });
    // An empty expectation means that the message must print nothing at all; the others need only
    // appear somewhere in the output.
    if (*c.printed == '\0') EXPECT_EQ("", out) << c.id;
    else EXPECT_NE(std::string::npos, out.find(c.printed)) << c.id << ": " << out;
  }
}
