// Typed values of elements and attributes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "middleware/xml/qmw_xml.h"
#include "xml_test_util.h"

namespace {

// Checks how element and attribute text turns into typed numbers and back. Table rows drive both
// directions: the getter test looks at the bytes written to a raw buffer, the setter test at the
// stored text and then at what the getter makes of it. The last test goes through attributes,
// where a missing name and unusable text give different codes. WithValue supplies a fresh element
// for each row, so no row sees the result of another.
QMW_XML_S_NODE* WithValue(const char* value) {
  QMW_XML_S_NODE* n = nullptr;
  EXPECT_EQ(QMW_XML_CreateNode(nullptr, nullptr, "v", value, &n), QMW_XML_OK);
  return n;
}

// Number of bytes a getter may write for the type. The default covers the 32-bit types and also
// BOOL, which is stored as a full u32.
size_t Width(u32 type) {
  switch (type) {
    case QMW_XML_TYPE_INT16:
    case QMW_XML_TYPE_UINT16:
      return 2;
    case QMW_XML_TYPE_INT8:
    case QMW_XML_TYPE_UINT8:
      return 1;
    default:
      return 4;
  }
}

// The whole text must be a decimal number within the type's range. A plus sign is accepted for
// signed types only, leading zeros do not count towards a limit, and blanks, hex and exponents are
// refused. BOOL takes 0, 1 and the lower-case words.
TEST(XmlValue, GetterConvertsWithinRangeAndWidth) {
  const struct {
    const char* text;  // null: no value
    u32 type;
    bool ok;
    i64 value;
  } cases[] = {
      {"-128", QMW_XML_TYPE_INT8, true, -128},
      {"127", QMW_XML_TYPE_INT8, true, 127},
      {"+5", QMW_XML_TYPE_INT8, true, 5},
      {"-0", QMW_XML_TYPE_INT8, true, 0},
      {"128", QMW_XML_TYPE_INT8, false, 0},
      {"-129", QMW_XML_TYPE_INT8, false, 0},
      {"255", QMW_XML_TYPE_UINT8, true, 255},
      {"000000000000000000000000000000255", QMW_XML_TYPE_UINT8, true, 255},
      {"256", QMW_XML_TYPE_UINT8, false, 0},
      {"+5", QMW_XML_TYPE_UINT8, false, 0},
      {"-1", QMW_XML_TYPE_UINT8, false, 0},
      {"-32768", QMW_XML_TYPE_INT16, true, -32768},
      {"-32769", QMW_XML_TYPE_INT16, false, 0},
      {"65535", QMW_XML_TYPE_UINT16, true, 65535},
      {"65536", QMW_XML_TYPE_UINT16, false, 0},
      {"-2147483648", QMW_XML_TYPE_INT32, true, INT32_MIN},
      {"2147483647", QMW_XML_TYPE_INT32, true, INT32_MAX},
      {"2147483648", QMW_XML_TYPE_INT32, false, 0},
      {"4294967295", QMW_XML_TYPE_UINT32, true, UINT32_MAX},
      {"4294967296", QMW_XML_TYPE_UINT32, false, 0},
      {"99999999999999999999999999", QMW_XML_TYPE_UINT32, false, 0},
      {"0", QMW_XML_TYPE_BOOL, true, 0},
      {"false", QMW_XML_TYPE_BOOL, true, 0},
      {"1", QMW_XML_TYPE_BOOL, true, 1},
      {"true", QMW_XML_TYPE_BOOL, true, 1},
      {"TRUE", QMW_XML_TYPE_BOOL, false, 0},
      {"2", QMW_XML_TYPE_BOOL, false, 0},
      {" 5", QMW_XML_TYPE_INT32, false, 0},
      {"5 ", QMW_XML_TYPE_INT32, false, 0},
      {"0x10", QMW_XML_TYPE_UINT32, false, 0},
      {"-", QMW_XML_TYPE_INT32, false, 0},
      {"1e3", QMW_XML_TYPE_INT32, false, 0},
      {nullptr, QMW_XML_TYPE_INT32, false, 0},
      {"5", 7, false, 0},
  };
  for (const auto& c : cases) {
    QMW_XML_S_NODE* n = WithValue(c.text);
    // Twice as long as the widest type and filled with a marker, so that a write that is too wide
    // shows up in the bytes behind the value.
    unsigned char out[8];
    std::memset(out, 0xEE, sizeof(out));
    u32 ret = QMW_XML_GetTypedValue(n, c.type, out);
    // A null text cannot be turned into a std::string, hence the substitute.
    const std::string what = std::string(c.text ? c.text : "(none)") + " type " + std::to_string(c.type);
    if (!c.ok) {
      EXPECT_EQ(ret, QMW_XML_ERR_PARAM) << what;
      // A refused conversion must not touch the output at all.
      for (unsigned char b : out) EXPECT_EQ(b, 0xEE) << what;
    } else {
      ASSERT_EQ(ret, QMW_XML_OK) << what;
      const size_t w = Width(c.type);
      // For INT8 only the first byte may change; the other seven still hold the marker.
      for (size_t i = w; i < sizeof(out); ++i) EXPECT_EQ(out[i], 0xEE) << what;
      i64 got = 0;
      // Copies into a variable of the exact type so that the sign survives widening: the byte 0x80
      // becomes -128 as i8 but would be 128 as u8. memcpy also avoids reading the byte buffer
      // through a pointer of another type.
      switch (c.type) {
        case QMW_XML_TYPE_INT8: { i8 v; std::memcpy(&v, out, 1); got = v; break; }
        case QMW_XML_TYPE_UINT8: { u8 v; std::memcpy(&v, out, 1); got = v; break; }
        case QMW_XML_TYPE_INT16: { i16 v; std::memcpy(&v, out, 2); got = v; break; }
        case QMW_XML_TYPE_UINT16: { u16 v; std::memcpy(&v, out, 2); got = v; break; }
        case QMW_XML_TYPE_INT32: { i32 v; std::memcpy(&v, out, 4); got = v; break; }
        // UINT32 and BOOL both arrive here; i64 holds the largest u32 without wrapping.
        default: { u32 v; std::memcpy(&v, out, 4); got = v; break; }
      }
      EXPECT_EQ(got, c.value) << what;
    }
    QMW_XML_FreeNode(n);
  }
  u32 out = 0;
  EXPECT_EQ(QMW_XML_GetTypedValue(nullptr, QMW_XML_TYPE_UINT32, &out), QMW_XML_ERR_PARAM);
}

// Uses the limits of the types, where a wrong width or sign would change the text: a u8 of 255
// read as signed would print -1.
TEST(XmlValue, SetterWritesTheDecimalTextOfTheTypedNumber) {
  const i8 s8 = -1;
  const u8 u8max = 255;
  const i16 s16 = -32768;
  const u16 u16max = 65535;
  const i32 s32 = INT32_MIN;
  const u32 u32max = UINT32_MAX;
  // Any non-zero BOOL is written as "true".
  const u32 seven = 7, zero = 0;
  const struct {
    u32 type;
    const void* value;
    const char* text;
  } cases[] = {
      {QMW_XML_TYPE_INT8, &s8, "-1"},
      {QMW_XML_TYPE_UINT8, &u8max, "255"},
      {QMW_XML_TYPE_INT16, &s16, "-32768"},
      {QMW_XML_TYPE_UINT16, &u16max, "65535"},
      {QMW_XML_TYPE_INT32, &s32, "-2147483648"},
      {QMW_XML_TYPE_UINT32, &u32max, "4294967295"},
      {QMW_XML_TYPE_BOOL, &seven, "true"},
      {QMW_XML_TYPE_BOOL, &zero, "false"},
  };
  for (const auto& c : cases) {
    QMW_XML_S_NODE* n = WithValue("old");
    ASSERT_EQ(QMW_XML_SetTypedValue(n, c.type, c.value), QMW_XML_OK) << c.text;
    EXPECT_STREQ(n->pszValue, c.text);
    // And it reads back as the same number.
    unsigned char back[4] = {0, 0, 0, 0};
    ASSERT_EQ(QMW_XML_GetTypedValue(n, c.type, back), QMW_XML_OK) << c.text;
    // BOOL is left out because 7 is stored as "true" and comes back as 1, so the bytes differ by
    // design.
    if (c.type != QMW_XML_TYPE_BOOL) {
      EXPECT_EQ(std::memcmp(back, c.value, Width(c.type)), 0) << c.text;
    }
    QMW_XML_FreeNode(n);
  }
  QMW_XML_S_NODE* n = WithValue("old");
  EXPECT_EQ(QMW_XML_SetTypedValue(n, 7, &seven), QMW_XML_ERR_PARAM);
  EXPECT_EQ(QMW_XML_SetTypedValue(n, QMW_XML_TYPE_UINT32, nullptr), QMW_XML_ERR_PARAM);
  EXPECT_EQ(QMW_XML_SetTypedValue(nullptr, QMW_XML_TYPE_UINT32, &seven), QMW_XML_ERR_PARAM);
  // None of the refused calls replaced the old value.
  EXPECT_STREQ(n->pszValue, "old");
  QMW_XML_FreeNode(n);
}

// A name that is absent gives NOT_FOUND, while an attribute whose text is no number, or is empty,
// gives PARAM.
TEST(XmlValue, AttributeAccessorsFindAddAndReplace) {
  QMW_XML_S_NODE* n = nullptr;
  ASSERT_EQ(QMW_XML_Parse("<val InstID=\"2\" type=\"UINT32\" bad=\"x\" empty=\"\"/>", &n), QMW_XML_OK);
  u32 id = 0;
  ASSERT_EQ(QMW_XML_GetAttrTypedValue(n, nullptr, "InstID", QMW_XML_TYPE_UINT32, &id), QMW_XML_OK);
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(QMW_XML_GetAttrTypedValue(n, nullptr, "NumOfInst", QMW_XML_TYPE_UINT32, &id),
            QMW_XML_ERR_NOT_FOUND);
  EXPECT_EQ(QMW_XML_GetAttrTypedValue(n, nullptr, "bad", QMW_XML_TYPE_UINT32, &id), QMW_XML_ERR_PARAM);
  EXPECT_EQ(QMW_XML_GetAttrTypedValue(n, nullptr, "empty", QMW_XML_TYPE_UINT32, &id), QMW_XML_ERR_PARAM);
  // The three failed reads left the earlier result in place.
  EXPECT_EQ(id, 2u);

  const u32 eight = 8;
  const i16 minus = -7;
  // An existing attribute is replaced where it stands, so InstID stays first; the unknown p:off is
  // added at the end of the list.
  ASSERT_EQ(QMW_XML_SetAttrTypedValue(n, nullptr, "InstID", QMW_XML_TYPE_UINT32, &eight), QMW_XML_OK);
  ASSERT_EQ(QMW_XML_SetAttrTypedValue(n, "p", "off", QMW_XML_TYPE_INT16, &minus), QMW_XML_OK);
  EXPECT_EQ(XmlDump(n), "val(InstID=\"8\" type=\"UINT32\" bad=\"x\" empty=\"\" p:off=\"-7\")");
  EXPECT_EQ(QMW_XML_SetAttrTypedValue(n, nullptr, "", QMW_XML_TYPE_UINT32, &eight), QMW_XML_ERR_PARAM);
  EXPECT_EQ(QMW_XML_SetAttrTypedValue(n, nullptr, nullptr, QMW_XML_TYPE_UINT32, &eight),
            QMW_XML_ERR_PARAM);
  // An unknown type is refused here even though the name is valid.
  EXPECT_EQ(QMW_XML_SetAttrTypedValue(n, nullptr, "x", 9, &eight), QMW_XML_ERR_PARAM);
  QMW_XML_FreeNode(n);
}

}  // namespace
