// The scene handlers: which signal leads from which scene to which.
#include <chrono>
#include <cstdio>
#include <thread>

#include "device/adc_power.h"
#include "device/devm_peers.h"
#include "device/st_monitor.h"
#include "device/st_scene.h"
#include "media/media_info.h"
#include "sysm/sysm_log.h"
#include "sysm/sysm_model.h"

namespace {

// Runs the scene state machine. ST_ProMonitorMsg turns a signal into a flag, calls the handler of
// the current scene, stores and logs the scene it returns, then copies the flags so the next call
// can detect changes. A handler that returns its own scene stays there. Delays are signal timers
// whose expiry comes back as a TIMEOUT signal naming the signal that started them.
constexpr u32 kPromptClose = 11, kPromptTempShutdown = 21, kPromptStaticShutdown = 22;

ST_S_FLAGS& F = g_stStFlags;

bool Running(u32 signal) { return m_astSignalTimer[signal].running != 0; }
// A running timer keeps its first deadline, so repeated signals cannot push a shutdown further
// away.
void StartT(u32 signal, u32 seconds) {
  if (!Running(signal)) ST_StartSignalTimer(signal, seconds);
}
void StopT(u32 signal) {
  if (Running(signal)) ST_StopSignalTimer(signal);
}
void Prompt(u32 id) { DEVM_Peers().pfPlayPrompt(id); }
bool ParkingOn() { return g_MediaInfo.ulParkingSwitch != 0; }
void Wait2s() { std::this_thread::sleep_for(std::chrono::seconds(2)); }

// Sets flag and monitor to still by hand, since Parking is also entered on ignition off or by
// debug and its handler stays only while bStaticFlag is 1. Two moving readings in a row turn the
// monitor back.
void Prep() {
  ulParkingTime = 0;
  F.bStaticFlag = 1;
  ST_InitMonitor(ST_E_MONITOR_GSENSOR, 0);
}

void ResetStatic() {
  ulParkingTime = 0;
  F.bStaticFlag = 0;
  ST_InitMonitor(ST_E_MONITOR_GSENSOR, 1);
}

void SleepReset() {
  if (!SYSM_GetCurModuleSupport(SYSM_MODULE_NETWORK_4G)) return;
  F.bSleepFlag = 0;
  ST_InitMonitor(ST_E_MONITOR_SLEEP, 0);
}

void StopVideo() { ADC_StopVid(); }

// bAACFlag and bUsbOffFlag are left as they are; the signal posted last makes Normal judge them
// after the scene has changed.
void BackToNormal() {
  ulParkingTime = 0;
  F.bStaticFlag = 0;
  F.bHotFlag = 0;
  F.bSleepFlag = 0;
  ADC_ResetartVid();
  ST_InitMonitor(ST_E_MONITOR_GSENSOR, 1);
  ST_InitMonitor(ST_E_MONITOR_HIGHTEMP, 1);
  ST_InitMonitor(ST_E_MONITOR_SLEEP, 1);
  ST_SendSignal(ST_E_SIGNAL_PARKING_SWITCH, 0);
}

void UsbBack() {
  // A running USB timer means a power loss is still pending, so its channels are restarted and the
  // shutdown is called off.
  if (F.bUsbOffFlag != 0 || !Running(ST_E_SIGNAL_USB)) return;
  std::printf("USB Plug in, stop USB timer\n");
  DEVM_Peers().pfRestartAllChannels();
  StopT(ST_E_SIGNAL_USB);
}

// STOP-VIDEO, a timer for the signal, SLEEP-RESET: into last-video recording.
u32 ToLastVideo(u32 signal, u32 seconds) {
  StopVideo();
  // The timeout of this timer takes last-video recording on to Close: with USB and 3, video stops
  // now and Close follows about 3 s later unless power or ignition returns first.
  StartT(signal, seconds);
  SleepReset();
  return ST_E_SENCE_LASTVIDRCD;
}

bool IsStateSignal(u32 sig) {
  switch (sig) {
    case ST_E_SIGNAL_HIGHTEMP:
    case ST_E_SIGNAL_ACC:
    case ST_E_SIGNAL_GSENSOR_STATIC:
    case ST_E_SIGNAL_PARKING_SWITCH:
    case ST_E_SIGNAL_APPFLAG:
    case ST_E_SIGNAL_USB:
    case ST_E_SIGNAL_DEBUG_STFLAG:
      return true;
    default:
      return false;
  }
}

// Too hot: the prompt for a temperature or debug signal, the 2 s timer.
void HotWait(u32 sig) {
  if (sig == ST_E_SIGNAL_HIGHTEMP || sig == ST_E_SIGNAL_DEBUG_STFLAG) Prompt(kPromptTempShutdown);
  StartT(ST_E_SIGNAL_HIGHTEMP, 2);
}

// A TIMEOUT in Normal or Parking.
u32 DrivingTimeout(u32 s, u32 v) {
  // The flags are tested again because power or ignition may have come back before the timeout was
  // handled; the scene then stays. A static shutdown has no such test and goes ahead.
  if ((v == ST_E_SIGNAL_USB && F.bUsbOffFlag) || (v == ST_E_SIGNAL_ACC && F.bAACFlag) ||
      v == ST_E_SIGNAL_STATIC_SHUTDOWN)
    return ToLastVideo(v, 3);
  if (v == ST_E_SIGNAL_HIGHTEMP) {
    // The HighTemp scene moves on at whatever signal comes next; this timer makes sure one comes
    // within about 2 s.
    StartT(ST_E_SIGNAL_HIGHTEMP, 2);
    return ST_E_SENCE_HIGHTEMP;
  }
  return s;
}

u32 StaticShutdown(u32 s) {
  Prompt(kPromptStaticShutdown);
  // The scene stays for 3 s while the prompt plays; the timeout then enters last-video recording,
  // whose own 3 s timer leads to Close.
  StartT(ST_E_SIGNAL_STATIC_SHUTDOWN, 3);
  return s;
}

u32 LeaveParking() {
  F.bStaticFlag = 0;
  ulParkingTime = 0;
  // Left at 1, this would send Normal straight back to Parking on the signal posted below, if the
  // parking switch is on and bAppFlag is 0.
  F.bAACFlag = 0;
  StopT(ST_E_SIGNAL_ACC);
  ST_InitMonitor(ST_E_MONITOR_GSENSOR, 1);
  ST_SendSignal(ST_E_SIGNAL_PARKING_SWITCH, 0);
  return ST_E_SENCE_NORMAL;
}

u32 ST_ProSignalEvt_Normal(u32 sig, u32 v) {
  const u32 s = ST_E_SENCE_NORMAL;
  if (IsStateSignal(sig)) {
    if (sig == ST_E_SIGNAL_PARKING_SWITCH && ParkingOn()) ResetStatic();
    if (F.bHotFlag) {
      HotWait(sig);
      return s;
    }
    bool enter = false;
    // The order sets the priority: lost power, then ignition off, then stillness, so with USB gone
    // Parking is not entered. Ignition off enters Parking at once if the switch is on and starts a
    // 2 s shutdown timer if it is off; bAppFlag blocks both.
    if (F.bUsbOffFlag) {
      StartT(ST_E_SIGNAL_USB, ST_GetUsbLossDelay());
    } else if (F.bAACFlag) {
      if (F.bAppFlag) enter = false;
      else if (ParkingOn()) enter = true;
      else StartT(ST_E_SIGNAL_ACC, 2);
    } else if (F.bStaticFlag) {
      enter = F.bAppFlag == 0 && ParkingOn();
    }
    UsbBack();
    if (F.bAACFlag == 0) {
      if (Running(ST_E_SIGNAL_ACC)) {
        std::printf("ACC ON, stop ACC timer\n");
        DEVM_Peers().pfRestartAllChannels();
        StopT(ST_E_SIGNAL_ACC);
      }
      // The previous flags are copied after the handler has run, so 1 there and 0 now marks the
      // signal that brought the ignition back.
      if (g_stStPrevFlags.bAACFlag == 1) ResetStatic();
    }
    if (!enter) return s;
    Prep();
    return ST_E_SENCE_PARKING;
  }
  switch (sig) {
    case ST_E_SIGNAL_LOW_BATTERY:
      return F.bUsbOffFlag ? ToLastVideo(ST_E_SIGNAL_LOW_BATTERY, 2) : s;
    case ST_E_SIGNAL_POWERKEY:
      return ToLastVideo(ST_E_SIGNAL_POWERKEY, 2);
    case ST_E_SIGNAL_TIMEOUT:
      return DrivingTimeout(s, v);
    case ST_E_SIGNAL_DEBUG_ST:
      switch (v) {
        case 1: Prep(); return ST_E_SENCE_PARKING;
        // The posted signal is the message the HighTemp scene needs to go on to Close.
        case 2: ST_SendSignal(ST_E_SIGNAL_HIGHTEMP, 0); return ST_E_SENCE_HIGHTEMP;
        case 3: SleepReset(); return ST_E_SENCE_LASTVIDRCD;
        case 4: return ST_E_SENCE_CAMSLEEP;
        case 5: StopVideo(); Wait2s(); return ST_E_SENCE_CLOSE;
        default: return s;
      }
    case ST_E_SIGNAL_STATIC_SHUTDOWN:
      return StaticShutdown(s);
    default:
      return s;
  }
}

u32 ST_ProSignalEvt_Parking(u32 sig, u32 v) {
  const u32 s = ST_E_SENCE_PARKING;
  if (IsStateSignal(sig)) {
    if (F.bHotFlag) {
      HotWait(sig);
      return s;
    }
    if (F.bUsbOffFlag) StartT(ST_E_SIGNAL_USB, ST_GetUsbLossDelay());
    const bool accJustOn = F.bAACFlag == 0 && g_stStPrevFlags.bAACFlag == 1;
    // Ignition off does not end Parking, but its return does, as do motion, the parking switch
    // going off and bAppFlag turning 1.
    const bool stay = !accJustOn && F.bStaticFlag == 1 && ParkingOn() && F.bAppFlag != 1;
    UsbBack();
    return stay ? s : LeaveParking();
  }
  switch (sig) {
    case ST_E_SIGNAL_LOW_BATTERY:
      return (F.bUsbOffFlag || F.bAACFlag) ? ToLastVideo(ST_E_SIGNAL_LOW_BATTERY, 2) : s;
    case ST_E_SIGNAL_POWERKEY:
      StopVideo();
      return ST_E_SENCE_CLOSE;
    case ST_E_SIGNAL_TIMEOUT:
      return DrivingTimeout(s, v);
    case ST_E_SIGNAL_DEBUG_ST:
      switch (v) {
        case 0: return LeaveParking();
        case 2: ST_SendSignal(ST_E_SIGNAL_HIGHTEMP, 0); return ST_E_SENCE_HIGHTEMP;
        case 3: SleepReset(); return ST_E_SENCE_LASTVIDRCD;
        case 4: return ST_E_SENCE_CAMSLEEP;
        case 5: StopVideo(); Prompt(kPromptClose); Wait2s(); return ST_E_SENCE_CLOSE;
        default: return s;
      }
    case ST_E_SIGNAL_STATIC_SHUTDOWN:
      return StaticShutdown(s);
    default:
      return s;
  }
}

u32 ST_ProSignalEvt_HighTemp(u32, u32) {
  g_bIsOneHourRebootPowerOff = 1;
  return ST_E_SENCE_CLOSE;
}

u32 ST_ProSignalEvt_LastVidRcd(u32 sig, u32 v) {
  const u32 s = ST_E_SENCE_LASTVIDRCD;
  const bool oneHour = g_bIsOneHourRebootPowerOff != 0;
  switch (sig) {
    case ST_E_SIGNAL_HIGHTEMP:
      if (!F.bHotFlag) return s;
      StartT(ST_E_SIGNAL_HIGHTEMP, 1);
      return ST_E_SENCE_HIGHTEMP;
    case ST_E_SIGNAL_ACC:
      if (F.bAACFlag != 0 || oneHour) return s;
      BackToNormal();
      return ST_E_SENCE_NORMAL;
    case ST_E_SIGNAL_USB:
      // Power still off closes without waiting for the timer; with the one-hour mark set,
      // returning power closes as well.
      if (F.bUsbOffFlag != 0 || oneHour) return ST_E_SENCE_CLOSE;
      BackToNormal();
      return ST_E_SENCE_NORMAL;
    case ST_E_SIGNAL_LOW_BATTERY:
      return F.bUsbOffFlag ? ST_E_SENCE_CLOSE : s;
    case ST_E_SIGNAL_POWERKEY:
      Prompt(kPromptClose);
      return ST_E_SENCE_CLOSE;
    case ST_E_SIGNAL_TIMEOUT:
      if (v == ST_E_SIGNAL_HIGHTEMP) {
        StartT(ST_E_SIGNAL_HIGHTEMP, 1);
        return ST_E_SENCE_HIGHTEMP;
      }
      // The line is read directly as a last check before closing. If the ignition is back, flag
      // and monitor are set by hand, so the monitor does not report the same switch-on again.
      if (v == ST_E_SIGNAL_ACC && ST_GetAccState()) {
        F.bAACFlag = 0;
        ST_InitMonitor(ST_E_MONITOR_ACC, 1);
        BackToNormal();
        return ST_E_SENCE_NORMAL;
      }
      return ST_E_SENCE_CLOSE;
    case ST_E_SIGNAL_SLEEP:
      return F.bSleepFlag ? ST_E_SENCE_CLOSE : s;
    default:
      return s;
  }
}

u32 ST_ProSignalEvt_CamSleep(u32 sig, u32 v) {
  const u32 s = ST_E_SENCE_CAMSLEEP;
  switch (sig) {
    case ST_E_SIGNAL_ACC:
      if (F.bAACFlag != 0) return s;
      ADC_ResetartVid();
      ulParkingTime = 0;
      F.bStaticFlag = 0;
      ST_InitMonitor(ST_E_MONITOR_GSENSOR, 1);
      ST_InitMonitor(ST_E_MONITOR_SLEEP, 1);
      ST_SendSignal(ST_E_SIGNAL_PARKING_SWITCH, 0);
      return ST_E_SENCE_NORMAL;
    case ST_E_SIGNAL_USB:
    case ST_E_SIGNAL_LOW_BATTERY:
      return F.bUsbOffFlag ? ST_E_SENCE_CLOSE : s;
    case ST_E_SIGNAL_TIMEOUT:
      return v == ST_E_SIGNAL_SLEEP ? ST_E_SENCE_CLOSE : s;
    case ST_E_SIGNAL_SLEEP:
      if (F.bSleepFlag) {
        StopVideo();
        // A repeated sleep signal stops video again but keeps the first 2 s deadline.
        StartT(ST_E_SIGNAL_SLEEP, 2);
      }
      return s;
    default:
      return s;
  }
}

u32 ST_ProSignalEvt_Close(u32, u32) { return ST_E_SENCE_CLOSE; }

// Indexed by scene id, so the order must follow the ST_E_SENCE values.
u32 (*const m_apfSenceHandler[ST_SENCE_NUM])(u32, u32) = {
    ST_ProSignalEvt_Normal,     ST_ProSignalEvt_Parking,  ST_ProSignalEvt_HighTemp,
    ST_ProSignalEvt_LastVidRcd, ST_ProSignalEvt_CamSleep, ST_ProSignalEvt_Close};

void CopyFlags() {
  ST_S_FLAGS& p = g_stStPrevFlags;
  p.bHotFlag = F.bHotFlag.load();
  p.bStaticFlag = F.bStaticFlag.load();
  p.bAACFlag = F.bAACFlag.load();
  p.bLastVidRecFlag = F.bLastVidRecFlag.load();
  p.bPowerOffFlag = F.bPowerOffFlag.load();
  p.bAppFlag = F.bAppFlag.load();
  p.bLowVoltageFlag = F.bLowVoltageFlag.load();
  p.bSleepFlag = F.bSleepFlag.load();
  p.bUsbOffFlag = F.bUsbOffFlag.load();
}

}  // namespace

void ST_ProMonitorMsg(const BSP_S_MSG* msg) {
  if (!msg) return;
  const u32 sig = static_cast<u32>(msg->slParam1), v = static_cast<u32>(msg->slParam2);
  if (sig >= ST_E_SIGNAL_BUTT) return;
  // Monitors send 0 when their condition sets in, while the flags hold 1 for it: ignition off
  // arrives as value 0 and gives bAACFlag 1.
  const u32 notV = v == 0 ? 1 : 0;
  switch (sig) {
    case ST_E_SIGNAL_HIGHTEMP: F.bHotFlag = notV; break;
    case ST_E_SIGNAL_ACC: F.bAACFlag = notV; break;
    case ST_E_SIGNAL_GSENSOR_STATIC: F.bStaticFlag = notV; break;
    case ST_E_SIGNAL_APPFLAG: F.bAppFlag = notV; break;
    case ST_E_SIGNAL_USB: F.bUsbOffFlag = notV; break;
    default: break;
  }
  // The one-shot timer has fired. Its slot is freed before the handler runs, or StartT would take
  // it as running and not arm the same signal again, as the HIGHTEMP timeout needs.
  if (sig == ST_E_SIGNAL_TIMEOUT && v < ST_E_SIGNAL_BUTT) ST_ClearSignalTimer(v);
  const u32 s = ST_GetCurSence();
  std::printf("ST_ProMonitorMsg Signal : (%s) ; Value : (%d), senceId:%d\n", ST_SignalText(sig), v, s);
  const u32 next = s < ST_SENCE_NUM ? m_apfSenceHandler[s](sig, v) : s;
  if (next != s && next < ST_SENCE_NUM) {
    std::printf("[%s] %s - > %s \n", "ST_ProMonitorMsg", ST_SenceText(s), ST_SenceText(next));
    char text[SYSM_LOG_CONTENT_SIZE];
    std::snprintf(text, sizeof text, "%s->%s Hot(%d) Static(%d) ACC(%d) usb(%d) Signal(%d %d)", ST_SenceText(s),
                  ST_SenceText(next), F.bHotFlag.load(), F.bStaticFlag.load(), F.bAACFlag.load(),
                  F.bUsbOffFlag.load(), sig, v);
    SYSM_InsertLog("admin", SYSM_LOG_ST_CHANGE, text);
    ST_SetCurSence(next);
    std::printf("[%s][%d]--senceId=%d\n", "ST_ProMonitorMsg", __LINE__, next);
  }
  // Has to stay after the handler: copied earlier, old and new flags would be equal and the
  // ignition's return would go unnoticed.
  CopyFlags();
}
