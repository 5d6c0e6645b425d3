/*
 * Turns trees into comparable text, wraps the parse and serialise calls, asks xmllint for a
 * verdict and supplies allocation hooks that count and fail on demand. The hooks are plain
 * functions, so their counters live at file level and belong to no single CountingHooks object.
 * Its constructor resets them and its destructor puts the standard allocator back, so two objects
 * must not overlap.
 */
#include "xml_test_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

// Recurses once per level, so it does not suit very deep trees. An element's null value is left
// out while an empty one prints as =""; for attributes both print as ="".
void DumpInto(const QMW_XML_S_NODE* n, std::string& out) {
  if (n->pszPrefix) out += std::string(n->pszPrefix) + ":";
  out += n->pszName ? n->pszName : "";
  if (n->pstFirstAttr) {
    out += "(";
    for (const QMW_XML_S_NODE* a = n->pstFirstAttr; a; a = a->pstNextSibling) {
      if (a != n->pstFirstAttr) out += " ";
      if (a->pszPrefix) out += std::string(a->pszPrefix) + ":";
      out += std::string(a->pszName ? a->pszName : "") + "=\"" + (a->pszValue ? a->pszValue : "") + "\"";
    }
    out += ")";
  }
  if (n->pszValue) out += "=\"" + std::string(n->pszValue) + "\"";
  if (n->pstFirstChild) {
    out += "[";
    for (const QMW_XML_S_NODE* c = n->pstFirstChild; c; c = c->pstNextSibling) {
      if (c != n->pstFirstChild) out += ";";
      DumpInto(c, out);
    }
    out += "]";
  }
}

long g_live = 0;
long g_allocs = 0;
long g_failAt = 0;
long g_failCount = 1;

// Failed calls count too: with g_failAt 3 and g_failCount 2, calls 3 and 4 fail and call 5 works.
bool ShouldFail() {
  ++g_allocs;
  return g_failAt != 0 && g_allocs >= g_failAt && g_allocs < g_failAt + g_failCount;
}
void* HookMalloc(size_t n) {
  if (ShouldFail()) return nullptr;
  void* p = std::malloc(n);
  if (p) ++g_live;
  return p;
}
void* HookCalloc(size_t c, size_t n) {
  if (ShouldFail()) return nullptr;
  void* p = std::calloc(c, n);
  if (p) ++g_live;
  return p;
}
void HookFree(void* p) {
  if (p) --g_live;
  std::free(p);
}
// Resizing a block leaves the live count alone; only a call with a null p creates a new one. On
// failure the old block stays valid and counted.
void* HookRealloc(void* p, size_t n) {
  if (ShouldFail()) return nullptr;
  void* q = std::realloc(p, n);
  if (q && !p) ++g_live;
  return q;
}

}  // namespace

std::string XmlDump(const QMW_XML_S_NODE* node) {
  std::string out;
  if (node) DumpInto(node, out);
  return out;
}

std::string XmlParseDump(const std::string& text) {
  QMW_XML_S_NODE* root = nullptr;
  u32 ret = QMW_XML_Parse(text.c_str(), &root);
  if (ret != QMW_XML_OK) {
    EXPECT_EQ(root, nullptr);
    char buf[32];
    std::snprintf(buf, sizeof(buf), "ERR 0x%x", ret);
    return buf;
  }
  std::string out;
  for (const QMW_XML_S_NODE* n = root; n; n = n->pstNextSibling) {
    if (n != root) out += " + ";
    out += XmlDump(n);
  }
  XmlFreeAll(root);
  return out;
}

std::string XmlSerialize(const QMW_XML_S_NODE* node) {
  char* text = nullptr;
  u32 ret = QMW_XML_Serialize(node, &text);
  EXPECT_EQ(ret, QMW_XML_OK);
  if (ret != QMW_XML_OK) return "";
  std::string out(text);
  QMW_XML_FreeText(text);
  return out;
}

void XmlFreeAll(QMW_XML_S_NODE* root) {
  while (root) {
    QMW_XML_S_NODE* next = root->pstNextSibling;
    QMW_XML_FreeNode(root);
    root = next;
  }
}

bool XmlLintAccepts(const std::string& text) {
  // mkstemp replaces the X characters in place, so this must be a writable array. A missing
  // xmllint also gives a non-zero status and thus false.
  char path[] = "/tmp/xmllint-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return false;
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  std::string cmd = std::string("xmllint --noout ") + path + " 2>/dev/null";
  int rc = written ? std::system(cmd.c_str()) : -1;
  ::unlink(path);
  return rc == 0;
}

CountingHooks::CountingHooks(long failAt, long count) {
  // Blocks allocated earlier are not counted, so freeing one inside the scope lowers the count
  // without a matching rise.
  g_live = 0;
  g_allocs = 0;
  g_failAt = failAt;
  g_failCount = count;
  QMW_XML_SetMemHooks(HookMalloc, HookCalloc, HookFree, HookRealloc);
}

CountingHooks::~CountingHooks() {
  QMW_XML_SetMemHooks(std::malloc, std::calloc, std::free, std::realloc);
  g_failAt = 0;
}

long CountingHooks::Live() { return g_live; }
long CountingHooks::Allocations() { return g_allocs; }
void CountingHooks::FailAt(long n, long count) {
  g_allocs = 0;
  g_failAt = n;
  g_failCount = count;
}
