// Structure-to-JSON binding ("QMW DATA VERSION 1.0.7").
//
// A plain record type is described once by a static descriptor table: its
// members with offsets, JSON keys, types, ranges and lengths. The encoder
// turns a record into compact JSON text; the decoder builds a record from JSON
// text, checking kinds, ranges and lengths, and places everything it builds
// (the record, its texts, nested values, list nodes and array elements) in
// one pool of chunks that a single QMW_DATA_FreeData call releases. JSON
// values are those of json-c. The binding keeps no state between calls, so
// any thread may encode or decode at any time.
//
// Descriptor tables are easiest written with the QMW_DATA_M_* and
// QMW_DATA_RECORD_TYPE macros at the end of this header; they take offsets
// and sizes from offsetof/sizeof, so a table stays right on every word size.
#pragma once

#include <cstddef>

#include "runtime/bsp_types.h"

#define QMW_DATA_VERSION "QMW DATA VERSION 1.0.7"

// Results of the binding (0 success). The app interface's own 0x77 codes
// start above this range.
enum QMW_DATA_E_ERR : u32 {
  QMW_DATA_OK = 0,
  QMW_DATA_ERR_NULL_ARG = 0x77000001,         // a required argument is null
  QMW_DATA_ERR_SHAPE = 0x77000002,            // bad descriptor or value shape
  QMW_DATA_ERR_PARSE = 0x77000004,            // text cannot be parsed, produced or copied
  QMW_DATA_ERR_POOL_GROW = 0x77000006,        // the record pool cannot grow
  QMW_DATA_ERR_JSON_ADD = 0x77000008,         // JSON container refused an entry; pool not created
  QMW_DATA_ERR_RANGE = 0x7700000b,            // number outside its type's or member's range
  QMW_DATA_ERR_LENGTH = 0x7700000c,           // text too long for its CHARSET / STRING length range
  QMW_DATA_ERR_DATE = 0x7700000d,             // date text not valid
  QMW_DATA_ERR_JSON_KIND = 0x7700000e,        // JSON value of the wrong kind
  QMW_DATA_ERR_KEY_MISSING = 0x7700000f,      // member key missing from a non-empty object
  QMW_DATA_ERR_JSON_NEW = 0x77000010,         // a JSON value cannot be created
  QMW_DATA_ERR_BUFFER = 0x77000014,           // caller's buffer too small
  QMW_DATA_ERR_TOO_MANY = 0x77000015,         // more elements than the maximum
  QMW_DATA_ERR_CHOICE = 0x77000017,           // choice object without exactly one known key
  QMW_DATA_ERR_BOOL = 0x77000018,             // BOOL value other than 0 and 1
  QMW_DATA_ERR_RANGE_ORDER = 0x77000019,      // number range minimum above maximum
  QMW_DATA_ERR_VAR_COUNT_KIND = 0x7700001a,   // variable-array count not a JSON integer
  QMW_DATA_ERR_VAR_NO_COUNT = 0x7700001b,     // variable-array record not an object / no count key
  QMW_DATA_ERR_VAR_COUNT_RANGE = 0x7700001c,  // variable-array count negative or out of range
  QMW_DATA_ERR_VAR_ELEMENTS = 0x7700001d,     // variable array does not hold count elements
  QMW_DATA_ERR_VAR_DESCRIPTOR = 0x7700001e,   // malformed variable-array record descriptor
};

// Type kinds (QMW_DATA_S_TYPE.uiKind).
enum QMW_DATA_E_TYPE_KIND : u32 {
  QMW_DATA_TYPE_BASIC = 0,       // one of the ten basic types, no members
  QMW_DATA_TYPE_ALIAS = 1,       // one member: the aliased type with its range and length
  QMW_DATA_TYPE_RECORD = 2,      // the record's members, in order
  QMW_DATA_TYPE_CHOICE = 3,      // the alternatives; value {u32 selector, ...}
  QMW_DATA_TYPE_ARRAY = 4,       // one member: element type, range, maximum count
  QMW_DATA_TYPE_LIST = 5,        // one member: element type, range, maximum count
  QMW_DATA_TYPE_VAR_RECORD = 6,  // record whose last member (kind 14) is a variable array
};

// Member kinds (QMW_DATA_S_MEMBER.uiKind). Kinds 0 to 9 are basic values
// converted by the member's type (a null type selects the basic type of that
// kind).
enum QMW_DATA_E_MEMBER_KIND : u32 {
  QMW_DATA_M_KIND_BOOL = 0,
  QMW_DATA_M_KIND_INT8 = 1,
  QMW_DATA_M_KIND_UINT8 = 2,
  QMW_DATA_M_KIND_INT16 = 3,
  QMW_DATA_M_KIND_UINT16 = 4,
  QMW_DATA_M_KIND_INT32 = 5,
  QMW_DATA_M_KIND_UINT32 = 6,
  QMW_DATA_M_KIND_STRING = 7,
  QMW_DATA_M_KIND_DATETIME = 8,
  QMW_DATA_M_KIND_CHARSET = 9,
  QMW_DATA_M_KIND_VALUE = 10,     // a value of the member's type (any kind)
  QMW_DATA_M_KIND_LIST = 11,      // a list (ring) of elements of the member's type
  QMW_DATA_M_KIND_ARRAY = 12,     // a counted array {i32 count, pointer}
  QMW_DATA_M_KIND_FIXED = 13,     // uiLength elements placed at the member's offset
  QMW_DATA_M_KIND_VAR_ARRAY = 14, // the variable array ending a kind-6 record
};

// A number range {minimum, maximum}; for STRING members a length range.
typedef struct QMW_DATA_S_RANGE {
  i32 iMin;
  i32 iMax;
} QMW_DATA_S_RANGE;

typedef struct QMW_DATA_S_MEMBER QMW_DATA_S_MEMBER;

// A type descriptor. pcTypeName repeats pcName.
typedef struct QMW_DATA_S_TYPE {
  u32 uiKind;                        // QMW_DATA_E_TYPE_KIND
  const char* pcName;                // basic types: "INT8" ... "BOOL"
  const char* pcTypeName;            // the same text again
  u32 uiSize;                        // bytes of one value of the type in a record
  u32 uiMemberNum;
  const QMW_DATA_S_MEMBER* pstMembers;
} QMW_DATA_S_TYPE;

// A member descriptor.
struct QMW_DATA_S_MEMBER {
  u32 uiKind;                        // QMW_DATA_E_MEMBER_KIND
  u32 uiIndirect;                    // 1: the record holds a pointer to the value
  u32 uiOffset;                      // bytes from the start of the record
  const char* pcFieldName;           // the record field's name, e.g. "iErrCode"
  const char* pcJsonKey;             // the JSON key, e.g. "errcode"
  const QMW_DATA_S_TYPE* pstType;
  const QMW_DATA_S_RANGE* pstRange;  // or null
  u32 uiLength;                      // CHARSET array size incl. terminator; fixed array
                                     // element count; list/array maximum (0 = none)
  u32 uiCountMember;                 // kind 14: 1-based index of the count member
  u32 uiCapacity;                    // kind 14: elements within the type's size
};

// Value layouts the binding reads and writes.

// List: a ring through its head. The head {last, first} stands in the ring
// as the node before the first and after the last; an empty list's head
// points to itself. pData is the element's address, or for STRING elements
// the text pointer itself.
typedef struct QMW_DATA_S_LIST_NODE {
  struct QMW_DATA_S_LIST_NODE* pstPrev;
  struct QMW_DATA_S_LIST_NODE* pstNext;
  void* pData;
} QMW_DATA_S_LIST_NODE;

typedef struct QMW_DATA_S_LIST {
  QMW_DATA_S_LIST_NODE* pstLast;
  QMW_DATA_S_LIST_NODE* pstFirst;
} QMW_DATA_S_LIST;

// Counted array: iCount elements placed one after the other at pData.
typedef struct QMW_DATA_S_ARRAY {
  i32 iCount;
  void* pData;
} QMW_DATA_S_ARRAY;

// Date record (DATETIME): twelve signed 32-bit words.
typedef struct QMW_DATA_S_DATETIME {
  i32 iSec;
  i32 iMin;
  i32 iHour;
  i32 iMday;
  i32 iMon;        // 0 to 11
  i32 iYear;       // years since 1900
  i32 iWday;
  i32 iYday;
  i32 iIsDst;
  i32 aiReserved[2];
  i32 iUtcOffset;  // minutes east of UTC
} QMW_DATA_S_DATETIME;

static_assert(sizeof(QMW_DATA_S_DATETIME) == 48, "date record is 48 bytes");

// Allocation hooks of the binding (decode pools and encoded texts).
typedef struct QMW_DATA_S_MEM_HOOKS {
  void* (*pfnMalloc)(size_t size);
  void* (*pfnCalloc)(size_t count, size_t size);
  void (*pfnFree)(void* block);
  void* (*pfnRealloc)(void* block, size_t size);
} QMW_DATA_S_MEM_HOOKS;

// Indexes of the basic type table, in table order.
enum QMW_DATA_E_BASIC : u32 {
  QMW_DATA_BASIC_INT8 = 0,
  QMW_DATA_BASIC_UINT8,
  QMW_DATA_BASIC_INT16,
  QMW_DATA_BASIC_UINT16,
  QMW_DATA_BASIC_INT32,
  QMW_DATA_BASIC_UINT32,
  QMW_DATA_BASIC_STRING,
  QMW_DATA_BASIC_CHARSET,
  QMW_DATA_BASIC_DATETIME,
  QMW_DATA_BASIC_BOOL,
  QMW_DATA_BASIC_NUM
};

// The ten basic type descriptors (kind 0). STRING is pointer-sized.
extern const QMW_DATA_S_TYPE g_astQmwDataBasicTypes[QMW_DATA_BASIC_NUM];

// Trace level of the binding (0 off, 1 ERROR, 2 DEBUG, 3 ALL).
extern u8 g_ucQmwDataTraceLevel;

// Replaces the allocation hooks; a null hooks pointer, or a null function in
// it, restores the standard function. Call at start-up before other threads
// use the binding.
void QMW_DATA_SetMemHooks(const QMW_DATA_S_MEM_HOOKS* hooks);

// The basic type that member kinds 0 to 9 stand for; null for other kinds.
const QMW_DATA_S_TYPE* QMW_DATA_GetBasicType(u32 memberKind);

// Encodes the value of `type` at `record` as compact JSON text (no white
// space, "/" written plainly). For a type whose value is a STRING, record is
// the text pointer itself; a null record encodes the type's empty form.
// Returns 0 with a new zero-terminated text in *json (the caller frees it with
// QMW_DATA_FreeJson), else a QMW_DATA_E_ERR code and *json untouched.
u32 QMW_DATA_JsonEncode(const QMW_DATA_S_TYPE* type, const void* record, char** json);

// Frees a text returned by QMW_DATA_JsonEncode; null is ignored.
void QMW_DATA_FreeJson(char* json);

// Parses `json` and builds a value of `type` in a new pool. Returns 0 with
// *record pointing to the new record (owned by the caller, released with one
// QMW_DATA_FreeData call), else a code with nothing allocated left behind.
// 0x77000001 for a null or empty text, a null type or a null record pointer.
u32 QMW_DATA_JsonDecode(const char* json, const QMW_DATA_S_TYPE* type, void** record);

// Frees the whole pool of a record returned by QMW_DATA_JsonDecode: the
// record and every text, nested value, node and element built with it. The
// type is not used; null is ignored. Returns 0.
u32 QMW_DATA_FreeData(void* record, const QMW_DATA_S_TYPE* type);

// Copies "QMW DATA VERSION 1.0.7" with its terminating zero (23 bytes) to
// buffer. 0x77000001 for a null buffer, 0x77000014 when size is below 23.
u32 QMW_DATA_GetVersion(char* buffer, u32 size);

// Ring helpers for callers that build lists to encode.

// The head's place in the ring: where a walk from pstFirst ends.
inline QMW_DATA_S_LIST_NODE* QMW_DATA_ListEnd(QMW_DATA_S_LIST* head) {
  return reinterpret_cast<QMW_DATA_S_LIST_NODE*>(head);
}
// Makes head an empty ring.
inline void QMW_DATA_ListInit(QMW_DATA_S_LIST* head) {
  head->pstLast = head->pstFirst = QMW_DATA_ListEnd(head);
}
// Appends node (owned by the caller) carrying data at the end of the ring.
inline void QMW_DATA_ListAppend(QMW_DATA_S_LIST* head, QMW_DATA_S_LIST_NODE* node, void* data) {
  QMW_DATA_S_LIST_NODE* end = QMW_DATA_ListEnd(head);
  node->pData = data;
  node->pstNext = end;
  node->pstPrev = head->pstLast;
  if (head->pstLast == end) {
    head->pstFirst = node;
  } else {
    head->pstLast->pstNext = node;
  }
  head->pstLast = node;
}

// Descriptor table helpers. R is the record type, F the field, K the JSON key.
#define QMW_DATA_BASIC_TYPE(b) (&g_astQmwDataBasicTypes[QMW_DATA_BASIC_##b])
#define QMW_DATA_FIELD_ELEMS(R, F) (sizeof(((R*)0)->F) / sizeof(((R*)0)->F[0]))

// Any member: kind, indirect flag, type, range pointer, length.
#define QMW_DATA_MEMBER(kind, ind, R, F, K, type, range, len) \
  { (kind), (ind), (u32)offsetof(R, F), #F, (K), (type), (range), (u32)(len), 0, 0 }

// Basic members inline: QMW_DATA_M_BASIC(INT32, R, F, "key").
#define QMW_DATA_M_BASIC(b, R, F, K) \
  QMW_DATA_MEMBER(QMW_DATA_M_KIND_##b, 0, R, F, K, QMW_DATA_BASIC_TYPE(b), nullptr, 0)
// A basic member with a range (numbers; for STRING a length range).
#define QMW_DATA_M_RANGED(b, R, F, K, range) \
  QMW_DATA_MEMBER(QMW_DATA_M_KIND_##b, 0, R, F, K, QMW_DATA_BASIC_TYPE(b), (range), 0)
// An inline char array; its length is the field's size.
#define QMW_DATA_M_CHARSET(R, F, K) \
  QMW_DATA_MEMBER(QMW_DATA_M_KIND_CHARSET, 0, R, F, K, QMW_DATA_BASIC_TYPE(CHARSET), nullptr, sizeof(((R*)0)->F))
// A nested value inline, or through a pointer in the record.
#define QMW_DATA_M_VALUE(R, F, K, type) \
  QMW_DATA_MEMBER(QMW_DATA_M_KIND_VALUE, 0, R, F, K, (type), nullptr, 0)
#define QMW_DATA_M_VALUE_PTR(R, F, K, type) \
  QMW_DATA_MEMBER(QMW_DATA_M_KIND_VALUE, 1, R, F, K, (type), nullptr, 0)
// A list of elements of `type` (max 0 = no maximum): inline head, or pointer to head.
#define QMW_DATA_M_LIST(R, F, K, type, max) \
  QMW_DATA_MEMBER(QMW_DATA_M_KIND_LIST, 0, R, F, K, (type), nullptr, (max))
#define QMW_DATA_M_LIST_PTR(R, F, K, type, max) \
  QMW_DATA_MEMBER(QMW_DATA_M_KIND_LIST, 1, R, F, K, (type), nullptr, (max))
// A counted array (QMW_DATA_S_ARRAY field) of elements of `type`.
#define QMW_DATA_M_ARRAY(R, F, K, type, max) \
  QMW_DATA_MEMBER(QMW_DATA_M_KIND_ARRAY, 0, R, F, K, (type), nullptr, (max))
// A fixed array field; its element count comes from the field.
#define QMW_DATA_M_FIXED(R, F, K, type) \
  QMW_DATA_MEMBER(QMW_DATA_M_KIND_FIXED, 0, R, F, K, (type), nullptr, QMW_DATA_FIELD_ELEMS(R, F))
// The variable array ending a kind-6 record; countIndex is the 1-based index
// of the member holding the element count; capacity comes from the field.
#define QMW_DATA_M_VAR_ARRAY(R, F, K, type, countIndex) \
  { QMW_DATA_M_KIND_VAR_ARRAY, 0, (u32)offsetof(R, F), #F, (K), (type), nullptr, 0, \
    (u32)(countIndex), (u32)QMW_DATA_FIELD_ELEMS(R, F) }

// Type descriptors from a member table.
#define QMW_DATA_TYPE_OF(kind, name, size, members) \
  { (kind), (name), (name), (u32)(size), (u32)BSP_ARRAY_SIZE(members), (members) }
#define QMW_DATA_RECORD_TYPE(R, members) QMW_DATA_TYPE_OF(QMW_DATA_TYPE_RECORD, #R, sizeof(R), members)
#define QMW_DATA_VAR_RECORD_TYPE(R, members) \
  QMW_DATA_TYPE_OF(QMW_DATA_TYPE_VAR_RECORD, #R, sizeof(R), members)
#define QMW_DATA_CHOICE_TYPE(R, members) QMW_DATA_TYPE_OF(QMW_DATA_TYPE_CHOICE, #R, sizeof(R), members)
