// The exposure and white-balance callbacks: gain table, frame rate to
// vertical total, the register-update list and its change flags, and the
// closed loop through the simulated ISP: the AE library's decisions reach
// the sensor's registers and move the scene's brightness to the target.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/mpp/mpp.h"
#include "platform/mpp/mpp_sim.h"
#include "platform/plat_sim.h"
#include "sensor/ov4689.h"
#include "support/board_fixture.h"

namespace {

class Ov4689AeTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    PLAT_ImageSensorPowerOn(0xB1);
    sensor_global_init();
  }
  void TearDown() override {
    sensor_exit();
    BoardTest::TearDown();
  }
  static void Mode(u8 wdr, u16 w, u16 h, float fps) {
    sensor_global_init();
    cmos_set_wdr_mode(wdr);
    ISP_CMOS_SENSOR_IMAGE_MODE_S m{w, h, fps};
    ASSERT_EQ(0, cmos_set_image_mode(&m));
  }
};

TEST_F(Ov4689AeTest, GainTableAndRegisterSplit) {
  struct Case {
    u32 gain, value, index;
  } table[] = {{2047, 2040, 127}, {2048, 2048, 128}, {20000, 16832, 519}, {1000, 1024, 0}, {16831, 16768, 518}};
  for (const Case& c : table) {
    u32 g = c.gain, i = 99;
    cmos_calc_again_table(&g, &i);
    EXPECT_EQ(c.value, g) << c.gain;
    EXPECT_EQ(c.index, i) << c.gain;
  }
  struct Split {
    u32 index, coarse, fine;
  } splits[] = {{0, 0, 128}, {127, 0, 255}, {128, 1, 120}, {256, 3, 116}, {384, 7, 120}, {519, 7, 255}};
  for (const Split& s : splits) {
    cmos_update_gains(s.index, 1024);
    EXPECT_EQ(s.coarse, g_stSnsRegsInfo.astI2cData[3].u32Data) << s.index;
    EXPECT_EQ(s.fine, g_stSnsRegsInfo.astI2cData[4].u32Data) << s.index;
  }
}

TEST_F(Ov4689AeTest, FrameRateSetsTheVerticalTotal) {
  Mode(0, 2592, 1520, 30);
  AE_SENSOR_DEFAULT_S def{};
  ASSERT_EQ(0, cmos_get_ae_default(&def));
  EXPECT_EQ(1632u, def.u32FullLinesStd);
  EXPECT_EQ(1632u * 15, def.u32LinesPer500ms);
  EXPECT_EQ(56, def.u8AeCompensation);
  cmos_set_fps(30, &def);
  EXPECT_EQ(1556u, def.u32FullLinesStd);
  EXPECT_EQ(1552u, def.u32MaxIntTime);
  EXPECT_EQ(23340u, def.u32LinesPer500ms);
  EXPECT_EQ(1556u & 0xFF, g_stSnsRegsInfo.astI2cData[5].u32Data);
  EXPECT_EQ(1556u >> 8, g_stSnsRegsInfo.astI2cData[6].u32Data);
  // Slow frame rate: the current total only; limited to 32767.
  cmos_set_slow_framerate(40000, &def);
  EXPECT_EQ(32763u, def.u32MaxIntTime);
  EXPECT_EQ(1556u, def.u32FullLinesStd);
  // WDR 2 limits the full size to 25 fps: 26 changes nothing.
  Mode(2, 2592, 1520, 25);
  AE_SENSOR_DEFAULT_S wdr{};
  ASSERT_EQ(0, cmos_get_ae_default(&wdr));
  cmos_set_fps(26, &wdr);
  EXPECT_EQ(0.0f, wdr.f32Fps);
  cmos_set_fps(25, &wdr);
  EXPECT_EQ(1834u, wdr.u32FullLinesStd);
  EXPECT_EQ(1834u & 0xFF, g_stSnsRegsInfo.astI2cData[10].u32Data);
  EXPECT_EQ(-1, cmos_get_ae_default(nullptr));
}

TEST_F(Ov4689AeTest, RegisterListFlagsOnlyChangedEntries) {
  Mode(0, 1920, 1080, 30);
  AE_SENSOR_DEFAULT_S def{};
  cmos_set_fps(30, &def);
  cmos_update_inttime(1000);
  cmos_update_gains(10, 1024);
  ISP_SNS_REGS_INFO_S list{};
  ASSERT_EQ(0u, cmos_get_sns_regs_info(&list));
  ASSERT_EQ(7u, list.u32RegNum);
  EXPECT_EQ(2, list.u8Cfg2ValidDelayMax);
  const u32 regs[7] = {0x3500, 0x3501, 0x3502, 0x3508, 0x3509, 0x380F, 0x380E};
  const u8 delays[7] = {0, 0, 0, 1, 1, 0, 0};
  for (u32 i = 0; i < 7; ++i) {
    EXPECT_TRUE(list.astI2cData[i].bUpdate) << i;
    EXPECT_EQ(regs[i], list.astI2cData[i].u32RegAddr);
    EXPECT_EQ(delays[i], list.astI2cData[i].u8DelayFrmNum);
    EXPECT_EQ(0x42u, list.astI2cData[i].u32DevAddr);
  }
  EXPECT_EQ(1000u >> 4, list.astI2cData[1].u32Data);
  EXPECT_EQ((1000u << 4) & 0xFF, list.astI2cData[2].u32Data);
  // The same exposure again: nothing flagged; a new one flags its bytes.
  cmos_update_inttime(1000);
  ASSERT_EQ(0u, cmos_get_sns_regs_info(&list));
  for (u32 i = 0; i < 7; ++i) EXPECT_FALSE(list.astI2cData[i].bUpdate) << i;
  cmos_update_inttime(1001);
  ASSERT_EQ(0u, cmos_get_sns_regs_info(&list));
  EXPECT_FALSE(list.astI2cData[1].bUpdate);
  EXPECT_TRUE(list.astI2cData[2].bUpdate);
  // A mode change rebuilds the list with every entry flagged.
  cmos_set_wdr_mode(3);
  ASSERT_EQ(0u, cmos_get_sns_regs_info(&list));
  ASSERT_EQ(12u, list.u32RegNum);
  for (u32 i = 0; i < 12; ++i) EXPECT_TRUE(list.astI2cData[i].bUpdate) << i;
  EXPECT_EQ(0x3500u, list.astI2cData[5].u32RegAddr);
  // WDR 3 and 4 flag both exposure groups every frame.
  ASSERT_EQ(0u, cmos_get_sns_regs_info(&list));
  for (u32 i = 0; i < 12; ++i) EXPECT_EQ(i <= 2 || (i >= 5 && i <= 7), bool(list.astI2cData[i].bUpdate)) << i;
  EXPECT_EQ(-1, static_cast<int>(cmos_get_sns_regs_info(nullptr)));
}

TEST_F(Ov4689AeTest, LineWdrAlternatesExposureGroupsAndBoundsTheLongOne) {
  Mode(2, 1920, 1080, 30);
  AE_SENSOR_DEFAULT_S def{};
  cmos_set_fps(30, &def);
  cmos_update_inttime(40);    // the second group (0x350A..0x350C) first
  cmos_update_inttime(1200);  // then the first
  cmos_update_gains(128, 1024);
  ISP_SNS_REGS_INFO_S list{};
  ASSERT_EQ(0u, cmos_get_sns_regs_info(&list));
  ASSERT_EQ(12u, list.u32RegNum);
  EXPECT_EQ(0x350Au, list.astI2cData[5].u32RegAddr);
  EXPECT_EQ(40u >> 4, list.astI2cData[6].u32Data);
  EXPECT_EQ(1200u >> 4, list.astI2cData[1].u32Data);
  EXPECT_EQ(1u, list.astI2cData[8].u32Data);
  EXPECT_EQ(120u, list.astI2cData[9].u32Data);
  EXPECT_EQ(2, list.astI2cData[10].u8DelayFrmNum);
  u32 max = 0;
  cmos_get_inttime_max(0, &max);  // ratio 0 counts as 1
  const u32 lines = 46620 / 30;
  EXPECT_EQ(std::min((lines - 50 - 40) * 64, (lines * 64 - 3200) / 65), max);
  // A remembered short exposure beyond the frame gives 0, not a wrapped maximum.
  cmos_update_inttime(5000);
  cmos_get_inttime_max(1, &max);
  EXPECT_EQ(0u, max);
}

TEST_F(Ov4689AeTest, WhiteBalanceDefaults) {
  AWB_SENSOR_DEFAULT_S awb{};
  ASSERT_EQ(0, cmos_get_awb_default(&awb));
  EXPECT_EQ(4850, awb.u16WbRefTemp);
  EXPECT_EQ(485, awb.au16GainOffset[3]);
  EXPECT_EQ(-125977, awb.as32WbPara[5]);
  EXPECT_EQ(0x8000 | 95, awb.stCcm.au16HighCCM[1]);
  EXPECT_EQ(2470, awb.stCcm.u16LowColorTemp);
  EXPECT_EQ(126, awb.stAgcTbl.au8Saturation[2]);
  EXPECT_EQ(-1, cmos_get_awb_default(nullptr));
}

// The whole loop on the simulated platform: the driver registered through
// the sample layer, the sensor started by the ISP, the AE's exposure
// written to the sensor's registers frame by frame.
TEST_F(Ov4689AeTest, ExposureMovesTheSceneToTheTargetBrightness) {
  MPP_SIM_SetScene(MPP_SIM_FLAT, 24);
  VB_CONF_S vb{};
  vb.u32MaxPoolCnt = 128;
  vb.astCommPool[0] = {SAMPLE_COMM_SYS_CalcPicVbBlkSize(1, 19, PIXEL_FORMAT_YUV_SEMIPLANAR_420, 64), 12};
  ASSERT_EQ(0, SAMPLE_COMM_SYS_Init(&vb));
  MPP_SIM_PowerSensor(true);
  SAMPLE_COMM_ISP_SetSensorEntry(OV4689_SampleEntry());
  PLAT_ImageSensorClearWrites();
  SAMPLE_VI_CONFIG_S vi{22, 2, 0, 0, 0};
  ASSERT_EQ(0, SAMPLE_COMM_VI_StartVi(&vi));
  auto writes = PLAT_ImageSensorWrites();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(0x0103, writes.front().reg);
  EXPECT_EQ(1u, bSensorInit);

  ISP_EXP_INFO_S first{};
  ASSERT_EQ(0, HI_MPI_ISP_QueryExposureInfo(0, &first));
  const int target = 56;
  ISP_EXP_INFO_S now{};
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(0, HI_MPI_ISP_QueryExposureInfo(0, &now));
    if (std::abs(now.u8AveLum - target) <= 3) break;
  }
  EXPECT_LT(std::abs(first.u8AveLum - target), 256);
  EXPECT_NEAR(target, now.u8AveLum, 3) << "from " << int(first.u8AveLum);
  // A dark scene needs more than the frame's lines: the gain rose too.
  EXPECT_GT(now.u32AGain, 1024u);
  u32 lines = 0, gain = 0;
  PLAT_ImageSensorExposure(&lines, &gain);
  EXPECT_EQ(now.u32ExpLines, lines);
  EXPECT_LE(lines, 1552u);

  // A brighter scene: the loop brings it back down.
  MPP_SIM_SetScene(MPP_SIM_FLAT, 200);
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(0, HI_MPI_ISP_QueryExposureInfo(0, &now));
    if (std::abs(now.u8AveLum - target) <= 3) break;
  }
  EXPECT_NEAR(target, now.u8AveLum, 3);
  EXPECT_EQ(1024u, now.u32AGain);
  SAMPLE_COMM_VI_StopVi(&vi);
  SAMPLE_COMM_ISP_SetSensorEntry(nullptr);
  SAMPLE_COMM_SYS_Exit();
}

}  // namespace
