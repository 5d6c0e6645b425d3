// Dotted path lookup in an XML tree, such as "UserDB.User.2.Name".
#include <cstring>

#include "middleware/xml/qmw_xml_internal.h"

namespace {

const size_t kMaxPathLen = 512;  // exclusive
const size_t kMaxNumberDigits = 9;

// True when the element matches a path component: its name, or, for a
// component with ":" and an element with a prefix, "prefix:name".
bool Matches(const QMW_XML_S_NODE* node, const char* comp, size_t len) {
  if (node->ulKind != QMW_XML_NODE_ELEMENT || !node->pszName) return false;
  const size_t nameLen = std::strlen(node->pszName);
  if (nameLen == len && std::memcmp(node->pszName, comp, len) == 0) return true;
  if (!node->pszPrefix || !std::memchr(comp, ':', len)) return false;
  const size_t prefixLen = std::strlen(node->pszPrefix);
  return prefixLen + 1 + nameLen == len && std::memcmp(comp, node->pszPrefix, prefixLen) == 0 &&
         comp[prefixLen] == ':' && std::memcmp(comp + prefixLen + 1, node->pszName, nameLen) == 0;
}

bool IsNumber(const char* comp, size_t len) {
  for (size_t i = 0; i < len; ++i)
    if (comp[i] < '0' || comp[i] > '9') return false;
  return true;
}

}  // namespace

u32 QMW_XML_FindNode(const QMW_XML_S_NODE* pstNode, const char* pszPath,
                     QMW_XML_S_NODE** ppstFound) {
  if (!pstNode || !pszPath || !ppstFound) return QMW_XML_ERR_PARAM;
  const size_t pathLen = strnlen(pszPath, kMaxPathLen);
  if (pathLen == 0 || pathLen >= kMaxPathLen) return QMW_XML_ERR_PARAM;

  const QMW_XML_S_NODE* cur = nullptr;
  const char* lastName = nullptr;  // the name component a number refers to
  size_t lastNameLen = 0;
  const char* p = pszPath;
  for (;;) {
    while (*p == '.') ++p;  // repeated dots are skipped
    if (!*p) break;
    const char* comp = p;
    while (*p && *p != '.') ++p;
    const size_t len = static_cast<size_t>(p - comp);

    if (IsNumber(comp, len)) {
      if (!lastName) return QMW_XML_ERR_PATH;
      if (len > kMaxNumberDigits) return QMW_XML_ERR_NOT_FOUND;
      u32 n = 0;
      for (size_t i = 0; i < len; ++i) n = n * 10 + static_cast<u32>(comp[i] - '0');
      if (n == 0) return QMW_XML_ERR_PATH;
      // The node just found counts as the first.
      for (u32 i = 1; i < n; ++i) {
        do {
          cur = cur->pstNextSibling;
        } while (cur && !Matches(cur, lastName, lastNameLen));
        if (!cur) return QMW_XML_ERR_NOT_FOUND;
      }
      lastName = nullptr;
      continue;
    }

    if (!cur) {
      if (!Matches(pstNode, comp, len)) return QMW_XML_ERR_NOT_FOUND;
      cur = pstNode;
    } else {
      const QMW_XML_S_NODE* child = cur->pstFirstChild;
      while (child && !Matches(child, comp, len)) child = child->pstNextSibling;
      if (!child) return QMW_XML_ERR_NOT_FOUND;
      cur = child;
    }
    lastName = comp;
    lastNameLen = len;
  }
  if (!cur) return QMW_XML_ERR_PATH;
  *ppstFound = const_cast<QMW_XML_S_NODE*>(cur);
  return QMW_XML_OK;
}
