// Randomised mutation test of the parser: damaged documents must give a
// result code, never a crash or a leak (run it under the sanitizer build),
// and whatever parses must serialise to a fixed point.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "middleware/xml/qmw_xml.h"
#include "xml_readback.h"
#include "xml_test_util.h"

namespace {

const char* const kSeeds[] = {
    "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"<x>\">]>\n<r a=\"1\" p:b='&amp;'>\n"
    "<c>t&#233;&#x10000;</c><!-- note --><d/><e x=\"y\"><f>  </f><?pi x?></e></r>\n",
    "<cfg name=\"Root\">\n<cfg name=\"CameraCfg\">\n"
    "<val name=\"web.timezone\" type=\"INT32\">28800</val>\n"
    "<cfg name=\"media.vidcliprect\" NumOfInst=\"2\">\n<val InstID=\"0\" type=\"UINT32\">0</val>\n"
    "<val InstID=\"1\" type=\"UINT32\">1</val>\n</cfg>\n</cfg>\n</cfg>\n",
    "<UserDB><RoleList><Role><Name>admin</Name><RightSet><ID>1</ID><ID>7</ID></RightSet>"
    "</Role></RoleList><UserList><User><Name>u</Name><Passward>&lt;&gt;</Passward></User>"
    "</UserList></UserDB>",
};

// Pieces the mutator splices in: the parser's delimiters and constructs.
const char* const kTokens[] = {"<",      ">",     "/>",    "</",   "=",        "\"",      "'",
                               "<!--",   "-->",   "<?",    "?>",   "<!DOCTYPE", "]]>",   "&",
                               "&amp;",  "&#",    "&#x",   ";",    ":",        " ",       "\n",
                               "<a>",    "</a>",  "<a/>",  "&#0;", "&#xD800;", "\xff",    "<![CDATA["};

std::string Mutate(std::string s, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    const size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 6) {
      case 0:  // flip a byte
        if (!s.empty() && pos < s.size()) s[pos] = static_cast<char>(1 + rng() % 255);
        break;
      case 1:  // delete a run
        if (pos < s.size()) s.erase(pos, 1 + rng() % 8);
        break;
      case 2:  // insert a token
        s.insert(pos, kTokens[rng() % (sizeof(kTokens) / sizeof(kTokens[0]))]);
        break;
      case 3:  // duplicate a run
        if (pos < s.size()) s.insert(pos, s.substr(pos, 1 + rng() % 16));
        break;
      case 4:  // truncate
        s.resize(pos);
        break;
      default:  // swap two bytes
        if (s.size() > 1) std::swap(s[pos % s.size()], s[rng() % s.size()]);
        break;
    }
  }
  return s;
}

TEST(XmlFuzz, MutatedDocumentsFailCleanlyOrReachAFixedPoint) {
  CountingHooks hooks;
  std::mt19937 rng(20240607);
  int parsed = 0, refused = 0;
  for (int i = 0; i < 30000; ++i) {
    const std::string text = Mutate(kSeeds[i % 3], rng);
    QMW_XML_S_NODE* root = nullptr;
    const u32 ret = QMW_XML_Parse(text.c_str(), &root);
    if (ret != QMW_XML_OK) {
      ASSERT_TRUE(ret == QMW_XML_ERR_SYNTAX || (ret == QMW_XML_ERR_PARAM && text.empty())) << text;
      ASSERT_EQ(root, nullptr);
      ++refused;
      continue;
    }
    ++parsed;
    char* first = nullptr;
    if (QMW_XML_Serialize(root, &first) == QMW_XML_OK) {
      // A tree that reads back the same parses again from its text and
      // serialises to the same bytes.
      QMW_XML_S_NODE* again = nullptr;
      if (ReadsBackTheSame(root)) {
        ASSERT_EQ(QMW_XML_Parse(first, &again), QMW_XML_OK) << "input: " << text;
        char* second = nullptr;
        ASSERT_EQ(QMW_XML_Serialize(again, &second), QMW_XML_OK);
        EXPECT_STREQ(second, first) << "input: " << text;
        QMW_XML_FreeText(second);
        XmlFreeAll(again);
      }
      QMW_XML_FreeText(first);
    }
    XmlFreeAll(root);
  }
  EXPECT_EQ(CountingHooks::Live(), 0);
  // The mutations reach both sides.
  EXPECT_GT(parsed, 100);
  EXPECT_GT(refused, 100);
}

}  // namespace
