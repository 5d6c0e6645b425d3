// The chip media platform: system and video-buffer set-up, binding, and the
// sample layer's picture sizes and buffer sizes.
#pragma once

#include "platform/mpp/mpp_comm.h"

constexpr HI_U32 VB_MAX_COMM_POOLS = 16;

struct VB_CONF_S {
  HI_U32 u32MaxPoolCnt;  // up to 128
  struct {
    HI_U32 u32BlkSize;
    HI_U32 u32BlkCnt;
  } astCommPool[VB_MAX_COMM_POOLS];
};

// Input-to-processing mode: 0 offline (the input is bound to processing
// group 0), 1 online.
enum VI_VPSS_MODE_E : HI_U32 { VI_OFFLINE_VPSS_OFFLINE = 0, VI_ONLINE_VPSS_ONLINE = 1 };

// The sample layer's system start: buffer pools set, system up. 0 or the
// platform's code.
HI_S32 SAMPLE_COMM_SYS_Init(const VB_CONF_S* vbConf);
// Tears down every channel, binding, region and thread of the platform.
HI_VOID SAMPLE_COMM_SYS_Exit();
HI_S32 HI_MPI_SYS_Exit();
HI_S32 HI_MPI_VB_Exit();

// Width and height of a picture size code (norm 1 only; 0 176x120 ... 19
// 2592x1520, 22 2560x1440; codes 3, 21 and above 22 have no size).
HI_S32 SAMPLE_COMM_SYS_GetPicSize(HI_U32 norm, HI_U32 picSize, SIZE_S* size);
// Bytes of one video buffer block of a picture size code: aligned width x
// aligned height x 3 / 2 (4:2:0), dimensions aligned up to `align` (64).
HI_U32 SAMPLE_COMM_SYS_CalcPicVbBlkSize(HI_U32 norm, HI_U32 picSize, PIXEL_FORMAT_E fmt, HI_U32 align);

// Binding of a source (module, device, channel) to a destination. A
// destination has one source; a second bind of the same destination is
// refused (EN_ERR_BUSY), an unbind of a pair that is not bound too
// (EN_ERR_UNEXIST). Supported: VI (16, 0, 0) to VPSS group (7, g, 0);
// VPSS channel (7, g, c) to encoder channel (8, 0, c).
HI_S32 HI_MPI_SYS_Bind(const MPP_CHN_S* src, const MPP_CHN_S* dest);
HI_S32 HI_MPI_SYS_UnBind(const MPP_CHN_S* src, const MPP_CHN_S* dest);
// The source bound to a destination.
HI_S32 HI_MPI_SYS_GetBindbyDest(const MPP_CHN_S* dest, MPP_CHN_S* src);

HI_S32 HI_MPI_SYS_GetViVpssMode(HI_U32* mode);
