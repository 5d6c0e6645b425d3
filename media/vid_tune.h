// The camera's own image tuning on top of the ISP and the processing group:
// the start-up tuning, the continuous adjustment from the exposure state and
// the zone statistics, and the setters behind configuration parameters and
// shell commands. All calls act on ISP device 0 and processing group 0 as
// read-modify-writes of one attribute set, and return 0 or the platform's
// code (or -1). None takes a lock: two writers of one set may overwrite
// each other, and the adjustment wins at its next run.
#pragma once

#include "runtime/bsp_types.h"

// Filled by the exposure start-up.
struct VID_S_CFG_PARAM {
  u32 ulLensType;          // hwinf.lens
  u32 ulExpCompensation;   // 56
  u32 ulMinExpTime;        // 14
};
extern VID_S_CFG_PARAM m_stVidCfgParam;

// ---- start-up (video pipeline start) ----

// Exposure; white balance, colour correction (not on model 16); gamma; DRC;
// black level (not on model 16). Always 0: a failed step is printed.
i32 Video_ISP_Init();
// The 3DNR start-up. 0.
i32 Video_VPSS_Init();
i32 Video_ISP_AEInit();
i32 Video_ISP_AWBInit();
i32 Video_ISP_CCMInit();
i32 Video_ISP_BlackLevelInit();
i32 Video_ISP_GammaInit();
i32 Video_ISP_DRCInit();
i32 Video_VPSS_3DNRInit();
// The exposure start-up again (a new lens type from the hardware info).
i32 VID_ReinitAE();

// ---- continuous adjustment (video stream thread) ----

// One step: ISO and luminance, then DRC, exposure limits and 3DNR. 0.
i32 VID_IQ_Adjust();
// ISO (unity gains give 100), exposure lines and 8-bit average luminance.
i32 VID_GetISOVal(u32* iso, u32* expTime, u32* aveLum);
i32 Video_ISP_DRC_Adjust(u32 iso, u32 aveLum);
i32 VID_AE_Adjust(u32 iso, u32 aveLum);
i32 Video_VPSS_3DNRAdjust(u32 iso, u32 aveLum);
// Zone counts of the AE statistics: sky-like top zones, bright bottom
// zones, saturated zones.
i32 VID_GetStatCount(u32* top, u32* bottom, u32* saturated);
// The value of one 3DNR table (8 values for ISO 100 ... 12800) at an ISO,
// interpolated and rounded to nearest; ISO below 100 counts as 100.
u32 VID_3DNRValue(const u32 table[8], u32 iso);
// Forgets the previous luminance (a new pipeline start).
void VID_ResetAdjust();

// ---- setters ----

i32 VID_SetWdrSwitch(u32 value);
i32 VID_SetDefog(u32 value);
i32 VID_SetDemosaicParam(u8 value);
i32 VID_SetAntiFlickerParam(u32 enable, u8 frequency, u32 mode);
i32 Video_VPSS_SetLDCSwitch(u32 group, u32 channel, u32 enable, u32 ratio);
i32 Video_ISP_SetDRCAttr(u32 opType, u32 strength);
// Gamma curve 0..4 ("use gamma%d"); above 4 nothing, 0.
i32 VID_DBG_SetGammaTable(u32 number);
i32 VID_SetExpCompensation(u8 value);
