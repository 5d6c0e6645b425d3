// Park: with parking recording switched on (the default setting), the
// ignition off moves the camera into parking recording (time-lapse files),
// the ignition on back to loop recording; losing external power then closes
// the last video, sends the power-off pulses to the power controller and
// ends in the quiet reboot. Seen from outside: the card's files, the log
// database, the board's register log and its reboot tool.
#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "scenario/scenario_fixture.h"
#include "support/command_output.h"

namespace {

constexpr unsigned kRequestLine = 0x20190020;  // the power controller's request line

class ParkScenario : public ScenarioTest {
 protected:
  std::string Sql(const std::string& statement) const {
    return CommandOutput("sqlite3 '" + Path("/usr/cfg/log.db") + "' \"" + statement + "\"");
  }
  std::vector<std::string> Videos(const std::regex& re) const { return CardFiles("/mnt/sd/DCIM/200video", re); }
  // A name in the video folder matching re that is not in old, or "".
  std::string NewVideo(const std::regex& re, const std::vector<std::string>& old = {}) const {
    for (const std::string& n : Videos(re))
      if (std::find(old.begin(), old.end(), n) == old.end()) return n;
    return "";
  }
  // Values written to the request line, oldest first.
  std::vector<unsigned> RequestLine() const {
    std::vector<unsigned> out;
    std::istringstream in(ReadFile(Path("/board/log/reg.log")));
    std::string line;
    double t;
    unsigned addr, value;
    while (std::getline(in, line))
      if (std::sscanf(line.c_str(), "%lf 0x%x 0x%x", &t, &addr, &value) == 3 && addr == kRequestLine)
        out.push_back(value);
    return out;
  }
  std::string Scenes() const { return Sql("select event from log where event_type=11 order by id;"); }
};

TEST_F(ParkScenario, IgnitionMovesParkingAndPowerLossEndsInTheQuietReboot) {
  WriteFile(Path("/usr/cfg/record.cfg"), "segmentframes=300\n");
  UseSmallPicture(root_);  // the picture is not looked at
  ASSERT_TRUE(StartAndServe());
  ASSERT_EQ(CommandOutput("xmllint --xpath 'string(//val[@name=\"media.parkingswitch\"])' " +
                          Path("/usr/cfg/configparam.xml")),
            "1\n");
  std::string loop;
  ASSERT_TRUE(Until(240, [&] { return !(loop = NewVideo(kOpenVideo)).empty(); })) << app_.Output();

  // Ignition off: parking records one frame a second into an "S_" file
  // that plays at 30 frames a second.
  ASSERT_TRUE(WaitStill()) << app_.Output();
  ASSERT_EQ(RunBoard("acc off"), "");
  std::string lapse;
  ASSERT_TRUE(Until(60, [&] { return !(lapse = NewVideo(std::regex("S_[0-9]{14}_0_30\\.mp4"))).empty(); }))
      << app_.Output();
  EXPECT_TRUE(Videos(kOpenVideo).empty()) << "loop recording stopped while parked";
  ASSERT_TRUE(Until(10, [&] { return Scenes().find("ST_E_SENCE_NORMAL->ST_E_SENCE_PARKING ") != std::string::npos; }))
      << Scenes();
  Pump(4000);  // a few time-lapse frames

  // Ignition on: the time-lapse file closes and plays, loop recording is back.
  ASSERT_EQ(RunBoard("acc on"), "");
  std::string closedLapse;
  const std::regex lapseClosed("S_" + lapse.substr(2, 14) + "_[1-9][0-9]*_30\\.mp4");
  ASSERT_TRUE(Until(60, [&] { return !(closedLapse = NewVideo(lapseClosed)).empty(); })) << app_.Output();
  const auto lapseStreams = Streams(Path("/mnt/sd/DCIM/200video/" + closedLapse), "codec_name,r_frame_rate");
  ASSERT_FALSE(lapseStreams.empty()) << closedLapse;
  EXPECT_EQ(lapseStreams[0].at("codec_name"), "h264");
  EXPECT_EQ(lapseStreams[0].at("r_frame_rate"), "30/1");
  ASSERT_TRUE(Until(60, [&] { return !NewVideo(kOpenVideo, {loop}).empty(); })) << app_.Output();
  Pump(4000);  // a last video of some seconds (one under a second is not kept)
  EXPECT_NE(Scenes().find("ST_E_SENCE_PARKING->ST_E_SENCE_NORMAL "), std::string::npos) << Scenes();

  // External power lost: the segment being written is closed as the last
  // video, then the power-off pulses (ten low levels on the request line)
  // and, as the controller never cuts the supply here, the quiet reboot.
  // Ten-second segments: the loss falls into the open one.
  const std::vector<std::string> open = Videos(kOpenVideo);
  ASSERT_EQ(open.size(), 1u);
  ASSERT_EQ(RunBoard("usb off"), "");
  ASSERT_TRUE(Until(60, [&] { return Videos(kOpenVideo).empty(); })) << app_.Output();
  const std::string last = NewVideo(std::regex(open[0].substr(0, 14) + "_[1-9][0-9]*\\.mp4"));
  ASSERT_FALSE(last.empty()) << "the last video " << open[0] << " was not closed";
  const auto lastStreams = Streams(Path("/mnt/sd/DCIM/200video/" + last), "codec_name");
  ASSERT_EQ(lastStreams.size(), 2u) << last;
  EXPECT_EQ(lastStreams[0].at("codec_name"), "h264");
  EXPECT_EQ(lastStreams[1].at("codec_name"), "aac");
  ASSERT_TRUE(Until(90, [&] { return !ReadFile(Path("/board/state/restart")).empty(); })) << app_.Output();
  EXPECT_NE(ReadFile(Path("/board/state/restart")).find("reboot"), std::string::npos);
  size_t lows = 0;
  for (unsigned v : RequestLine()) lows += v == 0;
  EXPECT_EQ(lows, 10u);
  EXPECT_NE(Scenes().find("ST_E_SENCE_NORMAL->ST_E_SENCE_LASTVIDRCD Hot(0) Static(0) ACC(0) usb(1)"), std::string::npos)
      << Scenes();
  EXPECT_NE(Scenes().find("ST_E_SENCE_LASTVIDRCD->ST_E_SENCE_CLOSE "), std::string::npos) << Scenes();
  EXPECT_EQ(Sql("select count(*) from log where event_type=8 and event='Quiet reboot';"), "1\n");
}

}  // namespace
