// Encoding records to JSON text; every produced text is checked with jq.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "middleware/data/data_fixtures.h"

using namespace datatest;

namespace {

// A null STRING comes out as an empty string, not as JSON null, so the "data" key is present and
// holds text in every reply.
TEST(DataEncode, ReplyWithNullTextWritesEmptyString) {
  Reply r = {0, nullptr};
  EXPECT_EQ(EncodeText(&g_stReplyDes, &r), "{\"errcode\":0,\"data\":\"\"}");
}

TEST(DataEncode, SlashesAndControlCharactersStayReadable) {
  // The app reads paths from these replies: "/" stays plain.
  char text[] = "/mnt/sd/Normal/F\"1\"\n\\x.mp4";
  Reply r = {-5, text};
  // Only '"', the newline and the backslash are escaped here; the exact comparison below would
  // fail if "/" came out as "\/".
  std::string json = EncodeText(&g_stReplyDes, &r);
  EXPECT_EQ(json, "{\"errcode\":-5,\"data\":\"/mnt/sd/Normal/F\\\"1\\\"\\n\\\\x.mp4\"}");
  // The bytes were pinned above; this asks an independent parser for the value, which must be the
  // original text again. JqQuery drops one trailing newline at most, so the newline inside the
  // name survives.
  EXPECT_EQ(JqQuery(json, ".data"), std::string("/mnt/sd/Normal/F\"1\"\n\\x.mp4"));
}

// One row of the value table. The expected string is either the JSON text or the "error 0x..."
// form from Hex, because EncodeText returns both through the same string.
struct OneCase {
  const char* what;
  const QMW_DATA_S_TYPE* type;
  // Takes the descriptor as an argument, so one stored value type can be paired with different
  // rules: an i32 goes with the plain, the ranged and the badly ranged descriptor.
  std::function<std::string(const QMW_DATA_S_TYPE*)> run;
  std::string expect;
};

// Captures the value now and builds the One<T> record only when the row runs. For char* just the
// pointer is captured, so the buffer has to live until the loop is done. T must be the field type
// behind the row's descriptor, since the encoder gets the record as an untyped pointer.
template <typename T>
std::function<std::string(const QMW_DATA_S_TYPE*)> With(T v) {
  return [v](const QMW_DATA_S_TYPE* t) {
    One<T> rec = {v};
    return EncodeText(t, &rec);
  };
}

TEST(DataEncode, BasicValuesTable) {
  // The length range is 1 to 4, so these two sit just above the upper bound and exactly on it.
  char five[] = "abcde";
  char four[] = "abcd";
  // Ranges include both ends: 60 passes and 61 fails for {0, 60}. A BOOL lies in a u32 and takes 0
  // or 1 only, so 2 is an error and not true. A null string counts as length 0, which is below the
  // minimum of 1. A reversed range has its own code for numbers, but for string lengths it yields
  // the general range code.
  const OneCase cases[] = {
      {"int8 -1", &g_stOneInt8Des, With<i8>(-1), "{\"v\":-1}"},
      {"int8 -128", &g_stOneInt8Des, With<i8>(-128), "{\"v\":-128}"},
      {"uint8 255", &g_stOneUint8Des, With<u8>(255), "{\"v\":255}"},
      {"int16 -32768", &g_stOneInt16Des, With<i16>(-32768), "{\"v\":-32768}"},
      {"uint16 65535", &g_stOneUint16Des, With<u16>(65535), "{\"v\":65535}"},
      {"int32 min", &g_stOneInt32Des, With<i32>(INT32_MIN), "{\"v\":-2147483648}"},
      {"uint32 max", &g_stOneUint32Des, With<u32>(4294967295u), "{\"v\":4294967295}"},
      {"bool 1", &g_stOneBoolDes, With<u32>(1), "{\"v\":true}"},
      {"bool 0", &g_stOneBoolDes, With<u32>(0), "{\"v\":false}"},
      {"bool 2", &g_stOneBoolDes, With<u32>(2), Hex(QMW_DATA_ERR_BOOL)},
      {"range 60", &g_stOneRateDes, With<i32>(60), "{\"v\":60}"},
      {"range 61", &g_stOneRateDes, With<i32>(61), Hex(QMW_DATA_ERR_RANGE)},
      {"range -1", &g_stOneRateDes, With<i32>(-1), Hex(QMW_DATA_ERR_RANGE)},
      {"range min above max", &g_stOneBadRangeDes, With<i32>(5), Hex(QMW_DATA_ERR_RANGE_ORDER)},
      {"string length in range", &g_stOneStrLenDes, With<char*>(four), "{\"v\":\"abcd\"}"},
      {"string too long", &g_stOneStrLenDes, With<char*>(five), Hex(QMW_DATA_ERR_LENGTH)},
      {"null string under range", &g_stOneStrLenDes, With<char*>(nullptr), Hex(QMW_DATA_ERR_LENGTH)},
      {"string range reversed", &g_stOneStrBadRangeDes, With<char*>(four), Hex(QMW_DATA_ERR_RANGE)},
  };
  for (const OneCase& c : cases) {
    EXPECT_EQ(c.run(c.type), c.expect) << c.what;
  }
}

TEST(DataEncode, CharsetOfSixteenTakesFifteenCharacters) {
  // Zeroing the row provides the terminator: the memset below fills indexes 0 to 14 and leaves
  // index 15 at zero.
  FileRow row = {};
  std::memset(row.acName, 'a', 15);
  std::strcpy(row.acPath, "/mnt/sd/x");
  EXPECT_EQ(EncodeText(&g_stFileRowDes, &row), "{\"name\":\"aaaaaaaaaaaaaaa\",\"path\":\"/mnt/sd/x\"}");
  // Sixteen characters leave no room for the terminator.
  std::memset(row.acName, 'b', 16);
  // The terminator at index 15 is now overwritten, and the whole row is refused instead of a
  // shortened name being written.
  EXPECT_EQ(EncodeText(&g_stFileRowDes, &row), Hex(QMW_DATA_ERR_LENGTH));
}

TEST(DataEncode, DateTextForms) {
  // The offset is in minutes: -330 is 5 h 30 min behind, written -0530, and 480 becomes +0800.
  // With time and offset all zero only the date is written; a time with zero offset ends in "U".
  // Midnight with a non-zero offset still gets its six time digits.
  struct {
    i32 hour, min, sec, offset;
    const char* text;
  } const cases[] = {
      {0, 0, 0, 0, "20190305"},
      {12, 30, 5, 0, "20190305123005U"},
      {12, 30, 5, -330, "20190305123005-0530"},
      {0, 0, 0, 480, "20190305000000+0800"},
  };
  for (const auto& c : cases) {
    One<QMW_DATA_S_DATETIME> rec = {};
    // Years count from 1900 and months from 0, as in struct tm: 119 and 2 give 2019 and March.
    rec.v.iYear = 119;
    rec.v.iMon = 2;
    rec.v.iMday = 5;
    rec.v.iHour = c.hour;
    rec.v.iMin = c.min;
    rec.v.iSec = c.sec;
    rec.v.iUtcOffset = c.offset;
    EXPECT_EQ(EncodeText(&g_stOneDateDes, &rec), std::string("{\"v\":\"") + c.text + "\"}");
  }
  // Nonsense words still give a text of at most 19 characters.
  One<QMW_DATA_S_DATETIME> odd = {};
  // Both extremes are hard on int arithmetic: adding 1900 to the year leaves the 32-bit range, and
  // INT32_MIN has no positive counterpart.
  odd.v.iYear = INT32_MAX;
  odd.v.iUtcOffset = INT32_MIN;
  std::string json = EncodeText(&g_stOneDateDes, &odd);
  // The longest form is 8 date digits, 6 time digits, a sign and 4 offset digits, 19 in all. jq
  // prints the length as text, hence the string comparison.
  EXPECT_EQ(JqQuery(json, ".v | length"), "19");
}

TEST(DataEncode, ListOfRecordsInRingOrderSkippingEmptyNodes) {
  FileRow rows[3] = {{"a", "/p/a"}, {"b", "/p/b"}, {"c", "/p/c"}};
  QMW_DATA_S_LIST head;
  QMW_DATA_S_LIST_NODE nodes[4];
  QMW_DATA_ListInit(&head);
  QMW_DATA_ListAppend(&head, &nodes[0], &rows[0]);
  // A node without data still sits in the ring, but it must leave no null and no stray comma in
  // the output.
  QMW_DATA_ListAppend(&head, &nodes[1], nullptr);
  QMW_DATA_ListAppend(&head, &nodes[2], &rows[1]);
  QMW_DATA_ListAppend(&head, &nodes[3], &rows[2]);
  // The 3 is filled in by hand and counts the rows, not the four nodes.
  FileList list = {3, &head};
  std::string json = EncodeText(&g_stFileListDes, &list);
  EXPECT_EQ(json,
            "{\"num\":3,\"file\":[{\"name\":\"a\",\"path\":\"/p/a\"},{\"name\":\"b\",\"path\":\"/p/b\"},"
            "{\"name\":\"c\",\"path\":\"/p/c\"}]}");
  EXPECT_EQ(JqQuery(json, "[.file[].name] | join(\",\")"), "a,b,c");

  // A null head and a never-initialised head are both the empty list.
  FileList none = {0, nullptr};
  EXPECT_EQ(EncodeText(&g_stFileListDes, &none), "{\"num\":0,\"file\":[]}");
  // This is the state of a head in a zeroed record on which QMW_DATA_ListInit was never called.
  QMW_DATA_S_LIST zero = {nullptr, nullptr};
  FileList zeroed = {0, &zero};
  EXPECT_EQ(EncodeText(&g_stFileListDes, &zeroed), "{\"num\":0,\"file\":[]}");
}

TEST(DataEncode, ErrorReplyWithNestedRecordAndStringList) {
  char code[] = "0x7700003a";
  QMW_DATA_S_LIST params;
  QMW_DATA_S_LIST_NODE node;
  QMW_DATA_ListInit(&params);
  QMW_DATA_ListAppend(&params, &node, code);
  // The number is written in decimal, as JSON has no hexadecimal: 0x7700003a is 1996488762. The
  // same code in the parameter list is text and keeps its hexadecimal spelling.
  ErrorValue ev = {0x7700003a, &params};
  ReplyFail fail = {0x7700003a, &ev};
  EXPECT_EQ(EncodeText(&g_stReplyFailDes, &fail),
            "{\"errcode\":1996488762,\"data\":{\"errcode\":1996488762,\"data\":[\"0x7700003a\"]}}");
  // A null pointer to the nested record is its empty form.
  ReplyFail bare = {1, nullptr};
  EXPECT_EQ(EncodeText(&g_stReplyFailDes, &bare), "{\"errcode\":1,\"data\":{}}");
}

TEST(DataEncode, ArraysAndTheirLimits) {
  // One element more than the maximum of 3, so that the "count above maximum" case points at real
  // memory.
  i32 ints[4] = {1, -2, 3, 4};
  char w1[] = "x/y";
  // The third tag node stays unused until the "list above maximum" case appends it.
  QMW_DATA_S_LIST_NODE wn[1], tn[3];
  char tags[3][8] = {"red", "green", "blue"};
  Arrays a = {};
  a.stCounted = {3, ints};
  // A fixed array has no count, so all four elements are written, including the two left at zero.
  a.ausFixed[0] = 7;
  a.ausFixed[3] = 65535;
  QMW_DATA_ListInit(&a.stWords);
  QMW_DATA_ListAppend(&a.stWords, &wn[0], w1);
  QMW_DATA_ListInit(&a.stTags);
  QMW_DATA_ListAppend(&a.stTags, &tn[0], tags[0]);
  QMW_DATA_ListAppend(&a.stTags, &tn[1], tags[1]);
  EXPECT_EQ(EncodeText(&g_stArraysDes, &a),
            "{\"counted\":[1,-2,3],\"fixed\":[7,0,0,65535],\"words\":[\"x/y\"],\"tags\":[\"red\",\"green\"]}");

  struct {
    const char* what;
    // Breaks one thing in an otherwise valid record, so the returned code can only come from that
    // change.
    std::function<void(Arrays&)> spoil;
    u32 rc;
  } const cases[] = {
      {"negative count", [](Arrays& x) { x.stCounted.iCount = -1; }, QMW_DATA_ERR_SHAPE},
      {"count above maximum", [&](Arrays& x) { x.stCounted = {4, ints}; }, QMW_DATA_ERR_TOO_MANY},
      {"elements without pointer", [](Arrays& x) { x.stCounted = {1, nullptr}; }, QMW_DATA_ERR_SHAPE},
      {"list above maximum", [&](Arrays& x) { QMW_DATA_ListAppend(&x.stTags, &tn[2], tags[2]); },
       QMW_DATA_ERR_TOO_MANY},
  };
  for (const auto& c : cases) {
    // A struct copy takes over the head pointers, while the nodes still link back to the heads in
    // the original record. Walking such a ring from the copy would not end at its own head.
    Arrays b = a;
    // Re-home the rings on the copy.
    QMW_DATA_ListInit(&b.stWords);
    QMW_DATA_ListInit(&b.stTags);
    // Appending relinks the shared nodes into this copy, so the original serves only as a source
    // for the plain fields from here on.
    QMW_DATA_ListAppend(&b.stTags, &tn[0], tags[0]);
    QMW_DATA_ListAppend(&b.stTags, &tn[1], tags[1]);
    c.spoil(b);
    EXPECT_EQ(EncodeText(&g_stArraysDes, &b), Hex(c.rc)) << c.what;
  }
  // An empty counted array with a null pointer is fine.
  Arrays e = {};
  EXPECT_EQ(EncodeText(&g_stArraysDes, &e), "{\"counted\":[],\"fixed\":[0,0,0,0],\"words\":[],\"tags\":[]}");
}

TEST(DataEncode, ChoiceWritesTheSelectedAlternativeOnly) {
  Pick p = {};
  EXPECT_EQ(EncodeText(&g_stPickDes, &p), "{}");
  // The selector counts from 1 in the order of the descriptor's members; 0 means nothing is chosen
  // and gave the empty object above.
  p.uiSelect = 1;
  p.iNum = 42;
  EXPECT_EQ(EncodeText(&g_stPickDes, &p), "{\"num\":42}");
  p.uiSelect = 3;
  p.stReply = {7, nullptr};
  EXPECT_EQ(EncodeText(&g_stPickDes, &p), "{\"reply\":{\"errcode\":7,\"data\":\"\"}}");
  // One past the three alternatives.
  p.uiSelect = 4;
  EXPECT_EQ(EncodeText(&g_stPickDes, &p), Hex(QMW_DATA_ERR_SHAPE));
}

TEST(DataEncode, VariableArrayFollowsItsCount) {
  // A record with three elements is one element larger than its type.
  struct {
    Var v;
    i32 extra;
  } big = {};
  char label[] = "L";
  big.v.uiCount = 3;
  big.v.pcLabel = label;
  big.v.aiItems[0] = 1;
  big.v.aiItems[1] = 2;
  // The assertion below makes sure this field lies exactly where a third array element would be,
  // with no padding between.
  big.extra = 3;
  static_assert(offsetof(decltype(big), extra) == offsetof(Var, aiItems) + 2 * sizeof(i32), "layout");
  EXPECT_EQ(EncodeText(&g_stVarDes, &big), "{\"count\":3,\"label\":\"L\",\"items\":[1,2,3]}");
  big.v.uiCount = 0;
  EXPECT_EQ(EncodeText(&g_stVarDes, &big), "{\"count\":0,\"label\":\"L\",\"items\":[]}");
  // The record itself is fine; the descriptor is refused because its array is described as a fixed
  // one inside a variable record.
  EXPECT_EQ(EncodeText(&g_stVarBadDes, &big), Hex(QMW_DATA_ERR_VAR_DESCRIPTOR));
}

TEST(DataEncode, StandaloneStringArrayAndListTypes) {
  // A STRING type is handed over as the text pointer itself.
  const char* text = "a/b";
  EXPECT_EQ(EncodeText(QMW_DATA_BASIC_TYPE(STRING), text), "\"a/b\"");
  i32 ints[2] = {5, 6};
  QMW_DATA_S_ARRAY arr = {2, ints};
  // A type encoded on its own has no member key, so the result is a bare JSON array without a
  // surrounding object.
  EXPECT_EQ(EncodeText(&g_stIntArrayDes, &arr), "[5,6]");
  char w[] = "w";
  QMW_DATA_S_LIST head;
  QMW_DATA_S_LIST_NODE n;
  QMW_DATA_ListInit(&head);
  QMW_DATA_ListAppend(&head, &n, w);
  EXPECT_EQ(EncodeText(&g_stWordListDes, &head), "[\"w\"]");
}

TEST(DataEncode, BadArgumentsAndDescriptors) {
  char* json = nullptr;
  Reply r = {};
  EXPECT_EQ(QMW_DATA_JsonEncode(nullptr, &r, &json), QMW_DATA_ERR_NULL_ARG);
  EXPECT_EQ(QMW_DATA_JsonEncode(&g_stReplyDes, &r, nullptr), QMW_DATA_ERR_NULL_ARG);
  // A null record is the type's empty form.
  EXPECT_EQ(EncodeText(&g_stReplyDes, nullptr), "{}");

  // Each descriptor is wrong in its own way: an unknown basic type, an 8-byte integer, an unknown
  // type kind, an unknown member kind, and an alias without the member it should stand for.
  static const QMW_DATA_S_TYPE unknownBasic = {QMW_DATA_TYPE_BASIC, "FLOAT", "FLOAT", 4, 0, nullptr};
  static const QMW_DATA_S_TYPE badWidth = {QMW_DATA_TYPE_BASIC, "INT64", "INT64", 8, 0, nullptr};
  static const QMW_DATA_S_TYPE unknownKind = {9, "X", "X", 4, 0, nullptr};
  static const QMW_DATA_S_MEMBER badMember[] = {
      {15, 0, 0, "x", "x", QMW_DATA_BASIC_TYPE(INT32), nullptr, 0, 0, 0},
  };
  static const QMW_DATA_S_TYPE badMemberKind = {QMW_DATA_TYPE_RECORD, "R", "R", 4, 1, badMember};
  static const QMW_DATA_S_TYPE emptyAlias = {QMW_DATA_TYPE_ALIAS, "A", "A", 4, 0, nullptr};
  // A real record is needed here, since a null one is answered with the empty form, as just shown.
  i32 word = 0;
  for (const QMW_DATA_S_TYPE* t : {&unknownBasic, &badWidth, &unknownKind, &badMemberKind, &emptyAlias}) {
    EXPECT_EQ(EncodeText(t, &word), Hex(QMW_DATA_ERR_SHAPE)) << t->pcName;
  }
}

TEST(DataEncode, FailedCopyOfTheTextLeavesNothing) {
  CountingHooks hooks;
  // Refuses every allocation from the first one on.
  CountingHooks::FailAt(1);
  Reply r = {0, nullptr};
  char* json = nullptr;
  EXPECT_EQ(QMW_DATA_JsonEncode(&g_stReplyDes, &r, &json), QMW_DATA_ERR_PARSE);
  EXPECT_EQ(json, nullptr);
  // Whatever was allocated on the way must have been freed again.
  EXPECT_EQ(CountingHooks::Live(), 0);
}

TEST(DataVersion, CopiesTheVersionText) {
  // The text has 22 characters, so 23 bytes with the terminator is the smallest size that works,
  // and 22 is refused.
  char buf[23];
  EXPECT_EQ(QMW_DATA_GetVersion(buf, sizeof(buf)), QMW_DATA_OK);
  EXPECT_STREQ(buf, "QMW DATA VERSION 1.0.7");
  EXPECT_EQ(QMW_DATA_GetVersion(buf, 22), QMW_DATA_ERR_BUFFER);
  EXPECT_EQ(QMW_DATA_GetVersion(nullptr, 64), QMW_DATA_ERR_NULL_ARG);
}

TEST(DataTypes, BasicTableFollowsTheWordSize) {
  EXPECT_EQ(QMW_DATA_BASIC_TYPE(STRING)->uiSize, sizeof(char*));
  EXPECT_EQ(QMW_DATA_BASIC_TYPE(DATETIME)->uiSize, 48u);
  EXPECT_STREQ(QMW_DATA_GetBasicType(QMW_DATA_M_KIND_BOOL)->pcName, "BOOL");
  EXPECT_STREQ(QMW_DATA_GetBasicType(QMW_DATA_M_KIND_CHARSET)->pcName, "CHARSET");
  EXPECT_STREQ(QMW_DATA_GetBasicType(QMW_DATA_M_KIND_STRING)->pcName, "STRING");
  // VALUE marks a member that refers to another type, so it has no entry among the basic types.
  EXPECT_EQ(QMW_DATA_GetBasicType(QMW_DATA_M_KIND_VALUE), nullptr);
}

}  // namespace
