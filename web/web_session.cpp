// The app interface's use of the web framework's sessions: the session of a
// request, its values, rights, limits and the idle sweep (web_session.h).
// The app user slots and the login bookkeeping are in web_appuser.cpp.
#include "web/web_session.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "middleware/http/qmw_http.h"
#include "web/web_err.h"
#include "web/web_http.h"
#include "web/web_mailbox.h"
#include "web/web_trace.h"

// Maps a request to its framework session and manages that session's values, rights and end. A
// lookup returns a held reference, which the code gives back either with QMW_WEB_SessionRelease or
// through WEB_EndSession, which consumes it. Requests touch the session's access time, the timeout
// sweep moves idle sessions towards their end, and the login limit may evict an offline one.
// Client indexes come from a small table under its own mutex. The role names here are indexed by
// the WEB_USER_ values, so both must keep the same order.
const char s_szUserTypeRoleName[WEB_USER_TYPE_NUM][20] = {"ADMINISTRATOR", "APPOPERATOR", "ANONYMOUS",
                                                          "SUPERADMIN", "API"};

namespace {

// Guards the index table and the last index given out, which have to change together.
std::mutex m_stSemClientIndex;
// Nonzero marks an index in use; entry 0 is never handed out.
u32 m_bClientIndex[WEB_CLIENT_INDEX_NUM];
u32 m_ulLastClientIndex = 0;

// The ids of every open session (released by the holder's destructor).
struct SessionIds {
  char** ids = nullptr;
  u32 count = 0;
  u32 rc = 0;
  // Check rc before using the ids. The destructor frees the list on every return path of the
  // function that holds it.
  SessionIds() { rc = QMW_WEB_SessionGetIDs(&ids, &count); }
  ~SessionIds() { QMW_WEB_SessionFreeIDs(ids, count); }
};

bool RightsOfRole(const char* role, u32 right) {
  QMW_WEB_S_RIGHT_SET set;
  // A role whose rights cannot be read counts as not holding the right.
  return QMW_WEB_RoleGetRights(role, &set) == 0 && QMW_WEB_RightSetTest(right, &set) != 0;
}

// Closes an idle or evicted session found by id: bookkeeping, release, close.
void EndSessionById(const char* id) {
  QMW_WEB_S_SESSION* s = QMW_WEB_SessionFind(id);
  if (s == nullptr) {
    QMW_WEB_SessionClose(id);
    return;
  }
  WEB_EndSession(s);
}

// A connection's address (network byte order) as dotted text.
std::string IpText(u32 addr) {
  char text[16];
  QMW_HTTP_IpToStr(ntohl(addr), text, sizeof text);
  return text;
}

}  // namespace

// ------------------------------------------------------ request's session

QMW_WEB_S_SESSION* WEB_GetSessionHandleByConnection(u32 conn) {
  char id[QMW_WEB_SESSION_ID_SIZE] = {0};
  bool known = false;
  // The id is looked up once per request and then remembered. A known but empty id means that the
  // earlier lookup found none, so the headers are not searched again.
  if (WEBRequestSessionId(conn, id, &known) && known) return id[0] != '\0' ? QMW_WEB_SessionFind(id) : nullptr;
  if (QMW_HTTP_ServerGetHeader(conn, "SessionID", id, sizeof id) != QMW_HTTP_OK) {
    // Read in place: this runs on the HTTP engine's thread for every request.
    const u32 rc = QMW_WEB_FindRequestCookie(conn, "SessionID", id, sizeof id);
    // A missing cookie is a normal result and is remembered below; any other error returns before
    // that, so it is not recorded as "no session".
    if (rc != 0 && rc != QMW_WEB_ERR_NO_COOKIE) return nullptr;
  }
  WEBRequestRememberSessionId(conn, id);
  if (id[0] == '\0') return nullptr;
  return QMW_WEB_SessionFind(id);
}

// Writes *state only on success, so callers preset it to the value they want a failed read to
// have.
u32 WEB_GetSessionAuthState(QMW_WEB_S_SESSION* s, u32* state) {
  UPTR value = 0;
  u32 rc = QMW_WEB_SessionGetValue(s, WEB_SV_AUTH_STATE, &value);
  if (rc == 0) *state = static_cast<u32>(value);
  return rc;
}

u32 WEB_SetSessionAuthState(QMW_WEB_S_SESSION* s, u32 state) {
  return QMW_WEB_SessionSetValue(s, WEB_SV_AUTH_STATE, state, nullptr);
}

void WEBTouchSession(QMW_WEB_S_SESSION* s) {
  u32 state = 0;
  // Only offline is raised to authorised; an anonymous session stays anonymous however often it is
  // touched.
  if (WEB_GetSessionAuthState(s, &state) == 0 && state == WEB_AUTH_OFFLINE) WEB_SetSessionAuthState(s, WEB_AUTH_AUTHORISED);
  QMW_WEB_SessionSetAccessTime(s);
}

void WEBUpdateSessionAccessTime(u32 conn) {
  QMW_WEB_S_SESSION* s = WEB_GetSessionHandleByConnection(conn);
  if (s == nullptr) return;
  WEBTouchSession(s);
  QMW_WEB_SessionRelease(s);
}

bool WEB_SessionHasRight(u32 conn, u32 right) {
  QMW_WEB_S_SESSION* s = WEB_GetSessionHandleByConnection(conn);
  std::string user;
  u32 state = WEB_AUTH_ANONYMOUS;
  if (s != nullptr) {
    UPTR name = 0;
    if (WEB_GetSessionAuthState(s, &state) == 0 && state == WEB_AUTH_AUTHORISED &&
        QMW_WEB_SessionGetValue(s, WEB_SV_USER_NAME, &name) == 0 && name != 0) {
      // Copied before the release below, because the session owns the name's memory and may free
      // it once it is no longer held.
      user = reinterpret_cast<const char*>(name);
    }
    QMW_WEB_SessionRelease(s);
  }
  if (user.empty()) return RightsOfRole(s_szUserTypeRoleName[WEB_USER_ANONYMOUS], right);
  char** roles = nullptr;
  u32 count = 0;
  if (QMW_WEB_UserGetRoles(user.c_str(), &roles, &count) != 0) return false;
  bool held = false;
  // One role that grants the right is enough, and the loop stops there.
  for (u32 i = 0; i < count && !held; ++i) held = RightsOfRole(roles[i], right);
  QMW_WEB_SessionFreeIDs(roles, count);
  return held;
}

// The order matters: the id is copied while the session is held, the logout bookkeeping still
// needs the live session, and only then is the reference dropped and the session closed by id. The
// caller must not use or release s afterwards.
void WEB_EndSession(QMW_WEB_S_SESSION* s) {
  char id[QMW_WEB_SESSION_ID_SIZE] = {0};
  QMW_WEB_SessionGetID(s, id, sizeof id);
  webUserListener(s, WEB_USER_LOGOUT);
  QMW_WEB_SessionRelease(s);
  QMW_WEB_SessionClose(id);
}

u32 WEB_CheckReachMaxLoginNum(u32 conn) {
  if (QMW_WEB_S_SESSION* own = WEB_GetSessionHandleByConnection(conn)) {
    QMW_WEB_SessionRelease(own);
    return 0;
  }
  return WEBCheckReachMaxLoginNumWithoutSession();
}

u32 WEBCheckReachMaxLoginNumWithoutSession() {
  SessionIds list;
  // Failures count as limit reached, here and in the loop, so an unreadable session list never
  // admits another session.
  if (list.rc != 0) return 1;
  if (list.count < WEB_SEVER_MAX_SESSIONS) return 0;
  for (u32 i = 0; i < list.count; ++i) {
    QMW_WEB_S_SESSION* s = QMW_WEB_SessionFind(list.ids[i]);
    if (s == nullptr) return 1;
    u32 state = 0;
    if (WEB_GetSessionAuthState(s, &state) != 0) {
      QMW_WEB_SessionRelease(s);
      return 1;
    }
    if (state == WEB_AUTH_OFFLINE) {
      // Evicting one session is enough for one newcomer. The reference goes with it, so there is
      // no release on this path.
      WEB_EndSession(s);
      return 0;
    }
    QMW_WEB_SessionRelease(s);
  }
  return 1;
}

void WEB_SessionTimeoutProc() {
  SessionIds list;
  if (list.rc != 0) return;
  if (list.count > WEB_SEVER_MAX_SESSIONS) {
    std::printf(" The number of current login is more than MAX!\r");
    return;
  }
  const u32 now = QMW_WEB_SessionNowSeconds();
  for (u32 i = 0; i < list.count; ++i) {
    QMW_WEB_S_SESSION* s = QMW_WEB_SessionFind(list.ids[i]);
    if (s == nullptr) {
      QMW_WEB_SessionClose(list.ids[i]);
      continue;
    }
    u32 access = 0;
    // An unreadable access time counts as idle. With the last access at 100 the session is still
    // active at 149 and idle from 150 on.
    const bool idle = QMW_WEB_SessionGetAccessTime(s, &access) != 0 || now >= access + WEB_SESSION_IDLE_S;
    // A failed state read keeps this value and ends in the error branch; a preset of 0 would pass
    // for anonymous and close the session.
    u32 state = 0xFFFFFFFF;
    WEB_GetSessionAuthState(s, &state);
    if (!idle) {
      QMW_WEB_SessionRelease(s);
    } else if (state == WEB_AUTH_AUTHORISED) {
      // Idle logins end in two steps: this sweep only marks the session offline, and a later one
      // closes it if it is still idle and no request has revived it.
      WEB_SetSessionAuthState(s, WEB_AUTH_OFFLINE);
      QMW_WEB_SessionRelease(s);
    } else if (state == WEB_AUTH_ANONYMOUS || state == WEB_AUTH_OFFLINE) {
      WEB_EndSession(s);
    } else {
      WEB_TRACE_ERROR(" SESSION AUTHSTATE ERROR, enAuthState = 0x%x!\r\n", state);
      QMW_WEB_SessionRelease(s);
    }
  }
}

u32 WEB_InitSessionValues(QMW_WEB_S_SESSION* s, u32 conn) {
  u32 rc = WEB_SetSessionAuthState(s, WEB_AUTH_ANONYMOUS);
  if (rc != 0) return rc;
  char* anony = QMW_WEB_StrDup("ANONY");
  if (anony == nullptr) return WEB_E_ERR_NOMEM;
  // Handing over a value with its destructor passes ownership to the session only when the call
  // succeeds; until then it is released here. The client index and the mailbox below follow the
  // same pattern.
  rc = QMW_WEB_SessionSetValue(s, WEB_SV_USER_NAME, reinterpret_cast<UPTR>(anony), WEB_MemFree);
  if (rc != 0) {
    QMW_WEB_Free(anony);
    return rc;
  }
  const i32 index = WEB_RegisterClientIndex();
  // Running out of indexes does not fail the opening: -1 is stored as 0xFFFFFFFF, which
  // WEB_UnregisterClientIndex later ignores.
  rc = QMW_WEB_SessionSetValue(s, WEB_SV_CLIENT_INDEX, static_cast<u32>(index), WEB_UnregisterClientIndex);
  if (rc != 0) {
    WEB_UnregisterClientIndex(static_cast<u32>(index));
    return rc;
  }
  u32 addr = 0, port = 0;
  QMW_HTTP_ServerGetRemoteAddress(conn, &addr, &port);
  rc = QMW_WEB_SessionSetValue(s, WEB_SV_REMOTE_IP, addr, nullptr);
  if (rc != 0) return rc;
  // Cleared so that the remote address cannot be stored as the local one if the next call leaves
  // it unset.
  addr = 0;
  QMW_HTTP_ServerGetLocalAddress(conn, &addr, &port);
  rc = QMW_WEB_SessionSetValue(s, WEB_SV_LOCAL_IP, addr, nullptr);
  if (rc != 0) return rc;
  WEB_S_MAILBOX* box = nullptr;
  rc = WEB_MailboxCreate(&box);
  if (rc != 0) return rc;
  rc = QMW_WEB_SessionSetValue(s, WEB_SV_MAILBOX, reinterpret_cast<UPTR>(box), WEB_FreeMsgPushCallback);
  if (rc != 0) {
    WEB_FreeMsgPushCallback(reinterpret_cast<UPTR>(box));
    return WEB_E_ERR_NOMEM;
  }
  return 0;
}

// ---------------------------------------------------------- client index

i32 WEB_RegisterClientIndex() {
  std::lock_guard<std::mutex> lock(m_stSemClientIndex);
  u32 index = m_ulLastClientIndex;
  for (u32 tries = 0; tries < WEB_CLIENT_INDEX_NUM; ++tries) {
    // Steps from the last index given and wraps past 0: after 5 comes 6, after 199 comes 1. A
    // freed index is therefore not handed out again until the search comes round to it.
    index = index + 1 >= WEB_CLIENT_INDEX_NUM ? 1 : index + 1;
    if (m_bClientIndex[index] == 0) {
      m_bClientIndex[index] = 1;
      m_ulLastClientIndex = index;
      return static_cast<i32>(index);
    }
  }
  WEB_TRACE_ERROR(" Can not find unused client index!\r\n");
  return -1;
}

void WEB_UnregisterClientIndex(UPTR value) {
  const u32 index = static_cast<u32>(value);
  // Rejects 0 and the stored form of -1 before they can index the table.
  if (index < 1 || index >= WEB_CLIENT_INDEX_NUM) return;
  std::lock_guard<std::mutex> lock(m_stSemClientIndex);
  m_bClientIndex[index] = 0;
}

void WEB_MemFree(UPTR value) {
  if (value != 0) QMW_WEB_Free(reinterpret_cast<void*>(value));
}

// ------------------------------------------------------ debug-shell views

void WEB_GetSessionValuesInfo(u8* count, WEB_S_SESSION_VALUES_INFO out[WEB_SEVER_MAX_SESSIONS]) {
  *count = 0;
  SessionIds list;
  if (list.rc != 0) return;
  for (u32 i = 0; i < list.count && *count < WEB_SEVER_MAX_SESSIONS; ++i) {
    QMW_WEB_S_SESSION* s = QMW_WEB_SessionFind(list.ids[i]);
    if (s == nullptr) continue;
    // A record is claimed only once its session was found, so sessions that ended meanwhile leave
    // no gaps in the output.
    WEB_S_SESSION_VALUES_INFO& rec = out[(*count)++];
    std::memset(&rec, 0, sizeof rec);
    UPTR v = 0;
    WEB_GetSessionAuthState(s, &rec.ulAuthState);
    if (QMW_WEB_SessionGetValue(s, WEB_SV_USER_NAME, &v) == 0 && v != 0)
      std::snprintf(rec.acUserName, sizeof rec.acUserName, "%s", reinterpret_cast<const char*>(v));
    // Indexes 1 to 199 fit in a byte; a session that got no index shows 255.
    if (QMW_WEB_SessionGetValue(s, WEB_SV_CLIENT_INDEX, &v) == 0) rec.ucClientIndex = static_cast<u8>(v);
    if (QMW_WEB_SessionGetValue(s, WEB_SV_REMOTE_IP, &v) == 0)
      std::snprintf(rec.acRemoteIp, sizeof rec.acRemoteIp, "%s", IpText(static_cast<u32>(v)).c_str());
    if (QMW_WEB_SessionGetValue(s, WEB_SV_LOCAL_IP, &v) == 0)
      std::snprintf(rec.acLocalIp, sizeof rec.acLocalIp, "%s", IpText(static_cast<u32>(v)).c_str());
    QMW_WEB_SessionGetID(s, rec.acSessionId, sizeof rec.acSessionId);
    QMW_WEB_SessionRelease(s);
  }
}

void WEB_RemoveAllSesseions() {
  SessionIds list;
  if (list.rc != 0) return;
  if (list.count > WEB_SEVER_MAX_SESSIONS) {
    std::printf(" The number of current login is more than MAX!\r\n");
    return;
  }
  for (u32 i = 0; i < list.count; ++i) EndSessionById(list.ids[i]);
}

u32 WEB_RemoveSessionById(const char* id) {
  if (id == nullptr) return 1;
  QMW_WEB_S_SESSION* s = QMW_WEB_SessionFind(id);
  if (s == nullptr) return 1;
  // Uses up the reference taken by the lookup above, so none is released here.
  WEB_EndSession(s);
  return 0;
}
