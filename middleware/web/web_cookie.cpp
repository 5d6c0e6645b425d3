// Web framework: Cookie header parsing (see web_url.h).
//
// A header value is cut into items at ";" and ","; an item's first run of
// characters other than "=" is the name and the second run the value.
// "$Version" sets the list's version, "$Path" and "$Domain" the attributes of
// the cookie just before them; every other name starts a new cookie at the
// front of the list, so a lookup finds the last cookie of a repeated name.
#include <strings.h>

#include <cstring>
#include <string_view>

#include "middleware/http/qmw_http.h"
#include "middleware/web/web_url.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(const char* begin, const char* end) {
  while (begin < end && IsBlank(*begin)) begin++;
  while (end > begin && IsBlank(end[-1])) end--;
  return std::string_view(begin, static_cast<size_t>(end - begin));
}

bool SameName(std::string_view name, const char* other) {
  return std::strlen(other) == name.size() && strncasecmp(name.data(), other, name.size()) == 0;
}

// One item of a header value, blanks cut at both ends. hasValue is false
// when the item has no second run.
struct Item {
  std::string_view name;
  std::string_view value;
  bool hasValue;
};

enum class ItemKind { kVersion, kPath, kDomain, kCookie };

ItemKind KindOf(std::string_view name) {
  if (SameName(name, "$Version")) return ItemKind::kVersion;
  if (SameName(name, "$Path")) return ItemKind::kPath;
  if (SameName(name, "$Domain")) return ItemKind::kDomain;
  return ItemKind::kCookie;
}

// Calls take(item) for each item of a header value in order and stops at
// the first non-zero result, which it returns; 0x1b000009 for an item of
// nothing but "=".
template <typename Take>
u32 ForEachItem(const char* header, Take take) {
  const char* p = header;
  while (*p != '\0') {
    while (*p == ';' || *p == ',') p++;
    const char* begin = p;
    while (*p != '\0' && *p != ';' && *p != ',') p++;
    if (p == begin) continue;
    const char* end = p;
    const char* q = begin;
    while (q < end && *q == '=') q++;
    if (q == end) return QMW_WEB_ERR_COOKIE;
    const char* nameBegin = q;
    while (q < end && *q != '=') q++;
    const char* nameEnd = q;
    while (q < end && *q == '=') q++;
    const char* valueBegin = q;
    while (q < end && *q != '=') q++;
    const Item item{Trimmed(nameBegin, nameEnd), Trimmed(valueBegin, q), q > valueBegin};
    u32 rc = take(item);
    if (rc != QMW_WEB_OK) return rc;
  }
  return QMW_WEB_OK;
}

char* Copy(std::string_view text) { return QMW_WEB_StrNDup(text.data(), text.size()); }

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

// Applies one item to the list.
u32 AddItem(QMW_WEB_S_COOKIE_LIST* list, const Item& item) {
  const ItemKind kind = KindOf(item.name);
  if ((kind == ItemKind::kPath || kind == ItemKind::kDomain) && list->pstFirst == nullptr)
    return QMW_WEB_ERR_COOKIE;  // an attribute before any cookie
  char* value = nullptr;
  if (item.hasValue && (value = Copy(item.value)) == nullptr) return QMW_WEB_ERR_PARSE_NOMEM;
  switch (kind) {
    case ItemKind::kVersion: Replace(&list->pszVersion, value); return QMW_WEB_OK;
    case ItemKind::kPath: Replace(&list->pstFirst->pszPath, value); return QMW_WEB_OK;
    case ItemKind::kDomain: Replace(&list->pstFirst->pszDomain, value); return QMW_WEB_OK;
    case ItemKind::kCookie: break;
  }
  char* name = Copy(item.name);
  auto* c = static_cast<QMW_WEB_S_COOKIE*>(QMW_WEB_Calloc(1, sizeof(QMW_WEB_S_COOKIE)));
  if (name == nullptr || c == nullptr) {
    QMW_WEB_Free(name);
    QMW_WEB_Free(value);
    QMW_WEB_Free(c);
    return QMW_WEB_ERR_PARSE_NOMEM;
  }
  c->pszName = name;
  c->pszValue = value;
  c->pstNext = list->pstFirst;
  if (list->pstFirst != nullptr) list->pstFirst->pstPrev = c;
  list->pstFirst = c;
  return QMW_WEB_OK;
}

// Calls take(header value) for each "Cookie" header of the connection in
// order, until one gives non-zero. The values are read into a buffer on the
// stack when the header block fits, so that the common request costs no
// allocation.
template <typename Take>
u32 ForEachCookieHeader(u32 ulConnection, Take take) {
  u32 headerLength = 0;
  if (QMW_HTTP_ServerGetHeaderLength(ulConnection, &headerLength) != QMW_HTTP_OK) return QMW_WEB_ERR_NO_REQUEST;
  // Every header value is shorter than the header block that holds it.
  const u32 size = headerLength + 1;
  char local[1024];
  char* buffer = size <= sizeof local ? local : static_cast<char*>(QMW_WEB_Malloc(size));
  if (buffer == nullptr) return QMW_WEB_ERR_PARSE_NOMEM;
  u32 rc = QMW_WEB_OK;
  for (u32 n = 0; rc == QMW_WEB_OK; ++n) {
    buffer[0] = '\0';
    if (QMW_HTTP_ServerGetHeaderByIndex(ulConnection, "Cookie", n, buffer, size) != QMW_HTTP_OK) break;
    rc = take(static_cast<const char*>(buffer));
  }
  if (buffer != local) QMW_WEB_Free(buffer);
  return rc;
}

}  // namespace

QMW_WEB_S_COOKIE_LIST* QMW_WEB_NewCookieList() {
  return static_cast<QMW_WEB_S_COOKIE_LIST*>(QMW_WEB_Calloc(1, sizeof(QMW_WEB_S_COOKIE_LIST)));
}

u32 QMW_WEB_ParseCookieHeader(QMW_WEB_S_COOKIE_LIST* pstList, const char* pszHeader) {
  if (pstList == nullptr || pszHeader == nullptr) return QMW_WEB_ERR_NULL_ARG;
  return ForEachItem(pszHeader, [pstList](const Item& item) { return AddItem(pstList, item); });
}

u32 QMW_WEB_ParseCookies(u32 ulConnection, QMW_WEB_S_COOKIE_LIST** ppstList) {
  if (ppstList == nullptr) return QMW_WEB_ERR_NULL_ARG;
  *ppstList = nullptr;
  QMW_WEB_S_COOKIE_LIST* list = QMW_WEB_NewCookieList();
  if (list == nullptr) return QMW_WEB_ERR_PARSE_NOMEM;
  u32 rc = ForEachCookieHeader(ulConnection, [list](const char* header) { return QMW_WEB_ParseCookieHeader(list, header); });
  if (rc != QMW_WEB_OK) {
    QMW_WEB_FreeCookies(list);
    return rc;
  }
  *ppstList = list;
  return QMW_WEB_OK;
}

u32 QMW_WEB_FindRequestCookie(u32 ulConnection, const char* pszName, char* pszValue, u32 ulSize) {
  if (pszName == nullptr || pszValue == nullptr || ulSize == 0) return QMW_WEB_ERR_NULL_ARG;
  bool anyCookie = false;
  bool found = false;
  u32 rc = ForEachCookieHeader(ulConnection, [&](const char* header) {
    return ForEachItem(header, [&](const Item& item) {
      const ItemKind kind = KindOf(item.name);
      if (kind == ItemKind::kVersion) return static_cast<u32>(QMW_WEB_OK);
      if (kind != ItemKind::kCookie) return static_cast<u32>(anyCookie ? QMW_WEB_OK : QMW_WEB_ERR_COOKIE);
      anyCookie = true;
      if (SameName(item.name, pszName)) {
        // The last one of the name counts: copied now, the buffer is reused.
        const size_t n = item.value.size() < ulSize - 1 ? item.value.size() : ulSize - 1;
        std::memcpy(pszValue, item.value.data(), n);
        pszValue[n] = '\0';
        found = true;
      }
      return static_cast<u32>(QMW_WEB_OK);
    });
  });
  if (rc != QMW_WEB_OK) return rc;
  return found ? QMW_WEB_OK : QMW_WEB_ERR_NO_COOKIE;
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
