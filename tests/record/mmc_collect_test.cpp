// Track collection and side-car archives on a card started by the storage
// manager: sample blocks into the G-sensor buffer and its track file, GPS
// track files grouped into archives read back with tar(1), old archives
// deleted, scene changes, and the thumbnail archive of a recording.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/board.h"
#include "record/mmc.h"
#include "record/mmc_collect.h"
#include "runtime/bsp_time.h"
#include "storage/stor_fixture.h"
#include "sysm/sysm_model.h"

namespace {

const char kGps[] = "/mnt/sd/DCIM/203gps";
const char kGit[] = "/mnt/sd/DCIM/203gps/tar";
const char kSport[] = "/mnt/sd/DCIM/206sport";

std::string TimeText(u32 utc) {
  char t[16] = {0};
  BSP_TranIntTime2Str(utc, t);
  return t;
}

class MmcCollectTest : public StorTest {
 protected:
  void SetUp() override {
    StorTest::SetUp();
    saved_ = g_ProductModel;
    g_ProductModel = SYSM_MODEL_LUMO6P;  // GPS and sport folders on the card
    MMCWRInit();
  }
  void TearDown() override {
    g_ProductModel = saved_;
    StorTest::TearDown();
  }
  // The recorded data of a card file: its bytes up to the trailer's length.
  std::string CardData(const std::string& devicePath) {
    const std::string all = ReadFile(BOARD_Path(devicePath));
    if (all.size() < 8) return "";
    const auto le = [&](size_t at) {
      return static_cast<u32>(static_cast<u8>(all[at])) | static_cast<u32>(static_cast<u8>(all[at + 1])) << 8 |
             static_cast<u32>(static_cast<u8>(all[at + 2])) << 16 | static_cast<u32>(static_cast<u8>(all[at + 3])) << 24;
    };
    EXPECT_EQ(le(all.size() - 8), STOR_TRAILER_MARK) << devicePath;
    return all.substr(0, le(all.size() - 4));
  }
  // tar -tf of a card archive cut to its length.
  std::string TarList(const std::string& devicePath) {
    const std::string cut = BOARD_Path("/tmp/listed.tar");
    WriteFile(cut, CardData(devicePath));
    return Sh("tar -tf '" + cut + "' 2>&1");
  }
  bool Exists(const std::string& devicePath) {
    struct stat st = {};
    return stat(BOARD_Path(devicePath).c_str(), &st) == 0;
  }
  u32 saved_ = 0;
};

}  // namespace

// Blocks up to 512 bytes are taken; the full G-sensor buffer becomes one
// sport-folder track file holding every byte given before the block that
// did not fit, then the end line; such files are never archived.
TEST_F(MmcCollectTest, GsensorBlocksFillATrackFileWithoutLosingData) {
  Plant(std::string(kSport) + "/tmp/19700101080140_0_T.txt", 64);
  Start(500);
  ASSERT_EQ(MMCCollectInit(), 0);
  const std::string block(512, 'g');
  struct Case {
    const char* data;
    u32 length, channel;
    i32 result;
  } cases[] = {
      {block.data(), 512, MMC_COLLECT_GSENSOR, 0},
      {block.data(), 513, MMC_COLLECT_GSENSOR, -1},
      {nullptr, 10, MMC_COLLECT_GSENSOR, -1},
      {block.data(), 10, 3, 1},
      {block.data(), 10, MMC_COLLECT_GPS, 0},  // not open: nothing taken
  };
  for (const Case& c : cases) EXPECT_EQ(MMCCollectRecvData(c.data, c.length, c.channel), c.result) << c.length;
  u32 used = 0;
  MMC_CollectGetCurrent(&used, MMC_COLLECT_GSENSOR);
  EXPECT_EQ(used, 512u);
  EXPECT_EQ(MMC_CollectGetCurrent(&used, MMC_COLLECT_GPS), nullptr);

  // A second passes so that the file has a length; then lines until the
  // buffer (the sport file's size less 1 KiB) overflows.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  std::string given = block;
  for (int i = 0; Ls(kSport).empty() && i < 5000; ++i) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, "20240101120000 %d -12 998\r\n", i);
    ASSERT_EQ(MMCCollectRecvData(line, static_cast<u32>(n), MMC_COLLECT_GSENSOR), 0);
    if (Ls(kSport).empty()) given.append(line, static_cast<size_t>(n));
  }
  const std::vector<std::string> files = Ls(kSport);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0], std::regex("[0-9]{14}_[1-9][0-9]*\\.txt"))) << files[0];
  EXPECT_GT(given.size(), 64u * 1024 - 1024 - 40);  // the whole buffer
  EXPECT_LE(given.size(), 64u * 1024 - 1024);
  const std::string data = CardData(std::string(kSport) + "/" + files[0]);
  ASSERT_GE(data.size(), given.size());
  EXPECT_EQ(data.substr(0, given.size()), given);
  EXPECT_TRUE(std::regex_match(data.substr(given.size()), std::regex("\\$GSENSORENDTIME [0-9]{14}\r\n")))
      << data.substr(given.size());
  EXPECT_EQ(DB_GetFileNumByType(DB_E_NODE_SPORT), 1);
  // The new buffer starts with the block that did not fit.
  MMC_CollectGetCurrent(&used, MMC_COLLECT_GSENSOR);
  EXPECT_GT(used, 0u);

  // An archive of G-sensor files would take their own type and folder.
  EXPECT_EQ(MMCCollectTarFileProc(MMC_COLLECT_GSENSOR), -1);
  EXPECT_EQ(Ls(kSport), files);
}

// The oldest ten GPS tracks form an archive; a gap of 20 minutes starts
// another group; the archived tracks go back to their pool.
TEST_F(MmcCollectTest, GpsTracksAreArchivedTenAtATimeAndGapsSplitGroups) {
  const u32 t0 = BSP_GetTime() - 7200;
  std::vector<std::string> tracks;
  for (u32 i = 0; i < 12; ++i) {
    // Ten back to back, one 600 s on, one 20 minutes after that one's end.
    const u32 start = i < 10 ? t0 + 60 * i : i == 10 ? t0 + 1200 : t0 + 1260 + 1200;
    tracks.push_back(TimeText(start) + "_60.gpx");
    Plant(std::string(kGps) + "/" + tracks.back(), 352, "track " + std::to_string(i) + "\n");
  }
  for (int i = 0; i < 3; ++i) Plant(std::string(kGit) + "/tmp/1970010108014" + std::to_string(i) + "_0_T.git", 5120);
  Start(500);
  ASSERT_EQ(DB_GetFileNumByType(DB_E_NODE_GPX), 12);

  struct Group {
    size_t first, count;
    u32 span;
  } groups[] = {{0, 10, 600}, {10, 1, 60}, {11, 1, 60}};
  for (const Group& g : groups) {
    SCOPED_TRACE(g.first);
    ASSERT_EQ(MMCCollectTarFileProc(MMC_COLLECT_GPS), 0);
    ASSERT_EQ(MMCWriteFileHandle(), 0);
    char span[8];
    std::snprintf(span, sizeof span, "%04u", g.span);
    const std::string name = tracks[g.first].substr(0, 14) + "_" + span + ".git";
    std::string listed;
    for (size_t i = g.first; i < g.first + g.count; ++i) listed += tracks[i] + "\n";
    EXPECT_EQ(TarList(std::string(kGit) + "/" + name), listed);
    for (size_t i = g.first; i < g.first + g.count; ++i) EXPECT_FALSE(Exists(std::string(kGps) + "/" + tracks[i]));
    EXPECT_FALSE(Exists("/tmp/" + name));
  }
  EXPECT_EQ(DB_GetFileNumByType(DB_E_NODE_GPX), 0);
  EXPECT_EQ(DB_GetFileNumByType(DB_E_NODE_GPX_TAR), 3);
  EXPECT_EQ(MMCCollectTarFileProc(MMC_COLLECT_GPS), -1);  // nothing left

  // Archives are kept seven days after their end, not a second more.
  const u32 now = BSP_GetTime();
  const std::string old = TimeText(now - 604801 - 600) + "_0600.git";
  const std::string kept = TimeText(now - 604800 - 60) + "_0060.git";
  for (const std::string& n : {old, kept}) {
    Plant(std::string(kGit) + "/" + n, 5120);
    ASSERT_EQ(STOR_InsertFileByName(n.c_str()), 0) << n;
  }
  EXPECT_EQ(MMCCollectDeleteOldTar(MMC_COLLECT_GPS, now), 1);
  EXPECT_FALSE(Exists(std::string(kGit) + "/" + old));
  EXPECT_EQ(MMCCollectDeleteOldTar(MMC_COLLECT_GPS, now), 0);
  EXPECT_TRUE(Exists(std::string(kGit) + "/" + kept));
}

// Parking pauses collection; back to normal it resumes with an empty buffer.
TEST_F(MmcCollectTest, ParkingPausesCollection) {
  ASSERT_EQ(MMCCollectInit(), 0);
  const char line[] = "20240101120000 1 2 3\r\n";
  ASSERT_EQ(MMCCollectRecvData(line, sizeof line - 1, MMC_COLLECT_GSENSOR), 0);
  struct Case {
    u32 sub, newScene, oldScene;
    i32 result;
    u32 usedAfterLine;
  } cases[] = {
      {1, 1, 0, 0, 22},   // into parking: nothing more is taken
      {0, 0, 1, 0, 22},   // the notice before the change changes nothing
      {1, 0, 1, 0, 22},   // back to normal: emptied, then the line
      {2, 0, 1, -1, 44},  // bad ids
      {1, 6, 0, -1, 66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sub * 100 + c.newScene * 10 + c.oldScene);
    EXPECT_EQ(MMC_CollectChangeChannelStatus(c.sub, c.newScene, c.oldScene), c.result);
    ASSERT_EQ(MMCCollectRecvData(line, sizeof line - 1, MMC_COLLECT_GSENSOR), 0);
    u32 used = 0;
    MMC_CollectGetCurrent(&used, MMC_COLLECT_GSENSOR);
    EXPECT_EQ(used, c.usedAfterLine);
  }
}

// A finished recording's folder becomes "<time>.tar" on the card; a folder
// whose recording is gone, or that holds no snapshot, is removed unarchived.
TEST_F(MmcCollectTest, SideCarFoldersBecomeThumbnailArchives) {
  for (int i = 0; i < 2; ++i) Plant("/mnt/sd/DCIM/202thumb/tar/tmp/1970010108014" + std::to_string(i) + "_T.tar", 256);
  Start(500);
  Plant("/mnt/sd/DCIM/200video/20240101120000_60.mp4", 1);
  Plant("/mnt/sd/DCIM/200video/S_20240101130000_60_30.mp4", 1);
  struct Case {
    const char* time;
    u32 snapshots;
    i32 result;
    const char* listed;
  } cases[] = {
      {"20240101120000", 2, 0, "20240101120000/\n20240101120000/1.jpg\n20240101120000/2.jpg\n"},
      {"20240101130000", 1, 0, "20240101130000/\n20240101130000/1.jpg\n"},  // time-lapse recording
      {"20240101140000", 1, -1, nullptr},                                     // no recording
      {"20240101120500", 0, -1, nullptr},                                     // no snapshot
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    const std::string folder = std::string("/tmp/") + c.time;
    Sh("mkdir -p '" + BOARD_Path(folder) + "'");
    for (u32 i = 1; i <= c.snapshots; ++i) WriteFile(BOARD_Path(folder + "/" + std::to_string(i) + ".jpg"), "jpeg");
    EXPECT_EQ(MMCTarFileMainChanProc(c.time, 1), c.result);
    EXPECT_FALSE(Exists(folder));
    const std::string card = std::string("/mnt/sd/DCIM/202thumb/tar/") + c.time + ".tar";
    if (c.listed) {
      ASSERT_EQ(MMCWriteFileHandle(), 0);
      EXPECT_EQ(TarList(card), c.listed);
    } else {
      EXPECT_FALSE(Exists(card));
    }
    EXPECT_FALSE(Exists(folder + ".tar"));
  }
}
