// The storage manager on a board: pools by card share, the length trailer,
// opening and recycling pool files, deletion, repair of unfinished videos,
// photo groups, copies and the clock check.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/board.h"
#include "runtime/bsp_time.h"
#include "storage/stor_fixture.h"
#include "storage/stor_internal.h"

namespace {

const char* const kVideo = "/mnt/sd/DCIM/200video";
const char* const kVideoTmp = "/mnt/sd/DCIM/200video/tmp";
const char* const kPhoto = "/mnt/sd/DCIM/201photo";
const char* const kPhotoTmp = "/mnt/sd/DCIM/201photo/tmp";
const char* const kTar = "/mnt/sd/DCIM/202thumb/tar";
const char* const kTarTmp = "/mnt/sd/DCIM/202thumb/tar/tmp";
const char* const kThumbTmp = "/mnt/sd/DCIM/202thumb/tmp";

size_t Count(const std::vector<std::string>& names, const std::string& part) {
  size_t n = 0;
  for (const std::string& s : names) n += s.find(part) != std::string::npos;
  return n;
}

u32 Utc(const char* localTime) {
  u32 t = 0;
  BSP_TranStrTime2Int(localTime, 0, &t);
  return t;
}

}  // namespace

// Targets on a card of T KB: (T - 512 MiB) / 100 x share / size; thumbnails
// and archives follow the photo and video pools with 50 more.
TEST_F(StorTest, PoolsAreFilledByTheirShareOfTheCard) {
  struct Case {
    u32 mb;
    size_t video, photo, tar, thumb;
    u32 precreateCalls;
  } cases[] = {
      {2048, 9, 51, 59, 101, 11},
      {500, 0, 0, 0, 0, 0},  // less than 512 MiB free: nothing is made
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mb);
    Start(c.mb);
    EXPECT_EQ(Ls(kVideoTmp).size(), c.video);
    EXPECT_EQ(Ls(kPhotoTmp).size(), c.photo);
    EXPECT_EQ(Ls(kTarTmp).size(), c.tar);
    EXPECT_EQ(Ls(kThumbTmp).size(), c.thumb);
    EXPECT_EQ(DB_GetFileNumByType(DB_E_NODE_VIDEO_TMP_BIG), static_cast<i32>(c.video));
    EXPECT_EQ(DB_GetFileNumByType(DB_E_NODE_THUMBNAIL_TMP_PIC), static_cast<i32>(c.thumb));
    EXPECT_EQ(s_precreate, c.precreateCalls);
    if (c.video) {
      std::string sizes = Sh("stat -c %s " + BOARD_Path(kVideoTmp) + "/* | sort -u");
      EXPECT_EQ(sizes, "157286400\n");
      EXPECT_EQ(Sh("stat -c %s " + BOARD_Path(kPhotoTmp) + "/* | sort -u"), "1572864\n");
      EXPECT_EQ(STOR_IsWaitPreCreate(), 0u);
    }
    // Every placeholder name is one the file-name rules accept, and a second
    // start-up finds them all again without making more.
    for (const std::string& n : Ls(kVideoTmp)) {
      FN_S_FILE_INFO info;
      EXPECT_EQ(FN_ExtractFileInfoByName(n.c_str(), &info), 0) << n;
      EXPECT_EQ(info.enFileType, static_cast<u32>(FN_E_TMP_VIDEO));
    }
    ASSERT_EQ(STOR_MainStartup(), 0);
    WaitIdle();
    EXPECT_EQ(Ls(kVideoTmp).size(), c.video);
    EXPECT_EQ(DB_GetFileNumByType(DB_E_NODE_VIDEO_TMP_BIG), static_cast<i32>(c.video));
    STOR_MainStop();
    std::system(("rm -rf " + BOARD_Path("/mnt/sd/DCIM") + "/*/").c_str());
    std::system(("mkdir -p " + BOARD_Path(kVideo)).c_str());
    s_precreate = 0;
  }
}

TEST_F(StorTest, TheLengthTrailerSitsInTheLastEightBytes) {
  Start(500);
  const std::string path = std::string(kVideoTmp) + "/19700101080140_T.mp4";
  ASSERT_EQ(STORCreateFileByFixedSize(path.c_str(), 153600ull * 1024), 0);
  EXPECT_EQ(STORCreateFileByFixedSize(path.c_str(), 1024), -1);  // exists
  FILE* f = std::fopen(BOARD_Path(path).c_str(), "rb+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(STOR_GetFileLen(f), 157286400u);  // no marker: full
  ASSERT_EQ(STOR_SetFileLen(f, 123456789), 0);
  EXPECT_EQ(STOR_GetFileLen(f), 123456789u);
  EXPECT_EQ(std::ftell(f), 0);
  struct {
    FILE* stream;
    u32 length;
  } bad[] = {{nullptr, 100}, {f, 10}, {f, 157286401}};
  for (auto& b : bad) EXPECT_EQ(STOR_SetFileLen(b.stream, b.length), -1) << b.length;
  std::fclose(f);
  EXPECT_EQ(Sh("od -A n -t x1 -j 157286392 -N 8 " + BOARD_Path(path)), " 5a 5a 5a 5a 15 cd 5b 07\n");
  EXPECT_EQ(STOR_GetFileLen(nullptr), 0u);
}

TEST_F(StorTest, OpeningTakesAPlaceholderOrTheOldestUnheldVideo) {
  Plant(std::string(kVideo) + "/20190102030405_60.mp4", 153600);
  Plant(std::string(kVideo) + "/20190102030605_60.mp4", 153600);
  Plant(std::string(kTar) + "/20190102030405.tar", 256);
  Plant(std::string(kVideoTmp) + "/19700101080140_T.mp4", 153600);
  Start(500);
  ASSERT_EQ(DB_GetFileNumByType(DB_E_NODE_VIDEO_BIG), 2);
  u32 cap = 0;
  // A free placeholder first, although an older video exists.
  FILE* f = STOR_OpenFile("20190102031000_0.mp4", &cap);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(cap, 157286392u);
  EXPECT_TRUE(Ls(kVideoTmp).empty());
  // Opening an existing name opens it in place.
  ASSERT_NE(f = STOR_OpenFile("20190102031000_0.mp4", &cap), nullptr);
  std::fclose(f);
  // Then the oldest video that nobody holds; the app is told it went, and
  // its thumbnail archive returns to its pool.
  ASSERT_EQ(STOR_UpdateUsedNumByName("20190102030405_60.mp4", 1), 0);
  ASSERT_NE(f = STOR_OpenFile("20190102031200_0.mp4", &cap), nullptr);
  std::fclose(f);
  EXPECT_EQ(s_deleted, std::vector<std::string>{"20190102030605_60.mp4"});
  ASSERT_EQ(STOR_UpdateUsedNumByName("20190102030405_60.mp4", 0), 0);
  ASSERT_NE(f = STOR_OpenFile("20190102031400_0.mp4", &cap), nullptr);
  std::fclose(f);
  EXPECT_EQ(Ls(kVideo), (std::vector<std::string>{"20190102031000_0.mp4", "20190102031200_0.mp4",
                                                  "20190102031400_0.mp4"}));
  EXPECT_EQ(Ls(kTarTmp), std::vector<std::string>{"20190102030405_T.tar"});
  EXPECT_TRUE(Ls(kTar).empty());
}

// The file being recorded carries a use mark; when no free file is left the
// fallback takes no file that is held.
TEST_F(StorTest, ARecordingInProgressIsNeverRecycled) {
  Start(500);
  DB_S_FILE_NODE_INFO rec{};
  rec.enNodeType = DB_E_NODE_VIDEO_BIG;
  std::snprintf(rec.szFileName, sizeof rec.szFileName, "%s", "20190102031000.mp4");
  rec.ulStartTime = Utc("20190102031000");
  Plant(std::string(kVideo) + "/20190102031000_0.mp4", 153600);
  ASSERT_EQ(DB_InsertHashNode(&rec), 0);
  ASSERT_EQ(DB_UpdateUsedNumByName("20190102031000.mp4", 1), 0);
  u32 cap = 0;
  EXPECT_EQ(STOR_OpenFile("20190102031200_0.mp4", &cap), nullptr);
  EXPECT_EQ(Ls(kVideo), std::vector<std::string>{"20190102031000_0.mp4"});
  EXPECT_EQ(STOR_OpenFile("../x_0.mp4", &cap), nullptr);
}

TEST_F(StorTest, DeletedVideosReturnToTheirPoolWithoutReplacingAnother) {
  Plant(std::string(kVideo) + "/20190102030405_60.mp4", 153600);
  Plant(std::string(kVideo) + "/rear/20190102030405_60_A.mp4", 153600);
  Plant(std::string(kVideoTmp) + "/20190102030405_T.mp4", 153600, "front-placeholder");
  Start(500);
  EXPECT_EQ(STOR_DeleteFile("20190102030405_60.mp4"), 0);
  EXPECT_EQ(STOR_DeleteFile("20190102030405_60_A.mp4"), 0);
  EXPECT_EQ(STOR_DeleteFile("nonsense.mp4"), -1);
  std::vector<std::string> tmp = Ls(kVideoTmp);
  ASSERT_EQ(tmp.size(), 3u);
  EXPECT_EQ(Count(tmp, "_T.mp4"), 3u);
  EXPECT_EQ(Sh("head -c 17 " + BOARD_Path(std::string(kVideoTmp) + "/20190102030405_T.mp4")), "front-placeholder");
  EXPECT_TRUE(Ls(kVideo).empty());
  EXPECT_EQ(DB_GetFileNumByType(DB_E_NODE_VIDEO_TMP_BIG), 3);
  EXPECT_EQ(DB_GetFileNumByType(DB_E_NODE_VIDEO_BIG), 0);
  EXPECT_EQ(s_deleted, (std::vector<std::string>{"20190102030405_60.mp4", "20190102030405_60_A.mp4"}));
}

// A video cut off by a power loss (length 0 in its name) takes its length
// from its header; a header of 0 or above 180 s sends it back to the pool.
TEST_F(StorTest, UnfinishedVideosAreRepairedOrReturned) {
  Plant(std::string(kVideo) + "/20190102030405_0.mp4", 153600, Mp4Head(60));
  Plant(std::string(kVideo) + "/20190102030705_0.mp4", 153600, Mp4Head(0));
  Plant(std::string(kVideo) + "/20190102031005_0.mp4", 153600, Mp4Head(181));
  Plant(std::string(kVideo) + "/20190102031305_60.mp4", 1000);  // wrong size: removed
  Start(500);
  EXPECT_EQ(Ls(kVideo), std::vector<std::string>{"20190102030405_60.mp4"});
  EXPECT_EQ(Ls(kVideoTmp), (std::vector<std::string>{"20190102030705_T.mp4", "20190102031005_T.mp4"}));
  DB_S_FILE_NODE_INFO n;
  ASSERT_EQ(DB_QueryHashNodeByName("20190102030405.mp4", &n), 0);
  EXPECT_EQ(n.ulEndTime - n.ulStartTime, 60u);
  EXPECT_STREQ(n.szFileName, "20190102030405_60.mp4");
}

// Older firmware cut a closed recording to its data (the length trailer
// right behind it); a pool file it cut that could not get its size back
// ends in a free box holding the trailer: the start-up scan keeps both. A
// short file whose trailer gives another length is no closed recording.
TEST_F(StorTest, ClosedRecordingsCutToTheirDataAreKept) {
  auto cut = [](u32 len, u32 says) {
    std::string f(len, 'v');
    for (u32 v : {static_cast<u32>(STOR_TRAILER_MARK), says})
      for (int i = 0; i < 4; ++i) f += static_cast<char>(v >> (8 * i));
    return f;
  };
  const std::string kept = std::string(kVideo) + "/20190102030405_60.mp4";
  const std::string boxed = std::string(kVideo) + "/20190102030505_60.mp4";
  const std::string wrong = std::string(kVideo) + "/20190102030805_60.mp4";
  Plant(kept, 0);
  WriteFile(BOARD_Path(kept), cut(300000, 300000));
  std::string box = cut(300024, 300000);
  box.replace(300000, 8, std::string("\0\0\0\x20", 4) + "free");
  WriteFile(BOARD_Path(boxed), box);
  WriteFile(BOARD_Path(wrong), cut(300000, 299000));
  Start(500);
  EXPECT_EQ(Ls(kVideo), (std::vector<std::string>{"20190102030405_60.mp4", "20190102030505_60.mp4"}));
  DB_S_FILE_NODE_INFO n;
  ASSERT_EQ(DB_QueryHashNodeByName("20190102030405.mp4", &n), 0);
  EXPECT_EQ(n.ulEndTime - n.ulStartTime, 60u);
}

// Photos within the window of each other become one event clip that reaches
// W before the first to W after the latest.
TEST_F(StorTest, PhotosCloseTogetherBecomeOneEventClip) {
  Plant(std::string(kVideo) + "/20190102030405_60.mp4", 153600);
  Start(500);
  const char* photos[] = {"N_20190102030405_0010_L.jpg", "N_20190102030405_0012_L.jpg",
                          "N_20190102030405_0014_L.jpg"};
  for (const char* p : photos) {
    Plant(std::string(kPhoto) + "/" + p, 1536);
    ASSERT_EQ(STOR_InsertFileByName(p), 0) << p;
  }
  // A photo whose loop video is gone becomes an X photo.
  Plant(std::string(kPhoto) + "/N_20190102040405_0010_L.jpg", 1536);
  ASSERT_EQ(STOR_InsertFileByName("N_20190102040405_0010_L.jpg"), 0);
  EXPECT_EQ(Count(Ls(kPhoto), "_X.jpg"), 1u);
  ASSERT_EQ(STOR_FlushPictureNode(DB_E_NODE_N_MAIN_PIC), 0);
  DB_S_FILE_NODE_INFO clip, pic;
  ASSERT_EQ(DB_QueryHashNodeByName("N_20190102030405_5_14.mp4", &clip), 0);
  EXPECT_EQ(clip.enNodeType, static_cast<u32>(DB_E_NODE_N_MAIN_RELATIVE_VIDEO));
  EXPECT_STREQ(clip.szRelatedName, "20190102030405.mp4");
  EXPECT_EQ(clip.ulRelatedNum, 3u);
  for (const char* p : photos) {
    ASSERT_EQ(DB_QueryHashNodeByName(p, &pic), 0) << p;
    EXPECT_STREQ(pic.szRelatedName, "N_20190102030405_5_14.mp4");
  }
  ASSERT_EQ(DB_QueryHashNodeByName("20190102030405.mp4", &pic), 0);
  EXPECT_EQ(pic.ulRelatedNum, 1u);
  // A photo of the clip deleted becomes its D photo; deleting the clip takes
  // its D photos back to the pool and tells the app.
  ASSERT_EQ(STOR_DeleteFile(photos[0]), 0);
  EXPECT_EQ(Count(Ls(kPhoto), "_D.jpg"), 1u);
  ASSERT_EQ(DB_QueryHashNodeByName("N_20190102030405_5_14.mp4", &clip), 0);
  EXPECT_EQ(clip.ulRelatedNum, 2u);
  s_deleted.clear();
  ASSERT_EQ(STOR_DeleteFile("N_20190102030405_5_14.mp4"), 0);
  EXPECT_EQ(Count(Ls(kPhoto), "_D.jpg"), 0u);
  EXPECT_EQ(Count(Ls(kPhotoTmp), "_T.jpg"), 1u);
  EXPECT_EQ(s_deleted, std::vector<std::string>{"N_20190102030405_5_14.mp4"});
  EXPECT_EQ(STOR_FlushPictureNode(11), -1);
}

// Photos early in their video get a clip that starts in the video before
// it, also when a newer video began before the group closed.
TEST_F(StorTest, EarlyPhotoClipStartsInThePreviousVideo) {
  for (const char* v : {"20190102030400_60.mp4", "20190102030500_60.mp4", "20190102030600_60.mp4"})
    Plant(std::string(kVideo) + "/" + v, 153600);
  Start(500);
  Plant(std::string(kPhoto) + "/G_20190102030500_0002_L.jpg", 1536);
  ASSERT_EQ(STOR_InsertFileByName("G_20190102030500_0002_L.jpg"), 0);
  ASSERT_EQ(STOR_FlushPictureNode(DB_E_NODE_G_MAIN_PIC), 0);
  // From W (5 s) before the photo, 57 s into the previous video, to W after.
  DB_S_FILE_NODE_INFO clip, pic;
  ASSERT_EQ(DB_QueryHashNodeByName("G_20190102030400_57_10.mp4", &clip), 0);
  EXPECT_EQ(clip.ulStartTime, Utc("20190102030457"));
  EXPECT_EQ(clip.ulEndTime, Utc("20190102030507"));
  ASSERT_EQ(DB_QueryHashNodeByName("G_20190102030500_0002_L.jpg", &pic), 0);
  EXPECT_STREQ(pic.szRelatedName, "G_20190102030400_57_10.mp4");
}

// The start-up scan closes the groups of the photos it finds before
// recording may take a file, and names each clip as a group closed while
// recording would: from the card's recordings, of which the quick scan has
// entered only the oldest ten.
TEST_F(StorTest, TheStartUpScanLocksEachClipUnderItsOwnName) {
  for (int minute = 0; minute <= 12; ++minute) {
    char name[32];
    std::snprintf(name, sizeof name, "2019010203%02d00_60.mp4", minute);
    Plant(std::string(kVideo) + "/" + name, 153600);
  }
  Plant(std::string(kPhoto) + "/G_20190102031200_0002_L.jpg", 1536);
  Start(4096);
  DB_S_FILE_NODE_INFO clip;
  ASSERT_EQ(DB_QueryHashNodeByName("G_20190102031100_57_10.mp4", &clip), 0);
  EXPECT_EQ(clip.ulStartTime, Utc("20190102031157"));
}

TEST_F(StorTest, CopiesLandInPoolFilesWithTheirLength) {
  Plant(std::string(kPhotoTmp) + "/19700101080140_0010_T.jpg", 1536);
  Start(500);
  std::string src = BOARD_Path("/tmp/src.jpg");
  std::string data(100000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  WriteFile(src, data);
  ASSERT_EQ(STOR_CopyFile("/tmp/src.jpg", "N_20190102030405_0010_L.jpg"), 0);
  const std::string dst = BOARD_Path(std::string(kPhoto) + "/N_20190102030405_0010_L.jpg");
  EXPECT_EQ(Sh("cmp -n 100000 " + src + " " + dst + " && echo same"), "same\n");
  FILE* f = std::fopen(dst.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(STOR_GetFileLen(f), 100000u);
  std::fclose(f);
  // One range into the same file; an offset past the end copies nothing.
  ASSERT_EQ(STOR_CopyPartFile("/tmp/src.jpg", "N_20190102030405_0010_L.jpg", 50000, 10), 0);
  EXPECT_EQ(STOR_CopyPartFile("/tmp/src.jpg", "N_20190102030405_0010_L.jpg", 200000, 10), 0);
  EXPECT_EQ(STOR_CopyFile("/tmp/missing.jpg", "N_20190102030405_0012_L.jpg"), -1);
  EXPECT_EQ(STOR_CopyFile("/tmp/src.jpg", "N_20190102030405_0012_L.jpg"), -1);  // pool empty
}

// A backup copied onto the card in parts is a file only once its last part
// is in: a copy cut short (the card pulled between two parts) into a reused
// file, which still ends with the length of what it held before, is
// removed by the scan; a whole copy is entered.
TEST_F(StorTest, ABackupCopyCutShortIsNoFileForTheScan) {
  Start(500);
  const u32 part = 1u << 20;
  std::string data(3 * part, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + 1);
  WriteFile(BOARD_Path("/tmp/F_20190102030405_30.mp4"), data);
  const char* name = "B_20190102030405_30.mp4";
  const std::string dst = BOARD_Path(std::string(kVideo) + "/backup/" + name);
  auto reused = [&] {
    Plant(std::string(kVideo) + "/backup/" + name, 20480);
    FILE* f = std::fopen(dst.c_str(), "rb+");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(STOR_SetFileLen(f, 5 * part), 0);
    std::fclose(f);
  };
  reused();
  ASSERT_EQ(STOR_CopyPartFile("/tmp/F_20190102030405_30.mp4", name, 0, part), 0);
  EXPECT_EQ(STOR_InsertFileByName(name), -1);
  EXPECT_EQ(Sh("test -e " + dst + " || echo removed"), "removed\n");
  reused();
  for (u32 at = 0; at < data.size(); at += part)
    ASSERT_EQ(STOR_CopyPartFile("/tmp/F_20190102030405_30.mp4", name, at, part), 0) << at;
  EXPECT_EQ(STOR_InsertFileByName(name), 0);
  EXPECT_EQ(Sh("cmp -n " + std::to_string(data.size()) + " " + BOARD_Path("/tmp/F_20190102030405_30.mp4") + " " +
               dst + " && echo same"),
            "same\n");
  FILE* f = std::fopen(dst.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(STOR_GetFileLen(f), data.size());
  std::fclose(f);
}

// The clock moves forward to one second after the newest recording, whatever
// its year; a clock already later is left alone.
TEST_F(StorTest, TheClockFollowsTheNewestRecording) {
  Start(500);
  struct Case {
    const char* clock;
    const char* newestEnd;
    bool moved;
  } cases[] = {
      {"20170101000000", "20180601000000", true},
      {"20260101000000", "20261201000000", true},
      {"20190101000000", "20180601000000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newestEnd);
    DB_InitHashTbl();
    DB_S_FILE_NODE_INFO rec{};
    rec.enNodeType = DB_E_NODE_VIDEO_BIG;
    std::snprintf(rec.szFileName, sizeof rec.szFileName, "%s", "20180101000000.mp4");
    rec.ulStartTime = Utc("20180101000000");
    rec.ulEndTime = Utc(c.newestEnd);
    ASSERT_EQ(DB_InsertHashNode(&rec), 0);
    ASSERT_EQ(BSP_SetSysTime(c.clock), 0u);
    EXPECT_EQ(STORCheckSysTime(), c.moved ? 0 : -1);
    u32 now = BSP_GetTime();
    if (c.moved) EXPECT_NEAR(static_cast<double>(now), rec.ulEndTime + 1.0, 5.0);
    else EXPECT_NEAR(static_cast<double>(now), Utc(c.clock), 5.0);
  }
}
