// The simulated SD card: the board's card tools, card handling from outside
// with its kernel events, and the card's faults and driver requests.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/board.h"
#include "platform/plat_card.h"
#include "platform/plat_cmd.h"
#include "platform/sim_card.h"
#include "support/board_fixture.h"

namespace {

bool Exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

// The strings of one uevent message.
std::vector<std::string> Strings(const char* buf, ssize_t n) {
  std::vector<std::string> out;
  for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(std::strlen(buf + i)) + 1) out.emplace_back(buf + i);
  return out;
}

}  // namespace

class SimCardTest : public BoardTest {
 protected:
  // Runs a command line as the firmware's runner would (device paths mapped,
  // the board's tools first); returns the exit code, output in *out.
  int Run(const std::string& cmd, std::string* out = nullptr) {
    std::string line = "PATH='" + root_ + "/board/bin':\"$PATH\"; " + PLAT_MapCommandLine(cmd) + " 2>&1";
    FILE* p = popen(line.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Df(const char* opt = "-k") {
    std::string out;
    Run(std::string("df ") + opt, &out);
    return out;
  }
  SIM_S_CARD Card() {
    SIM_S_CARD c;
    EXPECT_EQ(SIM_CardRead(&c), 0);
    return c;
  }
};

TEST_F(SimCardTest, ToolsMountUnmountPartitionAndFormatOnlyTheBoardsCard) {
  // The template's card is in and mounted.
  WriteFile(Path("/mnt/sd/DCIM/a.bin"), std::string(300 * 1024, 'x'));
  std::string df = Df();
  unsigned long total = 0, used = 0, idle = 0;
  char mnt[64] = {0};
  size_t at = df.find("/dev/mmcblk0p1");
  ASSERT_NE(at, std::string::npos) << df;
  ASSERT_EQ(std::sscanf(df.c_str() + at, "/dev/mmcblk0p1 %lu %lu %lu %*s %63s", &total, &used, &idle, mnt), 4);
  EXPECT_EQ(total, 7634944u);
  EXPECT_GE(used, 300u);
  EXPECT_EQ(total, used + idle);
  EXPECT_STREQ(mnt, "/mnt/sd");
  EXPECT_NE(Df("-h").find("/mnt/sd"), std::string::npos);

  // Unmounted, the card keeps its files and the mount point is bare.
  EXPECT_EQ(Run("cd /; umount -l -f /mnt/sd"), 0);
  EXPECT_FALSE(Exists(Path("/mnt/sd/DCIM/a.bin")));
  EXPECT_TRUE(Exists(Path("/board/card/DCIM/a.bin")));
  EXPECT_EQ(Df().find("mmcblk0p1"), std::string::npos);
  EXPECT_NE(Run("umount -l -f /mnt/sd"), 0);
  // Only the card's type mounts, only on its mount point; never anything else.
  EXPECT_NE(Run("mount -t ext4 /dev/mmcblk0p1  /mnt/sd"), 0);
  EXPECT_NE(Run("mount -t vfat /dev/sda1 /mnt/sd"), 0);
  EXPECT_NE(Run("mount -t vfat /dev/mmcblk0p1 /mnt/other"), 0);
  EXPECT_EQ(Run("mount -t vfat /dev/mmcblk0p1  /mnt/sd"), 0);
  EXPECT_TRUE(Exists(Path("/mnt/sd/DCIM/a.bin")));
  EXPECT_NE(Run("mount -t vfat /dev/mmcblk0p1  /mnt/sd"), 0);  // busy

  // Formats are refused on a mounted card and empty it otherwise.
  EXPECT_NE(Run("mkdosfs -F 32 -s 64 /dev/mmcblk0p1"), 0);
  EXPECT_NE(Run("mkdosfs -F 32 /dev/sda"), 0);
  EXPECT_EQ(Run("umount /mnt/sd"), 0);
  EXPECT_EQ(Run("cd /; mkdosfs -F 32 -s 64 /dev/mmcblk0p1 "), 0);
  EXPECT_EQ(Run("mount -t vfat /dev/mmcblk0p1 /mnt/sd"), 0);
  EXPECT_FALSE(Exists(Path("/mnt/sd/DCIM")));
  EXPECT_EQ(Run("umount /mnt/sd"), 0);

  // The partition script: print, delete, create.
  std::string out;
  EXPECT_EQ(Run("/usr/bin/fdisk.sh /dev/mmcblk0 p", &out), 0);
  EXPECT_NE(out.find("/dev/mmcblk0p1 "), std::string::npos) << out;
  EXPECT_EQ(Run("/usr/bin/fdisk.sh /dev/mmcblk0 d"), 0);
  EXPECT_FALSE(Exists(Path("/dev/mmcblk0p1")));
  EXPECT_EQ(Run("/usr/bin/fdisk.sh /dev/mmcblk0 p", &out), 0);
  EXPECT_EQ(out.find("/dev/mmcblk0p"), std::string::npos) << out;
  EXPECT_EQ(Run("/usr/bin/fdisk.sh /dev/mmcblk0 n"), 0);
  EXPECT_TRUE(Exists(Path("/dev/mmcblk0p1")));
  EXPECT_NE(Run("mount -t vfat /dev/mmcblk0p1 /mnt/sd"), 0);  // no file system yet
  EXPECT_EQ(Run("mkfs.ext4 -T largefile /dev/mmcblk0p1"), 0);
  EXPECT_EQ(Card().fs, "ext4");
  EXPECT_EQ(Run("mount -t ext4 /dev/mmcblk0p1 /mnt/sd"), 0);
  // Every call is in the board's command log, device paths as the camera has them.
  EXPECT_NE(ReadFile(Path("/board/log/cmd.log")).find("mount -t ext4 /dev/mmcblk0p1 /mnt/sd\n"), std::string::npos);
}

TEST_F(SimCardTest, PullAndPushMoveNodesAndFilesAndSendKernelEventsOnlyTheBoardMaySend) {
  int fd = PLAT_UeventOpen();
  ASSERT_GE(fd, 0);
  WriteFile(Path("/mnt/sd/keep.txt"), "card data");
  auto next = [&]() {
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return std::vector<std::string>();
    ssize_t n = PLAT_UeventRecv(fd, buf, sizeof buf);
    return n > 0 ? Strings(buf, n) : std::vector<std::string>{"dropped"};
  };

  ASSERT_EQ(SIM_CardRemove(), 0);
  EXPECT_FALSE(Exists(Path("/dev/mmcblk0")));
  EXPECT_FALSE(Exists(Path("/dev/mmcblk0p1")));
  EXPECT_FALSE(Exists(Path("/mnt/sd/keep.txt")));  // the files left with the card
  EXPECT_EQ(Card().mounted, 2u);                  // the mount is left over
  std::vector<std::string> m = next();
  ASSERT_GE(m.size(), 8u);
  EXPECT_EQ(m[0].substr(0, 7), "remove@");
  EXPECT_NE(m[0].find("/block/mmcblk0/mmcblk0p1"), std::string::npos);
  EXPECT_EQ(m[1], "ACTION=remove");
  EXPECT_NE(std::find(m.begin(), m.end(), "SUBSYSTEM=block"), m.end());
  EXPECT_NE(std::find(m.begin(), m.end(), "DEVNAME=mmcblk0p1"), m.end());
  m = next();
  EXPECT_NE(std::find(m.begin(), m.end(), "DEVNAME=mmcblk0"), m.end());
  EXPECT_EQ(SIM_CardRemove(), -1);

  ASSERT_EQ(Run("umount -l -f /mnt/sd"), 0);
  ASSERT_EQ(SIM_CardInsert(), 0);
  EXPECT_TRUE(Exists(Path("/dev/mmcblk0p1")));
  EXPECT_EQ(next()[0].substr(0, 4), "add@");
  m = next();
  EXPECT_NE(std::find(m.begin(), m.end(), "DEVNAME=mmcblk0p1"), m.end());
  ASSERT_EQ(Run("mount -t vfat /dev/mmcblk0p1 /mnt/sd"), 0);
  EXPECT_EQ(ReadFile(Path("/mnt/sd/keep.txt")), "card data");

  // Any other local sender is not the board: its message is dropped.
  int s = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::snprintf(to.sun_path, sizeof to.sun_path, "%s", SIM_UeventSocketPath().c_str());
  const char fake[] = "add@/x\0ACTION=add\0SUBSYSTEM=block\0DEVNAME=mmcblk0p1";
  ASSERT_GT(sendto(s, fake, sizeof fake, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  EXPECT_EQ(next(), std::vector<std::string>{"dropped"});
  close(s);
  PLAT_UeventClose(fd);
  EXPECT_FALSE(Exists(SIM_UeventSocketPath()));
  EXPECT_EQ(SIM_SendUevent("add", "mmcblk0p1", "partition"), -1);  // no listener: lost
}

TEST_F(SimCardTest, FaultsReachCardWritesAndDriverRequestsActOnTheCard) {
  std::string file = Path("/mnt/sd/f.bin");
  int fd = PLAT_CardOpen(file.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(PLAT_CardWrite(fd, "abc", 3), 3);
  struct {
    const char* fault;
    u32 value;
    int err;
  } cases[] = {{"ro", 1, EROFS}, {"eio", 1, EIO}};
  for (const auto& c : cases) {
    ASSERT_EQ(SIM_CardSetFault(c.fault, c.value), 0);
    errno = 0;
    EXPECT_EQ(PLAT_CardWrite(fd, "abc", 3), -1) << c.fault;
    EXPECT_EQ(errno, c.err) << c.fault;
    EXPECT_EQ(PLAT_CardOpen(Path("/mnt/sd/g").c_str(), O_WRONLY | O_CREAT, 0644), -1) << c.fault;
    ASSERT_EQ(SIM_CardSetFault(c.fault, 0), 0);
  }
  // A remount read-write undoes a read-only card.
  ASSERT_EQ(SIM_CardSetFault("ro", 1), 0);
  ASSERT_EQ(Run("cd /; mount -o remount rw /mnt/sd"), 0);
  EXPECT_EQ(PLAT_CardWrite(fd, "abc", 3), 3);
  // Files off the card know no faults.
  WriteFile(Path("/usr/cfg/x"), "");
  int other = open(Path("/usr/cfg/x").c_str(), O_WRONLY);
  ASSERT_EQ(SIM_CardSetFault("eio", 1), 0);
  EXPECT_EQ(PLAT_CardWrite(other, "abc", 3), 3);
  close(other);
  ASSERT_EQ(SIM_CardSetFault("eio", 0), 0);
  ASSERT_EQ(SIM_CardSetFault("slow_ms", 150), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(PLAT_CardWrite(fd, "abc", 3), 3);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
  ASSERT_EQ(SIM_CardSetFault("slow_ms", 0), 0);
  EXPECT_EQ(SIM_CardSetFault("ro", 2), -1);
  EXPECT_EQ(SIM_CardSetFault("wings", 1), -1);

  // Pre-allocation: the file takes its size, within the card's free space.
  EXPECT_EQ(PLAT_Ioctl(fd, 827, 4 << 20), 4 << 20);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 4 << 20);
  ASSERT_EQ(SIM_CardSetCapacity(6 * 1024), 0);
  errno = 0;
  EXPECT_EQ(PLAT_Ioctl(fd, 827, 8 << 20), -1);
  EXPECT_EQ(errno, ENOSPC);

  // Bad clusters on the mount point; the SD host's off and on.
  ASSERT_EQ(SIM_CardSetFault("badclus", 7), 0);
  int dir = open(Path("/mnt/sd").c_str(), O_RDONLY);
  EXPECT_EQ(PLAT_Ioctl(dir, 843, 0), 0);
  EXPECT_EQ(PLAT_Ioctl(dir, 811, 0), 7);
  close(dir);
  int mci = open(Path("/proc/mci/mci_info").c_str(), O_RDONLY);
  ASSERT_GE(mci, 0);
  EXPECT_EQ(PLAT_Ioctl(mci, 224, 0), 0);
  EXPECT_FALSE(Exists(Path("/dev/mmcblk0p1")));
  EXPECT_EQ(PLAT_Ioctl(mci, 225, 0), 0);
  EXPECT_TRUE(Exists(Path("/dev/mmcblk0p1")));
  EXPECT_EQ(PLAT_Ioctl(mci, 1, 0), -1);
  close(mci);

  // A file left open on a pulled card fails.
  ASSERT_EQ(SIM_CardRemove(), 0);
  errno = 0;
  EXPECT_EQ(PLAT_CardWrite(fd, "abc", 3), -1);
  EXPECT_EQ(errno, EIO);
  close(fd);
}

TEST_F(SimCardTest, BoardFormatsAndDamagesTheCardAsAPcWould) {
  WriteFile(Path("/mnt/sd/old.txt"), "x");
  ASSERT_EQ(SIM_CardCorrupt(), 0);
  EXPECT_EQ(Card().fs, "corrupt");
  ASSERT_EQ(Run("umount /mnt/sd"), 0);
  EXPECT_NE(Run("mount -t vfat /dev/mmcblk0p1 /mnt/sd"), 0);
  ASSERT_EQ(SIM_CardFormat("raw"), 0);  // pulled, formatted, pushed in again
  SIM_S_CARD c = Card();
  EXPECT_EQ(c.present, 1u);
  EXPECT_EQ(c.part, 0u);
  EXPECT_TRUE(Exists(Path("/dev/mmcblk0")));
  EXPECT_FALSE(Exists(Path("/dev/mmcblk0p1")));
  EXPECT_EQ(SIM_CardCorrupt(), -1);
  ASSERT_EQ(SIM_CardFormat("vfat"), 0);
  EXPECT_EQ(Run("mount -t vfat /dev/mmcblk0p1 /mnt/sd"), 0);
  EXPECT_FALSE(Exists(Path("/mnt/sd/old.txt")));
  EXPECT_EQ(SIM_CardFormat("ntfs"), -1);
}
