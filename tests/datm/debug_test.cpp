// The "dm" debug-shell group, driven through the shell's dispatcher on a
// session over a socket pair, and the dumps behind it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "bus_fixture.h"
#include "datm/datm_debug.h"
#include "shell/debug_cmd.h"
#include "shell/telnet.h"
#include "support/board_fixture.h"
#include "support/shell_session.h"

namespace {

using namespace datmtest;

// Compared as an exact substring of the session's output, so a changed space or line end in the
// shell's usage text fails the tests that look for it.
const char kTraceUsage[] =
    "Example:\r\n Trace [Module][Level][switch]\r\n Module = 0 Mem 1 Center 2 Packet 3 msg 4 provider 5 all\r\n "
    "Level  = 0 Err 1 Info   2 Detail 3 all\r\n switch = 0 off 1 on \r\n";
const char kInfoUsage[] =
    "Info 0|1|...\r\n 0 get hmem            (memno)\r\n 1 get RegInfo         (btable, tableno|paramid)\r\n"
    "  2 get sempool          \r\n";

// Spells an address as the dumps do: "0x", lower-case digits and no padding, so a null word reads
// "0x0". PRIxPTR follows the platform's pointer width, and a 64-bit word needs at most 19 bytes
// with its terminator.
std::string Hex(UPTR w) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%" PRIxPTR, w);
  return b;
}

class DmShellTest : public BoardTest {
 protected:
  // The command registry is emptied before the "dm" group is added, and the session opens last,
  // once the commands exist. A failed Open is fatal, so gtest skips the test body but still runs
  // TearDown.
  void SetUp() override {
    BoardTest::SetUp();
    ResetBus();
    DEBUG_ClearRegistry();
    DATM_RegisterDebugCmd();
    ASSERT_TRUE(shell_.Open(20));
  }
  // Trace masks and both registries outlive a fixture object, so they are cleared here. The trace
  // test begins by expecting five zero masks and would fail on bits left behind by an earlier
  // test.
  void TearDown() override {
    shell_.Close();
    DEBUG_ClearRegistry();
    DATMClearRegistry();
    for (auto& m : m_stDATMTrace.aulMask) m = 0;
    BoardTest::TearDown();
  }
  // The text a command line sent, as the session shows it.
  std::string Run(const std::string& line) { return shell_.Run(line); }
  // Builds the whole mask listing in module order, 0 to 4. The values are printed in hex without
  // leading zeros.
  static std::string Masks(u32 mem, u32 center, u32 packet, u32 msg, u32 provider) {
    char b[256];
    std::snprintf(b, sizeof b, "Mem:     %x\r\nCenter:  %x\r\nPacket:  %x\r\nMsg:     %x\r\nProvider:%x\r\n", mem,
                  center, packet, msg, provider);
    return b;
  }

  ShellSession shell_;
};

// Each command works on the masks the previous one left. Level n stands for bit n and level 3 for
// all three bits, so "5 3 1" sets every module to 7. Then "2 0 0" clears bit 0 of Packet (7 to 6),
// and "4 1 0" clears bit 1 of Provider (7 to 5).
TEST_F(DmShellTest, TraceSwitchesModulesAndLevels) {
  EXPECT_NE(std::string::npos, Run("dm Trace").find(Masks(0, 0, 0, 0, 0)));
  EXPECT_NE(std::string::npos, Run("dm trace 5 3 1").find(Masks(7, 7, 7, 7, 7)));
  EXPECT_NE(std::string::npos, Run("dm trace 2 0 0").find(Masks(7, 7, 6, 7, 7)));
  EXPECT_NE(std::string::npos, Run("dm trace 4 1 0").find(Masks(7, 7, 6, 7, 5)));
  // Out of range or the wrong count: no change, only the usage.
  for (const char* line : {"dm trace 6 0 1", "dm trace 0 4 1", "dm trace 0 0 2", "dm trace 0 1", "dm trace x 0 1",
                           "dm trace 0 0 1 1"}) {
    std::string out = Run(line);
    // "Mem:" with its colon occurs in the mask listing but not in the usage, which has "0 Mem 1",
    // so the search tells the two answers apart.
    EXPECT_EQ(std::string::npos, out.find("Mem:")) << line;
    EXPECT_NE(std::string::npos, out.find(kTraceUsage)) << line << ": " << out;
  }
  // Refused commands print no masks, so the stored values are read directly to show that none of
  // those lines changed them.
  EXPECT_EQ(6u, m_stDATMTrace.aulMask[DATM_MOD_PACKET].load());
  EXPECT_EQ(5u, m_stDATMTrace.aulMask[DATM_MOD_PROVIDER].load());
}

TEST_F(DmShellTest, InfoShowsAProviderWithItsQueueAndObservers) {
  RegisterRange(BSP_QUEUE_CFGPVD, 27, 64, kProv2);
  ASSERT_EQ(0u, DATMRegisterObserver(28, FakeObserver<1>));
  ASSERT_EQ(0u, DATMRegisterObserver(28, FakeObserver<2>));
  // The observer registered last is printed first: FakeObserver<2> stands before FakeObserver<1>.
  std::string expected = "[RegInfo][paramid] 28\r\n[Provider][QID]  5\r\n[Provider][Query]    " +
                         Hex(reinterpret_cast<UPTR>(kProv2.pfnQuery)) + "\r\n[Provider][Update]   " +
                         Hex(reinterpret_cast<UPTR>(kProv2.pfnUpdate)) + "\r\n[Observer][Update]    " +
                         Hex(reinterpret_cast<UPTR>(FakeObserver<2>)) + "    " +
                         Hex(reinterpret_cast<UPTR>(FakeObserver<1>)) + "\r\n";
  // After "info", 1 selects registrations, 0 the parameter form and 28 the parameter id. With 1 in
  // the second place, as in the next command, the last number is a table.
  std::string out = Run("dm info 1 0 28");
  EXPECT_NE(std::string::npos, out.find(expected)) << out;

  // A table with nothing registered is still a valid request: its queue shows as 0, each function
  // as 0x0, and the observer heading is printed all the same.
  out = Run("dm info 1 1 0");
  EXPECT_NE(std::string::npos,
            out.find("[TableRegInfo][TableNo] 0\r\n[Provider][QID]    0\r\n[Provider][Add]    0x0\r\n"
                     "[Provider][Remove]     0x0\r\n[Provider][Update]     0x0\r\n[Provider][Query]      0x0\r\n"
                     "[Provider][QueryCount]      0x0\r\n[Provider][QueryPage]      0x0\r\n"
                     "[Observer]     [Add]    [Remove]    [Update]\r\n"))
      << out;
}

TEST_F(DmShellTest, InfoDumpsPoolsAndTheSemaphorePool) {
  DATM_S_MEM_INFO info{};
  // The block counts are taken from the pool just before the dump, because earlier tests may have
  // grown it. The original count of 32 and the used count of 0 are fixed, so no OperNode may be
  // held at this point.
  ASSERT_EQ(0u, DATMMemQuery(m_hMemOperNode, &info));
  char expected[512];
  std::snprintf(expected, sizeof expected,
                "<OperNode>\r\n\tAddrOrg    0x%" PRIxPTR
                "\r\n\tNBlksOrg   32\r\n\tBlkSize    %u\r\n\tNBlks      %u\r\n\tNFree      %u\r\n\tNUsed      0\r\n"
                "\tFreeList\r\n\t\t\r\n</OperNode>\r\n",
                info.AddrOrg, static_cast<u32>(sizeof(OperNode)), info.NBlks, info.NFree);
  std::string out = Run("dm info 0 1");
  EXPECT_NE(std::string::npos, out.find(expected)) << out;

  out = Run("dm info 2");
  EXPECT_NE(std::string::npos, out.find("<SemPool>\r\n\t<Total>")) << out;
  EXPECT_NE(std::string::npos, out.find("</SemPool>\r\n"));

  // The usage for "Info" alone, "Info 0" and "Info 1" with the wrong count.
  for (const char* line : {"dm info", "dm info 0", "dm info 1 0"})
    EXPECT_NE(std::string::npos, Run(line).find(kInfoUsage)) << line;
  // A bad number answers nothing of its own.
  for (const char* line : {"dm info 0 4", "dm info 1 0 101", "dm info 1 1 4", "dm info 3"}) {
    // The numbers in these lines lie one past the last valid one: pools and tables run from 0 to
    // 3, parameter ids from 0 to 100, and the kinds of info from 0 to 2.
    std::string text = Run(line);
    EXPECT_EQ(std::string::npos, text.find("<")) << line;
    EXPECT_EQ(std::string::npos, text.find("[RegInfo]")) << line;
  }
}

TEST_F(DmShellTest, DumpsAreCutAtTheEndOfTheBuffer) {
  RegisterRange(kQueueA, 2, 24, kProv1);
  for (int i = 0; i < 200; ++i) DATMRegisterObserver(2, FakeObserver<1>);
  // The three dumps share one signature, so one loop can drive them. The number means a parameter
  // id, a table number or a pool number, depending on the function.
  struct Case {
    i32 (*dump)(u32, char*, u32);
    u32 number;
  } cases[] = {{DATMRegDebugInfo, 2}, {DATMTableRegDebugInfo, 1}, {DATMMemDebugInfo, 2}};
  for (const Case& c : cases) {
    for (u32 size : {1u, 10u, 64u, 2048u}) {
      // Eight spare bytes keep buf[size] inside the array even for size 2048, where the guard byte
      // is at index 2048.
      char buf[2048 + 8];
      std::memset(buf, 'Z', sizeof buf);
      // Running out of room is no error: the dump still returns 0 and ends its text inside the
      // buffer. With size 1 only the terminator fits, so the length must be 0.
      ASSERT_EQ(0, c.dump(c.number, buf, size));
      size_t len = std::strlen(buf);
      EXPECT_LT(len, size);
      EXPECT_EQ('Z', buf[size]) << "nothing written past the buffer";
    }
    EXPECT_EQ(-1, c.dump(c.number, nullptr, 10));
  }
  char buf[16];
  EXPECT_EQ(-1, DATMRegDebugInfo(101, buf, sizeof buf));
  EXPECT_EQ(-1, DATMTableRegDebugInfo(4, buf, sizeof buf));
  EXPECT_EQ(-1, DATMMemDebugInfo(4, buf, sizeof buf));
  // A size of 0 leaves no room even for the terminator, so it is refused like a null buffer.
  EXPECT_EQ(-1, DATMRegDebugInfo(2, buf, 0));
  char semBuf[20];
  std::memset(semBuf, 'Z', sizeof semBuf);
  // Size 12 counts the terminator: 11 characters are kept, the zero goes to index 11, and index 12
  // must still hold its 'Z'.
  EXPECT_EQ(0, DATMMsgDebugSemPoolInfo(semBuf, 12));
  EXPECT_EQ(11u, std::strlen(semBuf));
  EXPECT_EQ('Z', semBuf[12]);
}

}  // namespace
