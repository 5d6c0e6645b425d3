/*
 * Exercises the start-up steps: board register writes, the choice of USB network mode, the allow
 * list for scripts on the card, SHA-256 digests and the handler for fatal signals. The board cases
 * run against a folder that stands for the device's root, and they judge the code by what it
 * leaves there: the register log, the command log and interface files. A script is run only if its
 * digest is on the allow list, so a case that changes a script must also list the new digest if
 * the script is to run.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/board.h"
#include "platform/plat_regs.h"
#include "platform/plat_sim.h"
#include "runtime/bsp_cardcode.h"
#include "runtime/bsp_sha256.h"
#include "runtime/bsp_startup.h"
#include "runtime/queue_fixture.h"
#include "support/board_fixture.h"
#include "support/command_output.h"

namespace {

class StartupTest : public BoardTest {
 protected:
  std::string CmdLog() { return ReadFile(Path("/board/log/cmd.log")); }
};

TEST_F(StartupTest, BoardRegisterWritesFollowTheTable) {
  // Clears the registers first: the expected values below are worked out from zero, and a leftover
  // bit would show in each write that keeps old bits.
  PLAT_RegPowerOn();
  BSP_InitBoardRegs();
  // Every write of the register log, in order: "<uptime> 0xADDR 0xVALUE".
  std::vector<std::pair<u32, u32>> writes;
  // The uptime is read only to step over it, as it differs from run to run.
  std::istringstream log(ReadFile(Path("/board/log/reg.log")));
  std::string up, addr, value;
  while (log >> up >> addr >> value) writes.emplace_back(std::stoul(addr, nullptr, 16), std::stoul(value, nullptr, 16));
  // The expected sequence, computed from power-on (all zero) registers.
  const std::vector<std::pair<u32, u32>> want = {
      {0x200F0008, 0},     {0x20140400, 0x80},  {0x200F0114, 1},     {0x20190400, 0x04},  {0x200F0118, 1},
      {0x20190400, 0x0C},  {0x200F008C, 0},     {0x201D0400, 0},     {0x200F015C, 0},     {0x200A0030, 0},
      {0x200A0024, 322},   {0x200A0028, 23},    {0x200A002C, 0x70},  {0x200A0034, 0x10},  {0x200A0030, 0x201},
      {0x200A0048, 1},     {0x200F0158, 0},     {0x200F0154, 0},     {0x200F0004, 0},     {0x20140400, 0x80},
      {0x20140404, 0},     {0x20140408, 0},     {0x2014040C, 0x40},  {0x2014041C, 0x40},  {0x20140410, 0x40},
      {0x200F0110, 1},     {0x20190400, 0x0C},  {0x20190404, 0},     {0x20190408, 0},     {0x2019040C, 0},
      {0x2019041C, 0x02},  {0x20190410, 0x02},  {0x200F0070, 0},     {0x201D0400, 0},     {0x201D0404, 0},
      {0x201D0408, 0},     {0x201D040C, 0x01},  {0x201D041C, 0x01},  {0x201D0410, 0x01},  {0x20050008, 0x81},
  };
  // Order and number of writes count, not just the final values. For example 0x20190400 first gets
  // 0x04 and then 0x0C, because the second write keeps the earlier bit and adds 0x08.
  EXPECT_EQ(writes, want);
  // Read-modify-write keeps bits the table does not name.
  PLAT_RegWrite(0x200F0008, 0xFF);
  PLAT_RegWrite(0x20050008, 0x100);
  BSP_InitBoardRegs();
  // The table clears only the two lowest bits here: 0xFF becomes 0xFC.
  EXPECT_EQ(PLAT_RegRead(0x200F0008), 0xFCu);
  // The bit set beforehand stays and the table's bits join it: 0x100 | 0x81 = 0x181.
  EXPECT_EQ(PLAT_RegRead(0x20050008), 0x181u);
}

// PowerOn and PowerOff are fixed answers to the power query that BSP_UsbNetBranch takes as its
// first argument: 1 for power present, 0 for none.
u32 PowerOn() { return 1; }
u32 PowerOff() { return 0; }
std::atomic<int> g_powerOffCalls{0};
// Takes the place of the power-off request and only counts how often it is made.
void CountPowerOff() { ++g_powerOffCalls; }

TEST_F(StartupTest, UsbBranchFollowsTheCardFiles) {
  struct Case {
    const char* marker;  // file put on the card, or null
    int rc;
    const char* printed;
    const char* log;  // command log
  } cases[] = {
      {nullptr, 0, "normal mode\n", ""},
      {"/mnt/sd/fac_pc_usb.txt", 1, "usb rndis for device init ok\n",
       "UsbNet4PC.sh\nifconfig eth0 up\nifconfig eth0 192.168.42.123\n"},
      {"/mnt/sd/libneloRtspServer.so", 1, "usb rndis for device init ok\n",
       "UsbNet4PC.sh\nifconfig eth0 up\nifconfig eth0 192.168.42.123\n"},
      {"/mnt/sd/fac_pad_usb.txt", 2, "usb rndis for host init ok\n",
       "UsbNet4PAD.sh\nifconfig usb0 up\nifconfig usb0 192.168.42.123\n"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh board, so neither a marker file nor a command log carries over from
    // the case before.
    std::string board = MakeTestBoard();
    BOARD_SetRoot(board);
    // The marker is empty: its presence alone selects the mode.
    if (c.marker) WriteFile(board + c.marker, "");
    int rc = -9;
    std::string out = CaptureOut([&] { rc = BSP_UsbNetBranch(PowerOn, CountPowerOff, 2000); });
    EXPECT_EQ(rc, c.rc) << (c.marker ? c.marker : "none");
    EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    // The whole log is compared, so the order is fixed too: script, interface up, then address.
    // Without a marker no command may run at all.
    EXPECT_EQ(ReadFile(board + "/board/log/cmd.log"), c.log);
    if (c.rc == 1) {
      EXPECT_EQ(ReadFile(board + "/sys/class/net/eth0/ipaddr"), "192.168.42.123\n");
    }
    RemoveTree(board);
  }
  // The last case's board is already removed, so the root goes back to the fixture's own.
  BOARD_SetRoot(root_);
  EXPECT_EQ(g_powerOffCalls.load(), 0);
}

TEST_F(StartupTest, UsbWaitAsksForPowerOffOnEachPollWithoutPowerAndEnds) {
  // A script that never brings the interface up.
  WriteFile(Path("/mnt/sd/fac_pc_usb.txt"), "");
  WriteFile(Path("/mnt/sd/usb_net/UsbNet4PC.sh"), "#!/bin/sh\nexit 0\n");
  std::string digest;
  // Called only for the digest of the changed script. Without the allow list entry written next,
  // the script would be refused and the wait never reached.
  BSP_CardCodeAllowed("/mnt/sd/usb_net/UsbNet4PC.sh", &digest);
  WriteFile(Path("/usr/cfg/cardcode.allow"), "# factory\n" + digest + "\n");
  // The counter is shared by all tests in the process, so it starts from zero here.
  g_powerOffCalls = 0;
  int rc = 0;
  std::string out = CaptureOut([&] { rc = BSP_UsbNetBranch(PowerOff, CountPowerOff, 200); });
  // A refused script gives -1 as well; the call counts below are what show that the wait really
  // ran.
  EXPECT_EQ(rc, -1);
  // One call per 5 ms poll over 200 ms (with room for a slow machine).
  EXPECT_GE(g_powerOffCalls.load(), 10);
  // 200 ms / 5 ms = 40 polls, plus one for a poll at the edge of the time limit.
  EXPECT_LE(g_powerOffCalls.load(), 41);
  EXPECT_EQ(out.find("init ok"), std::string::npos);
  // The address is set only after the interface has come up, which never happens here.
  EXPECT_EQ(CmdLog().find("192.168.42.123"), std::string::npos);
}

TEST_F(StartupTest, CardScriptNotOnTheAllowListIsNotRun) {
  WriteFile(Path("/mnt/sd/fac_pad_usb.txt"), "");
  // A changed script: its digest is no longer the factory's.
  WriteFile(Path("/mnt/sd/usb_net/UsbNet4PAD.sh"), "#!/bin/sh\ntouch \"$CAMAPP_ROOT/ran\"\nifconfig usb0 up\n");
  int rc = 0;
  std::string out = CaptureOut([&] { rc = BSP_UsbNetBranch(PowerOn, CountPowerOff, 200); });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(out.find("Nelo_system"), std::string::npos) << out;
  // The changed script would have created this file in the board's root, so its absence shows that
  // the script did not run.
  EXPECT_NE(access(Path("/ran").c_str(), F_OK), 0);
  EXPECT_EQ(CmdLog(), "");
  // A missing script is refused the same way.
  std::remove(Path("/mnt/sd/usb_net/UsbNet4PAD.sh").c_str());
  EXPECT_EQ(BSP_UsbNetBranch(PowerOn, CountPowerOff, 200), -1);
}

TEST_F(StartupTest, AllowListDefaultsToTheFactoryScriptsAndCanBeReplaced) {
  // sha256sum prints the digest as 64 hex digits followed by the file name; substr keeps the
  // digest.
  std::string pc = CommandOutput("sha256sum " + Path("/mnt/sd/usb_net/UsbNet4PC.sh")).substr(0, 64);
  std::string pad = CommandOutput("sha256sum " + Path("/mnt/sd/usb_net/UsbNet4PAD.sh")).substr(0, 64);
  EXPECT_EQ(BSP_CardCodeAllowList(), (std::vector<std::string>{pc, pad}));
  std::string digest;
  EXPECT_TRUE(BSP_CardCodeAllowed("/mnt/sd/usb_net/UsbNet4PC.sh", &digest));
  EXPECT_EQ(digest, pc);
  // The setting replaces the default list; bad lines are skipped.
  WriteFile(Path("/usr/cfg/cardcode.allow"), "  " + pad + "  # tablet only\nnot-a-digest\n");
  // Blanks around the digest and the text after # are dropped, and the line that holds no digest
  // adds no entry.
  EXPECT_EQ(BSP_CardCodeAllowList(), (std::vector<std::string>{pad}));
  EXPECT_FALSE(BSP_CardCodeAllowed("/mnt/sd/usb_net/UsbNet4PC.sh", nullptr));
  EXPECT_TRUE(BSP_CardCodeAllowed("/mnt/sd/usb_net/UsbNet4PAD.sh", nullptr));
}

TEST(Sha256, MatchesTheSha256sumTool) {
  // The lengths sit on either side of the padding limit. SHA-256 adds one marker byte and an
  // 8-byte length: 55 + 1 + 8 = 64 fills one block exactly, while 56 needs 65 bytes and spills
  // into a second.
  std::string oneBlock(55, 'a'), twoBlocks(56, 'b'), big(100000, 'c');
  for (const std::string& s : {std::string(), std::string("abc"), oneBlock, twoBlocks, big}) {
    char name[] = "/tmp/sha-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    close(fd);
    std::string want = CommandOutput(std::string("sha256sum ") + name).substr(0, 64);
    // The same bytes go through both entry points, from memory and from the file, and must give
    // the tool's digest each time.
    EXPECT_EQ(BSP_Sha256Hex(s.data(), s.size()), want) << s.size();
    std::string file;
    EXPECT_TRUE(BSP_Sha256File(name, &file));
    EXPECT_EQ(file, want);
    unlink(name);
  }
  EXPECT_FALSE(BSP_Sha256File("/nonexistent/file", nullptr));
}

TEST(FatalSignal, ReportsAndExitsWithStatusOne) {
  // In this style the child starts the test binary afresh instead of continuing from a fork, so
  // threads left by other tests do not matter.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        BSP_InstallFatalSignals();
        raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(1), "");
  // The report line itself goes to standard output.
  std::string out = CommandOutput(std::string("'") + CAM_BINARY_DIR +
                       "/tests/runtime/test_runtime' --gtest_filter=FatalSignal.DISABLED_ChildRaises "
                       "--gtest_also_run_disabled_tests 2>/dev/null; echo rc=$?");
  // EXPECT_EXIT matches only standard error, so the report is checked in a second child run
  // through the shell. Signal 11 is SIGSEGV on Linux.
  EXPECT_NE(out.find("] DebugBacktrace: received sigNum:11 ptr:"), std::string::npos) << out;
  // The shell echoes the child's exit status: 1 from the handler, where an unhandled SIGSEGV would
  // show as 139 (128 + 11).
  EXPECT_NE(out.find("rc=1"), std::string::npos) << out;
}

// Run as a child process by the test above.
TEST(FatalSignal, DISABLED_ChildRaises) {
  // The DISABLED_ prefix keeps this out of normal runs, where the signal would end the whole test
  // program; the parent asks for it with --gtest_also_run_disabled_tests.
  BSP_InstallFatalSignals();
  raise(SIGSEGV);
}

}  // namespace
