// G-sensor chip logic over the register access of gsensor_i2c.cpp:
// detection of the two variants, their configuration, the high-g threshold
// rule, acceleration in mg, static detection, self-test, the receivers and
// the G-sensor task.
#include "device/gsensor.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "datm/datm_cfg_peers.h"
#include "device/devm_peers.h"
#include "media/media_info.h"
#include "runtime/bsp_time.h"

namespace {

constexpr u32 kFail = static_cast<u32>(-1);
// Only a threshold above this value switches the interrupt off; exactly 16000 mg is still
// programmed as a threshold.
constexpr u32 kHighGOff = 16000;

// 2 means no chip found yet; detection sets 0 or 1.
std::atomic<u32> g_chipType{2};
std::atomic<u32> g_initOk{0};
std::atomic<u32> bClickIntFail{0};
std::atomic<float> g_v1DigitMg{0.061035f};
// The threshold really programmed, after rounding down to whole steps, so it can be a little below
// the value asked for.
std::atomic<float> g_highGThreshold{0};

struct Receiver {
  GSENSOR_RECV_CB callback = nullptr;
  void* arg = nullptr;
};
Receiver m_stGsensorRecvMng[2];
std::mutex g_recvLock;

// The task's five-sample ring.
struct Ring {
  std::mutex m;
  GSENSOR_S_SAMPLE samples[5] = {};
  // next is the slot written next and count stops at 5, so the newest sample sits just behind
  // next.
  u32 next = 0, count = 0;
};
Ring m_gSensorBuf;

// Static detection of variant 1 (one caller at a time: the scene monitors).
struct StaticState {
  // calm counts quiet cycles towards the static result, bad counts consecutive cycles whose two
  // readings disagreed, glitch counts the current run of glitched cycles and jumps, and window is
  // the number of cycles covered by min and max.
  u32 result = 0, calm = 0, bad = 0, glitch = 0, window = 0;
  double cur[3] = {}, prev[3] = {}, min[3] = {}, max[3] = {};
  bool started = false;  // the values hold a reading (not the 0 mg of power-on)
};
StaticState g_static;
std::mutex g_staticLock;

void SleepMs(u32 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Variant 1's click-interrupt check thread; a reset of the state stops it.
std::thread g_intCheck;
std::atomic<bool> g_intCheckStop{false};
// The flag is looked at once per 100 ms cycle, so the join can wait about that long. The flag is
// cleared only after the join; clearing it earlier could let the old thread miss it.
void StopIntCheck() {
  g_intCheckStop = true;
  if (g_intCheck.joinable()) g_intCheck.join();
  g_intCheckStop = false;
}
void StartIntCheck() {
  // Assigning to a std::thread that is still joinable ends the program, so an earlier check is
  // joined first. 5000 cycles of 100 ms make the check last at least 500 seconds.
  StopIntCheck();
  g_intCheck = std::thread(GSENSOR_Int_Check, 5000u);
}

bool Rd(u8 reg, u8* v) { return I2C_GSensor_Read(reg, v) == 0; }
bool Wr(u8 reg, u8 v) { return I2C_GSensor_Write(reg, v) == 0; }
// Read-modify-write: reg := (value & keep) | set.
bool Rmw(u8 reg, u8 keep, u8 set) {
  // When the read fails nothing is written, so the bits meant to be kept are not overwritten with
  // zeros. A keep of 0xFF only sets bits; a set of 0 only clears them.
  u8 v = 0;
  return Rd(reg, &v) && Wr(reg, static_cast<u8>((v & keep) | set));
}

// Variant 0 range codes: range in g, mg per threshold step, mg per count of
// the axis high byte.
struct V0Range {
  u8 code;
  u32 g;
  double stepMg;
  double countMg;
};
// countMg is about twice stepMg because a signed high byte has 128 counts per direction while the
// threshold has 256 steps: 2 g gives 15.63 mg against 7.81 mg.
constexpr V0Range kV0Ranges[] = {{3, 2, 7.81, 15.63}, {5, 4, 15.63, 31.25}, {8, 8, 31.25, 62.5}, {12, 16, 62.5, 125.0}};
// Only the low four bits select the range. A code outside the table gives null, which callers must
// handle.
const V0Range* V0RangeOf(u8 code) {
  for (const V0Range& r : kV0Ranges)
    if (r.code == (code & 0x0F)) return &r;
  return nullptr;
}

// Variant 1 ranges: the register 0x23 byte, mg per threshold step, mg per
// digit.
struct V1Range {
  u8 reg23;
  double stepMg;
  float digitMg;
};
constexpr V1Range kV1Ranges[] = {{0x88, 16, 0.061035f}, {0x98, 32, 0.12207f}, {0xA8, 64, 0.24414f}, {0xB8, 128, 0.48828f}};

void ConfigureV0() {
  Rmw(0x10, 0xE0, 12);
  Rmw(0x0F, 0xF0, 8);
  Wr(0x29, 5);
  Rmw(0x27, 3, 0x24);
  Rmw(0x18, 0xFF, 7);
  Rmw(0x18, 0xFF, 8);
  Rmw(0x19, 0xFF, 2);
  Rmw(0x1B, 0xFF, 2);
  Wr(0x26, 0x50);
  Wr(0x25, 0x10);
  Rmw(0x19, 0xFF, 0x80);
  Rmw(0x1B, 0xFF, 0x80);
  Rmw(0x2E, 0xFF, 0x3F);
  Rmw(0x2F, 0xCF, 0x20);
  Rmw(0x21, 0xF0, 4);
  Rmw(0x20, 0xFF, 4);
  Rmw(0x20, 0xF7, 0);
}

void ConfigureV1() {
  // The order matters at the end: 0x57 is written between the two writes to 0x1E. GSensor_SelfTest
  // later expects to find 0x37 in register 0x20.
  static const u8 kSeq[][2] = {{0x20, 0x37}, {0x23, 0xA8}, {0x21, 0x04}, {0x3A, 0x50}, {0x3B, 0x05}, {0x3C, 0x10},
                               {0x38, 0x15}, {0x22, 0x80}, {0x25, 0x80}, {0x1E, 0x05}, {0x57, 0x0C}, {0x1E, 0x00}};
  for (const auto& w : kSeq) Wr(w[0], w[1]);
}

void GSensorInit() {
  if (g_chipType == 0)
    ConfigureV0();
  else
    ConfigureV1();
  // Runs after the configuration because both sequences also write the range and threshold
  // registers, and the configured threshold has to win.
  GSensor_Set_HighG(g_MediaInfo.ulGsensorRange);
  if (g_chipType == 1) StartIntCheck();
  std::printf("%s init ok!\n", "GSensorInit");
}

// One detection try: 1 when a chip answered (and was configured).
bool DetectOnce(bool verbose, u32 num) {
  u8 data = 0;
  bool got = Rd(0x00, &data);
  if (verbose) std::printf("[%s]:%d, data:0x%x, num:%d \n", "GSensor_Init", __LINE__, data, num);
  else std::printf("GSensor_InitCheck data:0x%x\n", data);
  // The chips identify themselves at different addresses: 0xF8 in register 0x00 for variant 0,
  // 0x11 in register 0x0F for variant 1. The second is tried only when the first does not match.
  if (got && data == 0xF8) {
    g_chipType = 0;
    Wr(0x14, 0xB6);  // soft reset before configuring
  } else {
    data = 0;
    got = Rd(0x0F, &data);
    if (!verbose) std::printf("GSensor_InitCheck sc7a20 data:0x%x\n", data);
    if (!got || data != 0x11) return false;
    g_chipType = 1;
  }
  // Must be set before GSensorInit, because GSensor_Set_HighG returns without touching the chip
  // while this is 0.
  g_initOk = 1;
  GSensorInit();
  return true;
}

u32 SetHighGV0(u32 t) {
  u8 v = 0;
  if (t > kHighGOff) {
    // Off clears the low three bits of 0x17 and leaves range, threshold register and
    // g_highGThreshold as they were; the other path sets the bits again.
    if (Rd(0x17, &v)) Wr(0x17, v & 0xF8);
    return 0;
  }
  if (Rd(0x17, &v)) Wr(0x17, v | 7);
  u8 code;
  // The default of 2800 mg uses code 5: 2800 / 15.63 gives 179 steps, which is 2797.77 mg.
  if (t == 0) {
    t = 2800;
    code = 5;
  } else if (t > 8000) {
    code = 12;
  } else if (t > 4000) {
    code = 8;
  } else if (t > 2000) {
    code = 5;
  } else {
    code = 3;
  }
  const V0Range* r = V0RangeOf(code);
  u32 steps = static_cast<u32>(t / r->stepMg);
  // The top of a range can come out one step too high for the byte: 8000 mg with code 8 is 8000 /
  // 31.25 = 256, so 255 is written and the threshold becomes 7968.75 mg.
  if (steps > 255) steps = 255;
  if (!Rmw(0x0F, 0xF0, code)) {
    std::printf("[%s]:%d, set gsensor range err\n", "GSensor_Set_HighG", __LINE__);
    return kFail;
  }
  if (!Wr(0x26, static_cast<u8>(steps))) {
    std::printf("[%s]:%d, set gsensor highG_thres err\n", "GSensor_Set_HighG", __LINE__);
    return kFail;
  }
  g_highGThreshold = static_cast<float>(steps * r->stepMg);
  return 0;
}

u32 SetHighGV1(u32 t) {
  bool clickFail = bClickIntFail != 0;
  u32 v = t;
  if (clickFail) {
    // With the click interrupt given up, the other interrupt registers are used and these exact
    // settings get their own thresholds. The comparison is with t, not v, so a replaced value is
    // never replaced again; values not in the list pass unchanged.
    static const u32 kSwap[][2] = {{100, 80}, {120, 110}, {140, 140}, {260, 180}, {290, 210}, {320, 250}};
    for (const auto& s : kSwap)
      if (t == s[0]) v = s[1];
  }
  // The default is 290 mg, or 210 mg after the click failure: 290 / 16 gives 18 steps and 288 mg,
  // 210 / 16 gives 13 steps and 208 mg.
  if (t == 0) v = clickFail ? 210 : 290;
  // The smallest range covers everything up to 2000 mg and also values above 16000, which are
  // switched off further down.
  const V1Range* r = &kV1Ranges[0];
  if (v > 8000 && v <= 16000) r = &kV1Ranges[3];
  else if (v > 4000 && v <= 8000) r = &kV1Ranges[2];
  else if (v > 2000 && v <= 4000) r = &kV1Ranges[1];
  // GSensor_GetAccel scales with this cached value, so it has to change together with the range
  // register.
  g_v1DigitMg = r->digitMg;
  u32 steps = static_cast<u32>(v / r->stepMg);
  // Each range tops out at 125 steps (2000 / 16, 16000 / 128), so the limit only takes effect for
  // values above 16000.
  if (steps > 127) steps = 127;
  Wr(0x23, r->reg23);
  if (clickFail) {
    Wr(0x32, static_cast<u8>(steps));
    Wr(0x36, static_cast<u8>(steps));
  } else {
    Wr(0x3A, static_cast<u8>(steps));
  }
  g_highGThreshold = static_cast<float>(steps * r->stepMg);
  if (t > kHighGOff) {
    if (clickFail) {
      Wr(0x30, 0);
      Wr(0x34, 0);
    } else {
      Wr(0x38, 0);
    }
    std::printf("[%s][%d]GRange val:%d\n", "GSensor_Set_HighG", __LINE__, static_cast<int>(t));
    return 0;
  }
  if (clickFail) {
    Wr(0x30, 0x2A);
    Wr(0x34, 0x2A);
  } else {
    Wr(0x38, 0x15);
  }
  return 0;
}

i16 Signed16(u16 v) { return static_cast<i16>(v); }

// Variant 1: waits for a full data-ready status; false when the shared poll
// budget is used up.
bool WaitDataReady(u32* polls) {
  for (;;) {
    u8 st = 0;
    if (Rd(0x27, &st) && (st & 0x70) == 0x70) return true;
    // The count belongs to the caller and runs on over both waits of a cycle, so one static check
    // sleeps for less than a second in total here.
    if (++*polls >= 100) return false;
    SleepMs(10);
  }
}

u32 BeStaticV1() {
  // Held for the whole cycle, waits included, since each call advances the shared state by one
  // step.
  std::lock_guard<std::mutex> l(g_staticLock);
  StaticState& s = g_static;
  double a[3], b[3];
  u32 polls = 0;
  // Two readings are taken back to back to tell noise from movement. Without both, the state stays
  // untouched and the last answer is repeated.
  if (!WaitDataReady(&polls) || GSensor_GetAccel(&a[0], &a[1], &a[2]) != 0) return s.result;
  if (!WaitDataReady(&polls) || GSensor_GetAccel(&b[0], &b[1], &b[2]) != 0) return s.result;
  // The first reading is where the car stands: a start from 0 mg would count
  // gravity itself as a move.
  if (!s.started) {
    for (int i = 0; i < 3; ++i) s.cur[i] = s.prev[i] = a[i];
    s.started = true;
  }
  bool glitched = false;
  bool agree = true;
  for (int i = 0; i < 3; ++i) {
    // Axes within 8 mg of each other are averaged: 1000 and 1006 give 1003.
    if (std::fabs(a[i] - b[i]) < 8)
      s.cur[i] = (a[i] + b[i]) / 2;
    else
      agree = false;  // the axis keeps its last value
  }
  // One bad reading per cycle in which any axis disagreed.
  if (agree)
    s.bad = 0;
  else
    ++s.bad;
  // The sixth disagreeing cycle in a row drops the static result; the answer stays 0 until a cycle
  // agrees on all axes.
  if (s.bad > 5) {
    s.calm = s.window = s.result = 0;
    return 0;
  }
  if (s.bad != 0) {
    ++s.glitch;
    glitched = true;
  }
  bool moving = false;
  for (int i = 0; i < 3; ++i) {
    // The allowed step grows with the last value, and the third axis gets more room: 30 mg for a
    // first axis at 0, but 35 + 80 = 115 mg for a third axis at 1000 mg.
    double base = i < 2 ? 30 + 0.04 * std::fabs(s.prev[i]) : 35 + 0.08 * std::fabs(s.prev[i]);
    if (std::fabs(s.cur[i] - s.prev[i]) <= base) continue;
    // The jump counts as a glitch; forgiven while fewer than two are counted
    // in this run of glitches and the last cycle was static.
    if (s.result == 1 && s.glitch + 1 < 2) {
      ++s.glitch;
      glitched = true;
      s.cur[i] = s.prev[i];
    } else {
      moving = true;
    }
  }
  if (moving) {
    // Movement clears everything gathered so far; window 0 makes the next quiet cycle begin new
    // extremes.
    s.calm = s.window = s.result = 0;
    for (int i = 0; i < 3; ++i) s.prev[i] = s.min[i] = s.max[i] = s.cur[i];
  } else {
    for (int i = 0; i < 3; ++i) s.prev[i] = s.cur[i];
    // The extremes start afresh after 20 cycles, while calm runs on, so a static car stays static
    // across the change.
    if (s.window == 0 || s.window >= 20) {
      for (int i = 0; i < 3; ++i) s.min[i] = s.max[i] = s.cur[i];
      s.window = 1;
    } else {
      for (int i = 0; i < 3; ++i) {
        s.min[i] = std::fmin(s.min[i], s.cur[i]);
        s.max[i] = std::fmax(s.max[i], s.cur[i]);
      }
      ++s.window;
    }
    bool spread = false;
    for (int i = 0; i < 3; ++i) {
      // prev follows every cycle, so a slow drift passes the step check above; the spread over the
      // window catches it. A third axis with a minimum of 1000 mg may spread 60 + 80 = 140 mg.
      double limit = i < 2 ? 50 + 0.04 * std::fabs(s.min[i]) : 60 + 0.08 * std::fabs(s.min[i]);
      if (s.max[i] - s.min[i] > limit) spread = true;
    }
    if (spread) {
      for (int i = 0; i < 3; ++i) s.min[i] = s.max[i] = s.cur[i];
      s.window = 1;
      s.calm = s.result = 0;
    } else if (s.calm < 8) {
      ++s.calm;
      s.result = 0;
    } else {
      s.result = 1;
    }
  }
  // Only a cycle without disagreement or forgiven jump ends the run of glitches and makes
  // forgiveness available again.
  if (!glitched) s.glitch = 0;
  return s.result;
}

// Variant 0 self-test of one axis: 1 pass.
bool SelfTestAxis(int axis) {
  // In counts of the high byte. GSensor_SelfTest selects range code 8 first, where a count is 62.5
  // mg, so the first two axes must shift by at least 13 counts (812.5 mg) and the third by 7
  // (437.5 mg).
  static const int kMinDiff[3] = {12, 12, 6};
  u8 high = static_cast<u8>(3 + 2 * axis);
  u8 d1 = 0, d2 = 0;
  Wr(0x32, static_cast<u8>(0x11 + axis));
  SleepMs(50);
  Rd(high, &d1);
  std::printf("%d : data1(%d) data2(%d)\n", axis, static_cast<i8>(d1), static_cast<i8>(d2));
  Wr(0x32, static_cast<u8>(0x15 + axis));
  // The reading needs time to follow the new test setting before it is compared.
  SleepMs(50);
  Rd(high, &d2);
  std::printf("%d : data1(%d) data2(%d)\n", axis, static_cast<i8>(d1), static_cast<i8>(d2));
  return std::abs(static_cast<i8>(d1) - static_cast<i8>(d2)) > kMinDiff[axis];
}

}  // namespace

u32 GSensor_GetChipType() { return g_chipType; }
u32 GSensor_IsInitOk() { return g_initOk; }
u32 GSensor_ClickIntFailed() { return bClickIntFail; }

u32 GSensor_Init() {
  // Installed even if detection fails later; until a chip is found the function just returns 0.
  DATM_CfgPeers().pfSetHighG = GSensor_Set_HighG;
  u32 num = 0;
  for (; num < 4; ++num) {
    if (DetectOnce(true, num)) break;
    std::printf("[%s]:%d, init fail!\n", __func__, __LINE__);
    SleepMs(5);
  }
  if (num == 4) {
    std::printf("[%s]:%d, num:%d, break!\n", __func__, __LINE__, num);
    return 1;
  }
  std::printf("[%s]:%d, init ok!\n", __func__, __LINE__);
  return 0;
}

void GSensor_InitCheck() {
  // Keeps a chip that GSensor_Init has already found from being reset and configured a second
  // time.
  if (g_initOk) {
    std::printf("GSensor_InitCheck already init ok!\n");
    return;
  }
  while (!DetectOnce(false, 0)) SleepMs(500);
}

u32 GSensor_Set_HighG(u32 t) {
  if (!g_initOk) return 0;
  u32 rc = g_chipType == 0 ? SetHighGV0(t) : SetHighGV1(t);
  std::printf("[%s][%d]GRange:%f\n", __func__, __LINE__, static_cast<double>(g_highGThreshold.load()));
  return rc;
}

void GSensor_RestoreHighG() { GSensor_Set_HighG(g_MediaInfo.ulGsensorRange); }

i32 GSensor_RegResDrv() {
  // Static, so the pointer handed over stays valid after this function returns.
  static const ST_S_RES_DRV res{"GS_Deamon", 1, 4, 0, [] { return 0; }, [] {
                                  GSensor_RestoreHighG();
                                  return 0;
                                }};
  return DEVM_Peers().pfRegRes(&res);
}

void GSensor_EnableSlope() {
  std::printf("Enable slope \n");
  Rmw(0x16, 0xFF, 7);
}

void GSensor_DisableSlope() {
  std::printf("Disable slope \n");
  Rmw(0x16, 0xF8, 0);
}

i32 GSensor_GetXYZ(u16* x, u16* y, u16* z) {
  if (!g_initOk) return -1;
  u16* out[3] = {x, y, z};
  i32 failed = 0;
  for (int i = 0; i < 3; ++i) {
    if (!out[i]) continue;
    u8 lo = 0, hi = 0;
    // Each axis has a low and a high byte at consecutive addresses, from 2 on variant 0 and from
    // 0x28 on variant 1.
    u8 base = g_chipType == 0 ? static_cast<u8>(2 + 2 * i) : static_cast<u8>(0x28 + 2 * i);
    // Each failed byte lowers the result by one, down to -6 for three axes, and counts as 0 in the
    // value.
    if (!Rd(base, &lo)) --failed;
    if (!Rd(static_cast<u8>(base + 1), &hi)) --failed;
    *out[i] = g_chipType == 0 ? static_cast<u16>(hi << 8) : static_cast<u16>(lo | (hi << 8));
  }
  return failed;
}

u32 GSensor_GetAccel(double* x, double* y, double* z) {
  if (!g_initOk) return 1;
  u16 raw[3];
  if (GSensor_GetXYZ(&raw[0], &raw[1], &raw[2]) != 0) return 1;
  double scale;
  if (g_chipType == 0) {
    u8 code = 0;
    // Read every time because GSensor_Set_HighG may have changed the range. With code 5 a high
    // byte of 0x20 is 32 * 31.25 = 1000 mg.
    if (!Rd(0x0F, &code)) return 1;
    const V0Range* r = V0RangeOf(code);
    scale = r ? r->countMg : 0;
  } else {
    scale = g_v1DigitMg;
  }
  double v[3];
  for (int i = 0; i < 3; ++i)
    v[i] = g_chipType == 0 ? static_cast<i8>(raw[i] >> 8) * scale : Signed16(raw[i]) * scale;
  if (x) *x = v[0];
  if (y) *y = v[1];
  if (z) *z = v[2];
  return 0;
}

u32 GSensor_GetCamAccel(double* a, double* b, double* c) {
  double x, y, z;
  // On failure the outputs are left unwritten.
  if (GSensor_GetAccel(&x, &y, &z) != 0) return 1;
  if (a) *a = y;
  if (b) *b = -x;
  if (c) *c = z;
  return 0;
}

u32 GSensor_GetRangeInfo(float* range, float* threshold) {
  if (!g_initOk || !range || !threshold) return kFail;
  if (g_chipType == 1) {
    *range = g_v1DigitMg;
    *threshold = g_v1DigitMg * g_highGThreshold;
    return 0;
  }
  u8 code = 0, steps = 0;
  if (!Rd(0x0F, &code) || !Rd(0x26, &steps)) return kFail;
  const V0Range* r = V0RangeOf(code);
  if (!r) r = &kV0Ranges[0];
  // The same step per range as the threshold was programmed with.
  *range = static_cast<float>(r->g);
  *threshold = static_cast<float>(steps * r->stepMg);
  return 0;
}

u32 GSensor_BeStatic() {
  if (!g_initOk) {
    std::lock_guard<std::mutex> l(g_staticLock);
    // Quiet cycles counted before the chip was lost must not count towards a new static result.
    g_static.calm = 0;
    return 0;
  }
  if (g_chipType == 1) return BeStaticV1();
  u8 st = 0;
  if (!Rd(0x09, &st)) {
    std::printf("[%s][%d] failed:%d !\n", __func__, __LINE__, -1);
    return 0;
  }
  return (st >> 3) & 1;
}

// Anything but a clear static answer counts as moving, including a missing chip or a failed status
// read. On variant 1 the call also uses up one detection cycle.
u32 GSensor_IsMoving() { return GSensor_BeStatic() ? 0 : 1; }

u32 GSensor_SelfTest() {
  if (!g_initOk) return kFail;
  if (g_chipType == 1) {
    u8 v = 0;
    // No axis is exercised on variant 1; the check is that the value written by ConfigureV1 can be
    // read back.
    return Rd(0x20, &v) && v == 0x37 ? 0 : kFail;
  }
  Rmw(0x17, 0xF8, 0);
  Wr(0x0F, 8);
  bool pass = true;
  for (int axis = 0; axis < 3 && pass; ++axis) pass = SelfTestAxis(axis);
  SleepMs(50);
  // The same reset command as in detection, sent on pass and fail alike, so the chip has to be
  // configured again before normal use.
  Wr(0x14, 0xB6);
  return pass ? 0 : kFail;
}

void GSENSOR_Int_Check(u32 maxCycles) {
  u32 run = 0;
  for (u32 cycle = 0; cycle < maxCycles && !g_intCheckStop; ++cycle) {
    SleepMs(100);
    u8 st = 0;
    if (Rd(0x39, &st) && (st & 0x50) != 0) {
      ++run;
    } else {
      run = 0;
    }
    // The interrupt counts as stuck after 11 polls in a row, about 1.1 seconds; one clear or
    // failed read starts the count again.
    if (run < 11) continue;
    std::printf("Gsensor Click Int ERR\n");
    static const u8 kSeq[][2] = {{0x38, 0}, {0x21, 3}, {0x22, 0x40}, {0x25, 0x40}, {0x30, 0x2A}, {0x32, 0x10},
                                 {0x33, 0x02}, {0x34, 0x2A}, {0x36, 0x10}, {0x37, 0x02}};
    for (const auto& w : kSeq) Wr(w[0], w[1]);
    // Set before the threshold is programmed again, so that GSensor_Set_HighG uses registers 0x32
    // and 0x36 instead of 0x3A and replaces the 0x10 just written there.
    bClickIntFail = 1;
    GSensor_Set_HighG(g_MediaInfo.ulGsensorRange);
    return;
  }
}

u32 GSENSOR_RegRecvCallback(u32 slot, GSENSOR_RECV_CB callback, void* arg) {
  // A null callback is refused, so a registered slot can be replaced but not emptied here.
  if (slot > 1 || !callback) return kFail;
  std::lock_guard<std::mutex> l(g_recvLock);
  m_stGsensorRecvMng[slot].callback = callback;
  m_stGsensorRecvMng[slot].arg = arg;
  return 0;
}

u32 GSENSOR_LastSample(GSENSOR_S_SAMPLE* out) {
  std::lock_guard<std::mutex> l(m_gSensorBuf.m);
  if (!out || m_gSensorBuf.count == 0) return 1;
  *out = m_gSensorBuf.samples[(m_gSensorBuf.next + 4) % 5];
  return 0;
}

void GSENSOR_Task() {
  std::printf("GSENSOR_Task start \n");
  // Blocks until a chip answers; nothing below runs without one.
  GSensor_InitCheck();
  std::printf("GSENSOR_Task init ok! \n");
  SleepMs(1000);
  GSENSOR_RegRecvCallback(0, DEVM_Peers().pfWebGsensorData, nullptr);
  for (u32 pass = 1;; ++pass) {
    SleepMs(90);
    GSENSOR_S_SAMPLE s;
    // Every fifth pass is kept, about one sample each 450 ms. A failed read on that pass loses the
    // sample, and the next chance comes five passes later.
    if (GSensor_GetCamAccel(&s.a, &s.b, &s.c) != 0 || pass % 5 != 0) continue;
    {
      std::lock_guard<std::mutex> l(m_gSensorBuf.m);
      m_gSensorBuf.samples[m_gSensorBuf.next] = s;
      m_gSensorBuf.next = (m_gSensorBuf.next + 1) % 5;
      if (m_gSensorBuf.count < 5) ++m_gSensorBuf.count;
    }
    GSENSOR_SendSample(s);
  }
}

u32 GSENSOR_SendSample(const GSENSOR_S_SAMPLE& s) {
  Receiver r;
  {
    std::lock_guard<std::mutex> l(g_recvLock);
    // Copied so that the callback runs without the lock; a receiver that registers a callback
    // itself would otherwise deadlock.
    r = m_stGsensorRecvMng[1];
  }
  if (!r.callback) return kFail;
  char t[16] = {0};
  BSP_GetLocalTimeInStr(t);
  char line[128];
  const int n = std::snprintf(line, sizeof line, "%s %.0f %.0f %.0f\r\n", t, s.a, s.b, s.c);
  return r.callback(line, static_cast<u32>(n), r.arg);
}

void GSensor_ResetState() {
  // Comes first because the running check could still set bClickIntFail or program the chip after
  // the values below are cleared.
  StopIntCheck();
  g_chipType = 2;
  g_initOk = 0;
  bClickIntFail = 0;
  g_v1DigitMg = 0.061035f;
  g_highGThreshold = 0;
  std::lock_guard<std::mutex> l(g_staticLock);
  g_static = StaticState{};
}
