// Small descriptor tables covering every type and member kind of the JSON
// binding, written the way the app's command tables are, and helpers that
// check encoded texts with jq.
#pragma once

#include <string>
#include <vector>

#include "middleware/data/qmw_data.h"

namespace datatest {

// {"errcode":0,"data":"..."}
struct Reply {
  i32 iErrCode;
  char* pData;
};
extern const QMW_DATA_S_TYPE g_stReplyDes;

// A file row with two text arrays, and a list of rows behind a pointer.
struct FileRow {
  char acName[16];
  char acPath[64];
};
struct FileList {
  u32 uiNum;
  QMW_DATA_S_LIST* pstFile;
};
extern const QMW_DATA_S_TYPE g_stFileRowDes;
extern const QMW_DATA_S_TYPE g_stFileListDes;

// {"errcode":n,"data":{"errcode":n,"data":["0x..."]}}: a record behind a
// pointer holding a list of strings behind a pointer.
struct ErrorValue {
  i32 iId;
  QMW_DATA_S_LIST* pstParams;
};
struct ReplyFail {
  i32 iErrCode;
  ErrorValue* pstError;
};
extern const QMW_DATA_S_TYPE g_stErrorValueDes;
extern const QMW_DATA_S_TYPE g_stReplyFailDes;

// One member of every basic kind.
struct Basics {
  u32 bFlag;
  i8 cI8;
  u8 ucU8;
  i16 sI16;
  u16 usU16;
  i32 iRate;  // range 0..60
  u32 uiU32;
  char* pcText;
  QMW_DATA_S_DATETIME stWhen;
  char acName[16];
};
extern const QMW_DATA_S_RANGE g_stRate;
extern const QMW_DATA_S_TYPE g_stBasicsDes;

// One value "v" of one basic type, for tables of number edges.
template <typename T>
struct One {
  T v;
};
extern const QMW_DATA_S_TYPE g_stOneInt8Des, g_stOneUint8Des, g_stOneInt16Des, g_stOneUint16Des, g_stOneInt32Des,
    g_stOneUint32Des, g_stOneBoolDes, g_stOneRateDes, g_stOneBadRangeDes, g_stOneStrLenDes, g_stOneStrBadRangeDes,
    g_stOneDateDes;

// Arrays: a counted array of at most 3 INT32, a fixed array of 4 UINT16, a
// list of strings, and an inline list of alias-typed char arrays.
struct Arrays {
  QMW_DATA_S_ARRAY stCounted;
  u16 ausFixed[4];
  QMW_DATA_S_LIST stWords;
  QMW_DATA_S_LIST stTags;
};
extern const QMW_DATA_S_TYPE g_stTagDes;  // alias of CHARSET[8]
extern const QMW_DATA_S_TYPE g_stArraysDes;

// A choice between an INT32 "num", a STRING "text" and a nested Reply "reply".
struct Pick {
  u32 uiSelect;
  union {
    i32 iNum;
    char* pcText;
    Reply stReply;
  };
};
extern const QMW_DATA_S_TYPE g_stPickDes;

// A record ending in a variable array of INT32 with room for 2 in its size.
struct Var {
  u32 uiCount;
  char* pcLabel;
  i32 aiItems[2];
};
extern const QMW_DATA_S_TYPE g_stVarDes;
extern const QMW_DATA_S_TYPE g_stVarBadDes;  // last member not kind 14

// Standalone counted-array and list types (type kinds 4 and 5).
extern const QMW_DATA_S_TYPE g_stIntArrayDes;
extern const QMW_DATA_S_TYPE g_stWordListDes;

// Everything together, for round trips and mutation.
struct All {
  Basics stBasics;
  Arrays* pstArrays;
  Pick stPick;
  FileList stFiles;
};
extern const QMW_DATA_S_TYPE g_stAllDes;

// jq's verdict on a text: true when `jq -e .` accepts it.
bool JqAccepts(const std::string& text);
// Output of `jq -r <filter>` on text (without the final newline).
std::string JqQuery(const std::string& text, const std::string& filter);

// Encodes, checks the text with jq, frees it; returns the text, or
// "error 0x..." for a failed encode.
std::string EncodeText(const QMW_DATA_S_TYPE* type, const void* record);
// "error 0x..." for a result code.
std::string Hex(u32 rc);

// Allocation hooks that count live blocks and can refuse the n-th call.
struct CountingHooks {
  CountingHooks();
  ~CountingHooks();
  static long Live();
  // Refuse the n-th (1-based) allocation from now on; 0 = never.
  static void FailAt(long n);
  // Sizes asked of calloc since installation.
  static const std::vector<size_t>& CallocLog();
};

}  // namespace datatest
