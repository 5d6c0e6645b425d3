// The media start-up on the simulated platform, end to end: both streams
// into the pool with their headers and stamps, the stall restart, and the
// orientation of the picture.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "media/media_encctl.h"
#include "media/media_peers.h"
#include "media/media_vid.h"
#include "media_fixture.h"
#include "platform/mpp/mpp_sim.h"
#include "platform/mpp/mpp_vpss.h"
#include "sysm/sysm_log.h"

using mediatest::Consumer;
using mediatest::Frame;
using mediatest::Sh;

namespace {

u32 DiskUsable() { return 1; }

std::string Probe(const std::string& file) {
  return Sh("ffprobe -v error -threads 1 -f h264 -count_frames -select_streams v:0 -show_entries "
            "stream=codec_name,width,height,nb_read_frames -of default=nw=1 " + file + " 2>&1");
}

// Every video frame carries 0A 0B 0C, its frame type and its length.
void ExpectHeaders(const std::vector<Frame>& frames) {
  for (const Frame& f : frames) {
    ASSERT_GE(f.bytes.size(), 13u);
    const u32 len = static_cast<u32>(f.bytes.size() - 8);
    EXPECT_EQ(0x0A, f.bytes[0]);
    EXPECT_EQ(0x0B, f.bytes[1]);
    EXPECT_EQ(0x0C, f.bytes[2]);
    EXPECT_EQ(f.frmType, f.bytes[3]);
    EXPECT_EQ(len, (u32(f.bytes[4]) << 24) | (u32(f.bytes[5]) << 16) | (u32(f.bytes[6]) << 8) | f.bytes[7]);
    // Annex-B start code; an I frame opens with its SPS, a P frame with a P slice.
    const u8 nal = f.bytes[8 + (f.bytes[10] == 1 ? 3 : 4)] & 0x1F;
    EXPECT_EQ(f.frmType == 0 ? 7 : 1, nal) << "frame type " << f.frmType;
    EXPECT_EQ(nal == 1 ? 1u : 0u, f.pslice);
  }
}

// Stamps of one stream never go back.
void ExpectMonotonic(const std::vector<Frame>& frames, u32 type) {
  i64 last = 0;
  for (const Frame& f : frames) {
    if (f.type != type) continue;
    EXPECT_GE(f.stampUs, last);
    last = f.stampUs;
  }
}

// The corner of a decoded picture (RGB) that shows the red marker:
// "TL", "TR", "BL", "BR" or "" when none is red.
std::string RedCorner(const std::string& rgbFile, int w, int h) {
  std::ifstream in(rgbFile, std::ios::binary);
  std::vector<u8> px((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (px.size() < size_t(w) * h * 3) return "short";
  auto red = [&](int x, int y) {
    const u8* p = &px[(size_t(y) * w + x) * 3];
    return p[0] > 150 && p[1] < 90 && p[2] < 90;
  };
  const int m = 24;
  std::string out;
  if (red(m, m)) out += "TL";
  if (red(w - m, m)) out += "TR";
  if (red(m, h - m)) out += "BL";
  if (red(w - m, h - m)) out += "BR";
  return out;
}

}  // namespace

TEST_F(MediaTest, BothStreamsReachThePoolDecodableWithHeadersAndStamps) {
  MEDIA_Peers().pfGetDiskUseable = DiskUsable;
  Consumer sd(MEM_DEV_SD), net(MEM_DEV_NET);
  StartMedia();
  MEM_SwitchPath(MEM_PATH_ENC2SD, 1);
  MEM_SwitchPath(MEM_PATH_ENC2NET, 1);
  // Ten seconds of the main stream; the sub stream reaches the preview.
  ASSERT_TRUE(sd.WaitFrames(DEV_RES_VIDEO_BIG, 300, 60000)) << sd.Count(DEV_RES_VIDEO_BIG);
  std::vector<Frame> main = sd.Take();
  std::vector<Frame> sub = net.Take();
  ASSERT_GE(sub.size(), 100u);

  const std::string mainFile = tmp_ + "/main.h264", subFile = tmp_ + "/sub.h264";
  const size_t nMain = mediatest::WriteStream(main, DEV_RES_VIDEO_BIG, mainFile);
  const size_t nSub = mediatest::WriteStream(sub, DEV_RES_VIDEO_SMALL, subFile);
  EXPECT_EQ(0u, mediatest::WriteStream(sub, DEV_RES_VIDEO_BIG, tmp_ + "/none.h264"));  // picsize 1: sub only
  std::string p = Probe(mainFile);
  EXPECT_NE(std::string::npos, p.find("codec_name=h264")) << p;
  EXPECT_NE(std::string::npos, p.find("width=1280\nheight=720")) << p;
  EXPECT_NE(std::string::npos, p.find("nb_read_frames=" + std::to_string(nMain))) << p;
  p = Probe(subFile);
  EXPECT_NE(std::string::npos, p.find("width=854\nheight=480")) << p;
  EXPECT_NE(std::string::npos, p.find("nb_read_frames=" + std::to_string(nSub))) << p;

  ExpectHeaders(main);
  ExpectHeaders(sub);
  // Main-stream frames: GOP of one second, the main size on every node.
  size_t idr = 0;
  for (const Frame& f : main) {
    idr += f.frmType == 0 ? 1 : 0;
    EXPECT_EQ(1280u, f.width);
    EXPECT_EQ(720u, f.height);
  }
  EXPECT_NEAR(double(main.size()) / 30.0, double(idr), 2.0);

  // The configured rate: the encoder runs at 30 in and out, and the stamps
  // step by 1/30 s between the clock reads of every 30th frame (a loaded
  // machine may encode fewer frames; the step stays).
  u32 gop, stat, src, dst, rate, fluct;
  ASSERT_EQ(0, QVCam_GetChnAttr(0, &gop, &stat, &src, &dst, &rate, &fluct));
  EXPECT_EQ(30u, src);
  EXPECT_EQ(30u, dst);
  EXPECT_EQ(9216u, rate);
  ExpectMonotonic(main, DEV_RES_VIDEO_BIG);
  size_t steps = 0;
  for (size_t i = 1; i < main.size(); ++i) steps += main[i].stampUs - main[i - 1].stampUs == 33333 ? 1 : 0;
  EXPECT_GE(steps, main.size() * 25 / 30);
  // With a usable card the sub stream carries the main stream's stamps.
  for (const Frame& f : sub) EXPECT_GE(f.stampUs, main.front().stampUs - 1000000);
}

TEST_F(MediaTest, EncoderStallRestartsThePlatformOnceAndFramesFlowAgain) {
  MEDIA_Peers().pfGetDiskUseable = DiskUsable;
  SYSM_LogInit();
  MEDIA_SetRestartPauseMs(1000);
  UseSmallPicture(root_);  // frames only need to flow, at any size
  Consumer sd(MEM_DEV_SD);
  StartMedia();
  MEM_SwitchPath(MEM_PATH_ENC2SD, 1);
  ASSERT_TRUE(sd.WaitFrames(DEV_RES_VIDEO_BIG, 20, 20000));
  const MPP_SIM_COUNTS before = MPP_SIM_GetCounts();
  MEDIA_CheckMppError();  // frames moved: counter stays 0

  MPP_SIM_StallEncodersFor(6000);
  // Frames encoded before the stall may still land: wait until none come,
  // then take the pool's counters as they are.
  for (size_t last = ~size_t(0); last != sd.Count(DEV_RES_VIDEO_BIG);) {
    last = sd.Count(DEV_RES_VIDEO_BIG);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  MEM_CheckHeapActivity();
  // The check timer's seconds: four stalled ones do nothing, the fifth restarts.
  for (int s = 1; s <= 4; ++s) {
    MEDIA_CheckMppError();
    ASSERT_EQ(0u, g_MediaInfo.ulMppRestartCnt) << "second " << s;
  }
  const size_t seenBefore = sd.Count(DEV_RES_VIDEO_BIG);
  MEDIA_CheckMppError();
  EXPECT_EQ(1u, g_MediaInfo.ulMppRestartCnt);
  EXPECT_EQ(1u, MEDIA_IsRunning());
  EXPECT_EQ(1u, m_mmp_init_finished.load());

  // Frames flow again once the stall is over, from a platform built anew.
  ASSERT_TRUE(sd.WaitFrames(DEV_RES_VIDEO_BIG, seenBefore + 30, 20000));
  const MPP_SIM_COUNTS after = MPP_SIM_GetCounts();
  EXPECT_EQ(before.binds, after.binds);
  EXPECT_EQ(before.vencChns, after.vencChns);
  EXPECT_EQ(before.vpssChns, after.vpssChns);
  std::vector<Frame> frames = sd.Take();
  ExpectMonotonic(frames, DEV_RES_VIDEO_BIG);
  ExpectHeaders(frames);

  // The restart is in the log as user "admin", type 7, "MPP".
  EXPECT_EQ("admin|7|MPP\n",
            Sh("sqlite3 " + Path("/usr/cfg/log.db") + " \"select event_user, event_type, event from log\" 2>&1"));
}

TEST_F(MediaTest, FlipAndMirrorMoveTheMarkerAndTheClipRectCropsTheMainStream) {
  Consumer sd(MEM_DEV_SD);
  // Half of the picture from the top left: the crop is asserted on channel 3.
  g_MediaInfo.aulVidClipRect[2] = g_MediaInfo.aulVidClipRect[3] = 5000;
  MPP_SIM_SetScene(MPP_SIM_FLAT, 128);
  StartMedia();
  VPSS_CROP_INFO_S crop{};
  ASSERT_EQ(0, HI_MPI_VPSS_GetChnCrop(0, 3, &crop));
  EXPECT_TRUE(crop.bEnable);
  EXPECT_EQ(0, crop.stCropRect.s32X);
  EXPECT_EQ(0, crop.stCropRect.s32Y);
  EXPECT_EQ(1296u, crop.stCropRect.u32Width);
  EXPECT_EQ(760u, crop.stCropRect.u32Height);
  MEM_SwitchPath(MEM_PATH_ENC2SD, 1);

  // The marker's corner in a decoded frame after each change.
  auto cornerNow = [&](const std::string& name) {
    QVCam_ReqIdr(0);
    sd.Take();
    if (!sd.WaitFrames(DEV_RES_VIDEO_BIG, 12, 20000)) return std::string("no frames");
    std::vector<Frame> frames = sd.Take();
    size_t first = 0;
    while (first < frames.size() && frames[first].frmType != 0) ++first;
    frames.erase(frames.begin(), frames.begin() + static_cast<long>(first));
    const std::string h264 = tmp_ + "/" + name + ".h264", rgb = tmp_ + "/" + name + ".rgb";
    mediatest::WriteStream(frames, DEV_RES_VIDEO_BIG, h264);
    Sh("ffmpeg -v error -y -threads 1 -f h264 -i " + h264 + " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + rgb);
    return RedCorner(rgb, 1280, 720);
  };
  // A loaded machine may still hand out a key frame made before the change:
  // a few tries at the next ones.
  auto cornerBecomes = [&](const std::string& name, const std::string& want) {
    std::string got;
    for (int i = 0; i < 4 && got != want; ++i) got = cornerNow(name);
    return got;
  };
  EXPECT_EQ("TL", cornerNow("upright"));
  EXPECT_EQ(0, MEDIA_SetVpssMirror(1));
  g_MediaInfo.ulMirror = 1;  // the bus stores the value after its apply
  EXPECT_EQ("TR", cornerBecomes("mirror", "TR"));
  // Turned over with mirror on: flip, and mirror = flip XOR mirror = off.
  EXPECT_EQ(0, MEDIA_SetVpssFlip(1));
  EXPECT_EQ("BL", cornerBecomes("flip", "BL"));
  EXPECT_EQ(0, MEDIA_SetVpssFlip(1));  // "the same mode."
  EXPECT_EQ(1u, m_bFlipRotate.load());
}
