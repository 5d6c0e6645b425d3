/* The wake-up engine's side of the voiceprint's plain interface. */
#include "qsk/api/spk_handle.h"

spk_wakeup_peers *spk_WakeupPeers(void) {
  static spk_wakeup_peers peers = {nullptr, nullptr};
  return &peers;
}
