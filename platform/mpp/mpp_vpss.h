// The chip media platform: video processing group 0 and its channels.
//
// Channels 0..3 take their picture from the group (the input); extended
// channel 4 takes it from channel 3. Each channel has its own size, flip,
// mirror and crop; a crop rectangle is absolute in input pixels with even
// coordinates, and one that leaves the input is refused.
#pragma once

#include "platform/mpp/mpp_comm.h"

constexpr HI_S32 VPSS_MAX_GRP_NUM = 1;
constexpr HI_S32 VPSS_MAX_PHY_CHN_NUM = 4;
constexpr HI_S32 VPSS_MAX_CHN_NUM = 5;  // 4 is the extended channel

struct VPSS_GRP_ATTR_S {
  HI_U32 u32MaxW;
  HI_U32 u32MaxH;
  PIXEL_FORMAT_E enPixFmt;
  HI_BOOL bIeEn, bDciEn, bNrEn, bHistEn;
  HI_U32 enDieMode;
};

struct VPSS_CHN_ATTR_S {
  HI_BOOL bSpEn;
  HI_BOOL bBorderEn;
  HI_BOOL bMirror;
  HI_BOOL bFlip;
  HI_S32 s32SrcFrameRate;  // -1: no conversion
  HI_S32 s32DstFrameRate;
};

struct VPSS_CHN_MODE_S {
  HI_U32 enChnMode;  // 0 auto, 1 user
  HI_U32 u32Width;
  HI_U32 u32Height;
  HI_BOOL bDouble;
  PIXEL_FORMAT_E enPixelFormat;
  HI_U32 enCompressMode;  // 0 none, 1 compressed
};

struct VPSS_EXT_CHN_ATTR_S {
  HI_S32 s32BindChn;
  HI_U32 u32Width;
  HI_U32 u32Height;
  HI_S32 s32SrcFrameRate;
  HI_S32 s32DstFrameRate;
  PIXEL_FORMAT_E enPixelFormat;
  HI_U32 enCompressMode;
};

struct VPSS_CROP_INFO_S {
  HI_BOOL bEnable;
  HI_U32 enCropCoordinate;  // 1 absolute
  RECT_S stCropRect;
};

struct VPSS_NR_PARAM_S {
  HI_U32 u32SfStrength;
  HI_U32 u32TfStrength;
  HI_U32 u32ChromaRange;
};

// Group 3D noise reduction.
struct VPSS_GRP_PARAM_V2_S {
  HI_U32 Chroma_SF_Strength;
  HI_U32 Chroma_TF_Strength;
  HI_U32 IE_PostFlag;
  HI_U32 IE_Strength;
  HI_U32 Luma_MotionThresh;
  HI_U32 Luma_SF_MoveArea;
  HI_U32 Luma_SF_StillArea;
  HI_U32 Luma_TF_Strength;
  HI_U32 DeSand_Strength;
};

struct VPSS_LDC_ATTR_S {
  HI_BOOL bEnable;
  HI_U32 enViewType;
  HI_S32 s32CenterXOffset;
  HI_S32 s32CenterYOffset;
  HI_S32 s32Ratio;
};

HI_S32 HI_MPI_VPSS_CreateGrp(HI_S32 grp, const VPSS_GRP_ATTR_S* attr);
HI_S32 HI_MPI_VPSS_DestroyGrp(HI_S32 grp);
HI_S32 HI_MPI_VPSS_StartGrp(HI_S32 grp);
HI_S32 HI_MPI_VPSS_StopGrp(HI_S32 grp);

HI_S32 HI_MPI_VPSS_SetChnAttr(HI_S32 grp, HI_S32 chn, const VPSS_CHN_ATTR_S* attr);
HI_S32 HI_MPI_VPSS_GetChnAttr(HI_S32 grp, HI_S32 chn, VPSS_CHN_ATTR_S* attr);
HI_S32 HI_MPI_VPSS_SetChnMode(HI_S32 grp, HI_S32 chn, const VPSS_CHN_MODE_S* mode);
HI_S32 HI_MPI_VPSS_GetChnMode(HI_S32 grp, HI_S32 chn, VPSS_CHN_MODE_S* mode);
HI_S32 HI_MPI_VPSS_SetExtChnAttr(HI_S32 grp, HI_S32 chn, const VPSS_EXT_CHN_ATTR_S* attr);
HI_S32 HI_MPI_VPSS_GetExtChnAttr(HI_S32 grp, HI_S32 chn, VPSS_EXT_CHN_ATTR_S* attr);
HI_S32 HI_MPI_VPSS_EnableChn(HI_S32 grp, HI_S32 chn);
HI_S32 HI_MPI_VPSS_DisableChn(HI_S32 grp, HI_S32 chn);
HI_S32 HI_MPI_VPSS_SetChnCrop(HI_S32 grp, HI_S32 chn, const VPSS_CROP_INFO_S* crop);
HI_S32 HI_MPI_VPSS_GetChnCrop(HI_S32 grp, HI_S32 chn, VPSS_CROP_INFO_S* crop);
HI_S32 HI_MPI_VPSS_SetChnNR(HI_S32 grp, HI_S32 chn, HI_BOOL enable);
HI_S32 HI_MPI_VPSS_GetChnNR(HI_S32 grp, HI_S32 chn, HI_BOOL* enable);
HI_S32 HI_MPI_VPSS_SetNRParam(HI_S32 grp, const VPSS_NR_PARAM_S* param);
HI_S32 HI_MPI_VPSS_GetNRParam(HI_S32 grp, VPSS_NR_PARAM_S* param);
HI_S32 HI_MPI_VPSS_SetGrpParamV2(HI_S32 grp, const VPSS_GRP_PARAM_V2_S* param);
HI_S32 HI_MPI_VPSS_GetGrpParamV2(HI_S32 grp, VPSS_GRP_PARAM_V2_S* param);
HI_S32 HI_MPI_VPSS_SetLDCAttr(HI_S32 grp, HI_S32 chn, const VPSS_LDC_ATTR_S* attr);
HI_S32 HI_MPI_VPSS_GetLDCAttr(HI_S32 grp, HI_S32 chn, VPSS_LDC_ATTR_S* attr);

// Sample layer: group 0 with the input size, and channel enable/disable
// with attributes and mode (null attr/mode: enable only).
HI_S32 SAMPLE_COMM_VPSS_StartGroup(HI_S32 grp, const VPSS_GRP_ATTR_S* attr);
HI_S32 SAMPLE_COMM_VPSS_StopGroup(HI_S32 grp);
HI_S32 SAMPLE_COMM_VPSS_EnableChn(HI_S32 grp, HI_S32 chn, const VPSS_CHN_ATTR_S* attr,
                                  const VPSS_CHN_MODE_S* mode, const VPSS_EXT_CHN_ATTR_S* ext);
HI_S32 SAMPLE_COMM_VPSS_DisableChn(HI_S32 grp, HI_S32 chn);
