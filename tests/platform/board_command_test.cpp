/*
 * Runs the built camapp-board program as a child process and checks its exit status, its printed
 * text and the effect that the platform layer in this test process then sees. Command and test
 * meet in the board directory root_: the command gets it through --root, and the PLAT_ calls here
 * read the same board. Status 0 means done, 1 a request that was understood but refused, and 2 a
 * malformed command line.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <string>

#include "platform/plat_clock.h"
#include "platform/plat_regs.h"
#include "platform/plat_sim.h"
#include "support/board_fixture.h"

namespace {

// rc is the exit status, or -1 when the command could not be started or ended by a signal.
struct Result {
  int rc;
  std::string out;
};

// A single quote cannot stand inside single quotes in the shell, so it closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the board command with the given arguments (stderr dropped).
Result Board(std::initializer_list<std::string> args) {
  // An inherited CAMAPP_ROOT would give the command a board even without --root, and the "no
  // board" case below would then test nothing.
  std::string line = "env -u CAMAPP_ROOT " + Quote(std::string(CAM_BINARY_DIR) + "/camapp-board");
  for (const std::string& a : args) line += " " + Quote(a);
  FILE* p = popen((line + " 2>/dev/null").c_str(), "r");
  Result r{-1, ""};
  if (!p) return r;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace

class BoardCommandTest : public BoardTest {};

TEST_F(BoardCommandTest, SetsTheClockWithoutTouchingThePc) {
  time_t host = time(nullptr);
  Result r = Board({"--root", root_, "clock", "set", "2030-05-06 07:08:09"});
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "2030-05-06 07:08:09\n");
  // tm_year counts from 1900 and tm_mon from 0, so May 2030 is 130 and 4. timegm reads the fields
  // as UTC, whatever the PC's time zone.
  struct tm want {};
  want.tm_year = 2030 - 1900;
  want.tm_mon = 4;
  want.tm_mday = 6;
  want.tm_hour = 7;
  want.tm_min = 8;
  want.tm_sec = 9;
  EXPECT_LE(std::llabs(static_cast<long long>(PLAT_Time() - timegm(&want))), 2);
  EXPECT_LE(std::llabs(static_cast<long long>(time(nullptr) - host)), 5);
  r = Board({"--root", root_, "clock"});
  EXPECT_EQ(r.rc, 0);
  // The prefix stops at the tens of minutes because the board clock runs on: from 07:08:09 it
  // still matches for 110 seconds.
  EXPECT_EQ(r.out.rfind("2030-05-06 07:0", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("offset"), std::string::npos);
  EXPECT_EQ(Board({"--root", root_, "clock", "set", "tomorrow"}).rc, 1);
}

TEST_F(BoardCommandTest, GpioAndWatchdogRequestsReachTheBoardLayer) {
  // 5_1 and 41 name the same pin, 5 x 8 + 1.
  EXPECT_EQ(Board({"--root", root_, "gpio", "5_1", "1"}).rc, 0);
  EXPECT_EQ(PLAT_GetGpioInput(41), 1);
  EXPECT_EQ(Board({"--root", root_, "gpio", "41"}).out, "1\n");
  EXPECT_EQ(Board({"--root", root_, "gpio", "41", "0"}).rc, 0);
  EXPECT_EQ(PLAT_GetGpioInput(41), 0);

  EXPECT_FALSE(PLAT_WdgFeedHeld());
  EXPECT_EQ(Board({"--root", root_, "wdg-stop"}).rc, 0);
  EXPECT_TRUE(PLAT_WdgFeedHeld());
  EXPECT_EQ(Board({"--root", root_, "wdg-resume"}).rc, 0);
  EXPECT_FALSE(PLAT_WdgFeedHeld());
}

TEST_F(BoardCommandTest, ShowsTheLogs) {
  WriteFile(Path("/board/log/cmd.log"), "reboot\n");
  PLAT_RegWrite(0x200F0004, 7);
  EXPECT_EQ(Board({"--root", root_, "cmdlog"}).out, "reboot\n");
  EXPECT_NE(Board({"--root", root_, "reglog"}).out.find("0x200F0004 0x00000007"), std::string::npos);
  Result help = Board({"help"});
  EXPECT_EQ(help.rc, 0);
  for (const char* c : {"cmdlog", "reglog", "clock", "gpio", "wdg-stop"})
    EXPECT_NE(help.out.find(c), std::string::npos) << c;
}

TEST_F(BoardCommandTest, RefusesBadUse) {
  struct Case {
    std::initializer_list<std::string> args;
    int rc;
  } cases[] = {
      {{"clock"}, 1},                                   // no board
      {{"--root", "/", "clock"}, 1},                    // never the PC itself
      {{"--root", root_ + "/nothing", "clock"}, 1},     // not a board directory
      {{"--root", root_, "explode"}, 2},
      {{"--root", root_, "gpio", "96", "1"}, 1},
      {{"--root", root_, "gpio", "x"}, 2},
      {{"--root", root_, "gpio", "3", "2"}, 2},
      {{"--root", root_, "cmdlog", "extra"}, 2},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(Board(c.args).rc, c.rc) << shown;
  }
}
