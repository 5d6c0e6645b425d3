// Decoding JSON text into records: kinds, ranges, lengths, dates, choices,
// lists and arrays. A successful decode is re-encoded to show what it built.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "middleware/data/data_fixtures.h"

using namespace datatest;

namespace {

// Decodes text, re-encodes the record and frees it. Returns the new text or
// "error 0x..." of the decode.
std::string RoundTrip(const QMW_DATA_S_TYPE* type, const std::string& text) {
  // An address that no record can have. It is never dereferenced; it only shows that a failed
  // decode left the caller's pointer untouched.
  void* rec = reinterpret_cast<void*>(1);
  u32 rc = QMW_DATA_JsonDecode(text.c_str(), type, &rec);
  if (rc != QMW_DATA_OK) {
    EXPECT_EQ(rec, reinterpret_cast<void*>(1)) << "no record on failure";
    return Hex(rc);
  }
  // The text is built while the record is alive, and the record is freed with the same descriptor
  // that created it.
  std::string out = EncodeText(type, rec);
  EXPECT_EQ(QMW_DATA_FreeData(rec, type), QMW_DATA_OK);
  return out;
}

// A row states either the text that comes back or the error code in hex. The two look different,
// so one string comparison covers success and failure.
struct Case {
  const QMW_DATA_S_TYPE* type;
  const char* text;
  std::string expect;  // re-encoded text, or Hex(code)
};

TEST(DataDecode, RecordsKeysAndKindsTable) {
  // Required keys are enforced once an object has at least one key. Unknown keys are skipped, and
  // the output follows the descriptor's order, not the input's. A null gives a kind error as a
  // member but a shape error as a list element. The number 1.0 does not pass as an integer.
  const Case cases[] = {
      // An empty object is a zero record, whatever members are required.
      {&g_stReplyDes, "{}", "{\"errcode\":0,\"data\":\"\"}"},
      {&g_stFileListDes, "{}", "{\"num\":0,\"file\":[]}"},
      {&g_stReplyDes, "{\"data\":\"x\",\"errcode\":3,\"extra\":[1]}", "{\"errcode\":3,\"data\":\"x\"}"},
      {&g_stFileListDes, "{\"num\":1}", Hex(QMW_DATA_ERR_KEY_MISSING)},
      // Keys are exact.
      {&g_stReplyDes, "{\"ErrCode\":0,\"data\":\"\"}", Hex(QMW_DATA_ERR_KEY_MISSING)},
      {&g_stReplyDes, "{\"errcode\":\"0\",\"data\":\"\"}", Hex(QMW_DATA_ERR_JSON_KIND)},
      {&g_stReplyDes, "{\"errcode\":0,\"data\":5}", Hex(QMW_DATA_ERR_JSON_KIND)},
      {&g_stReplyDes, "{\"errcode\":0,\"data\":null}", Hex(QMW_DATA_ERR_JSON_KIND)},
      {&g_stReplyDes, "{\"errcode\":1.0,\"data\":\"\"}", Hex(QMW_DATA_ERR_JSON_KIND)},
      {&g_stReplyDes, "[1]", Hex(QMW_DATA_ERR_JSON_KIND)},
      {&g_stReplyDes, "\"text\"", Hex(QMW_DATA_ERR_JSON_KIND)},
      {&g_stFileListDes, "{\"num\":1,\"file\":{}}", Hex(QMW_DATA_ERR_JSON_KIND)},
      {&g_stFileListDes, "{\"num\":1,\"file\":[7]}", Hex(QMW_DATA_ERR_JSON_KIND)},
      {&g_stFileListDes, "{\"num\":1,\"file\":[null]}", Hex(QMW_DATA_ERR_SHAPE)},
      {&g_stOneBoolDes, "{\"v\":true}", "{\"v\":true}"},
      {&g_stOneBoolDes, "{\"v\":1}", Hex(QMW_DATA_ERR_JSON_KIND)},
      // White space around the value is fine, escapes are decoded.
      {&g_stReplyDes, " \n{\"errcode\":0,\"data\":\"a\\/b\\u00e9\"}\r\n", "{\"errcode\":0,\"data\":\"a/b\u00e9\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundTrip(c.type, c.text), c.expect) << c.text;
  }
}

TEST(DataDecode, NumberLimitsTable) {
  // The 32-bit signed type takes its full range, unlike the two smaller ones. Two rows use
  // narrower limits from the descriptor: the rate accepts 0 to 60, and the text accepts 1 to 4
  // characters, so an empty one is refused as well.
  const Case cases[] = {
      {&g_stOneInt8Des, "{\"v\":-1}", "{\"v\":-1}"},
      {&g_stOneInt8Des, "{\"v\":127}", "{\"v\":127}"},
      {&g_stOneInt8Des, "{\"v\":128}", Hex(QMW_DATA_ERR_RANGE)},
      // The decoder's signed limits are symmetric: -128 and -32768 are refused.
      {&g_stOneInt8Des, "{\"v\":-127}", "{\"v\":-127}"},
      {&g_stOneInt8Des, "{\"v\":-128}", Hex(QMW_DATA_ERR_RANGE)},
      {&g_stOneUint8Des, "{\"v\":255}", "{\"v\":255}"},
      {&g_stOneUint8Des, "{\"v\":256}", Hex(QMW_DATA_ERR_RANGE)},
      {&g_stOneInt16Des, "{\"v\":-32767}", "{\"v\":-32767}"},
      {&g_stOneInt16Des, "{\"v\":32768}", Hex(QMW_DATA_ERR_RANGE)},
      {&g_stOneInt16Des, "{\"v\":-32768}", Hex(QMW_DATA_ERR_RANGE)},
      {&g_stOneUint16Des, "{\"v\":65535}", "{\"v\":65535}"},
      {&g_stOneUint16Des, "{\"v\":65536}", Hex(QMW_DATA_ERR_RANGE)},
      {&g_stOneUint16Des, "{\"v\":-1}", Hex(QMW_DATA_ERR_RANGE)},
      {&g_stOneInt32Des, "{\"v\":-2147483648}", "{\"v\":-2147483648}"},
      {&g_stOneInt32Des, "{\"v\":2147483647}", "{\"v\":2147483647}"},
      {&g_stOneInt32Des, "{\"v\":2147483648}", Hex(QMW_DATA_ERR_RANGE)},
      {&g_stOneInt32Des, "{\"v\":-2147483649}", Hex(QMW_DATA_ERR_RANGE)},
      {&g_stOneInt32Des, "{\"v\":99999999999999999999999}", Hex(QMW_DATA_ERR_RANGE)},
      {&g_stOneUint32Des, "{\"v\":4294967295}", "{\"v\":4294967295}"},
      {&g_stOneUint32Des, "{\"v\":-1}", Hex(QMW_DATA_ERR_RANGE)},
      {&g_stOneUint32Des, "{\"v\":4294967296}", Hex(QMW_DATA_ERR_RANGE)},
      {&g_stOneRateDes, "{\"v\":60}", "{\"v\":60}"},
      {&g_stOneRateDes, "{\"v\":61}", Hex(QMW_DATA_ERR_RANGE)},
      {&g_stOneRateDes, "{\"v\":-1}", Hex(QMW_DATA_ERR_RANGE)},
      {&g_stOneStrLenDes, "{\"v\":\"abcd\"}", "{\"v\":\"abcd\"}"},
      {&g_stOneStrLenDes, "{\"v\":\"abcde\"}", Hex(QMW_DATA_ERR_LENGTH)},
      {&g_stOneStrLenDes, "{\"v\":\"\"}", Hex(QMW_DATA_ERR_LENGTH)},
  };
  for (const Case& c : cases) {
    // The type name is printed too, because the same text appears with different types and would
    // not identify the row.
    EXPECT_EQ(RoundTrip(c.type, c.text), c.expect) << c.type->pcName << " " << c.text;
  }
}

TEST(DataDecode, UnsignedMaximumIsStoredExactly) {
  void* rec = nullptr;
  ASSERT_EQ(QMW_DATA_JsonDecode("{\"v\":4294967295}", &g_stOneUint32Des, &rec), QMW_DATA_OK);
  // Looks into the record itself. A round trip alone would also pass if decoder and encoder made
  // matching mistakes with the sign or the width.
  EXPECT_EQ(static_cast<One<u32>*>(rec)->v, 4294967295u);
  QMW_DATA_FreeData(rec, &g_stOneUint32Des);
  ASSERT_EQ(QMW_DATA_JsonDecode("{\"v\":-1}", &g_stOneInt8Des, &rec), QMW_DATA_OK);
  EXPECT_EQ(static_cast<One<i8>*>(rec)->v, -1);
  QMW_DATA_FreeData(rec, &g_stOneInt8Des);
}

TEST(DataDecode, CharsetOfSixteenTakesFifteenCharacters) {
  // The field has room for 16 bytes and the last is needed for the terminator, so 15 characters
  // fit and 16 give a length error.
  const std::string fifteen(15, 'a');
  const std::string sixteen(16, 'b');
  void* rec = nullptr;
  std::string text = "{\"name\":\"" + fifteen + "\",\"path\":\"\"}";
  ASSERT_EQ(QMW_DATA_JsonDecode(text.c_str(), &g_stFileRowDes, &rec), QMW_DATA_OK);
  FileRow* row = static_cast<FileRow*>(rec);
  EXPECT_EQ(std::string(row->acName), fifteen);
  EXPECT_EQ(row->acPath[0], '\0');
  QMW_DATA_FreeData(rec, &g_stFileRowDes);
  text = "{\"name\":\"" + sixteen + "\",\"path\":\"\"}";
  // A failed decode does not write rec, so it still holds the address freed above and must not be
  // freed again.
  EXPECT_EQ(QMW_DATA_JsonDecode(text.c_str(), &g_stFileRowDes, &rec), QMW_DATA_ERR_LENGTH);
}

TEST(DataDecode, DateTextsTable) {
  // The offset is in minutes and carries its sign: -0530 is -(5 x 60 + 30) = -330, and +1359 is 13
  // x 60 + 59 = 839. An hour part of 14 or a minute part of 60 is refused. The zone suffix is
  // accepted only after a full time, so a bare date followed by U fails.
  struct {
    const char* text;
    u32 rc;
    i32 hour, min, sec, offset;
  } const cases[] = {
      {"20190305", 0, 0, 0, 0, 0},
      {"20190305123005", 0, 12, 30, 5, 0},
      {"20190305123005U", 0, 12, 30, 5, 0},
      {"20190305123005-0530", 0, 12, 30, 5, -330},
      {"20190305235959+1359", 0, 23, 59, 59, 839},
      {"2019030", QMW_DATA_ERR_DATE, 0, 0, 0, 0},
      {"201903051", QMW_DATA_ERR_DATE, 0, 0, 0, 0},
      {"2019030512300", QMW_DATA_ERR_DATE, 0, 0, 0, 0},
      {"2019O305", QMW_DATA_ERR_DATE, 0, 0, 0, 0},
      {"20190305U", QMW_DATA_ERR_DATE, 0, 0, 0, 0},
      {"20190305123005X", QMW_DATA_ERR_DATE, 0, 0, 0, 0},
      {"20190305323005", QMW_DATA_ERR_DATE, 0, 0, 0, 0},
      {"20190305123005+1400", QMW_DATA_ERR_DATE, 0, 0, 0, 0},
      {"20190305123005+0560", QMW_DATA_ERR_DATE, 0, 0, 0, 0},
      {"20190305123005*0530", QMW_DATA_ERR_DATE, 0, 0, 0, 0},
      {"20190305123005-053", QMW_DATA_ERR_DATE, 0, 0, 0, 0},
      {"20190305123005-05300", QMW_DATA_ERR_DATE, 0, 0, 0, 0},
      {"20190305123005-05a0", QMW_DATA_ERR_DATE, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::string text = std::string("{\"v\":\"") + c.text + "\"}";
    void* rec = nullptr;
    ASSERT_EQ(QMW_DATA_JsonDecode(text.c_str(), &g_stOneDateDes, &rec), c.rc) << c.text;
    // Rows that expect an error have no record to inspect or free.
    if (c.rc != QMW_DATA_OK) continue;
    const QMW_DATA_S_DATETIME& d = static_cast<One<QMW_DATA_S_DATETIME>*>(rec)->v;
    // Years count from 1900 and months from 0, as in struct tm: 2019 becomes 119 and March becomes
    // 2. For the same reason an all-zero record is written as 19000100 further down.
    EXPECT_EQ(d.iYear, 119);
    EXPECT_EQ(d.iMon, 2);
    EXPECT_EQ(d.iMday, 5);
    EXPECT_EQ(d.iHour, c.hour) << c.text;
    EXPECT_EQ(d.iMin, c.min) << c.text;
    EXPECT_EQ(d.iSec, c.sec) << c.text;
    EXPECT_EQ(d.iUtcOffset, c.offset) << c.text;
    // The day of the week and of the year are not worked out from the date; 5 March 2019 was a
    // Tuesday and day 63, yet both stay 0. A caller who needs them has to calculate them.
    EXPECT_EQ(d.iWday, 0);
    EXPECT_EQ(d.iYday, 0);
    // As in struct tm, a negative value means that daylight saving is unknown.
    EXPECT_EQ(d.iIsDst, -1);
    QMW_DATA_FreeData(rec, &g_stOneDateDes);
  }
  // An empty date text leaves the record zero.
  EXPECT_EQ(RoundTrip(&g_stOneDateDes, "{\"v\":\"\"}"), "{\"v\":\"19000100\"}");
}

TEST(DataDecode, ListBecomesARingInArrayOrder) {
  const char* text =
      "{\"num\":3,\"file\":[{\"name\":\"a\",\"path\":\"/p/a\"},{\"name\":\"b\",\"path\":\"/p/b\"},"
      "{\"name\":\"c\",\"path\":\"/p/c\"}]}";
  void* rec = nullptr;
  ASSERT_EQ(QMW_DATA_JsonDecode(text, &g_stFileListDes, &rec), QMW_DATA_OK);
  FileList* list = static_cast<FileList*>(rec);
  ASSERT_NE(list->pstFile, nullptr);
  // The ring closes through its head, so a walk ends at this marker and not at a null pointer.
  QMW_DATA_S_LIST_NODE* end = QMW_DATA_ListEnd(list->pstFile);
  std::string forward, backward;
  for (QMW_DATA_S_LIST_NODE* n = list->pstFile->pstFirst; n != end; n = n->pstNext) {
    forward += static_cast<FileRow*>(n->pData)->acName;
  }
  // Walking backwards checks the previous links as well, which a forward walk would not notice if
  // they were wrong.
  for (QMW_DATA_S_LIST_NODE* n = list->pstFile->pstLast; n != end; n = n->pstPrev) {
    backward += static_cast<FileRow*>(n->pData)->acName;
  }
  EXPECT_EQ(forward, "abc");
  EXPECT_EQ(backward, "cba");
  EXPECT_EQ(EncodeText(&g_stFileListDes, rec), text);
  QMW_DATA_FreeData(rec, &g_stFileListDes);

  // An empty array is a ring through its head.
  ASSERT_EQ(QMW_DATA_JsonDecode("{\"num\":0,\"file\":[]}", &g_stFileListDes, &rec), QMW_DATA_OK);
  list = static_cast<FileList*>(rec);
  ASSERT_NE(list->pstFile, nullptr);
  // With no elements, both ends point at the marker, so the loops above would stop at once without
  // a special case.
  EXPECT_EQ(list->pstFile->pstFirst, QMW_DATA_ListEnd(list->pstFile));
  EXPECT_EQ(list->pstFile->pstLast, QMW_DATA_ListEnd(list->pstFile));
  QMW_DATA_FreeData(rec, &g_stFileListDes);
}

TEST(DataDecode, StringListElementsAreTheTextPointers) {
  void* rec = nullptr;
  // The nested object uses the same key names as the outer one, so this also shows that each level
  // is matched against its own descriptor.
  ASSERT_EQ(QMW_DATA_JsonDecode("{\"errcode\":5,\"data\":{\"errcode\":5,\"data\":[\"0x5\",\"b\"]}}",
                                &g_stReplyFailDes, &rec),
            QMW_DATA_OK);
  ReplyFail* fail = static_cast<ReplyFail*>(rec);
  ASSERT_NE(fail->pstError, nullptr);
  EXPECT_EQ(fail->pstError->iId, 5);
  QMW_DATA_S_LIST_NODE* first = fail->pstError->pstParams->pstFirst;
  // For a list of texts, pData is the character pointer itself. Reading it as a pointer to a
  // pointer would take the text's bytes for an address.
  EXPECT_STREQ(static_cast<char*>(first->pData), "0x5");
  EXPECT_STREQ(static_cast<char*>(first->pstNext->pData), "b");
  QMW_DATA_FreeData(rec, &g_stReplyFailDes);
}

TEST(DataDecode, ArraysTable) {
  // The counted array remembers how many elements it got, while the fixed one always writes its
  // four places: [9,8] comes back as [9,8,0,0]. One element beyond the room is an error, not a
  // cut: 3 for counted, 4 for fixed, 2 for tags. The last rows show that an array, a list or a
  // single number can also be the whole text.
  const Case cases[] = {
      {&g_stArraysDes, "{\"counted\":[1,2,3],\"fixed\":[9,8],\"words\":[\"a\",\"/b\"],\"tags\":[\"red\",\"\"]}",
       "{\"counted\":[1,2,3],\"fixed\":[9,8,0,0],\"words\":[\"a\",\"/b\"],\"tags\":[\"red\",\"\"]}"},
      {&g_stArraysDes, "{\"counted\":[1,2,3,4],\"fixed\":[],\"words\":[],\"tags\":[]}", Hex(QMW_DATA_ERR_TOO_MANY)},
      {&g_stArraysDes, "{\"counted\":[],\"fixed\":[1,2,3,4,5],\"words\":[],\"tags\":[]}",
       Hex(QMW_DATA_ERR_TOO_MANY)},
      {&g_stArraysDes, "{\"counted\":[],\"fixed\":[],\"words\":[],\"tags\":[\"a\",\"b\",\"c\"]}",
       Hex(QMW_DATA_ERR_TOO_MANY)},
      // The alias keeps the CHARSET length of 8.
      {&g_stArraysDes, "{\"counted\":[],\"fixed\":[],\"words\":[],\"tags\":[\"12345678\"]}",
       Hex(QMW_DATA_ERR_LENGTH)},
      {&g_stArraysDes, "{\"counted\":[\"1\"],\"fixed\":[],\"words\":[],\"tags\":[]}", Hex(QMW_DATA_ERR_JSON_KIND)},
      {&g_stArraysDes, "{\"counted\":{},\"fixed\":[],\"words\":[],\"tags\":[]}", Hex(QMW_DATA_ERR_JSON_KIND)},
      {&g_stArraysDes, "{\"counted\":[],\"fixed\":[65536],\"words\":[],\"tags\":[]}", Hex(QMW_DATA_ERR_RANGE)},
      {&g_stArraysDes, "{\"counted\":[null],\"fixed\":[],\"words\":[],\"tags\":[]}", Hex(QMW_DATA_ERR_SHAPE)},
      {&g_stIntArrayDes, "[4,5,6]", "[4,5,6]"},
      {&g_stIntArrayDes, "[4,5,6,7]", Hex(QMW_DATA_ERR_TOO_MANY)},
      {&g_stWordListDes, "[\"x\",\"y\"]", "[\"x\",\"y\"]"},
      {QMW_DATA_BASIC_TYPE(INT32), "-7", "-7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundTrip(c.type, c.text), c.expect) << c.text;
  }
}

TEST(DataDecode, ChoiceTable) {
  // At most one member may be present. An empty object selects none and comes back empty; two
  // members or an unknown key give the choice error, although a plain record skips unknown keys.
  const Case cases[] = {
      {&g_stPickDes, "{}", "{}"},
      {&g_stPickDes, "{\"num\":42}", "{\"num\":42}"},
      {&g_stPickDes, "{\"text\":\"t\"}", "{\"text\":\"t\"}"},
      {&g_stPickDes, "{\"reply\":{\"errcode\":1,\"data\":\"d\"}}", "{\"reply\":{\"errcode\":1,\"data\":\"d\"}}"},
      {&g_stPickDes, "{\"num\":1,\"text\":\"t\"}", Hex(QMW_DATA_ERR_CHOICE)},
      {&g_stPickDes, "{\"other\":1}", Hex(QMW_DATA_ERR_CHOICE)},
      {&g_stPickDes, "{\"num\":\"1\"}", Hex(QMW_DATA_ERR_JSON_KIND)},
      {&g_stPickDes, "[]", Hex(QMW_DATA_ERR_JSON_KIND)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundTrip(c.type, c.text), c.expect) << c.text;
  }
  void* rec = nullptr;
  ASSERT_EQ(QMW_DATA_JsonDecode("{\"text\":\"t\"}", &g_stPickDes, &rec), QMW_DATA_OK);
  // The round trips show only that decoder and encoder agree on the selector. This fixes the
  // stored number for "text" at 2.
  EXPECT_EQ(static_cast<Pick*>(rec)->uiSelect, 2u);
  QMW_DATA_FreeData(rec, &g_stPickDes);
}

TEST(DataDecode, VariableArrayTable) {
  // The count decides how large the record must be, so it is examined first. That is why even an
  // empty object fails here, although it gives a zero record for other types. The count must also
  // equal the number of items: 3 with two items is refused.
  const Case cases[] = {
      {&g_stVarDes, "{\"count\":2,\"label\":\"L\",\"items\":[1,2]}", "{\"count\":2,\"label\":\"L\",\"items\":[1,2]}"},
      {&g_stVarDes, "{\"count\":5,\"label\":\"L\",\"items\":[1,2,3,4,5]}",
       "{\"count\":5,\"label\":\"L\",\"items\":[1,2,3,4,5]}"},
      {&g_stVarDes, "{\"count\":0,\"label\":\"\",\"items\":[]}", "{\"count\":0,\"label\":\"\",\"items\":[]}"},
      {&g_stVarDes, "{}", Hex(QMW_DATA_ERR_VAR_NO_COUNT)},
      {&g_stVarDes, "[]", Hex(QMW_DATA_ERR_VAR_NO_COUNT)},
      {&g_stVarDes, "{\"count\":\"2\",\"label\":\"\",\"items\":[1,2]}", Hex(QMW_DATA_ERR_VAR_COUNT_KIND)},
      {&g_stVarDes, "{\"count\":-1,\"label\":\"\",\"items\":[]}", Hex(QMW_DATA_ERR_VAR_COUNT_RANGE)},
      {&g_stVarDes, "{\"count\":4294967296,\"label\":\"\",\"items\":[]}", Hex(QMW_DATA_ERR_VAR_COUNT_RANGE)},
      {&g_stVarDes, "{\"count\":3,\"label\":\"\",\"items\":[1,2]}", Hex(QMW_DATA_ERR_VAR_ELEMENTS)},
      // A hostile count is refused without asking for its memory.
      {&g_stVarDes, "{\"count\":4000000000,\"label\":\"\",\"items\":[1]}", Hex(QMW_DATA_ERR_VAR_ELEMENTS)},
      {&g_stVarDes, "{\"count\":1,\"label\":\"\",\"items\":{}}", Hex(QMW_DATA_ERR_SHAPE)},
      {&g_stVarDes, "{\"count\":1,\"items\":[1]}", Hex(QMW_DATA_ERR_KEY_MISSING)},
      {&g_stVarBadDes, "{\"count\":1,\"label\":\"\",\"items\":[1]}", Hex(QMW_DATA_ERR_VAR_DESCRIPTOR)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundTrip(c.type, c.text), c.expect) << c.text;
  }
}

// A kind-6 value placed inline has only its type's room; behind a pointer it
// gets a block as large as its elements need.
struct VarHolder {
  // Lies inside the holder and cannot grow: two items fit, and a third is refused with the count
  // range error.
  Var stIn;
  // Points to a block of its own, sized for its elements, so four items are accepted here.
  Var* pstOut;
};
const QMW_DATA_S_MEMBER s_astVarHolder[] = {
    QMW_DATA_M_VALUE(VarHolder, stIn, "in", &g_stVarDes),
    QMW_DATA_M_VALUE_PTR(VarHolder, pstOut, "out", &g_stVarDes),
};
const QMW_DATA_S_TYPE s_stVarHolderDes = QMW_DATA_RECORD_TYPE(VarHolder, s_astVarHolder);

// A char array whose descriptor gives no length: its room is unknown.
struct NoLength {
  // Really 8 bytes long, but the decoder knows only the descriptor, which states 0. An empty text
  // is accepted, and "abc" is refused although it would fit.
  char acName[8];
};
const QMW_DATA_S_MEMBER s_astNoLength[] = {
    QMW_DATA_MEMBER(QMW_DATA_M_KIND_CHARSET, 0, NoLength, acName, "name", QMW_DATA_BASIC_TYPE(CHARSET), nullptr, 0),
};
const QMW_DATA_S_TYPE s_stNoLengthDes = QMW_DATA_RECORD_TYPE(NoLength, s_astNoLength);

TEST(DataDecode, ValuesNeverOutgrowTheirRoom) {
  // The first two rows use the same type and differ in the inline count, 2 against 3, so the
  // refusal can only come from the room in the holder and not from the value behind the pointer.
  const Case cases[] = {
      {&s_stVarHolderDes,
       "{\"in\":{\"count\":2,\"label\":\"a\",\"items\":[1,2]},\"out\":{\"count\":4,\"label\":\"b\",\"items\":[1,2,3,4]}}",
       "{\"in\":{\"count\":2,\"label\":\"a\",\"items\":[1,2]},\"out\":{\"count\":4,\"label\":\"b\",\"items\":[1,2,3,4]}}"},
      {&s_stVarHolderDes,
       "{\"in\":{\"count\":3,\"label\":\"a\",\"items\":[1,2,3]},\"out\":{\"count\":0,\"label\":\"\",\"items\":[]}}",
       Hex(QMW_DATA_ERR_VAR_COUNT_RANGE)},
      {&s_stNoLengthDes, "{\"name\":\"\"}", "{\"name\":\"\"}"},
      {&s_stNoLengthDes, "{\"name\":\"abc\"}", Hex(QMW_DATA_ERR_SHAPE)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundTrip(c.type, c.text), c.expect) << c.text;
  }
}

TEST(DataDecode, BadArgumentsAndTexts) {
  void* rec = nullptr;
  EXPECT_EQ(QMW_DATA_JsonDecode(nullptr, &g_stReplyDes, &rec), QMW_DATA_ERR_NULL_ARG);
  // An empty text counts as a missing argument, while a text of blanks below reaches the parser
  // and gives a parse error.
  EXPECT_EQ(QMW_DATA_JsonDecode("", &g_stReplyDes, &rec), QMW_DATA_ERR_NULL_ARG);
  EXPECT_EQ(QMW_DATA_JsonDecode("{}", nullptr, &rec), QMW_DATA_ERR_NULL_ARG);
  EXPECT_EQ(QMW_DATA_JsonDecode("{}", &g_stReplyDes, nullptr), QMW_DATA_ERR_NULL_ARG);
  // Besides cut-off or doubled values, the list holds invalid UTF-8: two bytes that occur in no
  // UTF-8 text, and a lead byte without the byte that must follow. Anything but white space after
  // the first value is an error too.
  for (const char* text : {"{", "{\"errcode\":0,", "x", "{} {}", "{\"errcode\":0} trailing", "   ",
                           "{\"data\":\"\xff\xfe\"}", "{\"data\":\"\xc3\"}"}) {
    EXPECT_EQ(QMW_DATA_JsonDecode(text, &g_stReplyDes, &rec), QMW_DATA_ERR_PARSE) << text;
  }
  // Freeing a null record succeeds, so cleanup code needs no check of its own.
  EXPECT_EQ(QMW_DATA_FreeData(nullptr, &g_stReplyDes), QMW_DATA_OK);
}

}  // namespace
