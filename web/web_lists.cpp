// The app's lists of the card (web_lists.h). The file lists are built from
// the in-memory file index, one snapshot query per node type; the parking
// events from the event log. Nothing is kept between requests.
#include "web/web_lists.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "middleware/data/qmw_data.h"
#include "middleware/http/qmw_http.h"
#include "runtime/bsp_time.h"
#include "storage/db_hash.h"
#include "sysm/sysm_log.h"
#include "web/web_cmdbody.h"
#include "web/web_err.h"
#include "web/web_records.h"
#include "web/web_reply.h"
#include "web/web_state.h"

namespace {

// All fields are text, numbers included, so they are filled through Num and Str. Both cut a value
// that is too long: name and parentfile keep at most 63 characters, the others 15.
struct WEB_S_DB_FILE_INFO {
  char index[16], name[64], type[16], starttime[16], endtime[16], event[16], matchval[16], parentfile[64];
};
const QMW_DATA_S_MEMBER s_astFileInfo[] = {
    QMW_DATA_M_CHARSET(WEB_S_DB_FILE_INFO, index, "index"),
    QMW_DATA_M_CHARSET(WEB_S_DB_FILE_INFO, name, "name"),
    QMW_DATA_M_CHARSET(WEB_S_DB_FILE_INFO, type, "type"),
    QMW_DATA_M_CHARSET(WEB_S_DB_FILE_INFO, starttime, "starttime"),
    QMW_DATA_M_CHARSET(WEB_S_DB_FILE_INFO, endtime, "endtime"),
    QMW_DATA_M_CHARSET(WEB_S_DB_FILE_INFO, event, "event"),
    QMW_DATA_M_CHARSET(WEB_S_DB_FILE_INFO, matchval, "matchval"),
    QMW_DATA_M_CHARSET(WEB_S_DB_FILE_INFO, parentfile, "parentfile"),
};
const QMW_DATA_S_TYPE s_stFileInfoDes = QMW_DATA_RECORD_TYPE(WEB_S_DB_FILE_INFO, s_astFileInfo);

// num and the array length can differ: num counts the records the index returned, file holds those
// that passed the filter. With 10 records of which 3 are refused, num is 10 and file has 7
// entries.
struct WEB_S_FILE_LIST_REQ {
  u32 num;
  QMW_DATA_S_ARRAY file;
};
const QMW_DATA_S_MEMBER s_astFileList[] = {
    QMW_DATA_M_BASIC(UINT32, WEB_S_FILE_LIST_REQ, num, "num"),
    QMW_DATA_M_ARRAY(WEB_S_FILE_LIST_REQ, file, "file", &s_stFileInfoDes, 0),
};
const QMW_DATA_S_TYPE s_stFileListDes = QMW_DATA_RECORD_TYPE(WEB_S_FILE_LIST_REQ, s_astFileList);

struct WEB_S_EVENT_LIST_REQ {
  u32 num;
  QMW_DATA_S_ARRAY event;
};
const QMW_DATA_S_MEMBER s_astEventList[] = {
    QMW_DATA_M_BASIC(UINT32, WEB_S_EVENT_LIST_REQ, num, "num"),
    QMW_DATA_M_ARRAY(WEB_S_EVENT_LIST_REQ, event, "event", &g_stWebEventInfoDes, 0),
};
const QMW_DATA_S_TYPE s_stEventListDes = QMW_DATA_RECORD_TYPE(WEB_S_EVENT_LIST_REQ, s_astEventList);

// The comparison is strict: a start of 1379999999 is refused, 1380000000 is the first accepted.
constexpr u32 kOldestStart = 1379999999;  // recordings from before are left out
constexpr u32 kVideoMaxSpan = 900;
constexpr u32 kTimeLapseMaxSpan = 9000;
constexpr size_t kParkingTextSize = 4096;
constexpr size_t kParkingTextStop = 3968;  // rows beyond this length are dropped

// One index query's records; the index hands over an array the caller frees.
class Records {
 public:
  // Freeing null does nothing, so an object whose query failed or found nothing is destroyed the
  // same way. The object owns the array: do not copy it, and run one Query per object, since Take
  // replaces the pointer without freeing the previous one.
  ~Records() { std::free(records_); }
  // 0, or -1 when the query failed.
  i32 Query(u32 type) { return DB_QueryRecordTable(type, Take, reinterpret_cast<UPTR>(this)); }
  u32 Count() const { return count_; }
  const DB_S_FILE_NODE_INFO& operator[](u32 i) const { return records_[i]; }

 private:
  // Static so that it can be passed as a plain callback; arg carries the object. Callers read
  // Count() right after Query returns, so they rely on this having run by then.
  static void Take(DB_S_FILE_NODE_INFO* records, u32 count, UPTR arg) {
    auto* self = reinterpret_cast<Records*>(arg);
    self->records_ = records;
    self->count_ = count;
  }
  DB_S_FILE_NODE_INFO* records_ = nullptr;
  u32 count_ = 0;
};

// Without a configured zone the times go out unshifted. Each list reads the zone once, so all its
// entries get the same shift.
i32 TimeZone() {
  i32 zone = 0;
  if (BSP_GetTimeZone(&zone) != 0) zone = 0;
  return zone;
}

// N is deduced from the array, so the size passed to snprintf cannot disagree with the field.
template <size_t N>
void Num(char (&field)[N], long long v) {
  std::snprintf(field, N, "%lld", v);
}
template <size_t N>
void Str(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text);
}

// The request line names the rear-camera command (exact case).
bool IsRearRequest(u32 conn, const char* command) {
  // The name is searched anywhere in the request URI. If the request line cannot be read the
  // answer is false, and the caller lists the front camera.
  char uri[128] = {0};
  if (QMW_HTTP_ServerGetRequestLine(conn, nullptr, uri, sizeof uri, nullptr, 0) != 0) return false;
  return std::strstr(uri, command) != nullptr;
}

// The common start of the file lists: false (0x77000056 answered) while an
// app deletion or format runs.
bool ListsAllowed(u32 conn) {
  // On false the reply has already been sent, so the caller must return without sending another.
  if (m_bIsDeleting.load() == 0) return true;
  WEB_SendErrCode(conn, WEB_E_ERR_DELETING_FILES);
  return false;
}

// Start must not exceed end before the two are subtracted, otherwise the unsigned difference would
// wrap. With maxSpan 900, a start of 1400000000 passes with an end of 1400000900 and fails with
// 1400000901.
bool Passes(const DB_S_FILE_NODE_INFO& r, u32 maxSpan, const char* refusedPart) {
  return r.ulStartTime <= r.ulEndTime && r.ulStartTime > kOldestStart && r.ulEndTime - r.ulStartTime <= maxSpan &&
         std::strstr(r.szFileName, refusedPart) == nullptr;
}

// index is the record's position in its own query result, so refused records leave gaps, and a
// list that joins videos and time-lapse files can hold the same index twice.
void AppendFile(std::vector<WEB_S_DB_FILE_INFO>* out, const DB_S_FILE_NODE_INFO& r, u32 index, bool timeLapse,
                i32 zone) {
  WEB_S_DB_FILE_INFO e{};
  Num(e.index, index);
  Str(e.name, r.szFileName);
  Str(e.type, timeLapse ? "45" : "0");
  // Widened before adding, so the zone is applied in signed 64-bit arithmetic and a late time
  // cannot wrap at 32 bits: 1400000000 with a zone of 28800 gives 1400028800.
  Num(e.starttime, static_cast<long long>(r.ulStartTime) + zone);
  Num(e.endtime, static_cast<long long>(r.ulEndTime) + zone);
  Str(e.event, timeLapse ? "7" : "2");
  Str(e.matchval, "0");
  Str(e.parentfile, r.szRelatedName);
  out->push_back(e);
}

// num is the count before filtering. If records exist but all were refused, the reply is a list
// with that num and no entries.
void SendFileList(u32 conn, u32 num, std::vector<WEB_S_DB_FILE_INFO>* entries) {
  // An empty card answers empty data, not an empty list.
  if (num == 0) {
    WEB_SendSuccessResponse(conn, nullptr);
    return;
  }
  WEB_S_FILE_LIST_REQ reply{};
  reply.num = num;
  reply.file.iCount = static_cast<i32>(entries->size());
  // The reply only points into the vector, so entries must stay alive and unchanged until
  // WEB_SendRecord returns.
  reply.file.pData = entries->data();
  WEB_SendRecord(conn, &s_stFileListDes, &reply);
}

// The recording of an event picture's related name, into the entry's
// big-stream members.
void AddEventVideo(WEB_S_DB_EVENT_INFO* e, const char* related, i32 zone) {
  DB_S_FILE_NODE_INFO video{};
  // With no related name, or one the index does not know, the entry is left as the caller filled
  // it.
  if (related[0] == '\0' || DB_QueryHashNodeByName(related, &video) != 0) return;
  Str(e->bvideoname, related);
  Num(e->bstarttime, static_cast<long long>(video.ulStartTime) + zone);
  Num(e->bendtime, static_cast<long long>(video.ulEndTime) + zone);
  Num(e->bvideosize, video.ulFileLen);
}

// stop is the text length above which no more rows are added; capacity limits the finished text,
// and 0 means no such limit.
struct LogRows {
  std::string* text;
  size_t stop, capacity;
};

i32 AppendLogRow(SYSM_S_LOG_ITEM* item, UPTR arg) {
  auto* rows = reinterpret_cast<LogRows*>(arg);
  // Bounded, so content without a terminator is not read past its array.
  const size_t len = strnlen(item->szContent, SYSM_LOG_CONTENT_SIZE - 1);
  const size_t have = rows->text->size();
  // The 4 extra bytes are the comma, the two closing characters and the terminator. With capacity
  // 4096 and 3900 characters present, a row of 192 still fits and one of 193 is dropped. A dropped
  // row also returns 0, so a later, shorter one may still be added.
  if (have > rows->stop || (rows->capacity != 0 && have + len + 1 + 2 + 1 > rows->capacity)) return 0;
  rows->text->append(item->szContent, len);
  rows->text->push_back(',');
  return 0;
}

}  // namespace

void WEBCgiFileListReqCallback(u32 conn) {
  if (!ListsAllowed(conn)) return;
  const bool rear = IsRearRequest(conn, "APP_PlaybackListReq_RearCam");
  Records videos, timeLapse;
  // Both queries must succeed before anything is sent; if either fails the whole request gets one
  // error, and the destructors free whatever was fetched.
  if (videos.Query(rear ? DB_E_NODE_VIDEO_AUX_BIG : DB_E_NODE_VIDEO_BIG) != 0 ||
      timeLapse.Query(rear ? DB_E_NODE_TIMELAPSE_AUX_VIDEO : DB_E_NODE_TIMELAPSE_MAIN_VIDEO) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_NOT_FOUND);
    return;
  }
  const i32 zone = TimeZone();
  std::vector<WEB_S_DB_FILE_INFO> entries;
  entries.reserve(videos.Count() + timeLapse.Count());
  for (u32 i = 0; i < videos.Count(); ++i)
    if (Passes(videos[i], kVideoMaxSpan, "_0.mp4")) AppendFile(&entries, videos[i], i, false, zone);
  for (u32 i = 0; i < timeLapse.Count(); ++i)
    if (Passes(timeLapse[i], kTimeLapseMaxSpan, "_0_")) AppendFile(&entries, timeLapse[i], i, true, zone);
  SendFileList(conn, videos.Count() + timeLapse.Count(), &entries);
}

// Lists the main time-lapse table whatever the request line says; there is no rear variant here.
void WEBCgiTimeLapseVideoListReqCallback(u32 conn) {
  if (!ListsAllowed(conn)) return;
  Records timeLapse;
  if (timeLapse.Query(DB_E_NODE_TIMELAPSE_MAIN_VIDEO) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_NOT_FOUND);
    return;
  }
  const i32 zone = TimeZone();
  std::vector<WEB_S_DB_FILE_INFO> entries;
  entries.reserve(timeLapse.Count());
  // The refused name part is "_0.mp4" here but "_0_" for the same table in
  // WEBCgiFileListReqCallback, so the two lists can differ.
  for (u32 i = 0; i < timeLapse.Count(); ++i)
    if (Passes(timeLapse[i], kTimeLapseMaxSpan, "_0.mp4")) AppendFile(&entries, timeLapse[i], i, true, zone);
  SendFileList(conn, timeLapse.Count(), &entries);
}

void WEBCgiEventListReqCallback(u32 conn) {
  if (!ListsAllowed(conn)) return;
  const bool rear = IsRearRequest(conn, "APP_EventListReq_RearCam");
  // (a) normal and (b) G-sensor event pictures, then (c), (d) the same
  // marked deleted.
  struct Group {
    // picture tells whether the entry names the image file; when false, only the related recording
    // is reported.
    u32 front, rear;
    bool picture;
    const char* eventType;
  };
  static const Group kGroups[] = {
      {DB_E_NODE_N_MAIN_PIC, DB_E_NODE_N_AUX_PIC, true, "1"},
      {DB_E_NODE_G_MAIN_PIC, DB_E_NODE_G_AUX_PIC, true, "0"},
      {DB_E_NODE_N_MAIN_PIC_D, DB_E_NODE_N_AUX_PIC_D, false, "1"},
      {DB_E_NODE_G_MAIN_PIC_D, DB_E_NODE_G_AUX_PIC_D, false, "0"},
  };
  // Indexed in step with kGroups, so both must keep the same size and order.
  Records groups[4];
  u32 num = 0;
  for (u32 g = 0; g < 4; ++g) {
    if (groups[g].Query(rear ? kGroups[g].rear : kGroups[g].front) != 0) {
      WEB_SendErrCode(conn, WEB_E_ERR_NOT_FOUND);
      return;
    }
    num += groups[g].Count();
  }
  if (num == 0) {
    WEB_SendSuccessResponse(conn, nullptr);
    return;
  }
  const i32 zone = TimeZone();
  std::vector<WEB_S_DB_EVENT_INFO> entries;
  entries.reserve(num);
  for (u32 g = 0; g < 4; ++g) {
    for (u32 i = 0; i < groups[g].Count(); ++i) {
      const DB_S_FILE_NODE_INFO& r = groups[g][i];
      WEB_S_DB_EVENT_INFO e{};
      // Only the first group is numbered. With 3 records in it and 2 in the second, the indexes
      // are 0, 1, 2, 0, 0.
      Num(e.index, g == 0 ? i : 0);
      Str(e.eventtype, kGroups[g].eventType);
      if (kGroups[g].picture) {
        Str(e.imgname, r.szFileName);
        Num(e.imgsize, r.ulFileLen);
      } else {
        // Set before AddEventVideo, so the recording's name is still reported when the index no
        // longer holds it and its times and size stay empty.
        Str(e.bvideoname, r.szRelatedName);
      }
      AddEventVideo(&e, r.szRelatedName, zone);
      entries.push_back(e);
    }
  }
  WEB_S_EVENT_LIST_REQ reply{};
  // No record is filtered out here, so num equals the number of entries.
  reply.num = num;
  reply.event.iCount = static_cast<i32>(entries.size());
  reply.event.pData = entries.data();
  WEB_SendRecord(conn, &s_stEventListDes, &reply);
}

// Rows are appended to what text already holds, each followed by a comma that the caller must deal
// with. Dropped rows are not an error: -1 means only that the query failed.
i32 WEB_QueryLogRows(std::initializer_list<u32> types, const char* user, u32 limit, size_t stop, size_t capacity,
                     std::string* text) {
  SYSM_S_LOG_QUERY cond;
  SYSM_InitLogQueryCond(&cond);
  u32 n = 0;
  // Stops one short of the array, so the last slot keeps what SYSM_InitLogQueryCond put there;
  // types that do not fit are ignored.
  for (u32 t : types)
    if (n + 1 < SYSM_LOG_TYPE_SLOTS) cond.aulTypes[n++] = t;
  std::snprintf(cond.szUser, sizeof cond.szUser, "%s", user);
  cond.ulLinesPerPage = limit;
  cond.pfRowCallback = SYSMQueryLogDBCallback;
  LogRows rows{text, stop, capacity};
  SYSM_S_LOG_ITEM item{};
  return SYSM_QueryLog(&cond, AppendLogRow, &item, reinterpret_cast<UPTR>(&rows)) == 0 ? 0 : -1;
}

// Rows {"a":1} and {"b":2} give {"event":[ {"a":1},{"b":2}]}, and no rows give {"event":[]}: the
// blank after the bracket is there to be overwritten in that case. On failure out is left
// untouched.
i32 WEB_BuildParkingEventList(std::string* out) {
  std::string text = "{\"event\":[ ";
  // The rows are the log's own JSON texts. Once the text is long, further
  // rows are dropped; so is a row that would not leave room in the 4096
  // bytes for its comma, the closing "]}" and the terminator.
  if (WEB_QueryLogRows({SYSM_LOG_PARKING_G, SYSM_LOG_PARKING_LOW}, "admin", 0, kParkingTextStop, kParkingTextSize,
                       &text) != 0)
    return -1;
  // The last character is the final comma, or the blank when no row came.
  text.back() = ']';
  text.push_back('}');
  *out = std::move(text);
  return 0;
}

void WEBCgiParkingEventListReqCallback(u32 conn) {
  std::string text;
  if (WEB_BuildParkingEventList(&text) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_NOT_FOUND);
    return;
  }
  // With no events this still sends an object with an empty array, unlike the file lists, which
  // send no data.
  WEB_SendSuccessResponse(conn, text.c_str());
}

void WEBCgiParkingEventListClearCallback(u32 conn) {
  // Both types are always cleared.
  const i32 g = SYSM_ClearAllLogByType(SYSM_LOG_PARKING_G);
  const i32 low = SYSM_ClearAllLogByType(SYSM_LOG_PARKING_LOW);
  // An error can therefore mean that one of the two types was cleared and the other was not.
  if (g != 0 || low != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_NOT_FOUND);
    return;
  }
  WEB_SendSuccessResponse(conn, nullptr);
}
