#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/board.h"
#include "platform/board_json.h"
#include "support/board_fixture.h"
#include "support/camapp_process.h"

TEST(BoardRoot, MapsDevicePathsUnderTheRoot) {
  BOARD_SetRoot("/tmp/b1/");
  EXPECT_EQ(BOARD_Path("/usr/cfg/configparam.xml"), "/tmp/b1/usr/cfg/configparam.xml");
  EXPECT_EQ(BOARD_Path("/tmp/b1/mnt/sd"), "/tmp/b1/mnt/sd");  // already mapped
  EXPECT_EQ(BOARD_Path("relative/x"), "relative/x");
  EXPECT_EQ(BOARD_StateDir(), "/tmp/b1/board");
  BOARD_SetRoot("/");
  EXPECT_EQ(BOARD_Path("/usr/cfg/x"), "/usr/cfg/x");
}

// A library's own configuration text names on-device files by path: every
// absolute-path string value is mapped, wherever it stands; nothing else.
TEST(BoardRoot, MapsAbsolutePathStringsOfAJsonText) {
  BOARD_SetRoot("/tmp/b1");
  const struct {
    const char *in, *out;
  } cases[] = {
      {R"({"luaPath":"/usr/share/orlix","prof":{"enable":1,"output":"/tmp/x.log"}})",
       R"({"luaPath":"/tmp/b1/usr/share/orlix","prof":{"enable":1,"output":"/tmp/b1/tmp/x.log"}})"},
      {R"({"a":["/usr/bin/p.bin","rel/x",{"b":"/c"}],"n":"/tmp/b1/d","k":"x/y"})",
       R"({"a":["/tmp/b1/usr/bin/p.bin","rel/x",{"b":"/tmp/b1/c"}],"n":"/tmp/b1/d","k":"x/y"})"},
      {"{\"luaPath\": \"/s\"", "{\"luaPath\": \"/s\""},  // not JSON: handed on as it is
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BOARD_PathsInJson(c.in), c.out) << c.in;
  BOARD_SetRoot("/");
  EXPECT_EQ(BOARD_PathsInJson(R"({ "luaPath" : "/usr/share/orlix" })"), R"({ "luaPath" : "/usr/share/orlix" })");
}

TEST(BoardRoot, PortsMoveByTheOffset) {
  BOARD_SetPortOffset(10000);
  EXPECT_EQ(BOARD_Port(BOARD_PORT_HTTP), 10080);
  EXPECT_EQ(BOARD_Port(BOARD_PORT_TELNET), 11123);
  BOARD_SetPortOffset(0);
  EXPECT_EQ(BOARD_Port(BOARD_PORT_VIDEO), 6200);
}

// Test processes started together (nearby pids) each get an offset for
// their camapp; no two of those camapps may share a port, even before any
// of them has bound one.
TEST(BoardRoot, OffsetsOfConcurrentTestProcessesShareNoPort) {
  const int kids = 6;
  int results[2], hold[2];
  ASSERT_EQ(pipe(results), 0);
  ASSERT_EQ(pipe(hold), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < kids; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(results[0]);
      close(hold[1]);
      const int off = FreeBoardPortOffset();
      if (write(results[1], &off, sizeof off) != sizeof off) _exit(1);
      char c;
      while (read(hold[0], &c, 1) > 0) {
      }
      _exit(0);  // keeps its claim until every sibling has picked
    }
    pids.push_back(pid);
  }
  close(results[1]);
  close(hold[0]);
  const int ports[] = {BOARD_PORT_HTTP, BOARD_PORT_TELNET, BOARD_PORT_MSG, BOARD_PORT_VIDEO,
                       BOARD_PORT_AUDIO, BOARD_PORT_DISCOVERY, BOARD_PORT_TEST_TCP, BOARD_PORT_TEST_UDP};
  std::set<int> used;
  for (int i = 0; i < kids; ++i) {
    int off = 0;
    ASSERT_EQ(read(results[0], &off, sizeof off), static_cast<ssize_t>(sizeof off));
    EXPECT_GE(off, 1000);
    for (int p : ports) {
      EXPECT_LT(p + off, 32768) << "below the ephemeral range";
      EXPECT_TRUE(used.insert(p + off).second) << "port " << p + off << " given twice";
    }
  }
  close(hold[1]);
  for (pid_t pid : pids) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST(BoardRoot, InitTakesArgumentsAndRefusesNoRootOnTheSimulatedBoard) {
  unsetenv("CAMAPP_ROOT");
  unsetenv("CAMAPP_PORT_OFFSET");
  std::string board = MakeTestBoard();
  ASSERT_FALSE(board.empty());
  char a0[] = "camapp", a1[] = "--root", a3[] = "--port-offset", a4[] = "7", a5[] = "x";
  // Start-up on a board takes its lock and sets the exit clean-up: in a
  // child process.
  auto init = [&] {
    std::string dir = board + "/.";
    char* argv[] = {a0, a1, dir.data(), a3, a4, a5, nullptr};
    int argc = 6;
    bool ok = BOARD_Init(&argc, argv) == 0 && argc == 2 && std::string(argv[1]) == "x" &&
              BOARD_Root() == board && BOARD_PortOffset() == 7;
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(init(), testing::ExitedWithCode(0), "");
  RemoveTree(board);

  char* argv2[] = {a0, nullptr};
  int argc2 = 1;
  if (BOARD_IsSimulated()) {
    EXPECT_EQ(BOARD_Init(&argc2, argv2), -1);
  }
  char a2[] = "/tmp/b2", b4[] = "abc";
  char* argv3[] = {a0, a1, a2, a3, b4, nullptr};
  int argc3 = 5;
  EXPECT_EQ(BOARD_Init(&argc3, argv3), -1);
  BOARD_SetPortOffset(0);
}
