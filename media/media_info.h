// The media records: the media state g_MediaInfo (datm/datm_media.h), and
// the capture configuration s_MediaCfg handed to the chip platform at
// start-up.
#pragma once

#include "datm/datm_media.h"
#include "platform/mpp/mpp_audio.h"
#include "platform/mpp/mpp_sys.h"
#include "runtime/bsp_types.h"

// The capture configuration, in the platform's layouts where it is handed
// to the platform.
struct MEDIA_S_CFG {
  u32 ulViMode;        // video input mode (22)
  u32 ulViPicSize;     // input picture size code (19)
  u32 ulWdrMode;       // 0
  u32 ulNorm;          // video norm (1)
  VB_CONF_S stVbConf;  // video buffer pools
  u32 ulMainPayload;   // 96 (H.264)
  u32 ulSubPayload;    // 96
  u32 ulMainPicSize;
  u32 ulMainBitRate;
  u32 ulSubPicSize;
  u32 ulSubBitRate;
  u32 ulRcMode;        // 0: constant bit rate
  u32 ulFrameRate;
  u32 ulJpegQuality;
  u32 ulAudPayload;    // 42
  AIO_ATTR_S stAioAttr;
  AI_VQE_CONFIG_S stVqeCfg;
  u32 bIsAoPlaying;    // 1 while a prompt plays; clearing it stops playback
  u32 aulClipRect[MEDIA_CLIP_RECT_WORDS];  // copy of vidcliprect for the main channel
};

extern MEDIA_S_CFG s_MediaCfg;

// Start-up step (main thread, before the tasks): zeroes g_MediaInfo and
// s_MediaCfg, and sets the equipment-test flag when one of the factory files
// is on the card; points the configuration's neighbour calls at media.
// Returns 0.
u32 MEDIA_InitInfo();

// Stores the equipment-test flag (prints "[MEDIA_SetEquiptestFlag] Set Rtsp
// flag to %d ...") and sets the MP4 writer's audio frame length: 320 when
// on, 1024 when off.
void MEDIA_SetEquiptestFlag(u32 on);
// The equipment-test flag.
u32 MEDIA_GetEquiptestFlag();
