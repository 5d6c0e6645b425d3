// The chip media platform: encoder channels (H.264 and JPEG).
//
// A channel takes the picture of the processing channel bound to it, at the
// channel's own size, and produces frames; each frame is a set of packs
// (H.264: one NAL unit per pack, SPS, PPS, SEI and IDR slice for a key
// frame, one slice for a P frame). The channel's descriptor is readable while
// a frame waits; GetStream hands out pointers that stay valid until the
// frame is given back with ReleaseStream. Attribute changes act on the
// running channel at once.
#pragma once

#include "platform/mpp/mpp_comm.h"

constexpr HI_S32 VENC_MAX_CHN_NUM = 16;

struct VENC_ATTR_H264_S {
  HI_U32 u32MaxPicWidth;
  HI_U32 u32MaxPicHeight;
  HI_U32 u32BufSize;
  HI_U32 u32Profile;  // 0 baseline, 1 main, 2 high
  HI_BOOL bByFrame;
  HI_U32 u32PicWidth;
  HI_U32 u32PicHeight;
  HI_U32 u32BFrameNum;
  HI_U32 u32RefNum;
};

struct VENC_ATTR_JPEG_S {
  HI_U32 u32MaxPicWidth;
  HI_U32 u32MaxPicHeight;
  HI_U32 u32BufSize;
  HI_BOOL bByFrame;
  HI_U32 u32PicWidth;
  HI_U32 u32PicHeight;
  HI_BOOL bSupportDCF;
};

struct VENC_ATTR_S {
  PAYLOAD_TYPE_E enType;  // PT_H264 or PT_JPEG
  union {
    VENC_ATTR_H264_S stAttrH264e;
    VENC_ATTR_JPEG_S stAttrJpeg;
  };
};

enum VENC_RC_MODE_E : HI_U32 {
  VENC_RC_MODE_H264CBR = 1,
  VENC_RC_MODE_H264VBR = 2,
  VENC_RC_MODE_H264FIXQP = 4,
};

// Constant and variable bit rate keep their words at the same places.
struct VENC_ATTR_H264_CBR_S {
  HI_U32 u32Gop;
  HI_U32 u32StatTime;      // seconds, 1..16
  HI_U32 u32SrcFrmRate;
  HI_U32 fr32DstFrmRate;   // at most the source rate
  HI_U32 u32BitRate;       // kbit/s
  HI_U32 u32FluctuateLevel;  // 0..5
};
struct VENC_ATTR_H264_VBR_S {
  HI_U32 u32Gop;
  HI_U32 u32StatTime;
  HI_U32 u32SrcFrmRate;
  HI_U32 fr32DstFrmRate;
  HI_U32 u32MaxBitRate;
  HI_U32 u32MaxQp;
  HI_U32 u32MinQp;
};
struct VENC_ATTR_H264_FIXQP_S {
  HI_U32 u32Gop;
  HI_U32 u32SrcFrmRate;
  HI_U32 fr32DstFrmRate;
  HI_U32 u32IQp;
  HI_U32 u32PQp;
};

struct VENC_RC_ATTR_S {
  VENC_RC_MODE_E enRcMode;
  union {
    VENC_ATTR_H264_CBR_S stAttrH264Cbr;
    VENC_ATTR_H264_VBR_S stAttrH264Vbr;
    VENC_ATTR_H264_FIXQP_S stAttrH264FixQp;
  };
};

struct VENC_CHN_ATTR_S {
  VENC_ATTR_S stVeAttr;
  VENC_RC_ATTR_S stRcAttr;
};

// H.264 NAL unit types of the packs.
enum H264E_NALU_TYPE_E : HI_U32 {
  H264E_NALU_PSLICE = 1,
  H264E_NALU_ISLICE = 5,
  H264E_NALU_SEI = 6,
  H264E_NALU_SPS = 7,
  H264E_NALU_PPS = 8,
};
enum JPEGE_PACK_TYPE_E : HI_U32 { JPEGE_PACK_ECS = 5, JPEGE_PACK_APP = 6, JPEGE_PACK_VDO = 7, JPEGE_PACK_PIC = 8 };

// Reference type reported with each H.264 frame: 0 an IDR frame, 1 a
// base-layer P frame, 2 an enhance-layer P frame (only with an enhance count
// set by HI_MPI_VENC_SetRefParam).
enum H264E_REF_TYPE_E : HI_U32 {
  BASE_IDRSLICE = 0,
  BASE_PSLICE_REF = 1,
  ENHANCE_PSLICE = 2,
};

struct VENC_PACK_S {
  HI_U8* pu8Addr;
  HI_U32 u32Len;      // bytes from pu8Addr, offset included
  HI_U64 u64PTS;      // microseconds
  HI_BOOL bFrameEnd;
  union {
    H264E_NALU_TYPE_E enH264EType;
    JPEGE_PACK_TYPE_E enJPEGEType;
  } DataType;
  HI_U32 u32Offset;   // payload starts at pu8Addr + u32Offset
};

struct VENC_STREAM_INFO_H264_S {
  HI_U32 u32PicBytesNum;
  HI_U32 u32PSkipMbNum;
  HI_U32 u32IpcmMbNum;
  HI_U32 u32Inter16x8MbNum;
  HI_U32 enRefSliceType;
  HI_U32 enRefType;  // H264E_REF_TYPE_E
  HI_U32 u32UpdateAttrCnt;
  HI_U32 u32StartQp;
};
struct VENC_STREAM_INFO_JPEG_S {
  HI_U32 u32PicBytesNum;
  HI_U32 u32UpdateAttrCnt;
  HI_U32 u32Qfactor;
};

struct VENC_STREAM_S {
  VENC_PACK_S* pstPack;  // the caller's table of u32PackCount entries
  HI_U32 u32PackCount;
  HI_U32 u32Seq;
  union {
    VENC_STREAM_INFO_H264_S stH264Info;
    VENC_STREAM_INFO_JPEG_S stJpegInfo;
  };
};

struct VENC_CHN_STAT_S {
  HI_U32 u32LeftPics;        // pictures still to encode (receive-count mode)
  HI_U32 u32LeftStreamBytes;
  HI_U32 u32LeftStreamFrames;
  HI_U32 u32CurPacks;        // packs of the next waiting frame
  HI_U32 u32LeftRecvPics;
  HI_U32 u32LeftEncPics;
};

struct VENC_RECV_PIC_PARAM_S {
  HI_S32 s32RecvPicNum;  // pictures to encode, then stop receiving
};

struct VENC_PARAM_JPEG_S {
  HI_U32 u32Qfactor;  // 1..99
  HI_U8 u8YQt[64];
  HI_U8 u8CbQt[64];
  HI_U8 u8CrQt[64];
  HI_U32 u32MCUPerECS;
};

struct VENC_PARAM_REF_S {
  HI_U32 u32Base;     // base-layer period
  HI_U32 u32Enhance;  // enhance frames per base frame
  HI_BOOL bEnablePred;
};

struct VENC_RC_PARAM_S {
  HI_U32 u32ThrdI[12];
  HI_U32 u32ThrdP[12];
  HI_U32 u32RowQpDelta;
  union {
    struct {
      HI_U32 u32MinIprop, u32MaxIprop;
      HI_S32 s32MaxReEncodeTimes;
      HI_U32 u32MaxQp, u32MinQp, u32MaxIQp, u32MinIQp;
      HI_S32 s32IPQPDelta;
      HI_S32 s32QualityLevel;
    } stParamH264Cbr;
    struct {
      HI_S32 s32IPQPDelta;
      HI_S32 s32ChangePos;
      HI_U32 u32MinIprop, u32MaxIprop;
      HI_S32 s32MaxReEncodeTimes;
      HI_U32 u32MinIQp;
    } stParamH264VBR;
  };
};

struct VENC_PARAM_H264_DBLK_S {
  HI_U32 disable_deblocking_filter_idc;  // 0..2
  HI_S32 slice_alpha_c0_offset_div2;     // -6..6
  HI_S32 slice_beta_offset_div2;         // -6..6
};

HI_S32 HI_MPI_VENC_CreateChn(HI_S32 chn, const VENC_CHN_ATTR_S* attr);
HI_S32 HI_MPI_VENC_DestroyChn(HI_S32 chn);
HI_S32 HI_MPI_VENC_StartRecvPic(HI_S32 chn);
// Encodes recv->s32RecvPicNum pictures, then stops receiving.
HI_S32 HI_MPI_VENC_StartRecvPicEx(HI_S32 chn, const VENC_RECV_PIC_PARAM_S* recv);
HI_S32 HI_MPI_VENC_StopRecvPic(HI_S32 chn);
// A descriptor that is readable while a frame waits (owned by the channel).
HI_S32 HI_MPI_VENC_GetFd(HI_S32 chn);
HI_S32 HI_MPI_VENC_Query(HI_S32 chn, VENC_CHN_STAT_S* stat);
// Takes the oldest waiting frame into stream->pstPack (at least
// stream->u32PackCount entries, as Query reported). timeoutMs -1 blocks, 0
// returns EN_ERR_BUF_EMPTY at once when nothing waits.
HI_S32 HI_MPI_VENC_GetStream(HI_S32 chn, VENC_STREAM_S* stream, HI_S32 timeoutMs);
HI_S32 HI_MPI_VENC_ReleaseStream(HI_S32 chn, VENC_STREAM_S* stream);
HI_S32 HI_MPI_VENC_GetChnAttr(HI_S32 chn, VENC_CHN_ATTR_S* attr);
HI_S32 HI_MPI_VENC_SetChnAttr(HI_S32 chn, const VENC_CHN_ATTR_S* attr);
// The next frame becomes an IDR (instant: the very next encoded picture).
HI_S32 HI_MPI_VENC_RequestIDR(HI_S32 chn, HI_BOOL instant);
HI_S32 HI_MPI_VENC_GetJpegParam(HI_S32 chn, VENC_PARAM_JPEG_S* param);
HI_S32 HI_MPI_VENC_SetJpegParam(HI_S32 chn, const VENC_PARAM_JPEG_S* param);
HI_S32 HI_MPI_VENC_GetRefParam(HI_S32 chn, VENC_PARAM_REF_S* param);
HI_S32 HI_MPI_VENC_SetRefParam(HI_S32 chn, const VENC_PARAM_REF_S* param);
HI_S32 HI_MPI_VENC_GetRcParam(HI_S32 chn, VENC_RC_PARAM_S* param);
HI_S32 HI_MPI_VENC_SetRcParam(HI_S32 chn, const VENC_RC_PARAM_S* param);
HI_S32 HI_MPI_VENC_GetH264Dblk(HI_S32 chn, VENC_PARAM_H264_DBLK_S* param);
HI_S32 HI_MPI_VENC_SetH264Dblk(HI_S32 chn, const VENC_PARAM_H264_DBLK_S* param);
