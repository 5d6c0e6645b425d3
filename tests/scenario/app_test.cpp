// App: the phone app (tests/scenario/phone_app.py, python3's standard
// library only) uses the camera while it records 3 s segments: refusals that
// change nothing, login, a saved setting, 10 s of live view, the event of a
// button photo on the message channel, a time range as one MP4, a deletion,
// a format and a reboot, after which the setting is still saved and the app
// logs out. What it kept and what the card holds
// are checked here from outside (ffprobe, xmllint, the card's folder).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "platform/board.h"
#include "scenario/scenario_fixture.h"
#include "support/command_output.h"
#include "support/host_run.h"

namespace {

class AppScenario : public ScenarioTest {
 protected:
  // Runs a phase of the phone app while camapp's console is read on; its
  // exit status, *log what it printed.
  int Phone(const std::string& phase, std::string* log) {
    const std::vector<std::string> argv = {
        "python3", std::string(CAM_SOURCE_DIR) + "/tests/scenario/phone_app.py",
        "--http",  std::to_string(Port(BOARD_PORT_HTTP)),
        "--video", std::to_string(Port(BOARD_PORT_VIDEO)),
        "--msg",   std::to_string(Port(BOARD_PORT_MSG)),
        "--out",   out_,
        phase};
    auto run = std::async(std::launch::async, [argv, log] { return HostRun(argv, log); });
    bool pressed = false;
    while (run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      // The driver presses the snapshot button once the app listens on the
      // message channel.
      if (!pressed && ::access((out_ + "/msg-ready").c_str(), F_OK) == 0) pressed = RunBoard("button").empty();
      Pump(200);
    }
    const int status = run.get();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Setting(const std::string& key) const {
    return CommandOutput("xmllint --xpath 'string(//val[@name=\"" + key + "\"])' " + Path("/usr/cfg/configparam.xml"));
  }
  std::string out_;
};

TEST_F(AppScenario, PhoneAppSessionSettingsLiveViewRangeDeleteFormatRebootLogout) {
  out_ = Path("/tmp/phone");
  ::mkdir(out_.c_str(), 0755);
  WriteFile(Path("/usr/cfg/record.cfg"), "segmentframes=90\n");
  UseSmallPicture(root_);  // the picture is not looked at
  ASSERT_TRUE(StartAndServe());
  // Recordings to list, join and delete.
  ASSERT_TRUE(Until(300, [&] { return CardFiles("/mnt/sd/DCIM/200video", kClosedVideo).size() >= 4; }))
      << app_.Output();

  std::string log;
  ASSERT_EQ(Phone("first", &log), 0) << log << app_.Output();
  EXPECT_EQ(Setting("media.speakervlaue"), "55\n");

  // The event the message channel brought named the button's photo, which
  // the app downloaded: a JPEG picture.
  const auto photo = Streams(out_ + "/event.jpg", "codec_name");
  ASSERT_EQ(photo.size(), 1u) << log;
  EXPECT_EQ(photo[0].at("codec_name"), "mjpeg");

  // The live view is H.264 that ffprobe reads, frame for frame.
  const auto live = Streams(out_ + "/live.h264", "codec_name,width,height");
  ASSERT_EQ(live.size(), 1u) << log;
  EXPECT_EQ(live[0].at("codec_name"), "h264");
  // The time range is one MP4 of both recordings' video and audio.
  const auto range = Streams(out_ + "/range.mp4", "codec_name,duration");
  ASSERT_EQ(range.size(), 2u) << log;
  EXPECT_EQ(range[0].at("codec_name"), "h264");
  EXPECT_EQ(range[1].at("codec_name"), "aac");
  // The range starts at the key frame before its start and ends with the
  // GOP after its end.
  const double seconds = std::atof(ReadFile(out_ + "/range.txt").c_str());
  EXPECT_GE(std::atof(range[0].at("duration").c_str()), seconds - 1) << log;
  EXPECT_LE(std::atof(range[0].at("duration").c_str()), seconds + 2) << log;
  // The deleted recording and, after the format, every earlier one are off
  // the card.
  std::string deleted = ReadFile(out_ + "/deleted.txt");
  deleted = deleted.substr(0, deleted.find('\n'));
  ASSERT_FALSE(deleted.empty()) << log;
  for (const std::string& name : CardFiles("/mnt/sd/DCIM/200video", kClosedVideo))
    EXPECT_GT(name.substr(0, 14), deleted.substr(0, 14)) << name << " outlived the format";

  // The reboot ends the program; the board starts it again.
  ASSERT_TRUE(Until(120, [&] { return ReadFile(Path("/board/state/restart")).find("reboot") != std::string::npos; }))
      << log << app_.Output();
  app_.Stop();
  ASSERT_TRUE(StartAndServe());
  log.clear();
  EXPECT_EQ(Phone("again", &log), 0) << log << app_.Output();
}

}  // namespace
