// The web task's handling of news messages (web_news.h): card and recording
// news, new and deleted files, snapshots, scene changes and update results,
// turned into mailbox messages. Whatever a message carries is released here
// exactly once.
#include "web/web_news.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "device/led.h"
#include "media/media_peers.h"
#include "media/mem_pool.h"
#include "middleware/data/qmw_data.h"
#include "middleware/web/qmw_web.h"
#include "runtime/bsp_time.h"
#include "storage/stor_file_record.h"
#include "sysm/sysm_model.h"
#include "web/web_channels.h"
#include "web/web_err.h"
#include "web/web_evtdebug.h"
#include "web/web_filerows.h"
#include "web/web_mailbox.h"
#include "web/web_preview.h"
#include "web/web_records.h"
#include "web/web_reply.h"
#include "web/web_session.h"
#include "web/web_state.h"
#include "web/web_trace.h"

// Turns task messages from the card, recorder, file index, buttons and updater into JSON messages
// for the app. WEB_SubMsgProcMmc offers a message to CardMessage, then FileMessage, and handles
// the remaining ids itself; small builders fill a text record or a format string and pass it to
// WEB_BroadMsgToMailBox. That function encodes once and delivers to the TCP channel, one session
// or the sessions' mailboxes. The card state word in g_stSdCardState is shared by the handlers and
// WEB_GetSDState, so the order of refresh and overwrite matters. Heap blocks arriving in P1 have
// an owner that differs by message id.
u32 m_ulBtnMatchState = 0;
// Set to 1 by BT_MUTE_BTN_INT; nothing here sets it back.
u32 m_bIsMuteInt = 0;

namespace {

// kBroadcastNumber replaces the caller's number when a message goes to all sessions.
enum : u32 { kBroadcastNumber = 0xFFFFFFFFu, kGsensorMax = 512 };

// Fields are text, times included, because the app receives them as JSON strings. A new member
// also needs a row in the table below, or it is not encoded.
struct WEB_S_PLAYBACK_LIST_UPDATE {
  char action[16], name[64], type[16], starttime[16], endtime[16];
};
const QMW_DATA_S_MEMBER s_astListUpdate[] = {
    QMW_DATA_M_CHARSET(WEB_S_PLAYBACK_LIST_UPDATE, action, "action"),
    QMW_DATA_M_CHARSET(WEB_S_PLAYBACK_LIST_UPDATE, name, "name"),
    QMW_DATA_M_CHARSET(WEB_S_PLAYBACK_LIST_UPDATE, type, "type"),
    QMW_DATA_M_CHARSET(WEB_S_PLAYBACK_LIST_UPDATE, starttime, "starttime"),
    QMW_DATA_M_CHARSET(WEB_S_PLAYBACK_LIST_UPDATE, endtime, "endtime"),
};
const QMW_DATA_S_TYPE s_stListUpdate = QMW_DATA_RECORD_TYPE(WEB_S_PLAYBACK_LIST_UPDATE, s_astListUpdate);

struct WEB_S_PLAYBACK_FILE_SWITCHED {
  char name[64], starttime[16], endtime[16];
};
const QMW_DATA_S_MEMBER s_astFileSwitched[] = {
    QMW_DATA_M_CHARSET(WEB_S_PLAYBACK_FILE_SWITCHED, name, "name"),
    QMW_DATA_M_CHARSET(WEB_S_PLAYBACK_FILE_SWITCHED, starttime, "starttime"),
    QMW_DATA_M_CHARSET(WEB_S_PLAYBACK_FILE_SWITCHED, endtime, "endtime"),
};
const QMW_DATA_S_TYPE s_stFileSwitched = QMW_DATA_RECORD_TYPE(WEB_S_PLAYBACK_FILE_SWITCHED, s_astFileSwitched);

struct WEB_S_CAPTURE_DONE_MSG {
  char imgname[64];
};
const QMW_DATA_S_MEMBER s_astCaptureDone[] = {QMW_DATA_M_CHARSET(WEB_S_CAPTURE_DONE_MSG, imgname, "imgname")};
const QMW_DATA_S_TYPE s_stCaptureDone = QMW_DATA_RECORD_TYPE(WEB_S_CAPTURE_DONE_MSG, s_astCaptureDone);

// A record as JSON text ("" when it cannot be encoded).
std::string Encode(const QMW_DATA_S_TYPE* type, const void* record) {
  char* json = nullptr;
  const u32 rc = QMW_DATA_JsonEncode(type, record, &json);
  // Send1 and NewEvent take "" as nothing to send, so a record that fails to encode is dropped
  // after this print.
  if (rc != 0) {
    std::printf(" QMW_DATA_JsonEncode Error, return (%d)!\r\n", static_cast<int>(rc));
    return "";
  }
  std::string out(json);
  QMW_DATA_FreeJson(json);
  return out;
}

// A text as a JSON string literal.
std::string Quote(const char* text) { return "\"" + WEB_JsonEscape(text) + "\""; }

// Cuts a long source to size - 1 characters, terminates it and turns null into an empty string.
void Copy(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src != nullptr ? src : ""); }

// Local seconds as decimal text.
void LocalTime(char (&out)[16], u32 utc) {
  i32 zone = 0;
  BSP_GetTimeZone(&zone);
  // The u32 sum wraps, so zones west of UTC work too: 1000000 with zone -3600 gives 996400. Ten
  // digits and the NUL fit the 16 bytes.
  std::snprintf(out, sizeof out, "%u", static_cast<unsigned>(utc + static_cast<u32>(zone)));
}

bool Users() { return WEB_GetAppUserNum() > 0; }

void Send1(const char* msgid, const std::string& data) {
  if (!data.empty()) WEB_BroadMsgToMailBox(WEB_MSG_TO_ALL, WEB_MSG_NUMBER, msgid, data.c_str(), nullptr);
}

// The format must hold exactly one int conversion; the result is cut to 63 characters.
std::string Fmt(const char* fmt, int v) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, v);
  return text;
}

void MmcWarning(u32 error) {
  if (Users()) Send1("MSG_MMCWarning", Fmt("{\"error\":%d}", static_cast<int>(error)));
}

// Takes ownership of name and frees it on each return path, so callers must hand over a heap block
// and not touch it afterwards. start and duration are in seconds; the end time is their sum.
void PBListUpdate(u16 msgId, char* name, u32 start, u32 duration) {
  if (!Users()) {
    std::free(name);
    return;
  }
  const char* action = msgId == MMC_DB_NORMAL_FILE_ADD_PUSH ? "add" : (msgId == MMC_DB_NORMAL_FILE_DEL_PUSH ? "delete" : nullptr);
  // A zero start or end is skipped without a trace, while an unknown id or a name without ".mp4"
  // is traced. All of these still reach the free at the end.
  if (action == nullptr) {
    WEB_TRACE_ERROR("[%s] Invalid msg id:%d\n", __func__, msgId);
  } else if (start == 0 || start + duration == 0) {
  } else if (name == nullptr || std::strstr(name, ".mp4") == nullptr) {
    WEB_TRACE_ERROR("[%s] Invalid msg file name:%s\n", __func__, name != nullptr ? name : "");
  } else {
    WEB_S_PLAYBACK_LIST_UPDATE rec{};
    Copy(rec.action, sizeof rec.action, action);
    Copy(rec.name, sizeof rec.name, name);
    Copy(rec.type, sizeof rec.type, "0");
    LocalTime(rec.starttime, start);
    LocalTime(rec.endtime, start + duration);
    Send1("MSG_PlaybackListUpdate", Encode(&s_stListUpdate, &rec));
  }
  std::free(name);
}

void PBListUpdateAdd(const STOR_S_FILE_RECORD* rec) {
  if (MEDIA_Peers().pfGetDiskUseable() != 1) {
    WEB_TRACE_ERROR("WEBMailboxMsgPBListUpdateAdd:MMC is not useable!!!");
    return;
  }
  if (!Users() || rec == nullptr) return;
  // Accepts recordings of 1 to 9999 seconds: start 1000 with end 1060 passes as duration 60, while
  // end 1000 or end 11000 is dropped.
  if (!(rec->ulStart < rec->ulEnd && rec->ulEnd <= rec->ulStart + 9999)) return;
  // PBListUpdate frees the name it gets, and szName lies inside the caller's record, so it needs a
  // heap copy of its own. calloc's zeros terminate the 63 bytes copied.
  char* name = static_cast<char*>(std::calloc(64, 1));
  if (name == nullptr) return;
  std::memcpy(name, rec->szName, 63);
  PBListUpdate(MMC_DB_NORMAL_FILE_ADD_PUSH, name, rec->ulStart, rec->ulEnd - rec->ulStart);
}

void PBFileSwitched(const char* path, u32 start, u32 duration) {
  if (path == nullptr || start == 0) {
    WEB_TRACE_ERROR("ulRow = 0,query db failed ");
    return;
  }
  const char* const kDir = "/mnt/sd/DCIM/100video/";
  WEB_S_PLAYBACK_FILE_SWITCHED rec{};
  // The directory prefix is 22 characters long, so "/mnt/sd/DCIM/100video/a.mp4" becomes "a.mp4".
  // A path outside that directory, or the bare directory, is sent whole.
  Copy(rec.name, sizeof rec.name, std::strstr(path, kDir) != nullptr && std::strlen(path) > 22 ? path + 22 : path);
  LocalTime(rec.starttime, start);
  LocalTime(rec.endtime, start + duration);
  Send1("MSG_PlaybackFileSwitched", Encode(&s_stFileSwitched, &rec));
}

// Builds one event message from one or two index records, typically merging a video row and a
// picture row into a single WEB_S_DB_EVENT_INFO. The records are only read; FileMessage frees the
// block afterwards.
void NewEvent(const STOR_S_FILE_RECORD* recs, u32 count) {
  if (recs == nullptr) return;
  if (count == 0) {
    WEB_TRACE_ERROR("ulRcdNum = 0,query db failed ");
    return;
  }
  if (count != 1 && count != 2) {
    WEB_TRACE_ERROR("[WEBMailboxMsgNewEvent] ulRow = %d, query db failed \n", static_cast<int>(count));
    return;
  }
  if (!Users() && WEB_GetActiveCnntNum(WEB_SVR_MSG) == 0) return;
  // A lone record of event type 3 is reported as a finished capture by its picture name. It goes
  // to the mailboxes and leaves the event counters alone.
  if (count == 1 && recs[0].ulEventType == 3) {
    WEB_S_CAPTURE_DONE_MSG done{};
    Copy(done.imgname, sizeof done.imgname, recs[0].szName);
    Send1("MSG_CameraCaptureDone", Encode(&s_stCaptureDone, &done));
    return;
  }
  // Zeroed, so the fields of a record that did not come are sent as empty strings.
  WEB_S_DB_EVENT_INFO ev{};
  for (u32 i = 0; i < count; ++i) {
    const STOR_S_FILE_RECORD& r = recs[i];
    char name[64];
    // Copies 63 bytes and adds the NUL itself, so the name ends even when szName fills its array.
    std::memcpy(name, r.szName, 63);
    name[63] = '\0';
    // Kinds 0 and 1 fill the video half and kind 2 the picture half; any other kind adds nothing.
    // Kind 1 leaves eventtype to the other record. If both records give one, the later record
    // wins.
    if (r.ulKind == 0 || r.ulKind == 1) {
      Copy(ev.bvideoname, sizeof ev.bvideoname, name);
      LocalTime(ev.bstarttime, r.ulStart);
      LocalTime(ev.bendtime, r.ulEnd);
      std::snprintf(ev.bvideosize, sizeof ev.bvideosize, "%u", r.ulLengthKb);
      if (r.ulKind == 0) std::snprintf(ev.eventtype, sizeof ev.eventtype, "%u", r.ulEventType);
    } else if (r.ulKind == 2) {
      Copy(ev.imgname, sizeof ev.imgname, name);
      std::snprintf(ev.index, sizeof ev.index, "%u", r.unRelated.ulIndex);
      std::snprintf(ev.eventtype, sizeof ev.eventtype, "%u", r.ulEventType);
      std::snprintf(ev.imgsize, sizeof ev.imgsize, "%u", r.ulLengthKb);
    }
  }
  // Counted before encoding, so the debug numbers cover events whose message could not be built.
  // The first record alone decides between ulNewGEvent and ulCurrent.
  ++g_stEventDebug.ulTotal;
  if (recs[0].ulEventType == 0) ++g_stEventDebug.ulNewGEvent;
  else ++g_stEventDebug.ulCurrent;
  const std::string data = Encode(&g_stWebEventInfoDes, &ev);
  // Clients of the TCP channel get the event first; the mailboxes are the fallback.
  if (!data.empty()) WEB_TcpFirstMsg("MSG_EventOccured", data.c_str());
}

void PlayModeSwitch(u32 mode, u32 time) {
  const char* const kNames[] = {"live", "playback", "normal", "superdownload"};
  // Must come before kNames is indexed, as the array has just the entries 0 to 3.
  if (mode > 3) {
    WEB_TRACE_ERROR("Inalid param:%d", static_cast<int>(mode));
    return;
  }
  WEB_S_PLAYBACK_LIVE_SWITCH rec{};
  Copy(rec.switch_, sizeof rec.switch_, kNames[mode]);
  std::snprintf(rec.playtime, sizeof rec.playtime, "%u", time);
  Send1("MSG_PlaybackLiveSwitch", Encode(&g_stWebLiveSwitchDes, &rec));
}

void Led(u32 led, u32 mode) { LED_SetMode(led, mode); }

// Sets the LEDs for a switch between scenes 0 and 1, then tells the app. sw gates the LEDs alone:
// with any value but 1 the app still gets the new scene. Other transitions leave the LEDs as they
// are.
void SceneChanged(u32 sw, u32 scene, u32 previous) {
  if (sw == 1) {
    const bool usable = MEDIA_Peers().pfGetDiskUseable() == 1;
    const u32 model = SYSM_GetCurProductModel();
    if (previous == 1 && scene == 0) {
      if (usable) {
        // Model 106 gets two modes in a row for LED 0, so the order of the calls counts.
        if (model == 106) {
          Led(0, 10);
          Led(0, 4);
        } else if (model == 102) {
          Led(0, 0);
        } else {
          Led(0, 4);
        }
        Led(3, 1);
      } else {
        Led(0, 2);
        if (model == 106) Led(0, 14);
        Led(3, 2);
      }
    } else if (previous == 0 && scene == 1) {
      // With model 106 and a usable card, a change from 0 to 1 issues (0, 9), (0, 1) and (3, 4);
      // without a usable card it issues (0, 14), (0, 2) and (3, 2).
      if (model == 106) Led(0, usable ? 9 : 14);
      Led(0, usable ? 1 : 2);
      Led(3, usable ? 4 : 2);
    }
  }
  if (Users()) Send1("MSG_RecordStatusChanged", Fmt("{\"senceid\":\"%d\"}", static_cast<int>(scene)));
}

void SetState(u32 state) { g_stSdCardState.ulState = state; }

}  // namespace

// ---- delivery ----

u32 WEB_BroadMsgToMailBox(u32 mode, u32 number, const char* msgid, const char* data, const char* sessionId) {
  // Encoded once, before the mode is looked at, so each receiver shares the same text and an
  // encoding failure returns 1 in any mode.
  std::string json;
  if (WEB_MailboxEncode(msgid, data, &json) != 0) {
    std::printf(" QMW_DATA_JsonEncode Error, return (%d)!\r\n", 1);
    return 1;
  }
  if (mode == WEB_MSG_TO_TCP) {
    if (WEB_GetActiveCnntNum(WEB_SVR_MSG) == 0) return 1;
    // Held over the whole send so that two messages cannot mix on the channel, where a NUL byte is
    // the one mark between them.
    std::lock_guard<std::mutex> g(WEB_TcpMsgMutex());
    // Each message on the channel ends with one NUL byte.
    return WEB_SendTcpMsgData(json.c_str(), static_cast<i32>(json.size() + 1));
  }
  if (mode == WEB_MSG_TO_SESSION) {
    QMW_WEB_S_SESSION* s = sessionId != nullptr ? QMW_WEB_SessionFind(sessionId) : nullptr;
    if (s == nullptr) return WEB_E_ERR_NO_DATA;
    // The append needs the session held; the reference from QMW_WEB_SessionFind is given back
    // after it, whatever the append returned.
    const u32 rc = WEBMailboxAppendJson(s, number, json);
    QMW_WEB_SessionRelease(s);
    return rc;
  }
  if (mode != WEB_MSG_TO_ALL && mode != WEB_MSG_TO_SUBSCRIBED) {
    std::printf("\n WEB_BroadMCMsgToMailBox Error, ucType:%d !\r\n", static_cast<int>(mode));
    mode = WEB_MSG_TO_ALL;
  }
  char** ids = nullptr;
  u32 count = 0;
  // Failing to list the sessions counts as having no receivers, so the result is still 0.
  if (QMW_WEB_SessionGetIDs(&ids, &count) != 0) return 0;
  for (u32 i = 0; i < count; ++i) {
    QMW_WEB_S_SESSION* s = QMW_WEB_SessionFind(ids[i]);
    // A session can end between the listing and this lookup; it is skipped.
    if (s == nullptr) continue;
    // Append results are ignored on purpose of the loop: one session without a mailbox must not
    // keep the others from getting the message.
    if (mode == WEB_MSG_TO_ALL) WEBMailboxAppendJson(s, kBroadcastNumber, json);
    else if (WEBMailboxSubscribed(s, number)) WEBMailboxAppendJson(s, number, json);
    QMW_WEB_SessionRelease(s);
  }
  QMW_WEB_SessionFreeIDs(ids, count);
  return 0;
}

u32 WEB_TcpFirstMsg(const char* msgid, const char* data) {
  // Mode 4 gives 1 when no client is connected or the encoding fails, and 1 is what starts the
  // mailbox delivery. Any other result ends here with 0.
  if (WEB_BroadMsgToMailBox(WEB_MSG_TO_TCP, WEB_MSG_NUMBER, msgid, data, nullptr) != 1) return 0;
  return WEB_BroadMsgToMailBox(WEB_MSG_TO_ALL, WEB_MSG_NUMBER, msgid, data, nullptr);
}

u32 WEB_MailboxMsgGsensorData(char* text, u32 length) {
  // The 20 spare bytes leave room for the JSON around the text: length 492 is accepted, 493 is
  // refused.
  if (text == nullptr || length + 20 > kGsensorMax) {
    WEB_TRACE_ERROR("too length!");
    return 1;
  }
  if (WEB_GetActiveCnntNum(WEB_SVR_MSG) == 0) return 1;
  // strnlen stops at the first NUL or at length, so the text need not be terminated.
  const std::string cut(text, strnlen(text, length));
  const std::string data = "{\"gsensordata\":" + Quote(cut.c_str()) + "}";
  WEB_BroadMsgToMailBox(WEB_MSG_TO_TCP, WEB_MSG_NUMBER, "MSG_GsensorData", data.c_str(), nullptr);
  return 0;
}

u32 WEB_GsensorReceiver(const char* data, u32 length, void*) {
  return WEB_MailboxMsgGsensorData(const_cast<char*>(data), length);
}

void WEBMailboxMsgButtonMatchCallback(u32 ret) {
  if (m_ulBtnMatchState == 0) return;
  // 2 records a successful pairing and 3 any other result. With state 0 nobody waits for a result,
  // and the call returned above.
  m_ulBtnMatchState = ret == 0 ? 2 : 3;
  WEB_TcpFirstMsg("MSG_ButtonMatch", Fmt("{\"ret\":%d}", static_cast<int>(ret)).c_str());
}

u32 WEBMailboxMsgMmcStateCallback(u32, u32 event) {
  // Card events during formatting are ignored; the outcome arrives through the MMC_DISK_FORMAT
  // messages.
  if (g_stSdCardState.ulFormatting == 1) {
    std::printf("Now formating...\n");
    return 0;
  }
  u16 msg = 0;
  if (event == 0) {
    g_stSdCardState.ulBusy = 1;
    msg = MMC_DISK_PULL_OUT_WARNNING;
  } else if (event == 1) {
    g_stSdCardState.ulBusy = 1;
    msg = MMC_DISK_PUSH_IN_MOUNT_FAIL;
  } else if (event == 2) {
    g_stSdCardState.ulBusy = 0;
    msg = MMC_DISK_PUSH_IN_WARNNING;
  }
  // This callback changes only the busy flag. The state word and the app's warning follow in
  // CardMessage when the web task takes the message. An unknown event leaves msg at 0 and posts
  // nothing.
  if (msg != 0) SendMessage(BSP_QUEUE_MMC, BSP_QUEUE_WEB, msg, 0, 0, 0);
  return 0;
}

u32 WEB_GetSDState(DISKA_S_DISK_INFO* out) {
  DISKA_S_DISK_INFO local{};
  // Callers that want just the state may pass null; the query then fills the local record.
  DISKA_S_DISK_INFO* info = out != nullptr ? out : &local;
  u32 state;
  if (DISKA_GetDiskInfo("mmcblk0p1", info) != 0) {
    state = 2;
    // The card's node is there but its first partition is not, so this is a card exception (3) and
    // not a missing card (2).
    if (DISKA_CheckNode("mmcblk0") == 0 && DISKA_CheckNode("mmcblk0p1") != 0) {
      std::printf("WEBCgiGetStorageInfoCallback: mmcblk0 no partition mmcblk0p1 ");
      state = 3;
    }
  } else if (info->bUseable != 0) {
    // A usable disk still counts as faulty when it has no partition or the first one has size 0.
    state = info->ulPartNum > 0 && info->astPartInfo[0].ulTotalSpace != 0 ? 0 : 3;
  } else {
    state = 2;
  }
  // Overwrites whatever was stored, also a "full" state; a caller that wants to report a full card
  // has to set it after this call.
  SetState(state);
  return state;
}

void WEB_GetCardSpace(i32* capacity, i32* spare, i32* total) {
  // Zeroed so that a query that fills nothing leaves ulPartNum at 0 and the sizes below at 0.
  DISKA_S_DISK_INFO disk{};
  const u32 state = WEB_GetSDState(&disk);
  const bool hasPart = disk.ulPartNum > 0;
  const i32 size = hasPart ? static_cast<i32>(disk.astPartInfo[0].ulTotalSpace) : 0;
  const i32 idle = hasPart ? static_cast<i32>(disk.astPartInfo[0].ulIdleSpace) : 0;
  *capacity = *spare = 0;
  if (state == WEB_SD_NORMAL) {
    *capacity = size;
    *spare = idle;
  } else if (state == WEB_SD_FAULTY) {
    *capacity = *spare = -1;
  }
  if (total != nullptr) *total = size;
}

// ---- dispatcher ----

namespace {

// The card's state as the app reads it (g_stSdCardState.ulState).
enum : u32 { kCardReady = 0, kCardFull = 1, kCardOut = 2, kCardFailed = 3 };
// MSG_MMCWarning's "error" beside the state values: what happened to the card.
enum : u32 {
  // Shares the value 3 with kCardFailed, so the app sees the same number for both. The values from
  // 4 on have no counterpart among the states.
  kWarnBadSectors = 3,
  kWarnPushedIn = 4,
  kWarnFormatted = 5,
  kWarnFormattedMountFail = 6,
  kWarnFormatFail = 7,
  kWarnMountFail = 8,
  kWarnLife = 9,
  kWarnHealth = 10,
};

// The card's and the recording size's messages; false for another message.
bool CardMessage(const BSP_S_MSG* msg) {
  switch (msg->usMsgID) {
    case MMC_DISK_FULL_WARNNING:
      // Refreshed first because the card may have gone since the message was sent: the state turns
      // to full only if the card is still ready, else the app is told the real state.
      WEB_GetSDState(nullptr);
      if (g_stSdCardState.ulState == kCardReady) SetState(kCardFull);
      MmcWarning(g_stSdCardState.ulState);
      return true;
    case MMC_DISK_PULL_OUT_WARNNING:
      // Stored before the pause, so a query in that second already sees the card as out. The
      // pause, taken in playback mode, holds up the web task.
      SetState(kCardOut);
      if (WEB_GetProcessMode() == 1) std::this_thread::sleep_for(std::chrono::seconds(1));
      MmcWarning(kCardOut);
      return true;
    case MMC_DISK_PUSH_IN_WARNNING:
      SetState(kCardReady);
      MmcWarning(kWarnPushedIn);
      return true;
    case MMC_DISK_PUSH_IN_MOUNT_FAIL:
      SetState(kCardFailed);
      MmcWarning(kWarnMountFail);
      return true;
    case MMC_DISK_FORMAT_MOUNT_SUCC:
      SetState(kCardReady);
      MmcWarning(kWarnFormatted);
      return true;
    case MMC_DISK_FORMAT_SUCC_MOUNT_FAIL:
      SetState(kCardFailed);
      MmcWarning(kWarnFormattedMountFail);
      return true;
    case MMC_DISK_FORMAT_FAIL:
      // A failed format can leave the card in different states, so the state is read again and not
      // assumed.
      WEB_GetSDState(nullptr);
      MmcWarning(kWarnFormatFail);
      return true;
    case MMC_SD_LED_WARNING:
      // Other values are consumed without effect; returning true keeps them from the later
      // handlers.
      if (static_cast<u32>(msg->slParam2) == 1) {  // bad sectors found
        SetState(kCardFailed);
        MmcWarning(kWarnBadSectors);
      }
      return true;
    case MMC_RECORD_SIZE_WARNNING:
      SetState(kCardFull);
      if (Users()) Send1("MSG_RecordSizeWarning", Fmt("{\"error\":%d}", 1));
      return true;
    case MMC_RECORD_SIZE_OK:
      SetState(kCardReady);
      if (Users()) Send1("MSG_RecordSizeWarning", Fmt("{\"error\":%d}", 0));
      MmcWarning(kCardReady);
      return true;
    case MMC_DISK_LIFE_WARNNING:
    case MMC_DISK_HEALTH_WARNNING:
      WEB_GetSDState(nullptr);
      // A worn or unhealthy card is reported only when it is otherwise ready.
      if (g_stSdCardState.ulState == kCardReady)
        MmcWarning(msg->usMsgID == MMC_DISK_LIFE_WARNNING ? kWarnLife : kWarnHealth);
      return true;
    default:
      return false;
  }
}

// The file index's pushes; each frees the heap block in P1 (the playback
// list's builder frees the deleted file's name). False for another message.
bool FileMessage(const BSP_S_MSG* msg) {
  void* p1 = BSP_WordToPtr<void>(msg->slParam1);
  const u32 w2 = static_cast<u32>(msg->slParam2);
  switch (msg->usMsgID) {
    case MMC_DB_NORMAL_FILE_ADD_PUSH:
      // PBListUpdateAdd copies the name it needs, so the record is freed here.
      PBListUpdateAdd(static_cast<const STOR_S_FILE_RECORD*>(p1));
      std::free(p1);
      return true;
    case MMC_DB_NORMAL_FILE_DEL_PUSH:
      // P1 is the file name, P2 the start and the sub id the duration. PBListUpdate frees the
      // name, so a free here would be a second one.
      PBListUpdate(msg->usMsgID, static_cast<char*>(p1), w2, msg->usSubMsgID);
      return true;
    case MMC_DB_EVT_FILE_ADD_PUSH:
      // For this message P2 is the number of records in the block.
      NewEvent(static_cast<const STOR_S_FILE_RECORD*>(p1), w2);
      std::free(p1);
      return true;
    case MMC_DB_EVT_FILE_DEL:
      // A name a.jpg is sent as {"file":["a.jpg"]}; Quote escapes characters that would break the
      // JSON.
      if (p1 != nullptr) Send1("MSG_DeleteEvent", "{\"file\":[" + Quote(static_cast<const char*>(p1)) + "]}");
      std::free(p1);
      return true;
    case MMC_NEW_PB_FILE_INFO_PUSH:
      PBFileSwitched(static_cast<const char*>(p1), w2, msg->usSubMsgID);
      return true;
    case MMC_COLLECT_GPS_TAR_PUSH:
    case MMC_COLLECT_GPS_FILE_PUSH:
    case MMC_COLLECT_SPORT_FILE_PUSH:
      std::free(p1);  // nothing is pushed for a collected track
      return true;
    default:
      return false;
  }
}

}  // namespace

void WEB_SubMsgProcMmc(const BSP_S_MSG* msg) {
  // Both return true for an id they own, even if nothing was sent, so the switch sees just the
  // rest.
  if (CardMessage(msg) || FileMessage(msg)) return;
  const u32 w1 = static_cast<u32>(msg->slParam1);
  const u32 w2 = static_cast<u32>(msg->slParam2);
  switch (msg->usMsgID) {
    case MEDIA_PROCESS_MODE_CHANGE:
      PlayModeSwitch(w1, w2);
      return;
    case MEDIA_RECORD_STATE_PUSH:
      // Known but without news for the app; the case keeps it out of the trace for unhandled
      // messages.
      return;
    case MMC_APP_SNAP:
      // The frame node is handed on to WEB_AppSnapPut and must not be touched here afterwards.
      WEB_AppSnapPut(BSP_WordToPtr<MEM_S_FRAME_NODE>(msg->slParam1));
      return;
    case MMC_PB_RESOLUTION_CHANGED_PUSH:
      // Some builders quote their number and others send it bare. The app reads these exact forms,
      // so a change of quotes changes the protocol.
      Send1("MSG_PbResolutionChanged", Fmt("{\"playtime\":\"%d\"}", static_cast<int>(w1)));
      return;
    case BT_MATCH_OK:
      WEBMailboxMsgButtonMatchCallback(0);
      return;
    case BT_MATCH_TIMEOUT:
      WEBMailboxMsgButtonMatchCallback(1);
      return;
    case BT_MUTE_BTN_INT:
      m_bIsMuteInt = 1;
      return;
    case SENCE_CHANGE:
      // The sub id carries the LED gate, P1 the new scene and P2 the previous one.
      SceneChanged(msg->usSubMsgID, w1, w2);
      return;
    case SYSM_POWER_DOWN_PUSH:
      Send1("MSG_PowerDown", Fmt("{\"type\":%d}", 0));
      return;
    case SYSM_SET_ROUTER_AUTH_RESULT:
      Send1("MSG_SetRouterAuth", Fmt("{\"ret\":\"%d\"}", static_cast<int>(w1)));
      return;
    case UPD_CAM_NEED_UPDATE:
      Send1("MSG_CameraNeedUpdate", Fmt("{\"is_neeed_update\":\"%d\"}", static_cast<int>(w1)));
      return;
    case UPD_FAILED_RESULT:
      Send1("MSG_UpdateFailed", Fmt("{\"ret\":\"%d\"}", static_cast<int>(w1)));
      return;
    case SCAM_CNNT_STATE_CHANGE:
      Send1("MSG_RearCamStateChanged", Fmt("{\"state\":%d}", static_cast<int>(w1)));
      return;
    default:
      WEB_TRACE_ERROR("\r\n WEB Task: Message(%d) has not been processed...\r\n", msg->usMsgID);
  }
}
