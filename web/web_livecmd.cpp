// Live view and capture commands (web_livecmd.h). The stream itself is the
// live preview's (web_preview); the snapshot picture comes back to the web
// task as message 4101 and goes to a waiting snapshot download
// (WEB_AppSnapPut, web_filerows).
#include "web/web_livecmd.h"

#include <cstdio>
#include <cstring>

#include "datm/datm_param.h"
#include "datm/datm_provider.h"
#include "device/evtm.h"
#include "media/media_info.h"
#include "middleware/data/qmw_data.h"
#include "web/web_cmdbody.h"
#include "web/web_err.h"
#include "web/web_preview.h"
#include "web/web_records.h"
#include "web/web_reply.h"
#include "web/web_socket.h"

namespace {

// Answers the app's live-view commands, mostly by moving values between the parameter bus and JSON
// records. A record struct is paired with a member table and a type descriptor, and the body
// reader and the JSON encoder work from that descriptor. A handler reads the body or the
// parameters, checks the values, updates or switches, and sends one reply, returning right after
// an error reply. The set command and the mode query share no variables here: what one stores in
// the picture-size and frame-rate-level parameters, the other reads back from the bus.
struct WEB_S_AV_CAP_DATA {
  char bs_pixel[16];
  i32 bs_bitrat;
  i32 bs_frmrate;
  char ss_pixel[16];
  i32 ss_bitrat;
  i32 ss_frmrate;
  i32 aud_samplerate;
  char aud_pt[16];
};
// Attached to the two frame-rate members of the capability record only. The frmrate of the set
// command has no range in its table, so its handler must check it.
const QMW_DATA_S_RANGE kFrameRateRange = {0, 60};
const QMW_DATA_S_MEMBER s_astCapData[] = {
    QMW_DATA_M_CHARSET(WEB_S_AV_CAP_DATA, bs_pixel, "bs_pixel"),
    QMW_DATA_M_BASIC(INT32, WEB_S_AV_CAP_DATA, bs_bitrat, "bs_bitrat"),
    QMW_DATA_M_RANGED(INT32, WEB_S_AV_CAP_DATA, bs_frmrate, "bs_frmrate", &kFrameRateRange),
    QMW_DATA_M_CHARSET(WEB_S_AV_CAP_DATA, ss_pixel, "ss_pixel"),
    QMW_DATA_M_BASIC(INT32, WEB_S_AV_CAP_DATA, ss_bitrat, "ss_bitrat"),
    QMW_DATA_M_RANGED(INT32, WEB_S_AV_CAP_DATA, ss_frmrate, "ss_frmrate", &kFrameRateRange),
    QMW_DATA_M_BASIC(INT32, WEB_S_AV_CAP_DATA, aud_samplerate, "aud_samplerate"),
    QMW_DATA_M_CHARSET(WEB_S_AV_CAP_DATA, aud_pt, "aud_pt"),
};
const QMW_DATA_S_TYPE s_stCapDataDes = QMW_DATA_RECORD_TYPE(WEB_S_AV_CAP_DATA, s_astCapData);

// This record is sent without the success wrapper, so it carries its own errcode beside the data.
struct WEB_S_AV_CAP_REQ {
  i32 errcode;
  WEB_S_AV_CAP_DATA data;
};
const QMW_DATA_S_MEMBER s_astCapReq[] = {
    QMW_DATA_M_BASIC(INT32, WEB_S_AV_CAP_REQ, errcode, "errcode"),
    QMW_DATA_M_VALUE(WEB_S_AV_CAP_REQ, data, "data", &s_stCapDataDes),
};
const QMW_DATA_S_TYPE s_stCapReqDes = QMW_DATA_RECORD_TYPE(WEB_S_AV_CAP_REQ, s_astCapReq);

// The table limits neither member. The handler accepts stream_type 0 or 1 and frmrate 1 to 30.
struct WEB_S_AV_CAP_SET {
  i32 stream_type;
  i32 frmrate;
};
const QMW_DATA_S_MEMBER s_astCapSet[] = {
    QMW_DATA_M_BASIC(INT32, WEB_S_AV_CAP_SET, stream_type, "stream_type"),
    QMW_DATA_M_BASIC(INT32, WEB_S_AV_CAP_SET, frmrate, "frmrate"),
};
const QMW_DATA_S_TYPE s_stCapSetDes = QMW_DATA_RECORD_TYPE(WEB_S_AV_CAP_SET, s_astCapSet);

// The reply of the mode query: playmode is "playback" or "live", and frmrate is a rate from
// kLevelRate, not the rate the app once asked for.
struct WEB_S_PLAY_INFO_REQ {
  char playmode[16];
  i32 stream_type;
  i32 frmrate;
};
const QMW_DATA_S_MEMBER s_astPlayInfo[] = {
    QMW_DATA_M_CHARSET(WEB_S_PLAY_INFO_REQ, playmode, "playmode"),
    QMW_DATA_M_BASIC(INT32, WEB_S_PLAY_INFO_REQ, stream_type, "stream_type"),
    QMW_DATA_M_BASIC(INT32, WEB_S_PLAY_INFO_REQ, frmrate, "frmrate"),
};
const QMW_DATA_S_TYPE s_stPlayInfoDes = QMW_DATA_RECORD_TYPE(WEB_S_PLAY_INFO_REQ, s_astPlayInfo);

// The capability code is the index, so the order is fixed and new entries go at the end. Code 17
// gives "1920x1080". Codes 2 and 3 both give "704x288", so a name does not lead back to one code.
const char* const kResolutions[] = {
    "176x144",  "352x288",   "704x288",   "704x288",   "704x576",   "960x540",   "320x240",   "640x480",
    "1024x768", "1400x1050", "1600x1200", "2048x1536", "854x480",   "1680x1050", "1920x1200", "2560x1600",
    "1280x720", "1920x1080", "2304x1296", "2592x1520", "2592x1944", "3840x2160", "2560x1440",
};

// Frame-rate levels of media.vidlevel.
const i32 kLevelRate[] = {30, 15, 7};

}  // namespace

// The bound comes from the table's own size: codes 0 to 22 have a name, and 23 or more gives "".
// The result is never null, so callers can print it directly.
const char* WEB_ResolutionName(u32 code) {
  return code < sizeof kResolutions / sizeof kResolutions[0] ? kResolutions[code] : "";
}

void WEBAppResolutionInfoCallback(u32 conn) {
  // The reply goes over the socket server's connection of the same id; the
  // HTTP request itself is not answered.
  static const char kText[] = "Server send data...\n";
  // sizeof counts the terminator, so the closing zero byte goes out with the text.
  WEB_SendTcpData(conn, reinterpret_cast<const u8*>(kText), sizeof kText, 1);
}

void WEBCgiAvCapReqCallback(u32 conn) {
  MEDIA_S_CAP_INFO cap{};
  if (WEB_QueryParam(DATM_ID_MEDIA_CAPINFO, &cap, sizeof cap) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_QUERY);
    return;
  }
  WEB_S_AV_CAP_REQ req{};
  req.errcode = 0;
  // An unknown code leaves the name empty and does not fail the request. The longest table name
  // has 9 characters, well within the 16 bytes.
  std::snprintf(req.data.bs_pixel, sizeof req.data.bs_pixel, "%s", WEB_ResolutionName(cap.ulBigPicSize));
  std::snprintf(req.data.ss_pixel, sizeof req.data.ss_pixel, "%s", WEB_ResolutionName(cap.ulSmallPicSize));
  req.data.bs_bitrat = static_cast<i32>(cap.ulBigBitRate);
  req.data.bs_frmrate = static_cast<i32>(cap.ulBigFrmRate);
  req.data.ss_bitrat = static_cast<i32>(cap.ulSmallBitRate);
  req.data.ss_frmrate = static_cast<i32>(cap.ulSmallFrmRate);
  req.data.aud_samplerate = static_cast<i32>(cap.ulAudSampleRate);
  // The audio type is a fixed text, while the sample rate above comes from the query.
  std::snprintf(req.data.aud_pt, sizeof req.data.aud_pt, "AACLC");
  char* json = nullptr;
  if (QMW_DATA_JsonEncode(&s_stCapReqDes, &req, &json) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_JSON_ENCODE);
    return;
  }
  // The record is the whole reply, not wrapped in the success record.
  WEB_SendResponse(conn, 200, "OK", json, 1);
  // The encoded text belongs to this handler and is freed only after the reply call has used it.
  QMW_DATA_FreeJson(json);
}

// Maps the wanted frame rate to one of three levels and stores it together with the sub-stream
// picture size.
void WEBCgiAvCapSetCallback(u32 conn) {
  WEB_BodyRecord record(&s_stCapSetDes);
  if (!record.Read(conn)) return;
  const auto* req = record.Get<WEB_S_AV_CAP_SET>();
  const i32 rate = req->frmrate;
  // The rate is rounded up to its level: 5 gives level 2 (7 frames), 10 gives level 1 (15) and 25
  // gives level 0 (30). Level 3 only marks a rate outside 1 to 30.
  u32 level;
  if (rate >= 1 && rate <= 7) level = 2;
  else if (rate >= 8 && rate <= 15) level = 1;
  else if (rate >= 16 && rate <= 30) level = 0;
  else level = 3;
  // This check must stay ahead of the update, so that the marker value 3 is never stored as a
  // level.
  if ((req->stream_type != 0 && req->stream_type != 1) || level == 3) {
    WEB_SendErrCode(conn, WEB_E_ERR_RANGE);
    return;
  }
  // The app always watches the sub stream, whichever it names.
  u32 picSize = 1;
  // The three arrays run in parallel: entry i of each belongs to the same parameter, and the count
  // passed below must match their length.
  const u32 ids[] = {DATM_ID_MEDIA_PICSIZE, DATM_ID_MEDIA_VIDLEVEL};
  void* values[] = {&picSize, &level};
  const u32 lens[] = {sizeof picSize, sizeof level};
  if (DATM_UpdateProvider(2, ids, values, lens) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_UPDATE);
    return;
  }
  WEB_SendSuccessResponse(conn, nullptr);
}

void WEBCgiPlaybackLiveSwitchCallback(u32 conn) {
  WEB_BodyRecord record(&g_stWebLiveSwitchDes);
  if (!record.Read(conn)) return;
  // The match is exact and case-sensitive. Any other text, "playback" included, is answered with
  // the range error.
  if (std::strcmp(record.Get<WEB_S_PLAYBACK_LIVE_SWITCH>()->switch_, "live") != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_RANGE);
    return;
  }
  if (WEB_SwitchMediaMode(MEDIA_PROC_PREVIEW) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_UPDATE);
    return;
  }
  WEB_SendSuccessResponse(conn, nullptr);
}

void WEBCgiPlayModeQueryCallback(u32 conn) {
  u32 picSize = 0, level = 0, mode = 0;
  const u32 ids[] = {DATM_ID_MEDIA_PICSIZE, DATM_ID_MEDIA_VIDLEVEL, DATM_ID_MEDIA_PROCESSMODE};
  void* values[] = {&picSize, &level, &mode};
  const u32 lens[] = {sizeof picSize, sizeof level, sizeof mode};
  if (DATM_QueryProvider(3, ids, values, lens) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_QUERY);
    return;
  }
  // The level indexes the three entries of kLevelRate, so a stored value above 2 has to be refused
  // before the lookup.
  if (level > 2) {
    WEB_SendErrCode(conn, WEB_E_ERR_RANGE);
    return;
  }
  WEB_S_PLAY_INFO_REQ info{};
  // Every mode other than playback is reported as "live".
  std::snprintf(info.playmode, sizeof info.playmode, "%s", mode == MEDIA_PROC_PLAYBACK ? "playback" : "live");
  // The picture-size parameter is passed on as the stream type. After a set command it is 1, even
  // when the app had named stream 0.
  info.stream_type = static_cast<i32>(picSize);
  info.frmrate = kLevelRate[level];
  WEB_SendRecord(conn, &s_stPlayInfoDes, &info);
}

// Success means only that the event was sent. The handler does not wait for the picture.
void WEBCgiImageCaptureCallback(u32 conn) {
  if (EVT_SendEvt(3) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_ACTION_FAIL);
    return;
  }
  WEB_SendSuccessResponse(conn, nullptr);
}
