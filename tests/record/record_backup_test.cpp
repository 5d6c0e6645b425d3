// The whole program on a board with backup storage loses no recording when
// the card is pulled: a short pull only pauses the file, which goes on and
// plays whole; a longer one continues the recording in a backup file of its
// own, seeded with the frames still in memory, that ffprobe reads; many
// pulls in a row neither crash the program nor lose a closed file.
#include <unistd.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "record/record_board.h"
#include "support/board_fixture.h"
#include "support/wait_until.h"

namespace {

const std::regex kOpenName("([0-9]{14})_0\\.mp4");
const std::regex kClosedName("([0-9]{14})_[1-9][0-9]*\\.mp4");
const std::regex kOpenBackup("F_([0-9]{14})_0\\.mp4");
const std::regex kClosedBackup("F_([0-9]{14})_[1-9][0-9]*\\.mp4");

}  // namespace

class RecordBackupTest : public RecordBoardTest {
 protected:
  void SetUp() override {
    RecordBoardTest::SetUp();
    // Every test leaves the card in and recording on it: the next one goes
    // on with the same program.
    KeepForSuite();
    if (!Resumed()) {
      UseSmallPicture(root_);  // frames are counted and decoded, not looked at
      // 30 s segments: every pull lands inside one.
      ASSERT_TRUE(
          StartRecording("cammodel=Zolva Tarn2S_lite\nbackupstorage=1\n", "segmentframes=900\n" + ExtraCfg()));
    }
    backup_ = Path("/backup");
    // Recording runs on the card and the backup storage has its files.
    ASSERT_FALSE(Wait(video_, kOpenName, 1, 240).empty()) << app_.Output();
    ASSERT_GE(Wait(Path("/backup/tmp"), std::regex("F_[0-9]{14}_T\\.mp4"), 1, 120).size(), 1u) << app_.Output();
  }
  // A file a pull left behind may still carry the open form until the card
  // is scanned: the newest one is the recording.
  std::string OpenRecording(int minSeconds) {
    std::vector<std::string> open = Wait(video_, kOpenName, 1, 180);
    if (open.empty()) return "";
    RecordSleepMs(minSeconds * 1000);
    open = FilesMatching(video_, kOpenName);
    return open.empty() ? "" : std::max_element(open.begin(), open.end())->substr(0, 14);
  }

  // A closed backup file ("F_..." in backup storage) as read by the tools.
  // Storage may copy it onto the card ("B_") meanwhile and remove it once
  // the copy is whole, also between two of the tools' reads: then the copy
  // is read. A faster copy (small pictures) makes that likely.
  RecordProbe ProbeBackup(const std::string& name) {
    const std::string path = backup_ + "/" + name;
    RecordProbe p = RecordProbeFile(path);
    if (::access(path.c_str(), F_OK) != 0) p = RecordProbeFile(video_ + "/backup/B" + name.substr(1));
    return p;
  }

  // Waits until dir holds names matching re that are not in before; those.
  std::vector<std::string> WaitNew(const std::string& dir, const std::regex& re, const std::vector<std::string>& before,
                                   int seconds) {
    std::vector<std::string> fresh;
    for (int i = 0; i < seconds * 5 && fresh.empty(); ++i) {
      if (i) RecordSleepMs(200);
      for (const std::string& n : FilesMatching(dir, re))
        if (std::find(before.begin(), before.end(), n) == before.end()) fresh.push_back(n);
    }
    return fresh;
  }

  virtual std::string ExtraCfg() const { return ""; }

  std::string backup_;
};

// The pause lengthened to 6 s: a loaded machine takes longer than 2 s to
// unmount and mount the card again through the board's tools, and the
// short pull then takes the backup road instead.
class RecordShortPullTest : public RecordBackupTest {
 protected:
  std::string ExtraCfg() const override { return "cardpausems=6000\n"; }
};

// Back within the pause: no backup file is made; the recording goes on in
// the same file, whose tail the writer rewrote from memory, and it plays
// whole once its segment closes. A machine that still takes longer than the
// pause to mount the card again (the recording then goes to a backup file)
// tries the pull again.
TEST_F(RecordShortPullTest, ACardBackWithinThePauseContinuesTheSameFile) {
  std::string resumed;
  int missed = 0;
  for (int attempt = 0; attempt < 6 && resumed.empty(); ++attempt) {
    const std::string time = OpenRecording(8);
    ASSERT_FALSE(time.empty()) << app_.Output();
    const std::vector<std::string> backupsBefore = FilesMatching(backup_, std::regex("F_.*\\.mp4"));
    ASSERT_TRUE(Card("remove"));
    ASSERT_TRUE(Card("insert"));
    const std::regex closed(time + "_[1-9][0-9]*\\.mp4");
    for (int i = 0; i < 600 && resumed.empty(); ++i, RecordSleepMs(200)) {
      if (FilesMatching(backup_, std::regex("F_.*\\.mp4")) != backupsBefore) {
        ++missed;  // mounted again after the pause: that is the backup road
        break;
      }
      const std::vector<std::string> names = FilesMatching(video_, closed);
      if (!names.empty()) resumed = names[0];
    }
  }
  if (resumed.empty() && missed == 6) GTEST_SKIP() << "this machine never mounted the card within the pause";
  ASSERT_FALSE(resumed.empty()) << app_.Output();
  const RecordProbe p = RecordProbeFile(video_ + "/" + resumed);
  EXPECT_GE(p.video, 900) << resumed;
  EXPECT_LT(p.video, 930) << resumed;
  EXPECT_GE(p.audio, 400) << resumed << ": sound over the whole segment";
  EXPECT_EQ("", p.errors) << resumed;
}

// Gone past the pause: the recording continues in backup storage, starting
// with frames recorded before the pull; when the card returns the backup
// file closes with a header of its own frames and recording goes back to
// the card.
TEST_F(RecordBackupTest, ACardGoneLongerContinuesInABackupFileThatPlays) {
  const std::string time = OpenRecording(10);
  ASSERT_FALSE(time.empty()) << app_.Output();
  // Backup files an earlier test of the suite left are not this pull's.
  const std::vector<std::string> closedBefore = FilesMatching(backup_, kClosedBackup);
  ASSERT_TRUE(Card("remove"));
  const std::vector<std::string> open = Wait(backup_, kOpenBackup, 1, 30);
  ASSERT_EQ(1u, open.size()) << app_.Output();
  // It starts with frames from before the pull.
  EXPECT_GE(open[0].substr(2, 14), time);
  RecordSleepMs(4000);
  ASSERT_TRUE(Card("insert"));
  const std::vector<std::string> closed = WaitNew(backup_, kClosedBackup, closedBefore, 120);
  ASSERT_EQ(1u, closed.size()) << app_.Output();
  const RecordProbe p = ProbeBackup(closed[0]);
  // Frames from the ring (up to 200, from a key frame) and live ones after.
  EXPECT_GE(p.video, 100) << closed[0];
  EXPECT_GT(p.audio, 0) << closed[0];
  EXPECT_EQ(163090, p.firstPos) << closed[0] << ": the samples follow the header";
  EXPECT_EQ("", p.errors) << closed[0];
  // The next recording is on the card again.
  const std::vector<std::string> later = Wait(video_, kOpenName, 1, 60);
  ASSERT_FALSE(later.empty());
  EXPECT_GT(later[0].substr(0, 14), time);
}

// Twenty pulls of random length while recording: the program stays up,
// every recording closed before is still there and plays, and the backup
// files of the long pulls play.
TEST_F(RecordBackupTest, TwentyPullsLoseNoClosedFileAndTheBackupsPlay) {
  std::mt19937 rng(51);
  const std::vector<std::string> closedBefore = Wait(video_, kClosedName, 1, 300);
  ASSERT_FALSE(closedBefore.empty()) << app_.Output();
  // Backups an earlier test of the suite left are not checked again.
  const std::string onCard = video_ + "/backup";
  const std::regex cardBackup("B_[0-9]{14}_[1-9][0-9]*\\.mp4");
  const std::vector<std::string> cardBefore = FilesMatching(onCard, cardBackup);
  const std::vector<std::string> backupBefore = FilesMatching(backup_, kClosedBackup);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(Card("remove")) << i;
    // Short pulls end within the pause, long ones go to backup storage.
    RecordSleepMs(i % 2 == 0 ? 300 + static_cast<int>(rng() % 500) : 2500 + static_cast<int>(rng() % 2000));
    ASSERT_TRUE(Card("insert")) << i;
    RecordSleepMs(1000 + static_cast<int>(rng() % 2000));
    ASSERT_TRUE(Alive()) << i << app_.Output();
  }
  // Recording settles on the card.
  ASSERT_FALSE(Wait(video_, kOpenName, 1, 60).empty()) << app_.Output();
  ASSERT_TRUE(Alive());
  for (const std::string& n : closedBefore) {
    const RecordProbe p = RecordProbeFile(video_ + "/" + n);
    EXPECT_GT(p.video, 0) << n << " lost or broken";
    EXPECT_EQ("", p.errors) << n;
  }
  // Finished backups are copied onto the card ("B_") once it is back, and
  // leave the backup storage.
  ASSERT_FALSE(WaitNew(onCard, cardBackup, cardBefore, 120).empty()) << app_.Output();
  auto earlier = [&](const std::string& n) {
    const std::string f = "F" + n.substr(1);
    return std::find(cardBefore.begin(), cardBefore.end(), "B" + n.substr(1)) != cardBefore.end() ||
           std::find(backupBefore.begin(), backupBefore.end(), f) != backupBefore.end();
  };
  // A backup leaves the backup storage once its copy is whole: the copies
  // in progress end (one that never leaves is judged where it is).
  WaitUntil([&] {
    for (const std::string& n : FilesMatching(backup_, kClosedBackup))
      if (!earlier(n)) return false;
    return true;
  }, 120, 200);
  std::vector<std::pair<std::string, RecordProbe>> probes;
  for (const std::string& n : FilesMatching(onCard, cardBackup))
    if (!earlier(n)) probes.emplace_back(onCard + "/" + n, RecordProbeFile(onCard + "/" + n));
  for (const std::string& n : FilesMatching(backup_, kClosedBackup))
    if (!earlier(n)) probes.emplace_back(n, ProbeBackup(n));
  for (const auto& [path, p] : probes) {
    EXPECT_GT(p.video, 0) << path;
    EXPECT_EQ(163090, p.firstPos) << path;
    EXPECT_EQ("", p.errors) << path;
  }
}
