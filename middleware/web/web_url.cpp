// Web framework: request URI and query-string parsing (see web_url.h).
//
// A URI is cut at its separators first and every segment is then decoded once:
// decoding before cutting (or twice) would let "%26" split a value, turn
// "%2e%2e%2f" into "../" or "%00" into an early end of the text.
#include "middleware/web/web_url.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "middleware/http/qmw_http.h"
#include "platform/board.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes in place ("+" to a space when bPlus). Returns false when
// an escape gives a NUL byte, or a "/" while bRefuseSlash; the text is then
// partly decoded. A "%" without two hexadecimal digits after it is kept.
bool DecodeChecked(char* text, bool bPlus, bool bRefuseSlash) {
  size_t r = 0, w = 0;
  while (text[r] != '\0') {
    char c = text[r];
    int hi = c == '%' ? HexValue(text[r + 1]) : -1;
    int lo = hi >= 0 ? HexValue(text[r + 2]) : -1;
    if (lo >= 0) {
      char b = static_cast<char>(hi * 16 + lo);
      if (b == '\0' || (bRefuseSlash && b == '/')) return false;
      text[w++] = b;
      r += 3;
    } else {
      text[w++] = (bPlus && c == '+') ? ' ' : c;
      r++;
    }
  }
  text[w] = '\0';
  return true;
}

// Copies [begin, end) and decodes the copy as a query segment. *ppszOut is
// null on failure; the result tells which failure.
u32 DecodedCopy(const char* begin, const char* end, char** ppszOut) {
  *ppszOut = QMW_WEB_StrNDup(begin, static_cast<size_t>(end - begin));
  if (*ppszOut == nullptr) return QMW_WEB_ERR_PARSE_NOMEM;
  if (!DecodeChecked(*ppszOut, true, false)) {
    QMW_WEB_Free(*ppszOut);
    *ppszOut = nullptr;
    return QMW_WEB_ERR_ARG;
  }
  return QMW_WEB_OK;
}

// Splits one query item at its first "=" and decodes name and value.
u32 SplitItem(const char* begin, const char* end, char** ppszName, char** ppszValue) {
  *ppszName = *ppszValue = nullptr;
  const char* eq = static_cast<const char*>(memchr(begin, '=', static_cast<size_t>(end - begin)));
  u32 rc = DecodedCopy(begin, eq != nullptr ? eq : end, ppszName);
  if (rc == QMW_WEB_OK && eq != nullptr) rc = DecodedCopy(eq + 1, end, ppszValue);
  if (rc != QMW_WEB_OK) {
    QMW_WEB_Free(*ppszName);
    *ppszName = nullptr;
  }
  return rc;
}

bool IsItemSeparator(char c) { return c == '&' || c == ';'; }

// Calls fn(begin, end) for each non-empty item of text[0, length) cut at
// "&" and ";"; stops at the first non-zero result and returns it.
template <typename Fn>
u32 ForEachItem(const char* text, size_t length, Fn fn) {
  size_t i = 0;
  while (i < length) {
    while (i < length && IsItemSeparator(text[i])) i++;
    size_t start = i;
    while (i < length && !IsItemSeparator(text[i])) i++;
    if (i > start) {
      u32 rc = fn(text + start, text + i);
      if (rc != QMW_WEB_OK) return rc;
    }
  }
  return QMW_WEB_OK;
}

// Skips an absolute form's scheme, "://" and authority; returns where the
// path starts. Only a "://" before any "?" counts, so a URL carried in a
// query value is left alone.
char* SkipAbsoluteForm(char* uri) {
  if (uri[0] == '/') return uri;
  char* scheme = strstr(uri, "://");
  char* query = strchr(uri, '?');
  if (scheme == nullptr || (query != nullptr && query < scheme)) return uri;
  char* p = scheme + 3;
  while (*p != '\0' && *p != '/' && *p != '?') p++;
  return p;
}

}  // namespace

// ------------------------------------------------------------- request URI

u32 QMW_WEB_ParseRequestUri(u32 ulConnection, QMW_WEB_S_URI** ppstUri) {
  if (ppstUri == nullptr) return QMW_WEB_ERR_NULL_ARG;
  *ppstUri = nullptr;
  char uri[QMW_WEB_URI_MAX] = {0};
  if (QMW_HTTP_ServerGetRequestLine(ulConnection, nullptr, uri, sizeof(uri), nullptr, 0) != QMW_HTTP_OK) {
    return QMW_WEB_ERR_NO_REQUEST;
  }
  return QMW_WEB_ParseUriText(uri, ppstUri);
}

u32 QMW_WEB_ParseUriText(const char* pszUri, QMW_WEB_S_URI** ppstUri) {
  if (ppstUri == nullptr) return QMW_WEB_ERR_NULL_ARG;
  *ppstUri = nullptr;
  if (pszUri == nullptr) return QMW_WEB_ERR_NO_REQUEST;
  size_t length = strnlen(pszUri, QMW_WEB_URI_MAX);
  if (length >= QMW_WEB_URI_MAX) return QMW_WEB_ERR_NO_REQUEST;

  char work[QMW_WEB_URI_MAX];
  memcpy(work, pszUri, length + 1);
  char* p = SkipAbsoluteForm(work);
  if (*p == '/') p++;

  // The path is the first run of characters other than "?", the query the
  // next such run; anything after a further "?" is ignored.
  while (*p == '?') p++;
  char* path = p;
  char* query = nullptr;
  char* mark = strchr(p, '?');
  if (mark != nullptr) {
    *mark = '\0';
    query = mark + 1;
    while (*query == '?') query++;
    char* end = strchr(query, '?');
    if (end != nullptr) *end = '\0';
  }

  auto* rec = static_cast<QMW_WEB_S_URI*>(QMW_WEB_Calloc(1, sizeof(QMW_WEB_S_URI)));
  if (rec == nullptr) return QMW_WEB_ERR_PARSE_NOMEM;

  u32 stored = 0;
  u32 rc = QMW_WEB_OK;
  if (query != nullptr) {
    rc = ForEachItem(query, strlen(query), [&](const char* begin, const char* end) -> u32 {
      if (stored == QMW_WEB_URI_MAX_PARAMS) return QMW_WEB_ERR_TOO_MANY_PARAMS;
      QMW_WEB_S_QUERY_PARAM& slot = rec->astParams[stored];
      u32 r = SplitItem(begin, end, &slot.pszName, &slot.pszValue);
      if (r == QMW_WEB_OK) stored++;
      return r;
    });
  }
  if (rc == QMW_WEB_OK) {
    if (!DecodeChecked(path, false, true)) {
      rc = QMW_WEB_ERR_ARG;
    } else {
      rec->pszPath = QMW_WEB_StrDup(path);
      if (rec->pszPath == nullptr) rc = QMW_WEB_ERR_PARSE_NOMEM;
    }
  }
  if (rc != QMW_WEB_OK) {
    QMW_WEB_FreeRequestUri(rec);
    return rc;
  }
  *ppstUri = rec;
  return QMW_WEB_OK;
}

u32 QMW_WEB_GetQueryParam(const QMW_WEB_S_URI* pstUri, const char* pszName, char** ppszValue) {
  if (pstUri == nullptr || pszName == nullptr || ppszValue == nullptr) return QMW_WEB_ERR_NULL_ARG;
  for (const QMW_WEB_S_QUERY_PARAM& p : pstUri->astParams) {
    if (p.pszName == nullptr) break;
    if (strcasecmp(p.pszName, pszName) == 0) {
      *ppszValue = p.pszValue;
      return QMW_WEB_OK;
    }
  }
  return QMW_WEB_ERR_NO_PARAM;
}

void QMW_WEB_FreeRequestUri(QMW_WEB_S_URI* pstUri) {
  if (pstUri == nullptr) return;
  QMW_WEB_Free(pstUri->pszPath);
  // Parameters fill the slots in order; a slot without a name holds nothing
  // and ends them.
  for (QMW_WEB_S_QUERY_PARAM& p : pstUri->astParams) {
    if (p.pszName == nullptr) break;
    QMW_WEB_Free(p.pszName);
    QMW_WEB_Free(p.pszValue);
  }
  QMW_WEB_Free(pstUri);
}

// ------------------------------------------------------------------ helpers

void QMW_WEB_UrlDecode(char* pszText) {
  if (pszText == nullptr) return;
  size_t r = 0, w = 0;
  while (pszText[r] != '\0') {
    char c = pszText[r];
    int hi = c == '%' ? HexValue(pszText[r + 1]) : -1;
    int lo = hi >= 0 ? HexValue(pszText[r + 2]) : -1;
    if (lo >= 0) {
      pszText[w++] = static_cast<char>(hi * 16 + lo);
      r += 3;
    } else {
      pszText[w++] = c == '+' ? ' ' : c;
      r++;
    }
  }
  pszText[w] = '\0';
}

u32 QMW_WEB_PathIsSafe(const char* pszPath) {
  if (pszPath == nullptr || pszPath[0] == '\0' || pszPath[0] == '/') return 0;
  if (isalpha(static_cast<unsigned char>(pszPath[0])) && pszPath[1] == ':') return 0;
  for (const char* c = pszPath; *c != '\0'; ++c) {
    unsigned char u = static_cast<unsigned char>(*c);
    if (u < 0x20 || u == 0x7f || u == '\\') return 0;
  }
  const char* part = pszPath;
  for (;;) {
    const char* slash = strchr(part, '/');
    size_t n = slash != nullptr ? static_cast<size_t>(slash - part) : strlen(part);
    if (n == 2 && part[0] == '.' && part[1] == '.') return 0;
    if (slash == nullptr) break;
    part = slash + 1;
  }
  return 1;
}

// ------------------------------------------------------------- query lists

u32 QMW_WEB_ParseQueryString(const char* pcBytes, u32 ulLength, QMW_WEB_S_QUERY_LIST** ppstList) {
  if (pcBytes == nullptr || ppstList == nullptr) return QMW_WEB_ERR_NULL_ARG;
  *ppstList = nullptr;
  auto* list = static_cast<QMW_WEB_S_QUERY_LIST*>(QMW_WEB_Calloc(1, sizeof(QMW_WEB_S_QUERY_LIST)));
  if (list == nullptr) return QMW_WEB_ERR_PARSE_NOMEM;
  // The text ends at its length or at a zero byte, whichever comes first.
  size_t length = strnlen(pcBytes, ulLength);
  u32 rc = ForEachItem(pcBytes, length, [&](const char* begin, const char* end) -> u32 {
    auto* e = static_cast<QMW_WEB_S_QUERY_ENTRY*>(QMW_WEB_Calloc(1, sizeof(QMW_WEB_S_QUERY_ENTRY)));
    if (e == nullptr) return QMW_WEB_ERR_PARSE_NOMEM;
    u32 r = SplitItem(begin, end, &e->pszName, &e->pszValue);
    if (r != QMW_WEB_OK) {
      QMW_WEB_Free(e);
      return r;
    }
    if (list->pstLast != nullptr) list->pstLast->pstNext = e;
    else list->pstFirst = e;
    list->pstLast = e;
    list->ulCount++;
    return QMW_WEB_OK;
  });
  if (rc != QMW_WEB_OK) {
    QMW_WEB_FreeQueryList(list);
    return rc;
  }
  *ppstList = list;
  return QMW_WEB_OK;
}

QMW_WEB_S_QUERY_ENTRY* QMW_WEB_QueryListNext(const QMW_WEB_S_QUERY_LIST* pstList, const QMW_WEB_S_QUERY_ENTRY* pstEntry) {
  if (pstList == nullptr) return nullptr;
  return pstEntry == nullptr ? pstList->pstFirst : pstEntry->pstNext;
}

u32 QMW_WEB_QueryListFind(const QMW_WEB_S_QUERY_LIST* pstList, const char* pszName, char** ppszValue) {
  if (pstList == nullptr || pszName == nullptr || ppszValue == nullptr) return QMW_WEB_ERR_NULL_ARG;
  for (QMW_WEB_S_QUERY_ENTRY* e = pstList->pstFirst; e != nullptr; e = e->pstNext) {
    if (strcmp(e->pszName, pszName) == 0) {
      *ppszValue = e->pszValue;
      return QMW_WEB_OK;
    }
  }
  return QMW_WEB_ERR_NO_ENTRY;
}

void QMW_WEB_FreeQueryList(QMW_WEB_S_QUERY_LIST* pstList) {
  if (pstList == nullptr) return;
  QMW_WEB_S_QUERY_ENTRY* e = pstList->pstFirst;
  while (e != nullptr) {
    QMW_WEB_S_QUERY_ENTRY* next = e->pstNext;
    QMW_WEB_Free(e->pszName);
    QMW_WEB_Free(e->pszValue);
    QMW_WEB_Free(e);
    e = next;
  }
  QMW_WEB_Free(pstList);
}

HTTP_S_STRBUF* QMW_WEB_FileStreamOpen(const char* pszPath) {
  if (pszPath == nullptr) return nullptr;
  FILE* f = fopen(BOARD_Path(pszPath).c_str(), "wb");
  if (f == nullptr) return nullptr;
  HTTP_S_STRBUF* buf = HTTP_StrBufCreateStream(f);
  if (buf == nullptr) fclose(f);
  return buf;
}
