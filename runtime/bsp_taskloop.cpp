// Task receive loops.
#include "runtime/bsp_taskloop.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

void BSP_ServeQueue(u32 queueIdx, u32 pauseMs, u32 flags, BSP_MSG_HANDLER handle, u32 errorPauseMs,
                    const char* taskName) {
  for (;;) {
    if (pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    BSP_S_MSG msg;
    u32 rc = ReceiveMessage(queueIdx, flags, 0, &msg);
    if (rc != 0) {
      // A waiting receive fails only when the queue is missing or removed;
      // such a failure repeats at once, so a task must not spin on it.
      bool spins = rc != BSP_RECV_NOTHING || flags == BSP_MSG_WAIT;
      if (spins && taskName) std::printf("%s recv msg error  \n", taskName);
      u32 ms = spins && errorPauseMs < 10 ? 10 : errorPauseMs;
      if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      continue;
    }
    if (handle) handle(&msg);
  }
}

void BSP_ParkTask() {
  for (;;) sleep(10000);
}
