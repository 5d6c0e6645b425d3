// Web framework: wildcard matching and URL dispatch (see web_mime.h).
#include <cstring>

#include "middleware/web/web_mime.h"

namespace {

// Matches the whole text against pattern [p, end).
bool Match(const char* p, const char* end, const char* text) {
  while (p < end) {
    if (*p == '*') {
      // A pair of stars is taken first, so "***" reads as "**" followed by "*".
      bool anyRun = p + 1 < end && p[1] == '*';
      const char* rest = p + (anyRun ? 2 : 1);
      const char* longest = text;
      if (anyRun) {
        longest += strlen(text);
      } else {
        while (*longest != '\0' && *longest != '/') longest++;
      }
      // Backtracks from the longest run down to the empty one: "*.htm" against "a.htm" first takes
      // all 5 characters, then gives back 4 before ".htm" fits. The empty run is tried before the
      // loop ends, so e never steps in front of text.
      for (const char* e = longest;; --e) {
        if (Match(rest, end, e)) return true;
        if (e == text) return false;
      }
    }
    // Stars are handled above, so "a*" still matches "a"; from here on one character is needed,
    // also for "?".
    if (*text == '\0') return false;
    if (*p != '?' && *p != *text) return false;
    p++;
    text++;
  }
  return *text == '\0';
}

bool RowMatches(const char* patterns, const char* name) {
  const char* alt = patterns;
  for (;;) {
    const char* bar = strchr(alt, '|');
    size_t length = bar != nullptr ? static_cast<size_t>(bar - alt) : strlen(alt);
    // Alternatives are matched in place by length, without copying; an empty one fits only an
    // empty name, such as that of a path ending in "/".
    if (Match(alt, alt + length, name)) return true;
    if (bar == nullptr) return false;
    alt = bar + 1;
  }
}

}  // namespace

u32 QMW_WEB_WildcardMatch(const char* pszPattern, u32 ulPatternLength, const char* pszText) {
  if (pszPattern == nullptr || pszText == nullptr) return 0;
  size_t length = strnlen(pszPattern, ulPatternLength);
  return Match(pszPattern, pszPattern + length, pszText) ? 1 : 0;
}

u32 QMW_WEB_MimeDispatch(const char* pszPath, const QMW_WEB_S_MIME_HANDLER* pstTable, u32 ulConnection) {
  if (pszPath == nullptr || pstTable == nullptr) return QMW_WEB_ERR_NULL_ARG;
  const char* slash = strrchr(pszPath, '/');
  const char* name = slash != nullptr ? slash + 1 : pszPath;
  for (const QMW_WEB_S_MIME_HANDLER* row = pstTable; row->pszPatterns != nullptr; ++row) {
    if (!RowMatches(row->pszPatterns, name)) continue;
    // A matching row without a handler ends the search; later rows are not tried.
    if (row->pfnHandler == nullptr) return QMW_WEB_ERR_HANDLER;
    return row->pfnHandler(ulConnection) == 0 ? QMW_WEB_OK : QMW_WEB_ERR_HANDLER;
  }
  return QMW_WEB_ERR_NO_MATCH;
}
