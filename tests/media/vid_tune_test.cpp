// Image tuning against the simulated ISP: the exposure-limit rules, DRC
// strength by light, ISO, the 3DNR interpolation, gamma tables and the
// start-up values.
#include <gtest/gtest.h>

#include "media/media_vid.h"
#include "media/vid_mode.h"
#include "media/vid_tune.h"
#include "platform/mpp/mpp.h"
#include "platform/mpp/mpp_sim.h"
#include "support/board_fixture.h"
#include "support/command_output.h"

namespace {

class VidTuneTest : public BoardTest {
 protected:
  // The simulator's settings outlive a test, so an override left behind is removed first.
  // VID_ResetAdjust clears the remembered luminance, which makes the first adjustment see a change
  // of 0. StdoutOf keeps the start-up prints out of the test log.
  void SetUp() override {
    BoardTest::SetUp();
    MPP_SIM_SetExposureOverride(-1, -1);
    StdoutOf([] {
      Video_ISP_AEInit();
      VID_ResetAdjust();
    });
  }
  // Restores the default scene and exposure for whichever test uses the simulator next.
  void TearDown() override {
    MPP_SIM_SetExposureOverride(-1, -1);
    MPP_SIM_SetScene(MPP_SIM_BARS, 128);
    BoardTest::TearDown();
  }
};

TEST_F(VidTuneTest, ExposureLimitsFollowSkyBottomAndLuminanceChange) {
  // Scene brightness 200 has no dark top zones (no sky); 20 makes every top
  // zone dark (sky-like, with ISO above 100); 255 saturates the bottom rows.
  struct Step {
    // The rows form one sequence and cannot be reordered, because each maximum starts from the one
    // before: 8192 - 64 = 8128, - 64 = 8064, - 320 = 7744, - 10 = 7734, + 320 = 8054, and so on.
    // The change is the distance between neighbouring lum values, for example 55 to 18 is 37. The
    // two rows with large changes also raise the speed to 48.
    int scene;
    u32 iso, lum;
    u32 max, speed;
    bool flicker;
  } steps[] = {
      {200, 100, 60, 8128, 32, false},  // first call: change 0, not sky, towards 6144 by 64
      {20, 200, 55, 8064, 32, true},    // sky, far from 16: by 64 towards 3072
      {20, 200, 18, 7744, 48, true},    // change 37: by 320
      {20, 200, 17, 7734, 32, true},    // near 16: step (1 x 1024) / 100
      {20, 200, 3, 8054, 48, true},     // change 14, dark sky: up towards 8192 by 320
      {255, 100, 3, 7990, 32, false},   // bright bottom, no sky: towards 6144 by 64
      {20, 100, 3, 7926, 32, false},    // dark top but ISO 100: no sky
  };
  for (const Step& s : steps) {
    MPP_SIM_SetScene(MPP_SIM_FLAT, s.scene);
    ASSERT_EQ(0, VID_AE_Adjust(s.iso, s.lum));
    ISP_EXPOSURE_ATTR_S a{};
    // The limits are read back from the ISP, so the test proves that they were written there and
    // not merely calculated.
    ASSERT_EQ(0, HI_MPI_ISP_GetExposureAttr(0, &a));
    EXPECT_EQ(s.max, a.stAuto.stSysGainRange.u32Max) << s.scene << " " << s.iso << " " << s.lum;
    EXPECT_EQ(s.speed, a.stAuto.u8Speed) << s.lum;
    EXPECT_EQ(s.flicker, bool(a.stAuto.stAntiflicker.bEnable)) << s.lum;
    EXPECT_EQ(56, a.stAuto.u8Compensation);
  }
  u32 top = 0, bottom = 0, sat = 0;
  // A white picture gives the opposite corner of the statistics: no dark zone at the top, and many
  // bright and saturated ones.
  MPP_SIM_SetScene(MPP_SIM_FLAT, 255);
  ASSERT_EQ(0, VID_GetStatCount(&top, &bottom, &sat));
  EXPECT_EQ(0u, top);
  EXPECT_GT(bottom, 100u);  // the scene's digits keep a few zones from white
  EXPECT_GT(sat, 150u);
}

TEST_F(VidTuneTest, DrcFollowsTheLightAndIsoComesFromTheGains) {
  ASSERT_EQ(0, Video_ISP_SetDRCAttr(1, 128));
  ISP_DRC_ATTR_S d{};
  ASSERT_EQ(0, HI_MPI_ISP_GetDRCAttr(0, &d));
  d.bEnable = HI_FALSE;  // as the WDR switch leaves it
  ASSERT_EQ(0, HI_MPI_ISP_SetDRCAttr(0, &d));
  // The switched-off enable flag serves as a probe. A write would turn it on again, so finding it
  // still off shows that the call skipped an unchanged strength. The threshold lies between 31,
  // which wants 128, and 30, which wants 80.
  ASSERT_EQ(0, Video_ISP_DRC_Adjust(100, 31));  // wants 128: already there, nothing written
  ASSERT_EQ(0, HI_MPI_ISP_GetDRCAttr(0, &d));
  EXPECT_FALSE(d.bEnable);
  ASSERT_EQ(0, Video_ISP_DRC_Adjust(100, 30));
  ASSERT_EQ(0, HI_MPI_ISP_GetDRCAttr(0, &d));
  EXPECT_TRUE(d.bEnable);
  EXPECT_EQ(80u, d.stManual.u32Strength);
  ASSERT_EQ(0, VID_SetWdrSwitch(0));
  ASSERT_EQ(0, HI_MPI_ISP_GetDRCAttr(0, &d));
  EXPECT_FALSE(d.bEnable);

  u32 iso = 0, lines = 0, lum = 0;
  MPP_SIM_SetExposureOverride(40, 1024);
  ASSERT_EQ(0, VID_GetISOVal(&iso, &lines, &lum));
  EXPECT_EQ(100u, iso);
  EXPECT_EQ(40u, lum);
  // ISO grows in proportion to the gain, with 1024 as ISO 100: 4096 x 100 / 1024 = 400.
  MPP_SIM_SetExposureOverride(40, 4096);
  ASSERT_EQ(0, VID_GetISOVal(&iso, &lines, &lum));
  EXPECT_EQ(400u, iso);
}

TEST_F(VidTuneTest, NoiseReductionInterpolatesBetweenIsoLevels) {
  // The eight entries belong to ISO 100, 200, 400 and so on, doubling up to 12800. Between two
  // levels the value is interpolated linearly: ISO 300 lies halfway from 200 to 400, so 16 and 32
  // give 24. Above 12800 the last entry holds.
  const u32 rising[8] = {8, 16, 32, 64, 128, 255, 255, 255};
  // A falling table shows the rounding: at ISO 101 the exact value is 99.5 and the result 99; at
  // 199 it is 50.5 and the result 50. Fractions are cut off in this direction too.
  const u32 falling[8] = {100, 50, 50, 50, 50, 50, 50, 50};
  struct Case {
    const u32* table;
    u32 iso, value;
  } cases[] = {
      {rising, 100, 8},   {rising, 200, 16},  {rising, 150, 12},   {rising, 300, 24},   {rising, 6400, 255},
      {rising, 12800, 255}, {rising, 99999, 255}, {rising, 60, 8},  // below ISO 100 counts as 100
      {falling, 101, 99}, {falling, 149, 75}, {falling, 150, 75}, {falling, 199, 50}, {falling, 200, 50},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, VID_3DNRValue(c.table, c.iso)) << c.iso;
  // Processing group 0 holds the 3DNR fields.
  VB_CONF_S vb{};
  vb.u32MaxPoolCnt = 128;
  vb.astCommPool[0] = {SAMPLE_COMM_SYS_CalcPicVbBlkSize(1, 19, PIXEL_FORMAT_YUV_SEMIPLANAR_420, 64), 12};
  // The video buffers must exist before the processing group starts, and the group must exist
  // before its 3DNR fields can be set and read.
  ASSERT_EQ(0, SAMPLE_COMM_SYS_Init(&vb));
  VPSS_GRP_ATTR_S grp{2592, 1520, PIXEL_FORMAT_YUV_SEMIPLANAR_420, HI_FALSE, HI_FALSE, HI_TRUE, HI_FALSE, 1};
  ASSERT_EQ(0, SAMPLE_COMM_VPSS_StartGroup(0, &grp));
  StdoutOf([] { EXPECT_EQ(0, Video_VPSS_3DNRInit()); });
  // Runs after the start-up values are loaded and changes only some fields, which is why
  // IE_Strength below still has its initial value.
  ASSERT_EQ(0, Video_VPSS_3DNRAdjust(400, 0));
  VPSS_GRP_PARAM_V2_S p{};
  ASSERT_EQ(0, HI_MPI_VPSS_GetGrpParamV2(0, &p));
  EXPECT_EQ(32u, p.Chroma_SF_Strength);
  EXPECT_EQ(8u, p.Chroma_TF_Strength);
  EXPECT_EQ(40u, p.Luma_SF_MoveArea);
  EXPECT_EQ(36u, p.Luma_SF_StillArea);
  EXPECT_EQ(12u, p.Luma_TF_Strength);
  EXPECT_EQ(4u, p.DeSand_Strength);
  EXPECT_EQ(21u, p.IE_Strength);  // start-up value kept
  // Taken down in reverse order, because the group uses the buffers that the system exit gives up.
  SAMPLE_COMM_VPSS_StopGroup(0);
  SAMPLE_COMM_SYS_Exit();
}

TEST_F(VidTuneTest, GammaCurvesStartUpValuesAndSetters) {
  std::string out = StdoutOf([] { EXPECT_EQ(0, Video_ISP_Init()); });
  EXPECT_NE(std::string::npos, out.find("use gamma4")) << out;
  ISP_GAMMA_ATTR_S g{};
  ASSERT_EQ(0, HI_MPI_ISP_GetGammaAttr(0, &g));
  EXPECT_EQ(2u, g.enCurveType);
  EXPECT_EQ(277, g.u16Table[4]);
  // Strictly rising means that no two neighbouring nodes are equal, so a repeated or swapped table
  // entry fails here even though single nodes are checked elsewhere.
  for (u32 i = 1; i < GAMMA_NODE_NUM; ++i) ASSERT_GT(g.u16Table[i], g.u16Table[i - 1]) << i;
  EXPECT_EQ(4095, g.u16Table[GAMMA_NODE_NUM - 1]);
  // An unknown table number is not reported as an error: the call returns 0 and the curve stays as
  // it was, as node 4 shows.
  EXPECT_EQ(0, VID_DBG_SetGammaTable(5));  // nothing loaded
  ASSERT_EQ(0, HI_MPI_ISP_GetGammaAttr(0, &g));
  EXPECT_EQ(277, g.u16Table[4]);
  StdoutOf([] { VID_DBG_SetGammaTable(0); });
  ASSERT_EQ(0, HI_MPI_ISP_GetGammaAttr(0, &g));
  EXPECT_EQ(390, g.u16Table[4]);
  EXPECT_EQ(4082, g.u16Table[254]);
  EXPECT_EQ(4089, g.u16Table[255]);
  for (u32 i = 1; i < GAMMA_NODE_NUM; ++i) ASSERT_GT(g.u16Table[i], g.u16Table[i - 1]) << i;

  ISP_EXPOSURE_ATTR_S e{};
  ASSERT_EQ(0, HI_MPI_ISP_GetExposureAttr(0, &e));
  EXPECT_EQ(14u, e.stAuto.stExpTimeRange.u32Min);
  EXPECT_EQ(40000u, e.stAuto.stExpTimeRange.u32Max);
  EXPECT_EQ(2, e.stAuto.au8Weight[8][0]);
  EXPECT_EQ(1, e.stAuto.au8Weight[4][5]);
  EXPECT_EQ(2, e.stAuto.au8Weight[4][6]);
  ISP_CCM_ATTR_S c{};
  ASSERT_EQ(0, HI_MPI_ISP_GetCCMAttr(0, &c));
  EXPECT_EQ(0x8000 | 107, c.stAuto.au16HighCCM[1]);
  EXPECT_EQ(2856, c.stAuto.u16LowColorTemp);
  ISP_WB_ATTR_S w{};
  ASSERT_EQ(0, HI_MPI_ISP_GetWBAttr(0, &w));
  EXPECT_EQ(-97139, w.stAuto.as32CurvePara[5]);

  // The strength is stored in 8 bits. It has to be limited to 255 first, since plain truncation
  // would turn 300 into 44.
  ASSERT_EQ(0, VID_SetDefog(300));
  ISP_DEFOG_ATTR_S f{};
  ASSERT_EQ(0, HI_MPI_ISP_GetDeFogAttr(0, &f));
  EXPECT_TRUE(f.bEnable);
  EXPECT_EQ(255, f.stAuto.u8strength);
  out = StdoutOf([] {
    // The first call sets the value and the second finds it already set, so the skip message
    // proves that the last target is remembered.
    VID_SetDemosaicParam(9);
    VID_SetDemosaicParam(9);
  });
  EXPECT_NE(std::string::npos, out.find("uuSlop target value unchanged, skip.")) << out;
  EXPECT_EQ(-1, VID_ChangeMode(3));
  EXPECT_EQ(0, VID_DefectPixelCheck());
}

}  // namespace
