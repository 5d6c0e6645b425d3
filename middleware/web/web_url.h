// Web framework: request URI, query-string and cookie parsing.
//
// The app reads three things out of each request here: the decoded path
// (which chooses the URL handler), the query parameters (above all "cmd")
// and the cookies (the session id travels in "SessionID"). The HTTP engine
// hands over the raw request URI and header values; these parsers turn them
// into records that the caller owns and releases with the matching Free.
//
// Decoding: every part of the URI is percent-decoded exactly once, after it
// has been cut at its separators, so an encoded "?", "&", ";", "=" or "/"
// never acts as one. A path holding an encoded "/" or a decoded NUL, and a
// query holding a decoded NUL, is refused. A "%" that is not followed by two
// hexadecimal digits stays as it is.
//
// Both parsers keep no state and may run on any number of threads at once.
#pragma once

#include "middleware/http/http_strbuf.h"
#include "middleware/web/web_common.h"

enum : u32 {
  QMW_WEB_URI_MAX = 1024,      // working buffer of a request URI (limit is one less)
  QMW_WEB_URI_MAX_PARAMS = 100,
};

struct QMW_WEB_S_QUERY_PARAM {
  char* pszName;   // non-null for a used slot; keeps its case
  char* pszValue;  // null when written without "="
};

// A parsed request URI, owned by the caller (QMW_WEB_FreeRequestUri).
struct QMW_WEB_S_URI {
  char* pszPath;  // without the leading "/" and the query, decoded; "" for the root
  // In query order; the first slot with a null name ends the list.
  QMW_WEB_S_QUERY_PARAM astParams[QMW_WEB_URI_MAX_PARAMS];
};

struct QMW_WEB_S_COOKIE {
  QMW_WEB_S_COOKIE* pstPrev;
  QMW_WEB_S_COOKIE* pstNext;
  char* pszName;
  char* pszValue;   // or null
  char* pszPath;    // from a following "$Path", or null
  char* pszDomain;  // from a following "$Domain", or null
};

// The cookies of one request, owned by the caller (QMW_WEB_FreeCookies).
struct QMW_WEB_S_COOKIE_LIST {
  char* pszVersion;              // the last "$Version", or null
  QMW_WEB_S_COOKIE* pstFirst;    // the most recently parsed cookie first
};

struct QMW_WEB_S_QUERY_ENTRY {
  QMW_WEB_S_QUERY_ENTRY* pstNext;
  char* pszName;
  char* pszValue;  // or null
};

// A query or form text parsed in memory (QMW_WEB_ParseQueryString).
struct QMW_WEB_S_QUERY_LIST {
  QMW_WEB_S_QUERY_ENTRY* pstFirst;  // in the order of the text
  QMW_WEB_S_QUERY_ENTRY* pstLast;
  u32 ulCount;
};

// ------------------------------------------------------------- request URI

// Parses the request URI of a connection (QMW_HTTP_ServerGetRequestLine).
// Returns 0 with a new record in *ppstUri; 0x1b000001 null out pointer;
// 0x1b00000c the URI is not available or has 1024 characters or more;
// 0x1b000008 no memory; 0x1b000011 more than 100 parameters; 0x1b000015 the
// path holds an encoded "/" or a NUL, or the query a NUL. On failure
// *ppstUri is null and nothing is left allocated.
u32 QMW_WEB_ParseRequestUri(u32 ulConnection, QMW_WEB_S_URI** ppstUri);

// The same for a URI text in memory (origin form "/path?query" or absolute
// form "scheme://host/path?query"); a null text gives 0x1b00000c.
u32 QMW_WEB_ParseUriText(const char* pszUri, QMW_WEB_S_URI** ppstUri);

// The value of the first parameter whose name matches ignoring case (null
// when it was written without "="); it belongs to the record. Returns 0;
// 0x1b000001 null argument; 0x1b00000d no such parameter.
u32 QMW_WEB_GetQueryParam(const QMW_WEB_S_URI* pstUri, const char* pszName, char** ppszValue);

// Releases the path, every name and value, and the record; null is ignored.
void QMW_WEB_FreeRequestUri(QMW_WEB_S_URI* pstUri);

// ------------------------------------------------------------------ cookies

// Parses every "Cookie" header of the connection, in order. Returns 0 with
// a new list (empty when there is no Cookie header); 0x1b000001; 0x1b00000c
// the header block length is not available; 0x1b000008 no memory;
// 0x1b000009 malformed (an item of nothing but "=", or "$Path"/"$Domain"
// before any cookie). On failure *ppstList is null.
u32 QMW_WEB_ParseCookies(u32 ulConnection, QMW_WEB_S_COOKIE_LIST** ppstList);

// Adds the cookies of one Cookie header value to a list made by
// QMW_WEB_NewCookieList. Returns 0; 0x1b000001; 0x1b000008; 0x1b000009. On
// failure the list may hold part of the header: release it.
QMW_WEB_S_COOKIE_LIST* QMW_WEB_NewCookieList();
u32 QMW_WEB_ParseCookieHeader(QMW_WEB_S_COOKIE_LIST* pstList, const char* pszHeader);

// The first cookie in list order (so the last one sent) whose name matches
// ignoring case; it belongs to the list. Returns 0; 0x1b000001; 0x1b00000b.
u32 QMW_WEB_GetCookie(const QMW_WEB_S_COOKIE_LIST* pstList, const char* pszName, QMW_WEB_S_COOKIE** ppstCookie);

// One cookie of the request as QMW_WEB_ParseCookies and QMW_WEB_GetCookie
// together find it (the last one sent of that name, names matched ignoring
// case, the same malformed headers refused), without building the list:
// its value, cut to ulSize - 1 characters, in pszValue ("" when it has
// none). Returns 0; 0x1b00000b no such cookie (pszValue untouched);
// 0x1b000001; the error codes of QMW_WEB_ParseCookies.
u32 QMW_WEB_FindRequestCookie(u32 ulConnection, const char* pszName, char* pszValue, u32 ulSize);

// Releases the version, every cookie and the list; null is ignored.
void QMW_WEB_FreeCookies(QMW_WEB_S_COOKIE_LIST* pstList);

// ------------------------------------------------------------------ helpers

// Decodes in place: "+" becomes a space and "%" with two hexadecimal digits
// the byte they give; any other "%" is kept. Null is ignored.
void QMW_WEB_UrlDecode(char* pszText);

// 1 when a decoded relative path may name a file below a base folder: not
// empty, not absolute ("/" or "\" first, or a drive letter), no "." or ".."
// component, no backslash and no control byte; else 0.
u32 QMW_WEB_PathIsSafe(const char* pszPath);

// Parses a query or form body of ulLength bytes (not terminated) into
// name/value entries: items cut at "&" and ";", empty items skipped, each
// decoded with QMW_WEB_UrlDecode and split at its first "=". No limit on
// the count. Returns 0; 0x1b000001 null argument; 0x1b000008; 0x1b000015 a
// segment decodes to a NUL byte.
u32 QMW_WEB_ParseQueryString(const char* pcBytes, u32 ulLength, QMW_WEB_S_QUERY_LIST** ppstList);
// The entry after pstEntry (the first for null); null at the end.
QMW_WEB_S_QUERY_ENTRY* QMW_WEB_QueryListNext(const QMW_WEB_S_QUERY_LIST* pstList, const QMW_WEB_S_QUERY_ENTRY* pstEntry);
// The value of the first entry whose name is equal (case-sensitive).
// Returns 0; 0x1b000001; 0x1b000010 no such entry.
u32 QMW_WEB_QueryListFind(const QMW_WEB_S_QUERY_LIST* pstList, const char* pszName, char** ppszValue);
void QMW_WEB_FreeQueryList(QMW_WEB_S_QUERY_LIST* pstList);

// Opens the file (a device path, mapped through the board root) with mode
// "wb" and returns a stream-mode text buffer over it (HTTP_StrBufDestroy
// closes it), or null.
HTTP_S_STRBUF* QMW_WEB_FileStreamOpen(const char* pszPath);
