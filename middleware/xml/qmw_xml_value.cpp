// Typed access to the values of XML elements and attributes: decimal texts
// read into and written from numbers of a fixed width.
#include <cstdio>
#include <cstring>

#include "middleware/xml/qmw_xml_internal.h"

namespace {

// Converts between the decimal or boolean text stored in a node and a number whose width the
// caller names by a type code. Reading parses into 64 bits, checks the range of the type and then
// copies exactly that width to the caller's memory; writing formats into a small local buffer and
// stores a copy in the node. Elements and attributes share both paths, and an attribute is first
// looked up by prefix and name.
const size_t kMaxSignificantDigits = 24;

// Reads digits only (leading zeros ignored, at most 24 significant digits)
// up to a limit; false when anything else is in the text or it is too big.
bool ParseDigits(const char* s, u64 limit, u64* out) {
  if (!*s) return false;
  while (*s == '0' && s[1]) ++s;
  u64 v = 0;
  size_t digits = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
    if (++digits > kMaxSignificantDigits) return false;
    // v is at most limit before this step, and the callers' limits do not exceed UINT32_MAX, so
    // the product fits in 64 bits and the check below sees the true value.
    v = v * 10 + static_cast<u64>(*s - '0');
    if (v > limit) return false;
  }
  *out = v;
  return true;
}

// No sign is accepted here, so "+5" fails for unsigned types but passes for signed ones.
bool ParseUnsigned(const char* s, u64 max, u64* out) { return ParseDigits(s, max, out); }

bool ParseSigned(const char* s, i64 min, i64 max, i64* out) {
  bool neg = false;
  if (*s == '+' || *s == '-') neg = (*s++ == '-');
  u64 mag = 0;
  // The limit depends on the sign, as the negative range is one larger: for 8 bits "-128" passes
  // against 128, while "128" fails against 127. A lone sign leaves an empty text, which
  // ParseDigits rejects.
  if (!ParseDigits(s, neg ? static_cast<u64>(-min) : static_cast<u64>(max), &mag)) return false;
  *out = neg ? -static_cast<i64>(mag) : static_cast<i64>(mag);
  return true;
}

// Converts a value text to a number of the type's width in *out.
u32 Convert(const char* text, u32 type, void* out) {
  // On an error *out is left untouched. It must have room for the type's width but needs no
  // alignment, because the result is copied with memcpy.
  if (!text) return QMW_XML_ERR_PARAM;
  u64 u = 0;
  i64 i = 0;
  switch (type) {
    // A boolean takes four bytes in the caller's memory, and the words are case-sensitive.
    case QMW_XML_TYPE_BOOL: {
      u32 b;
      if (!std::strcmp(text, "0") || !std::strcmp(text, "false"))
        b = 0;
      else if (!std::strcmp(text, "1") || !std::strcmp(text, "true"))
        b = 1;
      else
        return QMW_XML_ERR_PARAM;
      std::memcpy(out, &b, sizeof(b));
      return QMW_XML_OK;
    }
    case QMW_XML_TYPE_INT32: {
      if (!ParseSigned(text, INT32_MIN, INT32_MAX, &i)) return QMW_XML_ERR_PARAM;
      i32 v = static_cast<i32>(i);
      std::memcpy(out, &v, sizeof(v));
      return QMW_XML_OK;
    }
    case QMW_XML_TYPE_UINT32: {
      if (!ParseUnsigned(text, UINT32_MAX, &u)) return QMW_XML_ERR_PARAM;
      u32 v = static_cast<u32>(u);
      std::memcpy(out, &v, sizeof(v));
      return QMW_XML_OK;
    }
    case QMW_XML_TYPE_INT16: {
      if (!ParseSigned(text, INT16_MIN, INT16_MAX, &i)) return QMW_XML_ERR_PARAM;
      i16 v = static_cast<i16>(i);
      std::memcpy(out, &v, sizeof(v));
      return QMW_XML_OK;
    }
    case QMW_XML_TYPE_UINT16: {
      if (!ParseUnsigned(text, UINT16_MAX, &u)) return QMW_XML_ERR_PARAM;
      u16 v = static_cast<u16>(u);
      std::memcpy(out, &v, sizeof(v));
      return QMW_XML_OK;
    }
    case QMW_XML_TYPE_INT8: {
      if (!ParseSigned(text, INT8_MIN, INT8_MAX, &i)) return QMW_XML_ERR_PARAM;
      i8 v = static_cast<i8>(i);
      std::memcpy(out, &v, sizeof(v));
      return QMW_XML_OK;
    }
    case QMW_XML_TYPE_UINT8: {
      if (!ParseUnsigned(text, UINT8_MAX, &u)) return QMW_XML_ERR_PARAM;
      u8 v = static_cast<u8>(u);
      std::memcpy(out, &v, sizeof(v));
      return QMW_XML_OK;
    }
    default:
      return QMW_XML_ERR_PARAM;
  }
}

// Formats the number at value, read with the type's width; false for an
// unknown type.
bool Format(u32 type, const void* value, char* text, size_t size) {
  switch (type) {
    // A non-zero number becomes "true", which Convert reads back as 1, so a stored 7 does not
    // survive the round trip.
    case QMW_XML_TYPE_BOOL: {
      u32 v;
      std::memcpy(&v, value, sizeof(v));
      std::snprintf(text, size, "%s", v ? "true" : "false");
      return true;
    }
    case QMW_XML_TYPE_INT32: {
      i32 v;
      std::memcpy(&v, value, sizeof(v));
      std::snprintf(text, size, "%d", v);
      return true;
    }
    case QMW_XML_TYPE_UINT32: {
      u32 v;
      std::memcpy(&v, value, sizeof(v));
      std::snprintf(text, size, "%u", v);
      return true;
    }
    case QMW_XML_TYPE_INT16: {
      i16 v;
      std::memcpy(&v, value, sizeof(v));
      std::snprintf(text, size, "%d", v);
      return true;
    }
    case QMW_XML_TYPE_UINT16: {
      u16 v;
      std::memcpy(&v, value, sizeof(v));
      std::snprintf(text, size, "%d", v);
      return true;
    }
    // The i8 is promoted to int for %d, so 65 is written as "65" and not as a character.
    case QMW_XML_TYPE_INT8: {
      i8 v;
      std::memcpy(&v, value, sizeof(v));
      std::snprintf(text, size, "%d", v);
      return true;
    }
    case QMW_XML_TYPE_UINT8: {
      u8 v;
      std::memcpy(&v, value, sizeof(v));
      std::snprintf(text, size, "%d", v);
      return true;
    }
    default:
      return false;
  }
}

// Replaces a node's value with a copy of text (never empty here).
u32 ReplaceValue(QMW_XML_S_NODE* node, const char* text) {
  // The new copy is made before the old value is freed, so a failure keeps the old value.
  char* copy = nullptr;
  if (XmlCopyText(text, &copy) != QMW_XML_OK) return QMW_XML_ERR_NO_MEM;
  XmlFree(node->pszValue);
  node->pszValue = copy;
  return QMW_XML_OK;
}

}  // namespace

u32 QMW_XML_GetTypedValue(const QMW_XML_S_NODE* pstNode, u32 ulType, void* pOut) {
  if (!pstNode || !pOut) return QMW_XML_ERR_PARAM;
  return Convert(pstNode->pszValue, ulType, pOut);
}

u32 QMW_XML_SetTypedValue(QMW_XML_S_NODE* pstNode, u32 ulType, const void* pValue) {
  if (!pstNode || !pValue) return QMW_XML_ERR_PARAM;
  // The longest text is "-2147483648", 11 characters and the terminator, so 16 bytes suffice.
  char text[16];
  if (!Format(ulType, pValue, text, sizeof(text))) return QMW_XML_ERR_PARAM;
  return ReplaceValue(pstNode, text);
}

u32 QMW_XML_GetAttrTypedValue(const QMW_XML_S_NODE* pstNode, const char* pszPrefix,
                              const char* pszName, u32 ulType, void* pOut) {
  if (!pstNode || !pszName || !pOut) return QMW_XML_ERR_PARAM;
  const QMW_XML_S_NODE* attr = XmlFindAttr(pstNode, pszPrefix, pszName);
  if (!attr) return QMW_XML_ERR_NOT_FOUND;
  // A missing attribute gives QMW_XML_ERR_NOT_FOUND, while one whose text is null or does not fit
  // the type gives QMW_XML_ERR_PARAM.
  return Convert(attr->pszValue, ulType, pOut);
}

u32 QMW_XML_SetAttrTypedValue(QMW_XML_S_NODE* pstNode, const char* pszPrefix,
                              const char* pszName, u32 ulType, const void* pValue) {
  if (!pstNode || !pszName || !*pszName || !pValue || pstNode->ulKind == QMW_XML_NODE_ATTR)
    return QMW_XML_ERR_PARAM;
  char text[16];
  // Formatting comes first, so an unknown type neither changes nor adds an attribute.
  if (!Format(ulType, pValue, text, sizeof(text))) return QMW_XML_ERR_PARAM;
  QMW_XML_S_NODE* attr = XmlFindAttr(pstNode, pszPrefix, pszName);
  if (attr) return ReplaceValue(attr, text);
  return QMW_XML_AddAttr(pstNode, pszPrefix, pszName, text);
}
