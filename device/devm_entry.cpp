// Start-up initialisers, power checks and task entries of device control.
#include "device/devm_entry.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "runtime/bsp_taskloop.h"

u32 DEVM_WifiStartupCheck() {
  // WiFi control is not built yet: nothing to check.
  return 0;
}

void LED_TASK() {
  // Every 250 ms one message without waiting; no LED is driven yet.
  BSP_ServeQueue(BSP_QUEUE_LED, 250, BSP_MSG_NOWAIT, nullptr);
}

void UPD_TaskMain() {
  // Wait for the next message, no pause; no message is handled yet.
  BSP_ServeQueue(BSP_QUEUE_UPDATE, 0, BSP_MSG_WAIT, nullptr);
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
