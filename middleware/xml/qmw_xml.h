// QMW XML: the system's own small XML document library.
//
// A non-validating parser turns XML text into a tree of nodes; the tree can be
// built, walked and changed, its values and attributes read and written as
// typed numbers, and written back as text with a fixed layout (no
// indentation, a line feed after each element). The configuration file and
// the web framework's user register export use it.
//
// The library is not thread-safe by itself: a tree belongs to the caller that
// built it. Its only shared state is the set of allocation hooks, which is set
// before use. All memory of nodes, their strings and serialised texts comes
// from those hooks.
#pragma once

#include <cstddef>

#include "runtime/bsp_types.h"

// Results (0 is success).
enum QMW_XML_E_ERR : u32 {
  QMW_XML_OK = 0,
  QMW_XML_ERR_PARAM = 0x1f000701,       // bad argument, failed conversion, bad link
  QMW_XML_ERR_ATTR_EXISTS = 0x1f000702, // the attribute exists already
  QMW_XML_ERR_NOT_FOUND = 0x1f000703,   // attribute or path component missing
  QMW_XML_ERR_NO_MEM = 0x1f000704,
  QMW_XML_ERR_SYNTAX = 0x1f000705,      // any parse failure; empty file
  QMW_XML_ERR_PATH = 0x1f000706,        // malformed path
  QMW_XML_ERR_OPEN = 0x1f000707,        // the file cannot be opened
  QMW_XML_ERR_WRITE = 0x1f000708,       // the file cannot be written
  QMW_XML_ERR_READ = 0x1f000709,        // the file cannot be positioned or read
  QMW_XML_ERR_BUF_SMALL = 0x1f00070a,   // the caller's buffer is too small
};

// Node kinds.
enum QMW_XML_E_NODE_KIND : u32 {
  QMW_XML_NODE_ELEMENT = 0,
  QMW_XML_NODE_ATTR = 1,
};

// Value types of the typed accessors, with the width of the number they
// read or write: BOOL 4 bytes (0 or 1), INT32/UINT32 4, INT16/UINT16 2,
// INT8/UINT8 1.
enum QMW_XML_E_VALUE_TYPE : u32 {
  QMW_XML_TYPE_BOOL = 0,
  QMW_XML_TYPE_INT32 = 1,
  QMW_XML_TYPE_UINT32 = 2,
  QMW_XML_TYPE_INT16 = 3,
  QMW_XML_TYPE_UINT16 = 4,
  QMW_XML_TYPE_INT8 = 5,
  QMW_XML_TYPE_UINT8 = 6,
};

// One node of a tree: an element, or an attribute of an element. All strings
// are owned by the node (never empty: an absent field is null). An element's
// children form a doubly linked list from pstFirstChild to pstLastChild;
// attributes are chained through pstNextSibling from the owning element's
// pstFirstAttr, in the order they were added or parsed, and their pstParent
// is that element. The root element stands for the whole document.
typedef struct QMW_XML_S_NODE {
  char* pszName;                     // local name
  char* pszValue;                    // element text or attribute value
  u32 ulKind;                        // QMW_XML_E_NODE_KIND
  char* pszPrefix;                   // namespace prefix (before the ":")
  struct QMW_XML_S_NODE* pstParent;
  struct QMW_XML_S_NODE* pstFirstChild;
  struct QMW_XML_S_NODE* pstLastChild;
  struct QMW_XML_S_NODE* pstPrevSibling;
  struct QMW_XML_S_NODE* pstNextSibling;
  struct QMW_XML_S_NODE* pstFirstAttr;
} QMW_XML_S_NODE;

// ---------------------------------------------------------------------------
// Parsing and writing

// Parses a zero-terminated XML text into a new tree. On success *ppstRoot is
// the first top-level element and the caller owns the tree; further top-level
// elements follow it as its next siblings (each is freed on its own). Every
// parse failure is QMW_XML_ERR_SYNTAX and leaves *ppstRoot null; only a
// failure to allocate the first node gives QMW_XML_ERR_NO_MEM. A null or empty
// text or a null out pointer gives QMW_XML_ERR_PARAM.
u32 QMW_XML_Parse(const char* pszText, QMW_XML_S_NODE** ppstRoot);

// Reads a whole file (a device path, mapped through the board root) and parses
// it. QMW_XML_ERR_OPEN when it cannot be opened, QMW_XML_ERR_READ when it
// cannot be positioned or read in full, QMW_XML_ERR_SYNTAX for an empty file,
// a file holding a zero byte, or any parse failure, QMW_XML_ERR_NO_MEM.
u32 QMW_XML_ParseFile(const char* pszPath, QMW_XML_S_NODE** ppstRoot);

// Writes the tree below and including pstRoot as text (pstRoot's own parent
// and siblings are ignored). The caller frees *ppszText with QMW_XML_FreeText.
// QMW_XML_ERR_PARAM for null arguments or an element or attribute without a
// name; QMW_XML_ERR_NO_MEM. *ppszText is set only on success.
u32 QMW_XML_Serialize(const QMW_XML_S_NODE* pstRoot, char** ppszText);

// Serialises the tree and replaces the file (a device path) with the text.
// The text goes to "<path>.tmp" in the same folder, is flushed to the disk and
// renamed over the old file, so a power cut leaves either the old or the new
// file whole. An existing file's access mode is kept. QMW_XML_ERR_OPEN when
// the temporary file cannot be created, QMW_XML_ERR_WRITE when writing,
// flushing or renaming fails (the old file is then untouched).
u32 QMW_XML_SaveFile(const QMW_XML_S_NODE* pstRoot, const char* pszPath);

// Frees a text from QMW_XML_Serialize; null is ignored.
void QMW_XML_FreeText(char* pszText);

// ---------------------------------------------------------------------------
// Building and changing trees

// Creates an unlinked element holding copies of the given strings (null or
// empty leave the field absent). pReserved must be null. The caller owns the
// node until it is linked into a tree.
u32 QMW_XML_CreateNode(void* pReserved, const char* pszPrefix, const char* pszName,
                       const char* pszValue, QMW_XML_S_NODE** ppstNode);

// Links pstChild as the last (AppendChild) or first (InsertFirstChild) child
// of pstParent; the parent's tree then owns it. QMW_XML_ERR_PARAM when either
// is null, pstChild already has a parent or a sibling, pstParent is an
// attribute, or pstChild is the top node of pstParent's own tree.
u32 QMW_XML_AppendChild(QMW_XML_S_NODE* pstParent, QMW_XML_S_NODE* pstChild);
u32 QMW_XML_InsertFirstChild(QMW_XML_S_NODE* pstParent, QMW_XML_S_NODE* pstChild);

// Unlinks a node from its parent and siblings (for an attribute: from its
// element's attribute list) and frees it with all its descendants and
// attributes. Null is ignored.
void QMW_XML_FreeNode(QMW_XML_S_NODE* pstNode);

// Changes a node's strings: for each, null leaves the field, an empty text
// removes it, any other text replaces it with a copy. All copies are made
// first: on QMW_XML_ERR_NO_MEM nothing has changed.
u32 QMW_XML_SetNodeInfo(QMW_XML_S_NODE* pstNode, const char* pszPrefix, const char* pszName,
                        const char* pszValue);

// Appends an attribute (copies of the strings) to an element's list.
// QMW_XML_ERR_PARAM for a null or empty name or a node that is an attribute;
// QMW_XML_ERR_ATTR_EXISTS when one with the same prefix and name exists.
u32 QMW_XML_AddAttr(QMW_XML_S_NODE* pstNode, const char* pszPrefix, const char* pszName,
                    const char* pszValue);

// A new unlinked node with the same kind, strings and copies of all
// attributes, but no children. The caller owns the copy.
u32 QMW_XML_CloneNode(const QMW_XML_S_NODE* pstNode, QMW_XML_S_NODE** ppstCopy);

// Copies all descendants of pstFrom, in order, and appends them below pstTo
// after its existing children (pstTo may lie inside pstFrom's subtree, even be
// pstFrom: only the descendants present at the call are copied). On
// QMW_XML_ERR_NO_MEM pstTo is unchanged.
u32 QMW_XML_CloneChildren(const QMW_XML_S_NODE* pstFrom, QMW_XML_S_NODE* pstTo);

// ---------------------------------------------------------------------------
// Walking and reading

// The linked node, or null (also for a null node).
QMW_XML_S_NODE* QMW_XML_GetParent(const QMW_XML_S_NODE* pstNode);
QMW_XML_S_NODE* QMW_XML_GetFirstChild(const QMW_XML_S_NODE* pstNode);
QMW_XML_S_NODE* QMW_XML_GetNextSibling(const QMW_XML_S_NODE* pstNode);

// The node's kind and strings; every out pointer is optional, absent strings
// come back null, and the strings stay owned by the node.
u32 QMW_XML_GetNodeInfo(const QMW_XML_S_NODE* pstNode, u32* pulKind, const char** ppszPrefix,
                        const char** ppszName, const char** ppszValue);

// The value of the attribute with this prefix (null or empty for none) and
// name; *ppszValue is null when the attribute has no value. The text stays
// owned by the node. QMW_XML_ERR_NOT_FOUND when there is no such attribute.
u32 QMW_XML_GetAttrValue(const QMW_XML_S_NODE* pstNode, const char* pszPrefix,
                         const char* pszName, const char** ppszValue);

// The attribute after the named one (out pointers optional).
// QMW_XML_ERR_NOT_FOUND when the named one is missing or last.
u32 QMW_XML_GetNextAttr(const QMW_XML_S_NODE* pstNode, const char* pszPrefix,
                        const char* pszName, const char** ppszNextPrefix,
                        const char** ppszNextName, const char** ppszNextValue);

// Resolves a dotted path such as "UserDB.User.2.Name" from pstNode: the first
// component names pstNode itself, a name selects the first child of that
// name, a number N (1 to 9 digits) the N-th sibling of that name counting the
// node just found as the first. A component with ":" also matches
// "prefix:name". QMW_XML_ERR_PARAM for an empty path or one of 512 characters
// or more; QMW_XML_ERR_NOT_FOUND for a missing node, a number beyond the
// siblings or longer than 9 digits; QMW_XML_ERR_PATH for a number that does
// not follow a name, the number 0, or a path without components.
u32 QMW_XML_FindNode(const QMW_XML_S_NODE* pstNode, const char* pszPath,
                     QMW_XML_S_NODE** ppstFound);

// ---------------------------------------------------------------------------
// Typed values (ulType is a QMW_XML_E_VALUE_TYPE; pOut/pValue point to a
// number of the type's width)

// Converts the node's value text: BOOL "0"/"false" or "1"/"true"; unsigned
// types decimal digits only; signed types an optional sign then digits; the
// whole text must be consumed and the number fit the type. Any failure
// (including a missing value) is QMW_XML_ERR_PARAM and leaves *pOut untouched.
u32 QMW_XML_GetTypedValue(const QMW_XML_S_NODE* pstNode, u32 ulType, void* pOut);

// Replaces the node's value with the decimal text of the number ("true" or
// "false" for BOOL, where any non-zero 32-bit value is true).
u32 QMW_XML_SetTypedValue(QMW_XML_S_NODE* pstNode, u32 ulType, const void* pValue);

// The same for a named attribute. The getter gives QMW_XML_ERR_NOT_FOUND
// when the attribute is missing; the setter adds it at the end of the list.
u32 QMW_XML_GetAttrTypedValue(const QMW_XML_S_NODE* pstNode, const char* pszPrefix,
                              const char* pszName, u32 ulType, void* pOut);
u32 QMW_XML_SetAttrTypedValue(QMW_XML_S_NODE* pstNode, const char* pszPrefix,
                              const char* pszName, u32 ulType, const void* pValue);

// ---------------------------------------------------------------------------
// Library

// Copies "QMW XML 2.1.8" with its zero byte (14 bytes);
// QMW_XML_ERR_BUF_SMALL when ulSize is below 14.
u32 QMW_XML_GetVersion(char* pszBuffer, u32 ulSize);

typedef void* (*QMW_XML_PF_MALLOC)(size_t size);
typedef void* (*QMW_XML_PF_CALLOC)(size_t count, size_t size);
typedef void (*QMW_XML_PF_FREE)(void* ptr);
typedef void* (*QMW_XML_PF_REALLOC)(void* ptr, size_t size);

// Replaces the four allocation hooks (by default malloc, calloc, free and
// realloc); all four must be given. Set them before any tree exists: memory
// is freed by the hook in place at that time.
u32 QMW_XML_SetMemHooks(QMW_XML_PF_MALLOC pfMalloc, QMW_XML_PF_CALLOC pfCalloc,
                        QMW_XML_PF_FREE pfFree, QMW_XML_PF_REALLOC pfRealloc);
