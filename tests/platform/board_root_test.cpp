#include <gtest/gtest.h>

#include "platform/board.h"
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
  char a0[] = "camapp", a1[] = "--root", a2[] = "/tmp/b2", a3[] = "--port-offset", a4[] = "7",
       a5[] = "x";
  char* argv[] = {a0, a1, a2, a3, a4, a5, nullptr};
  int argc = 6;
  ASSERT_EQ(BOARD_Init(&argc, argv), 0);
  EXPECT_EQ(argc, 2);
  EXPECT_STREQ(argv[1], "x");
  EXPECT_EQ(BOARD_Root(), "/tmp/b2");
  EXPECT_EQ(BOARD_PortOffset(), 7);

  char* argv2[] = {a0, nullptr};
  int argc2 = 1;
  if (BOARD_IsSimulated()) {
    EXPECT_EQ(BOARD_Init(&argc2, argv2), -1);
  }
  char b3[] = "--port-offset", b4[] = "abc";
  char* argv3[] = {a0, a1, a2, b3, b4, nullptr};
  int argc3 = 5;
  EXPECT_EQ(BOARD_Init(&argc3, argv3), -1);
  BOARD_SetPortOffset(0);
}
