// Parser: the accepted subset, the single failure code, references, and
// hostile input (depth, many attributes, large values).
#include <gtest/gtest.h>

#include <string>

#include "middleware/xml/qmw_xml.h"
#include "xml_test_util.h"

namespace {

// What XmlParseDump returns for QMW_XML_ERR_SYNTAX, with the code in lower-case hex. The table
// compares text, so a change of the code has to be made here too.
const char* const kSyntax = "ERR 0x1f000705";

struct ParseCase {
  const char* text;
  const char* tree;  // XmlDump of the result, or the error
};

// The dump does not escape, so an attribute holding x"y appears as c="x"y". White space before
// text is cut down to the blanks that touch it: tab, blank, x gives " x". The 20-digit decimal
// reference lies above the 64-bit range and must be refused, not wrapped round into a valid
// character.
const ParseCase kParseCases[] = {
    // Elements, attributes, text.
    {"<a b=\"1\" c='2'>x &amp; y</a>", "a(b=\"1\" c=\"2\")=\"x & y\""},
    {"<a/>", "a"},
    {"<a><b/><c>t</c></a>", "a[b;c=\"t\"]"},
    {"<a><b>x</b><c/></a>", "a[b=\"x\";c]"},
    {"<a b = \"1\" />", "a(b=\"1\")"},
    {"<a b=\"x'y\" c='x\"y'/>", "a(b=\"x'y\" c=\"x\"y\")"},
    {"<a b=\"\"/>", "a(b=\"\")"},
    {"<a></a >", "a"},
    {"<a b=\"1\"><c/>  \n</a>", "a(b=\"1\")[c]"},
    {"<a/><b/>", "a + b"},
    {"\n\t <a/>\n", "a"},
    // Prefixes.
    {"<p:a>v</p:a>", "p:a=\"v\""},
    {"<a x:b=\"1\" b=\"2\" y:b=\"3\"/>", "a(x:b=\"1\" b=\"2\" y:b=\"3\")"},
    {"<a:b:c/>", "a:b:c"},
    {"<:a/>", kSyntax},
    {"<a:/>", kSyntax},
    {"<a :b=\"1\"/>", kSyntax},
    // Text: leading white space goes, blanks directly before the text stay.
    {"<a>\n   x y  </a>", "a=\"   x y  \""},
    {"<a>\t x</a>", "a=\" x\""},
    {"<a><!-- c -->  x</a>", "a=\"  x\""},
    // No text and no children: the raw text after the last ">" is the value.
    {"<a>  </a>", "a=\"  \""},
    {"<a>\n  <!-- c -->\n </a>", "a=\"\n \""},
    {"<a><!-- c --></a>", "a"},
    // Declaration, comments, processing instructions, DOCTYPE.
    {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>", "a"},
    {"<?xml version=\"1.0\"\n<a/>", kSyntax},
    {"<!-- c --><a/><!-- d -->", "a"},
    {"<!---->\n<a/>", "a"},
    {"<!-- a --->\n<a/>", kSyntax},
    {"<!--->\n<a/>", kSyntax},
    {"<a/><!-- x", kSyntax},
    {"<a><?pi data?>t</a>", "a=\"t\""},
    {"<a/><? x", kSyntax},
    {"<!DOCTYPE a [<!ELEMENT a (#PCDATA)> <!ENTITY x \"a>b\">]>\n<a>t</a>", "a=\"t\""},
    {"<!DOCTYPE a [<!ELEMENT a ANY>\n<a/>", kSyntax},
    {"<!DOCTYPE a>", kSyntax},
    // Mixed content and structure errors.
    {"<a>text<b/></a>", kSyntax},
    {"<a><b/>x</a>", kSyntax},
    {"<a>t<!-- c --></a>", kSyntax},
    {"<a><b></a></b>", kSyntax},
    {"<a></b>", kSyntax},
    {"<a>", kSyntax},
    {"<a>x</a", kSyntax},
    {"<a></ a>", kSyntax},
    {"<a/>text", kSyntax},
    {"</a>", kSyntax},
    {"   ", kSyntax},
    {"<>", kSyntax},
    {"<a><![CDATA[x]]></a>", kSyntax},
    // Attribute errors.
    {"<a b=\"1\"c=\"2\"/>", kSyntax},
    {"<a b=\"1\" b=\"2\"/>", kSyntax},
    {"<a x:b=\"1\" x:b=\"2\"/>", kSyntax},
    {"<a b=1/>", kSyntax},
    {"<a b=\"1/>", kSyntax},
    {"<a b/>", kSyntax},
    {"<a =\"1\"/>", kSyntax},
    // References.
    {"<a>&#x41;</a>", "a=\"A\""},
    {"<a>&#x4a;&#x4A;&#74;</a>", "a=\"JJJ\""},
    {"<a>&lt;&gt;&apos;&quot;&amp;</a>", "a=\"<>'\"&\""},
    {"<a b=\"&lt;&#10;\"/>", "a(b=\"<\n\")"},
    {"<a&#x62;/>", "ab"},
    {"<a>&#9;</a>", "a=\"\t\""},
    {"<a>&#1;</a>", kSyntax},
    {"<a>&#0;</a>", kSyntax},
    {"<a>&#xD800;</a>", kSyntax},
    {"<a>&#xFFFE;</a>", kSyntax},
    {"<a>&#x110000;</a>", kSyntax},
    {"<a>&#99999999999999999999;</a>", kSyntax},
    {"<a>&#X41;</a>", kSyntax},
    {"<a>&#x;</a>", kSyntax},
    {"<a>&#;</a>", kSyntax},
    {"<a>&amp</a>", kSyntax},
    {"<a>&nbsp;</a>", kSyntax},
    {"<a>a & b</a>", kSyntax},
    {"<a b=\"&#1;\"/>", kSyntax},
};

// EXPECT keeps going after a mismatch, so one run lists each failing row; XmlParseDump also checks
// that a refused text leaves root null.
TEST(XmlParse, TextGivesTreeOrSyntaxError) {
  for (const auto& c : kParseCases) EXPECT_EQ(XmlParseDump(c.text), c.tree) << "input: " << c.text;
}

TEST(XmlParse, RefusesNullAndEmptyArguments) {
  QMW_XML_S_NODE* root = nullptr;
  // Empty text is a parameter error, whereas the row of blanks in the table above is a syntax
  // error, so input without an element can give either code.
  EXPECT_EQ(QMW_XML_Parse(nullptr, &root), QMW_XML_ERR_PARAM);
  EXPECT_EQ(QMW_XML_Parse("", &root), QMW_XML_ERR_PARAM);
  EXPECT_EQ(QMW_XML_Parse("<a/>", nullptr), QMW_XML_ERR_PARAM);
  EXPECT_EQ(root, nullptr);
}

// Several values sit at the edges of the encoded lengths: 7F is the last one-byte character, 800
// the first of three bytes, 10000 the first of four and 10FFFF the last valid one. For 233 = E9,
// the bits 00011 and 101001 fill 110xxxxx and 10xxxxxx, giving C3 A9.
TEST(XmlParse, CharacterReferencesBecomeUtf8) {
  const struct {
    const char* ref;
    const char* bytes;
  } cases[] = {
      {"&#233;", "\xC3\xA9"},
      {"&#xe9;", "\xC3\xA9"},
      {"&#x7F;", "\x7F"},
      {"&#x800;", "\xE0\xA0\x80"},
      {"&#xFFFD;", "\xEF\xBF\xBD"},
      {"&#x10000;", "\xF0\x90\x80\x80"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    QMW_XML_S_NODE* root = nullptr;
    ASSERT_EQ(QMW_XML_Parse((std::string("<a>") + c.ref + "</a>").c_str(), &root), QMW_XML_OK)
        << c.ref;
    EXPECT_STREQ(root->pszValue, c.bytes) << c.ref;
    QMW_XML_FreeNode(root);
  }
}

TEST(XmlParse, TreeLinksAreConsistent) {
  QMW_XML_S_NODE* root = nullptr;
  // Attributes and children are separate lists of the same node type: pstFirstChild gives a, not
  // an attribute, while attributes also link through pstNextSibling and have the element as
  // parent. Both attributes are called k, which is allowed because their prefixes differ.
  ASSERT_EQ(QMW_XML_Parse("<r k=\"v\" p:k=\"w\"><a/><b/><c/></r>", &root), QMW_XML_OK);
  QMW_XML_S_NODE* a = root->pstFirstChild;
  QMW_XML_S_NODE* b = a->pstNextSibling;
  QMW_XML_S_NODE* c = b->pstNextSibling;
  EXPECT_EQ(root->pstLastChild, c);
  EXPECT_EQ(a->pstPrevSibling, nullptr);
  EXPECT_EQ(b->pstPrevSibling, a);
  EXPECT_EQ(c->pstPrevSibling, b);
  EXPECT_EQ(c->pstNextSibling, nullptr);
  for (QMW_XML_S_NODE* n : {a, b, c}) EXPECT_EQ(n->pstParent, root);
  EXPECT_EQ(root->pstParent, nullptr);
  EXPECT_EQ(root->ulKind, QMW_XML_NODE_ELEMENT);
  QMW_XML_S_NODE* attr = root->pstFirstAttr;
  ASSERT_NE(attr, nullptr);
  EXPECT_EQ(attr->ulKind, QMW_XML_NODE_ATTR);
  EXPECT_EQ(attr->pstParent, root);
  EXPECT_STREQ(attr->pstNextSibling->pszPrefix, "p");
  EXPECT_EQ(attr->pstNextSibling->pstParent, root);
  QMW_XML_FreeNode(root);
}

// A stack frame per level could exhaust the stack at this depth. XmlDump recurses, so it is not
// used here; the levels are counted with a loop instead.
TEST(XmlParse, VeryDeepNestingParsesAndFreesWithoutRecursion) {
  const int depth = 100000;
  std::string open, close;
  for (int i = 0; i < depth; ++i) open += "<d>";
  for (int i = 0; i < depth; ++i) close += "</d>";

  QMW_XML_S_NODE* root = nullptr;
  ASSERT_EQ(QMW_XML_Parse((open + "x" + close).c_str(), &root), QMW_XML_OK);
  int levels = 1;
  const QMW_XML_S_NODE* n = root;
  for (; n->pstFirstChild; n = n->pstFirstChild) ++levels;
  EXPECT_EQ(levels, depth);
  EXPECT_STREQ(n->pszValue, "x");
  char* text = nullptr;
  ASSERT_EQ(QMW_XML_Serialize(root, &text), QMW_XML_OK);
  // Each level takes nine bytes: an outer one 4 + 5 with its two line feeds, the innermost 3 + 1 +
  // 4 + 1 with its text x and one line feed. The total is 900000.
  EXPECT_EQ(std::string(text).size(), static_cast<size_t>(depth) * 9);  // "<d>\n" + "</d>\n"
  QMW_XML_FreeText(text);
  QMW_XML_FreeNode(root);

  // Truncated: one end tag missing.
  EXPECT_EQ(QMW_XML_Parse((open + close.substr(4)).c_str(), &root), QMW_XML_ERR_SYNTAX);
  EXPECT_EQ(root, nullptr);
}

TEST(XmlParse, ManyAttributesKeepOrderAndDuplicatesAreFound) {
  std::string text = "<a";
  for (int i = 0; i < 5000; ++i) text += " k" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  QMW_XML_S_NODE* root = nullptr;
  ASSERT_EQ(QMW_XML_Parse((text + "/>").c_str(), &root), QMW_XML_OK);
  int i = 0;
  for (const QMW_XML_S_NODE* a = root->pstFirstAttr; a; a = a->pstNextSibling, ++i)
    ASSERT_EQ(std::string(a->pszName), "k" + std::to_string(i));
  EXPECT_EQ(i, 5000);
  QMW_XML_FreeNode(root);

  // k4321 is already among k0 to k4999, so the plain name is a duplicate; with the prefix p it
  // counts as another name and parses.
  EXPECT_EQ(QMW_XML_Parse((text + " k4321=\"x\"/>").c_str(), &root), QMW_XML_ERR_SYNTAX);
  EXPECT_EQ(QMW_XML_Parse((text + " p:k4321=\"x\"/>").c_str(), &root), QMW_XML_OK);
  QMW_XML_FreeNode(root);
}

TEST(XmlParse, LargeValuesAreKeptWhole) {
  // One mebibyte each for an attribute and a text value, compared as whole strings so that a lost
  // piece shows. The last case never closes the quote, so the parser meets the end of the input
  // inside the value and has to refuse it.
  const std::string big(1 << 20, 'v');
  QMW_XML_S_NODE* root = nullptr;
  ASSERT_EQ(QMW_XML_Parse(("<a b=\"" + big + "\">" + big + "</a>").c_str(), &root), QMW_XML_OK);
  EXPECT_EQ(std::string(root->pstFirstAttr->pszValue), big);
  EXPECT_EQ(std::string(root->pszValue), big);
  QMW_XML_FreeNode(root);
  EXPECT_EQ(QMW_XML_Parse(("<a b=\"" + big).c_str(), &root), QMW_XML_ERR_SYNTAX);
}

}  // namespace
