// The video pipeline: input -> processing group 0 -> encoders, its start-up
// and tear-down, the per-stream helpers of the mode switch, orientation
// (flip, mirror, the automatic flip), the lens correction, the clip
// rectangle, the ISP frame-rate sync and the debug reports.
//
// Processing channels: 0 input size -> encoder 2 (event JPEG), 1 sub size
// -> encoder 1, 2 320 x 240 -> encoder 3 (preview JPEG), 3 input size
// cropped by the clip rectangle -> extended channel 4 at the main size ->
// encoder 0.
#pragma once

#include <atomic>

#include "runtime/bsp_types.h"

// Flip state: 0 upright, 1 turned over; survives rebuilds.
extern std::atomic<u32> m_bFlipRotate;

// Pipeline start-up (in the media start-up); 0, -1, 1 or a platform code.
i32 media_vid_Init();
// Full tear-down; never stops at a failure; 0. Waits for the capture
// threads before the channels go.
i32 media_mpp_UnInit();

// Stream 0: channels 3 (cropped) and 4; stream 1: channel 1. 0 or -1.
i32 MEDIA_StartVpssChn(u32 stream);
i32 MEDIA_StopVpssChn(u32 stream);
// Processing channel `chn` (0 or 2) at w x h, uncompressed, with the video
// channels' flip and mirror, for a JPEG channel: 0 or the platform's code.
i32 MEDIA_StartSnapVpssChn(u32 chn, u32 w, u32 h);
// Encoder of stream 0 (channel 0 on processing 4) or 1 (channel 1 on 1).
i32 MEDIA_StartVidEnc(u32 stream);
i32 MEDIA_StopVidEnc(u32 stream);
// Processing channel 4 (stream 0) or 1 (stream 1) on or off.
void MEDIA_DisableStreamChn(u32 stream);
void MEDIA_EnableStreamChn(u32 stream);

// *out = 1 when media.flipmirror is on and the G-sensor's Y axis is 0 or
// less, else 0. 0 or the G-sensor's error.
i32 Media_VI_CheckFlip(u32* out);
// Flip of processing channels 0..3 (mirror = flip XOR media.mirror).
// 0 (also "the same mode."), -1 before the platform is up, 1 when a channel
// refused (the channels changed before it are put back).
i32 MEDIA_SetVpssFlip(u32 flip);
// media.mirror applied: mirror = flip state XOR mirror. Results as above.
i32 MEDIA_SetVpssMirror(u32 mirror);
// The automatic flip, called once a second: acts on every second call,
// after 3 changed readings in a row. 0 or the G-sensor's error.
i32 MEDIA_FM_Mode_Check();

// Lens-distortion correction of input channel 0 on or off: 0 or -1.
i32 MEDIA_SetViLdc(u32 on);
// media.vidcliprect: 4 words x, y, w, h in 1/10000 of the picture, used at
// the next start of the main-stream channel. 1 refuses a rectangle that
// leaves the picture (x + w or y + h above 10000); else 0.
i32 MEDIA_SetClipRect(const u32 rect[4]);
// The crop of processing channel 3 for a clip rectangle on a W x H input:
// false when the rectangle asks for no crop.
bool MEDIA_ClipToCrop(const u32 rect[4], u32 inW, u32 inH, u32 crop[4]);
// ISP frame rate set to the configured one: 0, or 1 on a platform failure.
i32 MEDIA_SyncIspFrameRate();

// Debug reports for the media shell group, appended to buf (size bytes).
void MEDIA_DBG_GetTimeStampInfo(char* buf, u32 size);
void MEDIA_DBG_GetExpInfo(char* buf, u32 size);
void MEDIA_DBG_GetCmosState(char* buf, u32 size);

// The image sensor's power line (GPIO1 bit 7): the scene resource
// "vi_normal" (id 0), registered with the scene machine through the peer
// table. Open and close return 0.
i32 VID_Sensor_Open();
i32 VID_Sensor_Close();
i32 VID_RegViNormalResDrv();
// The defect-pixel check of the production line: it checks nothing and
// always passes (0).
i32 VID_DefectPixelCheck();
