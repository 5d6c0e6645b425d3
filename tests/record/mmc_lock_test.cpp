// Lock names and the recordings they select from the file index.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "record/mmc_internal.h"
#include "record/mmc_lock.h"
#include "runtime/bsp_time.h"
#include "storage/db_hash.h"
#include "shell/debug_cmd.h"
#include "support/board_fixture.h"
#include "support/shell_session.h"

namespace {

u32 Local(const char* time14) {
  u32 t = 0;
  EXPECT_EQ(BSP_TranStrTime2Int(time14, 0, &t), 0u);
  return t;
}

void Insert(u32 type, const std::string& name, const char* from, const char* to) {
  DB_S_FILE_NODE_INFO n;
  std::memset(&n, 0, sizeof n);
  n.enNodeType = type;
  std::snprintf(n.szFileName, sizeof n.szFileName, "%s", name.c_str());
  n.ulStartTime = Local(from);
  n.ulEndTime = Local(to);
  n.ulFileLen = 1;
  ASSERT_EQ(DB_InsertHashNode(&n), 0) << name;
}

std::string Text(const MP4_FILE_LIST& list) {
  std::string out;
  for (const MP4_S_FILE_SPAN& e : list) {
    out += std::string(e.szPath) + " " + std::to_string(e.ulStartMs) + "-" + std::to_string(e.ulEndMs) + "\n";
  }
  return out;
}

class MmcLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(DB_InitHashTbl(), 0); }
  std::string Select(const char* lock, u32 paths, i32 expect = 0, u32* lapse = nullptr) {
    MP4_FILE_LIST list;
    u32 n = 0;
    EXPECT_EQ(MMC_GetLongVideoFiles(lock, &list, paths, &n), expect) << lock;
    if (lapse != nullptr) *lapse = n;
    const std::string t = Text(list);
    MMC_FreeLongVideoFiles(&list);
    EXPECT_TRUE(list.empty());
    return t;
  }
};

}  // namespace

TEST_F(MmcLockTest, NamesAreParsedOnlyInTheLockForm) {
  u32 s = 0, e = 0;
  ASSERT_EQ(MMCParseLockName("L_20140314171153_60.mp4", &s, &e), 0);
  EXPECT_EQ(s, Local("20140314171153"));
  EXPECT_EQ(e, s + 60);
  ASSERT_EQ(MMCParseLockName("L_20140314171153_60_A.mp4", &s, &e), 0);
  EXPECT_EQ(e, s + 60);
  for (const char* bad : {"L_20140314171153_6.m",        // 20 characters
                          "L_20140314171153_60.mp4.mp4.mp4",  // 31
                          "X_20140314171153_60.mp4", "L_2014031417115x_60.mp4", "L_20141314171153_60.mp4",
                          "L_20140314171153_x60.mp4", "L_20140314171153_60;ls.mp4", "L_20140314171153_60/../a",
                          "L_20140314171153-60.mp4"}) {
    EXPECT_EQ(MMCParseLockName(bad, &s, &e), MMC_LOCK_BAD_NAME) << bad;
  }
  EXPECT_EQ(MMCParseLockName(nullptr, &s, &e), MMC_LOCK_BAD_NAME);
}

TEST_F(MmcLockTest, SpansInsideEachRecordingSortedByTime) {
  Insert(1, "20140314171000.mp4", "20140314171000", "20140314171300");
  Insert(1, "20140314171300.mp4", "20140314171300", "20140314171600");
  Insert(1, "20140314170700.mp4", "20140314170700", "20140314171000");
  Insert(2, "20140314171000_A.mp4", "20140314171000", "20140314171300");
  // The index keeps videos without their length; the selection hands them
  // out with it.
  // Inside one recording: [17:11:53, 17:12:53] of 17:10:00-17:13:00.
  EXPECT_EQ(Select("L_20140314171153_60.mp4", 1), "/mnt/sd/DCIM/200video/20140314171000_180.mp4 113000-173000\n");
  // Across three: right part of the first, the whole second, left part of
  // the last. A span that reaches a recording's end takes the frames of its
  // last started second too (the index keeps whole seconds; frames held up
  // run past the end time).
  EXPECT_EQ(Select("L_20140314170900_360.mp4", 1),
            "/mnt/sd/DCIM/200video/20140314170700_180.mp4 120000-180999\n"
            "/mnt/sd/DCIM/200video/20140314171000_180.mp4 0-180999\n"
            "/mnt/sd/DCIM/200video/20140314171300_180.mp4 0-120000\n");
  // The rear mark selects rear recordings; bare names without the folder.
  EXPECT_EQ(Select("L_20140314171100_30_A.mp4", 1),
            "/mnt/sd/DCIM/200video/rear/20140314171000_180_A.mp4 60000-90000\n");
  EXPECT_EQ(Select("L_20140314171100_30.mp4", 0), "20140314171000_180.mp4 60000-90000\n");
  EXPECT_EQ(Select("L_20140314171100_30_S.mp4", 0), "20140314171000_180_S.mp4 60000-90000\n");
  EXPECT_EQ(Select("L_20140314180000_60.mp4", 1, MMC_LOCK_NOT_FOUND), "");
  EXPECT_EQ(Select("L_2014031418000_60.mp4", 1, MMC_LOCK_BAD_NAME), "");
}

TEST_F(MmcLockTest, TimeLapseSpansAreScaledBySpeedFactor) {
  Insert(29, "S_20140314171000_300_30.mp4", "20140314171000", "20140314171500");
  Insert(1, "20140314170500.mp4", "20140314170500", "20140314171000");
  u32 lapse = 0;
  // 90 s of a recording at speed factor 30 are 3000 ms of file time.
  EXPECT_EQ(Select("L_20140314171100_90.mp4", 1, 0, &lapse),
            "/mnt/sd/DCIM/200video/S_20140314171000_300_30.mp4 2000-5000\n");
  EXPECT_EQ(lapse, 1u);
  // Mixed: the normal recording sorts before the later time-lapse one.
  EXPECT_EQ(Select("L_20140314170900_120.mp4", 1, 0, &lapse),
            "/mnt/sd/DCIM/200video/20140314170500_300.mp4 240000-300999\n"
            "/mnt/sd/DCIM/200video/S_20140314171000_300_30.mp4 0-2000\n");
  EXPECT_EQ(lapse, 1u);
}

TEST_F(MmcLockTest, LockAndUnlockReportDistinctResults) {
  Insert(1, "20140314171000.mp4", "20140314171000", "20140314171300");
  EXPECT_EQ(MMC_InsertLockFile("L_20140314171153_60.mp4"), 0);
  EXPECT_EQ(MMC_InsertLockFile("L_20140314180000_60.mp4"), MMC_LOCK_NOT_FOUND);
  EXPECT_EQ(MMC_InsertLockFile("L_short"), MMC_LOCK_BAD_NAME);
  // Refused while recordings of the span exist (not reported as success).
  EXPECT_EQ(MMC_DeleteLockFile("L_20140314171153_60.mp4"), MMC_LOCK_IN_USE);
  EXPECT_EQ(MMC_DeleteLockFile("L_20140314180000_60.mp4"), 0);
  // A bad name never reaches the index: the recording stays.
  EXPECT_EQ(MMC_DeleteLockFile("20140314171000_180.mp4"), MMC_LOCK_BAD_NAME);
  DB_S_FILE_NODE_INFO got;
  EXPECT_EQ(DB_QueryHashNodeByName("20140314171000.mp4", &got), 0);
}

// The "mmc" group through a real session on a socket pair.
class MmcShellTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    ASSERT_EQ(DB_InitHashTbl(), 0);
    DEBUG_ClearRegistry();
    MMC_RegisterDebugCmd();
    ASSERT_TRUE(shell.Open(50));
  }
  void TearDown() override {
    shell.Close();
    DEBUG_ClearRegistry();
    BoardTest::TearDown();
  }
  ShellSession shell;
};

TEST_F(MmcShellTest, LockFileTestsASpanUnderItsFlvName) {
  Insert(1, "20140314171000.mp4", "20140314171000", "20140314171300");
  struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {"mmc lockFile L_20140314171153_60.mp4", "Set Ok!"},
      {"mmc lockFile L_20140314171153_60.m", "Set Ok!"},    // short extension: still "flv"
      {"mmc lockFile L_20140314180000_60.mp4", "Fail"},     // no recording in the span
      {"mmc lockFile 20140314171000.mp4", "Fail"},          // not a lock name
      {"mmc lockFile", "Invalid param"},
  };
  for (const auto& c : cases) {
    const std::string out = shell.Run(c.line);
    EXPECT_NE(out.find(c.reply), std::string::npos) << c.line << ": " << out;
  }
}
