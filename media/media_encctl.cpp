// Encoder control calls. Each setter reads the channel's attributes,
// changes only its fields and writes them back; one lock per channel keeps
// two callers (scene machine, parameter provider, live preview, shell) from
// losing each other's change.
#include "media/media_encctl.h"

#include <cstdio>
#include <mutex>

#include "media/media_ctrl.h"
#include "platform/mpp/mpp_venc.h"

namespace {

// The setters check their arguments, then go through Modify, which holds the stream's lock from
// the attribute read to the write-back, so two changes to one stream cannot overwrite each other
// while streams 0 and 1 stay independent. The getters and QVCam_ReqIdr write no attributes back
// and take no lock. The array has two entries, so stm must be checked before it is used as an
// index.
std::mutex s_chnLock[2];

// A macro rather than a function, so that __func__ and __LINE__ name the call that refused its
// arguments. At least one argument must follow fmt.
#define ENC_ARG_ERR(fmt, ...) std::printf("?? %s %d: " fmt, __func__, __LINE__, __VA_ARGS__)

// Reads the attributes of stream stm, lets change() edit them (false: stop
// with -1 and no write), writes them back. writeErr prints the write failure.
template <typename Change, typename WriteErr>
i32 Modify(u32 stm, const char* fn, Change change, WriteErr writeErr) {
  // std::mutex is not recursive, and change() and writeErr() both run with it held, so neither may
  // call a setter for the same stream.
  std::lock_guard<std::mutex> lock(s_chnLock[stm]);
  VENC_CHN_ATTR_S attr{};
  if (HI_MPI_VENC_GetChnAttr(static_cast<HI_S32>(stm), &attr) != HI_SUCCESS) {
    // fn comes from the caller because __func__ here would print Modify instead of the setter's
    // name.
    std::printf("?? %s %d: HI_MPI_VENC_GetChnAttr failed!!!\n", fn, __LINE__);
    return -1;
  }
  // Only the rate-control part is handed out, and the rest of attr goes back exactly as read.
  if (!change(attr.stRcAttr)) return -1;
  if (HI_MPI_VENC_SetChnAttr(static_cast<HI_S32>(stm), &attr) != HI_SUCCESS) {
    writeErr();
    return -1;
  }
  return 0;
}

// The two modes in which QVCam_RC_SetBR may write its bit rate; in another mode that setter leaves
// the channel alone.
bool RateMode(const VENC_RC_ATTR_S& rc) {
  return rc.enRcMode == VENC_RC_MODE_H264CBR || rc.enRcMode == VENC_RC_MODE_H264VBR;
}

}  // namespace

i32 QVCam_SetEncFrm(u32 stm, u32 inFrm, u32 outFrm) {
  // A caller still working with an old sensor rate is refused: with g_SensorFps at 30, inFrm 25
  // gives -1 and the channel keeps its rates.
  if (stm > 1 || inFrm != g_SensorFps || outFrm == 0) {
    ENC_ARG_ERR("input param stm(%d) inFrm(%d) outFrm(%d)error!!!\n", static_cast<int>(stm), static_cast<int>(inFrm),
                static_cast<int>(outFrm));
    return -1;
  }
  const u32 src = g_SensorFps;
  return Modify(
      stm, __func__,
      [&](VENC_RC_ATTR_S& rc) {
        // With src 30 and outFrm 15 the channel takes 30 frames a second in and encodes 15.
        rc.stAttrH264Cbr.u32SrcFrmRate = src;  // same place for every mode
        rc.stAttrH264Cbr.fr32DstFrmRate = outFrm;
        return true;
      },
      [&] {
        std::printf("?? %s %d: HI_MPI_VENC_GetChnAttr (%d %d %d) failed!!!\n", __func__, __LINE__,
                    static_cast<int>(stm), static_cast<int>(src), static_cast<int>(outFrm));
      });
}

i32 QVCam_SetGop(u32 stm, u32 gop) {
  if (stm > 1 || gop == 0) {
    ENC_ARG_ERR("input param stm(%d) ulGop(%d) error!!!\n", static_cast<int>(stm), static_cast<int>(gop));
    return -1;
  }
  return Modify(
      stm, __func__,
      [&](VENC_RC_ATTR_S& rc) {
        // Written through the constant-rate view without a mode test, like the frame rates in
        // QVCam_SetEncFrm.
        rc.stAttrH264Cbr.u32Gop = gop;
        return true;
      },
      [&] {
        std::printf("?? %s %d: HI_MPI_VENC_GetChnAttr (%d %d) failed!!!\n", __func__, __LINE__,
                    static_cast<int>(stm), static_cast<int>(gop));
      });
}

i32 QVCam_ReqIdr(u32 stm) {
  if (stm > 1) {
    ENC_ARG_ERR("input param stm(%d) error!!!\n", static_cast<int>(stm));
    return -1;
  }
  HI_S32 r = HI_MPI_VENC_RequestIDR(static_cast<HI_S32>(stm), HI_TRUE);
  if (r != HI_SUCCESS) {
    std::printf("HI_MPI_VENC_RequestIDR err 0x%xn", static_cast<u32>(r));
    return -1;
  }
  return 0;
}

i32 QVCam_SetRc(u32 stm, u32 rcType, u32 bitRate, u32 a, u32 b) {
  if (stm > 1 || rcType > 1) {
    ENC_ARG_ERR("input param stm(%d) bitRate(%d)error!!!\n", static_cast<int>(stm), static_cast<int>(rcType));
    return -1;
  }
  return Modify(
      stm, __func__,
      [&](VENC_RC_ATTR_S& rc) {
        // Only the mode and the fields of the chosen branch are assigned; the other values stay as
        // read. In constant mode b is ignored.
        if (rcType == 0) {
          rc.enRcMode = VENC_RC_MODE_H264CBR;
          rc.stAttrH264Cbr.u32BitRate = bitRate;
          rc.stAttrH264Cbr.u32FluctuateLevel = a;
        } else {
          rc.enRcMode = VENC_RC_MODE_H264VBR;
          rc.stAttrH264Vbr.u32MaxBitRate = bitRate;
          rc.stAttrH264Vbr.u32MinQp = a;
          rc.stAttrH264Vbr.u32MaxQp = b;
        }
        return true;
      },
      [&] {
        std::printf("?? %s %d: HI_MPI_VENC_GetChnAttr (%d %d %d %d) failed!!!\n", __func__, __LINE__,
                    static_cast<int>(stm), static_cast<int>(bitRate), static_cast<int>(a), static_cast<int>(b));
      });
}

i32 QVCam_GetRc(u32 stm, u32* rcType, u32* bitRate, u32* a, u32* b) {
  // All four pointers are required, even b, which the constant-rate branch never writes.
  if (stm > 1 || !rcType || !bitRate || !a || !b) {
    ENC_ARG_ERR("input param stm(%d) arg(%p %p %p %p)error!!!\n", static_cast<int>(stm), static_cast<void*>(rcType),
                static_cast<void*>(bitRate), static_cast<void*>(a), static_cast<void*>(b));
    return -1;
  }
  VENC_CHN_ATTR_S attr{};
  if (HI_MPI_VENC_GetChnAttr(static_cast<HI_S32>(stm), &attr) != HI_SUCCESS) {
    std::printf("?? %s %d: HI_MPI_VENC_GetChnAttr failed!!!\n", __func__, __LINE__);
    return -1;
  }
  const VENC_RC_ATTR_S& rc = attr.stRcAttr;
  // *b keeps the caller's old value here, so a caller should look at *rcType before using it.
  if (rc.enRcMode == VENC_RC_MODE_H264CBR) {
    *rcType = 0;
    *bitRate = rc.stAttrH264Cbr.u32BitRate;
    *a = rc.stAttrH264Cbr.u32FluctuateLevel;
    return 0;
  }
  // The QPs come out swapped against QVCam_SetRc: after setting a = 20 and b = 40, this returns *a
  // = 40 and *b = 20. Swap them before passing them back.
  if (rc.enRcMode == VENC_RC_MODE_H264VBR) {
    *rcType = 1;
    *bitRate = rc.stAttrH264Vbr.u32MaxBitRate;
    *a = rc.stAttrH264Vbr.u32MaxQp;
    *b = rc.stAttrH264Vbr.u32MinQp;
    return 0;
  }
  // In another rate-control mode the outputs stay untouched and no message is printed.
  return -1;
}

i32 QVCam_GetChnAttr(u32 stm, u32* gop, u32* statTime, u32* srcFrm, u32* dstFrm, u32* bitRate, u32* fluct) {
  if (stm > 1 || !gop || !statTime || !srcFrm || !dstFrm || !bitRate || !fluct) {
    ENC_ARG_ERR("input param stm(%d) error!!!\n", static_cast<int>(stm));
    return -1;
  }
  VENC_CHN_ATTR_S attr{};
  if (HI_MPI_VENC_GetChnAttr(static_cast<HI_S32>(stm), &attr) != HI_SUCCESS) {
    std::printf("?? %s %d: HI_MPI_VENC_GetChnAttr failed!!!\n", __func__, __LINE__);
    return -1;
  }
  // Read through the constant-rate view whatever the mode is, so in variable mode *bitRate is the
  // maximum bit rate. Use QVCam_GetRc to learn the mode.
  const VENC_ATTR_H264_CBR_S& c = attr.stRcAttr.stAttrH264Cbr;
  *gop = c.u32Gop;
  *statTime = c.u32StatTime;
  *srcFrm = c.u32SrcFrmRate;
  *dstFrm = c.fr32DstFrmRate;
  *bitRate = c.u32BitRate;
  *fluct = c.u32FluctuateLevel;
  return 0;
}

i32 QVCam_RC_SetBR(u32 stm, u32 bitRate) {
  if (stm > 1 || bitRate == 0) {
    ENC_ARG_ERR("input param stm(%d) bitRate(%d)error!!!\n", static_cast<int>(stm), static_cast<int>(bitRate));
    return -1;
  }
  return Modify(
      stm, __func__,
      [&](VENC_RC_ATTR_S& rc) {
        // Returning false makes Modify stop with -1 before the write, so writeErr is not called
        // either.
        if (!RateMode(rc)) return false;
        rc.stAttrH264Cbr.u32BitRate = bitRate;  // the maximum bit rate in VBR
        return true;
      },
      [&] {
        std::printf("?? %s %d: HI_MPI_VENC_GetChnAttr (%d %d) failed!!!\n", __func__, __LINE__,
                    static_cast<int>(stm), static_cast<int>(bitRate));
      });
}
