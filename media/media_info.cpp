// The media records and their start-up clear.
#include "media/media_info.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "media/media_ctrl.h"
#include "media/media_peers.h"
#include "platform/board.h"

// MEDIA_InitInfo zeroes this record together with g_MediaInfo, so it has to run before other code
// fills either of them, or those values are lost.
MEDIA_S_CFG s_MediaCfg;

namespace {
// Atomic, so one task can read the flag while another stores it.
std::atomic<u32> s_equipTest{0};

// Factory files whose presence on the card starts the equipment test.
const char* const kFactoryFiles[] = {
    "/mnt/sd/fac_rtl_hostapd.conf", "/mnt/sd/fac_router.txt", "/mnt/sd/factorytest.conf",
    "/mnt/sd/fac_pc_usb.txt",       "/mnt/sd/fac_pad_usb.txt",
};
}  // namespace

u32 MEDIA_InitInfo() {
  std::memset(&g_MediaInfo, 0, sizeof g_MediaInfo);
  std::memset(&s_MediaCfg, 0, sizeof s_MediaCfg);
  u32 on = 0;
  for (const char* f : kFactoryFiles) {
    // Only existence is tested, so an empty file counts too, and one match is enough.
    if (::access(BOARD_Path(f).c_str(), F_OK) == 0) {
      on = 1;
      break;
    }
  }
  MEDIA_SetEquiptestFlag(on);
  MEDIA_RegisterPeers();
  return 0;
}

void MEDIA_SetEquiptestFlag(u32 on) {
  s_equipTest.store(on);
  std::printf("[MEDIA_SetEquiptestFlag] Set Rtsp flag to %d ...\n", static_cast<int>(on));
  MEDIA_Peers().pfSetAudioSampleLen(on ? 320 : 1024);
}

u32 MEDIA_GetEquiptestFlag() { return s_equipTest.load(); }
