// The uevent listener: parsing kernel messages, which of them reach the disk
// agent, and many card pulls and pushes through the board's event socket.
#include <dirent.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/plat_card.h"
#include "storage/diska_fixture.h"
#include "storage/nlevent.h"

namespace {

// Builds a message in the kernel's layout: each part, the last included, ends in its own NUL.
// Appending a C string drops its terminator, hence the push_back. Msg({"ab", "c"}) is 5 bytes, and
// size() counts the final NUL.
std::string Msg(std::initializer_list<const char*> parts) {
  std::string m;
  for (const char* p : parts) {
    m += p;
    m.push_back('\0');
  }
  return m;
}

// The count includes "." and ".." and the descriptor opendir holds while reading, so it is three
// too high each time. Only the difference between two calls means something.
int OpenFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (d && readdir(d)) ++n;
  if (d) closedir(d);
  return n;
}

}  // namespace

class NleventTest : public DiskaTest {};

TEST_F(NleventTest, ParsesKernelMessagesAndPassesOnlyPartitionOneOfTheCard) {
  NLEVENT_S_EVENT ev;
  std::memset(&ev, 0, sizeof ev);
  // The header after '@' and DEVPATH differ, and DEVNAME comes twice, to pin down which one
  // counts: the path is taken from the header, and the later DEVNAME replaces "other".
  std::string m = Msg({"add@/devices/x/block/mmcblk0/mmcblk0p1", "ACTION=add", "DEVPATH=/devices/x", "SUBSYSTEM=block",
                       "DEVTYPE=partition", "INTERFACE=none", "DEVNAME=other", "DEVNAME=mmcblk0p1", "SEQNUM=7"});
  ASSERT_EQ(NLEVENT_ParseEvent(&ev, m.data(), static_cast<u32>(m.size())), 0);
  EXPECT_EQ(ev.ulAction, NLEVENT_ACTION_ADD);
  EXPECT_STREQ(ev.pcDevPath, "/devices/x/block/mmcblk0/mmcblk0p1");
  EXPECT_STREQ(ev.pcSubsystem, "block");
  EXPECT_STREQ(ev.pcDevType, "partition");
  EXPECT_STREQ(ev.pcInterface, "none");
  EXPECT_STREQ(ev.pcDevName, "mmcblk0p1");
  NLEVENT_FreeEvent(&ev);
  EXPECT_EQ(ev.pcDevName, nullptr);

  std::string noAt = Msg({"libudev", "ACTION=add"});
  EXPECT_EQ(NLEVENT_ParseEvent(&ev, noAt.data(), static_cast<u32>(noAt.size())), -1);
  NLEVENT_FreeEvent(&ev);
  // The key has 7 characters. With the end at key + 6 the last one lies outside the range, so
  // nothing matches although the byte is there in memory. With the end at key + 7 the result
  // points just behind the key, here an empty value.
  const char key[] = "ACTION=";
  EXPECT_EQ(NLEVENT_MatchKey(key, key + 6, "ACTION=", 7), nullptr);
  EXPECT_EQ(NLEVENT_MatchKey(key, key + 7, "ACTION=", 7), key + 7);

  // The card is mounted (state 2): only a change of mmcblk0p1 gets through.
  struct {
    std::string msg;
    u32 state;
  } cases[] = {
      {Msg({"remove@/b/mmcblk0", "ACTION=remove", "SUBSYSTEM=block", "DEVNAME=mmcblk0"}), DISKA_STATE_MOUNT},
      {Msg({"remove@/n/mmcblk0p1", "ACTION=remove", "SUBSYSTEM=net", "DEVNAME=mmcblk0p1"}), DISKA_STATE_MOUNT},
      {Msg({"online@/b/mmcblk0p1", "ACTION=online", "SUBSYSTEM=block", "DEVNAME=mmcblk0p1"}), DISKA_STATE_MOUNT},
      {Msg({"remove@/b/mmcblk0p1", "ACTION=remove", "DEVNAME=mmcblk0p1"}), DISKA_STATE_MOUNT},
      {Msg({"noheader", "ACTION=remove", "SUBSYSTEM=block", "DEVNAME=mmcblk0p1"}), DISKA_STATE_MOUNT},
      {Msg({"change@/b/mmcblk0p1", "ACTION=change", "SUBSYSTEM=block", "DEVNAME=mmcblk0p1"}), DISKA_STATE_ABNORMAL},
  };
  // The cases share one disk state, so their order matters: the first five must leave the card
  // mounted, and the one that changes the state comes last. The parse result is not checked, so
  // the message without '@' also goes on to NLEVENT_manageEvent.
  for (auto& c : cases) {
    std::memset(&ev, 0, sizeof ev);
    NLEVENT_ParseEvent(&ev, c.msg.data(), static_cast<u32>(c.msg.size()));
    NLEVENT_manageEvent(&ev);
    NLEVENT_FreeEvent(&ev);
    EXPECT_EQ(DISKA_GetDiskState(0), c.state) << c.msg;
  }
  // Six messages give a single state report.
  EXPECT_EQ(Seen(), std::vector<u32>{3});
}

TEST_F(NleventTest, FiftyPullsAndPushesLeaveNoLeakAndNoStuckState) {
  WriteFile(Path("/mnt/sd/DCIM/keep.mp4"), "video");
  int fd = PLAT_UeventOpen();
  ASSERT_GE(fd, 0);
  std::atomic<bool> stop{false};
  std::thread listener([&] { NLEVENTListen(fd, &stop); });
  // The event socket is already open here and is closed only after the second count, so it is in
  // both numbers.
  const int before = OpenFds();
  std::vector<u32> want;
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(SIM_CardRemove(), 0) << i;
    want.push_back(DISKA_STATE_NOACTIVE);
    // Waiting for the report of each step keeps a pull and the next push from overlapping.
    // want.size() is the total so far: 1 after the first pull, 100 after the last push.
    ASSERT_TRUE(WaitSeen(want.size())) << i;
    ASSERT_EQ(SIM_CardInsert(), 0) << i;
    want.push_back(DISKA_STATE_MOUNT);
    ASSERT_TRUE(WaitSeen(want.size())) << i;
  }
  stop = true;
  // The listener uses fd and stop by reference, so it must have ended before the socket is closed
  // and these locals go away.
  listener.join();
  EXPECT_EQ(Seen(), want);
  EXPECT_EQ(DISKA_GetDiskState(0), DISKA_STATE_MOUNT);
  EXPECT_EQ(DISKA_CheckDiskMount(0), 1u);
  EXPECT_EQ(ReadFile(Path("/mnt/sd/DCIM/keep.mp4")), "video");
  EXPECT_EQ(OpenFds(), before);
  PLAT_UeventClose(fd);
}
