// Signals of the scene machine: the monitor thread that polls temperature,
// ignition, G-sensor, media mode, parking switch and external power; the
// scene flags; the per-signal one-shot timers; and the scene handlers that
// decide the next scene.
#pragma once

#include <atomic>

#include "runtime/bsp_msg.h"
#include "runtime/bsp_types.h"

enum ST_E_SIGNAL : u32 {
  ST_E_SIGNAL_HIGHTEMP = 0,
  ST_E_SIGNAL_ACC = 1,
  ST_E_SIGNAL_GSENSOR_STATIC = 2,
  ST_E_SIGNAL_PARKING_SWITCH = 3,
  ST_E_SIGNAL_APPFLAG = 4,
  ST_E_SIGNAL_USB = 5,
  ST_E_SIGNAL_LOW_BATTERY = 6,
  ST_E_SIGNAL_POWERKEY = 7,
  ST_E_SIGNAL_TIMEOUT = 8,
  ST_E_SIGNAL_DEBUG_STFLAG = 9,
  ST_E_SIGNAL_DEBUG_ST = 10,
  ST_E_SIGNAL_SLEEP = 11,
  ST_E_SIGNAL_STATIC_SHUTDOWN = 12,
  ST_E_SIGNAL_BUTT = 13,
};

enum ST_E_MONITOR : u32 {
  ST_E_MONITOR_HIGHTEMP = 0,
  ST_E_MONITOR_ACC = 1,
  ST_E_MONITOR_GSENSOR = 2,
  ST_E_MONITOR_MEDIAMODE = 3,
  ST_E_MONITOR_PARKINGSWITCH = 4,
  ST_E_MONITOR_USB = 5,
  ST_E_MONITOR_RESETBTN = 6,
  ST_E_MONITOR_SLEEP = 7,
  ST_E_MONITOR_TIMECOUNTER = 8,
  ST_E_MONITOR_BUTT = 9,
};

// The scene flags; word-sized, written by the ST task, read anywhere.
struct ST_S_FLAGS {
  std::atomic<u32> bHotFlag{0}, bStaticFlag{0}, bAACFlag{0}, bLastVidRecFlag{0}, bPowerOffFlag{0}, bAppFlag{0},
      bLowVoltageFlag{0}, bSleepFlag{0}, bUsbOffFlag{0};
};
extern ST_S_FLAGS g_stStFlags, g_stStPrevFlags;

// A monitor: {debounced state, last reported state, debounce count}.
struct ST_S_MONITOR {
  std::atomic<u32> flag{1}, last{1}, count{0};
};
extern ST_S_MONITOR m_astMonitor[ST_E_MONITOR_BUTT];
extern std::atomic<u32> ulParkingTime;

// Silent reset of a monitor: flag = last = v, count 0.
void ST_InitMonitor(u32 monitor, u32 v);

// A signal timer; id 0x7fffffff is none.
enum : u32 { ST_NO_TIMER = 0x7fffffff };
struct ST_S_SIGNAL_TIMER {
  std::atomic<u32> running{0}, id{ST_NO_TIMER};
  u32 signal = 0;
};
extern ST_S_SIGNAL_TIMER m_astSignalTimer[ST_E_SIGNAL_BUTT];
u32 ST_StartSignalTimer(u32 signal, u32 seconds);
void ST_StopSignalTimer(u32 signal);
void ST_RestartSignalTimer(u32 signal, u32 seconds);
void ST_ClearSignalTimer(u32 signal);

// Enumerator texts ("" out of range).
const char* ST_SignalText(u32 signal);
const char* ST_MonitorText(u32 monitor);

// Sends signal {5301, p1 signal, p2 value} from and to queue 20.
u32 ST_SendSignal(u32 signal, u32 value);

// Monitors, handler table and timers set up; the monitor thread started
// unless startThread is 0 (tests run passes themselves).
void ST_StartMonitor(u32 startThread = 1);
// One pass of the monitor thread (pass number from 0).
void ST_MonitorPass(u32 pass);
// The monitor steps with their reading given.
void ST_HighTempStep(u32 reading);
void ST_AccStep(u32 accOn);
void ST_StaticStep(u32 moving);
void ST_MediaModeStep(u32 processMode);
void ST_ParkingSwitchStep(u32 parkingSwitch);
void ST_UsbPowerStep(u32 on);
void ST_TimeCounterStep(u32 now);

// The USB power-loss delay (seconds) the USB-power monitor stored.
u32 ST_GetUsbLossDelay();

// A signal message (5301 / 5302) to the current scene's handler.
void ST_ProMonitorMsg(const BSP_S_MSG* msg);

// 1 when the ignition (ACC) line reads on.
u32 ST_GetAccState();

// Debug reports and the debug flag setter of the "devm" group.
void ST_Debug_GetMonitorInfo(u32 id, char* out);
void ST_Debug_GetFlagInfo(char* out, u32* length);
void ST_Debug_SetFlag(u32 n, u32 v);
