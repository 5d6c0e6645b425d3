/*
 * Checks how command lines meant for the device are rewritten to run on the PC against the board
 * directory, and which environment their child processes get. Mapping works on text: device paths
 * gain the root as a prefix, some tools are redirected to the board's own versions, and host tools
 * and other paths stay as they are. With the root at "/" nothing is rewritten, and a simulated
 * board then refuses to run commands.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/board.h"
#include "platform/plat_cmd.h"
#include "support/board_fixture.h"

class CommandMapTest : public BoardTest {};

// A device path is mapped at the start of a word and also after '=', '>' or a quote, but not
// inside a URL or a relative path such as a/usr/b. /dev/null and /dev/zero stay the PC's own,
// while other /dev names move.
TEST_F(CommandMapTest, DevicePathsGoUnderTheRootAndHostToolsStay) {
  const std::string r = root_;
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/usr/bin/fdisk.sh /dev/mmcblk0", r + "/usr/bin/fdisk.sh " + r + "/dev/mmcblk0"},
      {"mount -t vfat /dev/mmcblk0p1 /mnt/sd", "mount -t vfat " + r + "/dev/mmcblk0p1 " + r + "/mnt/sd"},
      {"cat /proc/mci/mci_info|grep x>/sys/a", "cat " + r + "/proc/mci/mci_info|grep x>" + r + "/sys/a"},
      {"/bin/test -s time 2024/01/02/03/04/05", r + "/bin/test -s time 2024/01/02/03/04/05"},
      {"/sbin/reboot", r + "/board/bin/reboot"},            // a board tool under /sbin
      {"/bin/date -s \"2024-01-02 03:04:05\" ", r + "/board/bin/date -s \"2024-01-02 03:04:05\" "},
      {"/bin/sh -c 'ls /etc/x'", "/bin/sh -c 'ls " + r + "/etc/x'"},
      {"/bin/cat /var/log/m", "/bin/cat " + r + "/var/log/m"},  // host tool, device file
      {"ls >/dev/null 2>&1", "ls >/dev/null 2>&1"},
      {"dd if=/dev/zero of=/mnt/sd/f", "dd if=/dev/zero of=" + r + "/mnt/sd/f"},
      {"wget http://h/usr/x a/usr/b", "wget http://h/usr/x a/usr/b"},
      {"ls /tmp/x /home/y /", "ls /tmp/x /home/y /"},
      {"ls " + r + "/mnt/sd", "ls " + r + "/mnt/sd"},  // already on the board
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PLAT_MapCommandLine(c.in), c.out) << c.in;
  EXPECT_EQ(PLAT_MapCommandWord("/dev/mem"), r + "/dev/mem");
  EXPECT_EQ(PLAT_MapCommandWord("/bin/sh"), "/bin/sh");
  EXPECT_EQ(PLAT_MapCommandWord("name"), "name");
}

TEST_F(CommandMapTest, ChildEnvironmentPutsTheBoardToolsFirst) {
  std::string path, croot, mark;
  for (const std::string& e : PLAT_CommandEnv()) {
    if (e.rfind("PATH=", 0) == 0) {
      EXPECT_TRUE(path.empty()) << "PATH twice";
      path = e.substr(5);
    }
    if (e.rfind("CAMAPP_ROOT=", 0) == 0) croot = e.substr(12);
    // sizeof counts the closing zero byte of the name, which makes up for the '=' to be skipped.
    if (e.rfind(std::string(PLAT_CHILD_MARK) + "=", 0) == 0) mark = e.substr(sizeof PLAT_CHILD_MARK);
  }
  EXPECT_EQ(mark, root_);
  // The colon in the prefix proves that board/bin is a whole entry, searched before what follows
  // it.
  EXPECT_EQ(path.rfind(root_ + "/board/bin:", 0), 0u) << path;
  EXPECT_EQ(croot, root_);
  EXPECT_TRUE(PLAT_CommandsAllowed());
}

// Uses no board fixture, since it needs the root to be "/".
TEST(CommandMap, SimulatedBoardWithoutRootRefusesCommands) {
  BOARD_SetRoot("/");
  if (BOARD_IsSimulated()) {
    EXPECT_FALSE(PLAT_CommandsAllowed());
  }
  EXPECT_EQ(PLAT_MapCommandLine("reboot /dev/x"), "reboot /dev/x");
}
