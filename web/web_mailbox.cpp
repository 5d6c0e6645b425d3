// Per-session mailboxes of the app (web_mailbox.h). Each mailbox has its own
// lock; the session holding it is kept alive by the caller's reference.
#include "web/web_mailbox.h"

#include <cstdio>
#include <new>

#include "middleware/data/qmw_data.h"
#include "runtime/com_mutex.h"
#include "web/web_err.h"
#include "web/web_session.h"
#include "web/web_trace.h"

namespace {

// Queues app messages for a session as finished JSON text and removes them in two steps. New texts
// go to the back of the list; WEB_SessionMsgGet re-encodes the waiting ones as one reply and notes
// their number in ulHandedOut; WEB_SessionMsgClear later pops that many from the front. The number
// therefore describes a prefix of the list, and whatever removes front messages in between must
// lower it. The mailbox hangs on the session as a value, and its own lock guards both lists and
// the count.
struct WEB_MAILBOX_RES_INFO {
  char* msgid;
  char* data;
};
const QMW_DATA_S_MEMBER s_astResInfo[] = {
    QMW_DATA_M_BASIC(STRING, WEB_MAILBOX_RES_INFO, msgid, "msgid"),
    QMW_DATA_M_BASIC(STRING, WEB_MAILBOX_RES_INFO, data, "data"),
};
const QMW_DATA_S_TYPE s_stResInfoDes = QMW_DATA_RECORD_TYPE(WEB_MAILBOX_RES_INFO, s_astResInfo);

struct webMsgGetResp {
  QMW_DATA_S_LIST msg;
};
const QMW_DATA_S_MEMBER s_astGetResp[] = {
    QMW_DATA_M_LIST(webMsgGetResp, msg, "msg", &s_stResInfoDes, 0),
};
const QMW_DATA_S_TYPE s_stGetRespDes = QMW_DATA_RECORD_TYPE(webMsgGetResp, s_astGetResp);

enum : u32 { WEB_ERR_MSG_ENCODE = 0x1b000033 };

// Gives null both for a null session and for one without the value; callers turn that into
// WEB_E_ERR_NO_DATA or false.
WEB_S_MAILBOX* MailboxOf(QMW_WEB_S_SESSION* session) {
  UPTR value = 0;
  if (session == nullptr || QMW_WEB_SessionGetValue(session, WEB_SV_MAILBOX, &value) != 0) return nullptr;
  return reinterpret_cast<WEB_S_MAILBOX*>(value);
}

// Unlocks on early returns and when an allocation throws inside the scope.
class MailboxLock {
 public:
  explicit MailboxLock(WEB_S_MAILBOX* box) : box_(box) { pthread_mutex_lock(&box_->stLock); }
  ~MailboxLock() { pthread_mutex_unlock(&box_->stLock); }

 private:
  WEB_S_MAILBOX* box_;
};

}  // namespace

u32 WEB_MailboxCreate(WEB_S_MAILBOX** out) {
  auto* box = new (std::nothrow) WEB_S_MAILBOX();
  if (box == nullptr) return WEB_E_ERR_NOMEM;
  // Without a working mutex there is nothing to destroy but the record; *out is written on success
  // alone.
  if (COM_AdaptiveMutexInit(&box->stLock) != 0) {
    delete box;
    return WEB_E_ERR_RESOURCE;
  }
  box->ulHandedOut = 0;
  *out = box;
  return 0;
}

void WEB_FreeMsgPushCallback(UPTR value) {
  auto* box = reinterpret_cast<WEB_S_MAILBOX*>(value);
  if (box == nullptr) return;
  pthread_mutex_lock(&box->stLock);
  box->lstMsg.clear();
  box->lstSubscribed.clear();
  pthread_mutex_unlock(&box->stLock);
  // The mutex must be unlocked before it is destroyed, and the record goes last because the mutex
  // lives in it.
  pthread_mutex_destroy(&box->stLock);
  delete box;
}

u32 WEB_MailboxEncode(const char* msgid, const char* data, std::string* out) {
  WEB_MAILBOX_RES_INFO info = {const_cast<char*>(msgid), const_cast<char*>(data)};
  char* json = nullptr;
  u32 rc = QMW_DATA_JsonEncode(&s_stResInfoDes, &info, &json);
  if (rc != 0) return rc;
  try {
    out->assign(json);
  } catch (const std::bad_alloc&) {
    rc = QMW_WEB_ERR_PARSE_NOMEM;
  }
  // Catching bad_alloc above lets this run on both paths, so the encoder's buffer is not lost.
  QMW_DATA_FreeJson(json);
  return rc;
}

u32 WEBMailboxAppendJson(QMW_WEB_S_SESSION* session, u32 number, const std::string& json) {
  WEB_S_MAILBOX* box = MailboxOf(session);
  if (box == nullptr) return WEB_E_ERR_NO_DATA;
  try {
    MailboxLock lock(box);
    box->lstMsg.push_back(WEB_S_MAILBOX_NODE{number, json});
    if (box->lstMsg.size() > WEB_MAILBOX_MAX_MSG) {
      // With 200 messages all handed out, message 201 pushes out the oldest and the count falls to
      // 199, so the next clear leaves the new one queued.
      box->lstMsg.pop_front();
      // The oldest may have been handed out already: the pending removal
      // then covers one message less.
      if (box->ulHandedOut > 0) --box->ulHandedOut;
      WEB_TRACE_ERROR("mailbox full, oldest message dropped\n");
    }
  } catch (const std::bad_alloc&) {
    return QMW_WEB_ERR_PARSE_NOMEM;
  }
  return 0;
}

u32 WEBMailboxAppend(QMW_WEB_S_SESSION* session, u32 number, const char* msgid, const char* data) {
  if (MailboxOf(session) == nullptr) return WEB_E_ERR_NO_DATA;
  std::string json;
  u32 rc = WEB_MailboxEncode(msgid, data, &json);
  return rc != 0 ? rc : WEBMailboxAppendJson(session, number, json);
}

bool WEBMailboxSubscribed(QMW_WEB_S_SESSION* session, u32 number) {
  WEB_S_MAILBOX* box = MailboxOf(session);
  if (box == nullptr) return false;
  MailboxLock lock(box);
  for (u32 n : box->lstSubscribed)
    if (n == number) return true;
  return false;
}

u32 WEB_SessionMsgGet(QMW_WEB_S_SESSION* session, char** json) {
  WEB_S_MAILBOX* box = MailboxOf(session);
  if (box == nullptr || json == nullptr) return WEB_E_ERR_NO_DATA;
  MailboxLock lock(box);
  // Counted afresh from the front, so a repeated fetch without a clear does not add up.
  box->ulHandedOut = 0;
  // A std::list keeps element addresses as it grows; a vector could move nodes already linked into
  // resp.msg.
  std::list<QMW_DATA_S_LIST_NODE> nodes;
  std::list<void*> records;
  webMsgGetResp resp;
  QMW_DATA_ListInit(&resp.msg);
  u32 rc = 0;
  for (auto it = box->lstMsg.begin(); it != box->lstMsg.end();) {
    void* record = nullptr;
    const u32 dec = QMW_DATA_JsonDecode(it->strJson.c_str(), &s_stResInfoDes, &record);
    if (dec != 0) {
      WEB_TRACE_ERROR("QMW_DATA_JsonDecode() : return 0x%x!\n", dec);
      it = box->lstMsg.erase(it);
      continue;
    }
    ++it;
    records.push_back(record);
    nodes.emplace_back();
    QMW_DATA_ListAppend(&resp.msg, &nodes.back(), record);
    ++box->ulHandedOut;
  }
  if (rc == 0 && QMW_DATA_JsonEncode(&s_stGetRespDes, &resp, json) != 0) rc = WEB_ERR_MSG_ENCODE;
  for (void* record : records) QMW_DATA_FreeData(record, &s_stResInfoDes);
  // No reply was built, so a following clear must remove nothing.
  if (rc != 0) box->ulHandedOut = 0;
  return rc;
}

u32 WEB_SessionMsgClear(QMW_WEB_S_SESSION* session) {
  WEB_S_MAILBOX* box = MailboxOf(session);
  if (box == nullptr) return WEB_E_ERR_NO_DATA;
  MailboxLock lock(box);
  // If 3 were handed out and 2 arrived since, 3 are popped and 2 stay.
  for (u32 i = 0; i < box->ulHandedOut && !box->lstMsg.empty(); ++i) box->lstMsg.pop_front();
  box->ulHandedOut = 0;
  return 0;
}
