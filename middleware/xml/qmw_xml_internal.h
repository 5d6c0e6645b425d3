// Helpers shared by the files of the XML library: the allocation hooks,
// string copies and node records. Not for callers outside middleware/xml.
#pragma once

#include <cstddef>

#include "middleware/xml/qmw_xml.h"

// The current allocation hooks.
void* XmlMalloc(size_t size);
void* XmlCalloc(size_t count, size_t size);
void XmlFree(void* ptr);
void* XmlRealloc(void* ptr, size_t size);

// A hook-allocated copy of ulLen bytes plus a zero byte; null on failure.
char* XmlCopyN(const char* pData, size_t ulLen);

// Copies a text for a node field: null or empty gives *ppszOut null and 0;
// QMW_XML_ERR_NO_MEM when the copy fails.
u32 XmlCopyText(const char* pszText, char** ppszOut);

// True when two node strings are equal, null and "" both meaning absent.
bool XmlTextEqual(const char* pszA, const char* pszB);

// A zeroed node record of the kind; null on failure.
QMW_XML_S_NODE* XmlNewNode(u32 ulKind);

// Frees a node that is already unlinked, with its attributes and all its
// descendants (iterative: any depth).
void XmlFreeTree(QMW_XML_S_NODE* pstNode);

// The node's attribute with this prefix and name, or null.
QMW_XML_S_NODE* XmlFindAttr(const QMW_XML_S_NODE* pstNode, const char* pszPrefix,
                            const char* pszName);

// Links an unlinked attribute at the end of the element's list.
void XmlLinkAttr(QMW_XML_S_NODE* pstNode, QMW_XML_S_NODE* pstAttr);

// Links an unlinked element as the last child of pstParent (no checks).
void XmlLinkLastChild(QMW_XML_S_NODE* pstParent, QMW_XML_S_NODE* pstChild);
