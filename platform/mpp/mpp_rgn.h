// The chip media platform: overlay regions.
//
// An overlay region (ARGB1555 bitmap) is attached to encoder channels
// (module 8, device 0, channel) and blended into that channel's pictures
// before encoding; a cover region (extended cover) is attached to the video
// input (module 16) and paints a rectangle into every picture taken from it.
#pragma once

#include "platform/mpp/mpp_comm.h"

typedef HI_U32 RGN_HANDLE;
constexpr HI_U32 RGN_HANDLE_MAX = 128;

enum RGN_TYPE_E : HI_U32 { OVERLAY_RGN = 0, COVER_RGN = 1, COVEREX_RGN = 2 };

struct OVERLAY_ATTR_S {
  PIXEL_FORMAT_E enPixelFmt;  // PIXEL_FORMAT_RGB_1555
  HI_U32 u32BgColor;
  SIZE_S stSize;              // even, at least 2x2
};

struct RGN_ATTR_S {
  RGN_TYPE_E enType;
  union {
    OVERLAY_ATTR_S stOverlay;
  } unAttr;
};

struct OVERLAY_CHN_ATTR_S {
  POINT_S stPoint;
  HI_U32 u32FgAlpha;  // 0..128
  HI_U32 u32BgAlpha;  // 0..128
  HI_U32 u32Layer;    // 0..7
};

struct COVEREX_CHN_ATTR_S {
  HI_U32 enCoverType;  // 0 rectangle
  RECT_S stRect;
  HI_U32 u32Color;     // RGB888
  HI_U32 u32Layer;
};

struct RGN_CHN_ATTR_S {
  HI_BOOL bShow;
  RGN_TYPE_E enType;
  union {
    OVERLAY_CHN_ATTR_S stOverlayChn;
    COVEREX_CHN_ATTR_S stCoverExChn;
  } unChnAttr;
};

struct BITMAP_S {
  PIXEL_FORMAT_E enPixelFormat;
  HI_U32 u32Width;
  HI_U32 u32Height;
  HI_VOID* pData;  // width x height x 2 bytes, copied by SetBitMap
};

HI_S32 HI_MPI_RGN_Create(RGN_HANDLE handle, const RGN_ATTR_S* attr);
HI_S32 HI_MPI_RGN_Destroy(RGN_HANDLE handle);
HI_S32 HI_MPI_RGN_GetAttr(RGN_HANDLE handle, RGN_ATTR_S* attr);
HI_S32 HI_MPI_RGN_AttachToChn(RGN_HANDLE handle, const MPP_CHN_S* chn, const RGN_CHN_ATTR_S* attr);
HI_S32 HI_MPI_RGN_DetachFromChn(RGN_HANDLE handle, const MPP_CHN_S* chn);
// Fails (EN_ERR_UNEXIST) on a channel the region is not attached to.
HI_S32 HI_MPI_RGN_GetDisplayAttr(RGN_HANDLE handle, const MPP_CHN_S* chn, RGN_CHN_ATTR_S* attr);
HI_S32 HI_MPI_RGN_SetDisplayAttr(RGN_HANDLE handle, const MPP_CHN_S* chn, const RGN_CHN_ATTR_S* attr);
// Draws the bitmap at the region's top-left corner (larger than the region:
// EN_ERR_ILLEGAL_PARAM).
HI_S32 HI_MPI_RGN_SetBitMap(RGN_HANDLE handle, const BITMAP_S* bitmap);
