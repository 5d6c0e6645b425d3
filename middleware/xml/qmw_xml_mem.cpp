// Allocation hooks, string copies and the version text of the XML library.
#include <cstdlib>
#include <cstring>

#include "middleware/xml/qmw_xml_internal.h"

namespace {

// Set before use (see QMW_XML_SetMemHooks); no locking.
QMW_XML_PF_MALLOC g_pfMalloc = std::malloc;
QMW_XML_PF_CALLOC g_pfCalloc = std::calloc;
QMW_XML_PF_FREE g_pfFree = std::free;
QMW_XML_PF_REALLOC g_pfRealloc = std::realloc;

const char kVersion[] = "QMW XML 2.1.8";

}  // namespace

void* XmlMalloc(size_t size) { return g_pfMalloc(size); }
void* XmlCalloc(size_t count, size_t size) { return g_pfCalloc(count, size); }
void XmlFree(void* ptr) {
  // A null pointer stops here, so a replacement free hook is not handed one through this function.
  if (ptr) g_pfFree(ptr);
}
void* XmlRealloc(void* ptr, size_t size) { return g_pfRealloc(ptr, size); }

// pData needs no terminator of its own: SetName copies just the "a" out of "a:b" this way.
char* XmlCopyN(const char* pData, size_t ulLen) {
  char* p = static_cast<char*>(XmlMalloc(ulLen + 1));
  if (!p) return nullptr;
  if (ulLen) std::memcpy(p, pData, ulLen);
  p[ulLen] = '\0';
  return p;
}

u32 XmlCopyText(const char* pszText, char** ppszOut) {
  *ppszOut = nullptr;
  // Success with a null *ppszOut means an absent field, so callers must tell failure by the return
  // code, not by the pointer.
  if (!pszText || !*pszText) return QMW_XML_OK;
  *ppszOut = XmlCopyN(pszText, std::strlen(pszText));
  return *ppszOut ? QMW_XML_OK : QMW_XML_ERR_NO_MEM;
}

bool XmlTextEqual(const char* pszA, const char* pszB) {
  if (pszA && !*pszA) pszA = nullptr;
  if (pszB && !*pszB) pszB = nullptr;
  // With "" already turned into null, the pointers match here only when both texts are absent;
  // null against "x" gives false.
  if (!pszA || !pszB) return pszA == pszB;
  return std::strcmp(pszA, pszB) == 0;
}

u32 QMW_XML_GetVersion(char* pszBuffer, u32 ulSize) {
  if (!pszBuffer) return QMW_XML_ERR_PARAM;
  // sizeof counts the terminator, 13 characters plus 1, so a size of 13 is refused and the buffer
  // stays unwritten.
  if (ulSize < sizeof(kVersion)) return QMW_XML_ERR_BUF_SMALL;
  std::memcpy(pszBuffer, kVersion, sizeof(kVersion));
  return QMW_XML_OK;
}

u32 QMW_XML_SetMemHooks(QMW_XML_PF_MALLOC pfMalloc, QMW_XML_PF_CALLOC pfCalloc,
                        QMW_XML_PF_FREE pfFree, QMW_XML_PF_REALLOC pfRealloc) {
  // Checked before the first assignment, so a refused call leaves the previous four hooks in place
  // as a matching set.
  if (!pfMalloc || !pfCalloc || !pfFree || !pfRealloc) return QMW_XML_ERR_PARAM;
  g_pfMalloc = pfMalloc;
  g_pfCalloc = pfCalloc;
  g_pfFree = pfFree;
  g_pfRealloc = pfRealloc;
  return QMW_XML_OK;
}
