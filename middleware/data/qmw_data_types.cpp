// The binding's fixed parts: the basic type table, the allocation hooks, the
// version text and the descriptor checks that the encoder and decoder share.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "middleware/data/qmw_data.h"
#include "middleware/data/qmw_data_internal.h"

// The table of basic types is the base for the descriptor checks: a member without a type of its
// own is mapped by its kind to a table entry, and the entry's name then selects the conversion.
// Storage goes through four atomic function pointers that start at the C library's functions and
// stay shared by the whole process. The checks only read descriptors and report by status code,
// null or false.
u8 g_ucQmwDataTraceLevel = 0;

// The entries must stay in the order of the QMW_DATA_BASIC_ indices, because the kind map below
// indexes this table. The names are working data: ClassifyBasic reads their letters, so renaming
// an entry can change its conversion.
const QMW_DATA_S_TYPE g_astQmwDataBasicTypes[QMW_DATA_BASIC_NUM] = {
    {QMW_DATA_TYPE_BASIC, "INT8", "INT8", 1, 0, nullptr},
    {QMW_DATA_TYPE_BASIC, "UINT8", "UINT8", 1, 0, nullptr},
    {QMW_DATA_TYPE_BASIC, "INT16", "INT16", 2, 0, nullptr},
    {QMW_DATA_TYPE_BASIC, "UINT16", "UINT16", 2, 0, nullptr},
    {QMW_DATA_TYPE_BASIC, "INT32", "INT32", 4, 0, nullptr},
    {QMW_DATA_TYPE_BASIC, "UINT32", "UINT32", 4, 0, nullptr},
    {QMW_DATA_TYPE_BASIC, "STRING", "STRING", (u32)sizeof(char*), 0, nullptr},
    {QMW_DATA_TYPE_BASIC, "CHARSET", "CHARSET", 1, 0, nullptr},
    {QMW_DATA_TYPE_BASIC, "DATETIME", "DATETIME", (u32)sizeof(QMW_DATA_S_DATETIME), 0, nullptr},
    {QMW_DATA_TYPE_BASIC, "BOOL", "BOOL", 4, 0, nullptr},
};

namespace {

// Each hook is replaced on its own; readers see either the old or the new
// function, never a torn pointer.
std::atomic<void* (*)(size_t)> s_pfnMalloc{std::malloc};
std::atomic<void* (*)(size_t, size_t)> s_pfnCalloc{std::calloc};
std::atomic<void (*)(void*)> s_pfnFree{std::free};
std::atomic<void* (*)(void*, size_t)> s_pfnRealloc{std::realloc};

// Member kinds 0..9 in basic-table order.
const u32 s_auiKindToBasic[QMW_DATA_M_KIND_CHARSET + 1] = {
    QMW_DATA_BASIC_BOOL,  QMW_DATA_BASIC_INT8,   QMW_DATA_BASIC_UINT8,    QMW_DATA_BASIC_INT16,
    QMW_DATA_BASIC_UINT16, QMW_DATA_BASIC_INT32, QMW_DATA_BASIC_UINT32,   QMW_DATA_BASIC_STRING,
    QMW_DATA_BASIC_DATETIME, QMW_DATA_BASIC_CHARSET,
};

}  // namespace

// Works on a zeroed copy, so a null argument restores all four defaults and a null field restores
// just that one. MemFree uses the free hook current at release, not the one current at allocation,
// so a swap while blocks are live needs functions that share a heap.
void QMW_DATA_SetMemHooks(const QMW_DATA_S_MEM_HOOKS* hooks) {
  QMW_DATA_S_MEM_HOOKS h = {};
  if (hooks != nullptr) h = *hooks;
  s_pfnMalloc.store(h.pfnMalloc != nullptr ? h.pfnMalloc : std::malloc);
  s_pfnCalloc.store(h.pfnCalloc != nullptr ? h.pfnCalloc : std::calloc);
  s_pfnFree.store(h.pfnFree != nullptr ? h.pfnFree : std::free);
  s_pfnRealloc.store(h.pfnRealloc != nullptr ? h.pfnRealloc : std::realloc);
}

const QMW_DATA_S_TYPE* QMW_DATA_GetBasicType(u32 memberKind) {
  // The kind is used directly as an index into the map, so this bound must come first.
  if (memberKind > QMW_DATA_M_KIND_CHARSET) return nullptr;
  return &g_astQmwDataBasicTypes[s_auiKindToBasic[memberKind]];
}

u32 QMW_DATA_GetVersion(char* buffer, u32 size) {
  if (buffer == nullptr) return QMW_DATA_ERR_NULL_ARG;
  // sizeof counts the terminating zero too, so the text is copied whole or the buffer is left
  // untouched.
  if (size < sizeof(QMW_DATA_VERSION)) return QMW_DATA_ERR_BUFFER;
  std::memcpy(buffer, QMW_DATA_VERSION, sizeof(QMW_DATA_VERSION));
  return QMW_DATA_OK;
}

namespace qmw_data {

void* MemAlloc(size_t size) { return s_pfnMalloc.load()(size); }
void* MemCalloc(size_t count, size_t size) { return s_pfnCalloc.load()(count, size); }
void MemFree(void* block) {
  // Null stops here, so a replacement free hook is not called with it.
  if (block != nullptr) s_pfnFree.load()(block);
}

// On failure info may be partly written: the width is already 0, and an INT or UINT name with an
// unknown width has set eConv. Use it only after QMW_DATA_OK.
u32 ClassifyBasic(const QMW_DATA_S_TYPE* type, BasicInfo* info) {
  if (type == nullptr || type->pcName == nullptr) return QMW_DATA_ERR_SHAPE;
  const char* name = type->pcName;
  size_t len = std::strlen(name);
  info->uiWidth = 0;
  switch (name[0]) {
    case 'B': info->eConv = CONV_BOOL; return QMW_DATA_OK;
    case 'C': info->eConv = CONV_CHARSET; return QMW_DATA_OK;
    case 'D': info->eConv = CONV_DATE; return QMW_DATA_OK;
    case 'S': info->eConv = CONV_STRING; return QMW_DATA_OK;
    case 'I':
    case 'U': {
      // The width letter: 4th character of "INT8"/"INT16"/"INT32", 5th of
      // "UINT8"/"UINT16"/"UINT32".
      size_t pos = name[0] == 'I' ? 3 : 4;
      // A bare "INT" has length 3, which is not above pos 3, and is refused before its terminator
      // is taken for a width letter.
      if (len <= pos) return QMW_DATA_ERR_SHAPE;
      info->eConv = name[0] == 'I' ? CONV_INT : CONV_UINT;
      switch (name[pos]) {
        // One digit decides: "UINT16" has '1' at position 4 and gives 2 bytes, while "INT64" has
        // '6' and falls to the default.
        case '8': info->uiWidth = 1; return QMW_DATA_OK;
        case '1': info->uiWidth = 2; return QMW_DATA_OK;
        case '3': info->uiWidth = 4; return QMW_DATA_OK;
        default: return QMW_DATA_ERR_SHAPE;
      }
    }
    default:
      return QMW_DATA_ERR_SHAPE;
  }
}

// A type set on the member wins over its kind. The member itself must not be null.
const QMW_DATA_S_TYPE* MemberType(const QMW_DATA_S_MEMBER* member) {
  if (member->pstType != nullptr) return member->pstType;
  return QMW_DATA_GetBasicType(member->uiKind);
}

const QMW_DATA_S_MEMBER* SoleMember(const QMW_DATA_S_TYPE* type) {
  if (type->uiMemberNum < 1 || type->pstMembers == nullptr) return nullptr;
  return &type->pstMembers[0];
}

// The outputs are written after the last check has passed, so a refused descriptor leaves both
// untouched.
u32 CheckVarRecord(const QMW_DATA_S_TYPE* type, const QMW_DATA_S_MEMBER** count,
                   const QMW_DATA_S_MEMBER** last) {
  if (type->uiMemberNum < 2 || type->pstMembers == nullptr) return QMW_DATA_ERR_VAR_DESCRIPTOR;
  const QMW_DATA_S_MEMBER* l = &type->pstMembers[type->uiMemberNum - 1];
  if (l->uiKind != QMW_DATA_M_KIND_VAR_ARRAY || l->uiIndirect != 0 || l->uiCapacity == 0) {
    return QMW_DATA_ERR_VAR_DESCRIPTOR;
  }
  // The count member's number is 1-based, with 0 meaning none, and must lie before the array. With
  // 3 members, 1 and 2 pass and reach indices 0 and 1, while 3 would be the array itself.
  if (l->uiCountMember == 0 || l->uiCountMember >= type->uiMemberNum) return QMW_DATA_ERR_VAR_DESCRIPTOR;
  const QMW_DATA_S_TYPE* elem = l->pstType;
  if (elem == nullptr || elem->uiSize == 0) return QMW_DATA_ERR_VAR_DESCRIPTOR;
  // Widening to 64 bits before the multiplication keeps a huge capacity from wrapping into a small
  // sum. Offset 8 with 10 elements of 4 bytes needs a type size of at least 48.
  if ((u64)l->uiOffset + (u64)l->uiCapacity * elem->uiSize > type->uiSize) return QMW_DATA_ERR_VAR_DESCRIPTOR;

  const QMW_DATA_S_MEMBER* c = &type->pstMembers[l->uiCountMember - 1];
  const QMW_DATA_S_TYPE* ct = MemberType(c);
  BasicInfo info;
  // The order matters: ct is tested for null before its kind is read, and info is read after
  // ClassifyBasic has succeeded.
  if (c->uiIndirect != 0 || c->uiKind > QMW_DATA_M_KIND_VALUE || ct == nullptr ||
      ct->uiKind != QMW_DATA_TYPE_BASIC || ClassifyBasic(ct, &info) != QMW_DATA_OK ||
      (info.eConv != CONV_INT && info.eConv != CONV_UINT)) {
    return QMW_DATA_ERR_VAR_DESCRIPTOR;
  }
  *count = c;
  *last = l;
  return QMW_DATA_OK;
}

bool IsStringElement(const QMW_DATA_S_TYPE* type) {
  BasicInfo info;
  return type != nullptr && type->uiKind == QMW_DATA_TYPE_BASIC && ClassifyBasic(type, &info) == QMW_DATA_OK &&
         info.eConv == CONV_STRING;
}

}  // namespace qmw_data
