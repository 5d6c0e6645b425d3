// Backup names and their index nodes: a loop video becomes a backup-storage
// video and that one the card's backup video; the backup file is indexed
// with its start time and held in use while it is written.
#include <gtest/gtest.h>

#include <string>

#include "record/mmc_internal.h"
#include "runtime/bsp_time.h"
#include "storage/db_hash.h"
#include "storage/stor_filename.h"

TEST(MmcBackupNameTest, TranslatesEachVideoKindAndRefusesTheRest) {
  const struct {
    const char* in;
    i32 ret;
    const char* out;
  } kCases[] = {
      {"20261215052123_0.mp4", 0, "F_20261215052123_0.mp4"},
      {"20261215052123_37.mp4", 0, "F_20261215052123_37.mp4"},
      {"20261215052123_37_A.mp4", 0, "F_20261215052123_37_A.mp4"},
      {"F_20261215052123_37.mp4", 0, "B_20261215052123_37.mp4"},
      {"F_20261215052123_37_A.mp4", 0, "B_20261215052123_37_A.mp4"},
      // Time-lapse, card backups, placeholders and photos have no backup form.
      {"S_20261215052123_37_30.mp4", -1, ""},
      {"B_20261215052123_37.mp4", -1, ""},
      {"F_20261215052123_T.mp4", -1, ""},
      {"N_20261215052123_0005_L.jpg", -1, ""},
      {"2026121505212_37.mp4", -1, ""},
      {"", -1, ""},
  };
  for (const auto& c : kCases) {
    char out[MMC_NAME_LEN] = {0};
    EXPECT_EQ(c.ret, MMCTranBackupFileName(c.in, out)) << c.in;
    if (c.ret == 0) {
      EXPECT_STREQ(c.out, out) << c.in;
    }
  }
  char out[MMC_NAME_LEN];
  EXPECT_EQ(-1, MMCTranBackupFileName(nullptr, out));
}

TEST(MmcBackupIndexTest, IndexesBackupVideosByTypeWithTheirTimeAndAUseMark) {
  ASSERT_EQ(DB_InitHashTbl(), 0);
  u32 start = 0;
  ASSERT_EQ(0u, BSP_TranStrTime2Int("20261215052123", 0, &start));
  const struct {
    const char* name;
    i32 ret;
    u32 type;
  } kCases[] = {
      {"F_20261215052123_0.mp4", 0, DB_E_NODE_VIDEO_MAIN_F_BACKUP},
      {"F_20261215052123_0_A.mp4", 0, DB_E_NODE_VIDEO_AUX_F_BACKUP},
      {"20261215052123_0.mp4", 1, 0},
      {"B_20261215052123_4.mp4", 1, 0},
      {"F_2026121505_0.mp4", -1, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.ret, MMCBackupFileInsertDb(c.name)) << c.name;
    if (c.ret != 0) continue;
    char node[DB_NAME_LEN];
    ASSERT_EQ(0, FN_TranFileNameToNodeName(c.name, node));
    DB_S_FILE_NODE_INFO rec;
    ASSERT_EQ(0, DB_QueryHashNodeByName(node, &rec)) << node;
    EXPECT_EQ(c.type, rec.enNodeType) << c.name;
    EXPECT_EQ(start, rec.ulStartTime) << c.name;
    EXPECT_EQ(0u, rec.ulEndTime) << c.name;
    // Held while the backup is written: recycling passes it over.
    EXPECT_NE(0, DB_QueryUnusedNodeByMinTime(c.type, &rec)) << c.name;
  }
}
