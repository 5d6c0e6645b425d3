// Web framework: the register of users, roles and rights.
//
// A role has a name and a set of up to 1024 numbered rights; a user has a
// name, a password and an ordered list of roles. The register gives no
// meaning to right numbers: it stores them and answers membership tests.
// The app fills it once at start-up and later reads a user's role names.
// The whole register can be written to and read from XML text ("UserDB").
//
// One lock guards the whole register; each operation holds it for its run.
// Names are compared case-sensitively. Passwords are never logged.
#pragma once

#include "middleware/web/web_common.h"

enum : u32 {
  QMW_WEB_RIGHT_MAX = 1024,
  QMW_WEB_RIGHT_WORDS = QMW_WEB_RIGHT_MAX / 32,
};

// Right n is bit n % 32 (least significant first) of word n / 32. A plain
// value: callers copy it and pass it by value.
struct QMW_WEB_S_RIGHT_SET {
  u32 aulWords[QMW_WEB_RIGHT_WORDS];
};

struct QMW_WEB_S_ROLE {
  QMW_WEB_S_ROLE* pstPrev;
  QMW_WEB_S_ROLE* pstNext;
  char* pszName;
  QMW_WEB_S_RIGHT_SET stRights;
};

// A user's link to a role of the register.
struct QMW_WEB_S_ROLE_LINK {
  QMW_WEB_S_ROLE_LINK* pstPrev;
  QMW_WEB_S_ROLE_LINK* pstNext;
  QMW_WEB_S_ROLE* pstRole;
};

struct QMW_WEB_S_USER {
  QMW_WEB_S_USER* pstPrev;
  QMW_WEB_S_USER* pstNext;
  char* pszName;
  char* pszPassword;                 // may be empty
  u32 ulRoleCount;
  QMW_WEB_S_ROLE_LINK* pstFirstRole; // in the order of linking, each role once
  QMW_WEB_S_ROLE_LINK* pstLastRole;
};

// ------------------------------------------------------------ right sets

// Empties the set. 0; 0x1b000015 for null.
u32 QMW_WEB_RightSetClear(QMW_WEB_S_RIGHT_SET* pstSet);
// Adds right ulRight. 0; 0x1b000015 for a null set or a right of 1024 or more.
u32 QMW_WEB_RightSetAdd(u32 ulRight, QMW_WEB_S_RIGHT_SET* pstSet);
// 1 when the right is in the set; 0 otherwise, for null or a right >= 1024.
u32 QMW_WEB_RightSetTest(u32 ulRight, const QMW_WEB_S_RIGHT_SET* pstSet);

// Every operation below first returns 0x1b00001d while the register is not
// initialised, and 0x1b000015 for a null or empty name argument.

// 0; 0x1b00001c already initialised.
u32 QMW_WEB_UserModuleInit();
// Releases every user, role and link; the register is uninitialised again.
// 0; 0x1b00001d.
u32 QMW_WEB_UserModuleExit();

// ------------------------------------------------------------------ roles

// Adds a role with no rights. 0; 0x1b00002d exists; 0x1b000012.
u32 QMW_WEB_RoleAdd(const char* pszRole);
// Replaces the role's rights. 0; 0x1b00001e no such role.
u32 QMW_WEB_RoleSetRights(const char* pszRole, QMW_WEB_S_RIGHT_SET stRights);
// A copy of the role's rights. 0; 0x1b00001e; 0x1b000015 null out pointer.
u32 QMW_WEB_RoleGetRights(const char* pszRole, QMW_WEB_S_RIGHT_SET* pstRights);
// Removes the role and every user's link to it. 0; 0x1b00001e.
u32 QMW_WEB_RoleDelete(const char* pszRole);
// Copies of all role names in order of creation (array null for none),
// released with QMW_WEB_SessionFreeIDs. 0; 0x1b000015; 0x1b000012.
u32 QMW_WEB_RoleGetNames(char*** pppszNames, u32* pulCount);

// ------------------------------------------------------------------ users

// Adds a user; the password must not be null but may be empty.
// 0; 0x1b00002e exists; 0x1b000012.
u32 QMW_WEB_UserAdd(const char* pszUser, const char* pszPassword);
// Renames (new name null: keep) and/or sets a new password (null: keep;
// empty allowed). 0; 0x1b00001f no such user; 0x1b000020 a user, this one
// included, bears the new name; 0x1b000015 empty new name; 0x1b000012.
u32 QMW_WEB_UserModify(const char* pszUser, const char* pszNewName, const char* pszNewPassword);
// Links a role to the user at the end of its list (nothing when linked).
// 0; 0x1b00001f; 0x1b00001e; 0x1b000012.
u32 QMW_WEB_UserAddRole(const char* pszUser, const char* pszRole);
// Removes the link (nothing when not linked). 0; 0x1b00001f; 0x1b00001e.
u32 QMW_WEB_UserRemoveRole(const char* pszUser, const char* pszRole);
// Copies of the user's role names in link order (array null for none),
// released with QMW_WEB_SessionFreeIDs. 0; 0x1b00001f; 0x1b000015; 0x1b000012.
u32 QMW_WEB_UserGetRoles(const char* pszUser, char*** pppszRoles, u32* pulCount);
// Copies of all user names in order of creation. 0; 0x1b000015; 0x1b000012.
u32 QMW_WEB_UserGetNames(char*** pppszNames, u32* pulCount);
// The register's own password text (not a copy), valid until the user's
// password changes or the register is shut down. 0; 0x1b000015; 0x1b00001f.
u32 QMW_WEB_UserGetPassword(const char* pszUser, const char** ppszPassword);
// 1 when the digest text is the MD5 of "user:password:challenge" in 32
// lower-case hexadecimal digits; 0 otherwise (also when not initialised,
// for an empty text or an unknown user).
u32 QMW_WEB_UserCheckDigest(const char* pszUser, const char* pszChallenge, const char* pszDigest);

// -------------------------------------------------------------- XML text

// Writes the register as XML: UserDB / RoleList / Role {Name, RightSet/ID*}
// and UserDB / UserList / User {Name, Passward, RoleList/Role*}. The format
// carries each password in clear (the load needs it back): keep the text
// and any file of it private. *ppszText is released with QMW_XML_FreeText.
// 0; 0x1b000015 no roles, no users or a null out pointer; 0x1b000021
// building failed.
u32 QMW_WEB_UserDBSave(char** ppszText);
// Reads such a text: after checking the whole structure (0x1b00002c on any
// fault, nothing changed) it adds missing roles, replaces the rights of
// roles that have a RightSet, adds missing users or replaces their
// passwords, and links the listed roles. 0; 0x1b000021 the text does not
// parse; 0x1b000015 a right of 1024 or more; 0x1b00001e a link to a role
// not in the register; the first failing operation's code (changes made
// before it stay).
u32 QMW_WEB_UserDBLoad(const char* pszText);

// Saves the register's XML text to a device file, replacing it atomically
// (temporary file with mode 0600, flushed, renamed over the old one).
// 0; the codes of QMW_WEB_UserDBSave; 0x1b00000f the file cannot be written
// (the old file stays).
u32 QMW_WEB_UserDBSaveFile(const char* pszDevicePath);
// Loads a device file written by QMW_WEB_UserDBSaveFile. 0; 0x1b00000f the
// file cannot be read; the codes of QMW_WEB_UserDBLoad.
u32 QMW_WEB_UserDBLoadFile(const char* pszDevicePath);
