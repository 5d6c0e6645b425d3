// The camera's encoder channels (create, bind, stop) and the video stream
// thread "MediaVid", which moves every H.264 frame of channels 0 and 1 into
// a media buffer behind the 8-byte live stream header, stamps it from its
// software clock and routes it to recording and live preview.
#pragma once

#include <cstdio>

#include "runtime/bsp_types.h"

// The encoder helpers' messages: "[function]-line: " and the text.
#define MEDIA_VENC_PRT(...)                            \
  do {                                                 \
    std::printf("[%s]-%d: ", __FUNCTION__, __LINE__);  \
    std::printf(__VA_ARGS__);                          \
  } while (0)

// Encoder channel ids.
enum MEDIA_E_VENC_CHN : u32 {
  MEDIA_VENC_MAIN = 0,
  MEDIA_VENC_SUB = 1,
  MEDIA_VENC_SNAP = 2,      // event snapshot JPEG
  MEDIA_VENC_PREVIEW = 3,   // preview snapshot JPEG
};

// The live stream header in front of every main- and sub-stream frame:
// 0x0A 0x0B 0x0C, the frame type (0..2, else 3), the payload length as a
// big-endian u32 (the node length, without the header).
struct WEB_S_STREAM_HEAD {
  u8 aucMagic[3];
  u8 ucFrameType;
  u8 aucLen[4];
};
static_assert(sizeof(WEB_S_STREAM_HEAD) == 8, "the live stream header is 8 bytes");

// Writes the header for a frame of `len` bytes and reference type `refType`.
void MEDIA_FillStreamHead(u8* out, u32 refType, u32 len);

// H.264 channel at constant bit rate for a picture size code, started
// receiving. Payload type 96 only; norm as given; rcMode and profile as the
// start-up passes them (0). 0, -1 or the platform's code.
i32 SAMPLE_COMM_VENC_Start(u32 chn, u32 payloadType, u32 norm, u32 picSize, u32 rcMode, u32 profile);
// Stops receiving and destroys the channel: 0 or -1.
i32 SAMPLE_COMM_VENC_Stop(u32 chn);
// Binds processing (7, group, channel) to encoder (8, 0, vencChn): 0 or -1.
i32 SAMPLE_COMM_VENC_BindVpss(u32 vencChn, u32 vpssGroup, u32 vpssChn);
i32 SAMPLE_COMM_VENC_UnBindVpss(u32 vencChn, u32 vpssGroup, u32 vpssChn);
// JPEG channel: channel 2 at size[0] x size[1] (buffer w x h x 2); any other
// channel 160 x 96 (30720-byte buffer), written back into size. Not started.
i32 SAMPLE_COMM_VENC_SnapStart(u32 chn, u32 size[2]);
i32 SAMPLE_COMM_VENC_SnapStop(u32 chn);

// The video stream thread's argument: {running flag, channel count}. Only
// the count is read, once, at the start; it must stay valid until then.
struct MEDIA_S_VID_THREAD_ARG {
  u32 bRun;
  u32 ulChnCnt;
};
// The video stream thread (pool task "MediaVid"): serves encoder channels
// 0..count-1 until the media running flag clears. Returns 0.
i32 SAMPLE_COMM_VENC_GetVencStreamProc(const MEDIA_S_VID_THREAD_ARG* arg);

// Kilobits of the last full second of each stream (0 main, 1 sub), taken
// at every clock read of the stream thread.
u32 MEDIA_GetStreamKbps(u32 stream);
