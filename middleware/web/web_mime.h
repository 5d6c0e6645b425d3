// Web framework: URL patterns and page templates.
//
// The app keeps a table that maps wildcard patterns to URL handlers. The
// dispatcher matches the last component of a request's decoded path against
// the rows in order and runs the first matching handler. The template
// expander fills "<%" ... "%>" tags of a file with the results of named
// functions. Both keep no state and are reentrant; the tables belong to the
// caller and must stay unchanged while in use.
#pragma once

#include "middleware/web/web_common.h"

// A URL handler: takes the connection, returns 0 when the request has been
// handled (any other value: it has answered the error itself).
typedef u32 (*QMW_WEB_PF_MIME_HANDLER)(u32 ulConnection);

// One row of a URL table; the table ends with a row whose patterns are null.
struct QMW_WEB_S_MIME_HANDLER {
  const char* pszPatterns;  // wildcard patterns separated by "|", case-sensitive
  QMW_WEB_PF_MIME_HANDLER pfnHandler;
};

struct QMW_WEB_S_TEMPLATE_FUNC;
// A template function: the arguments (at most 16, trimmed of whitespace and
// quotes) and a place for a result text taken with QMW_WEB_Malloc (released
// by the expander). Returns 0 on success.
typedef u32 (*QMW_WEB_PF_TEMPLATE_FUNC)(u32 ulArgc, char** ppszArgv, char** ppszResult,
                                        const QMW_WEB_S_TEMPLATE_FUNC* pstTable);

// One row of a template function table, ended by a row whose name is null.
struct QMW_WEB_S_TEMPLATE_FUNC {
  const char* pszName;
  QMW_WEB_PF_TEMPLATE_FUNC pfnFunc;
};

// Receives the expanded text segment by segment; ulLast is 1 for the final
// segment. A non-zero result stops the expansion and is its result.
typedef u32 (*QMW_WEB_PF_TEMPLATE_OUTPUT)(const char* pszText, u32 ulLast, UPTR ulUser);

enum : u32 {
  QMW_WEB_TEMPLATE_MAX_ARGS = 16,
  QMW_WEB_TEMPLATE_OUT_BUF = 1024,
};

// 1 when the whole text matches the first ulPatternLength characters of the
// pattern, else 0 (also for a null pattern or text). "?" matches one
// character, "*" any run without "/", "**" any run; everything else itself,
// case-sensitively. Stars try their longest run first.
u32 QMW_WEB_WildcardMatch(const char* pszPattern, u32 ulPatternLength, const char* pszText);

// Matches the part of the path after its last "/" against the rows in order
// (each row's "|"-separated alternatives) and calls the first matching
// row's handler once. Returns 0 when it returned 0; 0x1b000004 when it
// returned anything else; 0x1b00000e when no row matches; 0x1b000001 null
// path or table.
u32 QMW_WEB_MimeDispatch(const char* pszPath, const QMW_WEB_S_MIME_HANDLER* pstTable, u32 ulConnection);

// Expands the template file (a device path, mapped through the board root):
// text outside tags goes out unchanged (tabs dropped); each tag holds
// statements "name(arg, ...);" whose function's result text goes out in its
// place. Output is gathered in a 1024-byte buffer and handed to pfnOutput;
// the last call has ulLast 1 and its result is the result. Returns 0;
// 0x1b000001 null path, table or output function; 0x1b00000f the file cannot
// be opened; 0x1b000005 a statement without "(" or ")"; 0x1b000006 a
// function failed; 0x1b000007 no function of that name; any non-zero result
// of pfnOutput. Output handed over before a failure stays delivered.
u32 QMW_WEB_TemplateExpand(const char* pszPath, const QMW_WEB_S_TEMPLATE_FUNC* pstTable,
                           QMW_WEB_PF_TEMPLATE_OUTPUT pfnOutput, UPTR ulUser);
