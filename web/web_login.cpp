// Login, logout, session request and mailbox commands, and the rights set-up
// (web_login.h). The app user's password is never printed.
#include "web/web_login.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "datm/datm_default.h"
#include "datm/datm_param.h"
#include "media/media_info.h"
#include "middleware/data/qmw_data.h"
#include "middleware/http/qmw_http.h"
#include "web/web_baseinfo.h"
#include "web/web_brake.h"
#include "web/web_cgi.h"
#include "web/web_err.h"
#include "web/web_http.h"
#include "web/web_mailbox.h"
#include "web/web_reply.h"
#include "web/web_preview.h"
#include "web/web_session.h"
#include "web/web_trace.h"

namespace {

// Handles the app's way from an anonymous session to a logged-in one and back. The rights set-up
// fills m_UserInfo and gives the framework its roles and users, and it must run before a login,
// because the password check reads the app user's row. A session request opens a session and
// returns its id; the certificate command then checks the credentials and marks that session
// authorised, and the mailbox and logout commands work on it. A handler that obtains a session
// holds a reference and must give it up on every path, by QMW_WEB_SessionRelease or
// WEB_EndSession.
struct WEB_SESSION_ID {
  char acSessionId[128];
};
const QMW_DATA_S_MEMBER s_astSessionId[] = {
    QMW_DATA_M_CHARSET(WEB_SESSION_ID, acSessionId, "acSessionId"),
};
const QMW_DATA_S_TYPE s_stSessionIdDes = QMW_DATA_RECORD_TYPE(WEB_SESSION_ID, s_astSessionId);

// The texts are pointers belonging to the decoded record. They may be used only until
// QMW_DATA_FreeData is called, and whatever must live longer is copied first.
struct CERTIFICATE_DATA {
  char* UserName;
  char* Password;
  char* UID;
  i32 Level;
};
const QMW_DATA_S_MEMBER s_astCertificate[] = {
    QMW_DATA_M_BASIC(STRING, CERTIFICATE_DATA, UserName, "user"),
    QMW_DATA_M_BASIC(STRING, CERTIFICATE_DATA, Password, "password"),
    QMW_DATA_M_BASIC(STRING, CERTIFICATE_DATA, UID, "uid"),
    QMW_DATA_M_BASIC(INT32, CERTIFICATE_DATA, Level, "level"),
};
const QMW_DATA_S_TYPE s_stCertificateDes = QMW_DATA_RECORD_TYPE(CERTIFICATE_DATA, s_astCertificate);

// One user record of m_UserInfo.
struct WEB_S_USER_INFO {
  // The row's own index in m_UserInfo, set during the rights set-up.
  u32 ulUserNum;
  u32 ulReserved;
  // An empty name marks a row without a user, which the set-up loop skips.
  char szOldUserName[65];
  char password[65];
};
// The row number also selects the role: row i gets role name i of s_szUserTypeRoleName.
enum : u32 { WEB_USER_INFO_NUM = 5, WEB_APP_USER_ROW = 1 };

// Held for a whole certificate command, so logins run one after another. The password check takes
// s_userInfoLock inside it, so code that needs both must take this one first.
std::mutex m_stSemCertificate;
// Guards m_UserInfo between the set-up that writes it and the password check that reads it.
std::mutex s_userInfoLock;
WEB_S_USER_INFO m_UserInfo[WEB_USER_INFO_NUM];

// Rights of each role, in the order of s_szUserTypeRoleName.
const struct {
  // The number of entries of rights in use. It is needed because 0 is itself a right: the third
  // role is {1, {2}}, and without the count its zero-filled rest would grant right 0 as well.
  u32 count;
  u32 rights[5];
} kRoleRights[WEB_USER_TYPE_NUM] = {{4, {0, 1, 2, 3}}, {3, {0, 1, 2}}, {1, {2}}, {5, {0, 2, 3, 4, 5}}, {3, {0, 2, 5}}};

// Clears a secret before its memory is given up. The volatile writes stay in the program, where a
// plain memset on a buffer that is not read again could be optimised away.
void Wipe(void* p, size_t n) {
  volatile char* v = static_cast<volatile char*>(p);
  while (n--) *v++ = 0;
}

// The session of a request and its id; answers 0x7700003d itself when there
// is none.
QMW_WEB_S_SESSION* RequireSession(u32 conn, char id[QMW_WEB_SESSION_ID_SIZE]) {
  QMW_WEB_S_SESSION* s = WEB_GetSessionHandleByConnection(conn);
  if (s == nullptr) {
    WEB_SendErrCode(conn, WEB_E_ERR_NO_SESSION);
    return nullptr;
  }
  u32 rc = QMW_WEB_SessionGetID(s, id, QMW_WEB_SESSION_ID_SIZE);
  if (rc != 0) {
    // The caller gets only null and could not release the session, so it is released here.
    QMW_WEB_SessionRelease(s);
    WEB_SendErrCode(conn, rc);
    return nullptr;
  }
  // The reference passes to the caller, which must release it or end the session.
  return s;
}

void SendSessionId(u32 conn, const char* id) {
  WEB_SESSION_ID rec;
  std::memset(&rec, 0, sizeof rec);
  std::snprintf(rec.acSessionId, sizeof rec.acSessionId, "%s", id);
  char* json = nullptr;
  if (QMW_DATA_JsonEncode(&s_stSessionIdDes, &rec, &json) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_JSON_ENCODE);
    return;
  }
  WEB_SendSuccessResponse(conn, json);
  QMW_DATA_FreeJson(json);
}

// The app user's name and password match (both present), or the
// production line's administrator login with the factory password (only
// when that setting is made).
bool webCheckPassward(const char* user, const char* password) {
  // The pointers come from decoded JSON, and the comparisons below need real strings.
  if (user == nullptr || password == nullptr) return false;
  // This name is decided here alone and never falls through to the app user's row.
  if (std::strcmp(user, "administrator") == 0) {
    std::string factory = DATM_GetFactoryPassword();
    // An empty setting switches this login off. Without the first test an empty password would
    // match it.
    const bool ok = !factory.empty() && factory == password;
    Wipe(&factory[0], factory.size());
    return ok;
  }
  std::lock_guard<std::mutex> lock(s_userInfoLock);
  const WEB_S_USER_INFO& row = m_UserInfo[WEB_APP_USER_ROW];
  return std::strcmp(user, row.szOldUserName) == 0 && std::strcmp(password, row.password) == 0;
}

// Remembers the uid of the last successful login, cut to 63 characters. A failed update is only
// printed and does not undo the login.
void WEBSetUidToDefaultUser(const char* uid) {
  char value[64] = {0};
  std::snprintf(value, sizeof value, "%s", uid);
  const u32 ids[] = {DATM_ID_WEB_DFTUSER};
  void* values[] = {value};
  // The length includes the terminator, so a uid of "ab" is stored as 3 bytes.
  const u32 lengths[] = {static_cast<u32>(std::strlen(value) + 1)};
  u32 rc = DATM_UpdateProvider(1, ids, values, lengths);
  if (rc != 0) std::printf("[WEBSetUidToDefaultUser] update provider failed = %d\n", static_cast<int>(rc));
}

// Fills row 1 from the parameters (the default name and password when the
// stored name is empty, stored back). 0 or the bus's code.
u32 LoadAppUser(WEB_S_USER_INFO* row) {
  char name[64] = {0}, password[64] = {0};
  const u32 ids[] = {DATM_ID_WEB_ADMINUSERNAME, DATM_ID_WEB_ADMINPASSWORD};
  void* buffers[] = {name, password};
  const u32 lengths[] = {sizeof name, sizeof password};
  u32 rc = DATM_QueryProvider(2, ids, buffers, lengths);
  if (rc != 0) {
    std::printf("[%s] Query provider failed = %d\n", __func__, static_cast<int>(rc));
    return rc;
  }
  // The query may fill all 64 bytes, so the last one is forced to zero before the buffers are used
  // as strings.
  name[63] = password[63] = '\0';
  // Only the name decides: when it is empty, a stored password is replaced by the default too.
  if (name[0] == '\0') {
    std::snprintf(name, sizeof name, "admin");
    std::string dft = DATM_GetDefaultAdminPassword();
    std::snprintf(password, sizeof password, "%s", dft.c_str());
    Wipe(&dft[0], dft.size());
    void* values[] = {name, password};
    const u32 valueLengths[] = {static_cast<u32>(std::strlen(name) + 1), static_cast<u32>(std::strlen(password) + 1)};
    rc = DATM_UpdateProvider(2, ids, values, valueLengths);
    if (rc != 0) {
      std::printf("[%s] Update provider failed = %d\n", __func__, static_cast<int>(rc));
      Wipe(password, sizeof password);
      return rc;
    }
  }
  // The row is written only after the bus steps have succeeded, so a failure leaves it as it was.
  std::snprintf(row->szOldUserName, sizeof row->szOldUserName, "%s", name);
  std::snprintf(row->password, sizeof row->password, "%s", password);
  Wipe(password, sizeof password);
  return 0;
}

}  // namespace

u32 WEB_InitUserLoginCgiFunc() {
  struct {
    const char* name;
    u32 level;
    WEB_PF_CGI_FUNC handler;
  } const kCommands[] = {
      {"API_RequestSessionID", WEB_LEVEL_ANONYMOUS, WEB_RequestSessionID},
      {"API_RequestCertificate", WEB_LEVEL_ANONYMOUS, WEB_RequestCertificate},
      {"API_GetBaseInfo", WEB_LEVEL_ANONYMOUS, WEB_GetBaseInfo},
      {"API_GetMailboxData", WEB_LEVEL_LOGGED_IN, WEB_GetMailboxData},
      {"API_Logout", WEB_LEVEL_LOGGED_IN, WEB_Logout},
  };
  // Stops at the first failure. Commands registered before it are not taken back.
  for (const auto& c : kCommands)
    if (WEB_RegistCgiFunc(c.name, c.level, c.handler) != 0) return 1;
  return 0;
}

// Builds the roles first, since a user can only be given a role that exists, then names the rows,
// loads the app user and registers each named row.
u32 WEB_InitRightManagement() {
  u32 rc = QMW_WEB_UserModuleInit();
  if (rc != 0) {
    std::printf(" QMW_WEB_UserModuleInit failed, REASON = %d!\r\n", static_cast<int>(rc));
    return rc;
  }
  // Held until the function returns, so a login at the same time waits for the complete table.
  // LoadAppUser runs under it and must not take it again.
  std::lock_guard<std::mutex> lock(s_userInfoLock);
  std::memset(m_UserInfo, 0, sizeof m_UserInfo);
  for (u32 t = 0; t < WEB_USER_TYPE_NUM; ++t) {
    QMW_WEB_RoleAdd(s_szUserTypeRoleName[t]);
    QMW_WEB_S_RIGHT_SET set;
    // The set is an uninitialised local, so it must be cleared before rights are added.
    QMW_WEB_RightSetClear(&set);
    for (u32 i = 0; i < kRoleRights[t].count; ++i) QMW_WEB_RightSetAdd(kRoleRights[t].rights[i], &set);
    QMW_WEB_RoleSetRights(s_szUserTypeRoleName[t], set);
  }
  // Rows 0, 3 and 4 get fixed names and row 1 is loaded below. Row 2 stays empty, and the
  // anonymous user is added separately at the end.
  std::snprintf(m_UserInfo[0].szOldUserName, sizeof m_UserInfo[0].szOldUserName, "administrator");
  std::snprintf(m_UserInfo[3].szOldUserName, sizeof m_UserInfo[3].szOldUserName, "superadmin");
  std::snprintf(m_UserInfo[4].szOldUserName, sizeof m_UserInfo[4].szOldUserName, "api");
  rc = LoadAppUser(&m_UserInfo[WEB_APP_USER_ROW]);
  if (rc != 0) return rc;
  WEB_SetAppUserName(m_UserInfo[WEB_APP_USER_ROW].szOldUserName);
  for (u32 i = 0; i < WEB_USER_INFO_NUM; ++i) {
    WEB_S_USER_INFO& row = m_UserInfo[i];
    if (row.szOldUserName[0] == '\0') continue;
    QMW_WEB_UserAdd(row.szOldUserName, row.password);
    row.ulUserNum = i;
    rc = QMW_WEB_UserAddRole(row.szOldUserName, s_szUserTypeRoleName[i]);
    std::printf("[%d] sdwUserNum(%d) UserName(%s) udwRet(0x%x)\n", static_cast<int>(i), static_cast<int>(row.ulUserNum),
                row.szOldUserName, rc);
  }
  QMW_WEB_UserAdd("ANONY", "");
  return QMW_WEB_UserAddRole("ANONY", s_szUserTypeRoleName[WEB_USER_ANONYMOUS]);
}

// A connection that already has a session gets the same id again, with no new session and no
// cookie. Otherwise the login limit is checked, a session is opened and tied to the connection,
// and its id goes out both as a cookie and in the reply.
void WEB_RequestSessionID(u32 conn) {
  if (QMW_WEB_S_SESSION* own = WEB_GetSessionHandleByConnection(conn)) {
    char id[QMW_WEB_SESSION_ID_SIZE] = {0};
    QMW_WEB_SessionGetID(own, id, sizeof id);
    QMW_WEB_SessionRelease(own);
    SendSessionId(conn, id);
    return;
  }
  // Checked only for a new session, so a full house does not stop an app from asking for its
  // existing id.
  if (WEB_CheckReachMaxLoginNum(conn) != 0) {
    std::printf("[WEB_RequestSessionID] Got Max Login Number! Connection(%u)\n", conn);
    WEB_SendErrorResponse(conn, WEB_ERR_LOGIN_LIMIT, 0, nullptr);
    return;
  }
  char id[QMW_WEB_SESSION_ID_SIZE] = {0};
  if (QMW_WEB_SessionOpen(WEB_SESSION_OPEN_TIMEOUT, id) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_SESSION_OPEN);
    return;
  }
  // Opening yields just the id. The lookup gives the handle, which has to be released.
  QMW_WEB_S_SESSION* s = QMW_WEB_SessionFind(id);
  if (s == nullptr) {
    WEB_SendErrCode(conn, WEB_E_ERR_NO_SESSION);
    return;
  }
  // A failing step leaves the session to the idle sweep.
  u32 rc = WEB_InitSessionValues(s, conn);
  // Released before rc is looked at, so the success and the error path both give the reference
  // back.
  QMW_WEB_SessionRelease(s);
  if (rc != 0) {
    WEB_SendErrCode(conn, rc);
    return;
  }
  const std::string cookie = std::string("SessionID=") + id;
  // The header has to be set before SendSessionId sends the reply.
  QMW_HTTP_ServerSetHeader(conn, "Set-Cookie", cookie.c_str());
  SendSessionId(conn, id);
}

// Decodes the credentials, finds the session, asks the login brake, checks the password and user
// limit, and only then marks the session authorised. After decoding, every exit has to free the
// record.
void WEB_RequestCertificate(u32 conn) {
  std::lock_guard<std::mutex> serial(m_stSemCertificate);
  u8* body = nullptr;
  u32 length = 0;
  if (WEB_GetReceivedDataBuffer(conn, &body, &length) != 0 || length == 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_NO_BODY);
    return;
  }
  // The body comes as pointer and length, while the decoder takes only a pointer. The copy
  // supplies the terminator.
  const std::string text(reinterpret_cast<const char*>(body), length);
  void* record = nullptr;
  if (QMW_DATA_JsonDecode(text.c_str(), &s_stCertificateDes, &record) != 0) {
    WEB_SendErrCode(conn, WEB_E_ERR_JSON_DECODE);
    return;
  }
  const CERTIFICATE_DATA* cert = static_cast<const CERTIFICATE_DATA*>(record);
  char id[QMW_WEB_SESSION_ID_SIZE] = {0};
  QMW_WEB_S_SESSION* s = RequireSession(conn, id);
  // RequireSession has already sent the error, so only the record is left to clean up.
  if (s == nullptr) {
    QMW_DATA_FreeData(record, &s_stCertificateDes);
    return;
  }
  // Repeated failures are heard ever later; a held attempt comes back.
  const WEB_E_LOGIN_BRAKE brake = WEB_LoginBrakeAdmit(conn, cert->UID);
  // No reply is sent here and the session stays open, since the held attempt is run again later.
  if (brake == WEB_LOGIN_HELD) {
    QMW_WEB_SessionRelease(s);
    QMW_DATA_FreeData(record, &s_stCertificateDes);
    return;
  }
  // Read before the steps below change it. It decides at the end whether this login is counted.
  u32 state = WEB_AUTH_ANONYMOUS;
  WEB_GetSessionAuthState(s, &state);
  const bool wasLoggedIn = state == WEB_AUTH_AUTHORISED;
  u32 rc = 0;
  // The password is compared only when the brake says go. Any other answer that gets this far
  // fails like a wrong password, but is not noted as a further attempt.
  const bool right = brake == WEB_LOGIN_GO && webCheckPassward(cert->UserName, cert->Password);
  if (brake == WEB_LOGIN_GO) WEB_LoginBrakeNote(conn, cert->UID, right);
  if (!right) {
    rc = WEB_ERR_LOGIN_FAIL;
    WEB_SetSessionAuthState(s, WEB_AUTH_ANONYMOUS);
  }
  // Each step runs only while rc is 0. The user limit comes before the authorised state, so a user
  // refused by it is not marked authorised.
  if (rc == 0) rc = webVerifyUserMax(cert->UserName, id, cert->UID, s, cert->Level);
  if (rc == 0) rc = WEB_SetSessionAuthState(s, WEB_AUTH_AUTHORISED);
  if (rc == 0) {
    // The session needs its own copy, because the record is freed below. Once the value is set,
    // WEB_MemFree is the function that frees it.
    char* name = QMW_WEB_StrDup(cert->UserName);
    rc = name != nullptr ? QMW_WEB_SessionSetValue(s, WEB_SV_USER_NAME, reinterpret_cast<UPTR>(name), WEB_MemFree)
                         : static_cast<u32>(WEB_E_ERR_NOMEM);
    if (rc != 0) QMW_WEB_Free(name);
  }
  if (rc != 0) {
    // A failed login ends the session (with the logout bookkeeping of an
    // earlier login on it): the app asks for a new one.
    WEB_EndSession(s);
    QMW_DATA_FreeData(record, &s_stCertificateDes);
    WEB_SendErrCode(conn, rc);
    return;
  }
  // Reached only by a successful login, and before the record that owns the uid is freed.
  WEBSetUidToDefaultUser(cert->UID);
  // A login again on a logged-in session is counted once.
  if (!wasLoggedIn) webUserListener(s, WEB_USER_LOGIN);
  QMW_WEB_SessionRelease(s);
  QMW_DATA_FreeData(record, &s_stCertificateDes);
  WEB_SendSuccessResponse(conn, nullptr);
  // A download session gives way to the app that logged in.
  if (WEB_GetProcessMode() == MEDIA_PROC_DOWNLOAD) WEB_SwitchMediaMode(MEDIA_PROC_NORMAL_REC);
}

void WEB_Logout(u32 conn) {
  char id[QMW_WEB_SESSION_ID_SIZE] = {0};
  QMW_WEB_S_SESSION* s = RequireSession(conn, id);
  if (s == nullptr) return;
  // Takes the place of the release: the handle must not be used or released afterwards.
  WEB_EndSession(s);
  WEB_SendSuccessResponse(conn, nullptr);
  // Comes last, because the reply still needs the connection.
  QMW_HTTP_ServerStopConnection(conn);
}

// Doubles as the way an app learns that another one has taken over: the replacement check comes
// before the messages are fetched.
void WEB_GetMailboxData(u32 conn) {
  QMW_WEB_S_SESSION* s = WEB_GetSessionHandleByConnection(conn);
  if (s == nullptr) {
    WEB_SendErrCode(conn, WEB_E_ERR_NO_SESSION);
    return;
  }
  // With one app user or none, nobody can have been replaced, so the slots are not looked at.
  if (WEB_GetAppUserNum() > 1) {
    char id[QMW_WEB_SESSION_ID_SIZE] = {0};
    if (QMW_WEB_SessionGetID(s, id, sizeof id) != 0) {
      QMW_WEB_SessionRelease(s);
      WEB_SendErrCode(conn, WEB_E_ERR_ACTION_FAIL);
      return;
    }
    WEB_S_APP_USER slots[WEB_APP_USER_NUM];
    WEB_GetAppUsers(slots);
    const bool aIsMe = std::strcmp(slots[0].acSessionId, id) == 0;
    const bool bHeld = slots[1].acSessionId[0] != '\0';
    // With app A in slot 0 and app B in slot 1, A's request gets the replaced error and B's goes
    // on to its messages. Once slot 0 is empty and B still holds slot 1, a request from any
    // session other than B's gets the error.
    if ((aIsMe && bHeld) || (slots[0].acSessionId[0] == '\0' && bHeld && std::strcmp(slots[1].acSessionId, id) != 0)) {
      std::printf("\n[WEB_GetMailboxData %d]!!![WARNING] The first app user will logout, ulRet = 0x%x! session:0x%x  uid:%s\r\n\n",
                  __LINE__, static_cast<unsigned>(WEB_E_ERR_USER_REPLACED),
                  static_cast<unsigned>(reinterpret_cast<UPTR>(s)), slots[0].acUId);
      QMW_WEB_SessionRelease(s);
      WEB_SendErrCode(conn, WEB_E_ERR_USER_REPLACED);
      return;
    }
  }
  char* json = nullptr;
  u32 rc = WEB_SessionMsgGet(s, &json);
  // The fetched text is freed separately, so the session can be released before the result is
  // checked.
  QMW_WEB_SessionRelease(s);
  if (rc != 0) {
    WEB_SendErrCode(conn, rc);
    return;
  }
  // The mark is set before the reply is sent, while the request is still open.
  WEBRequestMarkMailboxReply(conn);
  WEB_SendSuccessResponse(conn, json);
  QMW_DATA_FreeJson(json);
}
