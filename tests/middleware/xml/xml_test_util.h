// Helpers for the XML library's tests: a compact text form of a tree, a
// counting (and failing) set of allocation hooks, and an xmllint check.
#pragma once

#include <string>

#include "middleware/xml/qmw_xml.h"

// One line per tree, e.g. p:a(b="1" c="2")="v"[x;y()="t"]: prefix:name, the
// attributes in order, the value, then the children.
std::string XmlDump(const QMW_XML_S_NODE* node);

// Parses text and dumps the tree (all top-level elements, joined by " + "),
// or returns "ERR 0x..." with the code.
std::string XmlParseDump(const std::string& text);

// Serialises a tree to a std::string ("" and a test failure on error).
std::string XmlSerialize(const QMW_XML_S_NODE* node);

// Frees a parsed tree with all its top-level siblings.
void XmlFreeAll(QMW_XML_S_NODE* root);

// Runs "xmllint --noout" on the text; true when it accepts it.
bool XmlLintAccepts(const std::string& text);

// Allocation hooks that count live blocks and can fail allocation calls
// failAt to failAt + count - 1 (counting from 1 at construction or at the
// last FailAt; 0 never fails). Installed for the scope's lifetime.
class CountingHooks {
 public:
  explicit CountingHooks(long failAt = 0, long count = 1);
  ~CountingHooks();
  static long Live();        // blocks allocated and not yet freed
  static long Allocations(); // allocation calls since the last reset
  static void FailAt(long n, long count = 1);
};
