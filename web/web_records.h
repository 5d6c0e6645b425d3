// JSON records that both the app's commands and its mailbox messages carry:
// the event entry of the event list and of MSG_NewEvent, and the
// live/playback switch of APP_PlaybackLiveSwitch and MSG_PlaybackLiveSwitch.
#pragma once

#include "middleware/data/qmw_data.h"

struct WEB_S_DB_EVENT_INFO {
  char index[16], imgname[64], bvideoname[64], svideoname[64], bstarttime[16], bendtime[16], sstarttime[16],
      sendtime[16], eventtype[16], imgsize[16], bvideosize[16], svideosize[16];
};
extern const QMW_DATA_S_TYPE g_stWebEventInfoDes;

struct WEB_S_PLAYBACK_LIVE_SWITCH {
  char switch_[16], playtime[16];
};
extern const QMW_DATA_S_TYPE g_stWebLiveSwitchDes;
