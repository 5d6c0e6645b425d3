#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "datm/datm_cfg_peers.h"
#include "device/gsensor.h"
#include "media/media_info.h"
#include "platform/plat_regs.h"
#include "platform/plat_sim.h"
#include "support/board_fixture.h"
#include "support/wait_until.h"

namespace {

using Writes = std::vector<std::pair<int, int>>;

Writes TakeWrites() {
  Writes out;
  for (const PLAT_S_I2C_WRITE& w : PLAT_GsensorWrites()) out.emplace_back(w.reg, w.value);
  PLAT_GsensorClearWrites();
  return out;
}

class GSensorTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    PLAT_RegPowerOn();
    GSensor_ResetState();
    g_MediaInfo.ulGsensorRange = 2500;
  }
  void TearDown() override {
    GSensor_ResetState();  // stops the click check
    BoardTest::TearDown();
  }
  // A detected and configured chip of the variant, with the write log cleared.
  void Start(int variant) {
    PLAT_GsensorPowerOn(variant);
    ASSERT_EQ(GSensor_Init(), 0u);
    ASSERT_EQ(GSensor_GetChipType(), static_cast<u32>(variant));
    TakeWrites();
  }
};

TEST_F(GSensorTest, DetectionAndConfigurationFollowTheChipTables) {
  PLAT_GsensorPowerOn(0);
  ASSERT_EQ(GSensor_Init(), 0u);
  EXPECT_EQ(GSensor_GetChipType(), 0u);
  EXPECT_EQ(GSensor_IsInitOk(), 1u);
  // Soft reset, the read-modify-writes from reset values, then 2500 mg.
  Writes v0 = {{0x14, 0xB6}, {0x10, 0x0C}, {0x0F, 0x08}, {0x29, 0x05}, {0x27, 0x24}, {0x18, 0x07}, {0x18, 0x0F},
               {0x19, 0x02}, {0x1B, 0x02}, {0x26, 0x50}, {0x25, 0x10}, {0x19, 0x82}, {0x1B, 0x82}, {0x2E, 0x3F},
               {0x2F, 0x20}, {0x21, 0x04}, {0x20, 0x04}, {0x20, 0x04}, {0x17, 0x07}, {0x0F, 0x05}, {0x26, 159}};
  EXPECT_EQ(TakeWrites(), v0);
  // The configuration and threshold reach the start-up's parameter peer.
  EXPECT_EQ(DATM_CfgPeers().pfSetHighG, &GSensor_Set_HighG);

  GSensor_ResetState();
  PLAT_GsensorPowerOn(1);
  ASSERT_EQ(GSensor_Init(), 0u);
  EXPECT_EQ(GSensor_GetChipType(), 1u);
  Writes v1 = {{0x20, 0x37}, {0x23, 0xA8}, {0x21, 0x04}, {0x3A, 0x50}, {0x3B, 0x05}, {0x3C, 0x10},
               {0x38, 0x15}, {0x22, 0x80}, {0x25, 0x80}, {0x1E, 0x05}, {0x57, 0x0C}, {0x1E, 0x00},
               {0x23, 0x98}, {0x3A, 78},   {0x38, 0x15}};
  EXPECT_EQ(TakeWrites(), v1);
  EXPECT_EQ(GSensor_SelfTest(), 0u);  // variant 1: register 0x20 reads 0x37
}

TEST_F(GSensorTest, NoChipLeavesTheVariantUndetected) {
  PLAT_GsensorPowerOn(1);
  PLAT_GsensorFailTransfers(1000);
  EXPECT_NE(GSensor_Init(), 0u);
  EXPECT_EQ(GSensor_GetChipType(), 2u);
  EXPECT_EQ(GSensor_IsInitOk(), 0u);
  PLAT_GsensorFailTransfers(0);
  EXPECT_EQ(GSensor_GetXYZ(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(GSensor_Set_HighG(2500), 0u);
  EXPECT_TRUE(TakeWrites().empty());
  EXPECT_EQ(GSensor_SelfTest(), static_cast<u32>(-1));
  EXPECT_EQ(GSensor_BeStatic(), 0u);
}

// Threshold programming by variant, stuck click interrupt and value.
TEST_F(GSensorTest, HighGThresholdTable) {
  struct Case {
    int variant;
    bool clickFail;
    u32 mg;
    Writes writes;
    double threshold;  // what the chip model fires above; -1 off
  };
  const Case cases[] = {
      {0, false, 2500, {{0x17, 0x07}, {0x0F, 0x05}, {0x26, 159}}, 159 * 15.63},
      {0, false, 0, {{0x17, 0x07}, {0x0F, 0x05}, {0x26, 179}}, 179 * 15.63},
      {0, false, 1100, {{0x17, 0x07}, {0x0F, 0x03}, {0x26, 140}}, 140 * 7.81},
      {0, false, 12000, {{0x17, 0x07}, {0x0F, 0x0C}, {0x26, 192}}, 192 * 62.5},
      {0, false, 20000, {{0x17, 0x00}}, -1},
      {1, false, 290, {{0x23, 0x88}, {0x3A, 18}, {0x38, 0x15}}, 18 * 16},
      {1, false, 0, {{0x23, 0x88}, {0x3A, 18}, {0x38, 0x15}}, 18 * 16},
      {1, false, 70, {{0x23, 0x88}, {0x3A, 4}, {0x38, 0x15}}, 4 * 16},
      {1, false, 6000, {{0x23, 0xA8}, {0x3A, 93}, {0x38, 0x15}}, 93 * 64},
      {1, false, 20000, {{0x23, 0x88}, {0x3A, 127}, {0x38, 0x00}}, -1},
      {1, true, 290, {{0x23, 0x88}, {0x32, 13}, {0x36, 13}, {0x30, 0x2A}, {0x34, 0x2A}}, 13 * 16},
      {1, true, 0, {{0x23, 0x88}, {0x32, 13}, {0x36, 13}, {0x30, 0x2A}, {0x34, 0x2A}}, 13 * 16},
      {1, true, 20000, {{0x23, 0x88}, {0x32, 127}, {0x36, 127}, {0x30, 0}, {0x34, 0}}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("variant " + std::to_string(c.variant) + " mg " + std::to_string(c.mg) +
                 (c.clickFail ? " click-fail" : ""));
    GSensor_ResetState();
    Start(c.variant);
    if (c.clickFail) {
      // The check thread the start-up began finds the interrupt stuck, moves
      // to the click registers and programs the range's threshold there
      // (last write 0x34 = 0x2A) before it ends. A check run here beside it
      // would race its writes into the next ones.
      PLAT_GsensorClickStuck(true);
      ASSERT_TRUE(WaitUntil([] {
        if (GSensor_ClickIntFailed() != 1) return false;
        const std::vector<PLAT_S_I2C_WRITE> w = PLAT_GsensorWrites();
        return !w.empty() && w.back().reg == 0x34 && w.back().value == 0x2A;
      }, 60, 20));
      PLAT_GsensorClickStuck(false);
      TakeWrites();
    }
    EXPECT_EQ(GSensor_Set_HighG(c.mg), 0u);
    EXPECT_EQ(TakeWrites(), c.writes);
    EXPECT_NEAR(PLAT_GsensorThreshold(), c.threshold, 0.01);
  }
}

TEST_F(GSensorTest, RangeInfoReportsTheProgrammedThreshold) {
  Start(0);
  GSensor_Set_HighG(2500);
  float range = 0, threshold = 0;
  ASSERT_EQ(GSensor_GetRangeInfo(&range, &threshold), 0u);
  EXPECT_EQ(range, 4.0f);
  // One step table with the threshold rule (159 steps of 15.63 mg).
  EXPECT_NEAR(threshold, 159 * 15.63, 0.01);
}

TEST_F(GSensorTest, AccelerationInMilliGForBothVariants) {
  for (int variant : {0, 1}) {
    SCOPED_TRACE(variant);
    GSensor_ResetState();
    Start(variant);
    PLAT_GsensorSetAccel(500, -250, 1000);
    double x, y, z, a, b, c;
    ASSERT_EQ(GSensor_GetAccel(&x, &y, &z), 0u);
    double tol = variant == 0 ? 16 : 0.2;  // one count of the 4 g high byte
    EXPECT_NEAR(x, 500, tol);
    EXPECT_NEAR(y, -250, tol);
    EXPECT_NEAR(z, 1000, tol);
    ASSERT_EQ(GSensor_GetCamAccel(&a, &b, &c), 0u);
    EXPECT_NEAR(a, y, 1e-9);
    EXPECT_NEAR(b, -x, 1e-9);
    EXPECT_NEAR(c, z, 1e-9);
    u16 rx = 0;
    ASSERT_EQ(GSensor_GetXYZ(&rx, nullptr, nullptr), 0);
    if (variant == 0) {
      EXPECT_EQ(rx & 0xFF, 0);  // high byte only
    }
  }
}

TEST_F(GSensorTest, FailedTransferRunsBusRecoveryAndTheNextAccessWorks) {
  Start(1);
  PLAT_GsensorFailTransfers(1);
  std::string before = ReadFile(Path("/board/log/reg.log"));
  u8 v = 0;
  EXPECT_NE(I2C_GSensor_Read(0x0F, &v), 0u);
  std::string log = ReadFile(Path("/board/log/reg.log")).substr(before.size());
  // Pins to GPIO, both lines low, clock high, data high (stop), clock low,
  // pins back to I2C.
  const char* seq[] = {"0x200F0060 0x00000000", "0x200F0064 0x00000000", "0x201C0400 0x00000030",
                       "0x201C00C0 0x00000000", "0x201C0040 0x00000010", "0x201C0080 0x00000020",
                       "0x201C0040 0x00000000", "0x200F0064 0x00000002", "0x200F0060 0x00000002"};
  size_t at = 0;
  for (const char* s : seq) {
    size_t found = log.find(s, at);
    ASSERT_NE(found, std::string::npos) << s << " in\n" << log;
    at = found + 1;
  }
  EXPECT_EQ(I2C_GSensor_Read(0x0F, &v), 0u);
  EXPECT_EQ(v, 0x11);
  PLAT_GsensorFailTransfers(1);
  EXPECT_NE(I2C_GSensor_Write(0x16, 1), 0u);
  EXPECT_EQ(I2C_GSensor_Write(0x16, 1), 0u);
}

TEST_F(GSensorTest, SelfTestPassesFailsAndLeavesTheChipReset) {
  Start(0);
  EXPECT_EQ(GSensor_SelfTest(), 0u);
  EXPECT_EQ(PLAT_GsensorReg(0x26), 0);  // configuration gone
  EXPECT_EQ(PLAT_GsensorReg(0x0F), 0x03);
  // The next threshold change works on the register defaults.
  EXPECT_EQ(GSensor_Set_HighG(2500), 0u);
  EXPECT_EQ(PLAT_GsensorReg(0x0F), 0x05);
  for (int axis : {0, 2}) {
    PLAT_GsensorBreakSelfTest(axis);
    EXPECT_EQ(GSensor_SelfTest(), static_cast<u32>(-1)) << axis;
  }
}

TEST_F(GSensorTest, ShakeAboveTheThresholdRaisesTheInterruptLine) {
  Start(0);
  GSensor_Set_HighG(2500);
  EXPECT_EQ(PLAT_GsensorShake(2400, 100), 0);
  EXPECT_EQ(PLAT_GsensorShake(2600, 100), 1);
  GSensor_Set_HighG(20000);
  EXPECT_EQ(PLAT_GsensorShake(30000, 100), 0);
}

// Variant 1 static detection, one cycle per call; samples are presented one
// per data-ready poll (two per cycle).
class StaticTest : public GSensorTest {
 protected:
  void SetUp() override {
    GSensorTest::SetUp();
    Start(1);
  }
  // n cycles whose two samples are both s.
  static void Steady(std::vector<PLAT_S_GSENSOR_SAMPLE>* v, PLAT_S_GSENSOR_SAMPLE s, int n) {
    for (int i = 0; i < 2 * n; ++i) v->push_back(s);
  }
  std::vector<u32> Run(const std::vector<PLAT_S_GSENSOR_SAMPLE>& samples) {
    PLAT_GsensorScript(samples.data(), samples.size());
    std::vector<u32> out;
    for (size_t i = 0; i < samples.size() / 2; ++i) out.push_back(GSensor_BeStatic());
    return out;
  }
};

TEST_F(StaticTest, EightCalmCyclesAfterAMoveReportMovingTheNinthStatic) {
  std::vector<PLAT_S_GSENSOR_SAMPLE> s;
  Steady(&s, {0, 0, 1000}, 3);
  Steady(&s, {200, 0, 1000}, 10);  // the move, then nine calm cycles
  std::vector<u32> r = Run(s);
  EXPECT_EQ(std::vector<u32>(r.begin() + 3, r.end()), (std::vector<u32>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(GSensor_IsMoving(), 0u);
}

// The detector starts from its first reading, not from 0 mg: a camera at rest
// from power-up has nothing but calm cycles, the ninth static (a start from
// 0 mg took gravity for a move and answered static a cycle late, so a car
// parked within seconds of start-up left parking at once).
TEST_F(StaticTest, ACameraAtRestFromPowerUpIsStaticAtTheNinthCycle) {
  for (const PLAT_S_GSENSOR_SAMPLE& rest : {PLAT_S_GSENSOR_SAMPLE{0, 0, 1000}, PLAT_S_GSENSOR_SAMPLE{-700, 0, 700}}) {
    GSensor_ResetState();
    Start(1);
    std::vector<PLAT_S_GSENSOR_SAMPLE> s;
    Steady(&s, rest, 10);
    EXPECT_EQ(Run(s), (std::vector<u32>{0, 0, 0, 0, 0, 0, 0, 0, 1, 1})) << rest.x << " " << rest.z;
  }
}

TEST_F(StaticTest, SixNoisyCyclesReportMoving) {
  std::vector<PLAT_S_GSENSOR_SAMPLE> s;
  Steady(&s, {0, 0, 1000}, 10);
  for (int i = 0; i < 6; ++i) {
    s.push_back({0, 0, 1000});
    s.push_back({10, 10, 1010});
  }
  std::vector<u32> r = Run(s);
  EXPECT_EQ(r[9], 1u);
  EXPECT_EQ(r[14], 1u);  // five bad cycles keep the last values
  EXPECT_EQ(r[15], 0u);
}

TEST_F(StaticTest, OneJoltWhileStaticIsForgivenASecondEndsIt) {
  std::vector<PLAT_S_GSENSOR_SAMPLE> s;
  Steady(&s, {0, 0, 1000}, 10);
  Steady(&s, {300, 0, 1000}, 1);
  Steady(&s, {300, 0, 1000}, 1);
  std::vector<u32> r = Run(s);
  EXPECT_EQ(r[9], 1u);
  EXPECT_EQ(r[10], 1u);
  EXPECT_EQ(r[11], 0u);
}

TEST_F(StaticTest, VariantZeroUsesTheChipsNoMotionBit) {
  GSensor_ResetState();
  Start(0);
  EXPECT_EQ(GSensor_BeStatic(), 1u);
  PLAT_GsensorShake(100, 50);
  EXPECT_EQ(GSensor_BeStatic(), 0u);
}

}  // namespace
