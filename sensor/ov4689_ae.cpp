// The sensor driver's exposure (AE) and white-balance (AWB) callbacks and
// the per-frame register-update list: exposure lines and analog gain become
// register values, the vertical total follows the frame rate, and the ISP
// gets each changed register with the frame delay after which it acts.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sensor/ov4689.h"
#include "sensor/ov4689_priv.h"

// Exposure, gain and frame-length callbacks store values at fixed positions of one shared register
// list, and cmos_get_sns_regs_info hands that list out with the changed entries flagged. The
// driver state behind St() carries the current, standard and previous frame lengths and the
// remembered exposures from one callback to the next. Nothing here writes to the sensor directly,
// so a stored value takes effect only through a later list. The default callbacks fill in the
// limits and calibration tables that the AE and AWB libraries start from.
ISP_SNS_REGS_INFO_S g_stSnsRegsInfo{};
ISP_SNS_REGS_INFO_S g_stPreSnsRegsInfo{};

namespace ov4689 {
namespace {

// The two limits belong together: AgainAt(519) = 8192 + 64 * 135 = 16832. Changing a segment of
// AgainAt means recomputing both.
constexpr u32 kAgainMax = 16832;
constexpr u32 kAgainMaxIndex = 519;

// Entries of the list: {register, delay in frames}, by WDR mode.
struct Entry {
  u16 addr;
  u8 delay;
};
// Code addresses these tables by position, not by register: 0 to 2 hold the exposure, 3 and 4 the
// gain, and FullLinesEntry gives the low byte of the frame length, with the high byte after it.
// Reordering a row requires changing the setters too.
const Entry kLinear[7] = {{0x3500, 0}, {0x3501, 0}, {0x3502, 0}, {0x3508, 1}, {0x3509, 1}, {0x380F, 0}, {0x380E, 0}};
const Entry kWdr2[12] = {{0x3500, 0}, {0x3501, 0}, {0x3502, 0}, {0x3508, 1}, {0x3509, 1}, {0x350A, 0},
                         {0x350B, 0}, {0x350C, 0}, {0x350E, 1}, {0x350F, 1}, {0x380F, 2}, {0x380E, 2}};
// Registers 0x3500 to 0x3502 appear twice, with delays 0 and 1, so two exposures go through the
// same registers at different frame delays.
const Entry kWdr34[12] = {{0x3500, 0}, {0x3501, 0}, {0x3502, 0}, {0x3508, 1}, {0x3509, 1}, {0x3500, 1},
                          {0x3501, 1}, {0x3502, 1}, {0x350E, 1}, {0x350F, 1}, {0x380F, 0}, {0x380E, 0}};

bool Wdr() { return genSensorMode >= 2 && genSensorMode <= 4; }

// The analog gain of table index i (1024 = 1x), in four segments.
u32 AgainAt(u32 i) {
  // Neighbouring segments meet without a jump, at 2048, 4096 and 8192, while the step doubles from
  // 8 up to 64. The binary search in cmos_calc_again_table depends on this rising order.
  if (i <= 128) return 1024 + 8 * i;
  if (i <= 256) return 2048 + 16 * (i - 128);
  if (i <= 384) return 4096 + 32 * (i - 256);
  return 8192 + 64 * (i - 384);
}

void SetData(u32 entry, u32 value) { g_stSnsRegsInfo.astI2cData[entry].u32Data = value; }

// Exposure E into the three registers from `first`.
void SetExposure(u32 first, u32 e) {
  // The value is written shifted left by four bits, so the low nibble of the last register is
  // zero. For e = 1556 (0x614) the three bytes are 0x00, 0x61 and 0x40.
  SetData(first, e >> 12);
  SetData(first + 1, (e >> 4) & 0xFF);
  SetData(first + 2, (e << 4) & 0xFF);
}

// Frame-rate limit and lines per second of the current image and WDR mode.
void FpsRule(float* maxFps, float* linesPerSecond) {
  const bool w2 = genSensorMode == 2;
  switch (gu8SensorImageMode) {
    case 0: *maxFps = w2 ? 25 : 30; *linesPerSecond = w2 ? 45850 : 46680; break;
    case 1: *maxFps = w2 ? 30 : 60; *linesPerSecond = w2 ? 46620 : 93240; break;
    case 2: *maxFps = 30; *linesPerSecond = w2 ? 40200 : 39960; break;
    case 3: *maxFps = 30; *linesPerSecond = w2 ? 47040 : 46680; break;
    default: *maxFps = 180; *linesPerSecond = 139140; break;
  }
}

}  // namespace

u32 FullLinesEntry() { return Wdr() ? 10 : 5; }

void SetFullLinesEntries(u32 lines) {
  const u32 e = FullLinesEntry();
  SetData(e, lines & 0xFF);
  SetData(e + 1, (lines >> 8) & 0xFF);
}

}  // namespace ov4689

using namespace ov4689;

i32 cmos_get_ae_default(AE_SENSOR_DEFAULT_S* def) {
  if (!def) {
    std::printf("null pointer when get ae default value!\n");
    return -1;
  }
  const State& s = St();
  const u8 linear[4] = {13, 40, 96, 128}, wdr[4] = {12, 24, 96, 128};
  std::memcpy(def->au8HistThresh, Wdr() ? wdr : linear, 4);
  def->u8AeCompensation = genSensorMode == 2 ? 64 : 56;
  // Lines in half a second at 60 or 30 frames per second: 1556 standard lines * 15 = 23340.
  def->u32LinesPer500ms = s.fullLinesStd * (gu8SensorImageMode == 1 ? 30 : 15);
  def->u32FlickerFreq = 0;
  def->u32FullLinesStd = s.fullLinesStd;
  def->u32FullLinesMax = kFullLinesMax;
  // Exposure has to end four lines before the frame does; the same margin returns in cmos_set_fps
  // and cmos_set_slow_framerate.
  def->u32MaxIntTime = s.fullLines - 4;
  def->u32MinIntTime = 2;
  def->u32MaxIntTimeTarget = 65535;
  def->u32MinIntTimeTarget = 2;
  def->stIntTimeAccu = AE_ACCURACY_S{0, 1.0f, 0.0f};
  def->u32MaxAgain = kAgainMax;
  def->u32MinAgain = 1024;
  def->u32MaxAgainTarget = kAgainMax;
  def->u32MinAgainTarget = 1024;
  def->stAgainAccu = AE_ACCURACY_S{1, 0.1f, 0.0f};
  // Equal minimum and maximum pin the sensor's digital gain, leaving AE the analog gain and the
  // ISP's digital gain, which with a shift of 8 runs from 256 (1x) to 4096 (16x).
  def->u32MaxDgain = def->u32MinDgain = def->u32MaxDgainTarget = def->u32MinDgainTarget = 1;
  def->stDgainAccu = AE_ACCURACY_S{0, 1.0f, 0.0f};
  def->u32ISPDgainShift = 8;
  def->u32MinISPDgainTarget = 256;
  def->u32MaxISPDgainTarget = 4096;
  return 0;
}

void cmos_set_fps(float fps, AE_SENSOR_DEFAULT_S* def) {
  float maxFps = 30, perSecond = 46680;
  FpsRule(&maxFps, &perSecond);
  // Written as a negated range test so that a NaN rate is refused too. A refused rate leaves the
  // state, the list and def unchanged.
  if (!(fps >= 0.5f && fps <= maxFps)) {
    std::printf("Not support Fps: %f\n", fps);
    return;
  }
  // The frame rate is set by stretching the frame: in linear mode 0, 46680 / 30 gives 1556 lines
  // and 46680 / 15 gives 3112, capped at kFullLinesMax.
  const u32 lines = std::min<u32>(static_cast<u32>(perSecond / fps), kFullLinesMax);
  State& s = St();
  s.fullLinesStd = s.fullLines = lines;
  SetFullLinesEntries(lines);
  if (!def) return;
  def->f32Fps = fps;
  def->u32FullLinesStd = lines;
  def->u32MaxIntTime = lines - 4;
  def->u32LinesPer500ms = static_cast<u32>(static_cast<float>(lines) * fps * 0.5f);
}

void cmos_set_slow_framerate(u32 fullLines, AE_SENSOR_DEFAULT_S* def) {
  State& s = St();
  // Only the current length changes; fullLinesStd keeps the length of the nominal rate set by
  // cmos_set_fps.
  s.fullLines = std::min(fullLines, kFullLinesMax);
  SetFullLinesEntries(s.fullLines);
  // The test keeps the unsigned subtraction from wrapping for frames of four lines or fewer.
  if (def) def->u32MaxIntTime = s.fullLines > 4 ? s.fullLines - 4 : 0;
}

void cmos_update_inttime(u32 lines) {
  State& s = St();
  if (genSensorMode == 2) {
    // Two calls per frame: the second (short) group first, then the first.
    if (s.alternate) {
      SetExposure(5, lines);
      // Remembered because cmos_get_inttime_max subtracts this exposure from the previous frame's
      // length.
      s.wdrExp[1] = lines;
      s.alternate = false;
    } else {
      SetExposure(0, lines);
      s.wdrExp[0] = lines;
      s.alternate = true;
    }
  } else if (genSensorMode == 3 || genSensorMode == 4) {
    // Successive calls alternate between the two copies of the exposure registers, so a skipped or
    // extra call would swap the groups.
    SetExposure(s.alternate ? 0 : 5, lines);
    s.alternate = !s.alternate;
  } else {
    SetExposure(0, lines);
    // Leaves the flag set so that, after a change to mode 2, the first call fills the second
    // group.
    s.alternate = true;
  }
}

void cmos_update_gains(u32 index, u32 /*dgain: the sensor's digital gain stays 1x*/) {
  u32 coarse, fine;
  // Each branch turns a table index into a coarse step and a fine value that restarts near 120 at
  // each new step: index 127 gives 0 and 255, index 128 gives 1 and 120, index 300 gives 3 and
  // 160. Clamping at 519 keeps the last fine value at 255, within one byte.
  if (index < 128) coarse = 0, fine = index + 128;
  else if (index < 256) coarse = 1, fine = index - 8;
  else if (index < 384) coarse = 3, fine = index - 140;
  else coarse = 7, fine = std::min(index, kAgainMaxIndex) - 264;
  SetData(3, coarse);
  SetData(4, fine);
  if (genSensorMode == 2) {
    SetData(8, coarse);
    SetData(9, fine);
  }
}

void cmos_calc_again_table(u32* again, u32* index) {
  if (!again || !index) return;
  if (*again >= kAgainMax) {
    *again = kAgainMax;
    *index = kAgainMaxIndex;
    return;
  }
  // The table rises strictly: find the last entry not above the gain.
  u32 lo = 0, hi = kAgainMaxIndex;
  // Rounding mid up guarantees progress when lo and hi are neighbours. A request of 3000 ends at
  // index 187 with gain 2992; one below 1024 ends at index 0 and is raised to 1024.
  while (lo < hi) {
    const u32 mid = (lo + hi + 1) / 2;
    if (AgainAt(mid) <= *again) lo = mid;
    else hi = mid - 1;
  }
  *again = AgainAt(lo);
  *index = lo;
}

void cmos_get_inttime_max(u32 ratio, u32* max) {
  if (!max) return;
  // The ratio counts in 64ths, so 256 means 4:1. Zero becomes 1 to avoid dividing by zero. In
  // linear mode *max is left as the caller set it.
  if (ratio == 0) ratio = 1;
  const State& s = St();
  if (genSensorMode == 3 || genSensorMode == 4) {
    *max = ((s.fullLines - 4) * 64) / ratio;
  } else if (genSensorMode == 2) {
    // A long remembered exposure would take the first term below zero.
    const u32 used = 50 + s.wdrExp[1];
    const u32 a = s.fullLinesPre > used ? ((s.fullLinesPre - used) * 64) / ratio : 0;
    // Short and long exposure together must fit into the frame less 50 lines. With 1834 lines and
    // ratio 256 this gives 114176 / 320 = 356, and 356 * 5 = 1780 fits into 1784.
    const u32 b = s.fullLines * 64 > 3200 ? (s.fullLines * 64 - 3200) / (ratio + 64) : 0;
    *max = std::min(a, b);
  }
}

u32 cmos_get_sns_regs_info(ISP_SNS_REGS_INFO_S* regs) {
  if (!regs) {
    std::printf("null pointer when get sns reg info!\n");
    return static_cast<u32>(-1);
  }
  State& s = St();
  ISP_SNS_REGS_INFO_S& list = g_stSnsRegsInfo;
  const bool wdr = Wdr();
  const Entry* table = genSensorMode == 2 ? kWdr2 : wdr ? kWdr34 : kLinear;
  const u32 count = wdr ? 12 : 7;
  // The layout is fixed on the first pass, when every entry is flagged for update. Later passes
  // keep those addresses and delays, so a different WDR layout is picked up only once
  // regsInitialised is false again.
  if (!s.regsInitialised) {
    list.enSnsType = 0;
    list.u32RegNum = count;
    list.u8Cfg2ValidDelayMax = 2;
    for (u32 i = 0; i < count; ++i) {
      ISP_I2C_DATA_S& d = list.astI2cData[i];
      d.bUpdate = HI_TRUE;
      d.u32DevAddr = sensor_i2c_addr;
      d.u32AddrByteNum = sensor_addr_byte;
      d.u32DataByteNum = sensor_data_byte;
      d.u32RegAddr = table[i].addr;
      d.u8DelayFrmNum = table[i].delay;
    }
    s.regsInitialised = true;
  } else {
    for (u32 i = 0; i < list.u32RegNum; ++i) {
      const bool changed = list.astI2cData[i].u32Data != g_stPreSnsRegsInfo.astI2cData[i].u32Data;
      // In modes 3 and 4 both groups target the same registers, so each overwrites the other and
      // must be resent even when its own value has not changed.
      const bool always = (genSensorMode == 3 || genSensorMode == 4) && (i <= 2 || (i >= 5 && i <= 7));
      list.astI2cData[i].bUpdate = (changed || always) ? HI_TRUE : HI_FALSE;
    }
  }
  *regs = list;
  // Taken after the flags are set, this copy is what the next call compares against. The frame
  // length is saved at the same point for the mode 2 limit in cmos_get_inttime_max.
  g_stPreSnsRegsInfo = list;
  s.fullLinesPre = s.fullLines;
  return 0;
}

i32 cmos_get_awb_default(AWB_SENSOR_DEFAULT_S* def) {
  if (!def) {
    std::printf("null pointer when get awb default value!\n");
    return -1;
  }
  std::memset(def, 0, sizeof *def);
  def->u16WbRefTemp = 4850;
  const HI_U16 offsets[4] = {462, 256, 256, 485};
  std::memcpy(def->au16GainOffset, offsets, sizeof offsets);
  const HI_S32 para[6] = {91, 17, -147, 174949, 128, -125977};
  std::memcpy(def->as32WbPara, para, sizeof para);
  const HI_U8 satLinear[16] = {128, 128, 126, 114, 104, 96, 88, 80, 72, 64, 56, 56, 56, 56, 56, 56};
  const HI_U8 satWdr[16] = {128, 128, 128, 120, 112, 104, 88, 72, 64, 56, 56, 56, 56, 56, 56, 56};
  def->stAgcTbl.bValid = HI_TRUE;
  std::memcpy(def->stAgcTbl.au8Saturation, Wdr() ? satWdr : satLinear, 16);
  // Sign-and-magnitude: bit 15 the sign.
  constexpr HI_U16 N = 0x8000;
  // Three matrices for falling colour temperatures. Each row adds up to 256 or 255, for example
  // 357 - 95 - 6 = 256; keep that balance when retuning a coefficient.
  const AWB_CCM_S ccm{4850, {357, N | 95, N | 6, N | 143, 503, N | 104, N | 71, N | 199, 526},
                      3160, {165, 132, N | 42, N | 150, 460, N | 54, 18, N | 381, 619},
                      2470, {314, N | 83, 24, N | 197, 523, N | 70, N | 93, N | 415, 764}};
  def->stCcm = ccm;
  return 0;
}
