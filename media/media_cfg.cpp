// The media configuration step of the start-up (media_cfg_Init) and the
// video mode's rates (MEDIA_GetVidMode).
#include "media/media_cfg.h"

#include <unistd.h>

#include "media/media_ctrl.h"
#include "media/media_info.h"
#include "media/vid_mode.h"
#include "platform/board.h"
#include "platform/mpp/mpp_sys.h"

namespace {

constexpr u32 kViMode = 22;
constexpr u32 kInputPicSize = 19;
constexpr u32 kNorm = 1;

void FillAudio(MEDIA_S_CFG& c) {
  c.ulAudPayload = PT_AACLC;
  // 480 samples at 16000 Hz make a 30 ms frame, and 16-bit mono makes it 960 bytes. The capture
  // information in media_cfg_Init and the fixed answers of MEDIA_GetAudSampleRate and
  // MEDIA_GetAudPtNum repeat these numbers and must change with them.
  c.stAioAttr = AIO_ATTR_S{AUDIO_SAMPLE_RATE_16000, AUDIO_BIT_WIDTH_16, 0, AUDIO_SOUND_MODE_MONO, 1, 30, 480, 1, 0};
  c.stVqeCfg = AI_VQE_CONFIG_S{};
  c.stVqeCfg.bHpfOpen = 1;
  c.stVqeCfg.bRnrOpen = 1;
  c.stVqeCfg.s32WorkSampleRate = 16000;
  c.stVqeCfg.s32FrameSample = 480;
  c.stVqeCfg.enWorkstate = 2;
}

}  // namespace

void MEDIA_GetVidMode(u32 vidMode) {
  VID_S_MODE_ROW row{};
  if (VID_GetCurVidMode(vidMode, &row) != 0) row = VID_S_MODE_ROW{16, 10240, 12, 1536, 30, 99};
  // Must run before g_SensorFps changes, because equal rates are the sign that no time-lapse runs.
  // From 30/30 to a 25 fps mode both become 25; with a time-lapse at 5/30 the recording rate stays
  // 5.
  if (g_slRecFrmRate == static_cast<i32>(g_SensorFps.load())) g_slRecFrmRate = static_cast<i32>(row.ulFrameRate);
  g_SensorFps = row.ulFrameRate;
  MEDIA_S_CFG& c = s_MediaCfg;
  c.ulMainPicSize = row.ulMainPicSize;
  c.ulMainBitRate = row.ulMainBitRate;
  c.ulSubPicSize = row.ulSubPicSize;
  c.ulSubBitRate = row.ulSubBitRate;
  c.ulFrameRate = row.ulFrameRate;
  c.ulJpegQuality = row.ulJpegQuality;
  MEDIA_S_CAP_INFO& cap = g_MediaInfo.stCapInfo;
  cap.ulBigPicSize = row.ulMainPicSize;
  cap.ulBigBitRate = row.ulMainBitRate;
  // Both streams get the mode's one frame rate.
  cap.ulBigFrmRate = row.ulFrameRate;
  cap.ulSmallPicSize = row.ulSubPicSize;
  cap.ulSmallBitRate = row.ulSubBitRate;
  cap.ulSmallFrmRate = row.ulFrameRate;
  cap.ulJpegQuality = row.ulJpegQuality;
}

i32 media_cfg_Init() {
  MEDIA_S_CFG& c = s_MediaCfg;
  c.ulViMode = kViMode;
  c.ulViPicSize = kInputPicSize;
  c.ulWdrMode = 0;
  c.ulNorm = kNorm;
  c.stVbConf = VB_CONF_S{};
  c.stVbConf.u32MaxPoolCnt = 128;
  c.stVbConf.astCommPool[0].u32BlkSize =
      SAMPLE_COMM_SYS_CalcPicVbBlkSize(kNorm, kInputPicSize, PIXEL_FORMAT_YUV_SEMIPLANAR_420, 64);
  c.stVbConf.astCommPool[0].u32BlkCnt = 12;
  c.stVbConf.astCommPool[1].u32BlkSize = SAMPLE_COMM_SYS_CalcPicVbBlkSize(kNorm, 7, PIXEL_FORMAT_YUV_SEMIPLANAR_420, 64);
  c.stVbConf.astCommPool[2].u32BlkSize = 784;
  c.ulMainPayload = PT_H264;
  c.ulSubPayload = PT_H264;
  c.ulRcMode = 0;

  MEDIA_S_INFO& m = g_MediaInfo;
  // Only a 0 is replaced, so a chosen value survives a stall restart, which runs this function
  // again.
  if (m.ulVidFileTime == 0) m.ulVidFileTime = 3;
  m.ulAudioRecFlag = 1;
  m.ulPowerFlag = 1;
  m.ulRecording = 1;
  // 0 when the library file is present on the card, otherwise 1.
  m.ulPicSize = ::access(BOARD_Path("/mnt/sd/libneloRtspServer.so").c_str(), F_OK) == 0 ? 0 : 1;
  m.ulVidLevel = 0;
  MEDIA_GetVidMode(m.ulVidDisMode);
  for (u32 i = 0; i < MEDIA_CLIP_RECT_WORDS; ++i) c.aulClipRect[i] = m.aulVidClipRect[i];
  m.stCapInfo.ulSnapPicSize = kInputPicSize;
  m.stCapInfo.ulAudSampleRate = 16000;
  m.stCapInfo.ulAudPayloadType = PT_AACLC;
  m.stCapInfo.ulAudFrameBytes = 960;
  FillAudio(c);
  // Comes last because it takes the pool sizes filled in above.
  return SAMPLE_COMM_SYS_Init(&c.stVbConf);
}
