// The chip media platform: video input (the image sensor's picture) and its
// lens-distortion correction.
//
// The input delivers frames of the input size at the ISP frame rate while
// the input runs, the ISP runs and the sensor is powered (register
// 0x20150200 bit 7 on the simulated board).
#pragma once

#include "platform/mpp/mpp_comm.h"

// Sample layer's input configuration.
struct SAMPLE_VI_CONFIG_S {
  HI_U32 enViMode;   // sensor type / input mode (22: the 4-lane MIPI sensor)
  HI_U32 enNorm;     // video norm value
  HI_U32 enRotate;   // 0 none
  HI_U32 enViChnSet; // 0 normal
  HI_U32 enWDRMode;  // 0 linear
};

// Starts the input: ISP init (the registered sensor driver's path set and
// callback registration, see mpp_isp.h), ISP run thread, device and
// channel 0. 0 or the platform's code.
HI_S32 SAMPLE_COMM_VI_StartVi(const SAMPLE_VI_CONFIG_S* config);
HI_S32 SAMPLE_COMM_VI_StopVi(const SAMPLE_VI_CONFIG_S* config);
// Binds input (16, 0, 0) to processing group 0 (and undoes it).
HI_S32 SAMPLE_COMM_VI_BindVpss(HI_U32 viMode);
HI_S32 SAMPLE_COMM_VI_UnBindVpss(HI_U32 viMode);

struct VI_LDC_ATTR_S {
  HI_BOOL bEnable;
  struct {
    HI_U32 enViewType;  // 0 all
    HI_S32 s32CenterXOffset;
    HI_S32 s32CenterYOffset;
    HI_S32 s32Ratio;    // 0..511
  } stAttr;
};
HI_S32 HI_MPI_VI_SetLDCAttr(HI_S32 viChn, const VI_LDC_ATTR_S* attr);
HI_S32 HI_MPI_VI_GetLDCAttr(HI_S32 viChn, VI_LDC_ATTR_S* attr);
