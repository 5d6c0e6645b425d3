// Decoder of the structure-to-JSON binding: parses the text with json-c and
// writes the value into a zeroed record, taking every block it needs (texts,
// nested values, list nodes, array elements) from the record's own pool. A
// failure frees the parsed JSON and the whole pool and hands out nothing.
#include <json-c/json.h>

#include <climits>
#include <cstring>

#include "middleware/data/qmw_data.h"
#include "middleware/data/qmw_data_internal.h"
#include "middleware/data/qmw_data_pool.h"
#include "shell/trace.h"

using namespace qmw_data;

namespace {

// The decode in progress: the record whose pool takes every block.
struct Decoder {
  // Blocks are taken one by one but released together with this record's pool, so a function that
  // fails halfway can return at once without undoing its allocations.
  void* pRecord;

  u32 Alloc(size_t n, void** block) const { return PoolAlloc(pRecord, n, block); }
};

// DecodeValue and DecodeMember call each other: a value hands its members on, and a member hands
// its own type back. That is why both are declared ahead, and the nesting of the descriptor sets
// the depth of the recursion.
u32 DecodeValue(const Decoder& d, const QMW_DATA_S_TYPE* type, json_object* j, void* addr,
                const QMW_DATA_S_RANGE* range, u32 length, size_t space);
u32 DecodeMember(const Decoder& d, const QMW_DATA_S_MEMBER* member, json_object* j, u8* base);

u8* Bytes(void* p) { return static_cast<u8*>(p); }

// The pointer is copied as bytes, so the slot may lie at any offset the descriptor gives without
// an alignment or aliasing assumption.
void WritePointer(void* slot, const void* p) { std::memcpy(slot, &p, sizeof(p)); }

// Stores the low bytes of v, so the caller must have checked the range first. With width 1, -1
// becomes the byte 0xFF, and 300 would be cut to 44 if it got here.
void WriteInteger(void* addr, u32 width, i64 v) {
  switch (width) {
    case 1: {
      u8 b = (u8)v;
      std::memcpy(addr, &b, 1);
      break;
    }
    case 2: {
      u16 h = (u16)v;
      std::memcpy(addr, &h, 2);
      break;
    }
    default: {
      u32 w = (u32)v;
      std::memcpy(addr, &w, 4);
      break;
    }
  }
}

// Bytes a basic conversion writes; the type's size must hold them.
size_t BasicNeed(const BasicInfo& info) {
  // DecodeBasic compares this with the type's size before writing anything. A character array
  // counts as one byte because its real room is the member's length, which is checked where the
  // text is copied.
  switch (info.eConv) {
    case CONV_BOOL: return sizeof(u32);
    case CONV_DATE: return sizeof(QMW_DATA_S_DATETIME);
    case CONV_STRING: return sizeof(char*);
    case CONV_INT:
    case CONV_UINT: return info.uiWidth;
    case CONV_CHARSET: return 1;
  }
  return 1;
}

// Whether v fits the decode limits of an integer type: INT32 the full signed
// range, INT16 -32767..32767, INT8 -127..127, UINT* 0..maximum.
bool IntegerFits(const BasicInfo& info, i64 v) {
  if (info.eConv == CONV_INT) {
    // The upper bound is tested here for every signed width, which is why the default case below
    // only needs the lower bound.
    if (v > INT32_MAX) return false;
    switch (info.uiWidth) {
      case 1: return v >= -127 && v <= 127;
      case 2: return v >= -32767 && v <= 32767;
      default: return v >= INT32_MIN;
    }
  }
  // Only unsigned conversions get past this point, so a negative value is refused before the
  // maximum of the width is looked at.
  if (v < 0) return false;
  switch (info.uiWidth) {
    case 1: return v <= UINT8_MAX;
    case 2: return v <= UINT16_MAX;
    default: return v <= (i64)UINT32_MAX;
  }
}

u32 DecodeBasic(const Decoder& d, const QMW_DATA_S_TYPE* type, json_object* j, void* addr,
                const QMW_DATA_S_RANGE* range, u32 length) {
  BasicInfo info;
  u32 rc = ClassifyBasic(type, &info);
  if (rc != QMW_DATA_OK) return rc;
  // Guards the later writes through addr: a descriptor whose size is smaller than what the
  // conversion stores would make them spill into the next member.
  if (type->uiSize < BasicNeed(info)) return QMW_DATA_ERR_SHAPE;

  switch (info.eConv) {
    case CONV_BOOL: {
      // Only JSON true and false are accepted. The numbers 0 and 1 are a kind error, and the value
      // is stored as a full 32-bit word, not as one byte.
      if (!json_object_is_type(j, json_type_boolean)) return QMW_DATA_ERR_JSON_KIND;
      u32 v = json_object_get_boolean(j) ? 1 : 0;
      std::memcpy(addr, &v, sizeof(v));
      return QMW_DATA_OK;
    }
    case CONV_CHARSET: {
      if (!json_object_is_type(j, json_type_string)) return QMW_DATA_ERR_JSON_KIND;
      size_t n = (size_t)json_object_get_string_len(j);
      // An empty text leaves the zeroed array as it is, which already reads as an empty string. It
      // therefore succeeds even when no length is known.
      if (n == 0) return QMW_DATA_OK;
      // Without a length the array's room is unknown: nothing may be copied.
      if (length == 0) return QMW_DATA_ERR_SHAPE;
      // The length includes the terminating zero: an array of 8 takes at most 7 bytes of text. The
      // count is in UTF-8 bytes, so characters outside ASCII use up more than one.
      if (n >= length) return QMW_DATA_ERR_LENGTH;
      std::memcpy(addr, json_object_get_string(j), n);
      static_cast<char*>(addr)[n] = '\0';
      return QMW_DATA_OK;
    }
    case CONV_DATE: {
      if (!json_object_is_type(j, json_type_string)) return QMW_DATA_ERR_JSON_KIND;
      size_t n = (size_t)json_object_get_string_len(j);
      // The encoder writes an empty string for a date that has no address, so it is accepted here
      // and leaves the structure zeroed instead of going through DateFromText, which refuses fewer
      // than 8 characters.
      if (n == 0) return QMW_DATA_OK;
      QMW_DATA_S_DATETIME date;
      rc = DateFromText(json_object_get_string(j), n, &date);
      if (rc != QMW_DATA_OK) return rc;
      std::memcpy(addr, &date, sizeof(date));
      return QMW_DATA_OK;
    }
    case CONV_INT:
    case CONV_UINT: {
      // A number written with a fraction or exponent, such as 5.0, is a double to json-c and is
      // refused here, even when its value is whole.
      if (!json_object_is_type(j, json_type_int)) return QMW_DATA_ERR_JSON_KIND;
      // json-c clamps an integer too large for 64 signed bits to the largest one, so it still
      // fails the range check below instead of wrapping into a valid value.
      i64 v = json_object_get_int64(j);
      if (!IntegerFits(info, v)) return QMW_DATA_ERR_RANGE;
      if (range != nullptr) {
        // Signed comparison, as the encoder does.
        i32 sv = (i32)(u32)v;
        // The limits are signed 32-bit, so a UINT32 of 3000000000 is compared as -1294967296 and
        // fails a range of 0 to 2147483647. The value stored below is still the unsigned one.
        if (sv < range->iMin || sv > range->iMax) return QMW_DATA_ERR_RANGE;
      }
      WriteInteger(addr, info.uiWidth, v);
      return QMW_DATA_OK;
    }
    case CONV_STRING: {
      if (!json_object_is_type(j, json_type_string)) return QMW_DATA_ERR_JSON_KIND;
      size_t n = (size_t)json_object_get_string_len(j);
      // For texts the range limits the length in bytes, not a value: with 1 to 16, an empty text
      // and one of 17 bytes are both refused.
      if (range != nullptr && ((i64)n < range->iMin || (i64)n > range->iMax)) return QMW_DATA_ERR_LENGTH;
      void* text = nullptr;
      // The extra byte is for the terminator, which is not written below but comes from the block
      // being zeroed. An empty text still gets its own one-byte block, so the member points to ""
      // and is not null.
      rc = d.Alloc(n + 1, &text);
      if (rc != QMW_DATA_OK) return rc;
      std::memcpy(text, json_object_get_string(j), n);
      WritePointer(addr, text);
      return QMW_DATA_OK;
    }
  }
  return QMW_DATA_ERR_SHAPE;
}

// Presence of every member's key, then the members in member order.
u32 DecodeMembers(const Decoder& d, const QMW_DATA_S_MEMBER* members, u32 count, json_object* j, void* addr) {
  if (count != 0 && members == nullptr) return QMW_DATA_ERR_SHAPE;
  // All keys are checked before the first member is decoded, so a missing key is reported ahead of
  // any bad value. Keys the descriptor doesn't know are ignored. A key whose value is JSON null
  // counts as present here and fails later on its kind.
  for (u32 i = 0; i < count; ++i) {
    if (members[i].pcJsonKey == nullptr) return QMW_DATA_ERR_SHAPE;
    if (!json_object_object_get_ex(j, members[i].pcJsonKey, nullptr)) return QMW_DATA_ERR_KEY_MISSING;
  }
  for (u32 i = 0; i < count; ++i) {
    json_object* value = json_object_object_get(j, members[i].pcJsonKey);
    u32 rc = DecodeMember(d, &members[i], value, Bytes(addr));
    if (rc != QMW_DATA_OK) return rc;
  }
  return QMW_DATA_OK;
}

u32 DecodeRecord(const Decoder& d, const QMW_DATA_S_TYPE* type, json_object* j, void* addr) {
  if (!json_object_is_type(j, json_type_object)) return QMW_DATA_ERR_JSON_KIND;
  // An empty object stands for a record without contents, as the encoder writes for a null
  // address. It skips the check for missing keys and leaves all members zero.
  if (json_object_object_length(j) == 0) return QMW_DATA_OK;
  return DecodeMembers(d, type->pstMembers, type->uiMemberNum, j, addr);
}

u32 DecodeChoice(const Decoder& d, const QMW_DATA_S_TYPE* type, json_object* j, void* addr) {
  if (!json_object_is_type(j, json_type_object)) return QMW_DATA_ERR_JSON_KIND;
  int keys = json_object_object_length(j);
  if (keys == 0) return QMW_DATA_OK;
  // A choice holds one branch at most, so two keys are an error even if both are known. No key at
  // all was accepted above and leaves the selector at 0, meaning no branch.
  if (keys > 1 || type->uiMemberNum == 0 || type->pstMembers == nullptr) return QMW_DATA_ERR_CHOICE;
  json_object_iter it;
  json_object_object_foreachC(j, it) {
    for (u32 i = 0; i < type->uiMemberNum; ++i) {
      const QMW_DATA_S_MEMBER* m = &type->pstMembers[i];
      if (m->pcJsonKey != nullptr && std::strcmp(m->pcJsonKey, it.key) == 0) {
        // Selectors count from 1 because 0 means no branch: a key matching pstMembers[2] stores 3,
        // and the encoder subtracts 1 again. The branch's offset is taken from the start of the
        // choice, the same address the selector is written to.
        u32 selector = i + 1;
        std::memcpy(addr, &selector, sizeof(selector));
        return DecodeMember(d, m, it.val, Bytes(addr));
      }
    }
    // The object has just one key, so reaching this point means that no member carries it, and the
    // function ends with the choice error.
    break;
  }
  return QMW_DATA_ERR_CHOICE;
}

// Element count of a kind-6 value and the bytes it needs: the type's size,
// larger by the elements beyond the capacity. Only as many elements as the
// JSON array really holds are counted towards the size, so a hostile count
// cannot make the decoder ask for memory the text does not justify; a count
// the array does not match fails later with 0x7700001d.
u32 VarRecordCount(const QMW_DATA_S_TYPE* type, json_object* j, i64* count, size_t* need) {
  const QMW_DATA_S_MEMBER* countMember = nullptr;
  const QMW_DATA_S_MEMBER* last = nullptr;
  u32 rc = CheckVarRecord(type, &countMember, &last);
  if (rc != QMW_DATA_OK) return rc;
  if (countMember->pcJsonKey == nullptr || last->pcJsonKey == nullptr) return QMW_DATA_ERR_VAR_DESCRIPTOR;

  json_object* value = nullptr;
  // The count has to be read from the JSON before any memory exists, because the block size
  // depends on it. DecodeMembers later decodes the same key again to fill the count member.
  if (!json_object_is_type(j, json_type_object) || !json_object_object_get_ex(j, countMember->pcJsonKey, &value)) {
    return QMW_DATA_ERR_VAR_NO_COUNT;
  }
  if (!json_object_is_type(value, json_type_int)) return QMW_DATA_ERR_VAR_COUNT_KIND;
  i64 v = json_object_get_int64(value);
  BasicInfo info;
  ClassifyBasic(MemberType(countMember), &info);
  const QMW_DATA_S_RANGE* range = countMember->pstRange;
  // The count must pass both the limits of its own integer type and the member's optional range.
  // Zero is allowed unless that range excludes it.
  if (v < 0 || !IntegerFits(info, v) || (range != nullptr && (v < range->iMin || v > range->iMax))) {
    return QMW_DATA_ERR_VAR_COUNT_RANGE;
  }

  u64 counted = (u64)v;
  json_object* array = nullptr;
  u64 present = 0;
  if (json_object_object_get_ex(j, last->pcJsonKey, &array) && json_object_is_type(array, json_type_array)) {
    present = json_object_array_length(array);
  }
  if (counted > present) counted = present;
  u64 size = type->uiSize;
  // With a type size of 16, the last member at offset 8 and elements of 4 bytes, 5 elements end at
  // 8 + 20 = 28, so 28 bytes are needed. One element ends at 12, and the size stays 16 because a
  // value never gets less than its type's size. The 64-bit arithmetic keeps the product from
  // wrapping at 32 bits.
  u64 end = (u64)last->uiOffset + counted * last->pstType->uiSize;
  if (end > size) size = end;
  *count = v;
  *need = (size_t)size;
  return QMW_DATA_OK;
}

u32 DecodeVarRecord(const Decoder& d, const QMW_DATA_S_TYPE* type, json_object* j, void* addr, size_t space) {
  i64 count = 0;
  size_t need = 0;
  // BlockSize uses the same calculation on the same JSON, so a value in a block sized there has
  // exactly the space it needs. The two must stay in step. Inline values are given only the type's
  // size.
  u32 rc = VarRecordCount(type, j, &count, &need);
  if (rc != QMW_DATA_OK) return rc;
  // A value placed inline has no room beyond the type's size.
  if (need > space) return QMW_DATA_ERR_VAR_COUNT_RANGE;

  const QMW_DATA_S_MEMBER* last = &type->pstMembers[type->uiMemberNum - 1];
  // The last member is left out because DecodeMember refuses the variable array kind. It is
  // decoded below, where the count is known.
  rc = DecodeMembers(d, type->pstMembers, type->uiMemberNum - 1, j, addr);
  if (rc != QMW_DATA_OK) return rc;

  json_object* array = nullptr;
  if (!json_object_object_get_ex(j, last->pcJsonKey, &array) || !json_object_is_type(array, json_type_array)) {
    return QMW_DATA_ERR_SHAPE;
  }
  // This has to come before the loop: VarRecordCount sized the memory by the smaller of the count
  // and the array's length, so only when both agree is there room for every element.
  if ((i64)json_object_array_length(array) != count) return QMW_DATA_ERR_VAR_ELEMENTS;
  const QMW_DATA_S_TYPE* elem = last->pstType;
  u8* base = Bytes(addr) + last->uiOffset;
  for (i64 i = 0; i < count; ++i) {
    json_object* e = json_object_array_get_idx(array, (size_t)i);
    if (e == nullptr) return QMW_DATA_ERR_SHAPE;
    rc = DecodeValue(d, elem, e, base + (size_t)i * elem->uiSize, last->pstRange, 0, elem->uiSize);
    if (rc != QMW_DATA_OK) return rc;
  }
  return QMW_DATA_OK;
}

// Bytes of a block that holds one value of `type` decoded from j.
u32 BlockSize(const QMW_DATA_S_TYPE* type, json_object* j, size_t* size) {
  if (type == nullptr) return QMW_DATA_ERR_SHAPE;
  // A variable record is the one kind whose block depends on the JSON itself. It is used for the
  // root, for list elements and for indirect members, which all get a block of their own and can
  // grow past the type's size.
  if (type->uiKind == QMW_DATA_TYPE_VAR_RECORD) {
    i64 count = 0;
    return VarRecordCount(type, j, &count, size);
  }
  if (type->uiSize == 0) return QMW_DATA_ERR_SHAPE;
  *size = type->uiSize;
  return QMW_DATA_OK;
}

u32 DecodeList(const Decoder& d, const QMW_DATA_S_TYPE* elem, const QMW_DATA_S_RANGE* range, u32 max,
               json_object* j, void* addr, size_t space) {
  if (elem == nullptr || space < sizeof(QMW_DATA_S_LIST)) return QMW_DATA_ERR_SHAPE;
  if (!json_object_is_type(j, json_type_array)) return QMW_DATA_ERR_JSON_KIND;
  size_t n = json_object_array_length(j);
  if (max != 0 && n > max) return QMW_DATA_ERR_TOO_MANY;

  QMW_DATA_S_LIST* list = static_cast<QMW_DATA_S_LIST*>(addr);
  // The list head is set up at its final address because the nodes form a ring that ends at the
  // head itself. Copying a finished head elsewhere would leave the ring pointing to the old place.
  QMW_DATA_ListInit(list);
  // A STRING element needs no block of its own: the node's data pointer is itself the slot that
  // receives the text. Other elements get a separate block, and the node points to that.
  bool direct = IsStringElement(elem);
  for (size_t i = 0; i < n; ++i) {
    json_object* e = json_object_array_get_idx(j, i);
    if (e == nullptr) return QMW_DATA_ERR_SHAPE;
    void* mem = nullptr;
    u32 rc = d.Alloc(sizeof(QMW_DATA_S_LIST_NODE), &mem);
    if (rc != QMW_DATA_OK) return rc;
    QMW_DATA_S_LIST_NODE* node = static_cast<QMW_DATA_S_LIST_NODE*>(mem);
    if (direct) {
      rc = DecodeValue(d, elem, e, &node->pData, range, 0, sizeof(node->pData));
    } else {
      size_t size = 0;
      void* block = nullptr;
      // Each element is sized from its own JSON value, so variable records of different lengths
      // can stand in one list. In an array they could not, since elements there lie a fixed
      // distance apart.
      rc = BlockSize(elem, e, &size);
      if (rc == QMW_DATA_OK) rc = d.Alloc(size, &block);
      if (rc == QMW_DATA_OK) rc = DecodeValue(d, elem, e, block, range, 0, size);
      node->pData = block;
    }
    if (rc != QMW_DATA_OK) return rc;
    QMW_DATA_ListAppend(list, node, node->pData);
  }
  return QMW_DATA_OK;
}

// count JSON elements decoded one after the other at base.
u32 DecodeElements(const Decoder& d, const QMW_DATA_S_TYPE* elem, const QMW_DATA_S_RANGE* range, json_object* j,
                   size_t count, u8* base) {
  for (size_t i = 0; i < count; ++i) {
    json_object* e = json_object_array_get_idx(j, i);
    if (e == nullptr) return QMW_DATA_ERR_SHAPE;
    // Elements lie uiSize bytes apart and get no more space than that, so a variable record with
    // more elements than its declared capacity is refused here. The length of 0 means that
    // character array elements can only be empty.
    u32 rc = DecodeValue(d, elem, e, base + i * elem->uiSize, range, 0, elem->uiSize);
    if (rc != QMW_DATA_OK) return rc;
  }
  return QMW_DATA_OK;
}

u32 DecodeCounted(const Decoder& d, const QMW_DATA_S_TYPE* elem, const QMW_DATA_S_RANGE* range, u32 max,
                  json_object* j, void* addr, size_t space) {
  if (elem == nullptr || space < sizeof(QMW_DATA_S_ARRAY)) return QMW_DATA_ERR_SHAPE;
  if (!json_object_is_type(j, json_type_array)) return QMW_DATA_ERR_JSON_KIND;
  size_t n = json_object_array_length(j);
  // The count is stored as a signed 32-bit number, so an array beyond that is refused even when
  // max is 0, which means no limit.
  if ((max != 0 && n > max) || n > INT32_MAX) return QMW_DATA_ERR_TOO_MANY;
  // The header is built here and copied to addr only after all elements succeeded. An empty array
  // stores a count of 0 and a null pointer and allocates nothing.
  QMW_DATA_S_ARRAY a = {(i32)n, nullptr};
  if (n != 0) {
    if (elem->uiSize == 0) return QMW_DATA_ERR_SHAPE;
    u32 rc = d.Alloc(n * elem->uiSize, &a.pData);
    if (rc != QMW_DATA_OK) return rc;
    rc = DecodeElements(d, elem, range, j, n, Bytes(a.pData));
    if (rc != QMW_DATA_OK) return rc;
  }
  std::memcpy(addr, &a, sizeof(a));
  return QMW_DATA_OK;
}

u32 DecodeFixed(const Decoder& d, const QMW_DATA_S_TYPE* elem, const QMW_DATA_S_RANGE* range, u32 length,
                json_object* j, void* addr) {
  if (elem == nullptr || elem->uiSize == 0) return QMW_DATA_ERR_SHAPE;
  if (!json_object_is_type(j, json_type_array)) return QMW_DATA_ERR_JSON_KIND;
  size_t n = json_object_array_length(j);
  // Fewer elements than the length are fine, and the remaining ones stay zero. Decoding 2 elements
  // into an array of 4 leaves the last 2 zeroed, and the encoder will write all 4.
  if (n > length) return QMW_DATA_ERR_TOO_MANY;
  return DecodeElements(d, elem, range, j, n, Bytes(addr));
}

// A value of `type` decoded from j into the zeroed memory at addr, which
// has `space` bytes (only a kind-6 value can need more than its type's size).
u32 DecodeValue(const Decoder& d, const QMW_DATA_S_TYPE* type, json_object* j, void* addr,
                const QMW_DATA_S_RANGE* range, u32 length, size_t space) {
  if (type == nullptr) return QMW_DATA_ERR_SHAPE;
  switch (type->uiKind) {
    case QMW_DATA_TYPE_BASIC:
      return DecodeBasic(d, type, j, addr, range, length);
    case QMW_DATA_TYPE_ALIAS: {
      const QMW_DATA_S_MEMBER* m = SoleMember(type);
      if (m == nullptr) return QMW_DATA_ERR_SHAPE;
      // The alias's own member supplies range and length, so those passed in from the outer member
      // have no effect from here on. The same holds for the array and list types below.
      return DecodeMember(d, m, j, Bytes(addr));
    }
    case QMW_DATA_TYPE_RECORD:
      return DecodeRecord(d, type, j, addr);
    case QMW_DATA_TYPE_CHOICE:
      return DecodeChoice(d, type, j, addr);
    case QMW_DATA_TYPE_ARRAY:
    case QMW_DATA_TYPE_LIST: {
      const QMW_DATA_S_MEMBER* m = SoleMember(type);
      if (m == nullptr) return QMW_DATA_ERR_SHAPE;
      if (type->uiKind == QMW_DATA_TYPE_ARRAY) {
        return DecodeCounted(d, MemberType(m), m->pstRange, m->uiLength, j, addr, type->uiSize);
      }
      return DecodeList(d, MemberType(m), m->pstRange, m->uiLength, j, addr, type->uiSize);
    }
    case QMW_DATA_TYPE_VAR_RECORD:
      return DecodeVarRecord(d, type, j, addr, space);
    default:
      return QMW_DATA_ERR_SHAPE;
  }
}

// Bytes of the block an indirect member points to.
u32 IndirectSize(const QMW_DATA_S_MEMBER* member, json_object* j, size_t* size) {
  const QMW_DATA_S_TYPE* type = MemberType(member);
  // A list or array needs just its header here, because DecodeList and DecodeCounted allocate the
  // contents themselves. A fixed array has no header, so its block must hold all elements: 4
  // elements of 12 bytes take 48.
  switch (member->uiKind) {
    case QMW_DATA_M_KIND_LIST:
      *size = sizeof(QMW_DATA_S_LIST);
      return QMW_DATA_OK;
    case QMW_DATA_M_KIND_ARRAY:
      *size = sizeof(QMW_DATA_S_ARRAY);
      return QMW_DATA_OK;
    case QMW_DATA_M_KIND_FIXED:
      if (type == nullptr || type->uiSize == 0) return QMW_DATA_ERR_SHAPE;
      *size = (size_t)member->uiLength * type->uiSize;
      return QMW_DATA_OK;
    case QMW_DATA_M_KIND_VAR_ARRAY:
      return QMW_DATA_ERR_SHAPE;
    default:
      break;
  }
  BasicInfo info;
  // The type of a character array describes a single character, so BlockSize alone would give too
  // small a block. The member's length has to be multiplied in, and without one there is no way to
  // size it.
  if (type != nullptr && type->uiKind == QMW_DATA_TYPE_BASIC && ClassifyBasic(type, &info) == QMW_DATA_OK &&
      info.eConv == CONV_CHARSET) {
    if (member->uiLength == 0 || type->uiSize == 0) return QMW_DATA_ERR_SHAPE;
    *size = (size_t)member->uiLength * type->uiSize;
    return QMW_DATA_OK;
  }
  return BlockSize(type, j, size);
}

// A member of the record at base, decoded from its JSON value j.
u32 DecodeMember(const Decoder& d, const QMW_DATA_S_MEMBER* member, json_object* j, u8* base) {
  void* addr = base + member->uiOffset;
  const QMW_DATA_S_TYPE* type = MemberType(member);
  size_t space = type != nullptr ? type->uiSize : 0;
  if (member->uiIndirect != 0) {
    void* block = nullptr;
    // The size of the new block replaces the inline size in space, so an indirect variable record
    // may exceed its type's size while an inline one may not.
    u32 rc = IndirectSize(member, j, &space);
    if (rc == QMW_DATA_OK) rc = d.Alloc(space, &block);
    if (rc != QMW_DATA_OK) return rc;
    // The member gets the block before it is filled, and from here on addr is the block, so the
    // code below treats direct and indirect members alike.
    WritePointer(addr, block);
    addr = block;
  }
  switch (member->uiKind) {
    case QMW_DATA_M_KIND_BOOL:
    case QMW_DATA_M_KIND_INT8:
    case QMW_DATA_M_KIND_UINT8:
    case QMW_DATA_M_KIND_INT16:
    case QMW_DATA_M_KIND_UINT16:
    case QMW_DATA_M_KIND_INT32:
    case QMW_DATA_M_KIND_UINT32:
    case QMW_DATA_M_KIND_STRING:
    case QMW_DATA_M_KIND_DATETIME:
    case QMW_DATA_M_KIND_CHARSET:
    case QMW_DATA_M_KIND_VALUE:
      return DecodeValue(d, type, j, addr, member->pstRange, member->uiLength, space);
    case QMW_DATA_M_KIND_LIST:
      return DecodeList(d, type, member->pstRange, member->uiLength, j, addr, sizeof(QMW_DATA_S_LIST));
    case QMW_DATA_M_KIND_ARRAY:
      return DecodeCounted(d, type, member->pstRange, member->uiLength, j, addr, sizeof(QMW_DATA_S_ARRAY));
    case QMW_DATA_M_KIND_FIXED:
      return DecodeFixed(d, type, member->pstRange, member->uiLength, j, addr);
    // A variable array ends up here too: it is valid only as the last member of a variable record,
    // which DecodeVarRecord handles itself.
    default:
      return QMW_DATA_ERR_SHAPE;
  }
}

// Parses a whole text: one JSON value, optionally surrounded by white space,
// in valid UTF-8. Returns the value (owned by the caller) or null.
json_object* ParseText(const char* text, size_t length) {
  // json-c takes the length as an int, and one more is added for the terminating zero, so INT_MAX
  // itself would already overflow.
  if (length >= (size_t)INT_MAX) return nullptr;
  json_tokener* tok = json_tokener_new_ex(JSON_TOKENER_DEFAULT_DEPTH);
  if (tok == nullptr) return nullptr;
  json_tokener_set_flags(tok, JSON_TOKENER_VALIDATE_UTF8);
  // The terminating zero is passed too, so a bare number at the end of the
  // text is complete.
  json_object* root = json_tokener_parse_ex(tok, text, (int)length + 1);
  // A text that is just null also fails here, because json-c represents JSON null by a null
  // pointer.
  bool ok = root != nullptr && json_tokener_get_error(tok) == json_tokener_success;
  if (ok) {
    // The parser stops after the first complete value, so the rest must be searched for anything
    // but white space. Otherwise "{} x" would pass as an empty object.
    for (size_t i = json_tokener_get_parse_end(tok); i < length; ++i) {
      char c = text[i];
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        ok = false;
        break;
      }
    }
  }
  json_tokener_free(tok);
  if (!ok) {
    json_object_put(root);
    return nullptr;
  }
  return root;
}

}  // namespace

u32 QMW_DATA_JsonDecode(const char* json, const QMW_DATA_S_TYPE* type, void** record) {
  if (json == nullptr || json[0] == '\0' || type == nullptr || record == nullptr) return QMW_DATA_ERR_NULL_ARG;

  size_t length = std::strlen(json);
  json_object* root = ParseText(json, length);
  if (root == nullptr) {
    TRACE_ERROR(g_ucQmwDataTraceLevel, "JSON text of %zu characters cannot be parsed\n", length);
    return QMW_DATA_ERR_PARSE;
  }

  size_t size = 0;
  void* rec = nullptr;
  // The order matters: the root is measured first, then the pool is created with a record of that
  // size, then the value is decoded into it. Each step runs only if the one before succeeded.
  u32 rc = BlockSize(type, root, &size);
  if (rc == QMW_DATA_OK) rc = PoolCreate(length, size, &rec);
  if (rc == QMW_DATA_OK) rc = DecodeValue(Decoder{rec}, type, root, rec, nullptr, 0, size);
  // The JSON can go before the result is looked at, since texts were copied into the pool and the
  // record keeps no pointer into it.
  json_object_put(root);
  if (rc != QMW_DATA_OK) {
    PoolFree(rec);
    TRACE_ERROR(g_ucQmwDataTraceLevel, "decode of %s failed: 0x%x\n", type->pcName ? type->pcName : "?", rc);
    return rc;
  }
  *record = rec;
  return QMW_DATA_OK;
}

u32 QMW_DATA_FreeData(void* record, const QMW_DATA_S_TYPE* type) {
  (void)type;
  // Texts, nested values and list nodes all came from the record's pool, so this one call releases
  // them, and the type isn't needed to walk the record. Pointers taken from the record are invalid
  // afterwards.
  PoolFree(record);
  return QMW_DATA_OK;
}
