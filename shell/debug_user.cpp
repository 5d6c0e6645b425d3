// The debug shell's user list and settings file.
#include "shell/debug_user.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>

#include "platform/board.h"

// Builds the shell's account list from the settings file and answers logon queries from it. The
// list stays empty until USER_InitDebugUser has run, so earlier lookups find nobody. One mutex
// guards the list and the listening address; USER_GetAccount hands out copies, which stay valid
// when a rebuild deletes the nodes.
USER_S_NODE* m_pUserNode = nullptr;
char m_szDebugName[USER_NAME_SIZE] = "zolva";
char m_szDebugPassword[USER_PASSWORD_SIZE] = "tqmvr.kwb";

namespace {

const char kSettingsPath[] = "/usr/cfg/telnet.cfg";
const char kDefaultPassword[] = "tqmvr.kwb";
std::mutex g_userLock;
std::string g_bind = BOARD_DefaultListenAddress();

// Writes through a volatile pointer so the compiler cannot drop the clearing of memory about to be
// freed.
void Wipe(void* p, size_t n) {
  volatile char* v = static_cast<volatile char*>(p);
  while (n--) *v++ = 0;
}

// Reads the settings file; absent keys keep their defaults.
void LoadSettings(std::string* password, std::string* bind) {
  *password = kDefaultPassword;
  *bind = BOARD_DefaultListenAddress();
  std::ifstream in(BOARD_Path(kSettingsPath));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Splitting at the first '=' lets a value contain more of them. Nothing is trimmed, so a blank
    // before '=' becomes part of the key, which then matches nothing.
    size_t eq = line.find('=');
    if (eq == std::string::npos || line[0] == '#') continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    // An overlong password is ignored, not cut: 32 characters plus the NUL fill the 33-byte field.
    if (key == "password" && !value.empty() && value.size() < USER_PASSWORD_SIZE)
      *password = value;
    else if (key == "bind" && !value.empty())
      *bind = value;
    Wipe(&line[0], line.size());
  }
}

}  // namespace

void USER_InitDebugUser() {
  std::string password, bind;
  LoadSettings(&password, &bind);
  std::lock_guard<std::mutex> l(g_userLock);
  std::snprintf(m_szDebugPassword, sizeof m_szDebugPassword, "%s", password.c_str());
  Wipe(&password[0], password.size());
  g_bind = bind;
  while (m_pUserNode) {
    USER_S_NODE* n = m_pUserNode;
    // The link is read first because the wipe clears it.
    m_pUserNode = n->pNext;
    Wipe(n, sizeof(*n));
    delete n;
  }
  auto* node = new (std::nothrow) USER_S_NODE();
  if (!node) return;
  std::snprintf(node->acName, sizeof node->acName, "%s", m_szDebugName);
  std::memcpy(node->acPassword, m_szDebugPassword, sizeof node->acPassword);
  node->ulLevel = USER_DEBUG_LEVEL;
  node->pNext = nullptr;
  m_pUserNode = node;
}

// Takes no lock: USER_GetAccount calls it with g_userLock held, and one thread must not lock a
// std::mutex twice.
USER_S_NODE* USERFindUserByName(const char* name) {
  if (!name) {
    std::printf("USERFindUserByName NULL_PTR\r\n");
    return nullptr;
  }
  for (USER_S_NODE* n = m_pUserNode; n; n = n->pNext)
    if (std::strcmp(n->acName, name) == 0) return n;
  return nullptr;
}

u32 USER_GetAccount(const char* name, char* passwordOut, u32* levelOut) {
  if (!name || !passwordOut || !levelOut) {
    std::printf("error! USER_GetAccount\r\n");
    return 1;
  }
  std::lock_guard<std::mutex> l(g_userLock);
  USER_S_NODE* n = USERFindUserByName(name);
  if (!n) return 1;
  std::memcpy(passwordOut, n->acPassword, USER_PASSWORD_SIZE);
  *levelOut = n->ulLevel;
  return 0;
}

bool USER_PasswordMatches(const char* typed, const char* stored) {
  size_t lt = strnlen(typed, USER_PASSWORD_SIZE), ls = strnlen(stored, USER_PASSWORD_SIZE);
  unsigned diff = (lt >= USER_PASSWORD_SIZE) | (lt != ls);
  // Runs 32 rounds whatever the input, gathering differences in diff instead of leaving at the
  // first; past a string's end 0 stands in.
  for (size_t i = 0; i < USER_PASSWORD_SIZE - 1; ++i) {
    char a = i < lt ? typed[i] : 0, b = i < ls ? stored[i] : 0;
    diff |= static_cast<unsigned char>(a ^ b);
  }
  return diff == 0;
}

std::string USER_ShellBindAddress() {
  std::lock_guard<std::mutex> l(g_userLock);
  return g_bind;
}
