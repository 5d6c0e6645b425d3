// Supply readings and power-off through the board's power controller.
#include "device/adc_power.h"

#include <sys/select.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "device/devm_peers.h"
#include "device/gsensor.h"
#include "media/media_info.h"
#include "platform/plat_regs.h"
#include "runtime/bsp_msg.h"
#include "sysm/sysm_runtime.h"

// Reads external power and supply voltage through board registers, asks the power controller to
// cut the power, and stops or restarts recording around that. ADC_SetMcuPoweroff can be called
// directly or as the open function of the "Power" scene resource; it arms the G-sensor when
// external power is present, sends its pulse train and falls back to a quiet reboot. ADC_StopVid
// and ADC_ResetartVid lower and raise the shared g_MediaInfo.ulPowerFlag. Recording, prompts,
// scene and reboot are reached through DEVM_Peers.
volatile u32 g_bIsOneHourRebootPowerOff = 0;
float m_fRealVolt = 0;

namespace {

// GPIO5 (data registers addressed with the bit mask): bit 1 external power
// present, bit 3 the power-off request line.
constexpr u32 kGpio5Base = 0x20190000;
constexpr u32 kUsbPowerPin = 0x02;
// The mask 0x08 shifted left by two gives the offset 0x20 from the GPIO5 base, so an access here
// concerns bit 3 alone.
constexpr u32 kRequestLine = 0x20190020, kRequestHigh = 0x08;
// Image sensor power: GPIO1 bit 7.
constexpr u32 kSensorPower = 0x20150200;
// Low-speed ADC.
constexpr u32 kAdcConfig = 0x200B0000, kAdcStart = 0x200B001C, kAdcResult = 0x200B000C;
constexpr u32 kAdcConfigValue = 0xFF020100;

constexpr u32 kPulses = 10, kPulseMs = 42, kPulseGapMs = 2000;
constexpr u32 kWakeV0Mg = 1100, kWakeV1Mg = 70, kHighGOffMg = 20000;
constexpr u32 kPromptClose = 11;
constexpr u32 kScenePark = 1;

// Atomic, so a caller asking for the last value reads a whole one while another caller stores a
// new conversion. It is 0 until the first conversion.
std::atomic<float> g_lastVolt{0};
std::atomic<u32> m_WifiStatus{0};

// The cancel branch needs both the parking switch and a 1 from ADC_IsCrashCancel. Otherwise the
// threshold follows the chip type, 70 mg for type 1 and 1100 mg for the others, and slope
// detection is switched on.
void ArmWakeUp() {
  if (g_MediaInfo.ulParkingSwitch && ADC_IsCrashCancel() == 1) {
    std::printf("\ncancel crash!\n");
    GSensor_Set_HighG(kHighGOffMg);
    GSensor_DisableSlope();
    return;
  }
  GSensor_Set_HighG(GSensor_GetChipType() == 1 ? kWakeV1Mg : kWakeV0Mg);
  GSensor_EnableSlope();
}

}  // namespace

// The address is 0x20190000 + (0x02 << 2) = 0x20190008, which selects bit 1 of the port.
u32 ADC_IsUsbOn() { return (PLAT_RegRead(kGpio5Base + (kUsbPowerPin << 2)) & kUsbPowerPin) ? 1 : 0; }

float ADC_GetVoltage(u32 fresh) {
  if (!fresh) return g_lastVolt;
  PLAT_RegWrite(kAdcConfig, kAdcConfigValue);
  PLAT_RegWrite(kAdcStart, 1);
  // No ready flag is polled; the fixed wait gives the conversion time to finish, so a fresh
  // reading blocks the caller for about 100 ms.
  ADC_DelayMs(100);
  u32 result = PLAT_RegRead(kAdcResult);
  // A result of 128 gives 128 * 6.6 / 256 = 3.3 V, and 194 gives about 5.0 V.
  float volts = static_cast<float>(result * 3.3 * 2 / 256);
  g_lastVolt = volts;
  return volts;
}

u32 ADC_GetUsbLossDelay() { return 1; }

u32 ADC_IsCrashCancel() { return 0; }

void ADC_DelayMs(u32 ms) {
  // The deadline is fixed once on the steady clock, so neither signals nor a change of the system
  // time stretch the wait. If 2000 ms are interrupted after 500, the next select gets 1 s and
  // 500000 us.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    timeval tv{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
    if (select(0, nullptr, nullptr, nullptr, &tv) == 0 || errno != EINTR) return;
  }
}

void ADC_SetMcuPoweroff() {
  // One request at a time: a second caller (the start-up check and the
  // first external-power check can both find the power gone) would mix its
  // pulses into the running train and garble the code the controller counts.
  static std::atomic<bool> s_running{false};
  // exchange returns the previous value, so of several simultaneous callers exactly one sees false
  // and goes on.
  if (s_running.exchange(true)) {
    std::printf("Close... already requested\n");
    return;
  }
  // Clears the flag on leaving the function, also when the reboot call returns. It is created
  // after the test above, so a refused caller does not clear the flag of the running request.
  struct Release {
    ~Release() { s_running = false; }
  } release;
  u32 usbOn = ADC_IsUsbOn();
  if (usbOn) ArmWakeUp();
  std::printf("Close...   IsUsbOn=%d\n", usbOn);
  ADC_DelayMs(5);
  PLAT_RegRead(kRequestLine);
  std::printf("[%s][%d]---g_bIsOneHourRebootPowerOff = %d\n", __func__, __LINE__, g_bIsOneHourRebootPowerOff);
  // A normal round takes 42 + 42 + 2000 ms, so ten last about 20.8 s, with one low phase of 42 ms
  // in each. With the flag set the line stays high for 20 s. The flag is read again every round,
  // so a change takes effect at the next one.
  for (u32 i = 0; i < kPulses; ++i) {
    if (g_bIsOneHourRebootPowerOff == 0) {
      PLAT_RegWrite(kRequestLine, kRequestHigh);
      ADC_DelayMs(kPulseMs);
      PLAT_RegWrite(kRequestLine, 0);
      ADC_DelayMs(kPulseMs);
    }
    PLAT_RegWrite(kRequestLine, kRequestHigh);
    ADC_DelayMs(kPulseGapMs);
  }
  // Still running: the controller kept the power on.
  DEVM_Peers().pfQuietReboot(DEVM_Peers().pfGetCurScene() == kScenePark ? 1 : 0);
}

i32 ADC_RegResDrv() {
  // Static, so the pointer handed to the scene machine stays valid after this function returns.
  static const ST_S_RES_DRV stPowerResDrv{"Power", 1, 5, 0, [] {
                                            ADC_SetMcuPoweroff();
                                            return 0;
                                          }, nullptr};
  return DEVM_Peers().pfRegRes(&stPowerResDrv);
}

void ADC_StopVid() {
  std::printf("ADC_StopVid in, bIsPowerOn=%d state:%d\n", static_cast<int>(g_MediaInfo.ulPowerFlag),
              static_cast<int>(g_MediaInfo.ulUsbPowerState));
  g_MediaInfo.ulPowerFlag = 0;
  // Read, mask and write back, so that only bit 7 is cleared.
  PLAT_RegWrite(kSensorPower, PLAT_RegRead(kSensorPower) & ~0x80u);
  DEVM_S_PEERS& p = DEVM_Peers();
  p.pfStopAllChannels();
  p.pfStopRecFile();
  p.pfPlayPrompt(kPromptClose);
  SendMessage(BSP_QUEUE_MMC, BSP_QUEUE_WEB, SYSM_POWER_DOWN_PUSH, 0, 0, 0);
  SYSM_UpdateRunTime();
  // Requested after the stops and the run-time update so that their writes are covered; the pause
  // that follows gives the flush some time.
  p.pfRequestSync();
  ADC_DelayMs(50);
  std::printf("Save OK..\n");
  std::printf("Will Close...\n");
}

void ADC_ResetartVid() {
  std::printf("ADC_ResetartVid...\n");
  // The recording file is started before the channels, and the power flag is raised only after
  // both calls have returned.
  DEVM_Peers().pfStartRecFile();
  DEVM_Peers().pfRestartAllChannels();
  g_MediaInfo.ulPowerFlag = 1;
  std::printf("ADC_ResetartVid end.\n");
}

void ADC_PrintPowerInfo(char* text) {
  if (!text) return;
  // This new conversion is printed as "Real", while m_fRealVolt appears as "Volt".
  float volts = ADC_GetVoltage(1);
  std::snprintf(text, 128, "Volt:%f Real:%f State:%d Time:%d UsbOn:%d\n", static_cast<double>(m_fRealVolt),
                static_cast<double>(volts), static_cast<int>(g_MediaInfo.ulUsbPowerState), ADC_GetUsbLossDelay(),
                ADC_IsUsbOn());
}

void DEVM_SetWifiStatus(u32 state) { m_WifiStatus = state; }

u32 DEVM_WifiCfgHook(const char*, u32, const char*, u32) { return 0; }
