// The file index: buckets and chains, type lists, free-node choice, counters.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "storage/db_hash.h"

namespace {

// Exercises the file index through its DB_ functions: nodes are inserted with chosen types, names
// and times, then looked up by name, listed by type or picked as the next one to recycle. The
// index is global state, so the fixture initialises it before each test and the exact counts
// depend on that. Stored names and names handed out can differ, since a video gets its length
// added on the way out. Use marks and references from event clips decide which recordings may be
// recycled, and several tests build these up step by step, so the order of their statements
// matters.
DB_S_FILE_NODE_INFO Node(u32 type, const std::string& name, u32 start, u32 end = 0, const std::string& related = "",
                         u32 len = 1) {
  DB_S_FILE_NODE_INFO n;
  // Fields not set below, such as the related count, start at 0 instead of holding stack contents.
  std::memset(&n, 0, sizeof n);
  n.enNodeType = type;
  std::snprintf(n.szFileName, sizeof n.szFileName, "%s", name.c_str());
  std::snprintf(n.szRelatedName, sizeof n.szRelatedName, "%s", related.c_str());
  n.ulStartTime = start;
  n.ulEndTime = end;
  n.ulFileLen = len;
  return n;
}

// Returns 0 for a stored node and -1 for a refused one. The record is a local that ends with this
// call, so later lookups depend on the index having its own copy. The file length stays at Node's
// default of 1, which the dump test expects in its rows.
i32 Insert(u32 type, const std::string& name, u32 start, u32 end = 0, const std::string& related = "") {
  DB_S_FILE_NODE_INFO n = Node(type, name, start, end, related);
  return DB_InsertHashNode(&n);
}

// Two names of the form prefix + number + suffix that share a bucket.
std::pair<std::string, std::string> Colliding(const std::string& prefix, const std::string& suffix) {
  // Indexed directly by bucket number; an empty string marks a bucket no name has reached yet. The
  // loop needs no limit, because one name more than there are buckets must repeat a bucket.
  std::vector<std::string> seen(DB_HASH_BUCKETS);
  for (int i = 0;; ++i) {
    std::string n = prefix + std::to_string(i) + suffix;
    i32 b = DBHashCode(n.c_str());
    if (!seen[b].empty()) return {seen[b], n};
    seen[b] = n;
  }
}

std::vector<std::string> Names(u32 type) {
  std::vector<std::string> out;
  // The callback receives the array of records and has to free it. It captures nothing and gets
  // the result vector through the integer argument, which works because the vector outlives the
  // query.
  DB_QueryRecordTable(
      type,
      [](DB_S_FILE_NODE_INFO* r, u32 n, UPTR arg) {
        for (u32 i = 0; i < n; ++i) reinterpret_cast<std::vector<std::string>*>(arg)->push_back(r[i].szFileName);
        std::free(r);
      },
      reinterpret_cast<UPTR>(&out));
  return out;
}

class DbHashTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(DB_InitHashTbl(), 0); }
};

}  // namespace

TEST_F(DbHashTest, BucketOfANameFollowsTheRule) {
  // The sum wraps as an unsigned number, and the + 1 keeps hashed names in buckets 1 to 4000. For
  // "ab" it is 97 * 31 + 98 = 3105, so bucket 3106. The empty name hashes to 0 and lands in bucket
  // 1, while the F_ name below gets bucket 0, outside the hashed range.
  u32 h = 0;
  for (unsigned char c : std::string("20190102030405.mp4")) h = h * 31 + c;
  EXPECT_EQ(DBHashCode("20190102030405.mp4"), static_cast<i32>(h % 4000 + 1));
  EXPECT_EQ(DBHashCode("F_20190102030405_T.mp4"), 0);
  EXPECT_EQ(DBHashCode(""), 1);
  EXPECT_EQ(DBHashCode(nullptr), -1);
}

TEST_F(DbHashTest, ChainsKeepDuplicatesOutAndReuseAFreedSlot) {
  // Sharing a bucket forces the second node onto the chain behind the first.
  auto [a, b] = Colliding("2019010203", "_T.mp4");
  ASSERT_EQ(Insert(3, a, 10), 0);
  ASSERT_EQ(Insert(3, b, 20), 0);
  // A known name is refused even with another start time, and the lookup below still finds 10, so
  // the stored node is untouched.
  EXPECT_EQ(Insert(3, a, 99), -1);
  DB_S_FILE_NODE_INFO got;
  ASSERT_EQ(DB_QueryHashNodeByName(a.c_str(), &got), 0);
  EXPECT_EQ(got.ulStartTime, 10u);
  // The slot's node goes; the chained one stays reachable and the slot is reused.
  ASSERT_EQ(DB_DeleteHashNode(a.c_str()), 0);
  ASSERT_EQ(DB_QueryHashNodeByName(b.c_str(), &got), 0);
  ASSERT_EQ(Insert(3, a, 30), 0);
  i32 bucket = DBHashCode(a.c_str());
  EXPECT_STREQ(m_astHashTbl[bucket].szFileName, a.c_str());
  ASSERT_NE(m_astHashTbl[bucket].pNext, nullptr);
  EXPECT_STREQ(m_astHashTbl[bucket].pNext->szFileName, b.c_str());
  // Two inserts, one refused, one deletion and one new insert leave 2.
  EXPECT_EQ(DB_GetFileNumByType(3), 2);
  EXPECT_EQ(DB_DeleteHashNode(a.c_str()), 0);
  EXPECT_EQ(DB_DeleteHashNode(a.c_str()), -1);
}

// Lookups compare whole names: two photos of one second whose names differ
// only after their 16th character are two nodes.
TEST_F(DbHashTest, LookupsCompareWholeNames) {
  auto [a, b] = Colliding("N_20190102030405_", "_L.jpg");
  ASSERT_EQ(Insert(12, a, 1), 0);
  ASSERT_EQ(Insert(12, b, 2), 0);
  DB_S_FILE_NODE_INFO got;
  ASSERT_EQ(DB_QueryHashNodeByName(b.c_str(), &got), 0);
  EXPECT_EQ(got.ulStartTime, 2u);
  // Marks b as in use, so only a may be picked. Had the mark gone to a through a shortened
  // comparison, b would come back instead.
  ASSERT_EQ(DB_UpdateUsedNumByName(b.c_str(), 1), 0);
  char file[64], index[64];
  // The first argument is not a node type: 4 reaches the type 12 photos here, and 0 reaches types
  // 1, 2, 3 and 29 in the tests below.
  ASSERT_EQ(DB_QueryMinFreeNode(4, file, index), 0);
  EXPECT_EQ(std::string(index), a);
  EXPECT_EQ(DB_QueryHashNodeByName("N_20190102030405", &got), -1);
}

TEST_F(DbHashTest, TypeListsAreOrderedByStartWithTiesInInsertOrder) {
  ASSERT_EQ(Insert(12, "N_20190102030405_0001_L.jpg", 50), 0);
  ASSERT_EQ(Insert(12, "N_20190102030405_0002_L.jpg", 10), 0);
  ASSERT_EQ(Insert(12, "N_20190102030405_0003_L.jpg", 50), 0);
  ASSERT_EQ(Insert(12, "N_20190102030405_0004_L.jpg", 30), 0);
  // Newest first.
  EXPECT_EQ(Names(12), (std::vector<std::string>{"N_20190102030405_0003_L.jpg", "N_20190102030405_0001_L.jpg",
                                                 "N_20190102030405_0004_L.jpg", "N_20190102030405_0002_L.jpg"}));
  DB_S_FILE_NODE_INFO got;
  ASSERT_EQ(DB_QueryHashNodeByMinTime(12, &got), 0);
  EXPECT_STREQ(got.szFileName, "N_20190102030405_0002_L.jpg");
  // The two nodes that start at 50 count separately, so the second newest is the earlier insert of
  // the tie and not the node at 30.
  ASSERT_EQ(DB_QueryNodeBySecondMaxTime(12, &got), 0);
  EXPECT_STREQ(got.szFileName, "N_20190102030405_0001_L.jpg");
  EXPECT_EQ(DB_QueryNodeBySecondMaxTime(13, &got), -1);
  EXPECT_TRUE(Names(13).empty());
  // Valid types run from 1 to 34; these are the values just outside. An empty valid type gives a
  // count of 0, not -1.
  for (u32 bad : {0u, 35u}) {
    EXPECT_EQ(DB_GetFileNumByType(bad), -1);
    EXPECT_EQ(Insert(bad, "x.jpg", 1), -1);
  }
}

TEST_F(DbHashTest, VideosAreHandedOutWithTheirLength) {
  ASSERT_EQ(Insert(1, "20190102030405.mp4", 1000, 1060), 0);
  ASSERT_EQ(Insert(1, "20190102030605.mp4", 1120, 0), 0);
  DB_S_FILE_NODE_INFO got;
  ASSERT_EQ(DB_QueryHashNodeByName("20190102030405.mp4", &got), 0);
  // The length is end minus start, 1060 - 1000 = 60, and the lookup itself uses the stored name
  // without it. The next node has an end of 0 and gets length 0, not a wrapped difference.
  EXPECT_STREQ(got.szFileName, "20190102030405_60.mp4");
  ASSERT_EQ(DB_QueryNodeByMaxTime(1, &got), 0);
  EXPECT_STREQ(got.szFileName, "20190102030605_0.mp4");
  // A time range: the first node ends after 1030, the second starts before 1200.
  std::vector<std::string> seen;
  // Unlike the callback in Names, this one is lent a single const node and must not free it.
  auto collect = [](const DB_S_FILE_NODE_INFO* n, UPTR arg) -> i32 {
    reinterpret_cast<std::vector<std::string>*>(arg)->push_back(n->szFileName);
    return 1;
  };
  EXPECT_EQ(DB_QueryNodeByDuration(1, collect, 1030, 1200, reinterpret_cast<UPTR>(&seen)), 1);
  EXPECT_EQ(seen, std::vector<std::string>{"20190102030405_60.mp4"});
  EXPECT_EQ(DB_QueryNodeByDuration(1, collect, 2000, 3000, reinterpret_cast<UPTR>(&seen)), -1);
}

TEST_F(DbHashTest, FreeNodePrefersPlaceholdersThenTheOldestUnheldVideo) {
  ASSERT_EQ(Insert(1, "20190102030405.mp4", 1000, 1060), 0);
  // Starts later than the video yet is chosen first, so age does not matter between a placeholder
  // and a recording. Its name is handed out unchanged.
  ASSERT_EQ(Insert(3, "19700101080140_T.mp4", 5000, 5000), 0);
  char file[64], index[64];
  ASSERT_EQ(DB_QueryMinFreeNode(0, file, index), 0);
  EXPECT_STREQ(file, "19700101080140_T.mp4");
  ASSERT_EQ(DB_DeleteHashNode("19700101080140_T.mp4"), 0);

  ASSERT_EQ(Insert(2, "20190102030300_A.mp4", 900, 960), 0);
  ASSERT_EQ(Insert(29, "S_20190102030200_30.mp4", 800, 860), 0);
  // The marks add up from case to case: each one holds the node just picked, and the choice moves
  // on through the starts 800, 900 and 1000. The length goes right after the time stamp, so
  // S_20190102030200_30.mp4 becomes S_20190102030200_60_30.mp4.
  struct Case {
    const char* hold;  // node given a use mark before the query
    const char* file;
    const char* index;
  } cases[] = {
      {nullptr, "S_20190102030200_60_30.mp4", "S_20190102030200_30.mp4"},
      {"S_20190102030200_30.mp4", "20190102030300_60_A.mp4", "20190102030300_A.mp4"},
      {"20190102030300_A.mp4", "20190102030405_60.mp4", "20190102030405.mp4"},
  };
  for (const Case& c : cases) {
    if (c.hold) {
      ASSERT_EQ(DB_UpdateUsedNumByName(c.hold, 1), 0);
    }
    ASSERT_EQ(DB_QueryMinFreeNode(0, file, index), 0) << c.file;
    EXPECT_STREQ(index, c.index);
    EXPECT_STREQ(file, c.file);
  }
  ASSERT_EQ(DB_UpdateUsedNumByName("20190102030405.mp4", 1), 0);
  EXPECT_EQ(DB_QueryMinFreeNode(0, file, index), -1);
  // A use mark is taken away one at a time, never below 0.
  ASSERT_EQ(DB_UpdateUsedNumByName("20190102030405.mp4", 0), 0);
  // The count is already 0 here; the call still succeeds, and the query below finds the node free.
  ASSERT_EQ(DB_UpdateUsedNumByName("20190102030405.mp4", 0), 0);
  ASSERT_EQ(DB_QueryMinFreeNode(0, file, index), 0);
  EXPECT_STREQ(file, "20190102030405_60.mp4");
  EXPECT_EQ(DB_QueryMinFreeNode(13, file, index), -1);
  EXPECT_EQ(DB_QueryMinFreeNode(10, file, index), -1);
}

TEST_F(DbHashTest, ReferencesKeepTheirTargetFromRecycling) {
  ASSERT_EQ(Insert(1, "20190102030405.mp4", 1000, 1060), 0);
  ASSERT_EQ(Insert(1, "20190102030605.mp4", 1120, 1180), 0);
  ASSERT_EQ(Insert(20, "N_20190102030405_5_20.mp4", 1005, 1025, "20190102030405.mp4"), 0);
  // A D photo names its clip but is no reference.
  ASSERT_EQ(Insert(13, "N_20190102030405_0010_D.jpg", 1010, 1010, "N_20190102030405_5_20.mp4"), 0);
  DB_S_FILE_NODE_INFO got;
  ASSERT_EQ(DB_QueryHashNodeByName("20190102030405.mp4", &got), 0);
  EXPECT_EQ(got.ulRelatedNum, 1u);
  ASSERT_EQ(DB_QueryHashNodeByName("N_20190102030405_5_20.mp4", &got), 0);
  EXPECT_EQ(got.ulRelatedNum, 0u);
  char file[64], index[64];
  // The recording from 1000 is older but held by the clip, so the one from 1120 is picked.
  // Deleting the clip further down releases it.
  ASSERT_EQ(DB_QueryMinFreeNode(0, file, index), 0);
  EXPECT_STREQ(index, "20190102030605.mp4");
  ASSERT_EQ(DB_QueryHashNodeByRelatedName(13, "N_20190102030405_5_20.mp4", &got), 0);
  EXPECT_STREQ(got.szFileName, "N_20190102030405_0010_D.jpg");
  ASSERT_EQ(DB_DeleteHashNode("N_20190102030405_5_20.mp4"), 0);
  ASSERT_EQ(DB_QueryMinFreeNode(0, file, index), 0);
  EXPECT_STREQ(index, "20190102030405.mp4");
}

// An event clip is cut from every recording of its camera that its span
// touches: all of them are held, not only the one it is related to. A span
// that ends where a recording begins does not touch it; a rear clip holds
// no front recording.
TEST_F(DbHashTest, EventClipsHoldEveryRecordingTheirSpanTouches) {
  ASSERT_EQ(Insert(1, "20190102030400.mp4", 1000, 1060), 0);
  ASSERT_EQ(Insert(1, "20190102030500.mp4", 1060, 1120), 0);
  ASSERT_EQ(Insert(29, "S_20190102030600_60.mp4", 1120, 1180), 0);
  ASSERT_EQ(Insert(1, "20190102030700.mp4", 1180, 1240), 0);
  // The span 1057 to 1067 crosses 1060, so this clip holds both the first and the second
  // recording.
  ASSERT_EQ(Insert(22, "G_20190102030400_57_10.mp4", 1057, 1067, "20190102030400.mp4"), 0);
  ASSERT_EQ(Insert(20, "N_20190102030600_0_60.mp4", 1120, 1180, "S_20190102030600_60.mp4"), 0);
  // Overlaps the last recording in time but belongs to the rear camera, so that recording stays
  // free. Its related recording is not in the index, and the insert succeeds all the same.
  ASSERT_EQ(Insert(23, "U_20190102030700_0_10_A.mp4", 1180, 1190, "20190102030700_A.mp4"), 0);
  char file[64], index[64];
  ASSERT_EQ(DB_QueryMinFreeNode(0, file, index), 0);
  EXPECT_STREQ(index, "20190102030700.mp4");
  ASSERT_EQ(DB_DeleteHashNode("G_20190102030400_57_10.mp4"), 0);
  ASSERT_EQ(DB_QueryMinFreeNode(0, file, index), 0);
  EXPECT_STREQ(index, "20190102030400.mp4");
  // With the first recording gone the second is picked, which shows that deleting the clip
  // released both of them.
  ASSERT_EQ(DB_DeleteHashNode("20190102030400.mp4"), 0);
  ASSERT_EQ(DB_QueryMinFreeNode(0, file, index), 0);
  EXPECT_STREQ(index, "20190102030500.mp4");
}

TEST_F(DbHashTest, FreeingKeepsTheBackupStorage) {
  ASSERT_EQ(Insert(7, "F_20190102030405_60.mp4", 1000, 1060), 0);
  ASSERT_EQ(Insert(9, "F_20190102030505_T.mp4", 1100, 1100), 0);
  ASSERT_EQ(Insert(1, "20190102030405.mp4", 1000, 1060), 0);
  ASSERT_EQ(Insert(3, "19700101080140_T.mp4", 100, 100), 0);
  ASSERT_EQ(DB_FreeHashTbl(), 0);
  DB_S_FILE_NODE_INFO got;
  EXPECT_EQ(DB_QueryHashNodeByName("F_20190102030405_60.mp4", &got), 0);
  EXPECT_EQ(DB_GetFileNumByType(9), 1);
  EXPECT_EQ(DB_GetFileNumByType(1), 0);
  EXPECT_EQ(DB_GetFileNumByType(3), 0);
  EXPECT_EQ(DB_QueryHashNodeByName("20190102030405.mp4", &got), -1);
  // The index accepts nodes again after freeing, without another DB_InitHashTbl.
  EXPECT_EQ(Insert(1, "20190102030405.mp4", 1000, 1060), 0);
}

TEST_F(DbHashTest, DumpsHaveTheirLineFormats) {
  ASSERT_EQ(Insert(3, "19700101080140_T.mp4", 100, 100), 0);
  ASSERT_EQ(DB_UpdateUsedNumByName("19700101080140_T.mp4", 1), 0);
  ASSERT_EQ(Insert(3, "19700101080320_T.mp4", 200, 200), 0);
  std::vector<char> text(DB_DUMP_SIZE);
  ASSERT_EQ(DB_QueryFileListInfo(3, text.data()), 0);
  std::string s = text.data();
  EXPECT_EQ(s.rfind("1-VIDEO_BIG, 2-VIDEO_AUX_BIG,", 0), 0u);
  // The end of the legend, the total and the rows are joined into one string, so the search also
  // checks that nothing stands between them. Rows run newest first: start 200 at position 0, then
  // 100 with its use mark of 1.
  std::string lines = "33-SPORT, 34-TMP_SPORT\ntype(3) total num:2\n";
  char line[200];
  for (auto [pos, name, start, used] : {std::tuple<int, const char*, int, int>{0, "19700101080320_T.mp4", 200, 0},
                                        {1, "19700101080140_T.mp4", 100, 1}}) {
    std::snprintf(line, sizeof line, "%04d   %-26s   %-26s   %01d   %d   %d   %d   %01d  %01d\n", pos, name, "", 0,
                  start, start, 1, 3, used);
    lines += line;
  }
  EXPECT_NE(s.find(lines), std::string::npos) << s;
  EXPECT_EQ(DB_QueryFileListInfo(35, text.data()), -1);
  // A refused type also empties the buffer, so the previous dump cannot be mistaken for an answer.
  EXPECT_STREQ(text.data(), "");
  ASSERT_EQ(DB_QueryHashTableInfo(text.data()), 0);
  i32 b = DBHashCode("19700101080140_T.mp4");
  std::snprintf(line, sizeof line, "%04d    %-26s    %-26s  %04d   %04d   %d   %d   %d   %01d   0x%x\n", b,
                "19700101080140_T.mp4", "", 0, b, 100, 100, 1, 3, 0);
  EXPECT_NE(std::string(text.data()).find(line), std::string::npos) << text.data();
}
