// Web framework: the user register's state and its operations without
// locking, shared by the register (web_user.cpp) and its XML load and save
// (web_userdb.cpp). Callers hold UserRegisterLock() and have checked that
// the register is initialised.
#pragma once

#include <mutex>

#include "middleware/web/web_user.h"

namespace webuser {

struct Register {
  bool bInited = false;
  u32 ulRoleCount = 0;
  QMW_WEB_S_ROLE* pstFirstRole = nullptr;
  QMW_WEB_S_ROLE* pstLastRole = nullptr;
  u32 ulUserCount = 0;
  QMW_WEB_S_USER* pstFirstUser = nullptr;
  QMW_WEB_S_USER* pstLastUser = nullptr;
};

std::mutex& UserRegisterLock();
Register& UserRegister();

QMW_WEB_S_ROLE* FindRole(const char* name);
QMW_WEB_S_USER* FindUser(const char* name);
u32 RoleAddLocked(const char* role);
u32 RoleSetRightsLocked(const char* role, const QMW_WEB_S_RIGHT_SET& rights);
u32 UserAddLocked(const char* user, const char* password);
u32 UserModifyLocked(const char* user, const char* newName, const char* newPassword);
u32 UserAddRoleLocked(const char* user, const char* role);

}  // namespace webuser
