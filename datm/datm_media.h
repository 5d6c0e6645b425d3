// The media state record g_MediaInfo, whose words back the "media."
// parameters of the registry (datm_param.cpp), with the processing mode and
// the capture information carried by "media.capInfo". The record lives with
// the registry that points into it. Media capture zeroes it at start-up
// (MEDIA_InitInfo), before the tasks run; afterwards the provider task, the
// media threads, recording, the scene machine and the app read and write it
// from their own threads, so each word is a BSP_Word (one atomic access per
// read or write) and whole fields move only through BSP_CopyWords. The power
// guard text is the exception: only the provider task and start-up touch it.
#pragma once

#include "runtime/bsp_types.h"
#include "runtime/bsp_word.h"

// Media processing mode (media.processmode).
enum MEDIA_E_PROC_MODE : u32 {
  MEDIA_PROC_PREVIEW = 0,
  MEDIA_PROC_PLAYBACK = 1,
  MEDIA_PROC_NORMAL_REC = 2,
  MEDIA_PROC_DOWNLOAD = 3,
};

// Capture information (media.capInfo): eleven unsigned words.
struct MEDIA_S_CAP_INFO {
  BSP_Word<u32> ulBigPicSize;      // main-stream picture size code
  BSP_Word<u32> ulBigBitRate;      // main-stream bit rate, kbit/s (media.bigrate)
  BSP_Word<u32> ulBigFrmRate;      // main-stream frame rate
  BSP_Word<u32> ulSmallPicSize;    // sub-stream picture size code
  BSP_Word<u32> ulSmallBitRate;    // sub-stream bit rate (media.smallrate)
  BSP_Word<u32> ulSmallFrmRate;    // sub-stream frame rate
  BSP_Word<u32> ulSnapPicSize;     // snapshot picture size code (19)
  BSP_Word<u32> ulAudSampleRate;   // 16000
  BSP_Word<u32> ulAudPayloadType;  // 42
  BSP_Word<u32> ulAudFrameBytes;   // 960: samples per frame x 2
  BSP_Word<u32> ulJpegQuality;     // from the video mode; 99 without one
};
static_assert(sizeof(MEDIA_S_CAP_INFO) == 44, "capture information is 11 words");

enum : u32 { MEDIA_POWER_GUARD_SIZE = 5, MEDIA_CLIP_RECT_WORDS = 4 };

// The media state record. Words named after a "media." key back that
// parameter; the others belong to media capture.
struct MEDIA_S_INFO {
  BSP_Word<u32> ulProcessMode;         // media.processmode (MEDIA_E_PROC_MODE)
  BSP_Word<u32> ulPicSize;             // media.picsize: preview stream, 0 main, 1 sub
  BSP_Word<u32> ulVidLevel;            // media.vidlevel
  BSP_Word<u32> ulVidDisMode;          // media.viddismode: video mode 0 to 2
  BSP_Word<u32> ulLdcSwitch;           // media.ldcswitch
  BSP_Word<u32> ulFlipMirror;          // media.flipmirror: automatic flip by orientation
  BSP_Word<u32> ulMirror;              // media.mirror
  BSP_Word<u32> ulAudioRecFlag;        // 1 while audio frames feed the audio encoder
  BSP_Word<u32> ulMicSwitch;           // media.micswitch
  BSP_Word<u32> ulStreamAlive;         // set by the video stream thread on encoder data
  BSP_Word<u32> ulRecording;           // 1 between start and stop of a recording file
  BSP_Word<u32> ulEdogSwitch;          // media.edogswitch
  char szPowerGuardValue[MEDIA_POWER_GUARD_SIZE];  // media.powerguardvalue
  BSP_Word<u32> ulParkingSwitch;       // media.parkingswitch
  BSP_Word<u32> ulNormalRecSwitch;     // media.normalrecswitch
  BSP_Word<u32> ulSpeakerValue;        // media.speakervlaue: speaker volume 0 to 100
  BSP_Word<u32> ulGsensorLevel;        // media.gsensorlevel
  BSP_Word<u32> ulGsensorRange;        // media.gsensorrange
  BSP_Word<u32> ulVidFileTime;         // media.vidfiletime
  BSP_Word<u32> ulAntiFogVal;          // media.antifogval
  BSP_Word<u32> ulWdrSwitch;           // media.wdrswitch
  BSP_Word<u32> ulEventBeforeTime;     // media.eventbeforetime
  BSP_Word<u32> ulEventAfterTime;      // media.eventaftertime
  BSP_Word<u32> ulCycleRecordSpace;    // media.cyclerecordspace
  BSP_Word<u32> ulPowerFlag;           // power present; read when recording closes a file
  BSP_Word<u32> ulGpsState;            // media.gpsstate
  BSP_Word<u32> ulOsdCover;            // media.osdcover
  MEDIA_S_CAP_INFO stCapInfo;          // media.capInfo (words 2 and 5: bigrate, smallrate)
  BSP_Word<u32> ulMppRestartCnt;       // restarts of the media platform
  BSP_Word<u32> ulOsdOff;              // media.osdoff
  BSP_Word<u32> ulOsdSpeedOff;         // media.osdspeedoff
  BSP_Word<u32> ulOsdSpeedUnit;        // media.osdspeedunit
  BSP_Word<u32> ulStartSoundOff;       // media.startsoundoff
  BSP_Word<u32> ulUsbPowerState;       // kept by the scene monitors
  BSP_Word<u32> aulVidClipRect[MEDIA_CLIP_RECT_WORDS];  // media.vidcliprect: x, y, w, h in 1/10000
  BSP_Word<u32> ulPicTime;             // media.picTime
  BSP_Word<u32> ulAlarm;               // media.alarm
  BSP_Word<i32> slParkingFrmRate;      // media.parkingfrmrate: time-lapse recording rate
  BSP_Word<i32> slParkingStbyTimeLvl;  // media.parkingStbyTimeLvl
  BSP_Word<u32> ulEventTime;           // media.eventtime
};

extern MEDIA_S_INFO g_MediaInfo;
