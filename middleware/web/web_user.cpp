// Web framework: the register of users, roles and rights (see web_user.h).
#include <cstring>

#include "middleware/http/http_digest.h"
#include "middleware/web/web_user_internal.h"

namespace webuser {

// Keeps one process-wide register of roles and users as two doubly linked lists, each with a tail
// pointer and a count, plus a list per user of links that point at roles. The public role and user
// functions take the one mutex, check bInited and their arguments, then call the Locked helpers or
// walk the lists themselves. The mutex is not recursive, so code that holds it must use those
// helpers and not the public role and user functions. QMW_WEB_UserModuleInit has to run first. The
// right set functions work only on the caller's set and take no lock.
std::mutex& UserRegisterLock() {
  static std::mutex lock;
  return lock;
}

// The single instance is built on the first call. C++ makes that construction thread-safe, but
// reading or changing the fields still needs UserRegisterLock().
Register& UserRegister() {
  static Register reg;
  return reg;
}

// The result is the register's own node, not a copy, so it may be used only while the lock is
// held: QMW_WEB_RoleDelete frees it.
QMW_WEB_S_ROLE* FindRole(const char* name) {
  for (QMW_WEB_S_ROLE* r = UserRegister().pstFirstRole; r != nullptr; r = r->pstNext) {
    if (strcmp(r->pszName, name) == 0) return r;
  }
  return nullptr;
}

QMW_WEB_S_USER* FindUser(const char* name) {
  for (QMW_WEB_S_USER* u = UserRegister().pstFirstUser; u != nullptr; u = u->pstNext) {
    if (strcmp(u->pszName, name) == 0) return u;
  }
  return nullptr;
}

// Both allocations are made before the list is touched, so running out of memory leaves the
// register as it was.
u32 RoleAddLocked(const char* role) {
  if (FindRole(role) != nullptr) return QMW_WEB_ERR_ROLE_EXISTS;
  auto* r = static_cast<QMW_WEB_S_ROLE*>(QMW_WEB_Calloc(1, sizeof(QMW_WEB_S_ROLE)));
  char* name = QMW_WEB_StrDup(role);
  if (r == nullptr || name == nullptr) {
    QMW_WEB_Free(r);
    QMW_WEB_Free(name);
    return QMW_WEB_ERR_NOMEM;
  }
  // Only the name and pstPrev are filled in. The empty right set and the null pstNext that ends
  // the list come from the zeroed block.
  r->pszName = name;
  Register& reg = UserRegister();
  r->pstPrev = reg.pstLastRole;
  // Appending at the tail is what gives QMW_WEB_RoleGetNames its creation order. In an empty list
  // the tail is null, and the new node becomes first and last at once.
  if (reg.pstLastRole != nullptr) reg.pstLastRole->pstNext = r;
  else reg.pstFirstRole = r;
  reg.pstLastRole = r;
  // The count must match the list length, because CopyNames sizes its array from it.
  reg.ulRoleCount++;
  return QMW_WEB_OK;
}

u32 RoleSetRightsLocked(const char* role, const QMW_WEB_S_RIGHT_SET& rights) {
  QMW_WEB_S_ROLE* r = FindRole(role);
  if (r == nullptr) return QMW_WEB_ERR_NO_ROLE;
  // The old set is overwritten, not merged: a role with rights 3 and 40 that is given {40} loses
  // right 3.
  r->stRights = rights;
  return QMW_WEB_OK;
}

u32 UserAddLocked(const char* user, const char* password) {
  if (FindUser(user) != nullptr) return QMW_WEB_ERR_USER_EXISTS;
  auto* u = static_cast<QMW_WEB_S_USER*>(QMW_WEB_Calloc(1, sizeof(QMW_WEB_S_USER)));
  char* name = QMW_WEB_StrDup(user);
  // An empty password still gets its own string, so pszPassword is not null for a registered user
  // and QMW_WEB_UserCheckDigest can measure it without a check.
  char* pw = QMW_WEB_StrDup(password);
  if (u == nullptr || name == nullptr || pw == nullptr) {
    QMW_WEB_Free(u);
    QMW_WEB_Free(name);
    QMW_WEB_Free(pw);
    return QMW_WEB_ERR_NOMEM;
  }
  u->pszName = name;
  u->pszPassword = pw;
  Register& reg = UserRegister();
  u->pstPrev = reg.pstLastUser;
  if (reg.pstLastUser != nullptr) reg.pstLastUser->pstNext = u;
  else reg.pstFirstUser = u;
  reg.pstLastUser = u;
  reg.ulUserCount++;
  return QMW_WEB_OK;
}

u32 UserModifyLocked(const char* user, const char* newName, const char* newPassword) {
  QMW_WEB_S_USER* u = FindUser(user);
  if (u == nullptr) return QMW_WEB_ERR_NO_USER;
  if (newName != nullptr && FindUser(newName) != nullptr) return QMW_WEB_ERR_NAME_TAKEN;
  // Both copies first, so a failure changes nothing.
  char* name = newName != nullptr ? QMW_WEB_StrDup(newName) : nullptr;
  char* pw = newPassword != nullptr ? QMW_WEB_StrDup(newPassword) : nullptr;
  // A null copy counts as a failure only where a new value was asked for; for a value to be kept,
  // null is normal.
  if ((newName != nullptr && name == nullptr) || (newPassword != nullptr && pw == nullptr)) {
    QMW_WEB_Free(name);
    QMW_WEB_Free(pw);
    return QMW_WEB_ERR_NOMEM;
  }
  // The old strings are freed only after the copies exist, so a caller may even pass the user's
  // present password text as the new one. With both new values null nothing changes and the result
  // is still QMW_WEB_OK.
  if (name != nullptr) {
    QMW_WEB_Free(u->pszName);
    u->pszName = name;
  }
  if (pw != nullptr) {
    QMW_WEB_Free(u->pszPassword);
    u->pszPassword = pw;
  }
  return QMW_WEB_OK;
}

u32 UserAddRoleLocked(const char* user, const char* role) {
  QMW_WEB_S_USER* u = FindUser(user);
  if (u == nullptr) return QMW_WEB_ERR_NO_USER;
  QMW_WEB_S_ROLE* r = FindRole(role);
  if (r == nullptr) return QMW_WEB_ERR_NO_ROLE;
  for (QMW_WEB_S_ROLE_LINK* l = u->pstFirstRole; l != nullptr; l = l->pstNext) {
    // Comparing pointers is enough, since role names are unique and links point at the register's
    // own nodes. Linking twice succeeds without adding to ulRoleCount.
    if (l->pstRole == r) return QMW_WEB_OK;
  }
  auto* link = static_cast<QMW_WEB_S_ROLE_LINK*>(QMW_WEB_Calloc(1, sizeof(QMW_WEB_S_ROLE_LINK)));
  if (link == nullptr) return QMW_WEB_ERR_NOMEM;
  link->pstRole = r;
  link->pstPrev = u->pstLastRole;
  if (u->pstLastRole != nullptr) u->pstLastRole->pstNext = link;
  else u->pstFirstRole = link;
  u->pstLastRole = link;
  u->ulRoleCount++;
  return QMW_WEB_OK;
}

}  // namespace webuser

using namespace webuser;

namespace {

bool ValidName(const char* name) { return name != nullptr && name[0] != '\0'; }

// Unlinks and frees a user's link to the role, if it has one.
void UnlinkRole(QMW_WEB_S_USER* u, const QMW_WEB_S_ROLE* r) {
  // UserAddRoleLocked allows one link per role, so the search can end at the first match.
  // Returning straight after the free also keeps the loop from reading pstNext of a freed link.
  for (QMW_WEB_S_ROLE_LINK* l = u->pstFirstRole; l != nullptr; l = l->pstNext) {
    if (l->pstRole != r) continue;
    // With links A, B, C, removing B joins A and C. Removing A makes B the first link with a null
    // pstPrev, and removing C moves pstLastRole back to B.
    if (l->pstPrev != nullptr) l->pstPrev->pstNext = l->pstNext;
    else u->pstFirstRole = l->pstNext;
    if (l->pstNext != nullptr) l->pstNext->pstPrev = l->pstPrev;
    else u->pstLastRole = l->pstPrev;
    u->ulRoleCount--;
    QMW_WEB_Free(l);
    return;
  }
}

// Frees the links but not the roles they point at, which belong to the register. It does not take
// the user out of the user list or lower ulUserCount, so it suits only a caller that drops the
// whole list.
void FreeUser(QMW_WEB_S_USER* u) {
  QMW_WEB_S_ROLE_LINK* l = u->pstFirstRole;
  while (l != nullptr) {
    QMW_WEB_S_ROLE_LINK* next = l->pstNext;
    QMW_WEB_Free(l);
    l = next;
  }
  QMW_WEB_Free(u->pszName);
  if (u->pszPassword != nullptr) {
    // Leave no password behind in freed memory.
    volatile char* p = u->pszPassword;
    while (*p != '\0') *p++ = '\0';
    QMW_WEB_Free(u->pszPassword);
  }
  QMW_WEB_Free(u);
}

// Copies of names produced by next(item) into a new array.
template <typename T, typename NameOf>
u32 CopyNames(T* first, u32 count, NameOf nameOf, char*** out, u32* outCount) {
  *out = nullptr;
  *outCount = 0;
  if (count == 0) return QMW_WEB_OK;
  auto** names = static_cast<char**>(QMW_WEB_Calloc(count, sizeof(char*)));
  if (names == nullptr) return QMW_WEB_ERR_NOMEM;
  u32 n = 0;
  // The n < count test keeps writes inside the array, whose size came from the stored count and
  // not from the list.
  for (T* item = first; item != nullptr && n < count; item = item->pstNext) {
    names[n] = QMW_WEB_StrDup(nameOf(item));
    if (names[n] == nullptr) {
      // Entries 0 to n - 1 are the copies made so far. They are released here, and the caller sees
      // the null array and zero count set at the start.
      for (u32 i = 0; i < n; ++i) QMW_WEB_Free(names[i]);
      QMW_WEB_Free(names);
      return QMW_WEB_ERR_NOMEM;
    }
    n++;
  }
  *out = names;
  *outCount = n;
  return QMW_WEB_OK;
}

}  // namespace

// ------------------------------------------------------------ right sets

u32 QMW_WEB_RightSetClear(QMW_WEB_S_RIGHT_SET* pstSet) {
  if (pstSet == nullptr) return QMW_WEB_ERR_ARG;
  memset(pstSet, 0, sizeof(*pstSet));
  return QMW_WEB_OK;
}

u32 QMW_WEB_RightSetAdd(u32 ulRight, QMW_WEB_S_RIGHT_SET* pstSet) {
  if (pstSet == nullptr || ulRight >= QMW_WEB_RIGHT_MAX) return QMW_WEB_ERR_ARG;
  // Right 37 goes to word 37 / 32 = 1, bit 37 % 32 = 5, so the mask is 0x20. Adding a right twice
  // changes nothing.
  pstSet->aulWords[ulRight / 32] |= 1u << (ulRight % 32);
  return QMW_WEB_OK;
}

u32 QMW_WEB_RightSetTest(u32 ulRight, const QMW_WEB_S_RIGHT_SET* pstSet) {
  if (pstSet == nullptr || ulRight >= QMW_WEB_RIGHT_MAX) return 0;
  // The shift brings the wanted bit to the bottom and the mask drops the rest, so the result is
  // exactly 0 or 1.
  return (pstSet->aulWords[ulRight / 32] >> (ulRight % 32)) & 1u;
}

// ---------------------------------------------------------------- module

u32 QMW_WEB_UserModuleInit() {
  std::lock_guard<std::mutex> lock(UserRegisterLock());
  Register& reg = UserRegister();
  // A second initialisation is refused because the reset below would lose the list heads and leak
  // every node.
  if (reg.bInited) return QMW_WEB_ERR_USER_INITED;
  reg = Register();
  reg.bInited = true;
  return QMW_WEB_OK;
}

u32 QMW_WEB_UserModuleExit() {
  std::lock_guard<std::mutex> lock(UserRegisterLock());
  Register& reg = UserRegister();
  if (!reg.bInited) return QMW_WEB_ERR_USER_NOINIT;
  QMW_WEB_S_USER* u = reg.pstFirstUser;
  while (u != nullptr) {
    // The successor is read first, because FreeUser releases the node that holds it.
    QMW_WEB_S_USER* next = u->pstNext;
    FreeUser(u);
    u = next;
  }
  QMW_WEB_S_ROLE* r = reg.pstFirstRole;
  while (r != nullptr) {
    QMW_WEB_S_ROLE* next = r->pstNext;
    QMW_WEB_Free(r->pszName);
    QMW_WEB_Free(r);
    r = next;
  }
  // A fresh value nulls the list heads and clears bInited, so later calls are turned away and
  // QMW_WEB_UserModuleInit can run again.
  reg = Register();
  return QMW_WEB_OK;
}

// ------------------------------------------------------------------ roles

#define WEB_USER_GUARD()                                          \
  std::lock_guard<std::mutex> lock(UserRegisterLock());          \
  if (!UserRegister().bInited) return QMW_WEB_ERR_USER_NOINIT

u32 QMW_WEB_RoleAdd(const char* pszRole) {
  // The macro declares its lock in this function's scope, so the lock is held until return. It
  // also puts the initialisation check ahead of the argument check.
  WEB_USER_GUARD();
  if (!ValidName(pszRole)) return QMW_WEB_ERR_ARG;
  return RoleAddLocked(pszRole);
}

u32 QMW_WEB_RoleSetRights(const char* pszRole, QMW_WEB_S_RIGHT_SET stRights) {
  WEB_USER_GUARD();
  if (!ValidName(pszRole)) return QMW_WEB_ERR_ARG;
  return RoleSetRightsLocked(pszRole, stRights);
}

u32 QMW_WEB_RoleGetRights(const char* pszRole, QMW_WEB_S_RIGHT_SET* pstRights) {
  WEB_USER_GUARD();
  if (!ValidName(pszRole) || pstRights == nullptr) return QMW_WEB_ERR_ARG;
  QMW_WEB_S_ROLE* r = FindRole(pszRole);
  if (r == nullptr) return QMW_WEB_ERR_NO_ROLE;
  *pstRights = r->stRights;
  return QMW_WEB_OK;
}

u32 QMW_WEB_RoleDelete(const char* pszRole) {
  WEB_USER_GUARD();
  if (!ValidName(pszRole)) return QMW_WEB_ERR_ARG;
  QMW_WEB_S_ROLE* r = FindRole(pszRole);
  if (r == nullptr) return QMW_WEB_ERR_NO_ROLE;
  Register& reg = UserRegister();
  // Every link has to go before the role is freed; otherwise QMW_WEB_UserGetRoles would read the
  // name through a dangling pstRole.
  for (QMW_WEB_S_USER* u = reg.pstFirstUser; u != nullptr; u = u->pstNext) UnlinkRole(u, r);
  if (r->pstPrev != nullptr) r->pstPrev->pstNext = r->pstNext;
  else reg.pstFirstRole = r->pstNext;
  if (r->pstNext != nullptr) r->pstNext->pstPrev = r->pstPrev;
  else reg.pstLastRole = r->pstPrev;
  reg.ulRoleCount--;
  QMW_WEB_Free(r->pszName);
  QMW_WEB_Free(r);
  return QMW_WEB_OK;
}

u32 QMW_WEB_RoleGetNames(char*** pppszNames, u32* pulCount) {
  WEB_USER_GUARD();
  if (pppszNames == nullptr || pulCount == nullptr) return QMW_WEB_ERR_ARG;
  Register& reg = UserRegister();
  return CopyNames(reg.pstFirstRole, reg.ulRoleCount, [](QMW_WEB_S_ROLE* r) { return r->pszName; }, pppszNames,
                   pulCount);
}

// ------------------------------------------------------------------ users

u32 QMW_WEB_UserAdd(const char* pszUser, const char* pszPassword) {
  WEB_USER_GUARD();
  if (!ValidName(pszUser) || pszPassword == nullptr) return QMW_WEB_ERR_ARG;
  return UserAddLocked(pszUser, pszPassword);
}

u32 QMW_WEB_UserModify(const char* pszUser, const char* pszNewName, const char* pszNewPassword) {
  WEB_USER_GUARD();
  if (!ValidName(pszUser) || (pszNewName != nullptr && pszNewName[0] == '\0')) return QMW_WEB_ERR_ARG;
  return UserModifyLocked(pszUser, pszNewName, pszNewPassword);
}

u32 QMW_WEB_UserAddRole(const char* pszUser, const char* pszRole) {
  WEB_USER_GUARD();
  if (!ValidName(pszUser) || !ValidName(pszRole)) return QMW_WEB_ERR_ARG;
  return UserAddRoleLocked(pszUser, pszRole);
}

u32 QMW_WEB_UserRemoveRole(const char* pszUser, const char* pszRole) {
  WEB_USER_GUARD();
  if (!ValidName(pszUser) || !ValidName(pszRole)) return QMW_WEB_ERR_ARG;
  QMW_WEB_S_USER* u = FindUser(pszUser);
  if (u == nullptr) return QMW_WEB_ERR_NO_USER;
  QMW_WEB_S_ROLE* r = FindRole(pszRole);
  if (r == nullptr) return QMW_WEB_ERR_NO_ROLE;
  UnlinkRole(u, r);
  return QMW_WEB_OK;
}

u32 QMW_WEB_UserGetRoles(const char* pszUser, char*** pppszRoles, u32* pulCount) {
  WEB_USER_GUARD();
  if (!ValidName(pszUser) || pppszRoles == nullptr || pulCount == nullptr) return QMW_WEB_ERR_ARG;
  QMW_WEB_S_USER* u = FindUser(pszUser);
  if (u == nullptr) return QMW_WEB_ERR_NO_USER;
  return CopyNames(u->pstFirstRole, u->ulRoleCount, [](QMW_WEB_S_ROLE_LINK* l) { return l->pstRole->pszName; },
                   pppszRoles, pulCount);
}

u32 QMW_WEB_UserGetNames(char*** pppszNames, u32* pulCount) {
  WEB_USER_GUARD();
  if (pppszNames == nullptr || pulCount == nullptr) return QMW_WEB_ERR_ARG;
  Register& reg = UserRegister();
  return CopyNames(reg.pstFirstUser, reg.ulUserCount, [](QMW_WEB_S_USER* u) { return u->pszName; }, pppszNames,
                   pulCount);
}

u32 QMW_WEB_UserGetPassword(const char* pszUser, const char** ppszPassword) {
  WEB_USER_GUARD();
  if (!ValidName(pszUser) || ppszPassword == nullptr) return QMW_WEB_ERR_ARG;
  QMW_WEB_S_USER* u = FindUser(pszUser);
  if (u == nullptr) return QMW_WEB_ERR_NO_USER;
  *ppszPassword = u->pszPassword;
  return QMW_WEB_OK;
}

u32 QMW_WEB_UserCheckDigest(const char* pszUser, const char* pszChallenge, const char* pszDigest) {
  std::lock_guard<std::mutex> lock(UserRegisterLock());
  // The guard macro does not fit here: it returns an error code, and a non-zero result from this
  // function means a match.
  if (!UserRegister().bInited) return 0;
  if (!ValidName(pszUser) || !ValidName(pszChallenge) || !ValidName(pszDigest)) return 0;
  // The final comparison covers 32 characters, so a text of another length is turned away before
  // it.
  if (strlen(pszDigest) != 32) return 0;
  QMW_WEB_S_USER* u = FindUser(pszUser);
  if (u == nullptr) return 0;
  HTTP_S_MD5_CTX ctx;
  MD5Init(&ctx);
  // The parts are fed in one after another, which hashes them as one text: user ann, password pw
  // and challenge c1 give "ann:pw:c1".
  MD5Update(&ctx, u->pszName, static_cast<u32>(strlen(u->pszName)));
  MD5Update(&ctx, ":", 1);
  MD5Update(&ctx, u->pszPassword, static_cast<u32>(strlen(u->pszPassword)));
  MD5Update(&ctx, ":", 1);
  MD5Update(&ctx, pszChallenge, static_cast<u32>(strlen(pszChallenge)));
  u8 digest[16];
  MD5Final(digest, &ctx);
  // Sixteen bytes make 32 hexadecimal digits, plus one place for the terminator.
  char hex[33];
  HTTP_DigestToHex(digest, hex);
  return HTTP_ConstTimeEqual(hex, pszDigest, 32);
}
