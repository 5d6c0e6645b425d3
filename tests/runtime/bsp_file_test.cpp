// Regular files below a trusted folder (runtime/bsp_file.h): links on the
// card, on the way or at the name, lead nowhere; device nodes, FIFOs and
// files with a second name are neither opened nor emptied.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "runtime/bsp_file.h"
#include "support/board_fixture.h"

namespace {

class RegularFileTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // Outside the card: a file that must stay as it is.
    WriteFile(Path("/usr/cfg/secret"), "secret");
    ASSERT_EQ(::mkdir(Path("/mnt/sd/dir").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("../../usr/cfg/secret", Path("/mnt/sd/link").c_str()), 0);
    ASSERT_EQ(::symlink("../../usr/cfg/made", Path("/mnt/sd/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("../../usr/cfg", Path("/mnt/sd/dir/cfg").c_str()), 0);
    ASSERT_EQ(::mkfifo(Path("/mnt/sd/fifo").c_str(), 0644), 0);
    WriteFile(Path("/mnt/sd/plain"), "card");
    ASSERT_EQ(::link(Path("/usr/cfg/secret").c_str(), Path("/mnt/sd/hard").c_str()), 0);
  }
};

TEST_F(RegularFileTest, OnlyPlainFilesReachedWithoutLinksAreOpened) {
  struct Case {
    const char* path;
    int flags;
    int err;  // 0: opens
  } const cases[] = {
      {"/mnt/sd/plain", O_RDONLY, 0},
      {"/mnt/sd/new", O_WRONLY | O_CREAT, 0},
      {"/mnt/sd/link", O_RDONLY, ELOOP},
      {"/mnt/sd/link", O_WRONLY | O_TRUNC, ELOOP},
      {"/mnt/sd/dangling", O_WRONLY | O_CREAT, ELOOP},
      {"/mnt/sd/dir/cfg/secret", O_RDONLY, ELOOP},  // a folder on the way
      {"/mnt/sd/fifo", O_RDONLY, EINVAL},             // returns at once, no reader waited for
      {"/mnt/sd/hard", O_WRONLY | O_TRUNC, EINVAL},   // a second name of a file elsewhere
      {"/mnt/sd/dir/../plain", O_RDONLY, EINVAL},
      {"/mnt/sd/", O_RDONLY, EINVAL},
      {"/mnt/sd/missing", O_RDONLY, ENOENT},
  };
  for (const Case& c : cases) {
    errno = 0;
    const int fd = BSP_OpenRegular(c.path, c.flags);
    EXPECT_EQ(fd >= 0 ? 0 : errno, c.err) << c.path;
    if (fd >= 0) ::close(fd);
  }
  EXPECT_EQ(ReadFile(Path("/usr/cfg/secret")), "secret");
  EXPECT_EQ(::access(Path("/usr/cfg/made").c_str(), F_OK), -1);
  // Outside the card the file's own folder is the trusted one.
  WriteFile(Path("/usr/cfg/own"), "own");
  FILE* f = BSP_FopenRegular("/usr/cfg/own", "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

TEST_F(RegularFileTest, RemoveAndRenameTouchOnlyPlainFiles) {
  EXPECT_NE(BSP_RemoveRegular("/mnt/sd/dir/cfg/secret"), 0);
  EXPECT_NE(BSP_RemoveRegular("/mnt/sd/link"), 0);
  EXPECT_NE(BSP_RenameRegular("/mnt/sd/dir/cfg/secret", "/mnt/sd/stolen", false), 0);
  EXPECT_EQ(ReadFile(Path("/usr/cfg/secret")), "secret");
  // A link at the target is replaced, not followed; with noReplace it stays.
  EXPECT_NE(BSP_RenameRegular("/mnt/sd/plain", "/mnt/sd/link", true), 0);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(BSP_RenameRegular("/mnt/sd/plain", "/mnt/sd/link", false), 0);
  EXPECT_EQ(ReadFile(Path("/mnt/sd/link")), "card");
  EXPECT_EQ(ReadFile(Path("/usr/cfg/secret")), "secret");
  EXPECT_TRUE(BSP_NameExists("/mnt/sd/dangling"));
  EXPECT_FALSE(BSP_NameExists("/mnt/sd/dir/cfg/secret"));
  EXPECT_EQ(BSP_RemoveRegular("/mnt/sd/link"), 0);
  EXPECT_FALSE(BSP_NameExists("/mnt/sd/link"));
}

}  // namespace
