// The LED task: blink tick, mode requests and the power-controller pulse
// trains.
#include "device/led.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "device/adc_power.h"
#include "platform/plat_regs.h"
#include "runtime/bsp_msg.h"
#include "runtime/bsp_msg_id.h"
#include "sysm/sysm_model.h"

namespace {

// GPIO5 data registers addressed with the bit mask; the pins are active low.
constexpr u32 kPowerData = 0x20190200, kPowerBit = 0x80;
constexpr u32 kParkingData = 0x20190100, kParkingBit = 0x40;
constexpr u32 kGpio5Dir = 0x20190400;
constexpr u32 kPowerMux = 0x200F0128, kParkingMux = 0x200F0124;

constexpr u32 kTickMs = 250;
constexpr u32 kPulseMs = 40, kFirstPulseGapMs = 120;
constexpr u32 kStartPulses = 10;
constexpr u32 kModelPulseLine = SYSM_MODEL_TARN2S_PLEXARIONS;

// Half periods of the blink modes 2..6, and pulses of the modes 7..14.
constexpr u32 kHalfPeriod[] = {1, 2, 4, 8, 12};
constexpr u32 kPulses[] = {7, 0, 2, 1, 6, 5, 4, 3};

// The table is written by the LED task; the check-timer task initialises it
// too when it starts, so every access holds the lock.
std::mutex g_lock;
LED_S_TABLE m_stLedTable;
// The pulse count of the previous train (only the LED task sends trains,
// apart from start-up).
u32 g_lastPulses = 0;

void led_power_light() { PLAT_RegWrite(kPowerData, 0); }
void led_power_dark() { PLAT_RegWrite(kPowerData, kPowerBit); }
void led_parking_light() { PLAT_RegWrite(kParkingData, 0); }
void led_parking_dark() { PLAT_RegWrite(kParkingData, kParkingBit); }

void InitRecord(u32 id, void (*on)(), void (*off)()) {
  LED_S_RECORD& r = m_stLedTable.astLed[id];
  r = LED_S_RECORD{};
  r.ulValid = 1;
  r.ulId = id;
  r.ulMode = LED_MODE_OFF;
  r.pfOn = on;
  r.pfOff = off;
}

void SetBits(u32 addr, u32 bits) { PLAT_RegWrite(addr, PLAT_RegRead(addr) | bits); }

bool Blinking(const LED_S_RECORD& r) {
  return r.ulValid && r.pfOn && r.pfOff && r.ulMode >= LED_MODE_BLINK_1 && r.ulMode <= LED_MODE_BLINK_12_1;
}

void Tick() {
  for (LED_S_RECORD& r : m_stLedTable.astLed) {
    if (!Blinking(r) || ++r.ulTickCnt < r.ulHalfPeriod) continue;
    r.ulTickCnt = 0;
    if (r.ulPhase) {
      r.pfOff();
      r.ulPhase = 0;
      if (r.ulMode == LED_MODE_BLINK_12_1) r.ulTickCnt = r.ulHalfPeriod - 1;  // off for one tick
    } else {
      r.pfOn();
      r.ulPhase = 1;
    }
  }
}

// Applies one request with the table locked; returns the pulse count of a
// pulse mode (sent after the lock is dropped), else -1.
int Apply(u32 led, u32 mode) {
  if (led > LED_ID_MAX || mode > LED_MODE_MAX) {
    std::printf("?? %s %d, (%d %d) error!\n", "LED_TASK", __LINE__, static_cast<int>(led), static_cast<int>(mode));
    return -1;
  }
  if (SYSM_GetCurProductModel() == kModelPulseLine && mode < LED_MODE_PULSE_7) return -1;
  LED_S_RECORD& r = m_stLedTable.astLed[led];
  if (!r.ulValid || !r.pfOn || !r.pfOff) {
    std::printf("?? %s %d, led(%d) not init!\n", "LED_TASK", __LINE__, static_cast<int>(led));
    return -1;
  }
  if (mode >= LED_MODE_PULSE_7) return static_cast<int>(kPulses[mode - LED_MODE_PULSE_7]);
  if (mode <= LED_MODE_OFF) {
    r.ulMode = mode;
    r.ulTickCnt = 0;
    (mode == LED_MODE_ON ? r.pfOn : r.pfOff)();
    return -1;
  }
  // LEDs in the same blink mode start their phase together.
  r.ulMode = mode;
  for (LED_S_RECORD& o : m_stLedTable.astLed) {
    if (!o.ulValid || !o.pfOn || o.ulMode != mode) continue;
    o.ulHalfPeriod = kHalfPeriod[mode - LED_MODE_BLINK_1];
    o.ulTickCnt = 0;
    o.ulPhase = 1;
    o.pfOn();
  }
  return -1;
}

}  // namespace

u32 LED_SetMode(u32 led, u32 mode) { return SendMessage(BSP_QUEUE_LED, BSP_QUEUE_LED, LED_SET_MODE, 0, led, mode); }

u32 LED_GetMode(u32 led) {
  if (led >= LED_RECORDS) return 0;
  std::lock_guard<std::mutex> l(g_lock);
  return m_stLedTable.astLed[led].ulMode;
}

void LED_PowerInit() {
  PLAT_RegWrite(kPowerMux, 1);
  SetBits(kGpio5Dir, kPowerBit);
  InitRecord(LED_ID_POWER, led_power_light, led_power_dark);
}

void LED_ParkingInit() {
  SetBits(kParkingMux, 1);
  SetBits(kGpio5Dir, kParkingBit);
  InitRecord(LED_ID_PARKING, led_parking_light, led_parking_dark);
}

void LED_InitTable() {
  std::lock_guard<std::mutex> l(g_lock);
  std::memset(&m_stLedTable, 0, sizeof m_stLedTable);
  m_stLedTable.ulHead = 1;
  LED_PowerInit();
  LED_ParkingInit();
}

void led_McuPowerCtrl(u32 pulses) {
  std::printf("[%s] led:%d\n", "led_McuPowerCtrl", static_cast<int>(pulses));
  if (pulses == 0) {
    led_power_dark();
  } else {
    led_power_light();
    ADC_DelayMs(g_lastPulses != 0 ? kPulseMs : kFirstPulseGapMs);
    for (u32 i = 0; i < pulses; ++i) {
      led_power_dark();
      ADC_DelayMs(kPulseMs);
      led_power_light();
      ADC_DelayMs(kPulseMs);
    }
  }
  g_lastPulses = pulses;
}

void LED_TaskStep() {
  int pulses = -1;
  {
    std::lock_guard<std::mutex> l(g_lock);
    Tick();
    BSP_S_MSG msg;
    if (ReceiveMessage(BSP_QUEUE_LED, BSP_MSG_NOWAIT, 0, &msg) == 0 && msg.usMsgID == LED_SET_MODE)
      pulses = Apply(static_cast<u32>(msg.slParam1), static_cast<u32>(msg.slParam2));
  }
  // The task is busy for the whole train; the table is free meanwhile.
  if (pulses >= 0) led_McuPowerCtrl(static_cast<u32>(pulses));
}

void LED_TASK() {
  std::printf("Start LED_TASK !\n");
  LED_InitTable();
  if (SYSM_GetCurProductModel() == kModelPulseLine) led_McuPowerCtrl(kStartPulses);
  for (;;) {
    ADC_DelayMs(kTickMs);
    LED_TaskStep();
  }
}
