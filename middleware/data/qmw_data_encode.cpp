// Encoder of the structure-to-JSON binding: walks a value by its descriptor,
// builds json-c values and writes them as compact text. Every failure
// releases the JSON values made so far and hands out no text.
#include <json-c/json.h>

#include <cstring>

#include "middleware/data/qmw_data.h"
#include "middleware/data/qmw_data_internal.h"
#include "shell/trace.h"

using namespace qmw_data;

namespace {

// Owns a json-c value until released to a container or the caller.
class JsonHold {
 public:
  // A holder may start with null, when json-c could not create the value. The destructor then has
  // nothing to do, as json_object_put accepts null.
  explicit JsonHold(json_object* p = nullptr) : p_(p) {}
  ~JsonHold() { json_object_put(p_); }
  // Copying is ruled out because two holders would each give back the same single reference.
  JsonHold(const JsonHold&) = delete;
  JsonHold& operator=(const JsonHold&) = delete;
  json_object* get() const { return p_; }
  // Gives the reference away and clears the holder, so its destructor no longer frees the value.
  // After this the receiver must release it, on failure as well.
  json_object* release() {
    json_object* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  json_object* p_;
};

// EncodeValue and EncodeMember call each other, following nested types down, so both are declared
// ahead.
u32 EncodeValue(const QMW_DATA_S_TYPE* type, const void* addr, const QMW_DATA_S_RANGE* range, u32 length,
                json_object** out);
u32 EncodeMember(const QMW_DATA_S_MEMBER* member, const u8* base, json_object** out);

const u8* Bytes(const void* p) { return static_cast<const u8*>(p); }

const void* ReadPointer(const void* slot) {
  const void* p;
  std::memcpy(&p, slot, sizeof(p));
  return p;
}

// Hands a new value to *out, or reports that json-c could not create it.
u32 Made(json_object* value, json_object** out) {
  if (value == nullptr) return QMW_DATA_ERR_JSON_NEW;
  *out = value;
  return QMW_DATA_OK;
}

// Adds a value the caller owned to an object under key (the value is
// released on failure).
u32 ObjectAdd(json_object* object, const char* key, json_object* value) {
  // On success json-c takes over the caller's reference and the value must not be released again.
  // On failure it doesn't, which is why the value is released here and callers need no cleanup of
  // their own.
  if (json_object_object_add(object, key, value) != 0) {
    json_object_put(value);
    return QMW_DATA_ERR_JSON_ADD;
  }
  return QMW_DATA_OK;
}

u32 ArrayAdd(json_object* array, json_object* value) {
  if (json_object_array_add(array, value) != 0) {
    json_object_put(value);
    return QMW_DATA_ERR_JSON_ADD;
  }
  return QMW_DATA_OK;
}

i64 ReadInteger(const void* addr, const BasicInfo& info) {
  bool sign = info.eConv == CONV_INT;
  // The bytes are read unsigned and then reinterpreted if the type is signed: the byte 0xFF gives
  // -1 for a signed type and 255 for an unsigned one. Copying them avoids any demand on alignment.
  switch (info.uiWidth) {
    case 1: {
      u8 v;
      std::memcpy(&v, addr, 1);
      return sign ? (i64)(i8)v : (i64)v;
    }
    case 2: {
      u16 v;
      std::memcpy(&v, addr, 2);
      return sign ? (i64)(i16)v : (i64)v;
    }
    default: {
      u32 v;
      std::memcpy(&v, addr, 4);
      return sign ? (i64)(i32)v : (i64)v;
    }
  }
}

u32 EncodeBasic(const QMW_DATA_S_TYPE* type, const void* addr, const QMW_DATA_S_RANGE* range, u32 length,
                json_object** out) {
  BasicInfo info;
  u32 rc = ClassifyBasic(type, &info);
  if (rc != QMW_DATA_OK) return rc;

  switch (info.eConv) {
    case CONV_BOOL: {
      u32 v = 0;
      if (addr != nullptr) std::memcpy(&v, addr, sizeof(v));
      // A boolean is stored as a 32-bit word holding 0 or 1. Any other value, such as 2, is
      // reported as an error and not taken as true. A null address gives false.
      if (v > 1) return QMW_DATA_ERR_BOOL;
      return Made(json_object_new_boolean(v), out);
    }
    case CONV_CHARSET: {
      if (addr == nullptr) return Made(json_object_new_string(""), out);
      const char* s = static_cast<const char*>(addr);
      size_t n;
      if (length != 0) {
        // Reaching the length without finding a zero means that the text is not terminated inside
        // its array, so an array of 8 can give at most 7 bytes. With no length, the text itself
        // must be terminated.
        n = strnlen(s, length);
        if (n >= length) return QMW_DATA_ERR_LENGTH;
      } else {
        n = std::strlen(s);
      }
      return Made(json_object_new_string_len(s, (int)n), out);
    }
    case CONV_DATE: {
      if (addr == nullptr) return Made(json_object_new_string(""), out);
      QMW_DATA_S_DATETIME d;
      std::memcpy(&d, addr, sizeof(d));
      // The longest form, such as 20240105090700-0130 for an offset of -90 minutes, has 19
      // characters and leaves one byte for the terminator.
      char text[20];
      DateToText(&d, text);
      return Made(json_object_new_string(text), out);
    }
    case CONV_INT:
    case CONV_UINT: {
      i64 v = 0;
      // The range is checked only for a value that exists: a null address gives 0 even when the
      // range is 1 to 10.
      if (addr != nullptr) {
        v = ReadInteger(addr, info);
        if (range != nullptr) {
          // Reversed limits are a mistake in the descriptor and get their own code, so they can be
          // told apart from a value outside valid limits.
          if (range->iMin > range->iMax) return QMW_DATA_ERR_RANGE_ORDER;
          // Signed comparison: a UINT32 above 2^31-1 counts as negative.
          i32 sv = (i32)(u32)v;
          if (sv < range->iMin || sv > range->iMax) return QMW_DATA_ERR_RANGE;
        }
      }
      return Made(json_object_new_int64(v), out);
    }
    case CONV_STRING: {
      if (addr == nullptr) return Made(json_object_new_string(""), out);
      const char* s = static_cast<const char*>(ReadPointer(addr));
      // A null text pointer counts as an empty text but still has to meet the length range: with a
      // minimum of 1 it fails. A null address returned above, before any such check.
      if (s == nullptr) s = "";
      size_t n = std::strlen(s);
      if (range != nullptr) {
        if (range->iMax < range->iMin || range->iMax < 0) return QMW_DATA_ERR_RANGE;
        if ((i64)n < range->iMin || (i64)n > range->iMax) return QMW_DATA_ERR_LENGTH;
      }
      // json-c takes the length as an int, so a longer text is refused before the cast could turn
      // it negative.
      if (n > INT32_MAX) return QMW_DATA_ERR_LENGTH;
      return Made(json_object_new_string_len(s, (int)n), out);
    }
  }
  return QMW_DATA_ERR_SHAPE;
}

// One entry per member, in member order, under the member's key.
u32 EncodeMembers(const QMW_DATA_S_MEMBER* members, u32 count, const void* addr, json_object* object) {
  for (u32 i = 0; i < count; ++i) {
    const QMW_DATA_S_MEMBER* m = &members[i];
    if (m->pcJsonKey == nullptr) return QMW_DATA_ERR_SHAPE;
    json_object* value = nullptr;
    u32 rc = EncodeMember(m, Bytes(addr), &value);
    // The object may be partly filled at this point. It belongs to the caller's JsonHold, which
    // frees it with the entries added so far.
    if (rc != QMW_DATA_OK) return rc;
    rc = ObjectAdd(object, m->pcJsonKey, value);
    if (rc != QMW_DATA_OK) return rc;
  }
  return QMW_DATA_OK;
}

u32 EncodeRecord(const QMW_DATA_S_TYPE* type, const void* addr, json_object** out) {
  JsonHold object(json_object_new_object());
  if (object.get() == nullptr) return QMW_DATA_ERR_JSON_NEW;
  // A null address gives an empty object, not one with empty members. The decoder accepts that
  // form without looking for keys.
  if (addr != nullptr && type->uiMemberNum != 0) {
    if (type->pstMembers == nullptr) return QMW_DATA_ERR_SHAPE;
    u32 rc = EncodeMembers(type->pstMembers, type->uiMemberNum, addr, object.get());
    if (rc != QMW_DATA_OK) return rc;
  }
  *out = object.release();
  return QMW_DATA_OK;
}

u32 EncodeChoice(const QMW_DATA_S_TYPE* type, const void* addr, json_object** out) {
  JsonHold object(json_object_new_object());
  if (object.get() == nullptr) return QMW_DATA_ERR_JSON_NEW;
  u32 selector = 0;
  if (addr != nullptr) std::memcpy(&selector, addr, sizeof(selector));
  // Selector 0, or a null address, means no branch and gives an empty object. Selector 3 picks
  // pstMembers[2], and the result has that one key, which is how the decoder finds the branch
  // again.
  if (selector != 0) {
    if (selector > type->uiMemberNum || type->pstMembers == nullptr) return QMW_DATA_ERR_SHAPE;
    u32 rc = EncodeMembers(&type->pstMembers[selector - 1], 1, addr, object.get());
    if (rc != QMW_DATA_OK) return rc;
  }
  *out = object.release();
  return QMW_DATA_OK;
}

// A list: the data of every node from the first to the last, skipping nodes
// without data. A null head, or one never made a ring, is the empty list.
u32 EncodeList(const QMW_DATA_S_TYPE* elem, const QMW_DATA_S_RANGE* range, u32 max, const void* addr,
               json_object** out) {
  if (elem == nullptr) return QMW_DATA_ERR_SHAPE;
  JsonHold array(json_object_new_array());
  if (array.get() == nullptr) return QMW_DATA_ERR_JSON_NEW;
  if (addr != nullptr) {
    const QMW_DATA_S_LIST* head = static_cast<const QMW_DATA_S_LIST*>(addr);
    // The ring closes at the head, so the head's address viewed as a node marks the end. It is
    // only compared with, and its data is never read as a node's.
    const QMW_DATA_S_LIST_NODE* end = reinterpret_cast<const QMW_DATA_S_LIST_NODE*>(head);
    // For a STRING element the data pointer is the text itself, while EncodeBasic expects the
    // address of a slot holding that pointer. The address of pData is passed in that case, and
    // pData itself for other elements.
    bool direct = IsStringElement(elem);
    u32 count = 0;
    for (const QMW_DATA_S_LIST_NODE* n = head->pstFirst; n != nullptr && n != end; n = n->pstNext) {
      if (n->pData == nullptr) continue;
      // The limit counts encoded elements only, as nodes without data were skipped above. With a
      // max of 2, the third node that has data is an error and the list is not cut short.
      if (max != 0 && count >= max) return QMW_DATA_ERR_TOO_MANY;
      json_object* value = nullptr;
      u32 rc = EncodeValue(elem, direct ? static_cast<const void*>(&n->pData) : n->pData, range, 0, &value);
      if (rc == QMW_DATA_OK) rc = ArrayAdd(array.get(), value);
      if (rc != QMW_DATA_OK) return rc;
      ++count;
    }
  }
  *out = array.release();
  return QMW_DATA_OK;
}

// count elements of elem placed one after the other at base.
u32 EncodeElements(const QMW_DATA_S_TYPE* elem, const QMW_DATA_S_RANGE* range, const u8* base, u64 count,
                   json_object* array) {
  // The element type is needed only if there are elements, so an empty array passes without one. A
  // size of 0 would make every element read from the same address.
  if (count != 0 && (elem == nullptr || elem->uiSize == 0)) return QMW_DATA_ERR_SHAPE;
  for (u64 i = 0; i < count; ++i) {
    json_object* value = nullptr;
    u32 rc = EncodeValue(elem, base + i * elem->uiSize, range, 0, &value);
    if (rc == QMW_DATA_OK) rc = ArrayAdd(array, value);
    if (rc != QMW_DATA_OK) return rc;
  }
  return QMW_DATA_OK;
}

u32 EncodeCounted(const QMW_DATA_S_TYPE* elem, const QMW_DATA_S_RANGE* range, u32 max, const void* addr,
                  json_object** out) {
  JsonHold array(json_object_new_array());
  if (array.get() == nullptr) return QMW_DATA_ERR_JSON_NEW;
  if (addr != nullptr) {
    QMW_DATA_S_ARRAY a;
    std::memcpy(&a, addr, sizeof(a));
    // The sign must be checked first, since the casts to unsigned below would turn a negative
    // count into a huge one.
    if (a.iCount < 0) return QMW_DATA_ERR_SHAPE;
    if (max != 0 && (u32)a.iCount > max) return QMW_DATA_ERR_TOO_MANY;
    if (a.iCount > 0 && a.pData == nullptr) return QMW_DATA_ERR_SHAPE;
    u32 rc = EncodeElements(elem, range, Bytes(a.pData), (u64)a.iCount, array.get());
    if (rc != QMW_DATA_OK) return rc;
  }
  *out = array.release();
  return QMW_DATA_OK;
}

u32 EncodeFixed(const QMW_DATA_S_TYPE* elem, const QMW_DATA_S_RANGE* range, u32 length, const void* addr,
                json_object** out) {
  // A fixed array has no count of its own that could say it is empty, so a null address is an
  // error here, where a list or counted array gives [].
  if (addr == nullptr) return QMW_DATA_ERR_SHAPE;
  JsonHold array(json_object_new_array());
  if (array.get() == nullptr) return QMW_DATA_ERR_JSON_NEW;
  u32 rc = EncodeElements(elem, range, Bytes(addr), length, array.get());
  if (rc != QMW_DATA_OK) return rc;
  *out = array.release();
  return QMW_DATA_OK;
}

// A record ending in a variable array: the members as for a record, then the
// variable array with as many elements as the count member says.
u32 EncodeVarRecord(const QMW_DATA_S_TYPE* type, const void* addr, json_object** out) {
  const QMW_DATA_S_MEMBER* countMember = nullptr;
  const QMW_DATA_S_MEMBER* last = nullptr;
  u32 rc = CheckVarRecord(type, &countMember, &last);
  if (rc != QMW_DATA_OK) return rc;
  if (countMember->pcJsonKey == nullptr || last->pcJsonKey == nullptr) return QMW_DATA_ERR_VAR_DESCRIPTOR;

  JsonHold object(json_object_new_object());
  if (object.get() == nullptr) return QMW_DATA_ERR_JSON_NEW;
  if (addr != nullptr) {
    // The last member is left out because EncodeMember refuses the variable array kind. It is
    // added below, once the count is known.
    rc = EncodeMembers(type->pstMembers, type->uiMemberNum - 1, addr, object.get());
    if (rc != QMW_DATA_OK) return rc;
    json_object* countValue = nullptr;
    // The count is read back from the JSON just built, so its width, sign and range have already
    // been handled by EncodeBasic, and the number written always equals the number of elements
    // that follow.
    if (!json_object_object_get_ex(object.get(), countMember->pcJsonKey, &countValue) ||
        !json_object_is_type(countValue, json_type_int)) {
      return QMW_DATA_ERR_SHAPE;
    }
    i64 count = json_object_get_int64(countValue);
    if (count < 0) return QMW_DATA_ERR_VAR_COUNT_RANGE;

    JsonHold array(json_object_new_array());
    if (array.get() == nullptr) return QMW_DATA_ERR_JSON_NEW;
    rc = EncodeElements(last->pstType, last->pstRange, Bytes(addr) + last->uiOffset, (u64)count, array.get());
    if (rc != QMW_DATA_OK) return rc;
    // The array leaves its holder as it is passed on, and ObjectAdd releases it if adding fails,
    // so there is one owner at each moment.
    rc = ObjectAdd(object.get(), last->pcJsonKey, array.release());
    if (rc != QMW_DATA_OK) return rc;
  }
  *out = object.release();
  return QMW_DATA_OK;
}

// A value of `type` at addr (null: the type's empty form), converted with
// the range and length of the member that holds it.
u32 EncodeValue(const QMW_DATA_S_TYPE* type, const void* addr, const QMW_DATA_S_RANGE* range, u32 length,
                json_object** out) {
  if (type == nullptr) return QMW_DATA_ERR_SHAPE;
  switch (type->uiKind) {
    case QMW_DATA_TYPE_BASIC:
      return EncodeBasic(type, addr, range, length, out);
    case QMW_DATA_TYPE_ALIAS: {
      const QMW_DATA_S_MEMBER* m = SoleMember(type);
      if (m == nullptr) return QMW_DATA_ERR_SHAPE;
      // The alias's member brings its own range and length, and those of the outer member are
      // dropped. The alias adds no level to the JSON: its member's value is returned directly.
      return EncodeMember(m, Bytes(addr), out);
    }
    case QMW_DATA_TYPE_RECORD:
      return EncodeRecord(type, addr, out);
    case QMW_DATA_TYPE_CHOICE:
      return EncodeChoice(type, addr, out);
    case QMW_DATA_TYPE_ARRAY:
    case QMW_DATA_TYPE_LIST: {
      const QMW_DATA_S_MEMBER* m = SoleMember(type);
      if (m == nullptr) return QMW_DATA_ERR_SHAPE;
      if (type->uiKind == QMW_DATA_TYPE_ARRAY) return EncodeCounted(MemberType(m), m->pstRange, m->uiLength, addr, out);
      return EncodeList(MemberType(m), m->pstRange, m->uiLength, addr, out);
    }
    case QMW_DATA_TYPE_VAR_RECORD:
      return EncodeVarRecord(type, addr, out);
    default:
      return QMW_DATA_ERR_SHAPE;
  }
}

// A member of the record at base (null: the member's empty form).
u32 EncodeMember(const QMW_DATA_S_MEMBER* member, const u8* base, json_object** out) {
  // The offset must not be added to a null base, or the result would no longer be recognised as
  // null further down.
  const void* addr = base != nullptr ? base + member->uiOffset : nullptr;
  // For an indirect member the record holds a pointer, and its target is what gets encoded. If
  // that pointer is null, the member takes its empty form, except for a fixed array, which fails.
  if (member->uiIndirect != 0 && addr != nullptr) addr = ReadPointer(addr);
  const QMW_DATA_S_TYPE* type = MemberType(member);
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
      return EncodeValue(type, addr, member->pstRange, member->uiLength, out);
    case QMW_DATA_M_KIND_LIST:
      return EncodeList(type, member->pstRange, member->uiLength, addr, out);
    case QMW_DATA_M_KIND_ARRAY:
      return EncodeCounted(type, member->pstRange, member->uiLength, addr, out);
    case QMW_DATA_M_KIND_FIXED:
      return EncodeFixed(type, member->pstRange, member->uiLength, addr, out);
    default:
      return QMW_DATA_ERR_SHAPE;
  }
}

}  // namespace

u32 QMW_DATA_JsonEncode(const QMW_DATA_S_TYPE* type, const void* record, char** json) {
  if (type == nullptr || json == nullptr) return QMW_DATA_ERR_NULL_ARG;

  // A STRING value is handed over as the text pointer itself.
  const void* addr = record;
  // EncodeBasic reads a text through a slot, so the local variable record serves as that slot. A
  // null record then gives an empty text here, and other types get their empty form from the null
  // address.
  if (IsStringElement(type)) addr = &record;

  json_object* root = nullptr;
  u32 rc = EncodeValue(type, addr, nullptr, 0, &root);
  if (rc != QMW_DATA_OK) {
    TRACE_ERROR(g_ucQmwDataTraceLevel, "encode of %s failed: 0x%x\n", type->pcName ? type->pcName : "?", rc);
    return rc;
  }
  // EncodeValue sets root only on success, so ownership starts here and covers the early returns
  // below.
  JsonHold hold(root);
  size_t length = 0;
  // The returned text lives in a buffer owned by root and disappears with it, so the caller needs
  // a copy. The length leaves out the terminator: {} has length 2, and 3 bytes are copied.
  const char* text = json_object_to_json_string_length(
      root, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE, &length);
  if (text == nullptr) return QMW_DATA_ERR_JSON_ADD;
  char* copy = static_cast<char*>(MemAlloc(length + 1));
  if (copy == nullptr) return QMW_DATA_ERR_PARSE;
  std::memcpy(copy, text, length + 1);
  *json = copy;
  return QMW_DATA_OK;
}

// The text was allocated with MemAlloc, so it has to come back through MemFree and not through the
// C library's free.
void QMW_DATA_FreeJson(char* json) { MemFree(json); }
