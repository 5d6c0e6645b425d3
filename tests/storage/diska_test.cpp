// The disk agent on the simulated card: start-up, the state machine and its
// observers, formats, card information and the file helpers.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/plat_card.h"
#include "storage/diska_fixture.h"
#include "storage/stor_entry.h"
#include "sysm/sysm_peers.h"

namespace {

// Plays board and caller to the disk agent. Most steps first change the simulated card with a SIM_
// call, then hand the matching event or request to the agent, and then compare its state, the
// states the observers recorded and the card's own record. The fixture has started the agent and
// registered both observers before a test body runs. The agent is given board paths such as
// "/mnt/sd", while the tests' own file access goes through Path().
bool Exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

}  // namespace

TEST_F(DiskaTest, StartUpFindsTheCardAndTheMountCheckFollowsItsNode) {
  EXPECT_EQ(DISKA_GetDiskState(0), DISKA_STATE_MOUNT);
  EXPECT_EQ(DISKA_IsDiskMounted(0), 1u);
  // The whole text is compared, so spacing and line ends count. The state is printed as a number,
  // and 2 is also what the observers hear for a mounted card.
  char text[DISKA_GLOBAL_INFO_SIZE];
  ASSERT_EQ(DISKA_QueryDiskGlobalInfo(text, 0), 0u);
  EXPECT_STREQ(text,
               "===================================\r\ndiskname:           mmcblk0p1\r\nmountpoint:         sd\r\n"
               "state:              2\r\n==========Disk(0)Info===============\r\n");
  EXPECT_EQ(DISKA_QueryDiskGlobalInfo(text, 1), 1u);

  STOR_ModuleInit();
  // The peer entry is called only after STOR_ModuleInit has run, and it must give the same answer
  // as DISKA_IsDiskMounted above.
  EXPECT_EQ(SYSM_Peers().pfDiskCheckMount(0), 1u);
  // A pulled card leaves its mount behind; the check undoes it.
  ASSERT_EQ(SIM_CardRemove(), 0);
  EXPECT_EQ(DISKA_CheckDiskMount(0), 0u);
  SIM_S_CARD c;
  ASSERT_EQ(SIM_CardRead(&c), 0);
  EXPECT_EQ(c.mounted, 0u);
  // Resets the peer table, which lives outside this test object, before the agent is started
  // again.
  SYSM_ResetPeers();

  // No card at start-up: state 0, and nothing mounted.
  ASSERT_EQ(DISKAInit(), 0);
  EXPECT_EQ(DISKA_GetDiskState(0), DISKA_STATE_NOACTIVE);
  EXPECT_EQ(m_bDiskAgentFinshInit, 1u);
  // There is nothing to compare here: the finish flag is already 1, so the step passes by
  // returning. A wait that missed the flag would hang the test.
  DISKA_WaitInitFinish();
}

// One table row is one event. Repeating an event must leave the state alone and tell nobody, which
// the rows with an empty list check.
TEST_F(DiskaTest, EventsMoveTheStateMachineAndObserversHearEachChangeOnceNewestFirst) {
  WriteFile(Path("/mnt/sd/DCIM/keep.mp4"), "video");
  struct Step {
    const char* what;
    int (*card)();  // the board's side first, or null
    u32 event;
    u32 state;
    std::vector<u32> told;  // what the observers hear for this step
  } steps[] = {
      {"pull", SIM_CardRemove, DISKA_EVENT_REMOVE, DISKA_STATE_NOACTIVE, {0}},
      {"second remove", nullptr, DISKA_EVENT_REMOVE, DISKA_STATE_NOACTIVE, {}},
      {"push", SIM_CardInsert, DISKA_EVENT_INSERT, DISKA_STATE_MOUNT, {2}},
      {"second insert", nullptr, DISKA_EVENT_INSERT, DISKA_STATE_MOUNT, {}},
      {"change", nullptr, DISKA_EVENT_CHANGE, DISKA_STATE_ABNORMAL, {3}},
      {"pull again", SIM_CardRemove, DISKA_EVENT_REMOVE, DISKA_STATE_NOACTIVE, {0}},
  };
  // Seen() is not cleared between steps, so the expectation grows with it. After all six rows it
  // is 0, 2, 3, 0, and an extra or missing call shows up at the step that caused it.
  std::vector<u32> told;
  for (const Step& s : steps) {
    if (s.card) {
      ASSERT_EQ(s.card(), 0) << s.what;
    }
    EXPECT_EQ(DISKAStateProc(0, s.event), 0) << s.what;
    EXPECT_EQ(DISKA_GetDiskState(0), s.state) << s.what;
    told.insert(told.end(), s.told.begin(), s.told.end());
    EXPECT_EQ(Seen(), told) << s.what;
  }
  {
    // The lock is held in a block of its own because the agent calls further down run the
    // observers, which take the same non-recursive mutex. Four changes and two observers give 8
    // entries, in pairs of 2 then 1, so the even places must hold 2.
    std::lock_guard<std::mutex> l(s_mutex);
    ASSERT_EQ(s_order.size(), 2 * told.size());
    for (size_t i = 0; i < s_order.size(); i += 2) EXPECT_EQ(s_order[i], 2) << "the newest observer first";
  }
  // What was written into the bare mount point after the pull is cleared;
  // the card keeps its files and brings them back.
  WriteFile(Path("/mnt/sd/stray.tmp"), "x");
  ASSERT_EQ(SIM_CardInsert(), 0);
  DISKA_DiskEventProc(0, DISKA_EVENT_INSERT);
  ASSERT_EQ(SIM_CardRemove(), 0);
  WriteFile(Path("/mnt/sd/stray.tmp"), "x");
  DISKA_SetDiskRemoved();
  EXPECT_FALSE(Exists(Path("/mnt/sd/stray.tmp")));
  ASSERT_EQ(SIM_CardInsert(), 0);
  DISKAStateProc(0, DISKA_EVENT_INSERT);
  // keep.mp4 was written before the first pull. Reading it back shows that clearing the mount
  // point did not reach the files on the card.
  EXPECT_EQ(ReadFile(Path("/mnt/sd/DCIM/keep.mp4")), "video");

  EXPECT_EQ(DISKA_RegObserver(1, Observer1), 1u);
  EXPECT_EQ(DISKA_RegObserver(0, nullptr), 1u);
}

TEST_F(DiskaTest, InsertWhoseNodeNeverAppearsEndsAfterThreeChecks) {
  ASSERT_EQ(SIM_CardRemove(), 0);
  DISKAStateProc(0, DISKA_EVENT_REMOVE);
  // The remove event may have been recorded, so the list is emptied here. What is left at the end
  // can only come from the failed insert.
  ClearSeen();
  EXPECT_EQ(DISKAStateProc(0, DISKA_EVENT_INSERT), -1);
  EXPECT_EQ(DISKA_GetDiskState(0), DISKA_STATE_NOACTIVE);
  EXPECT_TRUE(Seen().empty());
}

TEST_F(DiskaTest, CardThatDoesNotMountIsFormattedAsFat32AndMounted) {
  const char* kinds[] = {"corrupt", "none", "ext4"};
  for (const char* kind : kinds) {
    ASSERT_EQ(SIM_CardRemove(), 0) << kind;
    DISKAStateProc(0, DISKA_EVENT_REMOVE);
    ASSERT_EQ(std::string(kind) == "corrupt" ? SIM_CardCorrupt() : SIM_CardFormat(kind), 0) << kind;
    WriteFile(Path("/board/card/old.txt"), "old");
    // The log is deleted in each pass, so the mkdosfs line found below must come from this card
    // and not from the one before.
    unlink(Path("/board/log/cmd.log").c_str());
    ClearSeen();
    ASSERT_EQ(SIM_CardInsert(), 0) << kind;
    EXPECT_EQ(DISKAStateProc(0, DISKA_EVENT_INSERT), 0) << kind;
    EXPECT_EQ(DISKA_GetDiskState(0), DISKA_STATE_MOUNT) << kind;
    EXPECT_EQ(Seen(), std::vector<u32>{2}) << kind;
    // "-F 32" asks for FAT32 and "-s 64" for 64 sectors per cluster, which is 32 KB with 512-byte
    // sectors.
    EXPECT_NE(ReadFile(Path("/board/log/cmd.log")).find("mkdosfs -F 32 -s 64 /dev/mmcblk0p1"), std::string::npos)
        << kind;
    SIM_S_CARD c;
    ASSERT_EQ(SIM_CardRead(&c), 0);
    EXPECT_EQ(c.fs, "vfat") << kind;
    EXPECT_EQ(c.mounted, 1u) << kind;
    EXPECT_FALSE(Exists(Path("/mnt/sd/old.txt"))) << kind;
  }
}

TEST_F(DiskaTest, UserFormatPassesThroughZeroAndRefusesASecondFormat) {
  WriteFile(Path("/mnt/sd/DCIM/a.mp4"), "video");
  DISKA_SetWaitPercent(10);  // long enough to be caught running
  // 99 is neither the success value 0 nor the refusal value 2, so a result that was never stored
  // cannot pass for either.
  u32 first = 99;
  // The upper-case name must be accepted as the same disk. The lambda writes to first by
  // reference, so first may be read only after the join.
  std::thread t([&] { first = DISKA_FormatDisk("MMCBLK0P1", DISKA_FS_FAT, 0); });
  while (!DISKA_IsFormating(0)) std::this_thread::yield();
  EXPECT_EQ(DISKA_FormatDisk("mmcblk0p1", DISKA_FS_FAT, 0), 2u);
  EXPECT_EQ(DISKA_ForceFormatDisk("mmcblk0p1", DISKA_FS_FAT, 0), 2u);
  t.join();
  EXPECT_EQ(first, 0u);
  // Exactly one 0 and one 2: the two requests refused during the format must not add notifications
  // of their own.
  EXPECT_EQ(Seen(), (std::vector<u32>{0, 2}));
  EXPECT_EQ(DISKA_GetDiskState(0), DISKA_STATE_MOUNT);
  EXPECT_EQ(DISKA_IsFormating(0), 0u);
  EXPECT_FALSE(Exists(Path("/mnt/sd/DCIM/a.mp4")));
  const std::string board = ReadFile(Path("/board/log/board.log"));
  EXPECT_LT(board.find("sd host off"), board.find("sd host on"));

  // Refused up front, with the card left mounted: another disk, a bad type.
  DISKA_SetWaitPercent(1);
  ClearSeen();
  EXPECT_EQ(DISKA_FormatDisk("sda", DISKA_FS_FAT, 0), 2u);
  EXPECT_EQ(DISKA_FormatDisk("../mmcblk0p1", DISKA_FS_FAT, 0), 2u);
  EXPECT_EQ(DISKA_FormatDisk("mmcblk0p1", 7, 0), 2u);
  EXPECT_TRUE(Seen().empty());
  EXPECT_EQ(DISKA_CheckDiskMount(0), 1u);

  // A card without a partition table: partitioned, formatted, mounted; the
  // start-up form tells nobody.
  ASSERT_EQ(SIM_CardFormat("raw"), 0);
  // The whole disk is named here, not its partition, and the last argument 1 selects the start-up
  // form. The partition node checked next exists only if partitioning worked.
  EXPECT_EQ(DISKA_FormatDisk("mmcblk0", DISKA_FS_FAT, 1), 0u);
  EXPECT_TRUE(Exists(Path("/dev/mmcblk0p1")));
  EXPECT_EQ(DISKA_CheckDiskMount(0), 1u);
  ClearSeen();
  EXPECT_EQ(DISKA_ForceFormatDisk("mmcblk0p1", DISKA_FS_EXT4, 0), 0u);
  SIM_S_CARD c;
  ASSERT_EQ(SIM_CardRead(&c), 0);
  EXPECT_EQ(c.fs, "ext4");
  EXPECT_EQ(DISKA_ForceFormatDisk("mmcblk0p1", DISKA_FS_FAT, 0), 0u);
  // The list was emptied just before the two forced formats, so this shows that they tell nobody,
  // unlike the user format above.
  EXPECT_TRUE(Seen().empty());
}

// The numbers of a df line are total, used and free blocks, then the percentage. For the large
// card 100 x 50000000 is 5000000000, above the 32-bit limit of 4294967295, and 50000000 of
// 62333952 is 80.2 %, expected as 80. A total of zero is an error.
TEST_F(DiskaTest, DfLinesAndDiskInformation) {
  struct {
    const char* line;
    i32 rc;
    u32 total, used, idle, percent;
    const char* mnt;
  } cases[] = {
      {"/dev/mmcblk0p1   7634944   763495   6871449  10% /mnt/sd\n", 0, 7634944, 763495, 6871449, 10, "/mnt/sd"},
      // 100 x used does not fit 32 bits on a 64 GB card.
      {"/dev/mmcblk0p1  62333952  50000000  12333952  80% /mnt/sd\n", 0, 62333952, 50000000, 12333952, 80, "/mnt/sd"},
      {"/dev/mmcblk0p1 0 0 0 0% /mnt/sd\n", -1, 0, 0, 0, 0, ""},
      {"Filesystem 1K-blocks Used\n", -1, 0, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    DISKA_S_PART_INFO p;
    std::memset(&p, 0, sizeof p);
    ASSERT_EQ(DISKAParseDfLine(c.line, &p), c.rc) << c.line;
    if (c.rc != 0) continue;
    EXPECT_STREQ(p.strDiskFsName, "/dev/mmcblk0p1");
    EXPECT_EQ(p.ulTotalSpace, c.total);
    EXPECT_EQ(p.ulUsedSpace, c.used);
    EXPECT_EQ(p.ulIdleSpace, c.idle);
    EXPECT_EQ(p.ulPercent, c.percent) << c.line;
    EXPECT_STREQ(p.strMntName, c.mnt);
  }

  DISKA_S_DISK_INFO info;
  ASSERT_EQ(DISKA_GetDiskInfo("MMCBLK0P1", &info), 0);
  EXPECT_EQ(info.bUseable, 1u);
  EXPECT_STREQ(info.strDiskName, "mmcblk0p1");
  ASSERT_EQ(info.ulPartNum, 1u);
  EXPECT_EQ(info.astPartInfo[0].ulTotalSpace, 7634944u);
  EXPECT_STREQ(info.astPartInfo[0].strMntName, "/mnt/sd");
  for (const char* bad : {"sda", "../dev/mmcblk0p1", ""}) {
    EXPECT_EQ(DISKA_GetDiskInfo(bad, &info), -1) << bad;
    // info still holds the good answer when the first bad name is tried, so a failed query has to
    // clear the flag itself.
    EXPECT_EQ(info.bUseable, 0u);
  }
  EXPECT_EQ(DISKA_CheckNode("mmcblk0"), 0);
  EXPECT_EQ(DISKA_CheckNode("mmcblk1"), -1);
}

TEST_F(DiskaTest, FileHelpersStayOnTheirPathsAndTheCard) {
  ASSERT_EQ(DISKA_CreateDiskDir("/mnt/sd/DCIM/200video/rear"), 0u);
  EXPECT_EQ(DISKA_IsEmptyDirectory("/mnt/sd/DCIM/200video/rear"), 1u);  // only "." and ".."
  // A missing folder also counts as empty, so the answer 1 does not prove that the folder exists.
  EXPECT_EQ(DISKA_IsEmptyDirectory("/mnt/sd/none"), 1u);
  WriteFile(Path("/mnt/sd/DCIM/a.jpg"), "12345");
  EXPECT_EQ(DISKA_IsEmptyDirectory("/mnt/sd/DCIM"), 0u);
  EXPECT_EQ(DISKA_GetFileSize("/mnt/sd/DCIM/a.jpg"), 5u);
  EXPECT_EQ(DISKA_CopyFile("/mnt/sd/DCIM/a.jpg", "/mnt/sd/DCIM/b.jpg"), 0u);
  EXPECT_EQ(DISKA_CopyFile("/mnt/sd/nothing", "/mnt/sd/DCIM/c.jpg"), 1u);
  EXPECT_EQ(DISKA_MoveFile("/mnt/sd/DCIM/b.jpg", "/mnt/sd/DCIM/200video/b.jpg"), 0u);
  EXPECT_EQ(ReadFile(Path("/mnt/sd/DCIM/200video/b.jpg")), "12345");
  // The same source fails now because the move before it took the file away.
  EXPECT_EQ(DISKA_MoveFile("/mnt/sd/DCIM/b.jpg", "/mnt/sd/x"), 1u);
  // Resolved, this path is "/mnt/sd", the mount point itself. It must be refused although it
  // starts inside DCIM.
  EXPECT_EQ(DISKA_RemoveFileDirectory("/mnt/sd/DCIM/200video/../.."), 1u);
  EXPECT_EQ(DISKA_RemoveFileDirectory("/"), 1u);
  EXPECT_EQ(DISKA_RemoveFileDirectory("/mnt/sd/DCIM/200video"), 0u);
  EXPECT_FALSE(Exists(Path("/mnt/sd/DCIM/200video")));

  // Three failed removals in a row remount the card read-write.
  ASSERT_EQ(SIM_CardSetFault("ro", 1), 0);
  EXPECT_EQ(DISKA_RemoveFile("/mnt/sd/DCIM/a.jpg"), 1u);
  EXPECT_EQ(DISKA_RemoveFile("/mnt/sd/DCIM/a.jpg"), 1u);
  SIM_S_CARD c;
  ASSERT_EQ(SIM_CardRead(&c), 0);
  // Read between the second and third failure to pin the count: two failures leave the card
  // read-only. The third still returns 1 but brings the remount, so only the fourth call removes
  // the file.
  EXPECT_EQ(c.ro, 1u);
  EXPECT_EQ(DISKA_RemoveFile("/mnt/sd/DCIM/a.jpg"), 1u);
  ASSERT_EQ(SIM_CardRead(&c), 0);
  EXPECT_EQ(c.ro, 0u);
  EXPECT_EQ(DISKA_RemoveFile("/mnt/sd/DCIM/a.jpg"), 0u);
  EXPECT_EQ(DISKA_RemoveFile("/mnt/sd/DCIM/a.jpg"), 1u);
  EXPECT_EQ(DISKA_RemoveFile(nullptr), 1u);

  // Emptying the card: only while it is mounted, never the bare folder.
  ASSERT_EQ(SIM_CardRemove(), 0);
  DISKAStateProc(0, DISKA_EVENT_REMOVE);
  WriteFile(Path("/mnt/sd/board-file"), "x");
  EXPECT_EQ(DISKA_RemoveAllFile(0), 1u);
  EXPECT_TRUE(Exists(Path("/mnt/sd/board-file")));
  unlink(Path("/mnt/sd/board-file").c_str());
  ASSERT_EQ(SIM_CardInsert(), 0);
  DISKAStateProc(0, DISKA_EVENT_INSERT);
  // Makes sure there is something to delete, otherwise the empty card below would prove nothing.
  ASSERT_TRUE(Exists(Path("/mnt/sd/DCIM")));
  EXPECT_EQ(DISKA_RemoveAllFile(0), 0u);
  EXPECT_EQ(DISKA_IsEmptyDirectory("/mnt/sd"), 1u);
}

TEST_F(DiskaTest, DriverRequestsBadClustersHealthAndHostReset) {
  RemoveTree(Path("/mnt/sd/DCIM"));
  // The count needs the DCIM folder: without it the answer is -1, which differs from a card with
  // no bad clusters.
  EXPECT_EQ(DISKAGetBadfClus(), -1);  // no "/mnt/sd/DCIM/"
  ASSERT_EQ(DISKA_CreateDiskDir("/mnt/sd/DCIM"), 0u);
  ASSERT_EQ(SIM_CardSetFault("badclus", 5), 0);
  EXPECT_EQ(DISKAGetBadfClus(), 5);
  EXPECT_EQ(DISKABadClusInit(), 0);

  // The simulated card does not answer the health request.
  DISKA_S_SMART_INFO smart;
  std::memset(&smart, 0xAB, sizeof smart);
  EXPECT_EQ(DISKA_GetSmartInfo(0, &smart), 0u);
  EXPECT_FALSE(Exists(Path("/mnt/sd/smartkey.bin")));
  EXPECT_EQ(DISKA_IsSupportSmart(0), 0u);

  EXPECT_EQ(DISKA_ReInitBlockDev(), 0);
  EXPECT_TRUE(Exists(Path("/dev/mmcblk0p1")));
  // Without this file the reset must report failure. It comes last because the block device calls
  // above need the file in place.
  unlink(Path("/proc/mci/mci_info").c_str());
  EXPECT_EQ(DISKA_ReInitBlockDev(), -1);
}
