// Orientation of the picture (flip, mirror, the automatic flip by the
// G-sensor), the lens-distortion switch, the ISP frame-rate sync and the
// debug reports of the media shell group.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "media/media_ctrl.h"
#include "media/media_info.h"
#include "media/media_peers.h"
#include "media/media_vid.h"
#include "platform/mpp/mpp_isp.h"
#include "platform/mpp/mpp_vi.h"
#include "platform/mpp/mpp_vpss.h"

// Orientation changes meet in ApplyOrientation, which runs under the media-control lock and only
// once m_mmp_init_finished is set. MEDIA_FM_Mode_Check filters G-sensor readings and passes
// settled ones to MEDIA_SetVpssFlip; MEDIA_SetVpssMirror changes the mirror alone. m_bFlipRotate
// keeps the flip that was last applied to all channels, so that a mirror change can be combined
// with it. The lens, ISP and report functions do not touch this state.
std::atomic<u32> m_bFlipRotate{0};

namespace {

constexpr HI_S32 kGrp = 0;
constexpr u32 kPhyChns = 4;

// The automatic flip's state: calls, orientation (2 unknown) and changes.
u32 s_fmCalls = 0;
// 2 equals neither possible reading (0 or 1), so the first settled reading always reaches
// MEDIA_SetVpssFlip.
u32 s_orientation = 2;
// Counts readings in a row that differ from s_orientation; one that agrees sets it back to 0.
u8 s_orientChanges = 0;

// Sets flip and mirror (flip XOR mirrorValue) on channels 0..3. A channel
// that refuses ends it with 1, and the channels already changed get their
// old attributes back, so the streams never show mixed orientations.
i32 ApplyOrientation(u32 flip, u32 mirrorValue) {
  VPSS_CHN_ATTR_S old[kPhyChns];
  for (u32 c = 0; c < kPhyChns; ++c) {
    HI_S32 r = HI_MPI_VPSS_GetChnAttr(kGrp, static_cast<HI_S32>(c), &old[c]);
    if (r != HI_SUCCESS) {
      std::printf("HI_MPI_VPSS_GetChnAttr failed! ret: %d\n", r);
      for (u32 k = 0; k < c; ++k) HI_MPI_VPSS_SetChnAttr(kGrp, static_cast<HI_S32>(k), &old[k]);
      return 1;
    }
    VPSS_CHN_ATTR_S attr = old[c];
    attr.bFlip = flip ? HI_TRUE : HI_FALSE;
    // Flip 1 with mirror 0 sets both bits, which turns the picture by 180 degrees; flip 1 with
    // mirror 1 leaves only the flip. flip must be 0 or 1 because the XOR takes its whole value.
    attr.bMirror = (flip ^ (mirrorValue ? 1u : 0u)) ? HI_TRUE : HI_FALSE;
    r = HI_MPI_VPSS_SetChnAttr(kGrp, static_cast<HI_S32>(c), &attr);
    if (r != HI_SUCCESS) {
      std::printf("HI_MPI_VPSS_SetChnAttr failed! ret: %d\n", r);
      for (u32 k = 0; k < c; ++k) HI_MPI_VPSS_SetChnAttr(kGrp, static_cast<HI_S32>(k), &old[k]);
      return 1;
    }
  }
  return 0;
}

void Append(char* buf, u32 size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void Append(char* buf, u32 size, const char* fmt, ...) {
  size_t used = std::strlen(buf);
  // buf must already hold a terminated string. A full buffer drops the text, and a nearly full one
  // gets it cut short but still terminated.
  if (used + 1 >= size) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf + used, size - used, fmt, ap);
  va_end(ap);
}

}  // namespace

i32 Media_VI_CheckFlip(u32* out) {
  *out = 0;
  // With the automatic flip off or no G-sensor ready, the answer is success with *out at 0.
  if (!g_MediaInfo.ulFlipMirror || MEDIA_Peers().pfGSensorIsInitOk() == 0) return 0;
  u16 y = 0;
  i32 r = MEDIA_Peers().pfGSensorGetXYZ(nullptr, &y, nullptr);
  if (r != 0) {
    std::printf("[%s] line:%d\n", __func__, __LINE__);
    return r;
  }
  *out = static_cast<i16>(y) <= 0 ? 1 : 0;
  return 0;
}

i32 MEDIA_SetVpssFlip(u32 flip) {
  // A repeated value succeeds without touching the channels, even before the platform is up.
  if (flip == m_bFlipRotate) {
    std::printf("the same mode.\n");
    return 0;
  }
  MEDIA_LockCtrl();
  i32 r = -1;
  if (!m_mmp_init_finished) {
    std::printf("mmp init not finished.\n");
  } else {
    r = ApplyOrientation(flip, g_MediaInfo.ulMirror);
    // Stored only after all channels took it, so a failed flip can be asked for again and is not
    // taken for the same mode.
    if (r == 0) m_bFlipRotate = flip;
  }
  MEDIA_UnlockCtrl();
  return r;
}

i32 MEDIA_SetVpssMirror(u32 mirror) {
  MEDIA_LockCtrl();
  i32 r = -1;
  // The mirror value is not stored here; a later flip takes g_MediaInfo.ulMirror.
  if (!m_mmp_init_finished) std::printf("mmp init not finished.\n");
  else r = ApplyOrientation(m_bFlipRotate, mirror);
  MEDIA_UnlockCtrl();
  return r;
}

i32 MEDIA_FM_Mode_Check() {
  if (MEDIA_Peers().pfGSensorIsInitOk() == 0) return 0;
  // Only every second call with a ready sensor goes on to a reading.
  if (++s_fmCalls % 2 != 0) return 0;
  if (!g_MediaInfo.ulFlipMirror) return 0;
  u16 y = 0;
  i32 r = MEDIA_Peers().pfGSensorGetXYZ(nullptr, &y, nullptr);
  if (r != 0) {
    std::printf("[%s] %d GSensor_GetXYZ failed!\n", "MEDIA_FM_Mode_Check", __LINE__);
    return r;
  }
  // The raw value is signed: 0xFFF0 is -16 and gives 1, 0 also gives 1, and 16 gives 0.
  const u32 now = static_cast<i16>(y) <= 0 ? 1 : 0;
  if (now == s_orientation) {
    s_orientChanges = 0;
    return 0;
  }
  // Three differing readings in a row, spread over six calls, are needed before the picture turns,
  // so a short shake does not flip it.
  if (++s_orientChanges < 3) return 0;
  // On a failure the count stays, so the next differing reading tries again at once.
  if (MEDIA_SetVpssFlip(now) == 0) {
    s_orientation = now;
    s_orientChanges = 0;
  }
  return 0;
}

i32 MEDIA_SetViLdc(u32 on) {
  VI_LDC_ATTR_S attr{};
  attr.bEnable = on ? HI_TRUE : HI_FALSE;
  attr.stAttr.enViewType = 0;
  attr.stAttr.s32CenterXOffset = 0;
  attr.stAttr.s32CenterYOffset = 0;
  attr.stAttr.s32Ratio = 255;
  HI_S32 r = HI_MPI_VI_SetLDCAttr(0, &attr);
  if (r != HI_SUCCESS) {
    std::printf("Set vi LDC attr err:0x%x\n", static_cast<u32>(r));
    return -1;
  }
  return 0;
}

i32 MEDIA_SyncIspFrameRate() {
  ISP_PUB_ATTR_S pub{};
  // The attributes are read first so that the write below changes nothing but the frame rate.
  HI_S32 r = HI_MPI_ISP_GetPubAttr(0, &pub);
  if (r != HI_SUCCESS) {
    std::printf("get ISP pub Attr failed! ret: %d\n", r);
    return 1;
  }
  const float want = static_cast<float>(s_MediaCfg.ulFrameRate);
  if (pub.f32FrameRate == want) {
    std::printf(" fps is the same! ");
    return 0;
  }
  pub.f32FrameRate = want;
  r = HI_MPI_ISP_SetPubAttr(0, &pub);
  if (r != HI_SUCCESS) {
    std::printf("set ISP pub Attr failed! ret: %d\n", r);
    return 1;
  }
  return 0;
}

void MEDIA_DBG_GetTimeStampInfo(char* buf, u32 size) {
  Append(buf, size, "\n+++++++++TimeStamp Info+++++++++++++\n");
}

void MEDIA_DBG_GetExpInfo(char* buf, u32 size) {
  ISP_EXPOSURE_ATTR_S exp{};
  Append(buf, size, "\n+++++++++ ISP Exp Info +++++++++\n");
  // The heading is already in buf at this point, so a failed read leaves a report with the heading
  // alone.
  if (HI_MPI_ISP_GetExposureAttr(0, &exp) != HI_SUCCESS) {
    std::printf("[%s]-%d: ", __func__, __LINE__);
    std::printf("HI_MPI_ISP_GetExposureAttr failed!");
    return;
  }
  Append(buf, size, "bByPass:%d enOpType:%d\n", exp.bByPass, static_cast<int>(exp.enOpType));
  Append(buf, size, "u8Compensation:%d u16HistRatioSlope:%d u8MaxHistOffset:%d\n", exp.stAuto.u8Compensation,
         exp.stAuto.u16HistRatioSlope, exp.stAuto.u8MaxHistOffset);
}

void MEDIA_DBG_GetCmosState(char* buf, u32 size) {
  ISP_EXP_INFO_S info{};
  // The query comes before the heading, so a failure adds nothing to buf.
  if (HI_MPI_ISP_QueryExposureInfo(0, &info) != HI_SUCCESS) return;
  Append(buf, size, "\n+++++++++CMOS State+++++++++++++\n");
  Append(buf, size,
         "\n\tu32ExpTime: %d\n\tu32AGain: %d\n\tu32DGain: %d\n\tu32ISPDGain: %d\n\tu32Exposure: %d\n\tu8AveLum: "
         "%d\n\tbExposureIsMAX: %d",
         static_cast<int>(info.u32ExpTime), static_cast<int>(info.u32AGain), static_cast<int>(info.u32DGain),
         static_cast<int>(info.u32ISPDGain), static_cast<int>(info.u32Exposure), info.u8AveLum, info.bExposureIsMAX);
}
