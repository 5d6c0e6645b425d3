// Start-up initialisers, power checks and task entries of device control.
#include "device/devm_entry.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/plat_regs.h"
#include "runtime/bsp_taskloop.h"

namespace {
// GPIO5 (PL061): pin 1 is the external-power detect input. A data read at
// base + (mask << 2) returns the pins of the mask.
constexpr u32 kGpio5Base = 0x20190000;
constexpr u32 kUsbPowerPin = 0x02;
}  // namespace

u32 DEVM_WifiStartupCheck() {
  // WiFi control is not built yet: nothing to check.
  return 0;
}

u32 GSensor_Init() {
  // The G-sensor driver is not built yet: nothing to set up.
  return 0;
}

u32 ADC_IsUsbOn() { return (PLAT_RegRead(kGpio5Base + (kUsbPowerPin << 2)) & kUsbPowerPin) ? 1 : 0; }

void ADC_SetMcuPoweroff() {
  // The power-off path is not built yet: the board stays on.
}

void LED_TASK() {
  // Every 250 ms one message without waiting; no LED is driven yet.
  BSP_ServeQueue(BSP_QUEUE_LED, 250, BSP_MSG_NOWAIT, nullptr);
}

void INT_HandleTask() {
  // Board interrupt events are not built yet; the queue is never read.
  BSP_ParkTask();
}

void UPD_TaskMain() {
  // Wait for the next message, no pause; no message is handled yet.
  BSP_ServeQueue(BSP_QUEUE_UPDATE, 0, BSP_MSG_WAIT, nullptr);
}

void EVTM_Task() {
  // Every 100 ms one message without waiting; no event is handled yet.
  BSP_ServeQueue(BSP_QUEUE_EVTM, 100, BSP_MSG_NOWAIT, nullptr);
}

void CheckTimer_TASK() {
  // Wait for the next message, no pause; no check runs yet.
  for (;;) {
    BSP_S_MSG msg;
    u32 rc = ReceiveMessage(BSP_QUEUE_CTIMER, BSP_MSG_WAIT, 0, &msg);
    if (rc != 0) {
      std::printf("%s recv msg error  \n", "CheckTimer_TASK");
      // A failed waiting receive repeats at once (queue missing or removed).
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

void ST_Task() {
  // 1 ms pause, then wait; no signal is handled yet.
  BSP_ServeQueue(BSP_QUEUE_ST, 1, BSP_MSG_WAIT, nullptr);
}

void DEVM_WifiTask() {
  // WiFi control is not built yet; the queue is never read.
  BSP_ParkTask();
}

void GSENSOR_Task() {
  // The G-sensor task is not built yet; the queue is never read.
  BSP_ParkTask();
}
