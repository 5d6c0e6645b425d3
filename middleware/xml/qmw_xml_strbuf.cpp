// The XML library's growable text buffer (see qmw_xml_strbuf.h).
#include "middleware/xml/qmw_xml_strbuf.h"

#include <cstring>

#include "middleware/xml/qmw_xml_internal.h"

// Keeps one text in a block that grows in steps, with a zero byte after the last character once a
// block exists. Appends are inserts at the end of the text, and both the insert and the counted
// assign ask for room before they touch a byte, so a failed allocation leaves the old text in
// place. A buffer has to be initialised before its other uses, since they read its pointer, length
// and capacity.
void QMW_XML_StrBufInit(QMW_XML_S_STRBUF* pstBuf) {
  pstBuf->pszData = nullptr;
  pstBuf->ulLength = 0;
  pstBuf->ulCapacity = 0;
  pstBuf->ulStep = QMW_XML_STRBUF_STEP;
}

void QMW_XML_StrBufRelease(QMW_XML_S_STRBUF* pstBuf) {
  XmlFree(pstBuf->pszData);
  QMW_XML_StrBufInit(pstBuf);
}

u32 QMW_XML_StrBufReserve(QMW_XML_S_STRBUF* pstBuf, u32 ulNeeded) {
  const u64 len = pstBuf->ulLength;
  const u64 cap = pstBuf->ulCapacity;
  const u64 step = pstBuf->ulStep ? pstBuf->ulStep : QMW_XML_STRBUF_STEP;
  u64 newCap;
  if (ulNeeded >= len) {
    // The pointer test makes a first request for 0 bytes allocate too, so callers can write the
    // terminator after success.
    if (ulNeeded <= cap && pstBuf->pszData) return QMW_XML_OK;
    // What is missing is counted from the length, not the capacity: with length 1000, capacity
    // 1024 and ulNeeded 1030 it is 30 bytes, so the capacity becomes 2048.
    newCap = (ulNeeded - len < step) ? cap + step : cap + (ulNeeded - len);
  } else {
    // ulNeeded is below the length here, so the subtraction cannot wrap. With length 5000,
    // capacity 5120 and step 1024, a request for 10 shrinks the capacity to 1034.
    if (cap - ulNeeded <= step) return QMW_XML_OK;
    newCap = ulNeeded + step;
  }
  // The capacity is a u32 and the block one byte larger.
  if (newCap > UINT32_MAX - 1) newCap = ulNeeded;
  if (newCap > UINT32_MAX - 1) return QMW_XML_ERR_NO_MEM;

  char* p = static_cast<char*>(XmlRealloc(pstBuf->pszData, newCap + 1));
  if (!p) {
    newCap = ulNeeded;
    p = static_cast<char*>(XmlRealloc(pstBuf->pszData, newCap + 1));
    if (!p) return QMW_XML_ERR_NO_MEM;
  }
  pstBuf->pszData = p;
  pstBuf->ulCapacity = static_cast<u32>(newCap);
  if (pstBuf->ulLength > pstBuf->ulCapacity) pstBuf->ulLength = pstBuf->ulCapacity;
  pstBuf->pszData[pstBuf->ulLength] = '\0';
  return QMW_XML_OK;
}

u32 QMW_XML_StrBufInsert(QMW_XML_S_STRBUF* pstBuf, u32 ulPos, const char* pData, u32 ulCount) {
  if (!pstBuf || (!pData && ulCount) || ulPos > pstBuf->ulLength) return QMW_XML_ERR_PARAM;
  if (static_cast<u64>(pstBuf->ulLength) + ulCount > UINT32_MAX - 1) return QMW_XML_ERR_NO_MEM;
  u32 ret = QMW_XML_StrBufReserve(pstBuf, pstBuf->ulLength + ulCount);
  if (ret != QMW_XML_OK) return ret;
  char* d = pstBuf->pszData;
  // Tail and target overlap when the tail is longer than the gap, hence memmove.
  std::memmove(d + ulPos + ulCount, d + ulPos, pstBuf->ulLength - ulPos);
  if (ulCount) std::memcpy(d + ulPos, pData, ulCount);
  pstBuf->ulLength += ulCount;
  d[pstBuf->ulLength] = '\0';
  return QMW_XML_OK;
}

u32 QMW_XML_StrBufAppendChar(QMW_XML_S_STRBUF* pstBuf, char cChar) {
  if (!pstBuf) return QMW_XML_ERR_PARAM;
  return QMW_XML_StrBufInsert(pstBuf, pstBuf->ulLength, &cChar, 1);
}

u32 QMW_XML_StrBufAppend(QMW_XML_S_STRBUF* pstBuf, const char* pszText) {
  if (!pstBuf || !pszText) return QMW_XML_ERR_PARAM;
  size_t n = std::strlen(pszText);
  if (n > UINT32_MAX - 1) return QMW_XML_ERR_NO_MEM;
  return QMW_XML_StrBufInsert(pstBuf, pstBuf->ulLength, pszText, static_cast<u32>(n));
}

u32 QMW_XML_StrBufAssignN(QMW_XML_S_STRBUF* pstBuf, const char* pData, u32 ulCount) {
  if (!pstBuf || (!pData && ulCount)) return QMW_XML_ERR_PARAM;
  if (ulCount > UINT32_MAX - 1) return QMW_XML_ERR_NO_MEM;
  u32 ret = QMW_XML_StrBufReserve(pstBuf, ulCount);
  if (ret != QMW_XML_OK) return ret;
  if (ulCount) std::memcpy(pstBuf->pszData, pData, ulCount);
  pstBuf->ulLength = ulCount;
  pstBuf->pszData[ulCount] = '\0';
  return QMW_XML_OK;
}

u32 QMW_XML_StrBufAssign(QMW_XML_S_STRBUF* pstBuf, const char* pszText) {
  if (!pstBuf) return QMW_XML_ERR_PARAM;
  if (!pszText) {
    QMW_XML_StrBufRelease(pstBuf);
    return QMW_XML_OK;
  }
  size_t n = std::strlen(pszText);
  if (n > UINT32_MAX - 1) return QMW_XML_ERR_NO_MEM;
  return QMW_XML_StrBufAssignN(pstBuf, pszText, static_cast<u32>(n));
}
