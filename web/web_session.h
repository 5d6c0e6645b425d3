// Sessions of the app interface: what the app interface keeps in each
// session of the web framework, the session of a request, the limits (8
// sessions, 2 app user slots), the idle sweep, the rights of a request, and
// the bookkeeping of logins and logouts.
//
// A session is born anonymous (state 0) at API_RequestSessionID, becomes
// authorised (1) at a successful login, falls offline (2) after 50 s without
// requests and comes back at its next request. Ending the session of a
// non-anonymous user always runs the logout bookkeeping first. Sessions are
// reference-counted by the framework: each lookup is paired with a release.
#pragma once

#include "middleware/web/qmw_web.h"
#include "runtime/bsp_types.h"

// Session values.
#define WEB_SV_AUTH_STATE "Session:AuthState"
#define WEB_SV_USER_NAME "Session:UserName"
#define WEB_SV_CLIENT_INDEX "Session:CLIENTINDEX"
#define WEB_SV_REMOTE_IP "Session:RemoteIP"
#define WEB_SV_LOCAL_IP "Session:LocalIP"
#define WEB_SV_MAILBOX "APP:MSG-PUSH"

enum : u32 { WEB_AUTH_ANONYMOUS = 0, WEB_AUTH_AUTHORISED = 1, WEB_AUTH_OFFLINE = 2 };

enum : u32 {
  WEB_SEVER_MAX_SESSIONS = 8,
  WEB_SESSION_IDLE_S = 50,        // idle time before offline / closed
  WEB_SESSION_OPEN_TIMEOUT = 50,  // time-out given to the framework at opening
  WEB_CLIENT_INDEX_NUM = 200,     // client indexes 1..199
  WEB_APP_USER_NUM = 2,           // app user slots A and B
};

// User types: the index of a user's first role in the role list.
enum : u32 {
  WEB_USER_ADMINISTRATOR = 0,
  WEB_USER_APPOPERATOR = 1,
  WEB_USER_ANONYMOUS = 2,
  WEB_USER_SUPERADMIN = 3,
  WEB_USER_API = 4,
  WEB_USER_TYPE_NUM = 5,
};
extern const char s_szUserTypeRoleName[WEB_USER_TYPE_NUM][20];

// One app user slot.
struct WEB_S_APP_USER {
  QMW_WEB_S_SESSION* hSession;  // null when free
  char acSessionId[33];
  char acUId[128];              // the app's installation id
};

// ------------------------------------------------------ request's session

// The session named by the request header "SessionID" (at most 31
// characters), else by the cookie "SessionID"; held once (release it with
// QMW_WEB_SessionRelease), or null.
QMW_WEB_S_SESSION* WEB_GetSessionHandleByConnection(u32 ulConnection);

// For every request header: an offline session becomes authorised again and
// its access time is set to now.
void WEBUpdateSessionAccessTime(u32 ulConnection);

// The upkeep of a request's held session: offline becomes authorised, the
// access time becomes now.
void WEBTouchSession(QMW_WEB_S_SESSION* pstSession);

// 1 when the request's session (anonymous rights without one, or while not
// authorised) holds the right; else 0.
bool WEB_SessionHasRight(u32 ulConnection, u32 ulRight);

// The auth state of a held session. 0 or the framework's code.
u32 WEB_GetSessionAuthState(QMW_WEB_S_SESSION* pstSession, u32* pulState);
u32 WEB_SetSessionAuthState(QMW_WEB_S_SESSION* pstSession, u32 ulState);

// 0 or 1 (limit reached): a request with a session is never limited; with 8
// sessions the first offline one is evicted to make room.
u32 WEB_CheckReachMaxLoginNum(u32 ulConnection);

// The limit for a request known to have no session.
u32 WEBCheckReachMaxLoginNumWithoutSession();

// The sweep of web timer 10000: idle authorised sessions go offline, idle
// anonymous and offline ones are closed.
void WEB_SessionTimeoutProc();

// Ends a held session: logout bookkeeping, release of the caller's
// reference, close.
void WEB_EndSession(QMW_WEB_S_SESSION* pstSession);

// Fills the session values of a newly opened session (state 0, "ANONY",
// client index, the connection's addresses, an empty mailbox). 0 or the code
// of the failing step (0x77000037 no memory, 0x7700003e lock).
u32 WEB_InitSessionValues(QMW_WEB_S_SESSION* pstSession, u32 ulConnection);

// ---------------------------------------------------------- client index

// A free index 1..199, searched from behind the last one given (-1 when
// none); WEB_UnregisterClientIndex frees one (other values are ignored).
i32 WEB_RegisterClientIndex();
void WEB_UnregisterClientIndex(UPTR ulIndex);
// Destructor of "Session:UserName".
void WEB_MemFree(UPTR ulValue);

// ------------------------------------------------------------- app users

// The user type of a held session (its user's first role), or -1.
i32 WEB_GetUserType(QMW_WEB_S_SESSION* pstSession);

// Login (event 0) and logout (1) bookkeeping of a held session: the count of
// logged-in users (parameter web.userconnectnum) and the app user slots.
enum : u32 { WEB_USER_LOGIN = 0, WEB_USER_LOGOUT = 1 };
void webUserListener(QMW_WEB_S_SESSION* pstSession, u32 ulEvent);

// The app user limit at login: 0 when the session may log in (taking a slot
// when the user is the app user), else 0x7700003d, 0x7700004f, 0x77000050 or
// 0x77000051.
u32 webVerifyUserMax(const char* pszUser, const char* pszSessionId, const char* pszUid,
                     QMW_WEB_S_SESSION* pstSession, i32 lLevel);

// Logged-in sessions of non-anonymous users.
u32 WEB_GetAppUserNum();
// A copy of the two slots (slot A first).
void WEB_GetAppUsers(WEB_S_APP_USER astOut[WEB_APP_USER_NUM]);
// The app user's name (row 1 of the user records), set at start-up.
void WEB_SetAppUserName(const char* pszName);
const char* WEB_GetAppUserName();
// Forgets the slots and the count (tests and a restarted web task).
void WEB_ResetAppUsers();

// ------------------------------------------------------ debug-shell views

struct WEB_S_SESSION_VALUES_INFO {
  u32 ulAuthState;
  char acUserName[64];
  u8 ucClientIndex;
  char acRemoteIp[16];
  char acLocalIp[16];
  char acSessionId[32];
};
// At most 8 records; *pucCount their number.
void WEB_GetSessionValuesInfo(u8* pucCount, WEB_S_SESSION_VALUES_INFO astOut[WEB_SEVER_MAX_SESSIONS]);
// "m_ulAppUserNum:%d\n" and one line per slot, into text (at least 512 bytes).
void WEB_GetLocalSessionInfo(char* pszText);
// Closes every session (with the logout bookkeeping).
void WEB_RemoveAllSesseions();
// Closes one session; 0, or 1 for a null or unknown id.
u32 WEB_RemoveSessionById(const char* pszId);
