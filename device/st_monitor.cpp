// Scene monitors, signal flags and signal timers.
#include "device/st_monitor.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "device/adc_power.h"
#include "device/devm_peers.h"
#include "device/gsensor.h"
#include "device/int_events.h"
#include "device/st_scene.h"
#include "media/media_info.h"
#include "platform/plat_regs.h"
#include "runtime/bsp_time.h"
#include "runtime/bsp_timer.h"
#include "sysm/sysm_log.h"
#include "sysm/sysm_model.h"

// Polls the ignition line, USB power, temperature, motion, parking switch and media mode, and
// posts a signal to the scene queue when a state changes. A detached thread makes a pass about
// each 100 ms; the slower checks run on each eighth pass. Signal timers post to the same queue as
// TIMEOUT, so the scene handlers see monitors and delays in one stream. Handlers can force a
// monitor's state through ST_InitMonitor.
ST_S_FLAGS g_stStFlags, g_stStPrevFlags;
// flag is the debounced state, 1 in the normal case and 0 while the watched condition holds; last
// is the state already reported; count is the run of readings that speak against the present
// state.
ST_S_MONITOR m_astMonitor[ST_E_MONITOR_BUTT];
std::atomic<u32> ulParkingTime{0};
ST_S_SIGNAL_TIMER m_astSignalTimer[ST_E_SIGNAL_BUTT];

namespace {

// The ignition line: GPIO9 bit 7.
constexpr u32 kAccData = 0x201d0200, kAccBit = 0x80;
constexpr u32 kHotAbove = 224;
constexpr u32 kAccOffPasses = 20, kStaticCount = 900, kUsbAbsentCount = 2;
constexpr u32 kParkingLimit[4] = {900, 3600, 21600, 86400};
constexpr u32 kTimeCounters = 6;

struct TimeCounter {
  u32 enabled = 0, duration = 0, elapsed = 0, start = 0, dst = 0;
  BSP_S_MSG msg{};
};
TimeCounter s_counters[kTimeCounters];

std::atomic<i32> s_rememberedLevel{-1};
std::atomic<u32> s_rememberedSwitch{0};
std::atomic<u32> s_usbFirstRun{1}, s_switchFirstRun{1};
std::atomic<u32> s_debugMark{0};
// The USB power-loss delay in seconds, set when power goes.
std::atomic<u32> s_usbLossDelay{0};

const char* const kSignalText[ST_E_SIGNAL_BUTT] = {
    "ST_E_SIGNAL_HIGHTEMP", "ST_E_SIGNAL_ACC",     "ST_E_SIGNAL_GSENSOR_STATIC", "ST_E_SIGNAL_PARKING_SWITCH",
    "ST_E_SIGNAL_APPFLAG",  "ST_E_SIGNAL_USB",     "ST_E_SIGNAL_LOW_BATTERY",    "ST_E_SIGNAL_POWERKEY",
    "ST_E_SIGNAL_TIMEOUT",  "ST_E_SIGNAL_DEBUG_STFLAG", "ST_E_SIGNAL_DEBUG_ST",  "ST_E_SIGNAL_SLEEP",
    "ST_E_SIGNAL_STATIC_SHUTDOWN"};
const char* const kMonitorText[ST_E_MONITOR_BUTT] = {
    "ST_E_MONITOR_HIGHTEMP", "ST_E_MONITOR_ACC", "ST_E_MONITOR_GSENSOR", "ST_E_MONITOR_MEDIAMODE",
    "ST_E_MONITOR_PARKINGSWITCH", "ST_E_MONITOR_USB", "ST_E_MONITOR_RESETBTN", "ST_E_MONITOR_SLEEP",
    "ST_E_MONITOR_TIMECOUNTER"};

// Reports a change of the monitor's debounced state with its signal.
bool Report(u32 monitor, u32 signal) {
  ST_S_MONITOR& m = m_astMonitor[monitor];
  if (m.flag == m.last) return false;
  m.last = m.flag.load();
  m.count = 0;
  ST_SendSignal(signal, m.flag);
  return true;
}

void Log(u32 type, const char* text) { SYSM_InsertLog("admin", type, text); }

[[noreturn]] void ST_EventMonitor() {
  for (u32 pass = 0;; ++pass) {
    ST_MonitorPass(pass);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void InitMonitors() {
  for (ST_S_MONITOR& m : m_astMonitor) {
    m.flag = 1;
    m.last = 1;
    m.count = 0;
  }
  // Ignition starts as off: one that is already on is then reported as a change, while one that is
  // off at start sends nothing.
  m_astMonitor[ST_E_MONITOR_ACC].flag = 0;
  m_astMonitor[ST_E_MONITOR_ACC].last = 0;
  ulParkingTime = 0;
  s_rememberedLevel = -1;
  s_rememberedSwitch = 0;
  s_usbFirstRun = 1;
  s_switchFirstRun = 1;
  s_usbLossDelay = 0;
}

void ResetFlags(ST_S_FLAGS& f) {
  for (std::atomic<u32>* w : {&f.bHotFlag, &f.bStaticFlag, &f.bAACFlag, &f.bLastVidRecFlag, &f.bPowerOffFlag,
                              &f.bAppFlag, &f.bLowVoltageFlag, &f.bSleepFlag, &f.bUsbOffFlag})
    *w = 0;
}

}  // namespace

u32 ST_GetUsbLossDelay() { return s_usbLossDelay; }

const char* ST_SignalText(u32 signal) { return signal < ST_E_SIGNAL_BUTT ? kSignalText[signal] : ""; }
const char* ST_MonitorText(u32 monitor) { return monitor < ST_E_MONITOR_BUTT ? kMonitorText[monitor] : ""; }

u32 ST_SendSignal(u32 signal, u32 value) {
  return SendMessage(BSP_QUEUE_ST, BSP_QUEUE_ST, ST_SIGNAL, 0, signal, value);
}

void ST_InitMonitor(u32 monitor, u32 v) {
  if (monitor >= ST_E_MONITOR_BUTT) return;
  ST_S_MONITOR& m = m_astMonitor[monitor];
  // flag and last are set alike, so forcing a state sends no signal, and the next change needs a
  // fresh run of readings.
  m.flag = v;
  m.last = v;
  m.count = 0;
}

// ---- signal timers ----

u32 ST_StartSignalTimer(u32 signal, u32 seconds) {
  if (signal >= ST_E_SIGNAL_BUTT) return 1;
  ST_S_SIGNAL_TIMER& t = m_astSignalTimer[signal];
  if (t.id != ST_NO_TIMER) {
    std::printf("BSP_SetTimer Already Start(%d) \n", signal);
    return 0;
  }
  // Zero seconds uses no timer: the timeout is queued at once, id stays ST_NO_TIMER and running
  // stays 1 until ST_ClearSignalTimer.
  if (seconds == 0) {
    ST_SendSignal(ST_E_SIGNAL_TIMEOUT, signal);
  } else {
    BSP_S_MSG msg{BSP_QUEUE_ST, ST_SIGNAL, 0, ST_E_SIGNAL_TIMEOUT, signal};
    u32 id = ST_NO_TIMER;
    if (BSP_SetTimer(seconds * 1000, BSP_QUEUE_ST, BSP_TIMER_ONESHOT, &msg, &id) != 0) {
      std::printf("BSP_SetTimer Fail(%d) \n", signal);
      return 1;
    }
    t.id = id;
  }
  t.running = 1;
  std::printf("BSP_StartTimer Start signal(%d) timer (%d)\n", signal, seconds);
  return 0;
}

void ST_StopSignalTimer(u32 signal) {
  if (signal >= ST_E_SIGNAL_BUTT) return;
  ST_S_SIGNAL_TIMER& t = m_astSignalTimer[signal];
  // A zero-second timeout has no id to stop; its queued message still arrives.
  t.running = 0;
  if (t.id == ST_NO_TIMER) return;
  BSP_StopTimer(BSP_QUEUE_ST, t.id);
  t.id = ST_NO_TIMER;
  std::printf("BSP_StopTimer Stop signal(%d) timer\n", signal);
}

void ST_RestartSignalTimer(u32 signal, u32 seconds) {
  if (signal >= ST_E_SIGNAL_BUTT) return;
  if (m_astSignalTimer[signal].id != ST_NO_TIMER) ST_StopSignalTimer(signal);
  ST_StartSignalTimer(signal, seconds);
}

void ST_ClearSignalTimer(u32 signal) {
  if (signal >= ST_E_SIGNAL_BUTT) return;
  m_astSignalTimer[signal].running = 0;
  m_astSignalTimer[signal].id = ST_NO_TIMER;
}

// ---- monitors ----

void ST_StartMonitor(u32 startThread) {
  for (TimeCounter& c : s_counters) c = TimeCounter{};
  InitMonitors();
  ResetFlags(g_stStFlags);
  ResetFlags(g_stStPrevFlags);
  g_bIsOneHourRebootPowerOff = 0;
  // With 0 no thread is started, and passes come only from callers of ST_MonitorPass.
  if (startThread) {
    try {
      std::thread(ST_EventMonitor).detach();
    } catch (...) {
      std::printf("[%s][%d]create ST_EventMonitor pthread failed!\n", "ST_StartMonitor", __LINE__);
    }
  }
  for (u32 i = 0; i < ST_E_SIGNAL_BUTT; ++i) {
    if (m_astSignalTimer[i].id != ST_NO_TIMER) BSP_StopTimer(BSP_QUEUE_ST, m_astSignalTimer[i].id);
    m_astSignalTimer[i].running = 0;
    m_astSignalTimer[i].id = ST_NO_TIMER;
    m_astSignalTimer[i].signal = i;
  }
}

void ST_MonitorPass(u32 pass) {
  if (SYSM_GetCurModuleSupport(SYSM_MODULE_ACC)) ST_AccStep(ST_GetAccState());
  // After a power-switch interrupt the check runs on each pass, so the three absent readings it
  // needs gather in about 0.3 s instead of over three slow rounds. On an eighth pass with the mark
  // set, the step runs twice.
  if (INT_GetUsbPowerInt() == 1) ST_UsbPowerStep(ADC_IsUsbOn());
  ST_ParkingSwitchStep(g_MediaInfo.ulParkingSwitch);
  ST_MediaModeStep(g_MediaInfo.ulProcessMode);
  if (pass % 8 != 0) return;
  ST_TimeCounterStep(static_cast<u32>(std::time(nullptr)));
  u32 temp = 0;
  // A failed read skips the step and leaves the debounce count as it was.
  if (BSP_GetTemp(&temp) != 0) std::printf("BSP_GetTemp Error ");
  else ST_HighTempStep(temp);
  ST_StaticStep(GSensor_IsMoving());
  ST_UsbPowerStep(ADC_IsUsbOn());
  // The reset-button and sleep monitors have nothing to watch on this board.
}

void ST_HighTempStep(u32 reading) {
  ST_S_MONITOR& m = m_astMonitor[ST_E_MONITOR_HIGHTEMP];
  if (m.flag == 1) {
    // Both directions need two readings in a row: 225 then 230 gives hot, while 225, 224, 230 does
    // not, because 224 puts the count back to 0.
    m.count = reading > kHotAbove ? m.count + 1 : 0;
    if (m.count == 2) {
      m.flag = 0;
      std::printf("HighTemp State val:%d\n", reading);
      char text[16];
      std::snprintf(text, sizeof text, "(%d)", reading);
      Log(SYSM_LOG_TEMP, text);
    }
  } else {
    m.count = reading <= kHotAbove ? m.count + 1 : 0;
    if (m.count > 1) m.flag = 1;
  }
  Report(ST_E_MONITOR_HIGHTEMP, ST_E_SIGNAL_HIGHTEMP);
}

void ST_AccStep(u32 accOn) {
  ST_S_MONITOR& m = m_astMonitor[ST_E_MONITOR_ACC];
  if (m.flag == 1) {
    // Off is slow and on is immediate: 20 off passes leave the flag at 1, the 21st, after about 2
    // s, clears it, and a single on reading restarts the count.
    m.count = accOn ? 0 : m.count + 1;
    if (m.count > kAccOffPasses) m.flag = 0;
  } else if (accOn) {
    m.flag = 1;
  }
  // During factory testing the flag still follows the line but is not reported; a difference left
  // over goes out on the first pass after the test.
  if (ST_IsFacTesting() || m.flag == m.last) return;
  std::printf("ACC State Changed %s \n", m.flag ? "ON" : "OFF");
  Report(ST_E_MONITOR_ACC, ST_E_SIGNAL_ACC);
}

void ST_StaticStep(u32 moving) {
  ST_S_MONITOR& m = m_astMonitor[ST_E_MONITOR_GSENSOR];
  const i32 level = g_MediaInfo.slParkingStbyTimeLvl;
  // A new level counts from zero, so time gathered under the old one cannot trigger a shutdown at
  // once.
  if (level != s_rememberedLevel) {
    s_rememberedLevel = level;
    ulParkingTime = 0;
  }
  // With this reset on each call the time cannot pass 1, so this model does not reach a parking
  // limit.
  if (g_ProductModel == SYSM_MODEL_LUMO6P_WAYLOOM) ulParkingTime = 0;
  ulParkingTime = moving ? 0 : ulParkingTime + 1;
  // Levels -1 and 4 switch the timed shutdown off. Level 0 needs 900 still readings in a row while
  // the monitor already stands at still; reporting stillness zeroes the time, so the limit counts
  // from there.
  if (level == -1 || level == 4) {
    ulParkingTime = 0;
  } else if (level >= 0 && level <= 3 && ulParkingTime >= kParkingLimit[level] && m.flag == 0) {
    ulParkingTime = 0;
    ST_SendSignal(ST_E_SIGNAL_STATIC_SHUTDOWN, 0);
    std::printf("ST_StaticMonitor Parking Power Manager Force to shut down\n");
    Log(SYSM_LOG_SHUTDOWN, "(static)");
  }
  // count is then at most 1 below, under both thresholds, so readings do not change the flag on
  // this model.
  if (g_ProductModel == SYSM_MODEL_LUMO6P_4G) m.count = 0;
  if (m.flag == 1) {
    m.count = moving ? 0 : m.count + 1;
    const u32 mode = g_MediaInfo.ulProcessMode;
    // These modes hold the count at 0, so a full run of 901 still readings has to follow their
    // end.
    if (mode == MEDIA_PROC_PREVIEW || mode == MEDIA_PROC_PLAYBACK || mode == MEDIA_PROC_DOWNLOAD) m.count = 0;
    else if (m.count > kStaticCount) m.flag = 0;
  } else {
    m.count = moving ? m.count + 1 : 0;
    if (m.count > 1) m.flag = 1;
  }
  if (m.flag == m.last) return;
  ulParkingTime = 0;
  std::printf("GSensor State Changed %s \n", m.flag ? "MOTION" : "STATIC");
  Report(ST_E_MONITOR_GSENSOR, ST_E_SIGNAL_GSENSOR_STATIC);
}

void ST_MediaModeStep(u32 processMode) {
  ST_S_MONITOR& m = m_astMonitor[ST_E_MONITOR_MEDIAMODE];
  // There is no debounce here. Download and the modes below MEDIA_PROC_NORMAL_REC give 0, which
  // ends as bAppFlag 1.
  m.flag = (processMode != MEDIA_PROC_DOWNLOAD && processMode >= MEDIA_PROC_NORMAL_REC) ? 1 : 0;
  if (m.flag == m.last) return;
  std::printf("APP Flag State Changed %s \n", m.flag ? "OFF" : "ON");
  Report(ST_E_MONITOR_MEDIAMODE, ST_E_SIGNAL_APPFLAG);
}

void ST_ParkingSwitchStep(u32 parkingSwitch) {
  // The first call sends even without a change, so the scene is judged once at start. The signal's
  // value is a fixed 0: the handlers read the switch from g_MediaInfo.
  if (s_switchFirstRun.exchange(0) == 0 && parkingSwitch == s_rememberedSwitch) return;
  s_rememberedSwitch = parkingSwitch;
  ST_SendSignal(ST_E_SIGNAL_PARKING_SWITCH, 0);
}

void ST_UsbPowerStep(u32 on) {
  // The exchange lets this branch run on the first call only: with no USB then, power-off is
  // requested and the call reports no loss.
  if (s_usbFirstRun.exchange(0) == 1 && !on) {
    ADC_SetMcuPoweroff();
    std::printf("[ST_UsbPowerMonitor] USB off, and now is first runing, so will close soon!\n");
    return;
  }
  ST_S_MONITOR& m = m_astMonitor[ST_E_MONITOR_USB];
  if (m.flag == 1) {
    m.count = on ? 0 : m.count + 1;
    if (m.count > kUsbAbsentCount) m.flag = 0;
  } else if (on) {
    m.flag = 1;
    INT_SetCameraPullOff(0);
    INT_SetUsbPowerInt(0);
  }
  if (m.flag == m.last) return;
  if (m.flag == 0) {
    // Stored before the signal goes out, because the scene handler reads it through
    // ST_GetUsbLossDelay when it starts the USB timer.
    s_usbLossDelay = ADC_GetUsbLossDelay();
    INT_SetUsbPowerInt(0);
    if (!INT_GetCameraPullOff()) DEVM_Peers().pfStopAllChannelsToIdle();
  }
  Report(ST_E_MONITOR_USB, ST_E_SIGNAL_USB);
}

void ST_TimeCounterStep(u32 now) {
  for (TimeCounter& c : s_counters) {
    if (!c.enabled) continue;
    // elapsed follows the wall clock. With start 1000 and elapsed 10, readings from 1010 to 1015
    // are accepted; 1009 or 1016 is taken for a clock change and moves start.
    if (now > c.start + c.elapsed + 5 || now < c.start + c.elapsed) {
      std::printf("fix time count  %d %d %d\n", now, c.start, c.elapsed);
      c.start = now + 1 - c.elapsed;
    }
    c.elapsed = now - c.start;
    if (c.elapsed < c.duration) continue;
    c.enabled = 0;
    SendMessage(c.msg.ulSrcQueueIdx, c.dst, c.msg.usMsgID, c.msg.usSubMsgID, c.msg.slParam1, c.msg.slParam2);
    std::printf("SendMessage : pMsg->slParam1 : %d ; pMsg->slParam2 : %d \n", static_cast<int>(c.msg.slParam1),
                static_cast<int>(c.msg.slParam2));
  }
}

u32 ST_GetAccState() { return (PLAT_RegRead(kAccData) & kAccBit) ? 1 : 0; }

// ---- debug ----

void ST_Debug_GetMonitorInfo(u32 id, char* out) {
  if (id >= ST_E_MONITOR_BUTT || !out) return;
  const ST_S_MONITOR& m = m_astMonitor[id];
  // ON means that the watched condition holds, such as hot or still, so flag 1 prints OFF.
  const char* state = m.flag ? "OFF" : "ON";
  if (id == ST_E_MONITOR_GSENSOR)
    std::sprintf(out, "MonitorModule : %s, Flag : %s, DebounceCount : %d , ParkingTime : %d, ParkingStbyTimeLvl : %d\n",
                 kMonitorText[id], state, m.count.load(), ulParkingTime.load(),
                 static_cast<int>(g_MediaInfo.slParkingStbyTimeLvl));
  else
    std::sprintf(out, "MonitorModule : %s, Flag : %s, DebounceCount : %d \n", kMonitorText[id], state, m.count.load());
}

void ST_Debug_GetFlagInfo(char* out, u32* length) {
  if (!out || !length) return;
  const ST_S_FLAGS& f = g_stStFlags;
  // Appends at *length and moves it on, so several reports can share one buffer; *length must be
  // set before the call.
  int n = std::sprintf(out + *length,
                       "Flag : bHotFlag(%d), bStaticFlag(%d), bAACFlag(%d), bLastVidRecFlag(%d), bPowerOffFlag(%d)\n\n",
                       f.bHotFlag.load(), f.bStaticFlag.load(), f.bAACFlag.load(), f.bLastVidRecFlag.load(),
                       f.bPowerOffFlag.load());
  if (n > 0) *length += static_cast<u32>(n);
}

// Writes the scene flags directly and leaves the monitors alone, so a later change seen by a
// monitor overwrites them. The signal sent at the end makes Normal or Parking judge the new flags.
// Number 3 sets two flags, 7 has no case, and 9 ignores the value 1.
void ST_Debug_SetFlag(u32 n, u32 v) {
  s_debugMark = 1;
  ST_S_FLAGS& f = g_stStFlags;
  switch (n) {
    case 1: f.bHotFlag = v; break;
    case 2: f.bStaticFlag = v; break;
    case 3: f.bAACFlag = v; f.bStaticFlag = v; break;
    case 4: f.bLastVidRecFlag = v; break;
    case 5: f.bPowerOffFlag = v; break;
    case 6: f.bAppFlag = v; break;
    case 8: f.bLowVoltageFlag = v; break;
    case 9: if (v != 1) f.bSleepFlag = v; break;
    default: break;
  }
  ST_SendSignal(ST_E_SIGNAL_DEBUG_STFLAG, 0);
}
