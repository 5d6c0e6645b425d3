// Card pulls on a camera without backup storage. A pull ends the recording
// on the card. When the card is back and scanned before the writer closed
// the recording, the scan leaves the file to its writer: the recording
// closes under its length, plays and stays in the app's list. A recording
// that a pull ends leaves no side-car folder behind.
#include <algorithm>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/board.h"
#include "record/record_board.h"
#include "support/app_client.h"
#include "support/command_output.h"
#include "support/host_run.h"

namespace {

const std::regex kOpenSegment("([0-9]{14})_0\\.mp4");
const std::regex kSideCar("[0-9]{14}");

class RecordPullTest : public RecordBoardTest {
 protected:
  // The time of the open recording once it has run a few seconds (a pull
  // then lands inside it); "" when none opens.
  std::string OpenRecording() {
    const std::vector<std::string> open = Wait(video_, kOpenSegment, 1, 240);
    if (open.empty()) return "";
    RecordSleepMs(3000);
    const std::vector<std::string> now = FilesMatching(video_, kOpenSegment);
    return now.empty() ? "" : std::max_element(now.begin(), now.end())->substr(0, 14);
  }
  // Side-car folders in the board's temporary folder.
  std::set<std::string> SideCars() const {
    const std::vector<std::string> names = FilesMatching(Path("/tmp"), kSideCar);
    return {names.begin(), names.end()};
  }
  // Waits until the only side-car folders left are those of open
  // recordings (a closed recording's folder goes into its archive within
  // seconds); false with the others in *left.
  bool NoSideCarButTheOpen(std::set<std::string>* left) {
    for (int i = 0; i < 120; ++i, RecordSleepMs(500)) {
      *left = SideCars();
      for (const std::string& o : FilesMatching(video_, kOpenSegment)) left->erase(o.substr(0, 14));
      if (left->empty()) return true;
    }
    return false;
  }
  // Names in the app's playback list.
  std::string AppList(AppClient& app) {
    std::string out;
    const std::string reply = Path("/tmp/list.json");
    WriteFile(reply, app.Cmd("APP_PlaybackListReq"));
    HostRun({"jq", "-r", ".data | fromjson | .file[].name", reply}, &out);
    return out;
  }
};

// The card is pulled for half a second while the writer is inside a slow
// write: the card is back and scanned before the recording, which the pull
// ended, is closed. (A recording closed while the card is out keeps only
// what its header described before: that is the start-up repair's part.)
TEST_F(RecordPullTest, AShortPullLosesNoRecording) {
  ASSERT_TRUE(StartRecording("", "segmentframes=900\n"));
  AppClient app(BOARD_PORT_HTTP + app_.PortOffset(), Path("/tmp/app.jar"));
  ASSERT_TRUE(app.Login(120)) << app_.Output();
  std::mt19937 rng(std::random_device{}());
  for (int pull = 0; pull < 3; ++pull) {
    SCOPED_TRACE("pull " + std::to_string(pull));
    const std::string time = OpenRecording();
    ASSERT_FALSE(time.empty()) << app_.Output();
    // The writer takes its next block (a block holds well under 2 s of
    // recording) into an 8 s write.
    ASSERT_TRUE(Card("fault slow_ms 8000"));
    RecordSleepMs(2000);
    ASSERT_TRUE(Card("remove"));
    RecordSleepMs(500 + std::uniform_int_distribution<int>(0, 100)(rng));
    ASSERT_TRUE(Card("insert"));
    ASSERT_TRUE(Card("fault slow_ms 0"));
    // The recording closes under the length its header gives, plays and is
    // in the app's list. (The slow write makes the recorder drop video
    // frames while the ring fills: fewer than the name's seconds hold.)
    const std::regex closed(time + "_([1-9][0-9]*)\\.mp4");
    const std::vector<std::string> names = Wait(video_, closed, 1, 180);
    ASSERT_EQ(names.size(), 1u) << app_.Output();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(names[0], m, closed));
    const RecordProbe p = RecordProbeFile(video_ + "/" + names[0]);
    EXPECT_GE(p.video, 30) << names[0];
    EXPECT_EQ(p.errors, "") << names[0];
    std::string list;
    for (int i = 0; i < 60 && list.find(names[0]) == std::string::npos; ++i) {
      if (i) RecordSleepMs(500);
      list = AppList(app);
    }
    EXPECT_NE(list.find(names[0]), std::string::npos) << list;
  }
}

// A pull of seconds ends the recording: the blocks the writer had to write
// meanwhile failed. The recording's side-car folder goes with it.
TEST_F(RecordPullTest, RecordingsAPullEndsLeaveNoSideCar) {
  ASSERT_TRUE(StartRecording("", "segmentframes=900\n"));
  for (int pull = 0; pull < 3; ++pull) {
    SCOPED_TRACE("pull " + std::to_string(pull));
    const std::string time = OpenRecording();
    ASSERT_FALSE(time.empty()) << app_.Output();
    ASSERT_EQ(SideCars().count(time), 1u);
    ASSERT_TRUE(Card("remove"));
    RecordSleepMs(3000);
    ASSERT_TRUE(Card("insert"));
    // Recording starts again in a new file.
    bool again = false;
    for (int i = 0; i < 900 && !again; ++i, RecordSleepMs(200)) {
      for (const std::string& o : FilesMatching(video_, kOpenSegment)) again = again || o.substr(0, 14) > time;
    }
    ASSERT_TRUE(again) << app_.Output();
  }
  std::set<std::string> left;
  EXPECT_TRUE(NoSideCarButTheOpen(&left)) << *left.begin();
}

}  // namespace
