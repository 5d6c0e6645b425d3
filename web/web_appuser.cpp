// The app user slots and the login/logout bookkeeping (web_session.h).
//
// At most two sessions of the app user hold a slot: slot A is the first app,
// slot B a second one that displaces it (the first keeps its session until
// its next mailbox request, which tells it to log out). A slot belongs to a
// session by its id; m_stUserSem guards the slots and the user count.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "datm/datm_param.h"
#include "web/web_err.h"
#include "web/web_preview.h"
#include "web/web_session.h"
#include "web/web_trace.h"

namespace {

std::mutex m_stUserSem;
WEB_S_APP_USER m_astAppUserInfo[WEB_APP_USER_NUM];
// Counts the logins of all sessions whose type webUserListener knows and that are not anonymous,
// so it can differ from the number of taken slots.
u32 m_ulAppUserNum = 0;
std::mutex s_nameLock;
std::string s_appUserName;

// On a 64-bit build this keeps only the low 32 bits of the pointer, which is enough for log text
// but must not be turned back into a pointer.
unsigned Handle(const void* p) { return static_cast<unsigned>(reinterpret_cast<UPTR>(p)); }

// The uid alone marks a slot as taken; the session id and handle are meaningful only while it is
// set.
bool SlotTaken(const WEB_S_APP_USER& slot) { return slot.acUId[0] != '\0'; }

void ClearSlot(WEB_S_APP_USER* slot) { std::memset(slot, 0, sizeof *slot); }

void FillSlot(WEB_S_APP_USER* slot, QMW_WEB_S_SESSION* s, const char* id, const char* uid) {
  slot->hSession = s;
  std::snprintf(slot->acSessionId, sizeof slot->acSessionId, "%s", id);
  std::snprintf(slot->acUId, sizeof slot->acUId, "%s", uid);
}

void webUpdateUserNum(u32 num) {
  const u32 ids[] = {DATM_ID_WEB_USERCONNECTNUM};
  void* values[] = {&num};
  const u32 lengths[] = {sizeof num};
  u32 rc = DATM_UpdateProvider(1, ids, values, lengths);
  // A failed update is only logged: the count in memory stays as it is and the next login or
  // logout publishes it again.
  if (rc != 0) std::printf("[%s] update provider failed = %d\n", __func__, static_cast<int>(rc));
}

// Logs out the session of a slot: bookkeeping, release, close.
void webUserLogout(const char* sessionId) {
  QMW_WEB_S_SESSION* old = QMW_WEB_SessionFind(sessionId);
  if (old != nullptr) {
    WEB_EndSession(old);
  } else {
    QMW_WEB_SessionClose(sessionId);
  }
}

}  // namespace

void WEB_SetAppUserName(const char* name) {
  std::lock_guard<std::mutex> lock(s_nameLock);
  s_appUserName = name != nullptr ? name : "";
}

const char* WEB_GetAppUserName() {
  std::lock_guard<std::mutex> lock(s_nameLock);
  return s_appUserName.c_str();
}

// Goes from the session's user name to its roles and returns the index of the first role in
// s_szUserTypeRoleName. It returns -1 when the name or the roles cannot be read, there is no role,
// or the name is not in the table.
i32 WEB_GetUserType(QMW_WEB_S_SESSION* s) {
  UPTR name = 0;
  if (QMW_WEB_SessionGetValue(s, WEB_SV_USER_NAME, &name) != 0 || name == 0) return -1;
  char** roles = nullptr;
  u32 count = 0;
  if (QMW_WEB_UserGetRoles(reinterpret_cast<const char*>(name), &roles, &count) != 0) return -1;
  i32 type = -1;
  if (count > 0)
    for (u32 t = 0; t < WEB_USER_TYPE_NUM; ++t)
      if (std::strcmp(roles[0], s_szUserTypeRoleName[t]) == 0) type = static_cast<i32>(t);
  QMW_WEB_SessionFreeIDs(roles, count);
  return type;
}

// Treats each event other than WEB_USER_LOGIN as a logout. The lock is held to the end, so the
// count, its published value and the RTSP switch change as one step.
void webUserListener(QMW_WEB_S_SESSION* s, u32 event) {
  std::lock_guard<std::mutex> lock(m_stUserSem);
  const i32 type = WEB_GetUserType(s);
  // Login and logout pass the same test, so the session must still yield its user name at logout;
  // otherwise the count is not lowered.
  if (type < 0 || type == WEB_USER_ANONYMOUS) return;
  if (event == WEB_USER_LOGIN) {
    ++m_ulAppUserNum;
    webUpdateUserNum(m_ulAppUserNum);
    WEB_SetTcpRtspSwitch(1);
    std::printf("[webUserListener] UserType:%d Login, AppUserNum:%d\n", type, static_cast<int>(m_ulAppUserNum));
    return;
  }
  char id[QMW_WEB_SESSION_ID_SIZE] = {0};
  QMW_WEB_SessionGetID(s, id, sizeof id);
  WEB_S_APP_USER& a = m_astAppUserInfo[0];
  WEB_S_APP_USER& b = m_astAppUserInfo[1];
  // Keeps slot A filled first. With A=x and B=y, a logout of x moves y to A and empties B; a
  // session without a slot matches neither branch.
  if (SlotTaken(a) && std::strcmp(a.acSessionId, id) == 0) {
    a = b;
    ClearSlot(&b);
  } else if (SlotTaken(b) && std::strcmp(b.acSessionId, id) == 0) {
    ClearSlot(&b);
  }
  // The count is unsigned: without the test, a logout at 0 would wrap to 4294967295 and the switch
  // below would stay on.
  if (m_ulAppUserNum > 0) --m_ulAppUserNum;
  webUpdateUserNum(m_ulAppUserNum);
  if (m_ulAppUserNum == 0) WEB_SetTcpRtspSwitch(0);
  std::printf("[webUserListener] UserType:%d Logout, Now AppUserNum:%d\n", type, static_cast<int>(m_ulAppUserNum));
}

// Decides whether a login may go on: 0 admits it, anything else is the error code. The server-wide
// session limit comes first, then a uid that already has a slot, and last a new uid.
u32 webVerifyUserMax(const char* user, const char* sessionId, const char* uid, QMW_WEB_S_SESSION* s, i32 level) {
  char** ids = nullptr;
  u32 count = 0;
  if (QMW_WEB_SessionGetIDs(&ids, &count) != 0) return WEB_E_ERR_NO_SESSION;
  QMW_WEB_SessionFreeIDs(ids, count);
  if (count >= WEB_SEVER_MAX_SESSIONS) {
    WEB_TRACE_ERROR(" WEB_SEVER_MAX_SESSIONS <= ulNum(%d) !\r\n", static_cast<int>(count));
    return WEB_E_ERR_SESSION_MAX;
  }
  // Users other than the app user are admitted without a slot; only the session limit above
  // applies to them.
  if (std::strcmp(user, WEB_GetAppUserName()) != 0) return 0;

  WEB_S_APP_USER* slots = m_astAppUserInfo;
  int same = -1;
  for (int i = 0; i < static_cast<int>(WEB_APP_USER_NUM) && same < 0; ++i) {
    std::lock_guard<std::mutex> lock(m_stUserSem);
    if (SlotTaken(slots[i]) && std::strcmp(slots[i].acUId, uid) == 0) same = i;
  }
  if (same >= 0) {
    char oldId[33];
    {
      std::lock_guard<std::mutex> lock(m_stUserSem);
      // The same uid on the same session is a repeated login: the slot already fits, so nothing is
      // logged out.
      if (std::strcmp(slots[same].acSessionId, sessionId) == 0) {
        std::printf("\n~~~Notice~~~ New user(%s) re-login! old:0x%x\n\n", uid, Handle(slots[same].hSession));
        return 0;
      }
      std::printf("Will logout usr%d (0x%x)\n", same, Handle(slots[same].hSession));
      // The id is copied out because the slot may be cleared or refilled once the lock is dropped.
      std::memcpy(oldId, slots[same].acSessionId, sizeof oldId);
    }
    // Called with m_stUserSem free, since the logout bookkeeping in webUserListener locks it and a
    // std::mutex cannot be taken twice by one thread.
    webUserLogout(oldId);
    std::lock_guard<std::mutex> lock(m_stUserSem);
    // Searches again because the logout may have moved the slots. If the old session was in slot 0
    // and another in slot 1, that one is now in slot 0 and the new login goes to slot 1.
    for (u32 i = static_cast<u32>(same); i < WEB_APP_USER_NUM; ++i)
      if (!SlotTaken(slots[i])) {
        FillSlot(&slots[i], s, sessionId, uid);
        break;
      }
    return 0;
  }

  std::lock_guard<std::mutex> lock(m_stUserSem);
  const bool aTaken = SlotTaken(slots[0]);
  // Two taken slots refuse any new uid. With one taken, only level 0 gets in; with none taken, the
  // level does not matter.
  if (SlotTaken(slots[1])) {
    if (aTaken) {
      std::printf("\n\n~~~Error~~~ The number of user login has reached the maximum number(%d)!!! \n\n", 2);
      return WEB_E_ERR_USER_FULL;
    }
    if (level > 0) {
      std::printf("\n\n~~~Warning~~~ The new user(%s) login level(%d)!!! \n\n", uid, static_cast<int>(level));
      return WEB_E_ERR_USER_LEVEL;
    }
  } else if (aTaken && level > 0) {
    std::printf("\n\n~~~Warning~~~ The new user(%s) login level(%d)!!! \n\n", uid, static_cast<int>(level));
    return WEB_E_ERR_USER_LEVEL;
  }
  if (aTaken) {
    std::printf("\n\n~~~Warning~~~ New app user(%s) login, will logout the first user(%s)!!! \n\n", uid,
                slots[0].acUId);
    // Only records the newcomer; the session in slot A is not ended here.
    FillSlot(&slots[1], s, sessionId, uid);
  } else {
    std::printf("\n\n~~~Notice~~~ New app user(%s) login!!! \n\n", uid);
    FillSlot(&slots[0], s, sessionId, uid);
  }
  return 0;
}

u32 WEB_GetAppUserNum() {
  std::lock_guard<std::mutex> lock(m_stUserSem);
  return m_ulAppUserNum;
}

void WEB_GetAppUsers(WEB_S_APP_USER out[WEB_APP_USER_NUM]) {
  std::lock_guard<std::mutex> lock(m_stUserSem);
  std::memcpy(out, m_astAppUserInfo, sizeof m_astAppUserInfo);
}

// Clears the bookkeeping only: no session is logged out, no count is published and the RTSP switch
// is left alone.
void WEB_ResetAppUsers() {
  std::lock_guard<std::mutex> lock(m_stUserSem);
  std::memset(m_astAppUserInfo, 0, sizeof m_astAppUserInfo);
  m_ulAppUserNum = 0;
}

// The buffer must hold 512 bytes, as its size is not passed and the rows are limited to what is
// left of that.
void WEB_GetLocalSessionInfo(char* text) {
  std::lock_guard<std::mutex> lock(m_stUserSem);
  int n = std::sprintf(text, "m_ulAppUserNum:%d\n", static_cast<int>(m_ulAppUserNum));
  for (u32 i = 0; i < WEB_APP_USER_NUM; ++i) {
    const WEB_S_APP_USER& slot = m_astAppUserInfo[i];
    n += std::snprintf(text + n, 512 - static_cast<size_t>(n), "%d  0x%x  acSessionId:%s  acUId:%.64s\n",
                       static_cast<int>(i), Handle(slot.hSession), slot.acSessionId, slot.acUId);
  }
}
