/*
 * Holds the constant descriptors that tell the library how the test records are laid out, and the
 * helpers that run them. Each member table stands above the type that wraps it, and a type nested
 * in another stands above its user. Tests mostly go through EncodeText, which encodes a record,
 * frees the library's text and has jq check a copy in a temporary file, or returns the error code
 * as text. CountingHooks replaces the library's allocator with functions that share the counters
 * near the end, so that a test can stage failed allocations and see leaks.
 */
#include "middleware/data/data_fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace datatest {

namespace {

// The order of the entries is the order of the keys in the JSON text. The key is given apart from
// the field name, so pData appears as "data".
const QMW_DATA_S_MEMBER s_astReply[] = {
    QMW_DATA_M_BASIC(INT32, Reply, iErrCode, "errcode"),
    QMW_DATA_M_BASIC(STRING, Reply, pData, "data"),
};

// The text of a CHARSET lies in the record itself, so it has to fit the array together with its
// terminator.
const QMW_DATA_S_MEMBER s_astFileRow[] = {
    QMW_DATA_M_CHARSET(FileRow, acName, "name"),
    QMW_DATA_M_CHARSET(FileRow, acPath, "path"),
};

// The closing 0 is not a limit of zero elements: lists declared this way are encoded with entries
// in them, while "tags" further down has a real maximum of 2.
const QMW_DATA_S_MEMBER s_astErrorValue[] = {
    QMW_DATA_M_BASIC(INT32, ErrorValue, iId, "errcode"),
    QMW_DATA_M_LIST_PTR(ErrorValue, pstParams, "data", QMW_DATA_BASIC_TYPE(STRING), 0),
};

}  // namespace

const QMW_DATA_S_TYPE g_stReplyDes = QMW_DATA_RECORD_TYPE(Reply, s_astReply);
const QMW_DATA_S_TYPE g_stFileRowDes = QMW_DATA_RECORD_TYPE(FileRow, s_astFileRow);
const QMW_DATA_S_TYPE g_stErrorValueDes = QMW_DATA_RECORD_TYPE(ErrorValue, s_astErrorValue);

namespace {

// The number and the list are separate members, so whoever fills the record has to keep them in
// step.
const QMW_DATA_S_MEMBER s_astFileList[] = {
    QMW_DATA_M_BASIC(UINT32, FileList, uiNum, "num"),
    QMW_DATA_M_LIST_PTR(FileList, pstFile, "file", &g_stFileRowDes, 0),
};

// The nested record is reached through a pointer; a null one is written as {}.
const QMW_DATA_S_MEMBER s_astReplyFail[] = {
    QMW_DATA_M_BASIC(INT32, ReplyFail, iErrCode, "errcode"),
    QMW_DATA_M_VALUE_PTR(ReplyFail, pstError, "data", &g_stErrorValueDes),
};

}  // namespace

const QMW_DATA_S_TYPE g_stFileListDes = QMW_DATA_RECORD_TYPE(FileList, s_astFileList);
const QMW_DATA_S_TYPE g_stReplyFailDes = QMW_DATA_RECORD_TYPE(ReplyFail, s_astReplyFail);

// Minimum, then maximum, both allowed values. Basics and One<i32> share it, so a change here moves
// the limits of both.
const QMW_DATA_S_RANGE g_stRate = {0, 60};

namespace {

const QMW_DATA_S_MEMBER s_astBasics[] = {
    QMW_DATA_M_BASIC(BOOL, Basics, bFlag, "flag"),
    QMW_DATA_M_BASIC(INT8, Basics, cI8, "i8"),
    QMW_DATA_M_BASIC(UINT8, Basics, ucU8, "u8"),
    QMW_DATA_M_BASIC(INT16, Basics, sI16, "i16"),
    QMW_DATA_M_BASIC(UINT16, Basics, usU16, "u16"),
    QMW_DATA_M_RANGED(INT32, Basics, iRate, "rate", &g_stRate),
    QMW_DATA_M_BASIC(UINT32, Basics, uiU32, "u32"),
    QMW_DATA_M_BASIC(STRING, Basics, pcText, "text"),
    QMW_DATA_M_BASIC(DATETIME, Basics, stWhen, "when"),
    QMW_DATA_M_CHARSET(Basics, acName, "name"),
};

// The minimum is above the maximum on purpose, so even 5 is refused, because of the range and not
// the value.
const QMW_DATA_S_RANGE s_stBadOrder = {10, 0};
// For a STRING the bounds count characters: "abcd" passes, while "abcde" and a null string fail.
const QMW_DATA_S_RANGE s_stStrLen = {1, 4};
const QMW_DATA_S_RANGE s_stStrBad = {5, 1};

// Makes a table with the single member "v". The basic type and the C type are passed separately
// because they can differ, as with BOOL, which is stored in a u32. A null range means that no
// limits are checked.
#define ONE_MEMBERS(name, b, T, range)                                       \
  const QMW_DATA_S_MEMBER name[] = {                                         \
      QMW_DATA_M_RANGED(b, One<T>, v, "v", range),                           \
  }
ONE_MEMBERS(s_astOneInt8, INT8, i8, nullptr);
ONE_MEMBERS(s_astOneUint8, UINT8, u8, nullptr);
ONE_MEMBERS(s_astOneInt16, INT16, i16, nullptr);
ONE_MEMBERS(s_astOneUint16, UINT16, u16, nullptr);
ONE_MEMBERS(s_astOneInt32, INT32, i32, nullptr);
ONE_MEMBERS(s_astOneUint32, UINT32, u32, nullptr);
ONE_MEMBERS(s_astOneBool, BOOL, u32, nullptr);
ONE_MEMBERS(s_astOneRate, INT32, i32, &g_stRate);
ONE_MEMBERS(s_astOneBadRange, INT32, i32, &s_stBadOrder);
ONE_MEMBERS(s_astOneStrLen, STRING, char*, &s_stStrLen);
ONE_MEMBERS(s_astOneStrBad, STRING, char*, &s_stStrBad);
ONE_MEMBERS(s_astOneDate, DATETIME, QMW_DATA_S_DATETIME, nullptr);
#undef ONE_MEMBERS

// The alias's single member describes a CHARSET of 8 bytes at its start.
const QMW_DATA_S_MEMBER s_astTag[] = {
    {QMW_DATA_M_KIND_CHARSET, 0, 0, "acTag", "tag", QMW_DATA_BASIC_TYPE(CHARSET), nullptr, 8, 0, 0},
};

}  // namespace

const QMW_DATA_S_TYPE g_stBasicsDes = QMW_DATA_RECORD_TYPE(Basics, s_astBasics);
const QMW_DATA_S_TYPE g_stOneInt8Des = QMW_DATA_RECORD_TYPE(One<i8>, s_astOneInt8);
const QMW_DATA_S_TYPE g_stOneUint8Des = QMW_DATA_RECORD_TYPE(One<u8>, s_astOneUint8);
const QMW_DATA_S_TYPE g_stOneInt16Des = QMW_DATA_RECORD_TYPE(One<i16>, s_astOneInt16);
const QMW_DATA_S_TYPE g_stOneUint16Des = QMW_DATA_RECORD_TYPE(One<u16>, s_astOneUint16);
const QMW_DATA_S_TYPE g_stOneInt32Des = QMW_DATA_RECORD_TYPE(One<i32>, s_astOneInt32);
const QMW_DATA_S_TYPE g_stOneUint32Des = QMW_DATA_RECORD_TYPE(One<u32>, s_astOneUint32);
// Has the same layout as the UINT32 record; only the member table makes the encoder write true or
// false.
const QMW_DATA_S_TYPE g_stOneBoolDes = QMW_DATA_RECORD_TYPE(One<u32>, s_astOneBool);
const QMW_DATA_S_TYPE g_stOneRateDes = QMW_DATA_RECORD_TYPE(One<i32>, s_astOneRate);
const QMW_DATA_S_TYPE g_stOneBadRangeDes = QMW_DATA_RECORD_TYPE(One<i32>, s_astOneBadRange);
const QMW_DATA_S_TYPE g_stOneStrLenDes = QMW_DATA_RECORD_TYPE(One<char*>, s_astOneStrLen);
const QMW_DATA_S_TYPE g_stOneStrBadRangeDes = QMW_DATA_RECORD_TYPE(One<char*>, s_astOneStrBad);
const QMW_DATA_S_TYPE g_stOneDateDes = QMW_DATA_RECORD_TYPE(One<QMW_DATA_S_DATETIME>, s_astOneDate);
// The 8 must agree with the CHARSET size in s_astTag. An alias adds no object of its own, so a
// list of tags is written as plain strings.
const QMW_DATA_S_TYPE g_stTagDes = {QMW_DATA_TYPE_ALIAS, "TAG", "TAG", 8, 1, s_astTag};

namespace {

// Counted and listed arrays state a maximum here, 3 and 2, but "fixed" needs none because its
// length is that of the C array.
const QMW_DATA_S_MEMBER s_astArrays[] = {
    QMW_DATA_M_ARRAY(Arrays, stCounted, "counted", QMW_DATA_BASIC_TYPE(INT32), 3),
    QMW_DATA_M_FIXED(Arrays, ausFixed, "fixed", QMW_DATA_BASIC_TYPE(UINT16)),
    QMW_DATA_M_LIST(Arrays, stWords, "words", QMW_DATA_BASIC_TYPE(STRING), 0),
    QMW_DATA_M_LIST(Arrays, stTags, "tags", &g_stTagDes, 2),
};

// The position in this table is what uiSelect refers to, starting at 1, so reordering the entries
// changes which alternative a stored selector means.
const QMW_DATA_S_MEMBER s_astPick[] = {
    QMW_DATA_M_BASIC(INT32, Pick, iNum, "num"),
    QMW_DATA_M_BASIC(STRING, Pick, pcText, "text"),
    QMW_DATA_M_VALUE(Pick, stReply, "reply", &g_stReplyDes),
};

// uiCount is written as "count" and also decides how many items are read, so it must not exceed
// the memory behind the record.
const QMW_DATA_S_MEMBER s_astVar[] = {
    QMW_DATA_M_BASIC(UINT32, Var, uiCount, "count"),
    QMW_DATA_M_BASIC(STRING, Var, pcLabel, "label"),
    QMW_DATA_M_VAR_ARRAY(Var, aiItems, "items", QMW_DATA_BASIC_TYPE(INT32), 1),
};

// Matches s_astVar except that the array is declared fixed, which does not fit the variable record
// type it is wrapped in below.
const QMW_DATA_S_MEMBER s_astVarBad[] = {
    QMW_DATA_M_BASIC(UINT32, Var, uiCount, "count"),
    QMW_DATA_M_BASIC(STRING, Var, pcLabel, "label"),
    QMW_DATA_M_FIXED(Var, aiItems, "items", QMW_DATA_BASIC_TYPE(INT32)),
};

// Elements have no key in JSON, so the names are empty.
const QMW_DATA_S_MEMBER s_astIntElem[] = {
    {QMW_DATA_M_KIND_VALUE, 0, 0, "", "", QMW_DATA_BASIC_TYPE(INT32), nullptr, 3, 0, 0},
};
const QMW_DATA_S_MEMBER s_astWordElem[] = {
    {QMW_DATA_M_KIND_VALUE, 0, 0, "", "", QMW_DATA_BASIC_TYPE(STRING), nullptr, 0, 0, 0},
};

}  // namespace

const QMW_DATA_S_TYPE g_stArraysDes = QMW_DATA_RECORD_TYPE(Arrays, s_astArrays);
const QMW_DATA_S_TYPE g_stPickDes = QMW_DATA_CHOICE_TYPE(Pick, s_astPick);
const QMW_DATA_S_TYPE g_stVarDes = QMW_DATA_VAR_RECORD_TYPE(Var, s_astVar);
const QMW_DATA_S_TYPE g_stVarBadDes = QMW_DATA_VAR_RECORD_TYPE(Var, s_astVarBad);
// The size is that of the count-and-pointer struct, not of the elements it points to.
const QMW_DATA_S_TYPE g_stIntArrayDes =
    QMW_DATA_TYPE_OF(QMW_DATA_TYPE_ARRAY, "INTS", sizeof(QMW_DATA_S_ARRAY), s_astIntElem);
const QMW_DATA_S_TYPE g_stWordListDes =
    QMW_DATA_TYPE_OF(QMW_DATA_TYPE_LIST, "WORDS", sizeof(QMW_DATA_S_LIST), s_astWordElem);

namespace {

// Combines nested records stored in place with one behind a pointer, "arrays".
const QMW_DATA_S_MEMBER s_astAll[] = {
    QMW_DATA_M_VALUE(All, stBasics, "basics", &g_stBasicsDes),
    QMW_DATA_M_VALUE_PTR(All, pstArrays, "arrays", &g_stArraysDes),
    QMW_DATA_M_VALUE(All, stPick, "pick", &g_stPickDes),
    QMW_DATA_M_VALUE(All, stFiles, "files", &g_stFileListDes),
};

}  // namespace

const QMW_DATA_S_TYPE g_stAllDes = QMW_DATA_RECORD_TYPE(All, s_astAll);

namespace {

// Leaves the file in place, so the caller has to unlink it.
std::string TempFileWith(const std::string& text) {
  std::string path = ::testing::TempDir() + "qmw_data_XXXXXX";
  // mkstemp replaces the X's in the string itself, so the path returned below is the real file
  // name.
  int fd = mkstemp(&path[0]);
  EXPECT_GE(fd, 0);
  if (fd >= 0) {
    EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
  }
  return path;
}

}  // namespace

// With -e, jq also fails when the last result is false or null, so such a document counts as not
// accepted. A jq that is not installed gives false as well.
bool JqAccepts(const std::string& text) {
  std::string path = TempFileWith(text);
  std::string cmd = "jq -e . '" + path + "' >/dev/null 2>&1";
  int status = std::system(cmd.c_str());
  unlink(path.c_str());
  return status == 0;
}

// The filter is put between single quotes for the shell, so it must not contain one. Error
// messages from jq are merged into the result and show up in the failed comparison.
std::string JqQuery(const std::string& text, const std::string& filter) {
  std::string path = TempFileWith(text);
  std::string cmd = "jq -r '" + filter + "' '" + path + "' 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
  }
  unlink(path.c_str());
  // Removes the newline jq prints after its result; further ones belong to the value.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The leading word keeps the result from being mistaken for JSON text.
std::string Hex(u32 rc) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "error 0x%x", rc);
  return buf;
}

std::string EncodeText(const QMW_DATA_S_TYPE* type, const void* record) {
  char* json = nullptr;
  u32 rc = QMW_DATA_JsonEncode(type, record, &json);
  if (rc != QMW_DATA_OK) {
    // A failed call must not hand out a text, as nobody would free it.
    EXPECT_EQ(json, nullptr);
    return Hex(rc);
  }
  // Copied first, because the library's buffer is gone after the next call.
  std::string text(json);
  QMW_DATA_FreeJson(json);
  EXPECT_TRUE(JqAccepts(text)) << text;
  return text;
}

namespace {

// The hooks are plain functions without a context argument, so their state has to be global. Two
// CountingHooks objects at once would reset each other's numbers.
std::atomic<long> s_live{0};
std::atomic<long> s_calls{0};
std::atomic<long> s_failAt{0};
std::vector<size_t> s_callocLog;

// Counts the call before deciding. With a limit of 3, calls 1 and 2 pass and every later one is
// refused; 0 switches refusal off.
bool Refuse() {
  long n = ++s_calls;
  return s_failAt != 0 && n >= s_failAt;
}

void* CountMalloc(size_t size) {
  if (Refuse()) return nullptr;
  void* p = std::malloc(size);
  if (p) ++s_live;
  return p;
}
void* CountCalloc(size_t count, size_t size) {
  // Logged before the refusal check, so the sizes of refused requests are in the log too.
  s_callocLog.push_back(count * size);
  if (Refuse()) return nullptr;
  void* p = std::calloc(count, size);
  if (p) ++s_live;
  return p;
}
void CountFree(void* p) {
  // Freeing null releases nothing and must not lower the count.
  if (p) --s_live;
  std::free(p);
}
// A resized block is still one block, so the live count stays; these calls are not refused either.
void* CountRealloc(void* p, size_t size) { return std::realloc(p, size); }

}  // namespace

CountingHooks::CountingHooks() {
  s_live = 0;
  s_calls = 0;
  s_failAt = 0;
  s_callocLog.clear();
  QMW_DATA_S_MEM_HOOKS hooks = {CountMalloc, CountCalloc, CountFree, CountRealloc};
  QMW_DATA_SetMemHooks(&hooks);
}

CountingHooks::~CountingHooks() { QMW_DATA_SetMemHooks(nullptr); }

long CountingHooks::Live() { return s_live; }

// Restarts the call count, so n is counted from here and not from construction. The live count is
// left alone.
void CountingHooks::FailAt(long n) {
  s_calls = 0;
  s_failAt = n;
}

// Returns the log itself, which grows with later requests and is emptied by the next
// CountingHooks.
const std::vector<size_t>& CountingHooks::CallocLog() { return s_callocLog; }

}  // namespace datatest
