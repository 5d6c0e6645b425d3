// The debug shell's user: one account whose name is "zolva" and whose
// password is a setting (default as shipped), kept out of every log.
//
// Settings come from the file "/usr/cfg/telnet.cfg" (lines "key=value"):
//   password=<at most 32 characters>   the shell user's password
//   bind=<IPv4 address>                address the shell listens on
// A missing file or key keeps the default.
#pragma once

#include <string>

#include "runtime/bsp_types.h"

enum : u32 { USER_NAME_SIZE = 33, USER_PASSWORD_SIZE = 33, USER_DEBUG_LEVEL = 3 };

struct USER_S_NODE {
  char acName[USER_NAME_SIZE];
  char acPassword[USER_PASSWORD_SIZE];
  u32 ulLevel;
  USER_S_NODE* pNext;
};

extern USER_S_NODE* m_pUserNode;
extern char m_szDebugName[USER_NAME_SIZE];
extern char m_szDebugPassword[USER_PASSWORD_SIZE];

// Start-up step: reads the settings and (re)creates the only user node.
void USER_InitDebugUser();

// The user node with that name, or null (a null name prints a line).
USER_S_NODE* USERFindUserByName(const char* name);

// Copies the user's password (USER_PASSWORD_SIZE bytes) and level. Returns
// 0, or 1 for an unknown user or a null argument.
u32 USER_GetAccount(const char* name, char* passwordOut, u32* levelOut);

// Compares a typed password with the stored one in time that does not depend
// on where they differ. True only for an exact match of at most 32 characters.
bool USER_PasswordMatches(const char* typed, const char* stored);

// The listening address from the settings ("0.0.0.0" when not set).
std::string USER_ShellBindAddress();
