// Tree building, changing and walking of the XML library: node records,
// linking, freeing, attributes and cloning. Every walk is iterative, so trees
// of any depth are safe.
#include <cstring>

#include "middleware/xml/qmw_xml_internal.h"

// ---------------------------------------------------------------------------
// Records shared with the other files

QMW_XML_S_NODE* XmlNewNode(u32 ulKind) {
  // Only the kind is set here, so the code relies on XmlCalloc for null links and strings;
  // XmlLinkAttr, for one, needs a new attribute's next link to be null.
  auto* node = static_cast<QMW_XML_S_NODE*>(XmlCalloc(1, sizeof(QMW_XML_S_NODE)));
  if (node) node->ulKind = ulKind;
  return node;
}

namespace {

// Frees one record: its strings and its attribute list, not its children.
void FreeRecord(QMW_XML_S_NODE* node) {
  // The next link is read before the attribute is freed, because it lives in that record. The
  // recursion goes one level deep.
  QMW_XML_S_NODE* attr = node->pstFirstAttr;
  while (attr) {
    QMW_XML_S_NODE* next = attr->pstNextSibling;
    FreeRecord(attr);  // attributes carry no attributes of their own
    attr = next;
  }
  XmlFree(node->pszName);
  XmlFree(node->pszValue);
  XmlFree(node->pszPrefix);
  XmlFree(node);
}

// The top node of the tree that holds node.
const QMW_XML_S_NODE* TopOf(const QMW_XML_S_NODE* node) {
  while (node->pstParent) node = node->pstParent;
  return node;
}

// Decides whether child may be hung below parent. The child must be the unlinked top of its own
// tree, and neither node may be an attribute, since attributes live in a separate list.
u32 CheckLink(const QMW_XML_S_NODE* parent, const QMW_XML_S_NODE* child) {
  if (!parent || !child) return QMW_XML_ERR_PARAM;
  if (child->pstParent || child->pstPrevSibling || child->pstNextSibling) return QMW_XML_ERR_PARAM;
  if (parent->ulKind == QMW_XML_NODE_ATTR || child->ulKind == QMW_XML_NODE_ATTR)
    return QMW_XML_ERR_PARAM;
  // Prevents a cycle. The child has no parent at this point, so it can be an ancestor of parent
  // only as the top node: with b below a, appending a to b finds TopOf(b) == a and is refused.
  // Appending a top node to itself is caught too.
  if (TopOf(parent) == child) return QMW_XML_ERR_PARAM;
  return QMW_XML_OK;
}

// Copies one node's kind, strings and attributes into a new unlinked node.
QMW_XML_S_NODE* CopyRecord(const QMW_XML_S_NODE* src) {
  // The source's children are not copied. On failure the partial copy, with the attributes linked
  // so far, is freed and null is returned.
  QMW_XML_S_NODE* copy = XmlNewNode(src->ulKind);
  if (!copy) return nullptr;
  if (XmlCopyText(src->pszName, &copy->pszName) != QMW_XML_OK ||
      XmlCopyText(src->pszValue, &copy->pszValue) != QMW_XML_OK ||
      XmlCopyText(src->pszPrefix, &copy->pszPrefix) != QMW_XML_OK) {
    FreeRecord(copy);
    return nullptr;
  }
  // Linking at the end of the list keeps the attributes in source order.
  for (const QMW_XML_S_NODE* a = src->pstFirstAttr; a; a = a->pstNextSibling) {
    QMW_XML_S_NODE* ac = CopyRecord(a);
    if (!ac) {
      FreeRecord(copy);
      return nullptr;
    }
    XmlLinkAttr(copy, ac);
  }
  return copy;
}

}  // namespace

// Frees pstNode and what is below it, but does not repair links in its parent or siblings. A node
// still linked in a tree has to be unhooked first, as QMW_XML_FreeNode does.
void XmlFreeTree(QMW_XML_S_NODE* pstNode) {
  if (!pstNode) return;
  // Post-order without recursion: go down to a leaf, free it, and let its
  // parent's first-child field move past it.
  QMW_XML_S_NODE* cur = pstNode;
  for (;;) {
    while (cur->pstFirstChild) cur = cur->pstFirstChild;
    if (cur == pstNode) {
      FreeRecord(cur);
      return;
    }
    QMW_XML_S_NODE* parent = cur->pstParent;
    // Both links must be saved before the record goes. For a with children b and c: b is freed and
    // a's first child becomes c, c is freed and it becomes null, then a itself is a leaf and ends
    // the loop.
    QMW_XML_S_NODE* next = cur->pstNextSibling;
    FreeRecord(cur);
    parent->pstFirstChild = next;
    cur = next ? next : parent;
  }
}

// Prefix and name must both match. The result points into the node's own list, so it stays valid
// only while that attribute exists.
QMW_XML_S_NODE* XmlFindAttr(const QMW_XML_S_NODE* pstNode, const char* pszPrefix,
                            const char* pszName) {
  for (QMW_XML_S_NODE* a = pstNode->pstFirstAttr; a; a = a->pstNextSibling)
    if (XmlTextEqual(a->pszPrefix, pszPrefix) && XmlTextEqual(a->pszName, pszName)) return a;
  return nullptr;
}

// Attributes are singly linked: the previous link is not set, so removal has to search from the
// head. Duplicates are not checked here; QMW_XML_AddAttr does that before calling.
void XmlLinkAttr(QMW_XML_S_NODE* pstNode, QMW_XML_S_NODE* pstAttr) {
  pstAttr->pstParent = pstNode;
  QMW_XML_S_NODE** link = &pstNode->pstFirstAttr;
  while (*link) link = &(*link)->pstNextSibling;
  *link = pstAttr;
}

// Overwrites the child's links without checking them, so the child must be unlinked.
// QMW_XML_AppendChild ensures this with CheckLink, and QMW_XML_CloneChildren passes fresh copies.
void XmlLinkLastChild(QMW_XML_S_NODE* pstParent, QMW_XML_S_NODE* pstChild) {
  pstChild->pstParent = pstParent;
  pstChild->pstPrevSibling = pstParent->pstLastChild;
  pstChild->pstNextSibling = nullptr;
  if (pstParent->pstLastChild)
    pstParent->pstLastChild->pstNextSibling = pstChild;
  else
    pstParent->pstFirstChild = pstChild;
  pstParent->pstLastChild = pstChild;
}

// ---------------------------------------------------------------------------
// Building and changing

u32 QMW_XML_CreateNode(void* pReserved, const char* pszPrefix, const char* pszName,
                       const char* pszValue, QMW_XML_S_NODE** ppstNode) {
  // The reserved argument must be null. The name is not checked, although QMW_XML_Serialize
  // refuses a node whose name is null or empty.
  if (pReserved || !ppstNode) return QMW_XML_ERR_PARAM;
  QMW_XML_S_NODE* node = XmlNewNode(QMW_XML_NODE_ELEMENT);
  if (!node) return QMW_XML_ERR_NO_MEM;
  if (XmlCopyText(pszPrefix, &node->pszPrefix) != QMW_XML_OK ||
      XmlCopyText(pszName, &node->pszName) != QMW_XML_OK ||
      XmlCopyText(pszValue, &node->pszValue) != QMW_XML_OK) {
    FreeRecord(node);
    return QMW_XML_ERR_NO_MEM;
  }
  *ppstNode = node;
  return QMW_XML_OK;
}

// On success the child belongs to the parent's tree and is freed with it; on an error it stays
// unlinked or where it was, and the caller still owns it.
u32 QMW_XML_AppendChild(QMW_XML_S_NODE* pstParent, QMW_XML_S_NODE* pstChild) {
  u32 ret = CheckLink(pstParent, pstChild);
  if (ret != QMW_XML_OK) return ret;
  XmlLinkLastChild(pstParent, pstChild);
  return QMW_XML_OK;
}

u32 QMW_XML_InsertFirstChild(QMW_XML_S_NODE* pstParent, QMW_XML_S_NODE* pstChild) {
  u32 ret = CheckLink(pstParent, pstChild);
  if (ret != QMW_XML_OK) return ret;
  // The child's previous link needs no write, because CheckLink has just found it null.
  pstChild->pstParent = pstParent;
  pstChild->pstNextSibling = pstParent->pstFirstChild;
  if (pstParent->pstFirstChild)
    pstParent->pstFirstChild->pstPrevSibling = pstChild;
  else
    pstParent->pstLastChild = pstChild;
  pstParent->pstFirstChild = pstChild;
  return QMW_XML_OK;
}

void QMW_XML_FreeNode(QMW_XML_S_NODE* pstNode) {
  if (!pstNode) return;
  QMW_XML_S_NODE* parent = pstNode->pstParent;
  // An attribute is unhooked by walking the parent's list to the link that points at it, which
  // also covers the head of the list.
  if (pstNode->ulKind == QMW_XML_NODE_ATTR) {
    if (parent) {
      QMW_XML_S_NODE** link = &parent->pstFirstAttr;
      while (*link && *link != pstNode) link = &(*link)->pstNextSibling;
      if (*link) *link = pstNode->pstNextSibling;
    }
    pstNode->pstNextSibling = nullptr;
    pstNode->pstParent = nullptr;
    FreeRecord(pstNode);
    return;
  }
  // Neighbours and the parent's two end pointers are mended before the free. For an only child
  // prev and next are both null, which leaves the parent with an empty list.
  QMW_XML_S_NODE* prev = pstNode->pstPrevSibling;
  QMW_XML_S_NODE* next = pstNode->pstNextSibling;
  if (prev) prev->pstNextSibling = next;
  if (next) next->pstPrevSibling = prev;
  if (parent) {
    if (parent->pstFirstChild == pstNode) parent->pstFirstChild = next;
    if (parent->pstLastChild == pstNode) parent->pstLastChild = prev;
  }
  pstNode->pstParent = pstNode->pstPrevSibling = pstNode->pstNextSibling = nullptr;
  XmlFreeTree(pstNode);
}

u32 QMW_XML_SetNodeInfo(QMW_XML_S_NODE* pstNode, const char* pszPrefix, const char* pszName,
                        const char* pszValue) {
  if (!pstNode) return QMW_XML_ERR_PARAM;
  // A null argument keeps the present field. The copies are all made before a field changes, so
  // running out of memory leaves the node as it was, and an argument may even point at the node's
  // own old text.
  const char* src[3] = {pszPrefix, pszName, pszValue};
  char** field[3] = {&pstNode->pszPrefix, &pstNode->pszName, &pstNode->pszValue};
  char* copy[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < 3; ++i) {
    if (XmlCopyText(src[i], &copy[i]) != QMW_XML_OK) {
      for (int j = 0; j < i; ++j) XmlFree(copy[j]);
      return QMW_XML_ERR_NO_MEM;
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (!src[i]) continue;
    XmlFree(*field[i]);
    *field[i] = copy[i];
  }
  return QMW_XML_OK;
}

u32 QMW_XML_AddAttr(QMW_XML_S_NODE* pstNode, const char* pszPrefix, const char* pszName,
                    const char* pszValue) {
  if (!pstNode || !pszName || !*pszName || pstNode->ulKind == QMW_XML_NODE_ATTR)
    return QMW_XML_ERR_PARAM;
  // An attribute with the same prefix and name is left unchanged; QMW_XML_SetAttrTypedValue is the
  // call that overwrites.
  if (XmlFindAttr(pstNode, pszPrefix, pszName)) return QMW_XML_ERR_ATTR_EXISTS;
  QMW_XML_S_NODE* attr = XmlNewNode(QMW_XML_NODE_ATTR);
  if (!attr) return QMW_XML_ERR_NO_MEM;
  if (XmlCopyText(pszPrefix, &attr->pszPrefix) != QMW_XML_OK ||
      XmlCopyText(pszName, &attr->pszName) != QMW_XML_OK ||
      XmlCopyText(pszValue, &attr->pszValue) != QMW_XML_OK) {
    FreeRecord(attr);
    return QMW_XML_ERR_NO_MEM;
  }
  XmlLinkAttr(pstNode, attr);
  return QMW_XML_OK;
}

// Copies the node with its attributes but without its children; QMW_XML_CloneChildren can add
// those. The copy is unlinked and belongs to the caller.
u32 QMW_XML_CloneNode(const QMW_XML_S_NODE* pstNode, QMW_XML_S_NODE** ppstCopy) {
  if (!pstNode || !ppstCopy) return QMW_XML_ERR_PARAM;
  QMW_XML_S_NODE* copy = CopyRecord(pstNode);
  if (!copy) return QMW_XML_ERR_NO_MEM;
  *ppstCopy = copy;
  return QMW_XML_OK;
}

u32 QMW_XML_CloneChildren(const QMW_XML_S_NODE* pstFrom, QMW_XML_S_NODE* pstTo) {
  if (!pstFrom || !pstTo || pstTo->ulKind == QMW_XML_NODE_ATTR) return QMW_XML_ERR_PARAM;
  // This early return also guarantees that the holder has a first child when the splice below
  // dereferences it.
  if (!pstFrom->pstFirstChild) return QMW_XML_OK;

  // The copies are collected below a detached holder first, so that copying
  // into pstFrom's own subtree never meets its own copies, and a failure
  // leaves pstTo as it was.
  QMW_XML_S_NODE* holder = XmlNewNode(QMW_XML_NODE_ELEMENT);
  if (!holder) return QMW_XML_ERR_NO_MEM;

  const QMW_XML_S_NODE* src = pstFrom->pstFirstChild;
  // Throughout the loop dstParent is the copy of src's parent, with the holder standing for
  // pstFrom.
  QMW_XML_S_NODE* dstParent = holder;
  while (src) {
    QMW_XML_S_NODE* copy = CopyRecord(src);
    if (!copy) {
      XmlFreeTree(holder);
      return QMW_XML_ERR_NO_MEM;
    }
    XmlLinkLastChild(dstParent, copy);
    if (src->pstFirstChild) {
      src = src->pstFirstChild;
      dstParent = copy;
      continue;
    }
    // Climb until a node with a next sibling, staying inside pstFrom.
    while (src != pstFrom && !src->pstNextSibling) {
      src = src->pstParent;
      // Both sides climb together, except on the last step to pstFrom: its counterpart is the
      // holder, which has no parent to move to.
      if (src != pstFrom) dstParent = dstParent->pstParent;
    }
    // Reaching pstFrom ends the walk even when it has siblings of its own.
    src = (src == pstFrom) ? nullptr : src->pstNextSibling;
  }

  // Splice the holder's children after pstTo's last child.
  QMW_XML_S_NODE* first = holder->pstFirstChild;
  QMW_XML_S_NODE* last = holder->pstLastChild;
  // The copied top level still names the holder as parent; deeper copies already have the right
  // one.
  for (QMW_XML_S_NODE* c = first; c; c = c->pstNextSibling) c->pstParent = pstTo;
  first->pstPrevSibling = pstTo->pstLastChild;
  if (pstTo->pstLastChild)
    pstTo->pstLastChild->pstNextSibling = first;
  else
    pstTo->pstFirstChild = first;
  pstTo->pstLastChild = last;
  holder->pstFirstChild = holder->pstLastChild = nullptr;
  FreeRecord(holder);
  return QMW_XML_OK;
}

// ---------------------------------------------------------------------------
// Walking and reading

QMW_XML_S_NODE* QMW_XML_GetParent(const QMW_XML_S_NODE* pstNode) {
  return pstNode ? pstNode->pstParent : nullptr;
}

QMW_XML_S_NODE* QMW_XML_GetFirstChild(const QMW_XML_S_NODE* pstNode) {
  return pstNode ? pstNode->pstFirstChild : nullptr;
}

QMW_XML_S_NODE* QMW_XML_GetNextSibling(const QMW_XML_S_NODE* pstNode) {
  return pstNode ? pstNode->pstNextSibling : nullptr;
}

// Output pointers may be null for parts not wanted. The strings are the node's own, so they must
// not be freed and go stale when the node is changed or freed.
u32 QMW_XML_GetNodeInfo(const QMW_XML_S_NODE* pstNode, u32* pulKind, const char** ppszPrefix,
                        const char** ppszName, const char** ppszValue) {
  if (!pstNode) return QMW_XML_ERR_PARAM;
  if (pulKind) *pulKind = pstNode->ulKind;
  if (ppszPrefix) *ppszPrefix = pstNode->pszPrefix;
  if (ppszName) *ppszName = pstNode->pszName;
  if (ppszValue) *ppszValue = pstNode->pszValue;
  return QMW_XML_OK;
}

u32 QMW_XML_GetAttrValue(const QMW_XML_S_NODE* pstNode, const char* pszPrefix,
                         const char* pszName, const char** ppszValue) {
  if (!pstNode || !pszName || !ppszValue) return QMW_XML_ERR_PARAM;
  const QMW_XML_S_NODE* attr = XmlFindAttr(pstNode, pszPrefix, pszName);
  if (!attr) return QMW_XML_ERR_NOT_FOUND;
  *ppszValue = attr->pszValue;
  return QMW_XML_OK;
}

// Steps through the attributes by passing in the last prefix and name received. The end of the
// list and an unknown attribute both give QMW_XML_ERR_NOT_FOUND.
u32 QMW_XML_GetNextAttr(const QMW_XML_S_NODE* pstNode, const char* pszPrefix,
                        const char* pszName, const char** ppszNextPrefix,
                        const char** ppszNextName, const char** ppszNextValue) {
  if (!pstNode || !pszName) return QMW_XML_ERR_PARAM;
  const QMW_XML_S_NODE* attr = XmlFindAttr(pstNode, pszPrefix, pszName);
  if (!attr || !attr->pstNextSibling) return QMW_XML_ERR_NOT_FOUND;
  const QMW_XML_S_NODE* next = attr->pstNextSibling;
  if (ppszNextPrefix) *ppszNextPrefix = next->pszPrefix;
  if (ppszNextName) *ppszNextName = next->pszName;
  if (ppszNextValue) *ppszNextValue = next->pszValue;
  return QMW_XML_OK;
}
