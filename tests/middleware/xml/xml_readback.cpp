/*
 * Decides whether a tree survives being written and parsed again, walking it through its parent
 * and sibling links so that depth costs no stack.
 */
#include "xml_readback.h"

#include <cstring>

bool ReadsBackTheSame(const QMW_XML_S_NODE* root) {
  auto plain = [](const char* s) { return !s || !std::strpbrk(s, "&<>\"'= \t\n\r"); };
  auto stableValue = [](const char* v) {
    if (!v) return true;
    // Two blanks before x give 2 and 2, so they stay; line feed, blank, x gives 2 and 0.
    size_t lead = std::strspn(v, " \t\n\r");
    return v[lead] == '\0' || std::strspn(v, " ") == lead;
  };
  const QMW_XML_S_NODE* n = root;
  for (;;) {
    if (!plain(n->pszName) || !plain(n->pszPrefix) || !stableValue(n->pszValue)) return false;
    for (const QMW_XML_S_NODE* a = n->pstFirstAttr; a; a = a->pstNextSibling)
      if (!plain(a->pszName) || !plain(a->pszPrefix)) return false;
    if (n->pstFirstChild) {
      n = n->pstFirstChild;
      continue;
    }
    while (n != root && !n->pstNextSibling) n = n->pstParent;
    if (n == root) return true;
    n = n->pstNextSibling;
  }
}
