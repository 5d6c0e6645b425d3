// Web framework: Cookie header parsing (see web_url.h).
//
// A header value is cut into items at ";" and ","; an item's first run of
// characters other than "=" is the name and the second run the value.
// "$Version" sets the list's version, "$Path" and "$Domain" the attributes of
// the cookie just before them; every other name starts a new cookie at the
// front of the list, so a lookup finds the last cookie of a repeated name.
#include <cstring>
#include <strings.h>

#include "middleware/http/qmw_http.h"
#include "middleware/web/web_url.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A copy of [begin, end) without spaces and tabs at both ends.
char* TrimmedCopy(const char* begin, const char* end) {
  while (begin < end && IsBlank(*begin)) begin++;
  while (end > begin && IsBlank(end[-1])) end--;
  return QMW_WEB_StrNDup(begin, static_cast<size_t>(end - begin));
}

// Replaces *ppszField with value (taken over).
void Replace(char** ppszField, char* value) {
  QMW_WEB_Free(*ppszField);
  *ppszField = value;
}

void FreeCookie(QMW_WEB_S_COOKIE* c) {
  QMW_WEB_Free(c->pszName);
  QMW_WEB_Free(c->pszValue);
  QMW_WEB_Free(c->pszPath);
  QMW_WEB_Free(c->pszDomain);
  QMW_WEB_Free(c);
}

// Applies one item [begin, end) to the list.
u32 ParseItem(QMW_WEB_S_COOKIE_LIST* list, const char* begin, const char* end) {
  const char* p = begin;
  while (p < end && *p == '=') p++;
  if (p == end) return QMW_WEB_ERR_COOKIE;  // nothing but "="
  const char* nameBegin = p;
  while (p < end && *p != '=') p++;
  const char* nameEnd = p;
  while (p < end && *p == '=') p++;
  const char* valueBegin = p;
  while (p < end && *p != '=') p++;
  const char* valueEnd = p;

  char* name = TrimmedCopy(nameBegin, nameEnd);
  char* value = nullptr;
  if (name == nullptr) return QMW_WEB_ERR_PARSE_NOMEM;
  if (valueEnd > valueBegin) {
    value = TrimmedCopy(valueBegin, valueEnd);
    if (value == nullptr) {
      QMW_WEB_Free(name);
      return QMW_WEB_ERR_PARSE_NOMEM;
    }
  }

  bool isPath = strcasecmp(name, "$Path") == 0;
  bool isDomain = strcasecmp(name, "$Domain") == 0;
  if (strcasecmp(name, "$Version") == 0) {
    QMW_WEB_Free(name);
    Replace(&list->pszVersion, value);
    return QMW_WEB_OK;
  }
  if (isPath || isDomain) {
    QMW_WEB_Free(name);
    if (list->pstFirst == nullptr) {
      QMW_WEB_Free(value);
      return QMW_WEB_ERR_COOKIE;  // an attribute before any cookie
    }
    Replace(isPath ? &list->pstFirst->pszPath : &list->pstFirst->pszDomain, value);
    return QMW_WEB_OK;
  }

  auto* c = static_cast<QMW_WEB_S_COOKIE*>(QMW_WEB_Calloc(1, sizeof(QMW_WEB_S_COOKIE)));
  if (c == nullptr) {
    QMW_WEB_Free(name);
    QMW_WEB_Free(value);
    return QMW_WEB_ERR_PARSE_NOMEM;
  }
  c->pszName = name;
  c->pszValue = value;
  c->pstNext = list->pstFirst;
  if (list->pstFirst != nullptr) list->pstFirst->pstPrev = c;
  list->pstFirst = c;
  return QMW_WEB_OK;
}

}  // namespace

QMW_WEB_S_COOKIE_LIST* QMW_WEB_NewCookieList() {
  return static_cast<QMW_WEB_S_COOKIE_LIST*>(QMW_WEB_Calloc(1, sizeof(QMW_WEB_S_COOKIE_LIST)));
}

u32 QMW_WEB_ParseCookieHeader(QMW_WEB_S_COOKIE_LIST* pstList, const char* pszHeader) {
  if (pstList == nullptr || pszHeader == nullptr) return QMW_WEB_ERR_NULL_ARG;
  const char* p = pszHeader;
  while (*p != '\0') {
    while (*p == ';' || *p == ',') p++;
    const char* begin = p;
    while (*p != '\0' && *p != ';' && *p != ',') p++;
    if (p > begin) {
      u32 rc = ParseItem(pstList, begin, p);
      if (rc != QMW_WEB_OK) return rc;
    }
  }
  return QMW_WEB_OK;
}

u32 QMW_WEB_ParseCookies(u32 ulConnection, QMW_WEB_S_COOKIE_LIST** ppstList) {
  if (ppstList == nullptr) return QMW_WEB_ERR_NULL_ARG;
  *ppstList = nullptr;
  QMW_WEB_S_COOKIE_LIST* list = QMW_WEB_NewCookieList();
  if (list == nullptr) return QMW_WEB_ERR_PARSE_NOMEM;
  u32 headerLength = 0;
  if (QMW_HTTP_ServerGetHeaderLength(ulConnection, &headerLength) != QMW_HTTP_OK) {
    QMW_WEB_FreeCookies(list);
    return QMW_WEB_ERR_NO_REQUEST;
  }
  // Every header value is shorter than the header block that holds it.
  u32 size = headerLength + 1;
  char* buffer = static_cast<char*>(QMW_WEB_Malloc(size));
  if (buffer == nullptr) {
    QMW_WEB_FreeCookies(list);
    return QMW_WEB_ERR_PARSE_NOMEM;
  }
  u32 rc = QMW_WEB_OK;
  for (u32 n = 0; rc == QMW_WEB_OK; ++n) {
    memset(buffer, 0, size);
    if (QMW_HTTP_ServerGetHeaderByIndex(ulConnection, "Cookie", n, buffer, size) != QMW_HTTP_OK) break;
    rc = QMW_WEB_ParseCookieHeader(list, buffer);
  }
  QMW_WEB_Free(buffer);
  if (rc != QMW_WEB_OK) {
    QMW_WEB_FreeCookies(list);
    return rc;
  }
  *ppstList = list;
  return QMW_WEB_OK;
}

u32 QMW_WEB_GetCookie(const QMW_WEB_S_COOKIE_LIST* pstList, const char* pszName, QMW_WEB_S_COOKIE** ppstCookie) {
  if (pstList == nullptr || pszName == nullptr || ppstCookie == nullptr) return QMW_WEB_ERR_NULL_ARG;
  for (QMW_WEB_S_COOKIE* c = pstList->pstFirst; c != nullptr; c = c->pstNext) {
    if (strcasecmp(c->pszName, pszName) == 0) {
      *ppstCookie = c;
      return QMW_WEB_OK;
    }
  }
  return QMW_WEB_ERR_NO_COOKIE;
}

void QMW_WEB_FreeCookies(QMW_WEB_S_COOKIE_LIST* pstList) {
  if (pstList == nullptr) return;
  QMW_WEB_S_COOKIE* c = pstList->pstFirst;
  while (c != nullptr) {
    QMW_WEB_S_COOKIE* next = c->pstNext;
    FreeCookie(c);
    c = next;
  }
  QMW_WEB_Free(pstList->pszVersion);
  QMW_WEB_Free(pstList);
}
