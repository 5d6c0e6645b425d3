// The chip media platform: common types, module ids and error codes.
//
// The platform's calls return 0 on success or a failure code with 0xA0 in
// the top byte, the module id next, level 4 in bits 15..13 and the error
// number below (0xA0088008: encoder, not supported). Callers print codes
// with "%#x"; any non-zero value is a failure.
#pragma once

#include <cstdint>

typedef int32_t HI_S32;
typedef uint32_t HI_U32;
typedef uint16_t HI_U16;
typedef uint8_t HI_U8;
typedef int16_t HI_S16;
typedef uint64_t HI_U64;
typedef float HI_FLOAT;
typedef HI_S32 HI_BOOL;
typedef void HI_VOID;
enum : HI_S32 { HI_FALSE = 0, HI_TRUE = 1 };
enum : HI_S32 { HI_SUCCESS = 0, HI_FAILURE = -1 };

// Module ids (the second byte of an error code, and the bind table's ids).
enum MOD_ID_E : HI_U32 {
  HI_ID_SYS = 2,
  HI_ID_VB = 3,
  HI_ID_RGN = 6,
  HI_ID_VPSS = 7,
  HI_ID_VENC = 8,
  HI_ID_VI = 16,
  HI_ID_AI = 21,
  HI_ID_AO = 22,
  HI_ID_AENC = 23,
  HI_ID_ISP = 31,
};

// Error numbers.
enum : HI_U32 {
  EN_ERR_INVALID_DEVID = 1,
  EN_ERR_INVALID_CHNID = 2,
  EN_ERR_ILLEGAL_PARAM = 3,
  EN_ERR_EXIST = 4,
  EN_ERR_UNEXIST = 5,
  EN_ERR_NULL_PTR = 6,
  EN_ERR_NOT_CONFIG = 7,
  EN_ERR_NOT_SUPPORT = 8,
  EN_ERR_NOT_PERM = 9,
  EN_ERR_NOMEM = 12,
  EN_ERR_NOBUF = 13,
  EN_ERR_BUF_EMPTY = 14,
  EN_ERR_BUF_FULL = 15,
  EN_ERR_SYS_NOTREADY = 16,
  EN_ERR_BUSY = 18,
};

constexpr HI_U32 EN_ERR_LEVEL_ERROR = 4;

constexpr HI_S32 HI_DEF_ERR(HI_U32 module, HI_U32 err) {
  return static_cast<HI_S32>(0xA0000000u | (module << 16) | (EN_ERR_LEVEL_ERROR << 13) | err);
}

struct MPP_CHN_S {
  MOD_ID_E enModId;
  HI_S32 s32DevId;
  HI_S32 s32ChnId;
};

struct SIZE_S {
  HI_U32 u32Width;
  HI_U32 u32Height;
};
struct POINT_S {
  HI_S32 s32X;
  HI_S32 s32Y;
};
struct RECT_S {
  HI_S32 s32X;
  HI_S32 s32Y;
  HI_U32 u32Width;
  HI_U32 u32Height;
};

// Pixel formats used here: 8 ARGB1555 (overlay bitmaps), 23 YUV 4:2:0
// semi-planar (video frames).
enum PIXEL_FORMAT_E : HI_U32 {
  PIXEL_FORMAT_RGB_1555 = 8,
  PIXEL_FORMAT_YUV_SEMIPLANAR_420 = 23,
};

// Payload types.
enum PAYLOAD_TYPE_E : HI_U32 {
  PT_JPEG = 26,
  PT_AAC = 37,
  PT_AACLC = 42,
  PT_H264 = 96,
};

// Video norm of the picture-size lookup (1 NTSC: 30 fps sizes).
enum VIDEO_NORM_E : HI_U32 { VIDEO_ENCODING_MODE_PAL = 0, VIDEO_ENCODING_MODE_NTSC = 1, VIDEO_ENCODING_MODE_AUTO = 2 };
