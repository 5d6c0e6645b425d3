// The image-sensor driver against the board's I2C sensor model: mode
// choice, the start sequences in the model's write log, defect-pixel
// detection and the registration limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/plat_sim.h"
#include "sensor/ov4689.h"
#include "support/board_fixture.h"

namespace {

using Writes = std::vector<PLAT_S_I2C_WRITE16>;

// Runs the sensor driver against a simulated I2C sensor and compares the register writes that
// reach it with known sequences. A test chooses a WDR mode and a picture size, Start runs
// sensor_init and hands back the model's write log, and small helpers below search that log or
// compare parts of it. The driver keeps its state in globals such as gu8SensorImageMode and
// bSensorInit, so the tests that walk a table of modes call sensor_global_init for each row.
class Ov4689Test : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // The model gives this revision back from register 0x302A; 0xB1 selects the first-revision
    // start sequence at full size.
    PLAT_ImageSensorPowerOn(0xB1);
    sensor_global_init();
  }
  void TearDown() override {
    // The result is ignored: a test may have closed the sensor itself, and a second sensor_exit in
    // a row returns -1.
    sensor_exit();
    BoardTest::TearDown();
  }
  // Starts the sensor in the mode chosen for w x h at fps with a WDR mode.
  Writes Start(u16 w, u16 h, float fps, u8 wdr) {
    // The WDR mode has to be set before the size, because it decides which sizes are accepted:
    // 2592x1520 at 30 fps passes with WDR 0 and is refused with WDR 2.
    cmos_set_wdr_mode(wdr);
    ISP_CMOS_SENSOR_IMAGE_MODE_S m{w, h, fps};
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(0, cmos_set_image_mode(&m));
    // Emptied just before sensor_init, so the returned log holds the start sequence alone.
    PLAT_ImageSensorClearWrites();
    sensor_init();
    return PLAT_ImageSensorWrites();
  }
};

// The last value written to a register, or -1.
int Last(const Writes& w, u16 reg) {
  // Searches backwards because a sequence may write a register several times, and the last write
  // is what the sensor is left with.
  for (auto it = w.rbegin(); it != w.rend(); ++it)
    if (it->reg == reg) return it->value;
  return -1;
}
// Joins a big-endian register pair: 0x06 at 0x380E and 0x12 at 0x380F give 0x0612, which is 1554.
// A low byte that was never written makes the result -1, so it cannot match an expected size.
int Word(const Writes& w, u16 reg) { return (Last(w, reg) << 8) | Last(w, reg + 1); }
bool Has(const Writes& w, u16 reg) { return Last(w, reg) >= 0; }

// The writes from the first write of `reg` on.
Writes From(const Writes& w, u16 reg, u8 value) {
  // Both register and value must match. The restart writes 0x3105 twice, first 0x31 and later
  // 0x11, and the value picks the beginning. Without a match the result is empty.
  auto it = std::find_if(w.begin(), w.end(), [&](const PLAT_S_I2C_WRITE16& x) { return x.reg == reg && x.value == value; });
  return Writes(it, w.end());
}

bool Same(const Writes& a, const Writes& b) {
  // The sizes are compared first because this form of std::equal reads as many entries from b as a
  // has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
           return x.reg == y.reg && x.value == y.value;
         });
}

TEST_F(Ov4689Test, ImageModeFollowsSizeRateAndWdrLimits) {
  // A mode of -1 marks a request that must be refused. Several rows sit on either side of a limit:
  // 2304x1296 gives mode 2 at 30 fps and is refused at 31.
  struct Case {
    u16 w, h;
    float fps;
    u8 wdr;
    int result, mode;
  } cases[] = {
      {2592, 1520, 30, 0, 0, 0}, {2592, 1520, 30, 2, -1, -1}, {2592, 1520, 25, 2, 0, 0},
      {1920, 1088, 30, 0, 0, 3}, {1920, 1080, 60, 0, 0, 1},   {2304, 1296, 30, 0, 0, 2},
      {2304, 1296, 31, 0, -1, -1}, {1280, 720, 180, 0, 0, 4}, {2688, 1520, 30, 0, -1, -1},
      {2048, 1520, 30, 0, 0, 3},  {2560, 1440, 25, 0, 0, 0},
  };
  for (const Case& c : cases) {
    sensor_global_init();
    // No row expects mode 9, so finding it afterwards proves that a refused request wrote nothing
    // here.
    gu8SensorImageMode = 9;
    cmos_set_wdr_mode(c.wdr);
    ISP_CMOS_SENSOR_IMAGE_MODE_S m{c.w, c.h, c.fps};
    EXPECT_EQ(c.result, cmos_set_image_mode(&m)) << c.w << "x" << c.h << "@" << c.fps << " wdr " << int(c.wdr);
    if (c.mode >= 0) EXPECT_EQ(c.mode, gu8SensorImageMode) << c.w << "x" << c.h;
    else EXPECT_EQ(9, gu8SensorImageMode) << "a refused request leaves the mode";
  }
}

TEST_F(Ov4689Test, StartSequencesResetThenSetTheModesWindowAndStream) {
  // The vts column is the expected vertical total, and restart is set on the rows with WDR mode 2.
  struct Case {
    u16 w, h;
    float fps;
    u8 wdr;
    int outW, outH, vts;
    bool restart;
  } cases[] = {
      {1920, 1080, 60, 0, 1920, 1080, 1554, false}, {1920, 1080, 30, 2, 1920, 1080, 1554, true},
      {2304, 1296, 30, 0, 2304, 1296, 1332, false}, {2048, 1520, 30, 2, 2048, 1520, 1568, true},
      {1280, 720, 180, 0, 1280, 720, 773, false},   {2592, 1520, 25, 2, 2592, 1520, 1834, true},
  };
  for (const Case& c : cases) {
    sensor_global_init();
    Writes w = Start(c.w, c.h, c.fps, c.wdr);
    // Stops the test on a short log before front() and back() are used, which would be undefined
    // on an empty one.
    ASSERT_GT(w.size(), 150u);
    EXPECT_EQ(0x0103, w.front().reg);
    EXPECT_EQ(1, w.front().value);
    EXPECT_EQ(c.outW, Word(w, 0x3808)) << c.w;
    EXPECT_EQ(c.outH, Word(w, 0x380A)) << c.w;
    EXPECT_EQ(c.vts, Word(w, 0x380E)) << c.w;
    EXPECT_EQ(1u, bSensorInit);
    if (!c.restart) {
      EXPECT_EQ(0x0100, w.back().reg);
      EXPECT_EQ(1, w.back().value);
      EXPECT_FALSE(Has(w, 0x3105));
      continue;
    }
    // Streaming on ends the table, then the stream restart follows.
    Writes tail = From(w, 0x3105, 0x31);
    // The order and the repeated 0x302A writes are part of the expectation, so the whole list is
    // compared instead of final register values.
    const Writes restart = {{0x3105, 0x31}, {0x301A, 0xF9}, {0x3508, 0x07}, {0x484B, 0x05}, {0x4805, 0x03},
                            {0x3601, 0x01}, {0x0100, 0x01}, {0x3105, 0x11}, {0x301A, 0xF1}, {0x4805, 0x00},
                            {0x301A, 0xF0}, {0x3208, 0x00}, {0x302A, 0x00}, {0x302A, 0x00}, {0x302A, 0x00},
                            {0x302A, 0x00}, {0x302A, 0x00}, {0x3601, 0x00}, {0x3638, 0x00}, {0x3208, 0x10},
                            {0x3208, 0xA0}, {0x3841, 0x03}, {0x3846, 0x08}, {0x3847, 0x07}, {0x4800, 0x0C},
                            {0x376E, 0x01}, {0x350B, 0x08}, {0x3511, 0x01}, {0x3517, 0x00}, {0x351D, 0x00},
                            {0x3841, 0x03}, {0x3847, 0x06}};
    EXPECT_TRUE(Same(restart, tail)) << c.w << "x" << c.h;
    // Keeps the unsigned index below from wrapping. With 200 writes and the 32 of the restart, the
    // entry just before the restart is number 167.
    ASSERT_GT(w.size(), tail.size() + 1);
    EXPECT_EQ(0x0100, w[w.size() - tail.size() - 1].reg);
  }
}

TEST_F(Ov4689Test, FullSizeSequenceFollowsTheSensorRevision) {
  // Second revision: its own values, no first-revision entries, no restart.
  PLAT_ImageSensorPowerOn(0xB0);
  Writes v2 = Start(2592, 1520, 30, 0);
  EXPECT_EQ(0x71, Last(v2, 0x4000));
  EXPECT_EQ(0x02, Last(v2, 0x4503));
  // These registers belong to the first-revision sequence; finding one here would mean the
  // revisions were mixed up.
  for (u16 reg : {0x303F, 0x3603, 0x3745, 0x3798, 0x3837, 0x3105}) EXPECT_FALSE(Has(v2, reg)) << std::hex << reg;
  EXPECT_EQ(0x0100, v2.back().reg);
  EXPECT_EQ(1556, Word(v2, 0x380E));

  // First revision (and an unknown answer): 0xF1 and the restart with its pause.
  for (u8 rev : {0xB1, 0x42}) {
    PLAT_ImageSensorPowerOn(rev);
    // Closing and resetting lets the same size be chosen again, as a request for the mode already
    // running returns -1.
    sensor_exit();
    sensor_global_init();
    Writes v1 = Start(2592, 1520, 30, 0);
    EXPECT_EQ(0xF1, Last(v1, 0x4000));
    EXPECT_EQ(0x01, Last(v1, 0x4503));
    EXPECT_EQ(0x0C, Last(v1, 0x303F));
    const Writes restart = {{0x3105, 0x31}, {0x301A, 0xF9}, {0x484B, 0x05}, {0x4805, 0x03}, {0x3601, 0x01},
                            {0x0100, 0x01}, {0x3105, 0x11}, {0x301A, 0xF1}, {0x4805, 0x00}, {0x301A, 0xF0},
                            {0x3208, 0x00}, {0x302A, 0x00}, {0x302A, 0x00}, {0x302A, 0x00}, {0x302A, 0x00},
                            {0x302A, 0x00}, {0x3601, 0x00}, {0x3745, 0xC0}, {0x3798, 0x1B}, {0x3638, 0x00},
                            {0x3208, 0x10}, {0x3208, 0xA0}};
    // From keeps everything up to the end of the log, so this also proves that nothing is written
    // after the restart.
    EXPECT_TRUE(Same(restart, From(v1, 0x3105, 0x31))) << std::hex << int(rev);
  }
}

TEST_F(Ov4689Test, RepeatingTheRunningModeTouchesNothing) {
  Start(1920, 1080, 30, 0);
  PLAT_ImageSensorClearWrites();
  // The rate differs from the running 30 fps, but 1920x1080 at 60 fps leads to the same mode, so
  // the request still counts as a repeat.
  ISP_CMOS_SENSOR_IMAGE_MODE_S same{1920, 1080, 60};
  EXPECT_EQ(-1, cmos_set_image_mode(&same));
  EXPECT_TRUE(PLAT_ImageSensorWrites().empty());
  ISP_CMOS_SENSOR_IMAGE_MODE_S other{2304, 1296, 30};
  EXPECT_EQ(0, cmos_set_image_mode(&other));
  EXPECT_EQ(2, gu8SensorImageMode);
  // 720p has no WDR sequence: nothing is started.
  sensor_global_init();
  cmos_set_wdr_mode(2);
  ISP_CMOS_SENSOR_IMAGE_MODE_S small{1280, 720, 30};
  EXPECT_EQ(0, cmos_set_image_mode(&small));
  sensor_init();
  // The log was last cleared before the repeated request, so neither that one nor the two accepted
  // mode changes wrote to the sensor.
  EXPECT_TRUE(PLAT_ImageSensorWrites().empty());
  EXPECT_EQ(0u, bSensorInit);
}

TEST_F(Ov4689Test, DefectPixelDetectionWritesTheLongExposureAndBack) {
  Start(1920, 1080, 30, 0);
  PLAT_ImageSensorClearWrites();
  cmos_set_pixel_detect(HI_TRUE);
  // 18648 is 0x48D8, written low byte first as 0xD8 and 0x48. The exposure bytes 04 8D 40 hold the
  // line count shifted left by 4: 0x48D4, or 18644 lines, 4 fewer than the vertical total. The
  // gain pair 0x00 and 0x80 is the lowest step of the gain table.
  const Writes on = {{0x380F, 18648 & 0xFC}, {0x380E, 18648 >> 8}, {0x3500, 0x04}, {0x3501, 0x8D},
                     {0x3502, 0x40},         {0x3508, 0x00},       {0x3509, 0x80}};
  EXPECT_TRUE(Same(on, PLAT_ImageSensorWrites()));
  PLAT_ImageSensorClearWrites();
  cmos_set_pixel_detect(HI_FALSE);
  // Switching back writes just the vertical total, 1632 or 0x0660; exposure and gain are not
  // restored here.
  const Writes off = {{0x380F, 1632 & 0xFF}, {0x380E, 1632 >> 8}};
  EXPECT_TRUE(Same(off, PLAT_ImageSensorWrites()));
  // WDR mode 2 skips it.
  cmos_set_wdr_mode(2);
  PLAT_ImageSensorClearWrites();
  cmos_set_pixel_detect(HI_TRUE);
  EXPECT_TRUE(PLAT_ImageSensorWrites().empty());
}

TEST_F(Ov4689Test, RegisterAccessAndSetUpRefusals) {
  EXPECT_EQ(0, sensor_reg_write(0x3820, 0x06));
  EXPECT_EQ(0x06, sensor_reg_read(0x3820));
  EXPECT_EQ(0xB1, sensor_reg_read(0x302A));
  EXPECT_EQ(0, sensor_exit());
  EXPECT_EQ(-1, sensor_exit());
  // The sensor was closed above, so the read has to open it again and reports the forced failure
  // as -1.
  PLAT_ImageSensorFailOpens(1);
  EXPECT_EQ(-1, sensor_reg_read(0x302A));
  EXPECT_EQ(0, sensor_ini_path_set("configs/"));
  // The longest accepted path has 226 characters; one more is refused.
  EXPECT_EQ(0, sensor_ini_path_set(std::string(226, 'd').c_str()));
  EXPECT_EQ(-1, sensor_ini_path_set(std::string(227, 'd').c_str()));
  ISP_CMOS_BLACK_LEVEL_S black{};
  ASSERT_EQ(0, cmos_get_isp_black_level(&black));
  EXPECT_EQ(64, black.au16BlackLevel[3]);
  EXPECT_EQ(-1, cmos_get_isp_black_level(nullptr));
  ISP_CMOS_DEFAULT_S def{};
  ASSERT_EQ(0, cmos_get_isp_default(&def));
  EXPECT_EQ(1279u, def.stDrc.u32WhiteLevel);
  EXPECT_EQ(2592, def.stSensorMaxResolution.u16MaxWidth);
  EXPECT_EQ(4095, def.stGamma.au16Gamma[GAMMA_NODE_NUM - 1]);
  // The DRC defaults depend on the WDR mode at the time of the call: the white level goes from
  // 1279 to 4095 without a new start.
  cmos_set_wdr_mode(2);
  ASSERT_EQ(0, cmos_get_isp_default(&def));
  EXPECT_EQ(4095u, def.stDrc.u32WhiteLevel);
  EXPECT_EQ(192u, def.stDrc.u32SlopeMin);
}

}  // namespace
