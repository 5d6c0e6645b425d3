// Loading and saving files on the board: device paths, error codes, and a
// save that never leaves a damaged file behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "middleware/xml/qmw_xml.h"
#include "support/board_fixture.h"
#include "xml_test_util.h"

namespace {

// A path as the device sees it. The XML calls take it directly, while the test's own file access
// goes through Path.
const char kCfg[] = "/usr/cfg/configparam.xml";
const char kOld[] = "<cfg name=\"Root\">\n<val name=\"a\" type=\"INT32\">1</val>\n</cfg>\n";
// Written exactly as the serialiser lays it out, since saved files are compared with it byte for
// byte. It differs from kOld in one digit.
const char kNew[] = "<cfg name=\"Root\">\n<val name=\"a\" type=\"INT32\">2</val>\n</cfg>\n";

class XmlFile : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // Saving does not create folders, so this one has to exist first.
    std::filesystem::create_directories(Path("/usr/cfg"));
  }
  // The caller owns the tree and must free it with QMW_XML_FreeNode.
  static QMW_XML_S_NODE* Tree(const char* text) {
    QMW_XML_S_NODE* n = nullptr;
    EXPECT_EQ(QMW_XML_Parse(text, &n), QMW_XML_OK);
    return n;
  }
};

TEST_F(XmlFile, SaveAndParseRoundTripUnderTheBoardRoot) {
  QMW_XML_S_NODE* tree = Tree(kNew);
  ASSERT_EQ(QMW_XML_SaveFile(tree, kCfg), QMW_XML_OK);
  EXPECT_EQ(ReadFile(Path(kCfg)), kNew);
  EXPECT_FALSE(std::filesystem::exists(Path(kCfg) + ".tmp"));

  QMW_XML_S_NODE* loaded = nullptr;
  ASSERT_EQ(QMW_XML_ParseFile(kCfg, &loaded), QMW_XML_OK);
  EXPECT_EQ(XmlDump(loaded), XmlDump(tree));
  QMW_XML_FreeNode(loaded);
  QMW_XML_FreeNode(tree);
  EXPECT_EQ(std::system(("xmllint --noout " + Path(kCfg)).c_str()), 0);
}

TEST_F(XmlFile, SaveReplacesTheOldFileAndKeepsItsMode) {
  WriteFile(Path(kCfg), kOld);
  // Set explicitly so that the mode does not depend on the umask of the test run.
  ASSERT_EQ(chmod(Path(kCfg).c_str(), 0640), 0);
  // A stale temporary file from an interrupted save does not get in the way.
  WriteFile(Path(kCfg) + ".tmp", "junk");
  QMW_XML_S_NODE* tree = Tree(kNew);
  ASSERT_EQ(QMW_XML_SaveFile(tree, kCfg), QMW_XML_OK);
  QMW_XML_FreeNode(tree);
  EXPECT_EQ(ReadFile(Path(kCfg)), kNew);
  struct stat st;
  ASSERT_EQ(stat(Path(kCfg).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(std::filesystem::exists(Path(kCfg) + ".tmp"));
}

TEST_F(XmlFile, FailedCreateLeavesTheOldFileIntact) {
  WriteFile(Path(kCfg), kOld);
  // The temporary name is taken by a folder that cannot be removed.
  std::filesystem::create_directories(Path(kCfg) + ".tmp/keep");
  // The "keep" entry makes the folder non-empty, so neither unlink nor rmdir can clear the name.
  QMW_XML_S_NODE* tree = Tree(kNew);
  EXPECT_EQ(QMW_XML_SaveFile(tree, kCfg), QMW_XML_ERR_OPEN);
  EXPECT_EQ(QMW_XML_SaveFile(tree, "/usr/nofolder/x.xml"), QMW_XML_ERR_OPEN);
  QMW_XML_FreeNode(tree);
  EXPECT_EQ(ReadFile(Path(kCfg)), kOld);
}

TEST_F(XmlFile, FailedWriteLeavesTheOldFileIntact) {
  WriteFile(Path(kCfg), kOld);
  // A large tree, saved in a child whose file size limit stops the write.
  QMW_XML_S_NODE* tree = Tree(kNew);
  const std::string big(64 * 1024, 'x');
  // 64 KiB in one attribute puts the file far above the child's limit of 4096 bytes.
  ASSERT_EQ(QMW_XML_AddAttr(tree, nullptr, "pad", big.c_str()), QMW_XML_OK);
  // The limit is set in a child process, so it ends there and cannot affect later tests.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default this signal kills the process. When it is ignored, the write fails with an error
    // that the save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    // _exit skips the exit handlers and buffers inherited from the test runner; only the status
    // carries the result back.
    _exit(QMW_XML_SaveFile(tree, kCfg) == QMW_XML_ERR_WRITE ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  QMW_XML_FreeNode(tree);
  EXPECT_EQ(ReadFile(Path(kCfg)), kOld);
  EXPECT_FALSE(std::filesystem::exists(Path(kCfg) + ".tmp"));
}

TEST_F(XmlFile, ParseFileReportsEachFailure) {
  // 4 + 1 + 4 = 9 bytes. The part before the NUL is a complete document, so a parser stopping
  // there would wrongly succeed.
  const std::string nul("<a/>\0<b/>", 9);
  const struct {
    const char* name;
    std::string content;  // "-" leaves the file missing
    u32 ret;
  } cases[] = {
      {"/usr/cfg/missing.xml", "-", QMW_XML_ERR_OPEN},
      {"/usr/cfg/empty.xml", "", QMW_XML_ERR_SYNTAX},
      {"/usr/cfg/truncated.xml", std::string(kOld).substr(0, 30), QMW_XML_ERR_SYNTAX},
      {"/usr/cfg/zero.xml", nul, QMW_XML_ERR_SYNTAX},
      {"/usr/cfg/binary.xml", std::string("\x89PNG\r\n\x1a\n\xff\xfe<<>>", 14), QMW_XML_ERR_SYNTAX},
      {"/usr/cfg/ok.xml", "<a>1</a>\n", QMW_XML_OK},
  };
  for (const auto& c : cases) {
    if (c.content != "-") WriteFile(Path(c.name), c.content);
    QMW_XML_S_NODE* root = nullptr;
    EXPECT_EQ(QMW_XML_ParseFile(c.name, &root), c.ret) << c.name;
    // A root is returned exactly when parsing succeeds.
    EXPECT_EQ(root != nullptr, c.ret == QMW_XML_OK) << c.name;
    // The failing cases pass null here, which the function has to accept.
    QMW_XML_FreeNode(root);
  }
  QMW_XML_S_NODE* root = nullptr;
  // A folder can be opened for reading but not read, so the error is ERR_READ rather than
  // ERR_OPEN.
  EXPECT_EQ(QMW_XML_ParseFile("/usr/cfg", &root), QMW_XML_ERR_READ);  // a folder
  EXPECT_EQ(QMW_XML_ParseFile(nullptr, &root), QMW_XML_ERR_PARAM);
  EXPECT_EQ(QMW_XML_SaveFile(nullptr, kCfg), QMW_XML_ERR_PARAM);
}

}  // namespace
