// The overlay in the whole program on the simulated board: a frame that
// ffmpeg decodes from camapp's main stream shows the time line, in the
// configured language and format, where the model's table puts it and as
// the pack's glyphs draw it; a damaged pack is refused and the camera still
// streams.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include "osd_fixture.h"
#include "osd/cfg_source.h"
#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/command_output.h"

namespace {

constexpr int kW = 1920, kH = 1080;
// Main stream at 1920 x 1080 (video mode 1), model 11: the time line's place.
constexpr int kTimeX = 40, kTimeY = 1028;
// Luma of the glyphs' white letters and black outline.
constexpr double kWhiteY = 229, kBlackY = 16;

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

std::string Strf(const char* fmt, const struct tm& t) {
  char b[64];
  std::strftime(b, sizeof b, fmt, &t);
  return b;
}

// Mean luma distance between a decoded picture and a time line drawn at
// the line's place, over the line's opaque pixels.
double Distance(const std::string& luma, const Bitmap& b) {
  double sum = 0;
  size_t n = 0;
  for (u32 y = 0; y < b.h; ++y) {
    for (u32 x = 0; x < b.w; ++x) {
      const uint16_t px = b.px[size_t(y) * b.w + x];
      if (!(px & 0x8000)) continue;
      const double want = (px & 0x7FFF) ? kWhiteY : kBlackY;
      sum += std::fabs(static_cast<unsigned char>(luma[size_t(kTimeY + y) * kW + kTimeX + x]) - want);
      ++n;
    }
  }
  return n ? sum / n : 1e9;
}

}  // namespace

class OsdCamappTest : public BoardTest {
 protected:
  std::string Board(const std::string& args) {
    return CommandOutput(std::string(CAM_BINARY_DIR) + "/camapp-board --root " + root_ + " " + args + " 2>&1");
  }
  bool Boot() {
    Board("sensor on");
    return app_.Start(root_) && app_.WaitFor("media_Init ok!", 60000);
  }
  // The luma plane of the first frame of a capture of the main stream, and
  // the seconds around it.
  bool Capture(std::string* luma, time_t* from, time_t* to) {
    const std::string file = Path("/board/log/venc0.h264");
    *from = time(nullptr);
    Board("venc-capture 0 5");
    for (int i = 0; i < 200 && access(file.c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    *to = time(nullptr);
    const std::string raw = root_ + "/frame.yuv";
    CommandOutput("ffmpeg -v error -y -i " + file + " -frames:v 1 -f rawvideo -pix_fmt yuv420p " + raw);
    *luma = ReadFile(raw).substr(0, size_t(kW) * kH);
    return luma->size() == size_t(kW) * kH;
  }
  // The smallest distance of the picture to the time line of any second of
  // the capture, with text(tm) giving the line's text.
  double Best(const std::string& luma, time_t from, time_t to, const std::function<std::string(const tm&)>& text) {
    double best = 1e9;
    for (time_t s = from - 2; s <= to + 1; ++s) {
      struct tm t {};
      gmtime_r(&s, &t);  // the board's clock is the PC's, its zone applied both ways
      best = std::min(best, Distance(luma, ComposeFromPack(Path("/usr/cfg/osd"), 17, Line(text(t) + "      "))));
    }
    return best;
  }
  CamappProcess app_;
};

TEST_F(OsdCamappTest, MainStreamShowsTheTimeInTheConfiguredLanguage) {
  const auto china = [](const tm& t) { return Strf("%Y-%m-%d %H:%M:%S", t); };
  const auto us = [](const tm& t) {
    char b[64];
    const int h12 = t.tm_hour > 12 ? t.tm_hour - 12 : t.tm_hour;
    std::snprintf(b, sizeof b, "%d/%d/%04d %d:%02d:%02d %c", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, h12, t.tm_min,
                  t.tm_sec, t.tm_hour < 12 ? 'a' : 'p');
    return std::string(b);
  };
  const double kTolerance = 30;
  std::string luma;
  time_t from = 0, to = 0;

  ASSERT_TRUE(Boot()) << app_.Output();
  // A capture right after start may precede the first drawn time line.
  double cn = 1e9;
  for (int i = 0; i < 3 && cn >= kTolerance; ++i) {
    ASSERT_TRUE(Capture(&luma, &from, &to)) << app_.Output();
    cn = Best(luma, from, to, china);
  }
  EXPECT_LT(cn, kTolerance) << "zh_CN line";
  // The other language's line is clearly farther (how far depends on the
  // digits of the hour, so no fixed gap).
  EXPECT_GT(Best(luma, from, to, us), std::max(kTolerance, cn + 10)) << "not the US line";
  app_.Stop();

  // The language (and with it the format) changed in the stored settings.
  const std::string cfg = ReadFile(Path("/usr/cfg/configparam.xml"));
  ASSERT_NE(std::string::npos, cfg.find(">zh_CN<"));
  WriteFile(Path("/usr/cfg/configparam.xml"),
            Replace(Replace(cfg, ">zh_CN<", ">en_US<"), ">yyyy-MM-dd HH:mm:ss<", ">M/d/yyyy h:mm:ss a<"));
  ASSERT_TRUE(Boot()) << app_.Output();
  double en = 1e9;
  for (int i = 0; i < 3 && en >= kTolerance; ++i) {
    ASSERT_TRUE(Capture(&luma, &from, &to)) << app_.Output();
    en = Best(luma, from, to, us);
  }
  EXPECT_LT(en, kTolerance) << "en_US line";
  EXPECT_GT(Best(luma, from, to, china), std::max(kTolerance, en + 10)) << "no longer the zh_CN line";
}

TEST_F(OsdCamappTest, DamagedPackIsRefusedAndTheCameraStillStreams) {
  // Entry 5 claims a name longer than its field.
  std::string pack = ReadFile(Path("/usr/cfg/osd"));
  ASSERT_GT(pack.size(), 4096u);
  CFG_PutU32(reinterpret_cast<u8*>(&pack[CFG_HEAD_SIZE + 5 * CFG_ENTRY_SIZE + CFG_OFF_NAMELEN]), 99);
  WriteFile(Path("/usr/cfg/osd"), pack);

  ASSERT_TRUE(Boot()) << app_.Output();
  EXPECT_NE(std::string::npos, app_.Output().find("CFG_fileSeekRead failed!")) << app_.Output();
  std::string luma;
  time_t from = 0, to = 0;
  ASSERT_TRUE(Capture(&luma, &from, &to)) << app_.Output();
  EXPECT_EQ("h264,1920,1080\n", CommandOutput("ffprobe -v error -show_entries stream=codec_name,width,height -of "
                                              "csv=p=0 " + Path("/board/log/venc0.h264")));
  // Nothing drawn where the time would be: only the dark cover band.
  size_t bright = 0;
  for (int y = kTimeY; y < kTimeY + 30; ++y)
    for (int x = kTimeX; x < kTimeX + 400; ++x) bright += static_cast<unsigned char>(luma[size_t(y) * kW + x]) > 128;
  EXPECT_EQ(0u, bright);
}
