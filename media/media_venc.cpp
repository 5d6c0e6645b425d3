// Encoder channel helpers: the H.264 channels of the main and sub stream,
// the JPEG channels of the snapshots, and their binding to the processing
// channels. The video stream thread that drains them is media_vstream.cpp.
#include "media/media_venc.h"

#include <cstdio>

#include "media/media_ctrl.h"
#include "media/media_info.h"
#include "platform/mpp/mpp_sys.h"
#include "platform/mpp/mpp_venc.h"
#include "sysm/sysm_cfgfile.h"
#include "sysm/sysm_model.h"

namespace {

// Picture size codes whose bit rate comes from the configuration.
bool RateFromConfig(u32 picSize) {
  static const u32 kCodes[] = {0, 1, 4, 5, 6, 7, 8, 12, 16, 17, 18, 22};
  for (u32 c : kCodes)
    if (c == picSize) return true;
  return false;
}

u32 BitRate(u32 chn, u32 picSize) {
  if (picSize > 22 || !RateFromConfig(picSize)) return 1024;
  if (chn != MEDIA_VENC_MAIN) return g_MediaInfo.stCapInfo.ulSmallBitRate;
  const u32 sensor = g_SensorFps;
  const u32 rec = static_cast<u32>(g_slRecFrmRate.load());
  const u32 big = g_MediaInfo.stCapInfo.ulBigBitRate;
  return (rec != sensor && sensor != 0) ? static_cast<u32>(static_cast<u64>(big) * rec / sensor) : big;
}

i32 Bind(const char* fn, u32 vencChn, u32 grp, u32 vpssChn, bool on) {
  MPP_CHN_S src{HI_ID_VPSS, static_cast<HI_S32>(grp), static_cast<HI_S32>(vpssChn)};
  MPP_CHN_S dst{HI_ID_VENC, 0, static_cast<HI_S32>(vencChn)};
  HI_S32 r = on ? HI_MPI_SYS_Bind(&src, &dst) : HI_MPI_SYS_UnBind(&src, &dst);
  if (r != HI_SUCCESS) {
    std::printf("[%s]-%d: ", fn, __LINE__);
    std::printf("failed with %#x!\n", static_cast<u32>(r));
    return -1;
  }
  return 0;
}

// Stop receiving, then destroy; the messages carry the caller's name.
i32 StopChn(const char* fn, u32 chn) {
  HI_S32 r = HI_MPI_VENC_StopRecvPic(static_cast<HI_S32>(chn));
  if (r != HI_SUCCESS) {
    std::printf("[%s]-%d: ", fn, __LINE__);
    std::printf("HI_MPI_VENC_StopRecvPic vechn[%d] failed with %#x!\n", static_cast<int>(chn), static_cast<u32>(r));
    return -1;
  }
  r = HI_MPI_VENC_DestroyChn(static_cast<HI_S32>(chn));
  if (r != HI_SUCCESS) {
    std::printf("[%s]-%d: ", fn, __LINE__);
    std::printf("HI_MPI_VENC_DestroyChn vechn[%d] failed with %#x!\n", static_cast<int>(chn), static_cast<u32>(r));
    return -1;
  }
  return 0;
}

}  // namespace

void MEDIA_FillStreamHead(u8* out, u32 refType, u32 len) {
  out[0] = 0x0A;
  out[1] = 0x0B;
  out[2] = 0x0C;
  out[3] = static_cast<u8>(refType <= 2 ? refType : 3);
  out[4] = static_cast<u8>(len >> 24);
  out[5] = static_cast<u8>(len >> 16);
  out[6] = static_cast<u8>(len >> 8);
  out[7] = static_cast<u8>(len);
}

i32 SAMPLE_COMM_VENC_Start(u32 chn, u32 payloadType, u32 norm, u32 picSize, u32 rcMode, u32 profile) {
  (void)rcMode;
  (void)profile;
  SIZE_S size{};
  if (SAMPLE_COMM_SYS_GetPicSize(norm, picSize, &size) != HI_SUCCESS) {
    MEDIA_VENC_PRT("Get picture size failed!\n");
    return -1;
  }
  if (payloadType != PT_H264) {
    MEDIA_VENC_PRT("cann't support this payload type %d!\n", static_cast<int>(payloadType));
    return -1;
  }
  VENC_CHN_ATTR_S attr{};
  attr.stVeAttr.enType = PT_H264;
  VENC_ATTR_H264_S& h = attr.stVeAttr.stAttrH264e;
  h.u32MaxPicWidth = h.u32PicWidth = size.u32Width;
  h.u32MaxPicHeight = h.u32PicHeight = size.u32Height;
  h.u32BufSize = size.u32Width * size.u32Height * 2;
  h.u32Profile = 0;
  h.bByFrame = HI_TRUE;
  h.u32BFrameNum = 0;
  h.u32RefNum = 1;

  const u32 sensor = g_SensorFps;
  const u32 rec = static_cast<u32>(g_slRecFrmRate.load());
  attr.stRcAttr.enRcMode = VENC_RC_MODE_H264CBR;
  VENC_ATTR_H264_CBR_S& cbr = attr.stRcAttr.stAttrH264Cbr;
  cbr.u32Gop = chn == MEDIA_VENC_MAIN ? sensor : 10 * sensor;
  cbr.u32StatTime = 1;
  cbr.u32SrcFrmRate = sensor;
  cbr.fr32DstFrmRate = rec == sensor ? sensor : rec;
  const u32 model = SYSM_GetCurProductModel();
  if (chn != MEDIA_VENC_MAIN && (model == SYSM_MODEL_LUMO6P_4G || model == SYSM_MODEL_TROVA2)) {
    cbr.fr32DstFrmRate = sensor;
    std::printf("[ %s ]MODEL_ZOLVA_LUMO6P4G Small Stream %d \n", "SAMPLE_COMM_VENC_Start", static_cast<int>(sensor));
  }
  cbr.u32BitRate = BitRate(chn, picSize);
  cbr.u32FluctuateLevel = 0;

  HI_S32 r = HI_MPI_VENC_CreateChn(static_cast<HI_S32>(chn), &attr);
  if (r != HI_SUCCESS) {
    MEDIA_VENC_PRT("HI_MPI_VENC_CreateChn [%d] faild with %#x!\n", static_cast<int>(chn), static_cast<u32>(r));
    return r;
  }
  if (chn == MEDIA_VENC_SUB && SYSM_GetCarCustomVer() == 1) {
    VENC_PARAM_REF_S ref{1, 1, HI_TRUE};
    r = HI_MPI_VENC_SetRefParam(static_cast<HI_S32>(chn), &ref);
    if (r != HI_SUCCESS) {
      MEDIA_VENC_PRT("HI_MPI_VENC_SetRefParam [%d] faild with %#x!\n", static_cast<int>(chn), static_cast<u32>(r));
      return r;
    }
  }
  r = HI_MPI_VENC_StartRecvPic(static_cast<HI_S32>(chn));
  if (r != HI_SUCCESS) {
    MEDIA_VENC_PRT("HI_MPI_VENC_StartRecvPic faild with%#x!\n", static_cast<u32>(r));
    return -1;
  }
  return 0;
}

i32 SAMPLE_COMM_VENC_Stop(u32 chn) { return StopChn("SAMPLE_COMM_VENC_Stop", chn); }

i32 SAMPLE_COMM_VENC_BindVpss(u32 vencChn, u32 vpssGroup, u32 vpssChn) {
  return Bind("SAMPLE_COMM_VENC_BindVpss", vencChn, vpssGroup, vpssChn, true);
}

i32 SAMPLE_COMM_VENC_UnBindVpss(u32 vencChn, u32 vpssGroup, u32 vpssChn) {
  return Bind("SAMPLE_COMM_VENC_UnBindVpss", vencChn, vpssGroup, vpssChn, false);
}

i32 SAMPLE_COMM_VENC_SnapStart(u32 chn, u32 size[2]) {
  VENC_CHN_ATTR_S attr{};
  attr.stVeAttr.enType = PT_JPEG;
  VENC_ATTR_JPEG_S& j = attr.stVeAttr.stAttrJpeg;
  if (chn == MEDIA_VENC_SNAP) {
    j.u32BufSize = size[0] * size[1] * 2;
  } else {
    size[0] = 160;
    size[1] = 96;
    j.u32BufSize = 30720;
  }
  j.u32MaxPicWidth = j.u32PicWidth = size[0];
  j.u32MaxPicHeight = j.u32PicHeight = size[1];
  j.bByFrame = HI_TRUE;
  j.bSupportDCF = HI_FALSE;
  HI_S32 r = HI_MPI_VENC_CreateChn(static_cast<HI_S32>(chn), &attr);
  if (r != HI_SUCCESS) {
    MEDIA_VENC_PRT("HI_MPI_VENC_CreateChn [%d] faild with %#x!\n", static_cast<int>(chn), static_cast<u32>(r));
    return r;
  }
  return 0;
}

i32 SAMPLE_COMM_VENC_SnapStop(u32 chn) { return StopChn("SAMPLE_COMM_VENC_SnapStop", chn); }
