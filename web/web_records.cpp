// Descriptors of the JSON records shared by commands and mailbox messages
// (web_records.h).
#include "web/web_records.h"

namespace {

// Binds two all-text C records to JSON objects: each table pairs a struct member with its key, and
// the type descriptors below wrap a table together with its record type for the data layer.
const QMW_DATA_S_MEMBER s_astEventInfo[] = {
    QMW_DATA_M_CHARSET(WEB_S_DB_EVENT_INFO, index, "index"),
    QMW_DATA_M_CHARSET(WEB_S_DB_EVENT_INFO, imgname, "imgname"),
    QMW_DATA_M_CHARSET(WEB_S_DB_EVENT_INFO, bvideoname, "bvideoname"),
    QMW_DATA_M_CHARSET(WEB_S_DB_EVENT_INFO, svideoname, "svideoname"),
    QMW_DATA_M_CHARSET(WEB_S_DB_EVENT_INFO, bstarttime, "bstarttime"),
    QMW_DATA_M_CHARSET(WEB_S_DB_EVENT_INFO, bendtime, "bendtime"),
    QMW_DATA_M_CHARSET(WEB_S_DB_EVENT_INFO, sstarttime, "sstarttime"),
    QMW_DATA_M_CHARSET(WEB_S_DB_EVENT_INFO, sendtime, "sendtime"),
    QMW_DATA_M_CHARSET(WEB_S_DB_EVENT_INFO, eventtype, "eventtype"),
    QMW_DATA_M_CHARSET(WEB_S_DB_EVENT_INFO, imgsize, "imgsize"),
    QMW_DATA_M_CHARSET(WEB_S_DB_EVENT_INFO, bvideosize, "bvideosize"),
    QMW_DATA_M_CHARSET(WEB_S_DB_EVENT_INFO, svideosize, "svideosize"),
};

// The member is named switch_ because switch is a C++ keyword; the JSON key stays "switch".
const QMW_DATA_S_MEMBER s_astLiveSwitch[] = {
    QMW_DATA_M_CHARSET(WEB_S_PLAYBACK_LIVE_SWITCH, switch_, "switch"),
    QMW_DATA_M_CHARSET(WEB_S_PLAYBACK_LIVE_SWITCH, playtime, "playtime"),
};

}  // namespace

// The extern declarations in the header give these const objects external linkage; the tables they
// point to stay private to this unit.
const QMW_DATA_S_TYPE g_stWebEventInfoDes = QMW_DATA_RECORD_TYPE(WEB_S_DB_EVENT_INFO, s_astEventInfo);
const QMW_DATA_S_TYPE g_stWebLiveSwitchDes = QMW_DATA_RECORD_TYPE(WEB_S_PLAYBACK_LIVE_SWITCH, s_astLiveSwitch);
