// Shared inner helpers of the structure-to-JSON binding: allocation through
// the hooks, basic-type classification, descriptor checks common to the
// encoder and the decoder, and the date text.
#pragma once

#include <cstddef>

#include "middleware/data/qmw_data.h"

namespace qmw_data {

// Allocation through the current hooks.
void* MemAlloc(size_t size);
void* MemCalloc(size_t count, size_t size);
void MemFree(void* block);

// The conversion a basic type's name selects.
enum BasicConv : u32 { CONV_BOOL, CONV_CHARSET, CONV_DATE, CONV_INT, CONV_UINT, CONV_STRING };

struct BasicInfo {
  BasicConv eConv;
  u32 uiWidth;  // bytes of an INT/UINT value: 1, 2 or 4
};

// Classifies a basic type by its name's first letter and width letter.
// Returns 0, or 0x77000002 for a null type or name, or an unknown name.
u32 ClassifyBasic(const QMW_DATA_S_TYPE* type, BasicInfo* info);

// The type a member converts: its own, or for kinds 0 to 9 without one the
// basic type of that kind. Null when neither exists.
const QMW_DATA_S_TYPE* MemberType(const QMW_DATA_S_MEMBER* member);

// The single member of an alias, counted-array or list type; null when the
// type has none.
const QMW_DATA_S_MEMBER* SoleMember(const QMW_DATA_S_TYPE* type);

// Checks a kind-6 descriptor: the last member is kind 14, inline, with a
// capacity and an element type of non-zero size whose capacity fits in the
// type's size; the count member is another inline member of an integer
// basic type. Returns 0 or 0x7700001e; on success *count and *last point to
// the count member and the variable-array member.
u32 CheckVarRecord(const QMW_DATA_S_TYPE* type, const QMW_DATA_S_MEMBER** count,
                   const QMW_DATA_S_MEMBER** last);

// Whether a list element of this type is stored as the node's data itself
// (a STRING) rather than through a pointer to a block.
bool IsStringElement(const QMW_DATA_S_TYPE* type);

// Date text of a date record: YYYYMMDD, YYYYMMDDhhmmssU or
// YYYYMMDDhhmmss+hhmm / -hhmm, cut to 19 characters. out holds 20 bytes.
void DateToText(const QMW_DATA_S_DATETIME* date, char out[20]);

// Reads a date text into *date. Returns 0, or 0x7700000d when the text is
// not a valid date text (date is then untouched).
u32 DateFromText(const char* text, size_t length, QMW_DATA_S_DATETIME* date);

}  // namespace qmw_data
