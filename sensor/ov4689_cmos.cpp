// The sensor driver's ISP callbacks (start, image and WDR mode, ISP
// defaults, black level, defect-pixel detection) and its registration with
// the ISP and the AE and AWB libraries.
#include <cstdio>
#include <cstring>

#include "sensor/ov4689.h"
#include "sensor/ov4689_priv.h"

// While this is 0, cmos_set_image_mode just records the requested mode and succeeds; afterwards a
// request for the mode already in use returns -1.
u32 bSensorInit = 0;
u8 genSensorMode = 0;
// An index from 0 to 4 into kDetect. A further image mode needs a row there and a wider range
// check in cmos_set_pixel_detect.
u8 gu8SensorImageMode = 0;

namespace ov4689 {

// Built on the first call, so its use doesn't depend on the order in which the files' static
// objects are initialised.
State& St() {
  static State s;
  return s;
}

namespace {

constexpr HI_U32 kSensorId = 4689;
constexpr HI_U16 kMaxWidth = 2592, kMaxHeight = 1520;

// The sensor's own tuning blocks for the ISP: gain-dependent sharpening and
// noise profiles, demosaic and RGB sharpening weights. Filled once from
// smooth rules (they depend on the lens and board, not on the code).
struct Tables {
  HI_U8 agc[116];
  HI_U8 noiseLinear[260], noiseWdr[260];
  HI_U8 demosaic[24];
  HI_U16 gammaLinear[GAMMA_NODE_NUM], gammaWdr[GAMMA_NODE_NUM];
  HI_U8 gammaFe[584];
  HI_U8 sharpen[8];
};

// A rising curve 0..4095 over the 257 nodes; `lift` bends it up in the
// shadows (larger for WDR, whose raw data is compressed).
void Curve(HI_U16* out, double lift) {
  for (u32 i = 0; i < GAMMA_NODE_NUM; ++i) {
    const double x = static_cast<double>(i) / (GAMMA_NODE_NUM - 1);
    // Both ends stay fixed whatever the lift: x = 0 gives 0 and x = 1 gives 4095. At the middle
    // node, 128, x is 0.5: a lift of 3 gives 0.8, stored as 3276, and a lift of 6 gives 0.875,
    // stored as 3583.
    const double y = x * (1.0 + lift) / (1.0 + lift * x);
    out[i] = static_cast<HI_U16>(y * 4095.0 + 0.5);
  }
}

const Tables& T() {
  static const Tables t = [] {
    Tables x{};
    // Rows of 16 rise by 4 per entry, and each row starts 3 lower than the one before: entry 0 is
    // 48, entry 15 is 108, entry 16 is 45. The last, 115, is 48 + 12 - 21 = 39, so no value leaves
    // the 8-bit range.
    for (u32 i = 0; i < sizeof x.agc; ++i) x.agc[i] = static_cast<HI_U8>(0x30 + (i % 16) * 4 - (i / 16) * 3);
    for (u32 i = 0; i < sizeof x.noiseLinear; ++i) {
      x.noiseLinear[i] = static_cast<HI_U8>(8 + (i % 65) * 3 / 2);
      x.noiseWdr[i] = static_cast<HI_U8>(12 + (i % 65) * 2);
    }
    for (u32 i = 0; i < sizeof x.demosaic; ++i) x.demosaic[i] = static_cast<HI_U8>(0x40 + i * 4);
    Curve(x.gammaLinear, 3.0);
    Curve(x.gammaWdr, 6.0);
    for (u32 i = 0; i < sizeof x.gammaFe; ++i) x.gammaFe[i] = static_cast<HI_U8>((i * 7) & 0xFF);
    for (u32 i = 0; i < sizeof x.sharpen; ++i) x.sharpen[i] = static_cast<HI_U8>(0x20 + i * 8);
    return x;
  }();
  return t;
}

// Defect-pixel detection's long exposure by image mode: {full lines, lines}.
const u32 kDetect[5][2] = {{9336, 9332}, {18648, 18644}, {7992, 7988}, {9336, 9332}, {27828, 27824}};

}  // namespace
}  // namespace ov4689

using namespace ov4689;

// The start sequence depends on the image and WDR mode, so both must be set before this call.
void sensor_init() {
  sensor_i2c_init();
  std::printf("[%s] line:%d ImageMode:%d mode:%d\n", __func__, __LINE__, gu8SensorImageMode, genSensorMode);
  RunStartSequence();
}

i32 sensor_exit() { return sensor_i2c_exit(); }

// Assigning State{} restores the member defaults, not zeros: the line counts go back to 1632 and
// alternate to true.
void sensor_global_init() {
  gu8SensorImageMode = 0;
  genSensorMode = 0;
  bSensorInit = 0;
  St() = State{};
  g_stSnsRegsInfo = ISP_SNS_REGS_INFO_S{};
  g_stPreSnsRegsInfo = ISP_SNS_REGS_INFO_S{};
}

// The size picks the branch, and a rate too high for it fails without trying another mode:
// 1920x1080 gives mode 1 at 60 fps but -1 at 61. On failure the stored mode stays as it was,
// though regsInitialised has been cleared already.
i32 cmos_set_image_mode(ISP_CMOS_SENSOR_IMAGE_MODE_S* req) {
  St().regsInitialised = false;
  if (!req) return -1;
  const u32 w = req->u16Width, h = req->u16Height;
  const float f = req->f32Fps;
  int mode = -1;
  if (w <= 1280 && h <= 720) {
    if (f <= 180) mode = 4;
  } else if (w >= 2049) {
    if (w <= 2592) {
      // Sizes up to 2304x1296 take mode 2; a taller one, such as 2304x1520, takes mode 0, whose
      // limit drops from 30 to 25 fps in WDR mode 2.
      if (w <= 2304 && h <= 1296) {
        if (f <= 30) mode = 2;
      } else if (h <= 1520 && f <= (genSensorMode == 2 ? 25 : 30)) {
        mode = 0;
      }
    }
  } else if (w <= 1920 && h <= 1080) {
    if (f <= 60) mode = 1;
  } else if (h <= 1520 && f <= 30) {
    mode = 3;
  }
  if (mode < 0) {
    std::printf("Not support! Width:%d, Height:%d, Fps:%f\n", static_cast<int>(w), static_cast<int>(h), f);
    return -1;
  }
  if (!bSensorInit) {
    gu8SensorImageMode = static_cast<u8>(mode);
    return 0;
  }
  if (mode == gu8SensorImageMode) return -1;  // nothing to switch
  gu8SensorImageMode = static_cast<u8>(mode);
  St().wdrExp[0] = St().wdrExp[1] = 0;
  return 0;
}

// An unsupported value leaves the mode and the remembered exposures unchanged, but still clears
// regsInitialised.
void cmos_set_wdr_mode(u8 mode) {
  St().regsInitialised = false;
  switch (mode) {
    case 0: std::printf("linear mode\n"); break;
    case 2: std::printf("2to1 line WDR mode\n"); break;
    case 3:
    case 4: break;
    default: std::printf("NOT support this mode!\n"); return;
  }
  genSensorMode = mode;
  St().wdrExp[0] = St().wdrExp[1] = 0;
}

i32 cmos_get_isp_default(ISP_CMOS_DEFAULT_S* def) {
  if (!def) {
    std::printf("null pointer when get isp default value!\n");
    return -1;
  }
  // Zeroing first leaves whatever isn't filled below at 0, such as au8GammaFeTbl in linear mode.
  std::memset(def, 0, sizeof *def);
  const bool wdr = genSensorMode >= 2 && genSensorMode <= 4;
  def->stDrc = wdr ? ISP_CMOS_DRC_S{1, 0, 4095, 56, 192, 10, 4, 20, 200} : ISP_CMOS_DRC_S{0, 0, 1279, 48, 0, 4, 1, 20, 200};
  const Tables& t = T();
  std::memcpy(def->au8AgcTbl, t.agc, sizeof t.agc);
  std::memcpy(def->au8NoiseTbl, wdr ? t.noiseWdr : t.noiseLinear, sizeof t.noiseLinear);
  std::memcpy(def->au8DemosaicTbl, t.demosaic, sizeof t.demosaic);
  def->stGamma.u32Valid = 1;
  std::memcpy(def->stGamma.au16Gamma, wdr ? t.gammaWdr : t.gammaLinear, sizeof t.gammaLinear);
  if (wdr) std::memcpy(def->au8GammaFeTbl, t.gammaFe, sizeof t.gammaFe);
  std::memcpy(def->au8RgbSharpenTbl, t.sharpen, sizeof t.sharpen);
  def->stSensorMaxResolution.u16MaxWidth = kMaxWidth;
  def->stSensorMaxResolution.u16MaxHeight = kMaxHeight;
  return 0;
}

i32 cmos_get_isp_black_level(ISP_CMOS_BLACK_LEVEL_S* black) {
  if (!black) {
    std::printf("null pointer when get isp black level value!\n");
    return -1;
  }
  black->bUpdate = HI_FALSE;
  for (HI_U16& b : black->au16BlackLevel) b = 64;
  return 0;
}

// Enabling leaves St().fullLinesStd untouched, which is what lets disabling put the frame length
// back. In WDR mode 2 neither request has any effect.
void cmos_set_pixel_detect(HI_BOOL enable) {
  if (genSensorMode == 2 || gu8SensorImageMode > 4) return;
  if (enable) {
    const u32 full = kDetect[gu8SensorImageMode][0], exp = kDetect[gu8SensorImageMode][1];
    sensor_reg_write(0x380F, static_cast<u8>(full & 0xFC));
    sensor_reg_write(0x380E, static_cast<u8>(full >> 8));
    // The exposure is split over three registers as lines times 16: for mode 0, 9332 is 0x2474, so
    // 0x02, 0x47 and 0x40 are written. The last mask keeps a single bit, so a line count in
    // kDetect must end in hex digit 0 or 4 to be written exactly.
    sensor_reg_write(0x3500, static_cast<u8>(exp >> 12));
    sensor_reg_write(0x3501, static_cast<u8>((exp >> 4) & 0xFF));
    sensor_reg_write(0x3502, static_cast<u8>((exp << 4) & 0x40));
    sensor_reg_write(0x3508, 0x00);
    sensor_reg_write(0x3509, 0x80);
  } else {
    const u32 full = St().fullLinesStd;
    sensor_reg_write(0x380F, static_cast<u8>(full & 0xFF));
    sensor_reg_write(0x380E, static_cast<u8>((full >> 8) & 0x7F));
    St().regsInitialised = false;
  }
}

i32 sensor_register_callback() {
  ISP_SENSOR_REGISTER_S isp{};
  ISP_SENSOR_EXP_FUNC_S& s = isp.stSnsExp;
  s.pfn_cmos_sensor_init = sensor_init;
  s.pfn_cmos_sensor_exit = sensor_exit;
  s.pfn_cmos_sensor_global_init = sensor_global_init;
  s.pfn_cmos_set_image_mode = cmos_set_image_mode;
  s.pfn_cmos_set_wdr_mode = cmos_set_wdr_mode;
  s.pfn_cmos_get_isp_default = cmos_get_isp_default;
  s.pfn_cmos_get_isp_black_level = cmos_get_isp_black_level;
  s.pfn_cmos_get_sns_reg_info = cmos_get_sns_regs_info;
  s.pfn_cmos_set_pixel_detect = cmos_set_pixel_detect;
  // The ISP, AE and AWB registrations use the same sensor id, and the first failing call ends the
  // function with its code.
  HI_S32 r = HI_MPI_ISP_SensorRegCallBack(0, kSensorId, &isp);
  if (r != HI_SUCCESS) {
    std::printf("sensor register callback function failed!\n");
    return r;
  }
  AE_SENSOR_REGISTER_S ae{};
  AE_SENSOR_EXP_FUNC_S& a = ae.stSnsExp;
  a.pfn_cmos_get_ae_default = cmos_get_ae_default;
  a.pfn_cmos_fps_set = cmos_set_fps;
  a.pfn_cmos_slow_framerate_set = cmos_set_slow_framerate;
  a.pfn_cmos_inttime_update = cmos_update_inttime;
  a.pfn_cmos_gains_update = cmos_update_gains;
  a.pfn_cmos_again_calc_table = cmos_calc_again_table;
  a.pfn_cmos_get_inttime_max = cmos_get_inttime_max;
  const ALG_LIB_S aeLib{0, "hisi_ae_lib"};
  r = HI_MPI_AE_SensorRegCallBack(0, &aeLib, kSensorId, &ae);
  if (r != HI_SUCCESS) {
    std::printf("sensor register callback function to ae lib failed!\n");
    return r;
  }
  AWB_SENSOR_REGISTER_S awb{};
  awb.stSnsExp.pfn_cmos_get_awb_default = cmos_get_awb_default;
  const ALG_LIB_S awbLib{0, "hisi_awb_lib"};
  r = HI_MPI_AWB_SensorRegCallBack(0, &awbLib, kSensorId, &awb);
  if (r != HI_SUCCESS) std::printf("sensor register callback function to awb lib failed!\n");
  return r;
}

i32 sensor_unregister_callback() { return HI_MPI_ISP_SensorUnRegCallBack(0, kSensorId); }

const SAMPLE_SENSOR_ENTRY_S* OV4689_SampleEntry() {
  // Static, so the returned pointer stays valid after the call.
  static const SAMPLE_SENSOR_ENTRY_S entry{sensor_ini_path_set, sensor_register_callback, sensor_unregister_callback};
  return &entry;
}
