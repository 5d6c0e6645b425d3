// The configuration file: index, save, load, the SYSCFG task and the
// car-maker edition flag.
#include "sysm/sysm_cfgfile.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/bsp_file.h"
#include "datm/datm_packet.h"
#include "middleware/xml/qmw_xml.h"
#include "platform/board.h"
#include "runtime/bsp_system.h"
#include "runtime/bsp_taskloop.h"
#include "runtime/bsp_word.h"
#include "shell/trace.h"
#include "sysm/sysm_shell.h"

const char* const m_pszSysConfig = "/usr/cfg/configparam.xml";
// Indexed by parameter id. An id without a provider keeps a zeroed row, and its null pvVariable
// makes the tree builder pass over it.
SYSM_S_CFG_INDEX m_astSysConfigIndexTable[SYSM_CFG_INDEX_ROWS];
// Selects what SetValValue and ValSource put into a "val" element: 0 for real values, 1 for slot
// numbers. A load leaves it at 1, so a save must reset it before building its tree.
u32 m_bCreateIndex = 0;

namespace {

// Read and write for the owner alone.
constexpr u32 kCfgFileMode = 0600;
constexpr size_t kNameCompareLen = 32;

// The field definitions, one block for the life of the process.
std::unique_ptr<SYSM_S_FIELD_DEFINE[]> s_fieldDefines;
// Save and load share the mode flag, the trees and the file.
std::mutex s_cfgMutex;

// What a "val" element of the index tree stands for: its value is the slot
// number in this table (variable addresses are never written as text).
struct LoadSlot {
  // Points inside the variable at pvVariable; the distance between the two is the element's byte
  // offset in the field.
  u8* element;                       // the element's bytes in the variable
  const SYSM_S_CFG_INDEX* index;     // the parameter
  u32 elementIndex;
};
// Filled while the index tree is built and emptied at the end of the load, under s_cfgMutex.
// Elements refer to it by position, so the vector may move as it grows.
std::vector<LoadSlot> s_loadSlots;

struct FieldForm {
  const char* typeText;
  u32 width;  // bytes per element in the variable; 0 for strings (CharLen)
  bool text;
};

// Leaves *form untouched when it returns false. The tree builder then gives up the whole tree, so
// a new field type needs a case here before a stored parameter uses it.
bool FormOf(u32 fieldType, FieldForm* form) {
  switch (fieldType) {
    case 0: *form = {"UINT8", 1, false}; return true;
    case 1: *form = {"INT8", 1, false}; return true;
    case 2: *form = {"UINT16", 2, false}; return true;
    case 3: *form = {"INT16", 2, false}; return true;
    case 4: *form = {"UINT32", 4, false}; return true;
    case 5: *form = {"INT32", 4, false}; return true;
    // Written with the same text as type 4, so the file does not tell the two apart; the load
    // takes the field's real type from its definition.
    case 6: *form = {"UINT32", 4, false}; return true;
    case 7:
    case 8: *form = {"CHAR", 0, true}; return true;
    default: return false;
  }
}

// The XML library's typed accessor of a numeric type text.
bool XmlTypeOf(const char* typeText, u32* xmlType) {
  // CHAR has no entry because SetValValue handles text before it looks here.
  static const struct { const char* text; u32 type; } kMap[] = {
      {"UINT8", QMW_XML_TYPE_UINT8},   {"INT8", QMW_XML_TYPE_INT8},   {"UINT16", QMW_XML_TYPE_UINT16},
      {"INT16", QMW_XML_TYPE_INT16},   {"UINT32", QMW_XML_TYPE_UINT32}, {"INT32", QMW_XML_TYPE_INT32},
  };
  for (const auto& m : kMap) {
    if (std::strcmp(typeText, m.text) == 0) {
      *xmlType = m.type;
      return true;
    }
  }
  return false;
}

// The load's type codes of the file's "type" text: UINT8 0 ... INT32 5,
// CHAR 6; -1 unknown.
int LoadTypeCode(const char* typeText) {
  // The position is the code that ReadNumber switches on, and 6 is what the load tests for text,
  // so the order must not change.
  static const char* const kTexts[] = {"UINT8", "INT8", "UINT16", "INT16", "UINT32", "INT32", "CHAR"};
  if (!typeText) return -1;
  for (int i = 0; i < 7; ++i)
    if (std::strcmp(typeText, kTexts[i]) == 0) return i;
  return -1;
}

// Gives null when the attribute cannot be read and an empty string when it is there without a
// value. The comparison relies on that difference.
const char* Attr(const QMW_XML_S_NODE* node, const char* name) {
  const char* value = nullptr;
  if (QMW_XML_GetAttrValue(node, nullptr, name, &value) != QMW_XML_OK) return nullptr;
  return value ? value : "";
}

// Creates an element with the attributes (name, value pairs) and appends it
// to parent; the element is freed on failure.
i32 AddElement(QMW_XML_S_NODE* parent, const char* element, const std::vector<std::pair<const char*, std::string>>& attrs,
               QMW_XML_S_NODE** created) {
  QMW_XML_S_NODE* node = nullptr;
  if (QMW_XML_CreateNode(nullptr, nullptr, element, nullptr, &node) != QMW_XML_OK) return -1;
  for (const auto& a : attrs) {
    if (QMW_XML_AddAttr(node, nullptr, a.first, a.second.c_str()) != QMW_XML_OK) {
      QMW_XML_FreeNode(node);
      return -1;
    }
  }
  // With a null parent the element stays unattached and belongs to the caller, who gets it through
  // created. The value functions use this to set the value before attaching.
  if (parent && QMW_XML_AppendChild(parent, node) != QMW_XML_OK) {
    QMW_XML_FreeNode(node);
    return -1;
  }
  if (created) *created = node;
  return 0;
}

// Sets a "val" element's value: in index mode the slot of the element, else
// the number or text at element.
i32 SetValValue(QMW_XML_S_NODE* node, const char* typeText, const void* element, u32 length) {
  // In index mode element is a slot number carried in a pointer, not an address. This branch must
  // come first, because the code below it reads memory through the pointer.
  if (m_bCreateIndex) {
    u32 slot = static_cast<u32>(reinterpret_cast<UPTR>(element));
    return QMW_XML_SetTypedValue(node, QMW_XML_TYPE_UINT32, &slot) == QMW_XML_OK ? 0 : -1;
  }
  if (std::strcmp(typeText, "CHAR") == 0) {
    // A text that fills its field may have no terminating zero, so the length is bounded by the
    // field size.
    std::string text(static_cast<const char*>(element), strnlen(static_cast<const char*>(element), length));
    return QMW_XML_SetNodeInfo(node, nullptr, nullptr, text.c_str()) == QMW_XML_OK ? 0 : -1;
  }
  u32 xmlType;
  if (!XmlTypeOf(typeText, &xmlType)) return -1;
  // One read of the number: other tasks may write it meanwhile.
  alignas(u64) u8 value[sizeof(u64)] = {0};
  // The cap protects the 8-byte buffer. Lengths from the tree builder are 1, 2 or 4 and stay below
  // it.
  BSP_CopyWords(value, element, std::min<size_t>(length, sizeof value));
  return QMW_XML_SetTypedValue(node, xmlType, value) == QMW_XML_OK ? 0 : -1;
}

// The value for a "val" element of one element of a parameter: its bytes,
// or in index mode a new slot number.
const void* ValSource(const SYSM_S_CFG_INDEX& row, u8* element, u32 elementIndex) {
  if (!m_bCreateIndex) return element;
  s_loadSlots.push_back(LoadSlot{element, &row, elementIndex});
  // The first slot is number 0 and so arrives as a null pointer. The value functions must
  // therefore not reject a null variable.
  return reinterpret_cast<const void*>(static_cast<UPTR>(s_loadSlots.size() - 1));
}

}  // namespace

// With a null parent this makes the root of a new tree, which the caller must free.
i32 UI_AddXMLSingleStructNode(QMW_XML_S_NODE* parent, const char* name, QMW_XML_S_NODE** created) {
  if (!name) return -1;
  return AddElement(parent, "cfg", {{"name", name}}, created);
}

// NumOfInst is written for the reader of the file; the load matches elements by InstID and does
// not compare this count.
i32 UI_AddXMLMultiInstanceNode(QMW_XML_S_NODE* parent, const char* key, u32 count, QMW_XML_S_NODE** created) {
  if (!key) return -1;
  return AddElement(parent, "cfg", {{"name", key}, {"NumOfInst", std::to_string(count)}}, created);
}

i32 UI_AddXMLSingleValueNode(QMW_XML_S_NODE* parent, const char* key, const char* typeText, const void* variable,
                             u32 length) {
  if (!key || !typeText) return -1;
  std::vector<std::pair<const char*, std::string>> attrs = {{"name", key}, {"type", typeText}};
  if (std::strcmp(typeText, "CHAR") == 0) attrs.push_back({"CharLen", std::to_string(length)});
  QMW_XML_S_NODE* node = nullptr;
  if (AddElement(nullptr, "val", attrs, &node) != 0) return -1;
  // The value is set while the element is still unattached, so on failure it can be freed without
  // leaving the parent with a dangling child.
  if (SetValValue(node, typeText, variable, length) != 0 || QMW_XML_AppendChild(parent, node) != QMW_XML_OK) {
    QMW_XML_FreeNode(node);
    return -1;
  }
  return 0;
}

// An array element carries its zero-based position as InstID and no name; the enclosing "cfg"
// element supplies the name.
i32 UI_AddXMLMultiValueNode(QMW_XML_S_NODE* parent, u32 index, const char* typeText, const void* element,
                            u32 length) {
  if (!typeText) return -1;
  std::vector<std::pair<const char*, std::string>> attrs = {{"InstID", std::to_string(index)}, {"type", typeText}};
  if (std::strcmp(typeText, "CHAR") == 0) attrs.push_back({"CharLen", std::to_string(length)});
  QMW_XML_S_NODE* node = nullptr;
  if (AddElement(nullptr, "val", attrs, &node) != 0) return -1;
  if (SetValValue(node, typeText, element, length) != 0 || QMW_XML_AppendChild(parent, node) != QMW_XML_OK) {
    QMW_XML_FreeNode(node);
    return -1;
  }
  return 0;
}

// Builds the index from the provider table and must succeed before a save. On failure
// s_fieldDefines stays empty, which SYSM_SaveConfig takes as the sign to refuse.
u32 SYSM_CfgInitInnerIndex() {
  std::lock_guard<std::mutex> lock(s_cfgMutex);
  const DATM_S_PROVIDER_ENTRY* table = DATM_GetProviderTable();
  u32 rows = DATM_GetProviderNum();
  // The rows are cleared before the definitions are freed, so none is left pointing at released
  // memory.
  std::memset(m_astSysConfigIndexTable, 0, sizeof m_astSysConfigIndexTable);
  s_fieldDefines.reset();
  if (rows == 0 || !table) {
    std::printf("[%s,%d]ERROR: ulSysNum = 0\n", __func__, __LINE__);
    return 1;
  }
  s_fieldDefines.reset(new (std::nothrow) SYSM_S_FIELD_DEFINE[rows]());
  if (!s_fieldDefines) {
    std::printf("[%s,%d]ERROR: malloc fail\n", __func__, __LINE__);
    return 1;
  }
  for (u32 i = 0; i < rows; ++i) {
    const DATM_S_PROVIDER_ENTRY& reg = table[i];
    SYSM_S_FIELD_DEFINE& def = s_fieldDefines[i];
    def.ulId = reg.ulId;
    std::memcpy(def.szKey, reg.szKey, sizeof def.szKey);
    // The copy above takes the full width of the target, so a longer key is cut here to leave room
    // for the zero.
    def.szKey[sizeof def.szKey - 1] = '\0';
    def.ulFieldType = reg.ulType;
    def.ulCount = reg.ulCount;
    bool text = reg.ulType == DATM_TYPE_CHAR || reg.ulType == DATM_TYPE_STRING;
    def.ulMin = text ? 0 : reg.ulMin;
    // For text the maximum holds the element size in bytes, which later serves as CharLen and as
    // the step between array elements. A 32-byte text gets 0 and 32.
    def.ulMax = text ? reg.ulSize : reg.ulMax;
    // Such an id keeps its definition but gets no index row, so it is neither saved nor loaded.
    if (reg.ulId >= SYSM_CFG_INDEX_ROWS) continue;
    SYSM_S_CFG_INDEX& row = m_astSysConfigIndexTable[reg.ulId];
    row.ulId = reg.ulId;
    row.pvVariable = reg.pvAddress;
    row.ulVolatile = reg.ulVolatile;
    // The definitions are one block that does not grow, so this pointer holds until the next
    // rebuild.
    row.pstFieldDefine = &def;
  }
  return 0;
}

// Builds the tree for both directions: with values for a save, with slot numbers for a load. The
// caller holds s_cfgMutex and has set m_bCreateIndex. On an error part of the tree may already
// hang under root, and the caller frees it with the root.
u32 SYSCfg_CreateDomTable(QMW_XML_S_NODE* root) {
  if (!root) return 6;
  QMW_XML_S_NODE* domain = nullptr;
  if (UI_AddXMLSingleStructNode(root, "CameraCfg", &domain) != 0) {
    std::printf("[%s,%d]ERROR: UI_AddXMLSingleStructNode(Name=%s)\n", __func__, __LINE__, "CameraCfg");
    return 1;
  }
  for (u32 id = 1; id < SYSM_CFG_INDEX_ROWS; ++id) {
    const SYSM_S_CFG_INDEX& row = m_astSysConfigIndexTable[id];
    // Both limits are exclusive: parameters with exactly the minimum or maximum id are left out.
    if (id <= SYSM_CFG_DOMAIN_MIN || id >= SYSM_CFG_DOMAIN_MAX) continue;
    if (!row.pvVariable) {
      TRACE_DEBUG(g_bSysmTraceLevel, "ulVarAdress(%d) is null ", static_cast<int>(id));
      continue;
    }
    // A volatile parameter is missing from the index tree as well, so a value for it in the file
    // is not loaded but traced as having no stored parameter.
    if (!row.pstFieldDefine || row.ulVolatile) {
      TRACE_DEBUG(g_bSysmTraceLevel, "not define||not save flash");
      continue;
    }
    const SYSM_S_FIELD_DEFINE& def = *row.pstFieldDefine;
    FieldForm form;
    if (!FormOf(def.ulFieldType, &form)) {
      std::printf("[%s,%d]ERROR: pstCurFieldDefine->ulFieldType(%u)\n", __func__, __LINE__, def.ulFieldType);
      return 1;
    }
    // Strings: CharLen is the element size, kept as the maximum.
    const u32 length = form.text ? def.ulMax : form.width;
    u8* variable = static_cast<u8*>(row.pvVariable);
    // A count of 0 or 1 gives a single "val" directly under the domain; larger counts get a "cfg"
    // element with one "val" per position.
    if (def.ulCount > 1) {
      QMW_XML_S_NODE* array = nullptr;
      if (UI_AddXMLMultiInstanceNode(domain, def.szKey, def.ulCount, &array) != 0) {
        std::printf("[%s,%d]ERROR: UI_AddXMLMultiInstanceNode(name=%s)\n", __func__, __LINE__, def.szKey);
        return 1;
      }
      for (u32 i = 0; i < def.ulCount; ++i) {
        // Elements lie back to back. For a UINT16 array element 2 starts 4 bytes in; for 32-byte
        // texts it starts 64 bytes in.
        u8* element = variable + static_cast<size_t>(i) * length;
        if (UI_AddXMLMultiValueNode(array, i, form.typeText, ValSource(row, element, i), length) != 0) {
          std::printf("[%s,%d]ERROR: UI_AddXMLMultiValueNode(name=%s, i=%d)\r\n", __func__, __LINE__, def.szKey,
                      static_cast<int>(i));
          return 1;
        }
      }
    } else if (UI_AddXMLSingleValueNode(domain, def.szKey, form.typeText, ValSource(row, variable, 0), length) != 0) {
      std::printf("[%s,%d]ERROR: UI_AddXMLSingleValueNode(name=%s)\r\n", __func__, __LINE__, def.szKey);
      return 1;
    }
  }
  return 0;
}

// Builds the whole tree, turns it into text and replaces the file, holding the lock throughout so
// that a load cannot change the mode or the file halfway. Returns 0 when written, otherwise 1.
u32 SYSM_SaveConfig() {
  std::lock_guard<std::mutex> lock(s_cfgMutex);
  if (!s_fieldDefines) {
    // Without the index the tree would hold no parameter: writing it would
    // wipe the stored configuration.
    std::printf("[%s][%d][ERR]: Create XML Tree Index Table Err!\r\n", __func__, __LINE__);
    return 1;
  }
  // An earlier load leaves the flag at 1; without this reset the file would receive slot numbers
  // in place of values.
  m_bCreateIndex = 0;
  QMW_XML_S_NODE* root = nullptr;
  if (UI_AddXMLSingleStructNode(nullptr, "Root", &root) != 0) {
    std::printf("[%s][%d][ERR]: Create XML Tree Index Table Err!\r\n", __func__, __LINE__);
    return 1;
  }
  u32 ret = SYSCfg_CreateDomTable(root);
  if (ret != 0) {
    std::printf("[%s][%d][ERR]: Create XML Tree Index Table Err!(Ret=%d)\r\n", __func__, __LINE__,
                static_cast<int>(ret));
    QMW_XML_FreeNode(root);
    return 1;
  }
  char* text = nullptr;
  ret = QMW_XML_Serialize(root, &text);
  QMW_XML_FreeNode(root);
  if (ret != QMW_XML_OK) {
    std::printf("ERROR: Transform XML Err! (Ret=%lu)\n", static_cast<unsigned long>(ret));
  } else {
    // The atomic write keeps the previous file if this one cannot be completed. Result 1 is
    // reported as an open error, other non-zero results as a write error.
    u32 w = BSP_WriteFileAtomic(BOARD_Path(m_pszSysConfig), text, std::strlen(text), kCfgFileMode);
    if (w == 1) {
      ret = QMW_XML_ERR_OPEN;
      std::printf("ERROR: Create XML File Err! (File=%s, Ret=%ld)\n", m_pszSysConfig, static_cast<long>(ret));
    } else if (w != 0) {
      ret = QMW_XML_ERR_WRITE;
      std::printf("ERROR: Write XML File Err! (File=%s, Ret=%ld)\n", m_pszSysConfig, static_cast<long>(ret));
    }
  }
  QMW_XML_FreeText(text);
  if (ret != QMW_XML_OK) {
    std::printf("[%s][%d][ERR]: Serialize ConfigParam XML File Err! (Ret=%d)\r\n", __func__, __LINE__,
                static_cast<int>(ret));
    return 1;
  }
  return 0;
}

u32 SYSM_SaveSysConfig() { return SYSM_SaveConfig(); }

namespace {

// 0 when the file element matches the index element: the same "name"
// (first 32 characters, case ignored) and the same "InstID" (both absent
// counts as the same).
int UI_XMLCompareCallback(const QMW_XML_S_NODE* index, const QMW_XML_S_NODE* file) {
  const char* a = Attr(index, "name");
  const char* b = Attr(file, "name");
  // A name on one side alone is a mismatch. Array elements have none on either side and go on to
  // the InstID test.
  if ((a == nullptr) != (b == nullptr)) return 1;
  // Names that agree in their first 32 characters count as equal, so parameter keys must differ
  // within that length.
  if (a && strncasecmp(a, b, kNameCompareLen) != 0) return 1;
  const char* ia = Attr(index, "InstID");
  const char* ib = Attr(file, "InstID");
  if ((ia == nullptr) != (ib == nullptr)) return 1;
  // Compared as decimal numbers, so "01" matches "1", and a text without leading digits reads as 0
  // and matches element 0.
  if (ia && std::strtol(ia, nullptr, 10) != std::strtol(ib, nullptr, 10)) return 1;
  return 0;
}

// Reads a numeric file value by the file's own type into *out (sign kept).
bool ReadNumber(const QMW_XML_S_NODE* file, int code, i64* out) {
  // Reading by the file's type and widening to 64 bits keeps the sign: an INT8 of -1 comes out as
  // -1, not 255. Code 6, text, falls to the default and fails.
  switch (code) {
    case 0: { u8 v; if (QMW_XML_GetTypedValue(file, QMW_XML_TYPE_UINT8, &v)) return false; *out = v; return true; }
    case 1: { i8 v; if (QMW_XML_GetTypedValue(file, QMW_XML_TYPE_INT8, &v)) return false; *out = v; return true; }
    case 2: { u16 v; if (QMW_XML_GetTypedValue(file, QMW_XML_TYPE_UINT16, &v)) return false; *out = v; return true; }
    case 3: { i16 v; if (QMW_XML_GetTypedValue(file, QMW_XML_TYPE_INT16, &v)) return false; *out = v; return true; }
    case 4: { u32 v; if (QMW_XML_GetTypedValue(file, QMW_XML_TYPE_UINT32, &v)) return false; *out = v; return true; }
    case 5: { i32 v; if (QMW_XML_GetTypedValue(file, QMW_XML_TYPE_INT32, &v)) return false; *out = v; return true; }
    default: return false;
  }
}

// Loads one "val" element: converts the file's value by the file's type,
// checks it against the registry as an update would, and stores it with the
// program's width. Returns null when stored, else why this one parameter
// was skipped (it keeps the value it had).
const char* UI_XMLLoadCallback(const QMW_XML_S_NODE* index, const QMW_XML_S_NODE* file) {
  u32 slotNo = 0;
  // The number comes from our own index tree, where SetValValue stored it, and leads back to the
  // variable and its definition.
  if (QMW_XML_GetTypedValue(index, QMW_XML_TYPE_UINT32, &slotNo) != QMW_XML_OK || slotNo >= s_loadSlots.size())
    return "no index slot";
  const LoadSlot& slot = s_loadSlots[slotNo];
  const SYSM_S_FIELD_DEFINE& def = *slot.index->pstFieldDefine;
  const DATM_S_PROVIDER_ENTRY* reg = DATM_FindProviderRow(def.ulId);
  FieldForm form;
  if (!reg || !FormOf(def.ulFieldType, &form)) return "no registry row";
  // A missing "type" attribute gives null here, hence -1 and "unknown type".
  const int code = LoadTypeCode(Attr(file, "type"));
  if (code < 0) return "unknown type";
  // Number types may differ between file and program, since the value is converted; text and
  // number do not mix.
  if ((code == 6) != form.text) return form.text ? "a number where a text belongs" : "a text where a number belongs";

  // The whole field as it would be after this element is stored.
  const u32 fieldBytes = reg->ulSize * reg->ulCount;
  u8* variable = static_cast<u8*>(slot.index->pvVariable);
  // The change is made in a copy, so a value that fails its check leaves the variable as it was.
  std::vector<u8> candidate(fieldBytes);
  BSP_CopyWords(candidate.data(), variable, fieldBytes);
  // Puts the element at the same offset in the copy: 64 bytes into the variable becomes 64 bytes
  // into candidate.
  u8* element = candidate.data() + (slot.element - variable);
  if (form.text) {
    const u32 charLen = def.ulMax;
    // Must come before the subtraction below, where an unsigned 0 - 1 would wrap to a huge length.
    if (charLen == 0) return "no room for a text";
    const char* text = nullptr;
    QMW_XML_GetNodeInfo(file, nullptr, nullptr, nullptr, &text);
    if (!text) text = "";
    size_t n = strnlen(text, charLen - 1);
    // Clears the rest of an older, longer text and leaves the closing zero. With a charLen of 32
    // at most 31 characters are kept.
    std::memset(element, 0, charLen);
    std::memcpy(element, text, n);
  } else {
    i64 number = 0;
    if (!ReadNumber(file, code, &number)) return "value does not convert by its type";
    // The field takes the low bytes of the number. In two bytes -2 becomes 65534, which a signed
    // field reads as -2 again.
    const u64 bits = static_cast<u64>(number);
    if (form.width == 1) {
      u8 v = static_cast<u8>(bits);
      std::memcpy(element, &v, 1);
    } else if (form.width == 2) {
      u16 v = static_cast<u16>(bits);
      std::memcpy(element, &v, 2);
    } else {
      u32 v = static_cast<u32>(bits);
      std::memcpy(element, &v, 4);
    }
  }
  // The check covers the whole field, so for an array the other elements take part with the values
  // they hold at that moment.
  if (DATMCheckValue(reg, candidate.data(), fieldBytes) != 0) return "value fails the parameter's check";
  BSP_CopyWords(variable, candidate.data(), fieldBytes);
  return nullptr;
}

// The name a trace line gives an element: its "name", or for an array
// element the array's name and its "InstID".
std::string ItemName(const QMW_XML_S_NODE* node, const std::string& parent) {
  const char* name = Attr(node, "name");
  if (name) return name;
  const char* inst = Attr(node, "InstID");
  // InstID 2 in an array named Mode is traced as Mode[2], and as Mode[?] if it has no InstID.
  return parent + "[" + (inst ? inst : "?") + "]";
}

void TraceSkipped(const std::string& item, const char* reason) {
  TRACE_ALWAYS("config item %s skipped: %s; it keeps its value\n", item.c_str(), reason);
}

// Depth-first walk of the index tree beside the file tree. Every item that
// is not stored is traced by name with the reason: index items the file
// lacks or whose value fails, and file items no parameter takes.
void WalkChildren(const QMW_XML_S_NODE* index, const QMW_XML_S_NODE* file, const std::string& parent) {
  // File elements already paired with an index element; the second pass below reports the rest.
  std::vector<const QMW_XML_S_NODE*> taken;
  for (const QMW_XML_S_NODE* ic = QMW_XML_GetFirstChild(index); ic; ic = QMW_XML_GetNextSibling(ic)) {
    const QMW_XML_S_NODE* match = nullptr;
    for (const QMW_XML_S_NODE* fc = QMW_XML_GetFirstChild(file); fc; fc = QMW_XML_GetNextSibling(fc)) {
      if (UI_XMLCompareCallback(ic, fc) == 0) {
        // The first match counts; a later element with the same name or InstID is traced as
        // repeated.
        match = fc;
        break;
      }
    }
    const std::string item = ItemName(ic, parent);
    if (!match) {
      TraceSkipped(item, "not in the file");
      // For a missing array this gives one line with the array's name; its elements are not traced
      // one by one.
      continue;
    }
    taken.push_back(match);
    const char* name = nullptr;
    QMW_XML_GetNodeInfo(ic, nullptr, nullptr, &name, nullptr);
    // The tag of the index element decides between value and container. The tag in the file is not
    // compared, so a container found where a value belongs fails later for its missing type.
    if (name && std::strcmp(name, "val") == 0) {
      const char* reason = UI_XMLLoadCallback(ic, match);
      if (reason) TraceSkipped(item, reason);
    } else {
      // Descends only where the index tree has a container, so depth is bounded by our own tree
      // and not by the file.
      WalkChildren(ic, match, item);
    }
  }
  for (const QMW_XML_S_NODE* fc = QMW_XML_GetFirstChild(file); fc; fc = QMW_XML_GetNextSibling(fc)) {
    if (std::find(taken.begin(), taken.end(), fc) != taken.end()) continue;
    bool known = false;
    // Tells a repeat from an unknown item: an element that was not taken but matches an index
    // child lost to an earlier one.
    for (const QMW_XML_S_NODE* ic = QMW_XML_GetFirstChild(index); ic && !known; ic = QMW_XML_GetNextSibling(ic))
      known = UI_XMLCompareCallback(ic, fc) == 0;
    TraceSkipped(ItemName(fc, parent), known ? "repeated, the first one counts" : "no stored parameter of that name");
  }
}

}  // namespace

// Parses the file, builds an index tree of slot numbers and walks the two side by side. Returns -1
// if the file cannot be parsed, the index cannot be built or the roots differ; skipped items are
// traced and still give 0. Run SYSM_CfgInitInnerIndex first, or there are no parameters to match.
i32 SYSM_LoadConfig() {
  std::lock_guard<std::mutex> lock(s_cfgMutex);
  QMW_XML_S_NODE* file = nullptr;
  u32 ret = QMW_XML_ParseFile(m_pszSysConfig, &file);
  if (ret != QMW_XML_OK) {
    switch (ret) {
      case QMW_XML_ERR_OPEN: std::printf("\nERROR: Open XML File Fail! (Ret=%d)\n", static_cast<int>(ret)); break;
      case QMW_XML_ERR_READ: std::printf("ERROR: Read XML File Fail! (Ret=%d)\n", static_cast<int>(ret)); break;
      case QMW_XML_ERR_NO_MEM: std::printf("ERROR: Malloc XML File Buf Fail! (Size=%d)\n", 0); break;
      default: std::printf("ERROR: QMW_XML_Parse Fail! (Ret=%d)\n", static_cast<int>(ret)); break;
    }
    std::printf("ERROR: Parse XMLConfig File Err! (Ret=%d)\r\n", static_cast<int>(ret));
    return -1;
  }
  // Set before the tree is built, so that its elements carry slot numbers and not values.
  m_bCreateIndex = 1;
  s_loadSlots.clear();
  QMW_XML_S_NODE* index = nullptr;
  i32 result = 0;
  if (UI_AddXMLSingleStructNode(nullptr, "Root", &index) != 0) {
    std::printf("ERROR: Create XML Tree Index Table Err!\r\n");
    result = -1;
  } else if (SYSCfg_CreateDomTable(index) != 0) {
    std::printf("ERROR: Create SysCfg Config Index Table Err!\r\n");
    result = -1;
  } else if (UI_XMLCompareCallback(index, file) != 0) {
    std::printf("ERROR: Traverse Config Index Table Err! (Ret=%d)\r\n", 1);
    result = -1;
  } else {
    WalkChildren(index, file, "");
    std::printf("INFO: Load Config Index Table Success.\r\n");
  }
  QMW_XML_FreeNode(index);
  // Further top-level elements of the file are siblings of its root.
  while (file) {
    // The sibling has to be fetched before the element that links to it is freed.
    QMW_XML_S_NODE* next = QMW_XML_GetNextSibling(file);
    QMW_XML_FreeNode(file);
    file = next;
  }
  s_loadSlots.clear();
  return result;
}

// Message ids other than these two are ignored. A failed save shows only in the printed lines,
// since its result is dropped.
void SYSM_SysCfgHandleMessage(const BSP_S_MSG* msg) {
  if (!msg) return;
  if (msg->usMsgID == CONTENT_MSG_PROVIDER) {
    std::printf("recv CONTENT_MSG_PROVIDER msg!\n");
    // CONTENT_ContentProcess takes a writable message, so it gets a copy and the const original
    // stays as it is.
    BSP_S_MSG copy = *msg;
    CONTENT_ContentProcess(&copy);
  } else if (msg->usMsgID == SYSM_SAVE_SYS_CONFIG) {
    std::printf("recv SYSM_SAVE_SYS_CONFIG msg!\n");
    SYSM_SaveConfig();
  }
}

void SYSM_SysCfgTaskMain() {
  std::printf("SYSM_SysCfgTaskMain start!\n");
  // Saves requested by message run on this task; s_cfgMutex keeps them apart from direct calls
  // made elsewhere.
  BSP_ServeQueue(BSP_QUEUE_SYSCFG, 20, BSP_MSG_WAIT, SYSM_SysCfgHandleMessage);
}

// Gives -1 when the file is absent, 1 when it contains the character '1', and 0 when it is empty,
// unreadable or without one.
i32 SYSM_GetCarCustomVer() {
  const std::string path = BOARD_Path("/usr/cfg/CarCustomVer");
  if (::access(path.c_str(), F_OK) != 0) {
    std::printf("Cannot get file CarCustomVer, CarCustomVer:-1 \n");
    return -1;
  }
  if (get_file_size(path.c_str()) == 0) {
    std::printf("Newmcu filelen=0, CarCustomVer:0 \n");
    return 0;
  }
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    std::printf("Cannot fopen file CarCustomVer:0 \n");
    return 0;
  }
  char buf[257] = {0};
  size_t n = std::fread(buf, 1, 256, f);
  std::fclose(f);
  if (n == 0) {
    std::printf("Cannot fread file CarCustomVer:0 \n");
    return 0;
  }
  // Looks for the character anywhere in the first 256 bytes, so "21" counts as well as "1". The
  // search stops at n and needs no terminator.
  if (std::memchr(buf, '1', n)) {
    std::printf("CarCustomVer ok, CarCustomVer:1 \n");
    return 1;
  }
  return 0;
}
