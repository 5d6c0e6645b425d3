// The app's command interface: "cmd.cgi?cmd=NAME" runs the handler that the
// command table holds for NAME (matched ignoring case) when the request's
// session holds the right the row asks for. Command groups register their
// rows once, in the web task's start-up, before the HTTP server starts; the
// table is read without a lock afterwards.
#pragma once

#include "runtime/bsp_types.h"

// A command handler: answers the request of the connection itself.
typedef void (*WEB_PF_CGI_FUNC)(u32 ulConnection);

enum : u32 {
  WEB_FUNC_TABLE_MAX = 100,   // rows of the command table
  WEB_CMD_NAME_MAX = 63,      // characters of a registered name
  WEB_CMD_NAME_BUF = 50,      // buffer of the "cmd" value read from a request
};

// Rights a command row may ask for (the levels of the rows).
// The administrator's right (3) is held by the "administrator" and
// "superadmin" users, not by the app user.
enum : u32 { WEB_LEVEL_LOGGED_IN = 0, WEB_LEVEL_OPERATOR = 1, WEB_LEVEL_ANONYMOUS = 2, WEB_LEVEL_ADMINISTRATOR = 3 };

// One row of m_astFuncTable.
struct WEB_S_FUNC_RECORD {
  char name[68];         // upper case, NUL-terminated
  u32 level;             // right the session must hold
  WEB_PF_CGI_FUNC handler;
};

// Adds a row. 0; 1 when the table is full, name or handler is null, or the
// name is empty or 64 characters or longer (the table is unchanged then).
u32 WEB_RegistCgiFunc(const char* pszName, u32 ulLevel, WEB_PF_CGI_FUNC pfnHandler);

// The row of that name (any case), the latest registration first; or null.
const WEB_S_FUNC_RECORD* WEB_GetFuncRecordPointer(const char* pszName);

// Number of rows in use.
u32 WEB_GetFuncNum();
// Forgets every row (tests and a restarted web task).
void WEB_ClearFuncTable();

// Copies in upper case: length below 1 means the whole input; out must hold
// length + 1 bytes. 0, or 1 for a null pointer or an empty input.
u32 WEB_ToUpperCase(char* pszOut, const char* pszIn, i32 lLength);

// The value of the request's first query parameter of that name (any case),
// cut to size - 1 characters. 0; 0x1b000001 null pointer or size 0; the code
// of the URI parser; 0x1b00000d no such parameter.
u32 WEBRequestGetQueryEx(u32 ulConnection, const char* pszName, char* pszOut, u32 ulSize);

// The URL handler of "cmd.cgi": reads "cmd", finds the row, checks the
// session's rights and runs the handler. Always 0: every refusal is
// answered here.
u32 WEBCGIFuncProcessCallback(u32 ulConnection);
