// Image tuning: start-up values of the ISP and the processing group, the
// adjustment to the light several times a second, and the setters.
#include "media/vid_tune.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "datm/datm_cfg.h"
#include "platform/mpp/mpp_isp.h"
#include "platform/mpp/mpp_vpss.h"
#include "sysm/sysm_model.h"

// Video_ISP_AEInit sets these fields again on every run; VID_AE_Adjust takes the compensation from
// here on each pass.
VID_S_CFG_PARAM m_stVidCfgParam{0, 56, 14};

namespace {

constexpr ISP_DEV kIsp = 0;
constexpr HI_S32 kGrp = 0;
// Cannot collide with a measured value, because the average luminance comes from an 8-bit field.
constexpr u32 kNoLum = 65535;
// A negative coefficient is its magnitude with this bit set: kNeg | 107 is 0x806B and means -107,
// not a two's complement number.
constexpr HI_U16 kNeg = 0x8000;  // sign bit of the sign-and-magnitude matrices

// Luminance of the previous VID_AE_Adjust pass. While it is kNoLum, the next pass counts as having
// no brightness change.
u32 s_prevLum = kNoLum;

// A macro rather than a function, so that __func__ and __LINE__ name the place of the failed call.
#define CALL_FAILED(r) std::printf("[%s] line:%d, call func failed, ret:%x \n", __func__, __LINE__, static_cast<u32>(r))

// Gamma curves 0..4: the first five points as tuned, then a smooth rise to
// 4095 through them.
struct GammaTables {
  HI_U16 curve[5][GAMMA_NODE_NUM];
};
const GammaTables& Gamma() {
  // Computed once, on the first call; later calls return the same tables.
  static const GammaTables g = [] {
    static const HI_U16 kStart[5][5] = {{0, 120, 220, 310, 390},
                                        {0, 54, 106, 158, 209},
                                        {0, 27, 60, 100, 140},
                                        {0, 87, 163, 234, 299},
                                        {0, 79, 149, 215, 277}};
    GammaTables t{};
    for (u32 c = 0; c < 5; ++c) {
      const double p4 = kStart[c][4] / 4095.0;
      // Solves x^k = p4 at node 4, so the power curve passes through the last tuned point and
      // continues from it without a jump.
      const double k = std::log(p4) / std::log(4.0 / (GAMMA_NODE_NUM - 1));
      for (u32 i = 0; i < GAMMA_NODE_NUM; ++i) {
        const double x = static_cast<double>(i) / (GAMMA_NODE_NUM - 1);
        // Nodes 0 to 4 keep the tuned values. At the last node x is 1, so every curve ends at 4095
        // whatever its exponent.
        t.curve[c][i] = i < 5 ? kStart[c][i] : static_cast<HI_U16>(std::lround(4095.0 * std::pow(x, k)));
      }
    }
    // These two nodes of curve 0 replace computed values, so they must be set after the loop.
    t.curve[0][254] = 4082;
    t.curve[0][255] = 4089;
    return t;
  }();
  return g;
}

// AE zone weights: the road and the horizon count double.
void FillWeights(HI_U8 w[AE_ZONE_ROW][AE_ZONE_COLUMN]) {
  for (u32 r = 0; r < AE_ZONE_ROW; ++r) {
    for (u32 c = 0; c < AE_ZONE_COLUMN; ++c) {
      // The double-weight area widens downwards: 5 columns in row 4, 7 in row 5, 13 in rows 6 and
      // 7, then the full width in rows 8 to 11.
      bool two = (r == 4 && c >= 6 && c <= 10) || (r == 5 && c >= 5 && c <= 11) || ((r == 6 || r == 7) && c >= 2 && c <= 14) ||
                 (r >= 8 && r <= 11);
      w[r][c] = two ? 2 : 1;
    }
  }
}

// 3DNR tables by ISO level 100 ... 12800.
const u32 kChromaSf[8] = {8, 16, 32, 64, 128, 255, 255, 255};
// In each of these tables entry n belongs to ISO 100 << n; VID_3DNRValue interpolates between
// neighbours, so a table needs exactly eight entries.
const u32 kChromaTf[8] = {2, 4, 8, 16, 32, 32, 32, 32};
const u32 kLumaSfMove[8] = {32, 36, 40, 64, 128, 255, 255, 255};
const u32 kLumaSfStill[8] = {24, 28, 36, 56, 64, 64, 64, 64};
const u32 kLumaTf[8] = {12, 12, 12, 12, 12, 15, 15, 15};
const u32 kDeSand[8] = {2, 3, 4, 8, 8, 8, 8, 8};

// The operands are unsigned, so a plain a - b would wrap when b is larger: 12 and 16 must give 4.
u32 AbsDiff(u32 a, u32 b) { return a > b ? a - b : b - a; }

}  // namespace

// ---- start-up ----

i32 Video_ISP_AEInit() {
  m_stVidCfgParam.ulLensType = DATM_GetCfgInfo()->ulLens;
  m_stVidCfgParam.ulExpCompensation = 56;
  m_stVidCfgParam.ulMinExpTime = 14;
  ISP_EXPOSURE_ATTR_S a{};
  // The current attributes are read first so that fields not set below keep their values when the
  // structure is written back. Most setters here work this way.
  HI_S32 r = HI_MPI_ISP_GetExposureAttr(kIsp, &a);
  if (r != HI_SUCCESS) {
    std::printf("HI_MPI_ISP_GetExposureAttr failed!\n");
    return r;
  }
  a.bByPass = HI_FALSE;
  a.enOpType = 0;
  a.u8AERunInterval = 1;
  a.bHistStatAdjust = HI_TRUE;
  a.bAERouteExValid = HI_FALSE;
  ISP_AE_ATTR_S& au = a.stAuto;
  // The maximum comes first in these ranges: 40000 is the upper exposure limit and ulMinExpTime
  // the lower.
  au.stExpTimeRange = {40000, m_stVidCfgParam.ulMinExpTime};
  // The ceiling of 8192 is a starting value; VID_AE_Adjust reads it back and moves it with the
  // light.
  au.stSysGainRange = {8192, 1024};
  au.u8Speed = 96;
  au.u8Tolerance = 2;
  au.u8Compensation = static_cast<HI_U8>(m_stVidCfgParam.ulExpCompensation);
  au.u16EVBias = 1024;
  au.enAEStrategyMode = 0;
  au.u16HistRatioSlope = 96;
  au.u8MaxHistOffset = 10;
  au.enAEMode = 1;
  // Anti-flicker starts disabled; VID_AE_Adjust decides its enable flag on each pass.
  au.stAntiflicker = {HI_FALSE, 50, 1};
  au.u8BlackDelayFrame = 8;
  au.u8WhiteDelayFrame = 0;
  FillWeights(au.au8Weight);
  a.stManual = ISP_ME_ATTR_S{};
  r = HI_MPI_ISP_SetExposureAttr(kIsp, &a);
  if (r != HI_SUCCESS) std::printf("HI_MPI_ISP_SetExposureAttr failed!\n");
  return r;
}

i32 Video_ISP_AWBInit() {
  ISP_WB_ATTR_S a{};
  HI_S32 r = HI_MPI_ISP_GetWBAttr(kIsp, &a);
  if (r != HI_SUCCESS) {
    CALL_FAILED(r);
    return r;
  }
  a.bByPass = HI_FALSE;
  a.enOpType = 0;
  a.stAuto.bEnable = HI_TRUE;
  a.stAuto.u16RefColorTemp = 5300;
  const HI_U16 gains[4] = {518, 256, 256, 457};
  const HI_S32 curve[6] = {-74, 401, 71, 146694, 128, -97139};
  for (u32 i = 0; i < 4; ++i) a.stAuto.au16StaticWB[i] = gains[i];
  for (u32 i = 0; i < 6; ++i) a.stAuto.as32CurvePara[i] = curve[i];
  a.stAuto.u16Speed = 128;
  a.stAuto.u16HighColorTemp = 11000;
  a.stAuto.u16LowColorTemp = 2500;
  r = HI_MPI_ISP_SetWBAttr(kIsp, &a);
  if (r != HI_SUCCESS) CALL_FAILED(r);
  return r;
}

i32 Video_ISP_CCMInit() {
  ISP_CCM_ATTR_S a{};
  HI_S32 r = HI_MPI_ISP_GetCCMAttr(kIsp, &a);
  if (r != HI_SUCCESS) {
    CALL_FAILED(r);
    return r;
  }
  // Row-wise 3 x 3 coefficients. Each row adds up to 256, or 255 in the last row of the first two
  // matrices, for example 376 - 107 - 13 = 256, so grey stays practically neutral.
  static const HI_U16 k5300[9] = {376, kNeg | 107, kNeg | 13, kNeg | 67, 405, kNeg | 82, 29, kNeg | 236, 462};
  static const HI_U16 k4000[9] = {358, kNeg | 64, kNeg | 38, kNeg | 91, 392, kNeg | 45, 21, kNeg | 185, 419};
  static const HI_U16 k2856[9] = {357, kNeg | 40, kNeg | 61, kNeg | 116, 376, kNeg | 4, kNeg | 24, kNeg | 407, 687};
  a.enOpType = 0;
  a.stAuto.bISOActEn = HI_TRUE;
  a.stAuto.bTempActEn = HI_TRUE;
  // The three temperatures belong to the matrices copied below, so a changed temperature needs its
  // matching matrix.
  a.stAuto.u16HighColorTemp = 5300;
  a.stAuto.u16MidColorTemp = 4000;
  a.stAuto.u16LowColorTemp = 2856;
  for (u32 i = 0; i < CCM_MATRIX_SIZE; ++i) {
    a.stAuto.au16HighCCM[i] = k5300[i];
    a.stAuto.au16MidCCM[i] = k4000[i];
    a.stAuto.au16LowCCM[i] = k2856[i];
  }
  r = HI_MPI_ISP_SetCCMAttr(kIsp, &a);
  if (r != HI_SUCCESS) CALL_FAILED(r);
  return r;
}

i32 Video_ISP_BlackLevelInit() {
  ISP_BLACK_LEVEL_S a{};
  HI_S32 r = HI_MPI_ISP_GetBlackLevelAttr(kIsp, &a);
  if (r != HI_SUCCESS) {
    CALL_FAILED(r);
    return r;
  }
  for (HI_U16& b : a.au16BlackLevel) b = 64;
  r = HI_MPI_ISP_SetBlackLevelAttr(kIsp, &a);
  if (r != HI_SUCCESS) CALL_FAILED(r);
  return r;
}

i32 Video_ISP_GammaInit() {
  VID_DBG_SetGammaTable(4);
  return 0;
}

i32 Video_ISP_DRCInit() {
  // Strength 128 is also what Video_ISP_DRC_Adjust wants above luminance 30, so in normal light
  // its first pass has nothing to write.
  if (Video_ISP_SetDRCAttr(1, 128) != 0) std::printf("Video_ISP_SetDRCAttr failed!\n");
  return 0;
}

i32 Video_VPSS_3DNRInit() {
  VPSS_GRP_PARAM_V2_S p{};
  HI_S32 r = HI_MPI_VPSS_GetGrpParamV2(kGrp, &p);
  if (r != HI_SUCCESS) {
    CALL_FAILED(r);
    return r;
  }
  // The strengths for chroma, luma areas, luma time filter and de-sanding equal the ISO 100
  // entries of the 3DNR tables, where Video_VPSS_3DNRAdjust takes over.
  p.Chroma_SF_Strength = 8;
  p.Chroma_TF_Strength = 2;
  p.IE_PostFlag = 0;
  p.IE_Strength = 21;
  p.Luma_MotionThresh = 64;
  p.Luma_SF_MoveArea = 32;
  p.Luma_SF_StillArea = 24;
  p.Luma_TF_Strength = 12;
  p.DeSand_Strength = 2;
  r = HI_MPI_VPSS_SetGrpParamV2(kGrp, &p);
  if (r != HI_SUCCESS) CALL_FAILED(r);
  return r;
}

i32 Video_ISP_Init() {
  std::printf("Video_ISP_AWBInit in !\n");
  // Forgets the luminance from before the restart, which would otherwise look like a sudden change
  // of light on the first pass.
  VID_ResetAdjust();
  // On the TARN2S model white balance, colour matrices and black level are left as they are.
  const bool full = SYSM_GetCurProductModel() != SYSM_MODEL_TARN2S;
  Video_ISP_AEInit();
  if (full) {
    if (Video_ISP_AWBInit() != 0) std::printf("Video_ISP_AWBInit failed!\n");
    if (Video_ISP_CCMInit() != 0) std::printf("Video_ISP_CCMInit failed!\n");
  }
  Video_ISP_GammaInit();
  Video_ISP_DRCInit();
  if (full && Video_ISP_BlackLevelInit() != 0) std::printf("Video_ISP_BlackLevelInit failed!\n");
  // A failed step is logged and the next one still runs, so the result is 0 in every case.
  return 0;
}

i32 Video_VPSS_Init() {
  if (Video_VPSS_3DNRInit() != 0) std::printf("Video_VPSS_CfgInit failed!\n");
  return 0;
}

i32 VID_ReinitAE() {
  // Also puts the gain ceiling back to 8192 and the compensation to 56; s_prevLum is kept, so the
  // next pass still compares with the last luminance.
  Video_ISP_AEInit();
  return 0;
}

// ---- continuous adjustment ----

void VID_ResetAdjust() { s_prevLum = kNoLum; }

i32 VID_GetISOVal(u32* iso, u32* expTime, u32* aveLum) {
  ISP_EXP_INFO_S info{};
  HI_S32 r = HI_MPI_ISP_QueryExposureInfo(kIsp, &info);
  if (r != HI_SUCCESS) {
    std::printf("HI_MPI_ISP_QueryInnerStateInfoEx failed!\n");
    return r;
  }
  // Each gain counts 1024 as 1x, so the product carries 30 fraction bits, removed by the shift
  // below. Three gains of 1024 give ISO 100; doubling one gives 200. The product needs 64 bits
  // even at 1x.
  const u64 gain = static_cast<u64>(info.u32AGain) * info.u32DGain * 100 * info.u32ISPDGain;
  if (iso) *iso = static_cast<u32>(gain >> 30);
  if (expTime) *expTime = info.u32ExpLines;
  if (aveLum) *aveLum = info.u8AveLum;
  return 0;
}

i32 VID_IQ_Adjust() {
  u32 iso = 0, exp = 0, lum = 0;
  // Without a fresh exposure reading nothing is adjusted; the previous settings stay until the
  // next pass.
  if (VID_GetISOVal(&iso, &exp, &lum) != 0) return 0;
  // The three adjustments share one reading, and a failure in one does not stop the others.
  Video_ISP_DRC_Adjust(iso, lum);
  VID_AE_Adjust(iso, lum);
  Video_VPSS_3DNRAdjust(iso, lum);
  return 0;
}

i32 Video_ISP_DRC_Adjust(u32 /*iso*/, u32 aveLum) {
  ISP_DRC_ATTR_S a{};
  HI_S32 r = HI_MPI_ISP_GetDRCAttr(kIsp, &a);
  if (r != HI_SUCCESS) {
    CALL_FAILED(r);
    return r;
  }
  // Luminance 30 itself still counts as dark and gets 80.
  const u32 want = aveLum > 30 ? 128 : 80;
  // This runs several times a second, so an unchanged strength is not written again.
  if (a.stManual.u32Strength == want) return 0;
  a.bEnable = HI_TRUE;
  a.enOpType = 1;
  a.stManual.u32Strength = want;
  r = HI_MPI_ISP_SetDRCAttr(kIsp, &a);
  if (r != HI_SUCCESS) CALL_FAILED(r);
  return r;
}

i32 VID_GetStatCount(u32* top, u32* bottom, u32* saturated) {
  static ISP_STATISTICS_S stat;  // one caller: the video stream thread
  HI_S32 r = HI_MPI_ISP_GetStatistics(kIsp, &stat);
  if (r != HI_SUCCESS) return r;
  u32 t = 0, b = 0, s = 0;
  for (u32 row = 0; row < AE_ZONE_ROW; ++row) {
    for (u32 col = 0; col < AE_ZONE_COLUMN; ++col) {
      const HI_U16* h = stat.stAEStat.au16ZoneMemoryHist5[row][col];
      // The first histogram bin must hold more than 40960, or 62.5 % of the 16-bit range, for an
      // upper zone to count as dark. Below, the last bin marks bright zones; a zone in row 8 or
      // lower can count in both b and s.
      if (row <= 2 && h[0] > 40960) ++t;
      if (row >= 8 && h[HIST_5_NUM - 1] > 30583) ++b;
      if (row >= 3 && h[HIST_5_NUM - 1] == 65535) ++s;
    }
  }
  if (top) *top = t;
  if (bottom) *bottom = b;
  if (saturated) *saturated = s;
  return 0;
}

i32 VID_AE_Adjust(u32 iso, u32 aveLum) {
  u32 top = 0, bottom = 0, saturated = 0;
  const i32 sr = VID_GetStatCount(&top, &bottom, &saturated);
  if (sr != 0) {
    std::printf("err:%d\n", sr);
    // Leaving here keeps s_prevLum, so the next successful pass compares with the last luminance
    // that was really used.
    return -1;
  }
  // The more dark zones at the top, the lower the ISO needed: 20 zones need at least 301, 30 zones
  // only 101. Fewer than 11 never qualify.
  const bool sky = (top >= 11 && top <= 25 && iso >= 301) || (top >= 26 && iso >= 101);
  ISP_EXPOSURE_ATTR_S a{};
  HI_S32 r = HI_MPI_ISP_GetExposureAttr(kIsp, &a);
  if (r != HI_SUCCESS) {
    CALL_FAILED(r);
    return r;
  }
  // The ceiling read back from the ISP is the state between passes; each pass moves it by at most
  // one step.
  u32 max = a.stAuto.stSysGainRange.u32Max;
  const u32 change = s_prevLum == kNoLum ? 0 : AbsDiff(s_prevLum, aveLum);
  // Distance from luminance 16. Close to it the step shrinks: luminance 14 gives 2 * 1024 / 100 =
  // 20, and at exactly 16 the step is 0 and the ceiling rests.
  const u32 off16 = AbsDiff(aveLum, 16);
  u32 step, speed;
  // The first match wins: a jump in brightness of 10 or more gets the fast step whatever the
  // scene, and the fine step is reached only after the larger deviations are ruled out.
  if (change > 9) step = 320, speed = 48;
  else if (!sky) step = 64, speed = 32;
  else if (aveLum < 4 || bottom > 2) step = 320, speed = 48;
  else if (off16 > 3) step = 64, speed = 32;
  else step = off16 * 1024 / 100, speed = 32;
  s_prevLum = aveLum;

  const u32 byLum = aveLum <= 4 ? 8192 : aveLum <= 16 ? 6144 : 3072;
  u32 target;
  // With sky set, more than two bright lower zones halve the ceiling wanted for the luminance: at
  // luminance 10, 6144 becomes 3072. One or two bright zones keep the present ceiling, which
  // avoids swinging back and forth.
  if (!sky) target = 6144;
  else if (bottom > 2) target = byLum / 2;
  else if (bottom == 0) target = byLum;
  else target = max;
  if (target >= max) {
    // Rises one step without passing the target: 6100 + 320 stops at 6144. With sky set and more
    // than two bright lower zones the ceiling is not raised, even if the target lies above it.
    if (!sky || bottom <= 2) max = std::min(max + step, target);
  } else {
    // The subtraction is unsigned, so a step larger than the ceiling must give 0 instead of
    // wrapping; the line below then lifts the result to the target.
    const u32 lowered = step > max ? max : max - step;
    max = std::max(lowered, target);
  }
  a.stAuto.stSysGainRange.u32Max = max;
  a.stAuto.u8Speed = static_cast<HI_U8>(speed);
  // Rewritten on each pass, so the enable flag follows the scene and not an earlier setting.
  // Frequency and mode stay as read.
  a.stAuto.stAntiflicker.bEnable = sky ? HI_TRUE : HI_FALSE;
  a.stAuto.u8Compensation = static_cast<HI_U8>(m_stVidCfgParam.ulExpCompensation);
  r = HI_MPI_ISP_SetExposureAttr(kIsp, &a);
  if (r != HI_SUCCESS) CALL_FAILED(r);
  return r;
}

u32 VID_3DNRValue(const u32 table[8], u32 iso) {
  // Below ISO 100 (an ISP digital gain under 1x) the first segment would be
  // read backwards: it counts as 100.
  if (iso < 100) iso = 100;
  // Finds the last table level not above the ISO: 300 lies between 200 and 400 and gives level 1.
  u32 level = 0;
  while (level < 7 && (100u << (level + 1)) <= iso) ++level;
  // From ISO 12800 upwards there is no next entry to interpolate towards.
  if (level == 7) return table[7];
  const u32 d = 100u << level;
  const u32 from = table[level], to = table[level + 1];
  // Linear interpolation, rounded by adding half the segment. For kChromaSf at ISO 300: d is 200,
  // the entries are 16 and 32, (100 + 100 * 16) / 200 = 8, and the result is 24.
  const u32 step = static_cast<u32>((d / 2 + static_cast<u64>(iso - d) * AbsDiff(to, from)) / d);
  // The step is an unsigned amount, so the direction is chosen here; a table may fall as well as
  // rise.
  return to >= from ? from + step : from - step;
}

i32 Video_VPSS_3DNRAdjust(u32 iso, u32 /*aveLum*/) {
  VPSS_GRP_PARAM_V2_S p{};
  HI_S32 r = HI_MPI_VPSS_GetGrpParamV2(kGrp, &p);
  if (r != HI_SUCCESS) {
    CALL_FAILED(r);
    return r;
  }
  // Only these six strengths follow the ISO; the IE values and the motion threshold go back as
  // they were read.
  p.Chroma_SF_Strength = VID_3DNRValue(kChromaSf, iso);
  p.Chroma_TF_Strength = VID_3DNRValue(kChromaTf, iso);
  p.Luma_SF_MoveArea = VID_3DNRValue(kLumaSfMove, iso);
  p.Luma_SF_StillArea = VID_3DNRValue(kLumaSfStill, iso);
  p.Luma_TF_Strength = VID_3DNRValue(kLumaTf, iso);
  p.DeSand_Strength = VID_3DNRValue(kDeSand, iso);
  r = HI_MPI_VPSS_SetGrpParamV2(kGrp, &p);
  if (r != HI_SUCCESS) CALL_FAILED(r);
  return r;
}

// ---- setters ----

i32 VID_SetWdrSwitch(u32 value) {
  ISP_DRC_ATTR_S a{};
  HI_S32 r = HI_MPI_ISP_GetDRCAttr(kIsp, &a);
  if (r != HI_SUCCESS) {
    CALL_FAILED(r);
    return r;
  }
  // One value is both switch and strength: 0 disables, anything else enables with that strength in
  // manual mode.
  a.bEnable = value ? HI_TRUE : HI_FALSE;
  a.u32BlackLevel = 0;
  a.enOpType = 1;
  a.stManual.u32Strength = value;
  r = HI_MPI_ISP_SetDRCAttr(kIsp, &a);
  if (r != HI_SUCCESS) CALL_FAILED(r);
  return r;
}

i32 VID_SetDefog(u32 value) {
  ISP_DEFOG_ATTR_S a{};
  HI_S32 r = HI_MPI_ISP_GetDeFogAttr(kIsp, &a);
  if (r != HI_SUCCESS) {
    CALL_FAILED(r);
    return r;
  }
  a.bEnable = value ? HI_TRUE : HI_FALSE;
  // Switching off leaves the mode and strength as read. Strengths above 255 are capped, since the
  // 8-bit field would otherwise turn 256 into 0.
  if (value) {
    a.enOpType = 0;
    a.stAuto.u8strength = static_cast<HI_U8>(value > 255 ? 255 : value);
  }
  r = HI_MPI_ISP_SetDeFogAttr(kIsp, &a);
  if (r != HI_SUCCESS) CALL_FAILED(r);
  return r;
}

i32 VID_SetDemosaicParam(u8 value) {
  ISP_DEMOSAIC_ATTR_S a{};
  HI_S32 r = HI_MPI_ISP_GetDemosaicAttr(kIsp, &a);
  if (r != HI_SUCCESS) {
    CALL_FAILED(r);
    return r;
  }
  // Reading first allows the write to be skipped when the slope already has this value.
  if (a.u8UuSlope == value) {
    std::printf("uuSlop target value unchanged, skip.\n");
    return 0;
  }
  a.u8UuSlope = value;
  r = HI_MPI_ISP_SetDemosaicAttr(kIsp, &a);
  if (r != HI_SUCCESS) CALL_FAILED(r);
  return r;
}

i32 VID_SetAntiFlickerParam(u32 enable, u8 frequency, u32 mode) {
  ISP_EXPOSURE_ATTR_S a{};
  HI_S32 r = HI_MPI_ISP_GetExposureAttr(kIsp, &a);
  if (r != HI_SUCCESS) {
    CALL_FAILED(r);
    return r;
  }
  a.stAuto.stAntiflicker.bEnable = enable ? HI_TRUE : HI_FALSE;
  a.stAuto.stAntiflicker.u8Frequency = frequency;
  a.stAuto.stAntiflicker.enMode = mode;
  r = HI_MPI_ISP_SetExposureAttr(kIsp, &a);
  if (r != HI_SUCCESS) CALL_FAILED(r);
  return r;
}

i32 Video_VPSS_SetLDCSwitch(u32 group, u32 channel, u32 enable, u32 ratio) {
  // The positional values are the enable flag, three zeros and the ratio, so their order must
  // match the structure.
  VPSS_LDC_ATTR_S a{enable ? HI_TRUE : HI_FALSE, 0, 0, 0, static_cast<HI_S32>(ratio)};
  HI_S32 r = HI_MPI_VPSS_SetLDCAttr(static_cast<HI_S32>(group), static_cast<HI_S32>(channel), &a);
  if (r != HI_SUCCESS) std::printf("set LDC failed!:%x\n", static_cast<u32>(r));
  return r;
}

i32 Video_ISP_SetDRCAttr(u32 opType, u32 strength) {
  ISP_DRC_ATTR_S a{};
  HI_S32 r = HI_MPI_ISP_GetDRCAttr(kIsp, &a);
  if (r != HI_SUCCESS) {
    CALL_FAILED(r);
    return r;
  }
  if (a.enOpType == opType && a.stManual.u32Strength == strength) return 0;
  // Both strengths are set, so the value applies whichever mode opType selects.
  a.stManual.u32Strength = strength;
  a.stAuto.u32Strength = strength;
  a.enOpType = opType;
  a.bEnable = strength ? HI_TRUE : HI_FALSE;
  r = HI_MPI_ISP_SetDRCAttr(kIsp, &a);
  if (r != HI_SUCCESS) CALL_FAILED(r);
  return r;
}

i32 VID_DBG_SetGammaTable(u32 number) {
  // There are five curves, so a higher number would read past the table; it is ignored and still
  // answers 0.
  if (number > 4) return 0;
  // No read is needed first: the enable flag, the curve type and every table node are set here.
  ISP_GAMMA_ATTR_S a{};
  a.bEnable = HI_TRUE;
  a.enCurveType = 2;  // user table
  for (u32 i = 0; i < GAMMA_NODE_NUM; ++i) a.u16Table[i] = Gamma().curve[number][i];
  HI_S32 r = HI_MPI_ISP_SetGammaAttr(kIsp, &a);
  if (r != HI_SUCCESS) {
    std::printf("HI_MPI_ISP_SetGammaTable failed!\n");
    return r;
  }
  std::printf("use gamma%d\n", static_cast<int>(number));
  return 0;
}

i32 VID_SetExpCompensation(u8 value) {
  ISP_EXPOSURE_ATTR_S a{};
  HI_S32 r = HI_MPI_ISP_GetExposureAttr(kIsp, &a);
  if (r != HI_SUCCESS) {
    CALL_FAILED(r);
    return r;
  }
  // Everything except the compensation is written back as read, including the gain ceiling that
  // VID_AE_Adjust has reached.
  a.stAuto.u8Compensation = value;
  r = HI_MPI_ISP_SetExposureAttr(kIsp, &a);
  if (r != HI_SUCCESS) CALL_FAILED(r);
  return r;
}
