// The overlay on the simulated platform, in-process: regions per stream at
// the model's positions, the time line as the platform receives it
// (checked against glyphs read from the pack independently), the time's
// fall-backs, and start-up without a usable pack.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "datm/datm_cfg.h"
#include "media/media_info.h"
#include "media/media_peers.h"
#include "datm/datm_cfg_peers.h"
#include "osd/cfg_source.h"
#include "osd/osd_entry.h"
#include "osd/qv_osd.h"
#include "osd_fixture.h"
#include "pack_writer.h"
#include "platform/board.h"
#include "platform/mpp/mpp.h"
#include "platform/mpp/mpp_sim.h"
#include "runtime/bsp_time.h"
#include "support/board_fixture.h"
#include "support/command_output.h"
#include "sysm/sysm_model.h"

namespace {

// 2024-03-07 20:05:03 UTC.
constexpr u32 kWhen = 1709841903;


Bitmap RegionBitmap(u32 handle) {
  Bitmap b;
  b.px = MPP_SIM_GetRegionBitmap(handle, &b.w, &b.h);
  return b;
}

bool Same(const Bitmap& a, const Bitmap& b) {
  if (a.w == b.w && a.h == b.h && a.px == b.px) return true;
  size_t diff = 0;
  for (size_t i = 0; i < std::min(a.px.size(), b.px.size()); ++i) diff += a.px[i] != b.px[i];
  std::printf("bitmaps differ: %ux%u vs %ux%u, %zu pixels\n", a.w, a.h, b.w, b.h, diff);
  return false;
}

}  // namespace

class OsdTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    zone_ = slRtcTimeZone.exchange(0);  // local time is UTC here
    g_ProductModel = 11;
    g_MediaInfo = MEDIA_S_INFO{};
    g_MediaInfo.stCapInfo.ulBigPicSize = 17;
    g_MediaInfo.stCapInfo.ulSmallPicSize = 12;
    g_MediaInfo.stCapInfo.ulSnapPicSize = 19;
    SetCfg("yyyy-MM-dd HH:mm:ss", "zh_CN", 0);
  }
  void TearDown() override {
    SAMPLE_COMM_SYS_Exit();
    MEDIA_ResetPeers();
    DATM_ResetCfgPeers();
    slRtcTimeZone = zone_;
    BoardTest::TearDown();
  }
  static void SetCfg(const char* format, const char* lang, u32 oem) {
    DATM_S_CFG_INFO* c = DATM_GetCfgInfo();
    std::snprintf(c->szFormat, sizeof c->szFormat, "%s", format);
    std::snprintf(c->szLang, sizeof c->szLang, "%s", lang);
    c->ulOemInfo = oem;
  }
  i32 Init() {
    i32 rc = 0;
    log_ = StdoutOf([&] { rc = QV_OSD_Init(); });
    return rc;
  }
  std::string Start() {
    return StdoutOf([] { media_osd_Init(); });
  }
  static POINT_S At(u32 handle, u32 chn) {
    RGN_CHN_ATTR_S a{};
    MPP_CHN_S c{HI_ID_VENC, 0, static_cast<HI_S32>(chn)};
    EXPECT_EQ(HI_SUCCESS, HI_MPI_RGN_GetDisplayAttr(handle, &c, &a)) << handle;
    return a.unChnAttr.stOverlayChn.stPoint;
  }
  std::string Pack() const { return Path("/usr/cfg/osd"); }
  std::string log_;
  i32 zone_ = 0;
};

TEST_F(OsdTest, MediaStartPlacesEveryRegionOnItsStream) {
  ASSERT_EQ(0, Init()) << log_;
  EXPECT_NE(std::string::npos, log_.find("osd path /usr/cfg/osd\n"));
  Start();
  EXPECT_EQ(11u, MPP_SIM_GetCounts().regions);  // 9 overlays, 2 covers
  struct Case {
    u32 handle, chn;
    HI_S32 x, y;
  } cases[] = {
      {0, 1, 12, 424},  {1, 0, 40, 968},  {2, 2, 60, 1360}, {3, 1, 120, 424},
      {4, 0, 204, 972}, {6, 1, 12, 460},  {7, 0, 40, 1028}, {8, 2, 60, 1440},
  };
  for (const Case& c : cases) {
    POINT_S p = At(c.handle, c.chn);
    EXPECT_EQ(c.x, p.s32X) << c.handle;
    EXPECT_EQ(c.y, p.s32Y) << c.handle;
  }
  // Regions live only on their own stream.
  RGN_CHN_ATTR_S a{};
  MPP_CHN_S sub{HI_ID_VENC, 0, 1};
  EXPECT_NE(HI_SUCCESS, HI_MPI_RGN_GetDisplayAttr(7, &sub, &a));

  // Logo and badge are the pack's "l" and "m" of each stream's size.
  Bitmap logo = RegionBitmap(1);
  EXPECT_GT(logo.w, 20u);
  EXPECT_NE(logo.w, RegionBitmap(0).w);

  // The once-a-second redraw: the time line of every stream at its size.
  StdoutOf([] { media_osd_ShowTime(kWhen); });
  EXPECT_TRUE(Same(ComposeFromPack(Pack(), 17, Line("2024-03-07 20:05:03      ")), RegionBitmap(7)));
  EXPECT_TRUE(Same(ComposeFromPack(Pack(), 12, Line("2024-03-07 20:05:03      ")), RegionBitmap(6)));
  EXPECT_TRUE(Same(ComposeFromPack(Pack(), 19, Line("2024-03-07 20:05:03      ")), RegionBitmap(8)));

  // Hide and show on every channel the region is on; the covers.
  EXPECT_EQ(0, QV_OSD_SetRngShow(7, 0));
  MPP_CHN_S main{HI_ID_VENC, 0, 0};
  ASSERT_EQ(HI_SUCCESS, HI_MPI_RGN_GetDisplayAttr(7, &main, &a));
  EXPECT_EQ(HI_FALSE, a.bShow);
  EXPECT_EQ(0, QV_OSD_SetCoverShow(0));
  MPP_CHN_S vi{HI_ID_VI, 0, 0};
  ASSERT_EQ(HI_SUCCESS, HI_MPI_RGN_GetDisplayAttr(11, &vi, &a));
  EXPECT_EQ(HI_FALSE, a.bShow);
  EXPECT_EQ(1300, a.unChnAttr.stCoverExChn.stRect.s32Y);
  StdoutOf([] { EXPECT_EQ(-1, QV_OSD_SetRngShow(11, 1)); });

  // Media stop removes what it created, except the model badges it keeps.
  StdoutOf([] { media_osd_UnInit(); });
  EXPECT_EQ(3u, MPP_SIM_GetCounts().regions);
}

TEST_F(OsdTest, PositionsFollowTheModelAndAreRoundedWhenMoved) {
  struct Case {
    u32 model;
    HI_S32 attachX, attachY, movedX, movedY;  // main-stream time region
  } cases[] = {
      {18, 190, 1030, 188, 1028},
      {22, 252, 1028, 252, 1028},
      {10, 0, 0, 0, 0},  // no row for the model
  };
  for (const Case& c : cases) {
    g_ProductModel = c.model;
    ASSERT_EQ(0, Init()) << log_;
    StdoutOf([] { QV_OSD_InitRng(7); });
    POINT_S p = At(7, 0);
    EXPECT_EQ(c.attachX, p.s32X) << c.model;
    EXPECT_EQ(c.attachY, p.s32Y) << c.model;
    StdoutOf([] { EXPECT_EQ(0, QV_OSD_SetRngPos(7)); });
    p = At(7, 0);
    EXPECT_EQ(c.movedX, p.s32X) << c.model;
    EXPECT_EQ(c.movedY, p.s32Y) << c.model;
    StdoutOf([] { QV_OSD_UninitRng(7); });
  }
  // A video mode change to 1440p: the glyphs of the new size.
  g_ProductModel = 11;
  ASSERT_EQ(0, Init());
  StdoutOf([] { QV_OSD_InitRng(7); });
  const u32 before = RegionBitmap(7).h;
  g_MediaInfo.stCapInfo.ulBigPicSize = 22;
  StdoutOf([] { QV_OSD_SetRngPos(7); });
  EXPECT_EQ(48, At(7, 0).s32X);
  EXPECT_GT(RegionBitmap(7).h, before);
}

TEST_F(OsdTest, OemBuildsAndHiddenOverlayAtStart) {
  SetCfg("yyyy-MM-dd HH:mm:ss", "zh_CN", 1);
  g_MediaInfo.ulOsdOff = 1;
  ASSERT_EQ(0, Init());
  Start();
  EXPECT_EQ(5u, MPP_SIM_GetCounts().regions);  // time regions and covers only
  RGN_CHN_ATTR_S a{};
  MPP_CHN_S main{HI_ID_VENC, 0, 0};
  ASSERT_EQ(HI_SUCCESS, HI_MPI_RGN_GetDisplayAttr(7, &main, &a));
  EXPECT_EQ(HI_FALSE, a.bShow);
  // Logo calls on a camera without logo regions fail quietly.
  EXPECT_EQ(-1, QV_OSD_SetRngPos(1));
  EXPECT_EQ(0, QV_OSD_SetRngShow(1, 1));
}

TEST_F(OsdTest, TimeLineFollowsTheLanguageAndFallsBackInsteadOfFreezing) {
  ASSERT_EQ(0, Init());
  StdoutOf([] { QV_OSD_InitRng(7); });
  struct Case {
    const char* format;
    const char* lang;
    const char* shown;
  } cases[] = {
      {"yyyy-M-d h:mm:ss a", "zh_CN", "2024-3-7 8:05:03 P"},
      {"yyyy-M-d h:mm:ss a", "en_US", "2024-3-7 8:05:03 p"},
      {"M/d/yyyy h:mm:ss a", "en_US", "3/7/2024 8:05:03 p"},
      {"unknown", "ru_RU", "07.03.2024 20:05:03"},  // the country's default format
      {"", "", "2024-03-07 20:05:03"},              // the model's defaults
      // Kept from freezing: the product's default format.
      {"M/d/yyyy h:mm:ss a", "en", "2024-03-07 20:05:03"},
      {"M/d/yyyy h:mm:ss a", "en_XX", "2024-03-07 20:05:03"},
  };
  for (const Case& c : cases) {
    SetCfg(c.format, c.lang, 0);
    StdoutOf([] { EXPECT_EQ(0, qv_osd_showTime(7, kWhen)); });
    EXPECT_TRUE(Same(ComposeFromPack(Pack(), 17, Line(std::string(c.shown) + "      ")), RegionBitmap(7)))
        << c.format << " " << c.lang;
  }
  // A European model's defaults.
  g_ProductModel = 20;
  SetCfg("", "", 0);
  StdoutOf([] { qv_osd_showTime(7, kWhen); });
  EXPECT_TRUE(Same(ComposeFromPack(Pack(), 17, Line("07/03/2024 20:05:03      ")), RegionBitmap(7)));

  // Composing refuses a text of the wrong length and an unknown region.
  StdoutOf([] { EXPECT_EQ(-2, qv_osd_GetBitmap(7, "12:00", 5)); });
  StdoutOf([] { EXPECT_EQ(-1, qv_osd_GetBitmap(11, "l", 1)); });
  StdoutOf([] { EXPECT_EQ(1, qv_osd_showTime(11, kWhen)); });
}

TEST_F(OsdTest, MissingGlyphFallsBackToTheDefaultFormat) {
  // A pack whose time font lacks "/" and "p" (it holds what the sizing text
  // needs).
  std::vector<PackBitmap> b;
  PackResolutionSet set{"res17", 17, {}, {}};
  for (char c : std::string("0123456789 -:ask")) {
    std::string name = "g" + std::to_string(static_cast<int>(c));
    b.push_back(PackBitmap{name, static_cast<uint8_t>(c), 4, 6, std::vector<uint16_t>(24, 0x8000 | c)});
    set.glyphs.push_back(name);
  }
  ASSERT_EQ("", WritePack(Pack(), b, {set}));
  ASSERT_EQ(0, Init()) << log_;
  StdoutOf([] { QV_OSD_InitRng(7); });
  SetCfg("M/d/yyyy h:mm:ss a", "en_US", 0);
  std::string out = StdoutOf([] { EXPECT_EQ(0, qv_osd_showTime(7, kWhen)); });
  EXPECT_NE(std::string::npos, out.find("[/] WH err")) << out;
  Bitmap shown = RegionBitmap(7);
  ASSERT_EQ(27u * 4, shown.w);
  EXPECT_EQ(0x8000 | '2', shown.px[0]);       // "2024-03-07 ..."
  EXPECT_EQ(0x8000 | '-', shown.px[4 * 4]);
}

TEST_F(OsdTest, StartsWithoutAUsablePack) {
  struct Case {
    const char* what;
    std::string bytes;  // "" removes the pack
  } cases[] = {
      {"no pack", ""},
      {"header counts beyond the file", std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1\0\0\xff\xff\0\0\xff\0\0\0\0\0\0\0", 32)},
  };
  for (const Case& c : cases) {
    std::remove(Pack().c_str());
    if (!c.bytes.empty()) WriteFile(Pack(), c.bytes);
    EXPECT_EQ(1, Init()) << c.what;
    std::string out = Start();
    EXPECT_EQ(2u, MPP_SIM_GetCounts().regions) << c.what << ": only the covers";
    StdoutOf([] { media_osd_ShowTime(kWhen); });
    StdoutOf([] { media_osd_UnInit(); });
  }
}
