// The video pipeline's start-up and tear-down, the per-stream helpers and
// the clip rectangle. Orientation, lens correction, the ISP frame-rate sync
// and the debug reports are media_orient.cpp.
#include "media/media_vid.h"

#include <cstdio>
#include <initializer_list>

#include "media/media_ctrl.h"
#include "media/media_info.h"
#include "media/media_peers.h"
#include "media/media_venc.h"
#include "media/vid_mode.h"
#include "platform/mpp/mpp_sys.h"
#include "platform/mpp/mpp_vi.h"
#include "platform/mpp/mpp_vpss.h"
#include "sensor/ov4689.h"

namespace {

// Runs the hardware video chain on processing group 0, building it from the input towards the
// encoders and taking it down from the encoders towards the input. media_vid_Init settles the
// orientation first, then starts the input, the group, the snapshot part, both stream channels and
// both encoders, and last the capture thread that reads them. The per-stream helpers it calls also
// stand alone, so one stream can be restarted. Sizes, rate mode and clip rectangle come from
// s_MediaCfg at each start, so a changed setting has no effect on a channel already running.
constexpr HI_S32 kGrp = 0;
constexpr u32 kViNormValue = 2;
// The tear-down's wait for the capture threads; they see the stop
// descriptor at once, so this only bounds a thread stuck in the platform.
constexpr u32 kCaptureJoinMs = 5000;

#define VID_PRT(...)                                        \
  do {                                                      \
    std::printf("[%s]-%d: ", "media_vid_Init", __LINE__);   \
    std::printf(__VA_ARGS__);                               \
  } while (0)

// Evaluates the call once, prints a non-zero result and carries on, so one failing step does not
// keep the later stages from being released.
#define UNINIT_STEP(call)                                                                   \
  do {                                                                                      \
    HI_S32 r_ = (call);                                                                     \
    if (r_ != 0) std::printf("[%s] %d ret:%x \n", "media_mpp_UnInit", __LINE__, static_cast<u32>(r_)); \
  } while (0)

// Static storage matters: the queued task receives only this address and may run after
// MEDIA_StartVidThread has returned.
const MEDIA_S_VID_THREAD_ARG kVidThreadArg{1, 2};

// The pool task "MediaVid". It is counted as a capture thread from the
// moment it is queued, so a tear-down also waits for one not yet started.
void VidThreadTask(UPTR arg) {
  SAMPLE_COMM_VENC_GetVencStreamProc(BSP_WordToPtr<const MEDIA_S_VID_THREAD_ARG>(arg));
  MEDIA_CaptureThreadLeave();
}

// Attributes of processing channels 0..3 with the current orientation.
VPSS_CHN_ATTR_S ChnAttr() {
  VPSS_CHN_ATTR_S a{};
  // Read once, so that flip and mirror below come from the same state even if the atomic changes
  // meanwhile.
  const u32 flip = m_bFlipRotate;
  a.bFlip = flip ? HI_TRUE : HI_FALSE;
  // Turning the picture over needs flip and mirror together, so a configured mirror cancels the
  // second: flip 1 with mirror 0 gives 1, flip 1 with mirror 1 gives 0.
  a.bMirror = (flip ^ (g_MediaInfo.ulMirror ? 1u : 0u)) ? HI_TRUE : HI_FALSE;
  a.s32SrcFrameRate = -1;
  a.s32DstFrameRate = -1;
  return a;
}

VPSS_CHN_MODE_S ChnMode(u32 w, u32 h, u32 compress) {
  return VPSS_CHN_MODE_S{1, w, h, HI_FALSE, PIXEL_FORMAT_YUV_SEMIPLANAR_420, compress};
}

// 4:2:0 pictures share one chroma sample between two columns and two rows, hence even values: 639
// becomes 640, 640 stays.
u32 EvenUp(u32 v) { return (v + 1) & ~1u; }

bool InputSize(u32* w, u32* h) {
  SIZE_S in{};
  if (SAMPLE_COMM_SYS_GetPicSize(s_MediaCfg.ulNorm, s_MediaCfg.ulViPicSize, &in) != HI_SUCCESS) {
    std::printf("SAMPLE_COMM_SYS_GetPicSize failed!\n");
    return false;
  }
  *w = in.u32Width;
  *h = in.u32Height;
  return true;
}

}  // namespace

i32 MEDIA_StartVidThread() {
  COM_S_THREAD_POOL* pool = nullptr;
  MEDIA_GetThreadPool(&pool);
  // Counted before queueing, because the task may run and leave before the add call returns.
  // Without a pool, or when the add fails, no task will ever leave, so the count is taken back
  // here.
  MEDIA_CaptureThreadEnter();
  if (!pool || COM_ThreadPoolAddTask(pool, "MediaVid", VidThreadTask, BSP_PtrToWord(&kVidThreadArg)) != 0) {
    MEDIA_CaptureThreadLeave();
    std::printf("Create MediaVid ThreadPool failed!!!!!!!!!!!!!!!\n");
    return -1;
  }
  return 0;
}

bool MEDIA_ClipToCrop(const u32 rect[4], u32 inW, u32 inH, u32 crop[4]) {
  // The 64-bit product cannot overflow, and the division truncates: 3333 on a 1920 wide input
  // gives 639.
  const u32 x = static_cast<u32>(static_cast<u64>(rect[0]) * inW / 10000);
  const u32 y = static_cast<u32>(static_cast<u64>(rect[1]) * inH / 10000);
  const u32 w = static_cast<u32>(static_cast<u64>(rect[2]) * inW / 10000);
  const u32 h = static_cast<u32>(static_cast<u64>(rect[3]) * inH / 10000);
  // A rectangle covering everything (0, 0, 10000, 10000) and one whose width or height scales to 0
  // both mean no crop, so an all-zero setting shows the full picture.
  const bool cut = (x + y != 0 || w != inW || h != inH) && w != 0 && h != 0;
  if (!cut) {
    crop[0] = crop[1] = 0;
    crop[2] = EvenUp(inW);
    crop[3] = EvenUp(inH);
    return false;
  }
  crop[0] = EvenUp(x);
  crop[1] = EvenUp(y);
  crop[2] = EvenUp(w);
  crop[3] = EvenUp(h);
  // Rounding up can reach past the picture: keep the crop inside it.
  for (u32 i = 0; i < 2; ++i) {
    const u32 full = i == 0 ? inW : inH;
    // This must run before the size check below, whose subtraction would wrap if the origin lay
    // beyond the edge. An origin rounded to 1920 on a 1920 wide input moves back to 1918.
    if (crop[i] >= full) crop[i] = full >= 2 ? (full - 2) & ~1u : 0;
    // On 1520 lines, y 125 and h 9875 give 19 and 1501, rounded to 20 and 1502. Their sum, 1522,
    // passes the edge, so the height becomes 1500.
    if (crop[i] + crop[i + 2] > full) crop[i + 2] = (full - crop[i]) & ~1u;
  }
  return true;
}

i32 MEDIA_SetClipRect(const u32 rect[4]) {
  if (!rect || rect[0] + rect[2] > 10000 || rect[1] + rect[3] > 10000) {
    std::printf("[%s] clip rect leaves the picture\n", __func__);
    return 1;
  }
  for (u32 i = 0; i < MEDIA_CLIP_RECT_WORDS; ++i) s_MediaCfg.aulClipRect[i] = rect[i];
  return 0;
}

i32 MEDIA_StartSnapVpssChn(u32 chn, u32 w, u32 h) {
  VPSS_CHN_ATTR_S attr = ChnAttr();
  VPSS_CHN_MODE_S mode = ChnMode(w, h, 0);
  return SAMPLE_COMM_VPSS_EnableChn(kGrp, static_cast<HI_S32>(chn), &attr, &mode, nullptr);
}

i32 MEDIA_StartVpssChn(u32 stream) {
  if (stream > 1) return -1;
  VPSS_CHN_ATTR_S attr = ChnAttr();
  if (stream == 1) {
    u32 w = 0, h = 0;
    if (VID_GetPicSize(s_MediaCfg.ulSubPicSize, &w, &h) != 0) return -1;
    std::printf("W(%d) H(%d)\n", static_cast<int>(w), static_cast<int>(h));
    VPSS_CHN_MODE_S mode = ChnMode(w, h, 1);
    return SAMPLE_COMM_VPSS_EnableChn(kGrp, 1, &attr, &mode, nullptr) == HI_SUCCESS ? 0 : -1;
  }
  u32 tw = 0, th = 0, inW = 0, inH = 0;
  if (VID_GetPicSize(s_MediaCfg.ulMainPicSize, &tw, &th) != 0 || !InputSize(&inW, &inH)) return -1;
  if (inW == 0 || inH == 0) {
    std::printf("SAMPLE_COMM_SYS_GetPicSize DIS_DELTA invalid!\n");
    return -1;
  }
  const u32* r = s_MediaCfg.aulClipRect;
  std::printf("%s %d\n", __func__, __LINE__);
  std::printf("aulCilpRect:%d %d %d %d \n", static_cast<int>(r[0]), static_cast<int>(r[1]), static_cast<int>(r[2]),
              static_cast<int>(r[3]));
  u32 c[4];
  VPSS_CROP_INFO_S crop{};
  // MEDIA_ClipToCrop fills c in both cases, so the rectangle below holds the full picture when the
  // crop is disabled.
  crop.bEnable = MEDIA_ClipToCrop(r, inW, inH, c) ? HI_TRUE : HI_FALSE;
  crop.enCropCoordinate = 1;
  crop.stCropRect = RECT_S{static_cast<HI_S32>(c[0]), static_cast<HI_S32>(c[1]), c[2], c[3]};
  HI_S32 ret = HI_MPI_VPSS_SetChnCrop(kGrp, 3, &crop);
  if (ret != HI_SUCCESS) {
    std::printf("vpss set chn crop failed:%x\n", static_cast<u32>(ret));
    return -1;
  }
  // Channel 3 is set to the input size whatever the clip rectangle is; reaching the main size is
  // left to channel 4.
  VPSS_CHN_MODE_S mode = ChnMode(inW, inH, 1);
  if (SAMPLE_COMM_VPSS_EnableChn(kGrp, 3, &attr, &mode, nullptr) != HI_SUCCESS) {
    std::printf("Enable vpss chn failed!\n");
    return -1;
  }
  if (HI_MPI_VPSS_SetChnNR(kGrp, 3, HI_TRUE) != HI_SUCCESS) {
    std::printf("Enable vpss chn NR failed!\n");
    return -1;
  }
  VPSS_EXT_CHN_ATTR_S ext{3, tw, th, -1, -1, PIXEL_FORMAT_YUV_SEMIPLANAR_420, 1};
  // Channel 4 draws on channel 3, which must therefore be enabled first. It gets no attributes of
  // its own, so its flip and mirror are those of channel 3.
  if (SAMPLE_COMM_VPSS_EnableChn(kGrp, 4, nullptr, nullptr, &ext) != HI_SUCCESS) {
    std::printf("Enable vpss chn failed!\n");
    return -1;
  }
  return 0;
}

i32 MEDIA_StopVpssChn(u32 stream) {
  if (stream > 1) return -1;
  // For stream 0 only channel 4 stops here; channel 3 stays enabled until media_mpp_UnInit.
  return SAMPLE_COMM_VPSS_DisableChn(kGrp, stream == 0 ? 4 : 1) == HI_SUCCESS ? 0 : -1;
}

i32 MEDIA_StartVidEnc(u32 stream) {
  if (stream > 1) return -1;
  const u32 size = stream == 0 ? s_MediaCfg.ulMainPicSize : s_MediaCfg.ulSubPicSize;
  const u32 vpssChn = stream == 0 ? 4 : 1;
  if (SAMPLE_COMM_VENC_Start(stream, PT_H264, s_MediaCfg.ulNorm, size, s_MediaCfg.ulRcMode, 0) != 0 ||
      SAMPLE_COMM_VENC_BindVpss(stream, kGrp, vpssChn) != 0) {
    std::printf("[%s]-%d: ", __func__, __LINE__);
    std::printf("Start Venc(%d) failed!\n", static_cast<int>(stream));
    return -1;
  }
  return 0;
}

i32 MEDIA_StopVidEnc(u32 stream) {
  if (stream > 1) return -1;
  const u32 vpssChn = stream == 0 ? 4 : 1;
  // The encoder is cut off from its source before it stops. Failures are only printed, so the
  // second step runs regardless.
  if (SAMPLE_COMM_VENC_UnBindVpss(stream, kGrp, vpssChn) != 0)
    std::printf("SAMPLE_COMM_VENC_UnBindVpss failed, %d %d\n", kGrp, static_cast<int>(vpssChn));
  if (SAMPLE_COMM_VENC_Stop(stream) != 0)
    std::printf("SAMPLE_COMM_VENC_Stop failed, %d %d\n", kGrp, static_cast<int>(vpssChn));
  return 0;
}

void MEDIA_DisableStreamChn(u32 stream) {
  if (stream <= 1) HI_MPI_VPSS_DisableChn(kGrp, stream == 0 ? 4 : 1);
}

void MEDIA_EnableStreamChn(u32 stream) {
  // Sets no size or orientation, so it relies on an earlier MEDIA_StartVpssChn.
  if (stream <= 1) HI_MPI_VPSS_EnableChn(kGrp, stream == 0 ? 4 : 1);
}

i32 media_vid_Init() {
  u32 flip = 0;
  i32 ret = Media_VI_CheckFlip(&flip);
  if (ret != 0) VID_PRT("Media_VI_CheckFlip failed:%d.\n", ret);
  // Must be set before any channel starts, since ChnAttr reads it. A failed check is printed but
  // does not end the start-up.
  m_bFlipRotate = flip;

  // The sensor driver joins the ISP start inside the input start.
  SAMPLE_COMM_ISP_SetSensorEntry(OV4689_SampleEntry());
  SAMPLE_VI_CONFIG_S vi{s_MediaCfg.ulViMode, kViNormValue, 0, 0, s_MediaCfg.ulWdrMode};
  if (SAMPLE_COMM_VI_StartVi(&vi) != HI_SUCCESS) {
    VID_PRT("start vi failed!\n");
    return -1;
  }
  MEDIA_SyncIspFrameRate();
  MEDIA_Peers().pfIspTuneInit();

  u32 inW = 0, inH = 0;
  if (!InputSize(&inW, &inH)) return -1;
  VPSS_GRP_ATTR_S grp{inW, inH, PIXEL_FORMAT_YUV_SEMIPLANAR_420, HI_FALSE, HI_FALSE, HI_TRUE, HI_FALSE, 1};
  if (SAMPLE_COMM_VPSS_StartGroup(kGrp, &grp) != HI_SUCCESS) {
    VID_PRT("Start Vpss failed!\n");
    return -1;
  }
  HI_U32 mode = 0;
  HI_MPI_SYS_GetViVpssMode(&mode);
  VID_PRT("will SAMPLE_COMM_VI_BindVpss u32Mode:%d!\n", static_cast<int>(mode));
  // Only the offline mode needs a software binding; in the online modes the hardware passes the
  // lines on directly.
  if (mode == VI_OFFLINE_VPSS_OFFLINE) {
    HI_S32 r = SAMPLE_COMM_VI_BindVpss(s_MediaCfg.ulViMode);
    if (r != HI_SUCCESS) {
      VID_PRT("SAMPLE_COMM_VI_BindVpss failed with %#x!\n", static_cast<u32>(r));
      return r;
    }
  }
  ret = MEDIA_Peers().pfSnapInit();
  if (ret != 0) {
    VID_PRT("media_snap_Init fail, ret %d!\n", ret);
    return 1;
  }
  for (u32 s = 0; s < 2; ++s) {
    if (MEDIA_StartVpssChn(s) != 0) {
      VID_PRT("Enable vpss chn(%d) failed!\n", static_cast<int>(s));
      return -1;
    }
  }
  MEDIA_Peers().pfVpssTuneInit();
  for (u32 s = 0; s < 2; ++s) {
    if (MEDIA_StartVidEnc(s) != 0) {
      VID_PRT("Start vidEnc(%d) failed!\n", static_cast<int>(s));
      return -1;
    }
  }
  // Last, because the thread asks for the encoder descriptors once at its start and ends if one is
  // missing.
  return MEDIA_StartVidThread() == 0 ? 0 : -1;
}

i32 media_mpp_UnInit() {
  MEDIA_LockCtrl();
  std::printf("mpp uninit in.\n");
  m_mmp_init_finished = 0;
  // Has to precede the wait below: the capture loop runs for as long as the running state is 1.
  MEDIA_SetRunning(0);
  // No capture thread may touch a channel once it is destroyed.
  if (!MEDIA_WaitCaptureThreads(kCaptureJoinMs)) std::printf("[%s] %d capture threads still running\n", __func__, __LINE__);
  MEDIA_Peers().pfStopFrontRecordSwitch();
  MEDIA_Peers().pfOsdUnInit();

  MEDIA_StopVidEnc(0);
  MEDIA_StopVidEnc(1);
  UNINIT_STEP(SAMPLE_COMM_VENC_SnapStop(MEDIA_VENC_SNAP));
  UNINIT_STEP(SAMPLE_COMM_VENC_SnapStop(MEDIA_VENC_PREVIEW));
  // Extended channel 4 goes before channel 3, its source.
  for (HI_S32 chn : {4, 3, 1, 0, 2}) UNINIT_STEP(SAMPLE_COMM_VPSS_DisableChn(kGrp, chn));
  UNINIT_STEP(SAMPLE_COMM_VI_UnBindVpss(s_MediaCfg.ulViMode));
  UNINIT_STEP(SAMPLE_COMM_VPSS_StopGroup(kGrp));
  // Built from the same settings as in media_vid_Init, so the input modes must not change between
  // start and tear-down.
  SAMPLE_VI_CONFIG_S vi{s_MediaCfg.ulViMode, kViNormValue, 0, 0, s_MediaCfg.ulWdrMode};
  UNINIT_STEP(SAMPLE_COMM_VI_StopVi(&vi));

  MEDIA_Peers().pfAudUnInit();
  UNINIT_STEP(HI_MPI_SYS_Exit());
  UNINIT_STEP(HI_MPI_VB_Exit());
  std::printf("mpp uninit end.\n");
  MEDIA_UnlockCtrl();
  return 0;
}
