// Serialiser: exact layout, escaping, round trips, and xmllint acceptance.
#include <gtest/gtest.h>

#include <string>

#include "middleware/xml/qmw_xml.h"
#include "xml_test_util.h"

namespace {

// gtest's ASSERT macros need a void function, so a failed parse is recorded by EXPECT and yields
// "", which then differs from the expected text. Only the first top-level element is written, but
// XmlFreeAll frees its siblings as well.
std::string Reserialize(const std::string& text) {
  QMW_XML_S_NODE* root = nullptr;
  EXPECT_EQ(QMW_XML_Parse(text.c_str(), &root), QMW_XML_OK) << text;
  if (!root) return "";
  std::string out = XmlSerialize(root);
  XmlFreeAll(root);
  return out;
}

// An element with children gets a line feed after its start tag, and each element ends with one.
// There is no indentation, and white space between elements in the input is lost. Single quotes
// become double ones, and the reference to character 233 comes out as its UTF-8 bytes.
TEST(XmlSerialize, WritesTheFixedLayout) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"<a b=\"1\" c='2'>x &amp; y</a>", "<a b=\"1\" c=\"2\">x &amp; y</a>\n"},
      {"<a/>", "<a/>\n"},
      {"<a><b/><c>t</c></a>", "<a>\n<b/>\n<c>t</c>\n</a>\n"},
      {"<a>\n  <b>\n    <c x=\"1\"/>\n  </b>\n  <d/>\n</a>",
       "<a>\n<b>\n<c x=\"1\"/>\n</b>\n<d/>\n</a>\n"},
      {"<p:a q:b=\"1\"><p:c>v</p:c></p:a>", "<p:a q:b=\"1\">\n<p:c>v</p:c>\n</p:a>\n"},
      {"<a b=\"&quot;&amp;&apos;&lt;&gt;\">&quot;&amp;&apos;&lt;&gt;</a>",
       "<a b=\"&quot;&amp;&apos;&lt;&gt;\">&quot;&amp;&apos;&lt;&gt;</a>\n"},
      {"<a b=''/>", "<a b=\"\"/>\n"},
      {"<a>  </a>", "<a>  </a>\n"},
      {"<a>&#233;</a>", "<a>\xC3\xA9</a>\n"},
      {"<a/><b/>", "<a/>\n"},  // siblings of the root are not written
  };
  for (const auto& c : cases) EXPECT_EQ(Reserialize(c.in), c.out) << c.in;
}

TEST(XmlSerialize, WritesOnlyTheGivenSubtree) {
  QMW_XML_S_NODE* root = nullptr;
  ASSERT_EQ(QMW_XML_Parse("<r><a/><b><c/></b><d/></r>", &root), QMW_XML_OK);
  // b has a following sibling, so the writer must stop at the node it was given instead of moving
  // on to d.
  const QMW_XML_S_NODE* b = root->pstFirstChild->pstNextSibling;
  EXPECT_EQ(XmlSerialize(b), "<b>\n<c/>\n</b>\n");
  EXPECT_EQ(XmlSerialize(b->pstFirstChild), "<c/>\n");
  QMW_XML_FreeNode(root);
}

// Built through the API because the parser refuses text beside child elements. Once appended, b
// belongs to a, so freeing a releases both.
TEST(XmlSerialize, ValueOfAnElementWithChildrenIsNotWritten) {
  QMW_XML_S_NODE *a = nullptr, *b = nullptr;
  ASSERT_EQ(QMW_XML_CreateNode(nullptr, nullptr, "a", "hidden", &a), QMW_XML_OK);
  ASSERT_EQ(QMW_XML_CreateNode(nullptr, nullptr, "b", nullptr, &b), QMW_XML_OK);
  ASSERT_EQ(QMW_XML_AppendChild(a, b), QMW_XML_OK);
  EXPECT_EQ(XmlSerialize(a), "<a>\n<b/>\n</a>\n");
  QMW_XML_FreeNode(a);
}

TEST(XmlSerialize, RefusesNullArgumentsAndNamelessElements) {
  char* text = nullptr;
  EXPECT_EQ(QMW_XML_Serialize(nullptr, &text), QMW_XML_ERR_PARAM);
  QMW_XML_S_NODE *a = nullptr, *anon = nullptr;
  ASSERT_EQ(QMW_XML_CreateNode(nullptr, nullptr, "a", nullptr, &a), QMW_XML_OK);
  EXPECT_EQ(QMW_XML_Serialize(a, nullptr), QMW_XML_ERR_PARAM);
  // A node without a name can be created and attached; the error comes when it is written. It sits
  // below a valid node, so checking just the top one would miss it, and text must stay null.
  ASSERT_EQ(QMW_XML_CreateNode(nullptr, "p", nullptr, "v", &anon), QMW_XML_OK);
  ASSERT_EQ(QMW_XML_AppendChild(a, anon), QMW_XML_OK);
  EXPECT_EQ(QMW_XML_Serialize(a, &text), QMW_XML_ERR_PARAM);
  EXPECT_EQ(text, nullptr);
  QMW_XML_FreeNode(a);
}

// A configuration file in the layout the configuration writer produces.
const char kConfigParam[] =
    "<cfg name=\"Root\">\n"
    "<cfg name=\"CameraCfg\">\n"
    "<val name=\"sys.devname\" type=\"CHAR\" CharLen=\"32\">Cam &amp; &lt;Co&gt;</val>\n"
    "<val name=\"sys.wifipwd\" type=\"CHAR\" CharLen=\"64\"/>\n"
    "<val name=\"web.timezone\" type=\"INT32\">28800</val>\n"
    "<val name=\"media.volume\" type=\"UINT8\">255</val>\n"
    "<val name=\"media.ev\" type=\"INT8\">-3</val>\n"
    "<cfg name=\"media.vidcliprect\" NumOfInst=\"4\">\n"
    "<val InstID=\"0\" type=\"UINT32\">0</val>\n"
    "<val InstID=\"1\" type=\"UINT32\">0</val>\n"
    "<val InstID=\"2\" type=\"UINT32\">1920</val>\n"
    "<val InstID=\"3\" type=\"UINT32\">1080</val>\n"
    "</cfg>\n"
    "<val name=\"rec.title\" type=\"CHAR\" CharLen=\"16\">it&apos;s &quot;on&quot;</val>\n"
    "</cfg>\n"
    "</cfg>\n";

TEST(XmlSerialize, ConfigFileRoundTripsByteForByte) {
  QMW_XML_S_NODE* first = nullptr;
  ASSERT_EQ(QMW_XML_Parse(kConfigParam, &first), QMW_XML_OK);
  const std::string text = XmlSerialize(first);
  // Equality holds because kConfigParam is already in the serialiser's layout: double quotes, no
  // indentation, the five special characters escaped and a val without text self-closed.
  EXPECT_EQ(text, kConfigParam);

  QMW_XML_S_NODE* second = nullptr;
  ASSERT_EQ(QMW_XML_Parse(text.c_str(), &second), QMW_XML_OK);
  EXPECT_EQ(XmlDump(second), XmlDump(first));
  EXPECT_TRUE(XmlLintAccepts(text));
  QMW_XML_FreeNode(first);
  QMW_XML_FreeNode(second);
}

TEST(XmlSerialize, TimezoneValueStartsAtColumn38) {
  // The clock start-up reads the zone from this fixed column of the line.
  QMW_XML_S_NODE* root = nullptr;
  // The order of the two AddAttr calls matters. 5 characters up to the first blank, 19 for the
  // name attribute, a blank, 12 for the type attribute and the closing bracket make 38, so the
  // value starts at offset 38 counted from 0. A negative zone shows that the sign stands there.
  ASSERT_EQ(QMW_XML_CreateNode(nullptr, nullptr, "val", nullptr, &root), QMW_XML_OK);
  ASSERT_EQ(QMW_XML_AddAttr(root, nullptr, "name", "web.timezone"), QMW_XML_OK);
  ASSERT_EQ(QMW_XML_AddAttr(root, nullptr, "type", "INT32"), QMW_XML_OK);
  const i32 zone = -18000;
  ASSERT_EQ(QMW_XML_SetTypedValue(root, QMW_XML_TYPE_INT32, &zone), QMW_XML_OK);
  const std::string line = XmlSerialize(root);
  EXPECT_EQ(line, "<val name=\"web.timezone\" type=\"INT32\">-18000</val>\n");
  EXPECT_EQ(std::atoi(line.c_str() + 38), zone);
  QMW_XML_FreeNode(root);
}

TEST(XmlSerialize, XmllintAcceptsEveryOutput) {
  // Trees built through the API, with every character the escaper handles.
  QMW_XML_S_NODE *root = nullptr, *child = nullptr;
  ASSERT_EQ(QMW_XML_CreateNode(nullptr, nullptr, "root", nullptr, &root), QMW_XML_OK);
  // Declares the prefix p that the child c uses, since xmllint also checks namespaces.
  ASSERT_EQ(QMW_XML_AddAttr(root, "xmlns", "p", "urn:x"), QMW_XML_OK);
  ASSERT_EQ(QMW_XML_AddAttr(root, nullptr, "q", "\"'<>&"), QMW_XML_OK);
  ASSERT_EQ(QMW_XML_CreateNode(nullptr, "p", "c", "a<b>&\"c'\xC3\xA9", &child), QMW_XML_OK);
  ASSERT_EQ(QMW_XML_AppendChild(root, child), QMW_XML_OK);
  // The pointer can be reused because root already owns the first child. InsertFirstChild puts the
  // empty element in front of it, and freeing root releases both.
  ASSERT_EQ(QMW_XML_CreateNode(nullptr, nullptr, "empty", nullptr, &child), QMW_XML_OK);
  ASSERT_EQ(QMW_XML_InsertFirstChild(root, child), QMW_XML_OK);
  std::string text = XmlSerialize(root);
  EXPECT_TRUE(XmlLintAccepts(text)) << text;
  QMW_XML_FreeNode(root);

  // And every document the parser accepts in its own tests' style.
  const char* docs[] = {
      "<a b=\"1\" c='2'>x &amp; y</a>",
      "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"x\">]><!-- c --><a><?pi?><b>  </b></a>",
      "<a>\n   x y  </a>",
      "<a b=\"&lt;&#10;&#x10000;\"><c/><d>&#233;</d></a>",
      kConfigParam,
  };
  for (const char* doc : docs) {
    // xmllint judges the rewritten text and not the input, so the check covers the serialiser's
    // output.
    text = Reserialize(doc);
    EXPECT_TRUE(XmlLintAccepts(text)) << text;
  }
}

}  // namespace
