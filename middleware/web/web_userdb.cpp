// Web framework: the user register as XML text and as a device file (see
// web_user.h). The text is built and read with the system's XML library.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "middleware/web/web_user_internal.h"
#include "middleware/xml/qmw_xml.h"
#include "platform/board.h"
#include "runtime/bsp_file.h"

using namespace webuser;

namespace {

// Turns the user register into a UserDB XML tree and back, and moves that text to and from a
// device file. Saving holds the register lock while it copies roles and then users into nodes and
// serialises them. Loading parses and checks the text without the lock, then takes it and applies
// roles before users, because a user's links need their roles to exist. The file functions call
// the text functions, which lock for themselves, so they must not be called with the lock held.
// The element name "Passward" is part of the format: reading and writing must spell it alike.
constexpr long kMaxFileSize = 1024 * 1024;

// Frees a parsed document: the root and every further top-level element.
void FreeDocument(QMW_XML_S_NODE* root) {
  while (root != nullptr) {
    QMW_XML_S_NODE* next = QMW_XML_GetNextSibling(root);
    QMW_XML_FreeNode(root);
    root = next;
  }
}

const char* NameOf(const QMW_XML_S_NODE* node) {
  const char* name = nullptr;
  QMW_XML_GetNodeInfo(node, nullptr, nullptr, &name, nullptr);
  // Null becomes "", so callers can compare without a check. A node without a name then matches no
  // expected name, and ChildrenNamed rejects it.
  return name != nullptr ? name : "";
}

// The element's text ("" when it has none).
const char* ValueOf(const QMW_XML_S_NODE* node) {
  const char* value = nullptr;
  QMW_XML_GetNodeInfo(node, nullptr, nullptr, nullptr, &value);
  return value != nullptr ? value : "";
}

bool Is(const QMW_XML_S_NODE* node, const char* name) { return strcmp(NameOf(node), name) == 0; }

// The first child of that name, or null.
QMW_XML_S_NODE* Child(const QMW_XML_S_NODE* node, const char* name) {
  for (QMW_XML_S_NODE* c = QMW_XML_GetFirstChild(node); c != nullptr; c = QMW_XML_GetNextSibling(c)) {
    // The first match wins: a second Name or RightSet in a role passes CheckStructure but is not
    // applied.
    if (Is(c, name)) return c;
  }
  return nullptr;
}

// Every child is named one of the names.
bool ChildrenNamed(const QMW_XML_S_NODE* node, std::initializer_list<const char*> names) {
  for (QMW_XML_S_NODE* c = QMW_XML_GetFirstChild(node); c != nullptr; c = QMW_XML_GetNextSibling(c)) {
    bool ok = false;
    for (const char* n : names) ok = ok || Is(c, n);
    if (!ok) return false;
  }
  // An element without children passes too, so an empty RoleList or RightSet is valid.
  return true;
}

// Stricter than strtoul, which would take "-1", "+5" or " 7"; the empty text is refused as well.
bool IsDigits(const char* text) {
  if (text[0] == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

bool HasName(const QMW_XML_S_NODE* node) {
  const QMW_XML_S_NODE* name = Child(node, "Name");
  return name != nullptr && ValueOf(name)[0] != '\0';
}

// The whole structure, before anything is changed.
bool CheckStructure(const QMW_XML_S_NODE* root) {
  if (!Is(root, "UserDB") || !ChildrenNamed(root, {"RoleList", "UserList"})) return false;
  for (QMW_XML_S_NODE* list = QMW_XML_GetFirstChild(root); list != nullptr; list = QMW_XML_GetNextSibling(list)) {
    // The root's children were limited to two names above, so a list that is not RoleList is
    // UserList.
    bool roles = Is(list, "RoleList");
    if (!ChildrenNamed(list, {roles ? "Role" : "User"})) return false;
    for (QMW_XML_S_NODE* e = QMW_XML_GetFirstChild(list); e != nullptr; e = QMW_XML_GetNextSibling(e)) {
      // ApplyRole and ApplyUser read the Name child without a null check and rely on this test.
      if (!HasName(e)) return false;
      if (roles) {
        if (!ChildrenNamed(e, {"Name", "RightSet"})) return false;
        for (QMW_XML_S_NODE* set = QMW_XML_GetFirstChild(e); set != nullptr; set = QMW_XML_GetNextSibling(set)) {
          if (!Is(set, "RightSet")) continue;
          if (!ChildrenNamed(set, {"ID"})) return false;
          for (QMW_XML_S_NODE* id = QMW_XML_GetFirstChild(set); id != nullptr; id = QMW_XML_GetNextSibling(id)) {
            // Only the form is checked here. A right of 1500 passes and is refused later by
            // ApplyRole, when earlier roles have already been applied.
            if (!IsDigits(ValueOf(id))) return false;
          }
        }
      } else {
        // Passward must be present, since ApplyUser reads it unchecked, but its text may be empty.
        if (!ChildrenNamed(e, {"Name", "Passward", "RoleList"}) || Child(e, "Passward") == nullptr) return false;
        for (QMW_XML_S_NODE* rl = QMW_XML_GetFirstChild(e); rl != nullptr; rl = QMW_XML_GetNextSibling(rl)) {
          if (Is(rl, "RoleList") && !ChildrenNamed(rl, {"Role"})) return false;
        }
      }
    }
  }
  return true;
}

u32 ApplyRole(const QMW_XML_S_NODE* role) {
  const char* name = ValueOf(Child(role, "Name"));
  if (FindRole(name) == nullptr) {
    u32 rc = RoleAddLocked(name);
    if (rc != QMW_WEB_OK) return rc;
  }
  const QMW_XML_S_NODE* set = Child(role, "RightSet");
  // Without a RightSet an existing role keeps its rights, and a new one stays without any. An
  // empty RightSet is different: it clears them.
  if (set == nullptr) return QMW_WEB_OK;
  // The set is built in a local value, so a bad ID leaves the rights already stored for the role
  // unchanged.
  QMW_WEB_S_RIGHT_SET rights;
  QMW_WEB_RightSetClear(&rights);
  for (QMW_XML_S_NODE* id = QMW_XML_GetFirstChild(set); id != nullptr; id = QMW_XML_GetNextSibling(id)) {
    const char* text = ValueOf(id);
    // Digits only (checked); more than 4 of them cannot be below 1024.
    u32 right = strlen(text) > 4 ? QMW_WEB_RIGHT_MAX : static_cast<u32>(strtoul(text, nullptr, 10));
    // 1023 is the highest right accepted; 1024, also used above for long texts, is refused here.
    // Without that length test, 4294967301 could wrap to right 5 when narrowed to 32 bits.
    u32 rc = QMW_WEB_RightSetAdd(right, &rights);
    if (rc != QMW_WEB_OK) return rc;
  }
  return RoleSetRightsLocked(name, rights);
}

u32 ApplyUser(const QMW_XML_S_NODE* user) {
  const char* name = ValueOf(Child(user, "Name"));
  const char* password = ValueOf(Child(user, "Passward"));
  // The null new name means keep it. Passing the user's own name would fail, as UserModifyLocked
  // counts it as taken.
  u32 rc = FindUser(name) == nullptr ? UserAddLocked(name, password) : UserModifyLocked(name, nullptr, password);
  if (rc != QMW_WEB_OK) return rc;
  // Links are only added: a user who has role A and is listed with B ends up with A, then B.
  for (QMW_XML_S_NODE* rl = QMW_XML_GetFirstChild(user); rl != nullptr; rl = QMW_XML_GetNextSibling(rl)) {
    if (!Is(rl, "RoleList")) continue;
    for (QMW_XML_S_NODE* r = QMW_XML_GetFirstChild(rl); r != nullptr; r = QMW_XML_GetNextSibling(r)) {
      const char* role = ValueOf(r);
      // The Locked helpers do not check for empty names as the public functions do, so it is done
      // here.
      if (role[0] == '\0') return QMW_WEB_ERR_ARG;
      rc = UserAddRoleLocked(name, role);
      if (rc != QMW_WEB_OK) return rc;
    }
  }
  return QMW_WEB_OK;
}

// Appends a new element (value may be null) below parent; null on failure.
QMW_XML_S_NODE* AddElement(QMW_XML_S_NODE* parent, const char* name, const char* value) {
  QMW_XML_S_NODE* node = nullptr;
  if (QMW_XML_CreateNode(nullptr, nullptr, name, value, &node) != QMW_XML_OK) return nullptr;
  // Until it is appended the node belongs to this function, which must free it on failure.
  // Afterwards it is released together with the root.
  if (QMW_XML_AppendChild(parent, node) != QMW_XML_OK) {
    QMW_XML_FreeNode(node);
    return nullptr;
  }
  return node;
}

// Builds the document below root; false when a node cannot be made.
bool BuildDocument(QMW_XML_S_NODE* root) {
  const Register& reg = UserRegister();
  QMW_XML_S_NODE* roleList = AddElement(root, "RoleList", nullptr);
  // On failure the partly built tree is left in place; QMW_WEB_UserDBSave frees it through the
  // root.
  if (roleList == nullptr) return false;
  for (QMW_WEB_S_ROLE* r = reg.pstFirstRole; r != nullptr; r = r->pstNext) {
    QMW_XML_S_NODE* role = AddElement(roleList, "Role", nullptr);
    if (role == nullptr || AddElement(role, "Name", r->pszName) == nullptr) return false;
    // Written even for a role with no rights, so that loading the text clears that role's rights
    // instead of leaving them as they are.
    QMW_XML_S_NODE* set = AddElement(role, "RightSet", nullptr);
    if (set == nullptr) return false;
    for (u32 right = 0; right < QMW_WEB_RIGHT_MAX; ++right) {
      // Testing every number in turn writes the IDs in ascending order: a role with rights 37 and
      // 3 gets ID 3, then ID 37.
      if (QMW_WEB_RightSetTest(right, &r->stRights) == 0) continue;
      char number[16];
      snprintf(number, sizeof(number), "%u", right);
      if (AddElement(set, "ID", number) == nullptr) return false;
    }
  }
  QMW_XML_S_NODE* userList = AddElement(root, "UserList", nullptr);
  if (userList == nullptr) return false;
  for (QMW_WEB_S_USER* u = reg.pstFirstUser; u != nullptr; u = u->pstNext) {
    QMW_XML_S_NODE* user = AddElement(userList, "User", nullptr);
    if (user == nullptr || AddElement(user, "Name", u->pszName) == nullptr ||
        AddElement(user, "Passward", u->pszPassword) == nullptr) {
      return false;
    }
    QMW_XML_S_NODE* roles = AddElement(user, "RoleList", nullptr);
    if (roles == nullptr) return false;
    for (QMW_WEB_S_ROLE_LINK* l = u->pstFirstRole; l != nullptr; l = l->pstNext) {
      if (AddElement(roles, "Role", l->pstRole->pszName) == nullptr) return false;
    }
  }
  return true;
}

// Overwrites memory that held passwords before it is released.
void Wipe(char* data, size_t length) {
  // Writing through a volatile pointer keeps the compiler from dropping these stores as useless
  // just before the memory is freed.
  volatile char* p = data;
  for (size_t i = 0; i < length; ++i) p[i] = '\0';
}

void WipeAndFreeText(char* text) {
  if (text == nullptr) return;
  Wipe(text, strlen(text));
  QMW_XML_FreeText(text);
}

}  // namespace

u32 QMW_WEB_UserDBSave(char** ppszText) {
  std::lock_guard<std::mutex> lock(UserRegisterLock());
  const Register& reg = UserRegister();
  if (!reg.bInited) return QMW_WEB_ERR_USER_NOINIT;
  if (ppszText == nullptr || reg.ulRoleCount == 0 || reg.ulUserCount == 0) return QMW_WEB_ERR_ARG;
  QMW_XML_S_NODE* root = nullptr;
  if (QMW_XML_CreateNode(nullptr, nullptr, "UserDB", nullptr, &root) != QMW_XML_OK) return QMW_WEB_ERR_USERDB_PARSE;
  // The result starts as a failure, so a fault in building or in serialising needs no branch of
  // its own.
  u32 rc = QMW_WEB_ERR_USERDB_PARSE;
  char* text = nullptr;
  if (BuildDocument(root) && QMW_XML_Serialize(root, &text) == QMW_XML_OK) {
    *ppszText = text;
    rc = QMW_WEB_OK;
  }
  QMW_XML_FreeNode(root);
  return rc;
}

u32 QMW_WEB_UserDBLoad(const char* pszText) {
  {
    // This block only gives an early answer. Its scope ends before parsing, so other threads are
    // not held up while the text is read.
    std::lock_guard<std::mutex> lock(UserRegisterLock());
    if (!UserRegister().bInited) return QMW_WEB_ERR_USER_NOINIT;
  }
  if (pszText == nullptr) return QMW_WEB_ERR_ARG;
  QMW_XML_S_NODE* root = nullptr;
  if (QMW_XML_Parse(pszText, &root) != QMW_XML_OK) return QMW_WEB_ERR_USERDB_PARSE;
  // Exactly one top-level element is allowed. FreeDocument is used because a rejected text may
  // have several.
  if (QMW_XML_GetNextSibling(root) != nullptr || !CheckStructure(root)) {
    FreeDocument(root);
    return QMW_WEB_ERR_USERDB_FORMAT;
  }

  u32 rc = QMW_WEB_OK;
  {
    std::lock_guard<std::mutex> lock(UserRegisterLock());
    // The lock was released during parsing, and the module may have been shut down meanwhile.
    // Setting rc makes both loops below skip.
    if (!UserRegister().bInited) rc = QMW_WEB_ERR_USER_NOINIT;
    const QMW_XML_S_NODE* roles = Child(root, "RoleList");
    // The test of rc ends the loop at the first failure and then keeps the user loop from
    // starting. One hold of the lock covers both, so no other thread sees a load in progress.
    for (QMW_XML_S_NODE* r = QMW_XML_GetFirstChild(roles); rc == QMW_WEB_OK && r != nullptr;
         r = QMW_XML_GetNextSibling(r)) {
      rc = ApplyRole(r);
    }
    const QMW_XML_S_NODE* users = Child(root, "UserList");
    for (QMW_XML_S_NODE* u = QMW_XML_GetFirstChild(users); rc == QMW_WEB_OK && u != nullptr;
         u = QMW_XML_GetNextSibling(u)) {
      rc = ApplyUser(u);
    }
  }
  FreeDocument(root);
  return rc;
}

u32 QMW_WEB_UserDBSaveFile(const char* pszDevicePath) {
  if (pszDevicePath == nullptr || pszDevicePath[0] == '\0') return QMW_WEB_ERR_ARG;
  char* text = nullptr;
  // The lock is taken and released inside this call, so the slow file write happens without it.
  u32 rc = QMW_WEB_UserDBSave(&text);
  if (rc != QMW_WEB_OK) return rc;

  // The register holds passwords: only its owner may read it.
  rc = BSP_WriteFileAtomic(BOARD_Path(pszDevicePath), text, strlen(text), 0600) == 0 ? QMW_WEB_OK
                                                                                      : QMW_WEB_ERR_TPL_OPEN;
  // Reached whether or not the write succeeded, so the clear passwords do not stay in memory after
  // a failure.
  WipeAndFreeText(text);
  return rc;
}

u32 QMW_WEB_UserDBLoadFile(const char* pszDevicePath) {
  if (pszDevicePath == nullptr || pszDevicePath[0] == '\0') return QMW_WEB_ERR_ARG;
  FILE* f = fopen(BOARD_Path(pszDevicePath).c_str(), "rb");
  if (f == nullptr) return QMW_WEB_ERR_TPL_OPEN;
  char* text = nullptr;
  u32 rc = QMW_WEB_ERR_TPL_OPEN;
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0 && (size = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
    // Checked before allocating, so an oversized file costs no memory: 1048576 bytes are accepted,
    // 1048577 are not.
    if (size > kMaxFileSize) {
      rc = QMW_WEB_ERR_USERDB_PARSE;
    } else if ((text = static_cast<char*>(QMW_WEB_Malloc(static_cast<size_t>(size) + 1))) == nullptr) {
      rc = QMW_WEB_ERR_NOMEM;
    } else if (fread(text, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size)) {
      // This is the extra byte asked for in the allocation; fread adds no terminator, and strlen
      // needs one.
      text[size] = '\0';
      // A zero byte inside would cut the text short without notice.
      rc = strlen(text) == static_cast<size_t>(size) ? QMW_WEB_UserDBLoad(text) : QMW_WEB_ERR_USERDB_PARSE;
    }
  }
  fclose(f);
  if (text != nullptr) {
    // The file size is used and not strlen, which would stop at a zero byte and leave the rest
    // unwiped. A non-null text means the size was read, so it is not negative here.
    Wipe(text, static_cast<size_t>(size));
    QMW_WEB_Free(text);
  }
  return rc;
}
