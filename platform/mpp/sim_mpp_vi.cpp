// Simulated media platform: video input, the frame clock and the ISP.
//
// One clock thread runs while the input is started. It ticks at the ISP
// frame rate; a tick is an input frame when the ISP runs, the sensor is
// powered and the platform is not held. Each frame wakes the encoder
// channels, and the ISP part runs the AE with the registered sensor driver
// (sim_mpp_ae.cpp), as the ISP's run thread does.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/mpp/mpp_sim.h"
#include "platform/mpp/sim_mpp.h"
#include "platform/plat_regs.h"

namespace mppsim {
namespace {

// Bit 7 of this register is the sensor's supply state: MPP_SIM_PowerSensor writes it and
// SensorPowered reads it back, so both must use the same bit.
constexpr u32 kSensorPowerReg = 0x20150200;
constexpr u32 kSensorPowerDir = 0x20150400;
constexpr u32 kSensorPowerBit = 0x80;

// Counts input frames only, not clock ticks. ClockLoop is the one place that raises it; stopping
// or resetting the input leaves it as it is, so the count runs on over a restart.
std::atomic<uint64_t> s_frameNo{0};
std::atomic<bool> s_stall{false};
// End of a timed stall, in steady-clock nanoseconds (0: none).
std::atomic<int64_t> s_stallUntilNs{0};
// The plain flags here are written under Lock(), except where StartClock clears s_clockStop before
// its thread exists. A frame needs both s_viStarted and s_ispRunning.
bool s_viStarted = false;
bool s_ispInit = false;
bool s_ispRunning = false;
bool s_clockStop = false;
std::thread s_clock;
VI_LDC_ATTR_S s_viLdc{};

// ISP state.
ISP_PUB_ATTR_S s_pub{{0, 0, kInputW, kInputH}, 30.0f, 0};
ISP_EXPOSURE_ATTR_S s_exp{};
ISP_DRC_ATTR_S s_drc{};
ISP_GAMMA_ATTR_S s_gamma{};
ISP_DEMOSAIC_ATTR_S s_demosaic{};
ISP_WB_ATTR_S s_wb{};
ISP_CCM_ATTR_S s_ccm{};
ISP_BLACK_LEVEL_S s_black{{64, 64, 64, 64}};
ISP_DEFOG_ATTR_S s_defog{};
ISP_NR_ATTR_S s_nr{};
ISP_COLORTONE_ATTR_S s_tone{1024, 1024, 1024};
// Each of the three driver tables below counts only while its flag is set. Unregistering and
// ResetIsp clear the flag and leave the old table in place, so test the flag before using the
// copy.
bool s_snsRegistered = false;
ISP_SENSOR_REGISTER_S s_sns{};
bool s_aeRegistered = false;
AE_SENSOR_REGISTER_S s_ae{};
bool s_awbRegistered = false;
AWB_SENSOR_REGISTER_S s_awb{};
SAMPLE_SENSOR_ENTRY_S s_entry{};
bool s_hasEntry = false;
// A negative value means no override, so 0 is a real override. Both change what
// HI_MPI_ISP_QueryExposureInfo reports and leave the stored exposure alone.
int s_overrideLum = -1;
int s_overrideGain = -1;
// Exposure for the case without a sensor driver. UpdateExposure sets both values during an
// exposure query; until the first one, IspFrame hands these starting values to the AE callbacks.
uint32_t s_exposureLines = 1000;
uint32_t s_again = 1024;
uint16_t s_hist[15][17][5];  // statistics scratch (under Lock())

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The switch and the timed stall are independent and either one holds the input. Both are atomics,
// so this works with or without Lock() held.
bool StallNow() { return s_stall || SteadyNs() < s_stallUntilNs; }

bool SensorPowered() { return (PLAT_RegRead(kSensorPowerReg) & kSensorPowerBit) != 0; }

// Exposure state from the scene: the AE keeps the luminance near mid-grey by
// raising the gain for a dark scene.
void UpdateExposure(uint8_t lum) {
  uint32_t target = 56;
  // Gain is in 1/1024 steps, so 1024 is 1x. A luminance of 20 gives 1024 * 56 / 20 = 2867, about
  // 2.8x; a luminance of 3 would give 19114 and is capped at 16832. The test for lum > 0 keeps the
  // division from a zero divisor, and a black scene stays at 1x.
  if (lum < target && lum > 0) s_again = std::min<uint32_t>(16832, 1024u * target / lum);
  else s_again = 1024;
  s_exposureLines = 1552;
}

// The ISP's per-frame work. With a sensor driver the AE library runs it
// (sim_mpp_ae.cpp); without one the AE callbacks that are registered get the
// scene's exposure and the register list is taken, as the ISP does.
void IspFrame() {
  ISP_SENSOR_REGISTER_S sns{};
  AE_SENSOR_REGISTER_S ae{};
  bool haveSns = false, haveAe = false;
  uint8_t lum = 0, target = 56;
  uint32_t maxGain = 0;
  double factor = 1.0;
  // Asked before Lock() is taken, as in the exposure query and the statistics. The answer picks
  // one of two paths: the AE library does the whole frame, or the registered callbacks are called
  // directly.
  const bool driven = AeSensorExposure(&factor, nullptr, nullptr);
  {
    // Copy the tables and flags, then let go of the lock: Lock() is a plain std::mutex, so a
    // driver callback that calls back into a function taking it would otherwise deadlock.
    std::lock_guard<std::mutex> lock(Lock());
    haveSns = s_snsRegistered;
    sns = s_sns;
    haveAe = s_aeRegistered;
    ae = s_ae;
    if (driven) {
      // A compensation of 0 means not set and keeps the default target of 56.
      if (s_exp.stAuto.u8Compensation) target = s_exp.stAuto.u8Compensation;
      maxGain = s_exp.stAuto.stSysGainRange.u32Max;
    }
  }
  if (driven) {
    // The scene's statistics read only the scene's atomics: measured outside
    // the platform lock, which the encoders need meanwhile.
    uint16_t hist[15][17][5];
    SceneStats(&lum, hist, factor);
    AeFrame(lum, target, maxGain);
    return;
  }
  if (haveAe) {
    if (ae.stSnsExp.pfn_cmos_inttime_update) ae.stSnsExp.pfn_cmos_inttime_update(s_exposureLines);
    if (ae.stSnsExp.pfn_cmos_gains_update) ae.stSnsExp.pfn_cmos_gains_update(s_again, 1024);
  }
  if (haveSns && sns.stSnsExp.pfn_cmos_get_sns_reg_info) {
    ISP_SNS_REGS_INFO_S regs{};
    // Only the call matters here: the driver is asked for its registers each frame, and the
    // returned list is dropped with the local.
    sns.stSnsExp.pfn_cmos_get_sns_reg_info(&regs);
  }
}

// Runs on the s_clock thread until s_clockStop is set. Lock() is held just for the short checks,
// never across the sleep, the board file poll or IspFrame, which takes the lock itself.
void ClockLoop() {
  using clock = std::chrono::steady_clock;
  auto next = clock::now();
  int pollTicks = 0;
  for (;;) {
    float fps;
    {
      std::unique_lock<std::mutex> lock(Lock());
      if (s_clockStop) return;
      // Read anew on every tick, so a rate set through HI_MPI_ISP_SetPubAttr takes effect from the
      // next period without a restart.
      fps = s_pub.f32FrameRate;
    }
    // HI_MPI_ISP_SetPubAttr accepts rates below 1, such as 0.5. The clamp bounds the sleep to one
    // second, which also bounds how long StopClock waits for it.
    if (fps < 1.0f) fps = 1.0f;
    if (fps > 240.0f) fps = 240.0f;
    // The deadline advances from the previous deadline, not from the current time, so small delays
    // do not add up. At 30 fps the step is 33333 microseconds.
    next += std::chrono::microseconds(static_cast<int64_t>(1e6 / fps));
    auto now = clock::now();
    if (next < now - std::chrono::milliseconds(200)) next = now;  // never run a backlog
    std::this_thread::sleep_until(next);
    // About once a second at any rate: every 30 ticks at 30 fps, every tick at 1 fps. Ticks count
    // even when they yield no frame, so board files are polled during a stall or with the sensor
    // off.
    if (++pollTicks >= static_cast<int>(fps)) {
      pollTicks = 0;
      PollBoardFiles();
    }
    bool frame = false;
    {
      std::lock_guard<std::mutex> lock(Lock());
      // Checked again because the stop may have been requested during the sleep; without it one
      // more frame could be issued after the request.
      if (s_clockStop) return;
      frame = s_viStarted && s_ispRunning && !StallNow() && SensorPowered();
      // Raised under the lock and before the notify, so a waiter that tests the frame number under
      // Lock() cannot miss the wakeup.
      if (frame) s_frameNo++;
    }
    if (!frame) continue;
    TickCv().notify_all();
    IspFrame();
  }
}

void StartClock() {
  // A joinable thread means the clock already runs, so a second start does nothing. The flag must
  // be cleared before the thread is created, or the loop would return at once.
  if (s_clock.joinable()) return;
  s_clockStop = false;
  s_clock = std::thread(ClockLoop);
}

// Call without Lock() held and not from the clock thread: the join waits for ClockLoop, which
// needs the lock to see the flag. Afterwards no frame is in progress. Does nothing harmful when no
// clock runs.
void StopClock() {
  {
    std::lock_guard<std::mutex> lock(Lock());
    s_clockStop = true;
  }
  if (s_clock.joinable()) s_clock.join();
}

}  // namespace

uint64_t FrameNo() { return s_frameNo; }
// Does not look at sensor power, unlike the frame test in ClockLoop, so it can be true while no
// frames arrive. It takes no lock and can be called with Lock() held.
bool InputActive() { return s_viStarted && s_ispRunning && !StallNow(); }
bool Stalled() { return StallNow(); }

void ResetVi() {
  StopClock();
  std::lock_guard<std::mutex> lock(Lock());
  s_viStarted = false;
  s_viLdc = VI_LDC_ATTR_S{};
}

// Clears the state and registration flags but keeps the attributes and the sensor entry, so a
// later SAMPLE_COMM_ISP_Init can register the driver again through that entry.
void ResetIsp() {
  AeIspStop();
  std::lock_guard<std::mutex> lock(Lock());
  s_ispInit = s_ispRunning = false;
  s_snsRegistered = s_aeRegistered = s_awbRegistered = false;
}

}  // namespace mppsim

using namespace mppsim;

// Brings the ISP up before the clock starts, so the first tick already finds an initialised,
// running ISP. An error from either ISP step is returned as it is, with the input not marked as
// started by this call.
HI_S32 SAMPLE_COMM_VI_StartVi(const SAMPLE_VI_CONFIG_S* config) {
  if (!config) return Err(HI_ID_VI, EN_ERR_NULL_PTR);
  HI_S32 ret = SAMPLE_COMM_ISP_Init(config->enWDRMode);
  if (ret != HI_SUCCESS) return ret;
  ret = SAMPLE_COMM_ISP_Run();
  if (ret != HI_SUCCESS) return ret;
  {
    std::lock_guard<std::mutex> lock(Lock());
    if (s_viStarted) return Err(HI_ID_VI, EN_ERR_EXIST);
    s_viStarted = true;
  }
  StartClock();
  return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VI_StopVi(const SAMPLE_VI_CONFIG_S* config) {
  if (!config) return Err(HI_ID_VI, EN_ERR_NULL_PTR);
  // The clock goes first: its join makes sure that no IspFrame is still at work when the ISP is
  // stopped. It must also come before Lock() is taken.
  StopClock();
  SAMPLE_COMM_ISP_Stop();
  std::lock_guard<std::mutex> lock(Lock());
  s_viStarted = false;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_VI_SetLDCAttr(HI_S32 viChn, const VI_LDC_ATTR_S* attr) {
  if (viChn != 0) return Err(HI_ID_VI, EN_ERR_INVALID_CHNID);
  if (!attr) return Err(HI_ID_VI, EN_ERR_NULL_PTR);
  // The ratio must lie in 0 to 511. It is the one field checked; the rest of the structure is
  // stored as given.
  if (attr->stAttr.s32Ratio < 0 || attr->stAttr.s32Ratio > 511) return Err(HI_ID_VI, EN_ERR_ILLEGAL_PARAM);
  std::lock_guard<std::mutex> lock(Lock());
  s_viLdc = *attr;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_VI_GetLDCAttr(HI_S32 viChn, VI_LDC_ATTR_S* attr) {
  if (viChn != 0) return Err(HI_ID_VI, EN_ERR_INVALID_CHNID);
  if (!attr) return Err(HI_ID_VI, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  *attr = s_viLdc;
  return HI_SUCCESS;
}

// ---- ISP ----

HI_VOID SAMPLE_COMM_ISP_SetSensorEntry(const SAMPLE_SENSOR_ENTRY_S* entry) {
  std::lock_guard<std::mutex> lock(Lock());
  // A null entry withdraws the driver: the old copy stays in s_entry but SAMPLE_COMM_ISP_Init
  // ignores it.
  s_hasEntry = entry != nullptr;
  if (entry) s_entry = *entry;
}

HI_S32 SAMPLE_COMM_ISP_Init(HI_U32 wdrMode) {
  SAMPLE_SENSOR_ENTRY_S entry{};
  bool has;
  {
    std::lock_guard<std::mutex> lock(Lock());
    entry = s_entry;
    has = s_hasEntry;
  }
  if (has) {
    // Called on a copy with the lock released, since a register callback that uses
    // HI_MPI_ISP_SensorRegCallBack takes Lock() itself. A missing path callback counts as success;
    // a failing one skips registration, and its code is returned to the caller.
    HI_S32 r = entry.pfnIniPathSet ? entry.pfnIniPathSet("configs/") : 0;
    if (r == 0 && entry.pfnRegisterCallback) r = entry.pfnRegisterCallback();
    if (r != 0) {
      std::printf("Sensor init failed!\n");
      return r;
    }
  }
  // The ISP resets the registered sensor and takes its defaults for the
  // picture size and rate of the public attributes.
  ISP_SENSOR_REGISTER_S sns{};
  AE_SENSOR_REGISTER_S ae{};
  AWB_SENSOR_REGISTER_S awb{};
  bool haveSns, haveAe, haveAwb;
  ISP_PUB_ATTR_S pub;
  {
    // A second snapshot is needed here because the register callback above may just have filled
    // these tables.
    std::lock_guard<std::mutex> lock(Lock());
    sns = s_sns, ae = s_ae, awb = s_awb;
    haveSns = s_snsRegistered, haveAe = s_aeRegistered, haveAwb = s_awbRegistered;
    pub = s_pub;
  }
  // A driver part is passed on only if it is registered and a sensor entry is set; otherwise the
  // AE side gets null for it. Tables registered without an entry are thus left to the direct
  // callbacks in IspFrame.
  AeIspInit(haveSns && has ? &sns : nullptr, haveAe && has ? &ae : nullptr, haveAwb && has ? &awb : nullptr, wdrMode,
            pub);
  std::lock_guard<std::mutex> lock(Lock());
  s_ispInit = true;
  return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_ISP_Run() {
  {
    std::lock_guard<std::mutex> lock(Lock());
    if (!s_ispInit) return Err(HI_ID_ISP, EN_ERR_NOT_CONFIG);
  }
  AeIspRun();  // the sensor's start sequence
  std::lock_guard<std::mutex> lock(Lock());
  // Set only after the start sequence has returned, so that on a first start the clock makes no
  // frame for a sensor still being set up.
  s_ispRunning = true;
  return HI_SUCCESS;
}

HI_VOID SAMPLE_COMM_ISP_Stop() {
  AeIspStop();
  std::lock_guard<std::mutex> lock(Lock());
  s_ispRunning = false;
  // Clearing this too means that SAMPLE_COMM_ISP_Run fails with EN_ERR_NOT_CONFIG until
  // SAMPLE_COMM_ISP_Init has run again.
  s_ispInit = false;
}

HI_S32 HI_MPI_ISP_SensorRegCallBack(ISP_DEV dev, HI_U32 sensorId, const ISP_SENSOR_REGISTER_S* reg) {
  if (dev != 0) return Err(HI_ID_ISP, EN_ERR_INVALID_DEVID);
  if (!reg) return Err(HI_ID_ISP, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  // The table is copied, so the caller's structure need not outlive the call, but the functions it
  // points to must. A repeated registration replaces the earlier one without an error.
  s_sns = *reg;
  s_snsRegistered = true;
  (void)sensorId;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_ISP_SensorUnRegCallBack(ISP_DEV dev, HI_U32) {
  if (dev != 0) return Err(HI_ID_ISP, EN_ERR_INVALID_DEVID);
  AeIspStop();  // the exposure no longer follows the sensor
  std::lock_guard<std::mutex> lock(Lock());
  s_snsRegistered = false;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AE_SensorRegCallBack(ISP_DEV dev, const ALG_LIB_S* lib, HI_U32, const AE_SENSOR_REGISTER_S* reg) {
  if (dev != 0) return Err(HI_ID_ISP, EN_ERR_INVALID_DEVID);
  // The library descriptor must be given but its contents are not used.
  if (!lib || !reg) return Err(HI_ID_ISP, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  s_ae = *reg;
  s_aeRegistered = true;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AWB_SensorRegCallBack(ISP_DEV dev, const ALG_LIB_S* lib, HI_U32, const AWB_SENSOR_REGISTER_S* reg) {
  if (dev != 0) return Err(HI_ID_ISP, EN_ERR_INVALID_DEVID);
  if (!lib || !reg) return Err(HI_ID_ISP, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  s_awb = *reg;
  s_awbRegistered = true;
  return HI_SUCCESS;
}

// Attribute sets: stored as written, read back unchanged.
#define ISP_ATTR_PAIR(SetName, GetName, Type, store, check)            \
  HI_S32 SetName(ISP_DEV dev, const Type* attr) {                     \
    if (dev != 0) return Err(HI_ID_ISP, EN_ERR_INVALID_DEVID);        \
    if (!attr) return Err(HI_ID_ISP, EN_ERR_NULL_PTR);                \
    if (!(check)) return Err(HI_ID_ISP, EN_ERR_ILLEGAL_PARAM);        \
    std::lock_guard<std::mutex> lock(Lock());                         \
    store = *attr;                                                    \
    return HI_SUCCESS;                                                \
  }                                                                   \
  HI_S32 GetName(ISP_DEV dev, Type* attr) {                           \
    if (dev != 0) return Err(HI_ID_ISP, EN_ERR_INVALID_DEVID);        \
    if (!attr) return Err(HI_ID_ISP, EN_ERR_NULL_PTR);                \
    std::lock_guard<std::mutex> lock(Lock());                         \
    *attr = store;                                                    \
    return HI_SUCCESS;                                                \
  }

// A new picture size or frame rate reaches the sensor driver (image mode,
// vertical total) as the ISP's run thread passes it on.
HI_S32 HI_MPI_ISP_SetPubAttr(ISP_DEV dev, const ISP_PUB_ATTR_S* attr) {
  if (dev != 0) return Err(HI_ID_ISP, EN_ERR_INVALID_DEVID);
  if (!attr) return Err(HI_ID_ISP, EN_ERR_NULL_PTR);
  // Written as a negated range so that NaN, which fails every comparison, is rejected too.
  if (!(attr->f32FrameRate > 0.0f && attr->f32FrameRate <= 240.0f)) return Err(HI_ID_ISP, EN_ERR_ILLEGAL_PARAM);
  bool changed;
  {
    std::lock_guard<std::mutex> lock(Lock());
    // Compared before the store, since afterwards both sides would be equal. Setting the same
    // bytes again does not disturb the sensor driver.
    changed = std::memcmp(&s_pub, attr, sizeof s_pub) != 0;
    s_pub = *attr;
  }
  if (changed) AePubChanged(*attr);
  return HI_SUCCESS;
}

HI_S32 HI_MPI_ISP_GetPubAttr(ISP_DEV dev, ISP_PUB_ATTR_S* attr) {
  if (dev != 0) return Err(HI_ID_ISP, EN_ERR_INVALID_DEVID);
  if (!attr) return Err(HI_ID_ISP, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  *attr = s_pub;
  return HI_SUCCESS;
}

// Each check expression uses the macro's own parameter name attr and is evaluated after the null
// test, so it may dereference it. A failed check leaves the stored attributes untouched.
ISP_ATTR_PAIR(HI_MPI_ISP_SetExposureAttr, HI_MPI_ISP_GetExposureAttr, ISP_EXPOSURE_ATTR_S, s_exp,
              attr->enOpType <= 1 && attr->stAuto.u8Speed > 0)
ISP_ATTR_PAIR(HI_MPI_ISP_SetDRCAttr, HI_MPI_ISP_GetDRCAttr, ISP_DRC_ATTR_S, s_drc,
              attr->enOpType <= 1 && attr->stManual.u32Strength <= 255 && attr->stAuto.u32Strength <= 255)
ISP_ATTR_PAIR(HI_MPI_ISP_SetGammaAttr, HI_MPI_ISP_GetGammaAttr, ISP_GAMMA_ATTR_S, s_gamma, attr->enCurveType <= 2)
ISP_ATTR_PAIR(HI_MPI_ISP_SetDemosaicAttr, HI_MPI_ISP_GetDemosaicAttr, ISP_DEMOSAIC_ATTR_S, s_demosaic, true)
ISP_ATTR_PAIR(HI_MPI_ISP_SetWBAttr, HI_MPI_ISP_GetWBAttr, ISP_WB_ATTR_S, s_wb, attr->enOpType <= 1)
ISP_ATTR_PAIR(HI_MPI_ISP_SetCCMAttr, HI_MPI_ISP_GetCCMAttr, ISP_CCM_ATTR_S, s_ccm, attr->enOpType <= 1)
ISP_ATTR_PAIR(HI_MPI_ISP_SetBlackLevelAttr, HI_MPI_ISP_GetBlackLevelAttr, ISP_BLACK_LEVEL_S, s_black,
              attr->au16BlackLevel[0] < 4096 && attr->au16BlackLevel[1] < 4096 && attr->au16BlackLevel[2] < 4096 &&
                  attr->au16BlackLevel[3] < 4096)
ISP_ATTR_PAIR(HI_MPI_ISP_SetDeFogAttr, HI_MPI_ISP_GetDeFogAttr, ISP_DEFOG_ATTR_S, s_defog, attr->enOpType <= 1)
ISP_ATTR_PAIR(HI_MPI_ISP_SetNRAttr, HI_MPI_ISP_GetNRAttr, ISP_NR_ATTR_S, s_nr, attr->enOpType <= 1)
ISP_ATTR_PAIR(HI_MPI_ISP_SetColorToneAttr, HI_MPI_ISP_GetColorToneAttr, ISP_COLORTONE_ATTR_S, s_tone, true)

HI_S32 HI_MPI_ISP_SetGammaTable(ISP_DEV dev, HI_U32 curveType, const HI_U16* table) {
  if (dev != 0) return Err(HI_ID_ISP, EN_ERR_INVALID_DEVID);
  if (!table) return Err(HI_ID_ISP, EN_ERR_NULL_PTR);
  // The whole table is checked before anything is stored, so one bad node leaves the old curve
  // intact. The caller must supply GAMMA_NODE_NUM entries, each at most 4095.
  for (HI_U32 i = 0; i < GAMMA_NODE_NUM; ++i)
    if (table[i] > 4095) return Err(HI_ID_ISP, EN_ERR_ILLEGAL_PARAM);
  std::lock_guard<std::mutex> lock(Lock());
  s_gamma.bEnable = HI_TRUE;
  s_gamma.enCurveType = curveType;
  std::memcpy(s_gamma.u16Table, table, sizeof s_gamma.u16Table);
  return HI_SUCCESS;
}

HI_S32 HI_MPI_ISP_QueryExposureInfo(ISP_DEV dev, ISP_EXP_INFO_S* info) {
  if (dev != 0) return Err(HI_ID_ISP, EN_ERR_INVALID_DEVID);
  if (!info) return Err(HI_ID_ISP, EN_ERR_NULL_PTR);
  double factor = 1.0;
  uint32_t lines = 0, gain = 0;
  const bool driven = AeSensorExposure(&factor, &lines, &gain);
  uint8_t lum = 0;
  // Held to the end: s_hist is shared scratch, and the exposure state and overrides must stay
  // consistent while the report is built.
  std::lock_guard<std::mutex> lock(Lock());
  std::memset(info, 0, sizeof *info);
  if (driven) {
    // What the sensor's registers expose, as the AE library set them.
    SceneStats(&lum, s_hist, factor);
    info->u32AGain = gain;
    info->u32ExpLines = lines;
  } else {
    SceneStats(&lum, s_hist);
    UpdateExposure(lum);
    info->u32AGain = s_again;
    info->u32ExpLines = s_exposureLines;
  }
  // Applied before the derived values, so an overridden gain also shows in the ISO, the maximum
  // flag and, without a driver, the brightness.
  if (s_overrideGain >= 0) info->u32AGain = static_cast<uint32_t>(s_overrideGain);
  info->u32DGain = 1024;
  info->u32ISPDGain = 1024;
  info->u32Exposure = info->u32ExpLines;
  // Exposure time in microseconds, from 1556 lines per frame at a fixed 30 frames a second: 1552
  // lines give 33247.
  info->u32ExpTime = info->u32ExpLines * 1000000u / (1556u * 30u);
  // With a driver the luminance was already measured with the sensor's exposure factor, so
  // applying the gain again would count it twice. Without one, a scene of 20 at gain 2867 shows as
  // 55, and bright results stop at 255.
  uint32_t shown = driven ? lum : std::min<uint32_t>(255, lum * info->u32AGain / 1024u);
  if (s_overrideLum >= 0) shown = static_cast<uint32_t>(s_overrideLum);
  info->u8AveLum = static_cast<uint8_t>(shown);
  // The same limit at which UpdateExposure caps the gain.
  info->bExposureIsMAX = info->u32AGain >= 16832 ? HI_TRUE : HI_FALSE;
  info->u32Fps = static_cast<uint32_t>(s_pub.f32FrameRate);
  info->u32LinesPer500ms = 1556u * info->u32Fps / 2;
  // Three gains of 1024 multiply to 2 to the power 30, which the shift removes: all at 1x gives
  // ISO 100, and an analogue gain of 16832 gives 1643. The product needs 64 bits even at 1x.
  info->u32ISO = static_cast<uint32_t>((uint64_t(info->u32AGain) * info->u32DGain * 100 * info->u32ISPDGain) >> 30);
  return HI_SUCCESS;
}

HI_S32 HI_MPI_ISP_QueryInnerStateInfoEx(ISP_DEV dev, ISP_INNER_STATE_INFO_EX_S* info) {
  if (!info) return Err(HI_ID_ISP, EN_ERR_NULL_PTR);
  ISP_EXP_INFO_S e{};
  // Also checks dev, and applies the overrides, so both queries agree. The caller's structure is
  // written only on success.
  HI_S32 r = HI_MPI_ISP_QueryExposureInfo(dev, &e);
  if (r != HI_SUCCESS) return r;
  info->u32ExposureLines = e.u32ExpLines;
  info->u32AGain = e.u32AGain;
  info->u32DGain = e.u32DGain;
  info->u32ISPDGain = e.u32ISPDGain;
  info->u8AveLum = e.u8AveLum;
  info->bExposureIsMAX = e.bExposureIsMAX;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_ISP_GetStatistics(ISP_DEV dev, ISP_STATISTICS_S* stat) {
  if (dev != 0) return Err(HI_ID_ISP, EN_ERR_INVALID_DEVID);
  if (!stat) return Err(HI_ID_ISP, EN_ERR_NULL_PTR);
  std::memset(stat, 0, sizeof *stat);
  uint8_t lum = 0;
  double factor = 1.0;
  AeSensorExposure(&factor, nullptr, nullptr);
  std::lock_guard<std::mutex> lock(Lock());
  SceneStats(&lum, stat->stAEStat.au16ZoneMemoryHist5, factor);
  // Scales the 8-bit luminance by 16, so 56 becomes 896 and 255 becomes 4080. All four channels
  // get the same value, which makes the scene look neutral grey.
  stat->stAEStat.u16GlobalAvgR = stat->stAEStat.u16GlobalAvgGr = stat->stAEStat.u16GlobalAvgGb =
      stat->stAEStat.u16GlobalAvgB = static_cast<HI_U16>(lum << 4);
  return HI_SUCCESS;
}

// ---- simulation controls ----

void MPP_SIM_PowerSensor(bool on) {
  // Read, then written back with the bit added, so the other bits of this register keep their
  // value. It is done on power-off as well.
  PLAT_RegWrite(kSensorPowerDir, PLAT_RegRead(kSensorPowerDir) | kSensorPowerBit);
  PLAT_RegWrite(kSensorPowerReg, on ? kSensorPowerBit : 0);
}

void MPP_SIM_StallEncoders(bool stall) { s_stall = stall; }

// Stores an absolute end time, so a new call replaces the earlier one even if it ends sooner, and
// 0 ends a timed stall at once. The switch set by MPP_SIM_StallEncoders is separate. The cast
// widens before multiplying: 5000 ms is 5000000000 ns, too large for 32 bits.
void MPP_SIM_StallEncodersFor(uint32_t ms) { s_stallUntilNs = SteadyNs() + int64_t(ms) * 1000000; }

uint64_t MPP_SIM_InputFrameCount() { return s_frameNo; }

void MPP_SIM_SetExposureOverride(int aveLum, int againX1024) {
  std::lock_guard<std::mutex> lock(Lock());
  s_overrideLum = aveLum;
  s_overrideGain = againX1024;
}
