// Debug-shell command registry, name matching, help listings and the
// dispatch of one command line to its handler.
#include "shell/debug_cmd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/debug_reply.h"
#include "shell/telnet.h"
#include "shell/trace.h"

DEBUG_S_MODULE_NODE* g_pModuleGroup = nullptr;
u32 m_ulDebugModuleCount = 1;

namespace {

constexpr size_t kNameMatchLimit = 700;
constexpr u32 kMaxArgs = 10;
// Ids are handed out without an upper limit, but a row can join a group by number just up to this
// one.
constexpr u32 kMaxModuleId = 20;

// GB2312: wrong input: type only ? or command? to get help.
const char kHelpFormError[] =
    "\xd3\xc3\xbb\xa7\xca\xe4\xc8\xeb\xb4\xed\xce\xf3\xa3\xac\xc7\xeb\xbd\xf6\xca\xe4\xc8\xeb?"
    "\xbb\xf2\xd2\xd4" "command?" "\xb5\xc4\xb8\xf1\xca\xbd\xbb\xf1\xc8\xa1\xb0\xef\xd6\xfa\xd0\xc5\xcf\xa2";
const char kErrModule[] = "Error Module Name, Use '?' For Help";
const char kErrCommand[] = "\r\nError Command, Please Use '?' For Help";
const char kIncomplete[] = "Incomplete Command!\r\n";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Name followed by spaces up to 40 characters.
std::string Padded(const char* name) {
  // Registered names are at most 39 characters, so at least one space separates name and text. A
  // longer name would be kept whole, without a space.
  std::string s(name);
  if (s.size() < 40) s.append(40 - s.size(), ' ');
  return s;
}

std::string Description(const DEBUG_S_CMD* cmd) {
  // The description may use all 80 bytes; the reserved word's first byte ends it.
  return std::string(cmd->acDesc, strnlen(cmd->acDesc, sizeof(cmd->acDesc)));
}

bool CommandVisible(const DEBUG_S_CMD* cmd, u32 level) { return cmd->ulLevel <= level; }

// A group without commands is hidden at every level, as is one whose commands all need a higher
// level.
bool GroupVisible(const DEBUG_S_MODULE* m, u32 level) {
  for (DEBUG_S_CMD_NODE* n = m->pCmdList; n; n = n->pNext)
    if (CommandVisible(n->pCmd, level)) return true;
  return false;
}

// Exact and case-sensitive, unlike the lookup of typed words: registering "Web" after "web" would
// create a second group, and a typed "web" would then find the newer one, as the list is scanned
// from its head.
DEBUG_S_MODULE* GroupByName(const char* name) {
  for (DEBUG_S_MODULE_NODE* g = g_pModuleGroup; g; g = g->pNext)
    if (std::strcmp(g->stModule.acName, name) == 0) return &g->stModule;
  return nullptr;
}

DEBUG_S_MODULE* GroupById(u32 id) {
  for (DEBUG_S_MODULE_NODE* g = g_pModuleGroup; g; g = g->pNext)
    if (g->stModule.ulModuleId == id) return &g->stModule;
  return nullptr;
}

// Creates the registry's copy of a group descriptor.
DEBUG_S_MODULE* CopyModule(const DEBUG_S_MODULE* module) {
  auto* node = static_cast<DEBUG_S_MODULE_NODE*>(std::calloc(1, sizeof(DEBUG_S_MODULE_NODE)));
  if (!node) {
    TracePrintf("ModuleCopy: fail to allocate memory for MODULEGROUP\r\n");
    TracePrintf("ModuleCopy fail %s %d\r\n", "debug_register", 201);
    TracePrintf("fail to regiser module %s\r\n", module->acName);
    return nullptr;
  }
  std::memcpy(node->stModule.acName, module->acName, sizeof(node->stModule.acName));
  node->stModule.acName[sizeof(node->stModule.acName) - 1] = '\0';
  std::memcpy(node->stModule.acHelp, module->acHelp, sizeof(node->stModule.acHelp));
  node->stModule.acHelp[sizeof(node->stModule.acHelp) - 1] = '\0';
  // The id is taken after the allocation has succeeded, so a failure leaves no gap. The numbers
  // follow the order of registration.
  node->stModule.ulModuleId = m_ulDebugModuleCount++;
  node->stModule.pCmdList = nullptr;
  node->pNext = g_pModuleGroup;
  g_pModuleGroup = node;
  return &node->stModule;
}

// Splits a line at runs of spaces into at most maxWords words (in place).
u32 SplitWords(char* line, char** words, u32 maxWords) {
  // The words are never empty, which DEBUG_DispatchLine relies on when it looks at a word's last
  // character. Only spaces separate, so a tab stays inside a word. Once maxWords is reached, the
  // rest of the line is ignored.
  u32 n = 0;
  char* p = line;
  while (*p && n < maxWords) {
    while (*p == ' ') ++p;
    if (!*p) break;
    words[n++] = p;
    while (*p && *p != ' ') ++p;
    if (*p) *p++ = '\0';
  }
  return n;
}

std::string GroupListing(u32 level) {
  std::string out = "\n\n\r           - Module Info -\n\r";
  for (DEBUG_S_MODULE_NODE* g = g_pModuleGroup; g; g = g->pNext) {
    if (!GroupVisible(&g->stModule, level)) continue;
    out += "\n\r    " + Padded(g->stModule.acName) + g->stModule.acHelp;
  }
  return out;
}

std::string CommandListing(DEBUG_S_MODULE* m, u32 level) {
  std::string out = "\n\n\r                            - User Commands -\n\r";
  for (DEBUG_S_CMD_NODE* n = m->pCmdList; n; n = n->pNext) {
    if (!CommandVisible(n->pCmd, level)) continue;
    out += "\n\r    " + Padded(n->pCmd->acName) + Description(n->pCmd);
  }
  return out;
}

void SendUsage(u32 socket, const DEBUG_S_CMD* cmd) {
  if (cmd->pcUsage) DEBUG_Reply(socket, cmd->pcUsage);
}

}  // namespace

// Typed "me" against "media" gives PREFIX, "MEDIA" gives EXACT and "mediax" gives NONE. An empty
// typed word counts as a prefix of any non-empty name within the length limit.
u32 DEBUG_CompareName(const char* typed, const char* name) {
  if (!typed || !name) return DEBUG_MATCH_NONE;
  size_t lt = strnlen(typed, kNameMatchLimit), ln = strnlen(name, kNameMatchLimit);
  if (lt >= kNameMatchLimit || ln >= kNameMatchLimit) return DEBUG_MATCH_NONE;
  if (lt > ln) return DEBUG_MATCH_NONE;
  for (size_t i = 0; i < lt; ++i)
    if (Lower(typed[i]) != Lower(name[i])) return DEBUG_MATCH_NONE;
  return lt == ln ? DEBUG_MATCH_EXACT : DEBUG_MATCH_PREFIX;
}

// Links the rows themselves, not copies, and writes ids, terminators and flags into them, so the
// table must be writable. Rows may go to other groups through their own ids; the group named by
// the module is created even then, and stays hidden while it has no commands.
u32 RegisterCmdProc(DEBUG_S_CMD table[], const DEBUG_S_MODULE* module, u32 count) {
  if (!table || !module) {
    TracePrintf("\r\nRegisterCmdProc: Command:%x Module:%x len:%x Error",
                static_cast<unsigned>(BSP_PtrToWord(table)), static_cast<unsigned>(BSP_PtrToWord(module)), count);
    return 1;
  }
  if (count == 0) return 1;
  DEBUG_S_MODULE* group = GroupByName(module->acName);
  if (!group) group = CopyModule(module);
  if (!group) return 1;

  u32 added = 0;
  for (u32 i = 0; i < count; ++i) {
    DEBUG_S_CMD* cmd = &table[i];
    DEBUG_S_MODULE* taker = nullptr;
    // A row's own id wins over the named group if a group with that number exists. Otherwise the
    // row falls back to the named group and takes over its id.
    if (cmd->ulModuleId >= 1 && cmd->ulModuleId <= kMaxModuleId) taker = GroupById(cmd->ulModuleId);
    if (!taker) {
      taker = group;
      cmd->ulModuleId = group->ulModuleId;
    }
    // The terminator must be in place before the comparison below reads the name.
    cmd->acName[sizeof(cmd->acName) - 1] = '\0';
    reinterpret_cast<char*>(&cmd->ulReserved)[0] = '\0';

    bool duplicate = false;
    // The check covers the taking group alone, so two groups may share a command name. The earlier
    // row keeps its place. Rows of one table are checked against each other as well, since each is
    // linked before the next is looked at.
    for (DEBUG_S_CMD_NODE* n = taker->pCmdList; n; n = n->pNext) {
      if (DEBUG_CompareName(cmd->acName, n->pCmd->acName) == DEBUG_MATCH_EXACT) {
        n->pCmd->ulRegistered = 1;
        cmd->ulRegistered = 1;
        duplicate = true;
        break;
      }
    }
    if (duplicate) continue;
    auto* node = static_cast<DEBUG_S_CMD_NODE*>(std::malloc(sizeof(DEBUG_S_CMD_NODE)));
    if (!node) {
      TracePrintf("\r\nnRegisterCmdProc: fail to register command group");
      return 1;
    }
    node->pCmd = cmd;
    node->pNext = taker->pCmdList;
    taker->pCmdList = node;
    ++added;
  }
  return added > 0 ? 0 : 1;
}

// The scan goes on after a prefix match, since a later exact match wins. With "devm" and "dm" both
// visible, "d" fits at least two groups and gives NONE, while "dev" can still find "devm". Groups
// hidden at the level don't count, so an abbreviation can be unique for one user and ambiguous for
// another. On NONE, *out isn't written.
u32 DEBUG_FindGroup(const char* word, u32 level, DEBUG_S_MODULE** out) {
  DEBUG_S_MODULE* last = nullptr;
  u32 prefixes = 0;
  for (DEBUG_S_MODULE_NODE* g = g_pModuleGroup; g; g = g->pNext) {
    if (!GroupVisible(&g->stModule, level)) continue;
    u32 r = DEBUG_CompareName(word, g->stModule.acName);
    if (r == DEBUG_MATCH_EXACT) {
      if (out) *out = &g->stModule;
      return DEBUG_MATCH_EXACT;
    }
    if (r == DEBUG_MATCH_PREFIX) {
      ++prefixes;
      last = &g->stModule;
    }
  }
  if (prefixes == 1) {
    if (out) *out = last;
    return DEBUG_MATCH_PREFIX;
  }
  return DEBUG_MATCH_NONE;
}

u32 DEBUG_FindCommand(const char* word, DEBUG_S_MODULE* module, u32 level, DEBUG_S_CMD** out) {
  if (!module) return DEBUG_MATCH_NONE;
  DEBUG_S_CMD* last = nullptr;
  u32 prefixes = 0;
  for (DEBUG_S_CMD_NODE* n = module->pCmdList; n; n = n->pNext) {
    if (!CommandVisible(n->pCmd, level)) continue;
    u32 r = DEBUG_CompareName(word, n->pCmd->acName);
    if (r == DEBUG_MATCH_EXACT) {
      if (out) *out = n->pCmd;
      return DEBUG_MATCH_EXACT;
    }
    if (r == DEBUG_MATCH_PREFIX) {
      ++prefixes;
      last = n->pCmd;
    }
  }
  if (prefixes == 1) {
    if (out) *out = last;
    return DEBUG_MATCH_PREFIX;
  }
  return DEBUG_MATCH_NONE;
}

void HELP_DisplayCompleteInfo(u32 socket, u32 level) {
  std::printf("HELP_DisplayCompleteInfo welcom ! slConnectionID = (%d)\n", static_cast<int>(socket));
  DEBUG_Reply(socket, GroupListing(level));
  std::printf("HELP_DisplayCompleteInfo goodbye ! ulLevel=(%d)\n", static_cast<int>(level));
}

void DEBUG_DispatchLine(TELNET_S_SESSION* session, const char* line) {
  if (!session || !line) return;
  const u32 socket = static_cast<u32>(session->slSocket);
  const u32 level = session->ulUserLevel;

  // A private copy is needed because splitting, cutting off a "?" and upper-casing all write into
  // the text.
  char buf[TELNET_LINE_SIZE];
  size_t len = strnlen(line, TELNET_LINE_LIMIT - 1);
  std::memcpy(buf, line, len);
  buf[len] = '\0';
  // Group, command, up to 10 arguments, and one more to see that more follow.
  char* words[2 + kMaxArgs + 1];
  u32 nwords = SplitWords(buf, words, BSP_ARRAY_SIZE(words));

  if (!g_pModuleGroup || nwords == 0) {
    TELNET_SetOutput(session, "\n\r");
    return;
  }
  DEBUG_Reply(socket, "\r\n");

  char* first = words[0];
  size_t firstLen = std::strlen(first);
  if (std::strcmp(first, "?") == 0) {
    if (nwords == 1)
      HELP_DisplayCompleteInfo(socket, level);
    else
      DEBUG_Reply(socket, kHelpFormError);
    return;
  }
  // A form such as "me?" lists every visible group the word matches, so an ambiguous prefix is
  // fine here. Without a match nothing follows the line break already sent.
  if (first[firstLen - 1] == '?') {
    first[firstLen - 1] = '\0';
    std::string out;
    for (DEBUG_S_MODULE_NODE* g = g_pModuleGroup; g; g = g->pNext) {
      if (!GroupVisible(&g->stModule, level)) continue;
      if (DEBUG_CompareName(first, g->stModule.acName) == DEBUG_MATCH_NONE) continue;
      out += "\n\r" + Padded(g->stModule.acName) + g->stModule.acHelp;
    }
    if (!out.empty()) DEBUG_Reply(socket, out);
    return;
  }

  DEBUG_S_MODULE* group = nullptr;
  u32 gm = DEBUG_FindGroup(first, level, &group);
  if (gm == DEBUG_MATCH_NONE) {
    DEBUG_Reply(socket, kErrModule);
    return;
  }
  if (nwords < 2) {
    // An abbreviated group name on its own gets no message beyond the line break; the full name
    // gets kIncomplete.
    if (gm == DEBUG_MATCH_EXACT) DEBUG_Reply(socket, kIncomplete);
    return;
  }

  char* word = words[1];
  size_t wordLen = std::strlen(word);
  if (std::strcmp(word, "?") == 0) {
    if (nwords == 2)
      DEBUG_Reply(socket, CommandListing(group, level));
    else
      DEBUG_Reply(socket, kErrCommand);
    return;
  }
  if (word[wordLen - 1] == '?') {
    word[wordLen - 1] = '\0';
    std::string out;
    for (DEBUG_S_CMD_NODE* n = group->pCmdList; n; n = n->pNext) {
      if (!CommandVisible(n->pCmd, level)) continue;
      if (DEBUG_CompareName(word, n->pCmd->acName) == DEBUG_MATCH_NONE) continue;
      out += "\n\r" + Padded(n->pCmd->acName) + Description(n->pCmd);
    }
    if (!out.empty()) DEBUG_Reply(socket, out);
    return;
  }

  // Commands above the user's level are found too, then refused silently.
  DEBUG_S_CMD* cmd = nullptr;
  // Because all levels take part, a command above the user's level can also make an abbreviation
  // ambiguous.
  if (DEBUG_FindCommand(word, group, ~0u, &cmd) == DEBUG_MATCH_NONE) {
    DEBUG_Reply(socket, kErrCommand);
    return;
  }
  if (level < cmd->ulLevel) return;

  u32 argc = nwords - 2;
  // With 11 or more arguments typed, nwords is 13 and argc 11, which is cut to 10; the rest is
  // dropped without a message.
  if (argc > kMaxArgs) argc = kMaxArgs;
  // The arguments point into buf, which ends with this call, so a handler that wants to keep one
  // must copy it.
  char** argv = &words[2];
  for (u32 i = 0; i < argc; ++i)
    for (char* p = argv[i]; *p; ++p)
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');

  // Checked before the "?" form, so a row without a handler never shows its usage text.
  if (!cmd->pfProc) return;
  if (argc >= 1 && std::strcmp(argv[0], "?") == 0) {
    SendUsage(socket, cmd);
    return;
  }
  if (cmd->pfProc(argc, argv, socket) != 0) SendUsage(socket, cmd);
}

void DEBUG_ClearRegistry() {
  // Frees the groups and list nodes but not the rows, which belong to their owners' tables. Those
  // rows keep the ulModuleId written at registration while the ids start again at 1, so the field
  // must be reset before they are registered again, as DEBUG_RegisterGroup does; otherwise they
  // may join whichever group now has that number.
  while (g_pModuleGroup) {
    DEBUG_S_MODULE_NODE* g = g_pModuleGroup;
    g_pModuleGroup = g->pNext;
    while (g->stModule.pCmdList) {
      DEBUG_S_CMD_NODE* n = g->stModule.pCmdList;
      g->stModule.pCmdList = n->pNext;
      std::free(n);
    }
    std::free(g);
  }
  m_ulDebugModuleCount = 1;
}
