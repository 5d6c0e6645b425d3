// Building, changing and walking trees; attributes; cloning; path lookup.
#include <gtest/gtest.h>

#include <string>

#include "middleware/xml/qmw_xml.h"
#include "xml_test_util.h"

namespace {

// Exercises the XML tree calls on small trees and compares the result with an expected string or
// with the node links themselves. Trees come from Make, which creates one detached element, or
// from Parse, which reads XML text. XmlDump turns a tree into one line: prefix and name,
// attributes in parentheses, children in brackets split by semicolons, and a value after an equals
// sign. A node that has been linked into a tree is not freed by itself; the test frees the top
// node at the end.
QMW_XML_S_NODE* Make(const char* name, const char* value = nullptr) {
  QMW_XML_S_NODE* n = nullptr;
  // EXPECT is used because ASSERT returns without a value and so does not compile in a function
  // that returns a pointer.
  EXPECT_EQ(QMW_XML_CreateNode(nullptr, nullptr, name, value, &n), QMW_XML_OK);
  return n;
}

// Returns the first top-level node. Text with several top-level elements yields siblings, and such
// a result is released with XmlFreeAll instead of QMW_XML_FreeNode.
QMW_XML_S_NODE* Parse(const char* text) {
  QMW_XML_S_NODE* n = nullptr;
  EXPECT_EQ(QMW_XML_Parse(text, &n), QMW_XML_OK) << text;
  return n;
}

TEST(XmlTree, CreateNodeCopiesStringsAndChecksArguments) {
  char name[] = "n";
  QMW_XML_S_NODE* n = nullptr;
  ASSERT_EQ(QMW_XML_CreateNode(nullptr, "", name, "v", &n), QMW_XML_OK);
  // Changes the caller's buffer after creation: a node that had kept the pointer would now be
  // named "x".
  name[0] = 'x';
  u32 kind = 9;
  // The prefix starts as "?" so that the null check below passes only if the call writes it; an
  // empty prefix is reported as null.
  const char *prefix = "?", *nm = nullptr, *value = nullptr;
  ASSERT_EQ(QMW_XML_GetNodeInfo(n, &kind, &prefix, &nm, &value), QMW_XML_OK);
  EXPECT_EQ(kind, QMW_XML_NODE_ELEMENT);
  EXPECT_EQ(prefix, nullptr);
  EXPECT_STREQ(nm, "n");
  EXPECT_STREQ(value, "v");
  // Each output pointer is optional.
  EXPECT_EQ(QMW_XML_GetNodeInfo(n, nullptr, nullptr, nullptr, nullptr), QMW_XML_OK);
  QMW_XML_FreeNode(n);

  int reserved = 0;
  EXPECT_EQ(QMW_XML_CreateNode(&reserved, nullptr, "n", nullptr, &n), QMW_XML_ERR_PARAM);
  EXPECT_EQ(QMW_XML_CreateNode(nullptr, nullptr, "n", nullptr, nullptr), QMW_XML_ERR_PARAM);
  EXPECT_EQ(QMW_XML_GetNodeInfo(nullptr, &kind, nullptr, nullptr, nullptr), QMW_XML_ERR_PARAM);
}

TEST(XmlTree, AppendAndInsertFirstKeepTheListConsistent) {
  QMW_XML_S_NODE* r = Make("r");
  QMW_XML_S_NODE* b = Make("b");
  // Inserting into an empty parent has to set both the first and the last link; the append that
  // follows relies on the last one.
  ASSERT_EQ(QMW_XML_InsertFirstChild(r, b), QMW_XML_OK);
  EXPECT_EQ(r->pstFirstChild, b);
  EXPECT_EQ(r->pstLastChild, b);
  ASSERT_EQ(QMW_XML_AppendChild(r, Make("c")), QMW_XML_OK);
  QMW_XML_S_NODE* a = Make("a");
  ASSERT_EQ(QMW_XML_InsertFirstChild(r, a), QMW_XML_OK);
  EXPECT_EQ(b->pstPrevSibling, a);
  EXPECT_EQ(a->pstNextSibling, b);
  EXPECT_EQ(a->pstParent, r);
  EXPECT_EQ(XmlDump(r), "r[a;b;c]");
  EXPECT_EQ(QMW_XML_GetParent(a), r);
  EXPECT_EQ(QMW_XML_GetFirstChild(r), a);
  EXPECT_EQ(QMW_XML_GetNextSibling(a), b);
  EXPECT_EQ(QMW_XML_GetParent(nullptr), nullptr);
  EXPECT_EQ(QMW_XML_GetFirstChild(nullptr), nullptr);
  EXPECT_EQ(QMW_XML_GetNextSibling(nullptr), nullptr);
  QMW_XML_FreeNode(r);
}

// Both link calls accept only a detached top node as the child and only an element as the parent.
// A refused call must leave both sides as they were.
TEST(XmlTree, LinkingRefusesNodesThatCannotGoThere) {
  QMW_XML_S_NODE* r = Parse("<r k=\"v\"><a><b/></a></r>");
  QMW_XML_S_NODE* a = r->pstFirstChild;
  QMW_XML_S_NODE* b = a->pstFirstChild;
  QMW_XML_S_NODE* free1 = Make("f");
  QMW_XML_S_NODE* top2 = Parse("<x/><y/>");  // y is x's sibling
  using LinkFn = u32 (*)(QMW_XML_S_NODE*, QMW_XML_S_NODE*);
  for (LinkFn link : {LinkFn(QMW_XML_AppendChild), LinkFn(QMW_XML_InsertFirstChild)}) {
    EXPECT_EQ(link(nullptr, free1), QMW_XML_ERR_PARAM);
    EXPECT_EQ(link(r, nullptr), QMW_XML_ERR_PARAM);
    EXPECT_EQ(link(r, b), QMW_XML_ERR_PARAM);                 // has a parent
    EXPECT_EQ(link(r, top2), QMW_XML_ERR_PARAM);              // has a sibling
    EXPECT_EQ(link(r->pstFirstAttr, free1), QMW_XML_ERR_PARAM);  // parent is an attribute
    // r has neither parent nor sibling, so those checks let it pass; only a walk up from b reveals
    // that the link would close a loop.
    EXPECT_EQ(link(b, r), QMW_XML_ERR_PARAM);                 // own tree's top
    EXPECT_EQ(link(free1, free1), QMW_XML_ERR_PARAM);
  }
  EXPECT_EQ(XmlDump(r), "r(k=\"v\")[a[b]]");
  // free1 can still be linked after all the refusals, which shows that none of them left it half
  // attached. From here on it belongs to r's tree.
  ASSERT_EQ(QMW_XML_AppendChild(b, free1), QMW_XML_OK);
  EXPECT_EQ(XmlDump(r), "r(k=\"v\")[a[b[f]]]");
  QMW_XML_FreeNode(r);
  XmlFreeAll(top2);
}

// Frees the first, middle and last child in turn, the last one with a child of its own, then does
// the same with attributes.
TEST(XmlTree, FreeNodeUnlinksFromParentAndSiblings) {
  const struct {
    int index;  // child of r to free
    const char* left;
  } cases[] = {{0, "r[b;c[d]]"}, {1, "r[a;c[d]]"}, {2, "r[a;b]"}};
  for (const auto& c : cases) {
    QMW_XML_S_NODE* r = Parse("<r><a/><b/><c><d/></c></r>");
    QMW_XML_S_NODE* n = r->pstFirstChild;
    for (int i = 0; i < c.index; ++i) n = n->pstNextSibling;
    QMW_XML_FreeNode(n);
    EXPECT_EQ(XmlDump(r), c.left);
    // The list still reads the same backwards.
    std::string back;
    // After c is freed the parent's last link must have moved to b, or this walk would start at a
    // freed node.
    for (QMW_XML_S_NODE* k = r->pstLastChild; k; k = k->pstPrevSibling) back += k->pszName;
    std::string fwd;
    // Puts each name in front, so the forward walk over b and c gives "cb", just as the backward
    // walk does.
    for (QMW_XML_S_NODE* k = r->pstFirstChild; k; k = k->pstNextSibling) fwd = k->pszName + fwd;
    EXPECT_EQ(back, fwd);
    QMW_XML_FreeNode(r);
  }
  QMW_XML_FreeNode(nullptr);

  QMW_XML_S_NODE* r = Parse("<r a=\"1\" b=\"2\" c=\"3\"/>");
  // Attributes go through the same free call: first one from the middle, then the head, which must
  // move the first-attribute link on to c.
  QMW_XML_FreeNode(r->pstFirstAttr->pstNextSibling);
  EXPECT_EQ(XmlDump(r), "r(a=\"1\" c=\"3\")");
  QMW_XML_FreeNode(r->pstFirstAttr);
  EXPECT_EQ(XmlDump(r), "r(c=\"3\")");
  QMW_XML_FreeNode(r);
}

// For each field null keeps the old text, an empty string removes it and other text replaces it.
// So p:n with value v becomes p:m without a value, then m with value w.
TEST(XmlTree, SetNodeInfoKeepsReplacesOrRemovesEachField) {
  QMW_XML_S_NODE* n = nullptr;
  ASSERT_EQ(QMW_XML_CreateNode(nullptr, "p", "n", "v", &n), QMW_XML_OK);
  ASSERT_EQ(QMW_XML_SetNodeInfo(n, nullptr, "m", ""), QMW_XML_OK);
  EXPECT_EQ(XmlDump(n), "p:m");
  ASSERT_EQ(QMW_XML_SetNodeInfo(n, "", nullptr, "w"), QMW_XML_OK);
  EXPECT_EQ(XmlDump(n), "m=\"w\"");
  EXPECT_EQ(QMW_XML_SetNodeInfo(nullptr, "a", "b", "c"), QMW_XML_ERR_PARAM);
  QMW_XML_FreeNode(n);
}

// An attribute is identified by prefix and name together, and a null prefix equals an empty one.
// That is why "a" and "p:a" can live side by side while a second "a" is refused and the first
// keeps its value.
TEST(XmlTree, AttributesAppendInOrderAndMatchByPrefixAndName) {
  QMW_XML_S_NODE* n = Make("n");
  ASSERT_EQ(QMW_XML_AddAttr(n, nullptr, "a", "1"), QMW_XML_OK);
  ASSERT_EQ(QMW_XML_AddAttr(n, "p", "a", "2"), QMW_XML_OK);
  ASSERT_EQ(QMW_XML_AddAttr(n, "", "b", nullptr), QMW_XML_OK);
  EXPECT_EQ(QMW_XML_AddAttr(n, "", "a", "x"), QMW_XML_ERR_ATTR_EXISTS);
  EXPECT_EQ(QMW_XML_AddAttr(n, "p", "a", "x"), QMW_XML_ERR_ATTR_EXISTS);
  EXPECT_EQ(QMW_XML_AddAttr(n, nullptr, "", "x"), QMW_XML_ERR_PARAM);
  EXPECT_EQ(QMW_XML_AddAttr(n, nullptr, nullptr, "x"), QMW_XML_ERR_PARAM);
  EXPECT_EQ(QMW_XML_AddAttr(n->pstFirstAttr, nullptr, "z", "x"), QMW_XML_ERR_PARAM);
  EXPECT_EQ(XmlDump(n), "n(a=\"1\" p:a=\"2\" b=\"\")");

  const char* v = nullptr;
  ASSERT_EQ(QMW_XML_GetAttrValue(n, "", "a", &v), QMW_XML_OK);
  EXPECT_STREQ(v, "1");
  ASSERT_EQ(QMW_XML_GetAttrValue(n, "p", "a", &v), QMW_XML_OK);
  EXPECT_STREQ(v, "2");
  // v still points to "2" here, so the null below must come from the call. An attribute without a
  // value is found and returns null, although the dump prints it as empty.
  ASSERT_EQ(QMW_XML_GetAttrValue(n, nullptr, "b", &v), QMW_XML_OK);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(QMW_XML_GetAttrValue(n, "q", "a", &v), QMW_XML_ERR_NOT_FOUND);
  // Names are compared with case.
  EXPECT_EQ(QMW_XML_GetAttrValue(n, nullptr, "A", &v), QMW_XML_ERR_NOT_FOUND);
  EXPECT_EQ(QMW_XML_GetAttrValue(nullptr, nullptr, "a", &v), QMW_XML_ERR_PARAM);
  EXPECT_EQ(QMW_XML_GetAttrValue(n, nullptr, "a", nullptr), QMW_XML_ERR_PARAM);

  const char *np = nullptr, *nn = nullptr, *nv = nullptr;
  // Steps through the list by naming the current attribute: after "a" comes "p:a", after that "b".
  ASSERT_EQ(QMW_XML_GetNextAttr(n, nullptr, "a", &np, &nn, &nv), QMW_XML_OK);
  EXPECT_STREQ(np, "p");
  EXPECT_STREQ(nn, "a");
  EXPECT_STREQ(nv, "2");
  ASSERT_EQ(QMW_XML_GetNextAttr(n, "p", "a", nullptr, &nn, nullptr), QMW_XML_OK);
  EXPECT_STREQ(nn, "b");
  // The end of the list and an unknown starting name give the same code, so a caller cannot tell
  // them apart.
  EXPECT_EQ(QMW_XML_GetNextAttr(n, nullptr, "b", &np, &nn, &nv), QMW_XML_ERR_NOT_FOUND);
  EXPECT_EQ(QMW_XML_GetNextAttr(n, nullptr, "zz", &np, &nn, &nv), QMW_XML_ERR_NOT_FOUND);
  QMW_XML_FreeNode(n);
}

TEST(XmlTree, CloneNodeCopiesAttributesButNotChildren) {
  QMW_XML_S_NODE* r = Parse("<p:r a=\"1\" q:b=\"2\">t</p:r>");
  ASSERT_EQ(QMW_XML_AppendChild(r, Make("kid")), QMW_XML_OK);
  QMW_XML_S_NODE* copy = nullptr;
  ASSERT_EQ(QMW_XML_CloneNode(r, &copy), QMW_XML_OK);
  EXPECT_EQ(XmlDump(copy), "p:r(a=\"1\" q:b=\"2\")=\"t\"");
  EXPECT_EQ(copy->pstParent, nullptr);
  // The copied attribute must point to the copy as its parent, not to the source node.
  EXPECT_EQ(copy->pstFirstAttr->pstParent, copy);
  EXPECT_EQ(QMW_XML_CloneNode(nullptr, &copy), QMW_XML_ERR_PARAM);
  QMW_XML_FreeNode(copy);
  QMW_XML_FreeNode(r);
}

TEST(XmlTree, CloneChildrenCopiesTheWholeSubtreeInOrder) {
  QMW_XML_S_NODE* src = Parse("<s><a k=\"1\"><b>x</b><c/></a><d/><e><f><g/></f></e></s>");
  QMW_XML_S_NODE* dst = Parse("<t><old/></t>");
  ASSERT_EQ(QMW_XML_CloneChildren(src, dst), QMW_XML_OK);
  EXPECT_EQ(XmlDump(dst), "t[old;a(k=\"1\")[b=\"x\";c];d;e[f[g]]]");
  // Wrapped in std::string because two plain char pointers would be compared by address.
  EXPECT_EQ(dst->pstLastChild->pszName, std::string("e"));
  // Checks the joint between the child that was there before and the first copied one, in both
  // directions.
  EXPECT_EQ(dst->pstFirstChild->pstNextSibling->pstPrevSibling, dst->pstFirstChild);

  // Into its own subtree: only what was there at the call is copied.
  ASSERT_EQ(QMW_XML_CloneChildren(src, src), QMW_XML_OK);
  EXPECT_EQ(XmlDump(src), "s[a(k=\"1\")[b=\"x\";c];d;e[f[g]];a(k=\"1\")[b=\"x\";c];d;e[f[g]]]");
  QMW_XML_S_NODE* f = src->pstFirstChild->pstNextSibling->pstNextSibling->pstFirstChild;
  // Copies e's only child f into f itself. The copy holds f as it was before the call, giving
  // f[g;f[g]]; a copy that followed its own additions would never end.
  ASSERT_EQ(QMW_XML_CloneChildren(f->pstParent, f), QMW_XML_OK);
  EXPECT_EQ(XmlDump(f), "f[g;f[g]]");

  EXPECT_EQ(QMW_XML_CloneChildren(nullptr, dst), QMW_XML_ERR_PARAM);
  EXPECT_EQ(QMW_XML_CloneChildren(src, nullptr), QMW_XML_ERR_PARAM);
  QMW_XML_FreeNode(src);
  QMW_XML_FreeNode(dst);
}

// Names are split at dots, and a number picks among siblings of the same name, counted from 1:
// Root.cfg.3 skips x. Without a number the first match is taken for good, so Root.cfg.v fails
// although the third cfg has a v. A name without prefix matches a prefixed node, but a wrong
// prefix does not.
TEST(XmlTree, FindNodeResolvesDottedPaths) {
  QMW_XML_S_NODE* root = Parse(
      "<Root><cfg n=\"1\"/><x/><cfg n=\"2\"/><cfg n=\"3\"><v>7</v></cfg><p:q/></Root>");
  const std::string longOk = "Root" + std::string(507, '.');  // 511 characters
  const std::string tooLong = "Root" + std::string(508, '.');
  // Empty parts between dots are skipped. Index 0, two indexes in a row, a leading index or dots
  // alone are path errors, while an index beyond the last match is merely not found. Nine digits
  // still count as an index; ten do not reach the third cfg.
  const struct {
    std::string path;
    u32 ret;
    const char* found;  // XmlDump of the node found
  } cases[] = {
      {"Root.cfg.3", QMW_XML_OK, "cfg(n=\"3\")[v=\"7\"]"},
      {"Root.cfg", QMW_XML_OK, "cfg(n=\"1\")"},
      {"Root.cfg.1", QMW_XML_OK, "cfg(n=\"1\")"},
      {"Root.cfg.2", QMW_XML_OK, "cfg(n=\"2\")"},
      {"Root.cfg.000000003", QMW_XML_OK, "cfg(n=\"3\")[v=\"7\"]"},
      {"Root.cfg.3.v", QMW_XML_OK, "v=\"7\""},
      {"..Root..cfg..3.", QMW_XML_OK, "cfg(n=\"3\")[v=\"7\"]"},
      {"Root.q", QMW_XML_OK, "p:q"},
      {"Root.p:q", QMW_XML_OK, "p:q"},
      {"Root", QMW_XML_OK, "Root[cfg(n=\"1\");x;cfg(n=\"2\");cfg(n=\"3\")[v=\"7\"];p:q]"},
      {longOk, QMW_XML_OK, nullptr},
      {"Root.cfg.0", QMW_XML_ERR_PATH, nullptr},
      {"Root.cfg.2.1", QMW_XML_ERR_PATH, nullptr},
      {"3.cfg", QMW_XML_ERR_PATH, nullptr},
      {"...", QMW_XML_ERR_PATH, nullptr},
      {"Root.cfg.4", QMW_XML_ERR_NOT_FOUND, nullptr},
      {"Root.cfg.0000000003", QMW_XML_ERR_NOT_FOUND, nullptr},
      {"Root.2", QMW_XML_ERR_NOT_FOUND, nullptr},
      {"Root.nope", QMW_XML_ERR_NOT_FOUND, nullptr},
      {"Root.x:q", QMW_XML_ERR_NOT_FOUND, nullptr},
      {"Other.cfg", QMW_XML_ERR_NOT_FOUND, nullptr},
      {"Root.cfg.v", QMW_XML_ERR_NOT_FOUND, nullptr},
      {"", QMW_XML_ERR_PARAM, nullptr},
      {tooLong, QMW_XML_ERR_PARAM, nullptr},
  };
  for (const auto& c : cases) {
    QMW_XML_S_NODE* found = nullptr;
    EXPECT_EQ(QMW_XML_FindNode(root, c.path.c_str(), &found), c.ret) << c.path;
    // The longest accepted path has no dump to compare, only a return code.
    if (c.ret == QMW_XML_OK && c.found) {
      EXPECT_EQ(XmlDump(found), c.found) << c.path;
    }
    if (c.ret != QMW_XML_OK) {
      EXPECT_EQ(found, nullptr) << c.path;
    }
  }
  QMW_XML_S_NODE* found = nullptr;
  EXPECT_EQ(QMW_XML_FindNode(nullptr, "Root", &found), QMW_XML_ERR_PARAM);
  EXPECT_EQ(QMW_XML_FindNode(root, nullptr, &found), QMW_XML_ERR_PARAM);
  EXPECT_EQ(QMW_XML_FindNode(root, "Root", nullptr), QMW_XML_ERR_PARAM);
  QMW_XML_FreeNode(root);
}

TEST(XmlTree, FindNodeCountsTopLevelSiblings) {
  // The second User is the third sibling, so User.2 must count matching names and not positions.
  QMW_XML_S_NODE* root = Parse("<User>a</User><Other/><User>b</User>");
  QMW_XML_S_NODE* found = nullptr;
  ASSERT_EQ(QMW_XML_FindNode(root, "User.2", &found), QMW_XML_OK);
  EXPECT_STREQ(found->pszValue, "b");
  XmlFreeAll(root);
}

}  // namespace
