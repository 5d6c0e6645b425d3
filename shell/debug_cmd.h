// Debug-shell command registry and dispatch.
//
// Every component registers one command group at start-up: a group
// descriptor and a static table of command entries. A command line reads
// "group command arguments"; group and command names match case-insensitively
// and may be shortened to any unique prefix. Handlers get their arguments
// upper-cased and answer through TELNET_SendToClient (shell/telnet.h).
#pragma once

#include "runtime/bsp_types.h"

// A command handler: (argument count, arguments, session socket). Returns 0
// when done, non-zero to have the command's usage text shown.
typedef u32 (*DEBUG_PF_CMD_PROC)(u32 argc, char** argv, u32 socket);

// One command entry, a row of its owner's static table (which must live as
// long as the process: the registry keeps pointers to the rows).
struct DEBUG_S_CMD {
  u32 ulModuleId;          // 0; set by registration (1..20 naming a group: join it)
  u32 ulRegistered;        // set to 1 on both entries of a refused duplicate
  char acName[40];         // cut to 39 characters
  char acDesc[80];         // shown in listings; may run into ulReserved
  u32 ulReserved;          // first byte set to 0, ending the description
  const char* pcUsage;     // sent for "?" and after a failing handler
  DEBUG_PF_CMD_PROC pfProc;
  u32 ulLevel;             // minimum user level (2 or 3)
};

struct DEBUG_S_CMD_NODE {
  DEBUG_S_CMD* pCmd;
  DEBUG_S_CMD_NODE* pNext;
};

// A command group. The registering component fills name and help text of
// its own copy and frees it after RegisterCmdProc; the registry keeps its
// own copy.
struct DEBUG_S_MODULE {
  char acName[40];
  char acHelp[84];
  u32 ulModuleId;
  DEBUG_S_CMD_NODE* pCmdList;  // newest first
};

struct DEBUG_S_MODULE_NODE {
  DEBUG_S_MODULE stModule;
  DEBUG_S_MODULE_NODE* pNext;
};

// The registered groups, newest first, and the next module id (from 1).
extern DEBUG_S_MODULE_NODE* g_pModuleGroup;
extern u32 m_ulDebugModuleCount;

// Results of a name comparison and of a lookup.
enum : u32 { DEBUG_MATCH_EXACT = 0, DEBUG_MATCH_PREFIX = 1, DEBUG_MATCH_NONE = 2 };

// Registers `count` entries of `table` into the group named by `module`
// (created when missing). Duplicates (case-insensitive, within the taking
// group) are refused and flagged. Returns 0 when at least one entry was
// added, 1 when none was. Start-up only, before the shell tasks run.
u32 RegisterCmdProc(DEBUG_S_CMD table[], const DEBUG_S_MODULE* module, u32 count);

// Compares a typed word with a name, letter case ignored: 0 equal, 1 the
// word is a proper prefix, 2 otherwise (also for texts of 700 or more).
u32 DEBUG_CompareName(const char* typed, const char* name);

// Finds a group visible at the level (it has a command of at most that
// level): an exact match at once, else a unique prefix. Returns 0 or 1 with
// *out set, 2 for none or several.
u32 DEBUG_FindGroup(const char* word, u32 level, DEBUG_S_MODULE** out);

// The same over a group's commands of at most the level.
u32 DEBUG_FindCommand(const char* word, DEBUG_S_MODULE* module, u32 level, DEBUG_S_CMD** out);

struct TELNET_S_SESSION;
// Runs one complete command line (at most 689 characters) for a session:
// help forms, lookup, argument preparation and the handler call. Answers go
// to the session's socket.
void DEBUG_DispatchLine(TELNET_S_SESSION* session, const char* line);

// Sends the group listing for a user level to a session socket.
void HELP_DisplayCompleteInfo(u32 socket, u32 level);

// Forgets every group (the owners' tables are left as they are). Tests only.
void DEBUG_ClearRegistry();
