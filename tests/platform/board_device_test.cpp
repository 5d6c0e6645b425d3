/*
 * Drives a simulated board from two sides: the fixture acts as the program listening on the board
 * channel, while camapp-board, run as a child process, plays the outside world of jolts, keys,
 * plugs and voltages. A test sends a register message first, then runs a command and looks for the
 * result as an event on fd_ or as a pin or register value. Events wait on the channel in order, so
 * each expected one has to be taken before the next can be checked.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>
#include <sys/socket.h>

#include "platform/plat_i2c.h"
#include "platform/plat_netlink.h"
#include "platform/plat_regs.h"
#include "platform/plat_rtc.h"
#include "platform/plat_sim.h"
#include "support/board_fixture.h"

namespace {

// Runs the board command on a board (stdout and stderr dropped); its status.
int Board(const std::string& root, std::initializer_list<std::string> args) {
  // Arguments are put between plain single quotes, so neither they nor the root may contain one.
  std::string line = std::string("env -u CAMAPP_ROOT '") + CAM_BINARY_DIR + "/camapp-board' --root '" + root + "'";
  for (const std::string& a : args) line += " '" + a + "'";
  int status = std::system((line + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The top byte is cast before the shift, since 128 or more shifted by 24 does not fit a signed
// int.
u32 Le32(const u8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); }

// A registered program's end of the board channel.
class BoardEventsTest : public BoardTest {
 protected:
  // The board directory comes first, as the calls after it work on that board. The channel is
  // bound as 4321, the number the log lines are checked for.
  void SetUp() override {
    BoardTest::SetUp();
    PLAT_RegPowerOn();
    PLAT_GsensorPowerOn(0);
    fd_ = PLAT_NlOpen(PLAT_NETLINK_BOARD);
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(PLAT_NlBind(fd_, 4321), 0);
  }
  void TearDown() override {
    PLAT_NlClose(fd_);
    BoardTest::TearDown();
  }
  // A bare 16-byte netlink header in little-endian order: length 16, the type, then the sender's
  // id in the last four bytes, where E1 10 is 0x10E1 or 4321. Only the low byte of type is sent.
  // Type 0 registers and type 1 leaves.
  void Send(u16 type) {
    u8 msg[16] = {16, 0, 0, 0, static_cast<u8>(type), 0, 0, 0, 0, 0, 0, 0, 0xE1, 0x10, 0, 0};
    ASSERT_EQ(PLAT_NlSendToKernel(fd_, msg, sizeof msg), 16);
  }
  // The next event {id, value}, waiting at most 3 s; false on none.
  bool Next(u32* id, u32* value) {
    // 300 tries 10 ms apart make the 3 s. The read does not block, so a missing event ends in
    // false instead of a hanging test.
    for (int i = 0; i < 300; ++i) {
      u8 buf[16];
      ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 16) {
        *id = Le32(buf + 4);
        *value = Le32(buf + 8);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  int fd_ = -1;
};

TEST_F(BoardEventsTest, EventsReachOnlyARegisteredProgram) {
  // SetUp already holds the board channel, so a second open has to fail.
  EXPECT_LT(PLAT_NlOpen(PLAT_NETLINK_BOARD), 0);  // one program channel
  EXPECT_LT(PLAT_NlOpen(16), 0);
  // Nobody has registered yet: an open and bound channel alone is not enough to receive events.
  EXPECT_EQ(PLAT_BoardEvent(6, 0), -1);
  Send(0);
  u32 pid = 0;
  ASSERT_EQ(PLAT_BoardRegisteredPid(&pid), 0);
  EXPECT_EQ(pid, 0x10E1u);
  ASSERT_EQ(PLAT_BoardEvent(6, 9), 0);
  u32 id = 0, value = 0;
  ASSERT_TRUE(Next(&id, &value));
  EXPECT_EQ(id, 6u);
  EXPECT_EQ(value, 9u);
  Send(1);
  EXPECT_EQ(PLAT_BoardEvent(6, 0), -1);
  std::string log = ReadFile(Path("/board/log/board.log"));
  EXPECT_NE(log.find("netlink: register pid 4321"), std::string::npos) << log;
  EXPECT_NE(log.find("netlink: leave pid 4321"), std::string::npos) << log;
}

TEST_F(BoardEventsTest, BoardCommandDrivesTheRunningBoard) {
  Send(0);
  // The chip's high-g interrupt at 159 steps of 15.63 mg (4 g range).
  int bus = PLAT_I2cOpen("/dev/i2c-1");
  ASSERT_GE(bus, 0);
  ASSERT_EQ(PLAT_I2cIoctl(bus, PLAT_I2C_SLAVE_FORCE, 0x30), 0);
  // Each pair is a register number and its value. The last sets the threshold: 0x9F is 159, and
  // 159 x 15.63 is about 2485 mg, so the 2000 below stays under it and the 3000 goes over.
  for (const u8* w : {(const u8*)"\x17\x07", (const u8*)"\x0F\x05", (const u8*)"\x26\x9F"})
    ASSERT_EQ(PLAT_I2cWrite(bus, w, 2), 2);
  PLAT_I2cClose(bus);

  // 0 is the id of the shake event, so id starts at a value that cannot be taken for it.
  u32 id = 99, value = 0;
  ASSERT_EQ(Board(root_, {"shake", "2000"}), 0);
  EXPECT_FALSE(Next(&id, &value));  // below the threshold: no interrupt
  ASSERT_EQ(Board(root_, {"shake", "3000"}), 0);
  ASSERT_TRUE(Next(&id, &value));
  EXPECT_EQ(id, 0u);
  // A pair of jolts from one command, the gap timed by the command.
  ASSERT_EQ(Board(root_, {"shake", "3000", "2", "50"}), 0);
  ASSERT_TRUE(Next(&id, &value));
  EXPECT_EQ(id, 0u);
  ASSERT_TRUE(Next(&id, &value));
  EXPECT_EQ(id, 0u);
  ASSERT_EQ(Board(root_, {"button"}), 0);
  // Also shows that the double jolt gave exactly two events, as a third would be read here with id
  // 0 instead of 6.
  ASSERT_TRUE(Next(&id, &value));
  EXPECT_EQ(id, 6u);
  ASSERT_EQ(Board(root_, {"usb", "off"}), 0);
  ASSERT_TRUE(Next(&id, &value));
  EXPECT_EQ(id, 3u);
  EXPECT_EQ(PLAT_GetGpioInput(41), 0);
  ASSERT_EQ(Board(root_, {"usb", "on"}), 0);
  EXPECT_EQ(PLAT_GetGpioInput(41), 1);
  ASSERT_EQ(Board(root_, {"acc", "on"}), 0);
  EXPECT_EQ(PLAT_GetGpioInput(79), 1);
  // Keys and the GPS slot read 0 while held or plugged in; at rest 1.
  EXPECT_EQ(PLAT_RegRead(0x20190004), 1u);
  ASSERT_EQ(Board(root_, {"key", "test", "press"}), 0);
  EXPECT_EQ(PLAT_RegRead(0x20190004), 0u);
  // Bit 6 (0x40) is the reset key at rest; pressing the test key has left it alone.
  EXPECT_EQ(PLAT_RegRead(0x20160100), 0x40u);
  ASSERT_EQ(Board(root_, {"key", "reset", "press"}), 0);
  EXPECT_EQ(PLAT_RegRead(0x20160100), 0u);
  ASSERT_EQ(Board(root_, {"key", "reset", "release"}), 0);
  EXPECT_EQ(PLAT_RegRead(0x20160100), 0x40u);
  EXPECT_EQ(PLAT_RegRead(0x20140080), 0x20u);
  ASSERT_EQ(Board(root_, {"gps-slot", "in"}), 0);
  EXPECT_EQ(PLAT_RegRead(0x20140080), 0u);

  // Supply voltage through the ADC: 200 of 255 is 5.156 V.
  ASSERT_EQ(Board(root_, {"voltage", "5.156"}), 0);
  PLAT_RegWrite(0x200B001C, 1);
  EXPECT_EQ(PLAT_RegRead(0x200B000C), 200u);
  // Temperature: raw x 180 / 255 - 40 degrees.
  ASSERT_EQ(Board(root_, {"temperature", "94.12"}), 0);
  u8 raw = 0;
  ASSERT_EQ(PLAT_RtcRegRead(32, &raw), 0);
  // 190 x 180 / 255 - 40 = 94.12.
  EXPECT_EQ(raw, 190);

  // The first list spells out its type so that the plain braces after it convert to the same one.
  // Each entry is a usage error, which the command answers with 2.
  for (auto bad : {std::initializer_list<std::string>{"shake", "x"}, {"shake", "3000", "2"},
                   {"shake", "3000", "11", "50"}, {"usb", "maybe"}, {"voltage", "-1"},
                   {"temperature"}, {"gsensor-variant", "2"}, {"key", "test"}, {"key", "power", "press"},
                   {"gps-slot", "maybe"}})
    EXPECT_EQ(Board(root_, bad), 2);
}

// The register address picks the bit that a write changes: offset 0x020 is 1 << (3 + 2) for bit 3,
// and 0x200 is 1 << (7 + 2) for bit 7. The four data writes give three edges: bit 3 up, bit 3
// down, bit 7 up.
TEST_F(BoardEventsTest, PulseRecorderKeepsTheRequestLineEdges) {
  PLAT_PulseClear();
  PLAT_RegWrite(0x20190400, 0x88);  // bits 3 and 7 outputs
  PLAT_RegWrite(0x20190020, 0x08);
  PLAT_RegWrite(0x20190020, 0x08);  // no change, no edge
  PLAT_RegWrite(0x20190020, 0x00);
  PLAT_RegWrite(0x20190200, 0x80);
  std::vector<PLAT_S_PULSE_EDGE> e = PLAT_PulseEdges();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].bit, 3u);
  EXPECT_EQ(e[0].level, 1u);
  EXPECT_EQ(e[1].level, 0u);
  EXPECT_EQ(e[2].bit, 7u);
}

}  // namespace
