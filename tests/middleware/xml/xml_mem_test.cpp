// Allocation hooks, memory failures at every step, the text buffer and the
// version text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "middleware/xml/qmw_xml.h"
#include "middleware/xml/qmw_xml_strbuf.h"
#include "xml_test_util.h"

namespace {

// The root has three element children, and EditsFailWithoutChangingTheTree frees its clones by
// that count, so the two must change together.
const char kDoc[] =
    "<?xml version=\"1.0\"?><!-- c --><r a=\"1\" p:b=\"&amp;\"><c>t&#233;</c><d/>"
    "<e x=\"y\"><f>  </f></e></r>";

// The text has 13 characters, so 14 bytes hold it with its terminator and 13 are refused. Filling
// the buffer with 'z' first lets the check of buf[14] show that nothing was written past the
// stated size.
TEST(XmlMem, VersionTextNeedsFourteenBytes) {
  char buf[32];
  std::memset(buf, 'z', sizeof(buf));
  ASSERT_EQ(QMW_XML_GetVersion(buf, 14), QMW_XML_OK);
  EXPECT_EQ(std::memcmp(buf, "QMW XML 2.1.8\0", 14), 0);
  EXPECT_EQ(buf[14], 'z');
  EXPECT_EQ(QMW_XML_GetVersion(buf, 13), QMW_XML_ERR_BUF_SMALL);
  EXPECT_EQ(QMW_XML_GetVersion(nullptr, 14), QMW_XML_ERR_PARAM);
}

TEST(XmlMem, HooksMustAllBeGiven) {
  EXPECT_EQ(QMW_XML_SetMemHooks(nullptr, std::calloc, std::free, std::realloc), QMW_XML_ERR_PARAM);
  EXPECT_EQ(QMW_XML_SetMemHooks(std::malloc, nullptr, std::free, std::realloc), QMW_XML_ERR_PARAM);
  EXPECT_EQ(QMW_XML_SetMemHooks(std::malloc, std::calloc, nullptr, std::realloc), QMW_XML_ERR_PARAM);
  EXPECT_EQ(QMW_XML_SetMemHooks(std::malloc, std::calloc, std::free, nullptr), QMW_XML_ERR_PARAM);
}

TEST(XmlMem, AllMemoryGoesThroughTheHooksAndComesBack) {
  CountingHooks hooks;
  QMW_XML_S_NODE* root = nullptr;
  ASSERT_EQ(QMW_XML_Parse(kDoc, &root), QMW_XML_OK);
  EXPECT_GT(CountingHooks::Live(), 10);
  QMW_XML_S_NODE* copy = nullptr;
  ASSERT_EQ(QMW_XML_CloneNode(root, &copy), QMW_XML_OK);
  ASSERT_EQ(QMW_XML_CloneChildren(root, copy), QMW_XML_OK);
  char* text = nullptr;
  ASSERT_EQ(QMW_XML_Serialize(copy, &text), QMW_XML_OK);
  QMW_XML_FreeText(text);
  QMW_XML_FreeNode(copy);
  QMW_XML_FreeNode(root);
  EXPECT_EQ(CountingHooks::Live(), 0);
}

// Runs op with the n-th allocation failing (and the next count - 1 with
// it), for n = 1, 2, ... until op succeeds; each failure must give the
// expected code, leave no memory behind and leave the state as check() sees
// it.
template <typename Op, typename Check>
void FailEachAllocation(const char* what, Op op, u32 firstCode, u32 laterCode, Check check,
                        long count = 1) {
  // The hooks wrap the standard allocator, so whatever the successful last round hands back can
  // still be freed by the caller after this scope has put the standard functions back.
  CountingHooks hooks;
  for (long n = 1;; ++n) {
    // Taken anew each round, since op may work on nodes allocated before the hooks were installed;
    // the test asks for no change, not for zero.
    const long before = CountingHooks::Live();
    // FailAt also restarts the call count, so n counts from the start of op. With count 1 and no
    // retry inside, an op with three allocation calls fails for n = 1, 2 and 3 and succeeds for n
    // = 4, which ends the loop.
    CountingHooks::FailAt(n, count);
    u32 ret = op();
    CountingHooks::FailAt(0);
    if (ret == QMW_XML_OK) {
      EXPECT_GT(n, 1) << what;
      break;
    }
    EXPECT_EQ(ret, n == 1 ? firstCode : laterCode) << what << " failing allocation " << n;
    EXPECT_EQ(CountingHooks::Live(), before) << what << " failing allocation " << n;
    check();
    ASSERT_LT(n, 10000) << what;
  }
}

// Only a failure of the first allocation is reported as out of memory; a later one comes back as a
// syntax error, so a caller cannot tell it from a damaged document.
TEST(XmlMem, ParseFailsCleanlyAtEveryAllocation) {
  QMW_XML_S_NODE* root = nullptr;
  FailEachAllocation(
      "parse", [&] { return QMW_XML_Parse(kDoc, &root); }, QMW_XML_ERR_NO_MEM, QMW_XML_ERR_SYNTAX,
      [&] { EXPECT_EQ(root, nullptr); });
  XmlFreeAll(root);
}

TEST(XmlMem, SerializeFailsCleanlyAtEveryAllocation) {
  QMW_XML_S_NODE* root = nullptr;
  ASSERT_EQ(QMW_XML_Parse(kDoc, &root), QMW_XML_OK);
  // Large enough for the text buffer to grow several times. A growth falls
  // back to the exact size once, so two failures in a row make it fail.
  ASSERT_EQ(QMW_XML_AddAttr(root, nullptr, "pad", std::string(5000, 'p').c_str()), QMW_XML_OK);
  // With a single failure the retry would succeed, Serialize would return OK and the loop would
  // end at the first growth, leaving the later ones untried.
  char* text = nullptr;
  FailEachAllocation(
      "serialize", [&] { return QMW_XML_Serialize(root, &text); }, QMW_XML_ERR_NO_MEM,
      QMW_XML_ERR_NO_MEM, [&] { EXPECT_EQ(text, nullptr); }, 2);
  QMW_XML_FreeText(text);
  QMW_XML_FreeNode(root);
}

TEST(XmlMem, EditsFailWithoutChangingTheTree) {
  QMW_XML_S_NODE* root = nullptr;
  ASSERT_EQ(QMW_XML_Parse(kDoc, &root), QMW_XML_OK);
  const std::string before = XmlDump(root);
  auto same = [&] { EXPECT_EQ(XmlDump(root), before); };
  QMW_XML_S_NODE* dst = nullptr;
  ASSERT_EQ(QMW_XML_CreateNode(nullptr, nullptr, "dst", nullptr, &dst), QMW_XML_OK);

  // Source and target are the same node, so on success the root has six children. The three frees
  // below take the last one each time, which relies on QMW_XML_FreeNode unlinking the node and
  // moving pstLastChild back.
  FailEachAllocation(
      "clone children", [&] { return QMW_XML_CloneChildren(root, root); }, QMW_XML_ERR_NO_MEM,
      QMW_XML_ERR_NO_MEM, same);
  QMW_XML_FreeNode(root->pstLastChild);
  QMW_XML_FreeNode(root->pstLastChild);
  QMW_XML_FreeNode(root->pstLastChild);
  same();

  QMW_XML_S_NODE* copy = nullptr;
  FailEachAllocation(
      "clone node", [&] { return QMW_XML_CloneNode(root, &copy); }, QMW_XML_ERR_NO_MEM,
      QMW_XML_ERR_NO_MEM, [&] { EXPECT_EQ(copy, nullptr); });
  QMW_XML_FreeNode(copy);

  QMW_XML_S_NODE* made = nullptr;
  FailEachAllocation(
      "create", [&] { return QMW_XML_CreateNode(nullptr, "p", "n", "v", &made); }, QMW_XML_ERR_NO_MEM,
      QMW_XML_ERR_NO_MEM, [&] { EXPECT_EQ(made, nullptr); });
  QMW_XML_FreeNode(made);

  FailEachAllocation(
      "set info", [&] { return QMW_XML_SetNodeInfo(root, "q", "s", "w"); }, QMW_XML_ERR_NO_MEM,
      QMW_XML_ERR_NO_MEM, same);
  // Undoes the successful rename. A new snapshot is taken because XmlDump prints an empty value as
  // ="" but a null one not at all, so the tree need not match the first dump.
  ASSERT_EQ(QMW_XML_SetNodeInfo(root, "", "r", ""), QMW_XML_OK);
  const std::string restored = XmlDump(root);
  auto same2 = [&] { EXPECT_EQ(XmlDump(root), restored); };
  FailEachAllocation(
      "add attr", [&] { return QMW_XML_AddAttr(root, "n", "new", "v"); }, QMW_XML_ERR_NO_MEM,
      QMW_XML_ERR_NO_MEM, same2);
  QMW_XML_FreeNode(dst);
  QMW_XML_FreeNode(root);
}

TEST(XmlStrBuf, ReserveGrowsByStepOrByWhatIsMissing) {
  CountingHooks hooks;
  QMW_XML_S_STRBUF b;
  QMW_XML_StrBufInit(&b);
  EXPECT_EQ(b.pszData, nullptr);
  EXPECT_EQ(b.ulStep, 1024u);
  ASSERT_EQ(QMW_XML_StrBufAppend(&b, "abc"), QMW_XML_OK);
  EXPECT_EQ(b.ulCapacity, 1024u);  // a step when little is missing
  EXPECT_STREQ(b.pszData, "abc");
  // Growth is measured from the length, not the capacity: 5003 wanted minus 3 used is 5000, more
  // than the step, and is added to the 1024 already there.
  ASSERT_EQ(QMW_XML_StrBufReserve(&b, 3 + 5000), QMW_XML_OK);
  EXPECT_EQ(b.ulCapacity, 1024u + 5000u);  // exactly what is missing
  ASSERT_EQ(QMW_XML_StrBufReserve(&b, 100), QMW_XML_OK);
  EXPECT_EQ(b.ulCapacity, 6024u);  // above the length: no shrinking

  // Shrinking only when more than a step would be spare.
  const std::string big(6000, 'b');
  ASSERT_EQ(QMW_XML_StrBufAssign(&b, big.c_str()), QMW_XML_OK);
  EXPECT_EQ(b.ulCapacity, 6024u);
  // The buffer shrinks here because 6024 exceeds 10 + 1024 = 1034, the new length plus one spare
  // step.
  ASSERT_EQ(QMW_XML_StrBufAssign(&b, "0123456789"), QMW_XML_OK);
  EXPECT_EQ(b.ulCapacity, 10u + 1024u);
  EXPECT_EQ(b.ulLength, 10u);
  EXPECT_STREQ(b.pszData, "0123456789");

  // When the reallocation fails, exactly the needed size is tried.
  CountingHooks::FailAt(1);
  // The growth rule would ask for 1034 + 2990 = 4024; with that call failing, the second try asks
  // for 3000 and gets it.
  ASSERT_EQ(QMW_XML_StrBufReserve(&b, 3000), QMW_XML_OK);
  EXPECT_EQ(b.ulCapacity, 3000u);
  CountingHooks::FailAt(1, 2);
  EXPECT_EQ(QMW_XML_StrBufReserve(&b, 9000), QMW_XML_ERR_NO_MEM);
  EXPECT_EQ(b.ulCapacity, 3000u);
  EXPECT_STREQ(b.pszData, "0123456789");
  CountingHooks::FailAt(0);

  QMW_XML_StrBufRelease(&b);
  EXPECT_EQ(b.pszData, nullptr);
  EXPECT_EQ(b.ulCapacity, 0u);
  EXPECT_EQ(CountingHooks::Live(), 0);
}

TEST(XmlStrBuf, InsertAppendAndAssignKeepTheTextTerminated) {
  QMW_XML_S_STRBUF b;
  QMW_XML_StrBufInit(&b);
  // The text goes through "he", "heo", "hello", ">hello" and ">hello!". Position 6 equals the
  // length and so appends; position 8 lies past the length of 7 and is refused with the text
  // unchanged.
  ASSERT_EQ(QMW_XML_StrBufAssignN(&b, "held", 2), QMW_XML_OK);
  EXPECT_STREQ(b.pszData, "he");
  ASSERT_EQ(QMW_XML_StrBufAppendChar(&b, 'o'), QMW_XML_OK);
  ASSERT_EQ(QMW_XML_StrBufInsert(&b, 2, "ll", 2), QMW_XML_OK);
  ASSERT_EQ(QMW_XML_StrBufInsert(&b, 0, ">", 1), QMW_XML_OK);
  ASSERT_EQ(QMW_XML_StrBufInsert(&b, 6, "!", 1), QMW_XML_OK);
  EXPECT_STREQ(b.pszData, ">hello!");
  EXPECT_EQ(b.ulLength, 7u);
  EXPECT_EQ(QMW_XML_StrBufInsert(&b, 8, "x", 1), QMW_XML_ERR_PARAM);
  EXPECT_STREQ(b.pszData, ">hello!");
  // Assigning null drops the buffer, while assigning an empty string leaves a terminated empty
  // text; pszData tells the two apart.
  ASSERT_EQ(QMW_XML_StrBufAssign(&b, nullptr), QMW_XML_OK);
  EXPECT_EQ(b.pszData, nullptr);
  EXPECT_EQ(b.ulLength, 0u);
  ASSERT_EQ(QMW_XML_StrBufAssign(&b, ""), QMW_XML_OK);
  EXPECT_STREQ(b.pszData, "");
  QMW_XML_StrBufRelease(&b);
}

}  // namespace
