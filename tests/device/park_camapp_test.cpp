// Parking in the whole program on the simulated board: with the parking
// switch on, the ignition off moves the camera into parking, where the
// recorder writes a time-lapse file at the parking frame rate and a jolt is
// a collision event whose photo ends parking; the ignition on brings loop
// recording back, and the closed time-lapse file plays.
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/board.h"
#include "support/board_fixture.h"
#include "support/command_output.h"
#include "support/mempool_report.h"
#include "support/wait_until.h"

namespace {

class ParkCamappTest : public CamappOnBoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    UseSmallPicture(root_);  // the picture is not looked at
  }
  // Waits until the video folder holds a name matching re that is not in
  // `except`; that name, or "" when the time ran out.
  std::string WaitNew(const std::regex& re, int seconds, const std::vector<std::string>& except = {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      for (const std::string& n : FilesMatching(Path("/mnt/sd/DCIM/200video"), re)) {
        bool old = false;
        for (const std::string& e : except) old = old || e == n;
        if (!old) return n;
      }
      if (std::chrono::steady_clock::now() >= end) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
  std::string Sql(const std::string& statement) const {
    return CommandOutput("sqlite3 '" + Path("/usr/cfg/log.db") + "' \"" + statement + "\"");
  }
  // Waits until the statement answers want (the log has its own task).
  std::string SqlBecomes(const std::string& statement, const std::string& want) {
    std::string got;
    for (int i = 0; i < 60 && (got = Sql(statement)) != want; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    return got;
  }
};

TEST_F(ParkCamappTest, IgnitionOffRecordsTimeLapseUntilTheIgnitionComesBack) {
  ASSERT_TRUE(app_.Start(root_));
  const std::regex openLoop("[0-9]{14}_0\\.mp4");
  // Pre-creation of the pool files comes first on a fresh card.
  const std::string loop = WaitNew(openLoop, 240);
  ASSERT_FALSE(loop.empty()) << app_.Output();

  // Parking records one frame per second (parking frame rate 1 of the
  // sensor's 30): the open time-lapse file's name carries 30 / 1.
  ASSERT_TRUE(WaitStill()) << app_.Output();
  ASSERT_EQ(RunBoard("acc off"), "");
  const std::string lapse = WaitNew(std::regex("S_[0-9]{14}_0_30\\.mp4"), 60);
  ASSERT_FALSE(lapse.empty()) << app_.Output();
  EXPECT_TRUE(app_.WaitFor("Start TimeLapseVideo ok.")) << app_.Output();
  // A few frames at one a second: the main stream takes one buffer each.
  ShellClient shell(static_cast<uint16_t>(BOARD_PORT_TELNET + app_.PortOffset()));
  ASSERT_TRUE(shell.Logon());
  const uint64_t parked = MempoolTaken(shell).first;
  EXPECT_TRUE(WaitUntil([&] { return MempoolTaken(shell).first >= parked + 5; }, 120, 500)) << app_.Output();
  EXPECT_EQ(Sql("select count(*) from log where event_type=11 and event like 'ST_E_SENCE_NORMAL->ST_E_SENCE_PARKING %';"
                "select count(*) from log where event_type=11;"),
            "1\n1\n");

  ASSERT_EQ(RunBoard("acc on"), "");
  const std::string closed = WaitNew(std::regex("S_" + lapse.substr(2, 14) + "_[1-9][0-9]*_30\\.mp4"), 60);
  ASSERT_FALSE(closed.empty()) << app_.Output();
  EXPECT_FALSE(WaitNew(openLoop, 60, {loop}).empty()) << "loop recording again";
  const std::string frames = CommandOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                           "stream=codec_name,nb_read_frames -of csv=p=0 '" +
                                           Path("/mnt/sd/DCIM/200video/") + closed + "'");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(frames, m, std::regex("^h264,([0-9]+)"))) << closed << ": " << frames;
  EXPECT_GE(std::stoi(m[1]), 4) << closed;

  // Parked again, a jolt is a collision event: its photo is named after the
  // time-lapse file with the frames written so far (kind X: not the normal
  // frame rate), and tells the scene machine the car moved, which ends
  // parking: loop recording comes back though the ignition is still off.
  const std::vector<std::string> loops = FilesMatching(Path("/mnt/sd/DCIM/200video"), openLoop);
  const size_t normal = app_.Output().size();
  ASSERT_EQ(RunBoard("acc off"), "");
  const std::string lapse2 = WaitNew(std::regex("S_[0-9]{14}_0_30\\.mp4"), 60, {lapse});
  ASSERT_FALSE(lapse2.empty()) << app_.Output();
  // The photo goes into a file of the photo pool, made after the video pool.
  for (int i = 0; i < 240 && FilesMatching(Path("/mnt/sd/DCIM/201photo/tmp"), std::regex(".*_T\\.jpg")).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The jolt comes once parking is set up.
  ASSERT_TRUE(app_.WaitFor(">>>ST_ChangeMode End..", 60000, normal)) << app_.Output();
  ASSERT_EQ(RunBoard("shake 9000"), "");
  EXPECT_EQ(SqlBecomes("select count(*) from log where event_type=5 and event='GEvent';", "1\n"), "1\n");
  const std::regex photo("G_" + lapse2.substr(2, 14) + "_[0-9]{4}_X\\.jpg");
  std::vector<std::string> photos;
  for (int i = 0; i < 120 && photos.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    photos = FilesMatching(Path("/mnt/sd/DCIM/201photo"), photo);
  }
  EXPECT_EQ(photos.size(), 1u) << app_.Output();
  EXPECT_EQ(SqlBecomes("select count(*) from log where event_type=11 and event like "
                       "'ST_E_SENCE_PARKING->ST_E_SENCE_NORMAL %Signal(2 1)';",
                       "1\n"),
            "1\n");
  EXPECT_FALSE(WaitNew(openLoop, 60, loops).empty()) << "loop recording after the collision";
}

}  // namespace
