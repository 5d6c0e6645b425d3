// Encoder control: read-modify-write changes of the running H.264 channels
// 0 (main) and 1 (sub) without restarting them. Every call refuses another
// stream with -1; 0 on success, -1 on a failure.
#pragma once

#include "runtime/bsp_types.h"

// Frame-rate conversion: inFrm must equal g_SensorFps, outFrm not 0.
i32 QVCam_SetEncFrm(u32 stm, u32 inFrm, u32 outFrm);
// GOP length (not 0).
i32 QVCam_SetGop(u32 stm, u32 gop);
// An instantaneous refresh frame; -1 also when the platform refuses.
i32 QVCam_ReqIdr(u32 stm);
// rcType 0 constant (a = fluctuation level), 1 variable (a = minimum QP,
// b = maximum QP) at bitRate kbit/s; GOP, statistics time and rates kept.
i32 QVCam_SetRc(u32 stm, u32 rcType, u32 bitRate, u32 a, u32 b);
// Constant: *rcType 0, *a fluctuation level (*b untouched). Variable:
// *rcType 1, *a maximum QP, *b minimum QP (the reverse of QVCam_SetRc).
i32 QVCam_GetRc(u32 stm, u32* rcType, u32* bitRate, u32* a, u32* b);
// GOP, statistics time, source and target rate, bit rate, fluctuation level.
i32 QVCam_GetChnAttr(u32 stm, u32* gop, u32* statTime, u32* srcFrm, u32* dstFrm, u32* bitRate, u32* fluct);
// The (maximum) bit rate, not 0; -1 without a message in another mode.
i32 QVCam_RC_SetBR(u32 stm, u32 bitRate);
