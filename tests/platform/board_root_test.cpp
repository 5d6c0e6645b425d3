#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/board.h"
#include "platform/board_json.h"
#include "support/board_fixture.h"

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
