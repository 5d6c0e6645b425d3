// Simulated media platform: the ISP's side of the sensor plug-in and the AE
// library. At ISP start the registered driver is reset, given the WDR and
// image mode and asked for its defaults; the run starts the sensor; every
// frame the AE measures the scene as the sensor's exposure registers expose
// it, moves exposure lines and analog gain toward the target brightness,
// hands them to the driver, takes its register list and writes each flagged
// register to the sensor over "/dev/i2c-0" once its frame delay has passed.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/mpp/mpp_isp.h"
#include "platform/mpp/sim_mpp.h"
#include "platform/plat_i2c.h"
#include "platform/plat_sim.h"

namespace mppsim {
namespace {

// The exposure at which the statistics show the scene as set: 1000 lines at
// unity gain.
constexpr double kRefExposure = 1000.0 * 1024.0;

struct PendingWrite {
  uint64_t due;
  ISP_I2C_DATA_S data;
};

struct Ae {
  std::mutex m;
  bool active = false;   // a driver with AE callbacks is registered
  bool started = false;  // its start sequence has run
  ISP_SENSOR_REGISTER_S sns{};
  AE_SENSOR_REGISTER_S ae{};
  AE_SENSOR_DEFAULT_S def{};
  uint8_t wdr = 0;
  uint32_t lines = 1000;
  uint32_t gain = 1024;
  uint64_t frame = 0;
  std::deque<PendingWrite> pending;
  int fd = -1;
};

Ae& A() {
  static Ae* a = new Ae;  // never destroyed: the clock thread may outlive statics
  return *a;
}

void WriteSensor(Ae& a, const ISP_I2C_DATA_S& d) {
  if (a.fd < 0) a.fd = PLAT_I2cOpen("/dev/i2c-0");
  if (a.fd < 0) return;
  PLAT_I2cIoctl(a.fd, PLAT_I2C_SLAVE_FORCE, d.u32DevAddr);
  PLAT_I2cIoctl(a.fd, PLAT_I2C_16BIT_REG, d.u32AddrByteNum == 2 ? 1 : 0);
  PLAT_I2cIoctl(a.fd, PLAT_I2C_16BIT_DATA, d.u32DataByteNum == 2 ? 1 : 0);
  const uint8_t buf[3] = {static_cast<uint8_t>(d.u32RegAddr & 0xFF), static_cast<uint8_t>(d.u32RegAddr >> 8),
                          static_cast<uint8_t>(d.u32Data)};
  PLAT_I2cWrite(a.fd, buf, sizeof buf);
}

void SetImageMode(Ae& a, const ISP_PUB_ATTR_S& pub, bool restart) {
  if (!a.sns.stSnsExp.pfn_cmos_set_image_mode) return;
  ISP_CMOS_SENSOR_IMAGE_MODE_S mode{static_cast<HI_U16>(pub.stWndRect.u32Width),
                                    static_cast<HI_U16>(pub.stWndRect.u32Height), pub.f32FrameRate};
  if (a.sns.stSnsExp.pfn_cmos_set_image_mode(&mode) == 0 && restart && a.sns.stSnsExp.pfn_cmos_sensor_init)
    a.sns.stSnsExp.pfn_cmos_sensor_init();
  if (a.ae.stSnsExp.pfn_cmos_fps_set) a.ae.stSnsExp.pfn_cmos_fps_set(pub.f32FrameRate, &a.def);
}

}  // namespace

void AeIspInit(const ISP_SENSOR_REGISTER_S* sns, const AE_SENSOR_REGISTER_S* ae, const AWB_SENSOR_REGISTER_S* awb,
               uint32_t wdrMode, const ISP_PUB_ATTR_S& pub) {
  Ae& a = A();
  std::lock_guard<std::mutex> l(a.m);
  a.active = sns != nullptr && ae != nullptr;
  a.started = false;
  a.pending.clear();
  if (!sns) return;
  a.sns = *sns;
  a.ae = ae ? *ae : AE_SENSOR_REGISTER_S{};
  a.wdr = static_cast<uint8_t>(wdrMode);
  const ISP_SENSOR_EXP_FUNC_S& s = a.sns.stSnsExp;
  if (s.pfn_cmos_sensor_global_init) s.pfn_cmos_sensor_global_init();
  if (s.pfn_cmos_set_wdr_mode) s.pfn_cmos_set_wdr_mode(a.wdr);
  ISP_CMOS_DEFAULT_S def{};
  ISP_CMOS_BLACK_LEVEL_S black{};
  if (s.pfn_cmos_get_isp_default) s.pfn_cmos_get_isp_default(&def);
  if (s.pfn_cmos_get_isp_black_level) s.pfn_cmos_get_isp_black_level(&black);
  a.def = AE_SENSOR_DEFAULT_S{};
  if (a.ae.stSnsExp.pfn_cmos_get_ae_default) a.ae.stSnsExp.pfn_cmos_get_ae_default(&a.def);
  SetImageMode(a, pub, false);
  if (awb && awb->stSnsExp.pfn_cmos_get_awb_default) {
    AWB_SENSOR_DEFAULT_S awbDef{};
    awb->stSnsExp.pfn_cmos_get_awb_default(&awbDef);
  }
}

void AeIspRun() {
  Ae& a = A();
  std::lock_guard<std::mutex> l(a.m);
  if (!a.active || a.started) return;
  if (a.sns.stSnsExp.pfn_cmos_sensor_init) a.sns.stSnsExp.pfn_cmos_sensor_init();
  a.started = true;
}

void AeIspStop() {
  Ae& a = A();
  std::lock_guard<std::mutex> l(a.m);
  if (a.active && a.started && a.sns.stSnsExp.pfn_cmos_sensor_exit) a.sns.stSnsExp.pfn_cmos_sensor_exit();
  a.active = a.started = false;
  a.pending.clear();
  if (a.fd >= 0) PLAT_I2cClose(a.fd);
  a.fd = -1;
}

void AePubChanged(const ISP_PUB_ATTR_S& pub) {
  Ae& a = A();
  std::lock_guard<std::mutex> l(a.m);
  if (a.active) SetImageMode(a, pub, a.started);
}

bool AeSensorExposure(double* factor, uint32_t* lines, uint32_t* gain) {
  Ae& a = A();
  {
    std::lock_guard<std::mutex> l(a.m);
    if (!a.active || !a.started) return false;
  }
  uint32_t ln = 0, g = 0;
  PLAT_ImageSensorExposure(&ln, &g);
  if (lines) *lines = ln;
  if (gain) *gain = g;
  if (factor) *factor = static_cast<double>(ln) * g / kRefExposure;
  return true;
}

void AeFrame(uint8_t measuredLum, uint8_t target, uint32_t maxSysGain) {
  Ae& a = A();
  std::lock_guard<std::mutex> l(a.m);
  if (!a.active || !a.started) return;
  ++a.frame;
  // Registers whose delay has passed reach the sensor first.
  while (!a.pending.empty() && a.pending.front().due <= a.frame) {
    WriteSensor(a, a.pending.front().data);
    a.pending.pop_front();
  }
  // Half of the (logarithmic) distance to the target per frame.
  const double ratio = std::sqrt(static_cast<double>(target) / std::max<uint8_t>(measuredLum, 1));
  const double total = std::clamp(static_cast<double>(a.lines) * a.gain * ratio, 2.0 * 1024, 1e12);
  const uint32_t maxLines = std::max<uint32_t>(a.def.u32MaxIntTime, 2);
  const uint32_t minLines = std::max<uint32_t>(a.def.u32MinIntTime, 1);
  a.lines = static_cast<uint32_t>(std::clamp(total / 1024.0, static_cast<double>(minLines), static_cast<double>(maxLines)));
  uint32_t maxGain = a.def.u32MaxAgain ? a.def.u32MaxAgain : 16832;
  if (maxSysGain >= 1024) maxGain = std::min(maxGain, maxSysGain);
  a.gain = static_cast<uint32_t>(std::clamp(total / a.lines, 1024.0, static_cast<double>(maxGain)));
  uint32_t index = 0;
  const AE_SENSOR_EXP_FUNC_S& f = a.ae.stSnsExp;
  if (f.pfn_cmos_again_calc_table) f.pfn_cmos_again_calc_table(&a.gain, &index);
  if (f.pfn_cmos_inttime_update) {
    if (a.wdr == 2) f.pfn_cmos_inttime_update(std::max<uint32_t>(a.lines / 16, 2));  // the short group
    f.pfn_cmos_inttime_update(a.lines);
  }
  if (f.pfn_cmos_gains_update) f.pfn_cmos_gains_update(index, 1024);
  if (!a.sns.stSnsExp.pfn_cmos_get_sns_reg_info) return;
  ISP_SNS_REGS_INFO_S regs{};
  if (a.sns.stSnsExp.pfn_cmos_get_sns_reg_info(&regs) != 0) return;
  const uint32_t n = std::min<uint32_t>(regs.u32RegNum, ISP_MAX_SNS_REGS);
  for (uint32_t i = 0; i < n; ++i) {
    if (!regs.astI2cData[i].bUpdate) continue;
    if (regs.astI2cData[i].u8DelayFrmNum == 0) WriteSensor(a, regs.astI2cData[i]);
    else a.pending.push_back({a.frame + regs.astI2cData[i].u8DelayFrmNum, regs.astI2cData[i]});
  }
  std::stable_sort(a.pending.begin(), a.pending.end(),
                   [](const PendingWrite& x, const PendingWrite& y) { return x.due < y.due; });
}

}  // namespace mppsim
