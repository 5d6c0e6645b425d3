// The media state record g_MediaInfo, whose words back the "media."
// parameters of the registry (datm_param.cpp), with the processing mode and
// the capture information carried by "media.capInfo". The record lives with
// the registry that points into it; media capture, which zeroes it at
// start-up (MEDIA_InitInfo), and the other components read and write its
// words.
#pragma once

#include "runtime/bsp_types.h"

// Media processing mode (media.processmode).
enum MEDIA_E_PROC_MODE : u32 {
  MEDIA_PROC_PREVIEW = 0,
  MEDIA_PROC_PLAYBACK = 1,
  MEDIA_PROC_NORMAL_REC = 2,
  MEDIA_PROC_DOWNLOAD = 3,
};

// Capture information (media.capInfo): eleven unsigned words.
struct MEDIA_S_CAP_INFO {
  u32 ulBigPicSize;      // main-stream picture size code
  u32 ulBigBitRate;      // main-stream bit rate, kbit/s (media.bigrate)
  u32 ulBigFrmRate;      // main-stream frame rate
  u32 ulSmallPicSize;    // sub-stream picture size code
  u32 ulSmallBitRate;    // sub-stream bit rate (media.smallrate)
  u32 ulSmallFrmRate;    // sub-stream frame rate
  u32 ulSnapPicSize;     // snapshot picture size code (19)
  u32 ulAudSampleRate;   // 16000
  u32 ulAudPayloadType;  // 42
  u32 ulAudFrameBytes;   // 960: samples per frame x 2
  u32 ulJpegQuality;     // from the video mode; 99 without one
};
static_assert(sizeof(MEDIA_S_CAP_INFO) == 44, "capture information is 11 words");

enum : u32 { MEDIA_POWER_GUARD_SIZE = 5, MEDIA_CLIP_RECT_WORDS = 4 };

// The media state record. Words named after a "media." key back that
// parameter; the others belong to media capture.
struct MEDIA_S_INFO {
  u32 ulProcessMode;       // media.processmode (MEDIA_E_PROC_MODE)
  u32 ulPicSize;           // media.picsize: preview stream, 0 main, 1 sub
  u32 ulVidLevel;          // media.vidlevel
  u32 ulVidDisMode;        // media.viddismode: video mode 0 to 2
  u32 ulLdcSwitch;         // media.ldcswitch
  u32 ulFlipMirror;        // media.flipmirror: automatic flip by orientation
  u32 ulMirror;            // media.mirror
  u32 ulAudioRecFlag;      // 1 while audio frames feed the audio encoder
  u32 ulMicSwitch;         // media.micswitch
  u32 ulStreamAlive;       // set by the video stream thread on encoder data
  u32 ulRecording;         // 1 between start and stop of a recording file
  u32 ulEdogSwitch;        // media.edogswitch
  char szPowerGuardValue[MEDIA_POWER_GUARD_SIZE];  // media.powerguardvalue
  u32 ulParkingSwitch;     // media.parkingswitch
  u32 ulNormalRecSwitch;   // media.normalrecswitch
  u32 ulSpeakerValue;      // media.speakervlaue: speaker volume 0 to 100
  u32 ulGsensorLevel;      // media.gsensorlevel
  u32 ulGsensorRange;      // media.gsensorrange
  u32 ulVidFileTime;       // media.vidfiletime
  u32 ulAntiFogVal;        // media.antifogval
  u32 ulWdrSwitch;         // media.wdrswitch
  u32 ulEventBeforeTime;   // media.eventbeforetime
  u32 ulEventAfterTime;    // media.eventaftertime
  u32 ulCycleRecordSpace;  // media.cyclerecordspace
  u32 ulPowerFlag;         // power present; read when recording closes a file
  u32 ulGpsState;          // media.gpsstate
  u32 ulOsdCover;          // media.osdcover
  MEDIA_S_CAP_INFO stCapInfo;  // media.capInfo (words 2 and 5: bigrate, smallrate)
  u32 ulMppRestartCnt;     // restarts of the media platform
  u32 ulOsdOff;            // media.osdoff
  u32 ulOsdSpeedOff;       // media.osdspeedoff
  u32 ulOsdSpeedUnit;      // media.osdspeedunit
  u32 ulStartSoundOff;     // media.startsoundoff
  u32 ulUsbPowerState;     // kept by the scene monitors
  u32 aulVidClipRect[MEDIA_CLIP_RECT_WORDS];  // media.vidcliprect: x, y, w, h in 1/10000
  u32 ulPicTime;           // media.picTime
  u32 ulAlarm;             // media.alarm
  i32 slParkingFrmRate;    // media.parkingfrmrate: time-lapse recording rate
  i32 slParkingStbyTimeLvl;  // media.parkingStbyTimeLvl
  u32 ulEventTime;         // media.eventtime
};

extern MEDIA_S_INFO g_MediaInfo;
