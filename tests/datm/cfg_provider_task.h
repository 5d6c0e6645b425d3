// The CFGPVD task as the tests run it: the configuration providers
// registered and a thread serving queue 5 (DATM_CFGPVD_QUEUE, which the test
// has created) until Stop.
#pragma once

#include <thread>

#include "datm/datm_provider_cfg.h"
#include "runtime/bsp_msg.h"

class CfgProviderTask {
 public:
  void Start() {
    DATM_CfgProviderRegisterAll();
    thread_ = std::thread([] {
      for (;;) {
        BSP_S_MSG msg;
        if (ReceiveMessage(DATM_CFGPVD_QUEUE, BSP_MSG_WAIT, 0, &msg) != 0) continue;
        if (msg.usMsgID == kStop) break;
        DATMCfgProviderHandleMsg(&msg);
      }
    });
  }
  void Stop() {
    if (!thread_.joinable()) return;
    SendMessage(0, DATM_CFGPVD_QUEUE, kStop, 0, 0, 0);
    thread_.join();
  }

 private:
  static constexpr u16 kStop = 0xFFFF;
  std::thread thread_;
};
