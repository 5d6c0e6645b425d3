// The run-time video mode switch: the main and sub encoders and their
// processing channels are stopped, the mode's sizes, rates and JPEG quality
// taken, the ISP frame rate set, and everything started again; the
// snapshot channels keep running.
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <thread>

#include "datm/datm_cfg.h"
#include "media/media_aud.h"
#include "media/media_cfg.h"
#include "media/media_ctrl.h"
#include "media/media_peers.h"
#include "media/media_vid.h"
#include "media/vid_mode.h"

namespace {

// The capture threads see the stop descriptor at once; this only bounds a
// thread stuck in the platform.
constexpr u32 kCaptureJoinMs = 5000;
constexpr u32 kCardWaits = 11;

#define SWITCH_FAIL(...)                              \
  do {                                                \
    std::printf("[%s]-%d: ", "VID_ChangeMode", __LINE__); \
    std::printf(__VA_ARGS__);                         \
  } while (0)

// Steps 2 to 9 of the switch, under the media-control lock.
i32 Switch(u32 mode) {
  const MEDIA_S_PEERS& p = MEDIA_Peers();
  MEDIA_SetRunning(0);
  p.pfStopFrontRecordSwitch();
  // No capture thread may still read a channel that is being replaced.
  if (!MEDIA_WaitCaptureThreads(kCaptureJoinMs)) std::printf("[%s] capture threads still running\n", __func__);
  for (u32 s = 0; s < 2; ++s) {
    const i32 r = MEDIA_StopVidEnc(s);
    if (r != 0) {
      SWITCH_FAIL("MEDIA_StopVidEnc (%d) failed, ret(%d)\n", static_cast<int>(s), r);
      return -1;
    }
  }
  for (u32 s = 0; s < 2; ++s) {
    const i32 r = MEDIA_StopVpssChn(s);
    if (r != 0) {
      SWITCH_FAIL("MEDIA_StopVpssChn (%d) failed, ret(%d)\n", static_cast<int>(s), r);
      return -1;
    }
  }
  MEDIA_GetVidMode(mode);
  for (u32 i = 0; i < kCardWaits && p.pfGetDiskUseable() == 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const i32 fr = MEDIA_SyncIspFrameRate();
  if (fr != 0) {
    std::printf("[HI_MPI_ISP_SetPubAttr] failed with %#x!\n", static_cast<u32>(fr));
    return -1;
  }
  for (u32 s = 0; s < 2; ++s) {
    const i32 r = MEDIA_StartVpssChn(s);
    if (r != 0) {
      SWITCH_FAIL("MEDIA_StartVpssChn (%d) failed, ret(%d)\n", static_cast<int>(s), r);
      return -1;
    }
  }
  for (u32 s = 0; s < 2; ++s) {
    const i32 r = MEDIA_StartVidEnc(s);
    if (r != 0) {
      SWITCH_FAIL("MEDIA_StartVidEnc (%d) failed, ret(%d)\n", static_cast<int>(s), r);
      return -1;
    }
  }
  if (DATM_GetCfgInfo()->ulOemInfo == 0)
    for (u32 region : {0u, 1u, 3u, 4u}) p.pfOsdSetRngPos(region);
  for (u32 region : {6u, 7u}) p.pfOsdSetRngPos(region);
  MEDIA_SetRunning(1);
  MEDIA_StartAiThread();
  MEDIA_StartAencThread();
  MEDIA_StartVidThread();
  p.pfStartFrontRecordSwitch();
  return 0;
}

}  // namespace

i32 VID_ChangeMode(u32 mode) {
  if (mode > 2) return -1;
  std::printf("VID_ChangeMode [%d] start!\n", static_cast<int>(mode));
  MEDIA_LockCtrl();
  const i32 r = Switch(mode);
  MEDIA_UnlockCtrl();
  if (r != 0) return r;
  std::printf("VID_ChangeMode [%d] OK!\n", static_cast<int>(mode));
  return 0;
}
