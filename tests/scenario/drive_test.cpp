// Drive: the camera boots without a card, the driver inserts one and
// recording starts by itself. Segments are cut short (90 frames, 3 s at
// 30 fps) through the board's record.cfg. Each closed segment is in the
// front camera's folder under its "<time>_<seconds>.mp4" name, ffprobe reads
// H.264 at the size and rate the app is told and AAC at 16 kHz mono, and the
// app's playback list shows it. The default model has one camera; the rear
// input produces no frames on this board, so there is no rear segment.
//
// Event, in the same run: a shake above the G-sensor threshold stores an
// event photo and locks an event clip around it. The app finds both in its
// event list; the photo it downloads is the card's file byte for byte, and
// the clip, cut on demand from the loop recordings, carries their video
// frames unchanged.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/board.h"
#include "scenario/scenario_fixture.h"
#include "support/app_client.h"
#include "support/command_output.h"

namespace {

class DriveScenario : public ScenarioTest {
 protected:
  // Downloads /<name> from the app's HTTP server into file; the status.
  std::string Download(const std::string& name, const std::string& file) {
    return CommandOutput("curl -s --max-time 120 -b " + jar_ + " -o '" + file + "' -w '%{http_code}' 'http://127.0.0.1:" +
                         std::to_string(Port(BOARD_PORT_HTTP)) + "/" + name + "'");
  }
  // 14-digit time text plus seconds.
  static std::string TimeText(const std::string& digits, int seconds) {
    std::tm t{};
    strptime(digits.c_str(), "%Y%m%d%H%M%S", &t);
    const time_t later = timegm(&t) + seconds;
    char out[16];
    std::strftime(out, sizeof out, "%Y%m%d%H%M%S", gmtime_r(&later, &t));
    return out;
  }
  // Whether a segment's streams (duration, nb_frames) were recorded at full
  // rate: the two streams differ by less than frame and the video's frames
  // span exactly their count at 30 fps.
  static bool FullRate(const std::vector<std::map<std::string, std::string>>& s, double frame) {
    if (s.size() != 2) return false;
    const double video = std::atof(s[0].at("duration").c_str()), audio = std::atof(s[1].at("duration").c_str());
    const double span = std::atoi(s[0].at("nb_frames").c_str()) / 30.0;
    return std::fabs(audio - video) <= frame && std::fabs(video - span) < 1e-5;
  }
};

TEST_F(DriveScenario, CardInsertedRecordingStartsTheAppListsPlayableSegmentsAndAShakeLocksAnEvent) {
  WriteFile(Path("/usr/cfg/record.cfg"), "segmentframes=90\n");
  ASSERT_EQ(RunBoard("sd remove"), "");
  ASSERT_TRUE(StartAndServe());
  ASSERT_FALSE(Login().empty()) << app_.Output();
  // Without a card the app is told there is none to record on.
  EXPECT_EQ(Data(App("API_GetStorageInfo"), ".sdcapacity"), "0");
  EXPECT_TRUE(CardFiles("/mnt/sd/DCIM/200video", kClosedVideo).empty());

  ASSERT_EQ(RunBoard("sd insert"), "");
  std::vector<std::string> closed;
  ASSERT_TRUE(Until(300, [&] { return (closed = CardFiles("/mnt/sd/DCIM/200video", kClosedVideo)).size() >= 3; }))
      << app_.Output();

  // The app comes back (its session may have expired meanwhile, as an idle
  // one does) and asks what the streams are.
  ASSERT_FALSE(Login().empty()) << app_.Output();
  const std::string cap = App("APP_AvCapReq");
  const std::string pixel = Jq(cap, ".data.bs_pixel"), fps = Jq(cap, ".data.bs_frmrate");
  ASSERT_EQ(pixel, "1920x1080") << cap;
  ASSERT_EQ(fps, "30") << cap;
  EXPECT_EQ(Jq(cap, ".data.aud_samplerate"), "16000") << cap;

  // Every closed segment: H.264 at the size and rate the app is told, AAC
  // 16 kHz mono, 90 frames and on to the GOP's end (30 frames): the IDR the
  // recorder asks for at a file's start shifts the GOP when the recorder
  // runs behind the encoder, and the cut then waits up to 29 frames more.
  // They span at least their count at 30 fps (more when the loaded input
  // dropped frames, see below).
  const double frame = 1024.0 / 16000 + 1.0 / 30;
  std::set<std::string> probed;
  bool fullRate = false;
  std::string durations;
  for (const std::string& name : closed) {
    SCOPED_TRACE(name);
    const auto s = Streams(Path("/mnt/sd/DCIM/200video/" + name),
                           "codec_name,width,height,r_frame_rate,sample_rate,channels,duration,nb_frames");
    probed.insert(name);
    fullRate = fullRate || FullRate(s, frame);
    if (s.size() == 2) durations += name + ": video " + s[0].at("duration") + " s, audio " + s[1].at("duration") + " s\n";
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].at("codec_name"), "h264");
    EXPECT_EQ(s[0].at("width") + "x" + s[0].at("height"), pixel);
    EXPECT_EQ(s[0].at("r_frame_rate"), fps + "/1");
    const int frames = std::atoi(s[0].at("nb_frames").c_str());
    EXPECT_GE(frames, 90);
    EXPECT_LT(frames, 120);
    EXPECT_GE(std::atof(s[0].at("duration").c_str()), frames / 30.0 - 1e-6) << s[0].at("duration");
    EXPECT_EQ(s[1].at("codec_name"), "aac");
    EXPECT_EQ(s[1].at("sample_rate"), "16000");
    EXPECT_EQ(s[1].at("channels"), "1");
  }

  // A cut falls between frames of both kinds, so the two streams of a
  // segment differ by less than one AAC frame (64 ms) and one video frame.
  // On a loaded machine the simulated input drops frames, as the chip's
  // input does when its encoder falls behind, and the segment's video then
  // covers more time than its 3 s of frames while the audio does not drop:
  // such segments are passed over until one was recorded at full rate: its
  // frames span exactly their count at 30 fps.
  // A closed segment never changes: each is read once, the first ones by the
  // checks above.
  EXPECT_TRUE(Until(180, [&] {
    for (const std::string& name : CardFiles("/mnt/sd/DCIM/200video", kClosedVideo)) {
      if (fullRate) break;
      if (!probed.insert(name).second) continue;
      const auto s = Streams(Path("/mnt/sd/DCIM/200video/" + name), "duration,nb_frames");
      fullRate = FullRate(s, frame);
      if (s.size() == 2) durations += name + ": video " + s[0].at("duration") + " s, audio " + s[1].at("duration") + " s\n";
    }
    return fullRate;
  })) << durations;

  // The app's playback list shows every closed segment with its span.
  std::string list;
  ASSERT_TRUE(Until(60, [&] {
    list = App("APP_PlaybackListReq");
    for (const std::string& name : closed)
      if (Data(list, "[.file[] | select(.name == \"" + name + "\")] | length") != "1") return false;
    return true;
  })) << list;
  for (const std::string& name : closed)
    EXPECT_EQ(Data(list, ".file[] | select(.name == \"" + name + "\") | (.endtime|tonumber) - (.starttime|tonumber)"),
              std::to_string(std::atoi(name.c_str() + 15)))
        << name;

  // Event: the driver's car is jolted (9 g, far above the threshold). The
  // event photo appears in the photo folder.
  const std::string photos = "/mnt/sd/DCIM/201photo";
  const std::regex eventPhoto("G_[0-9]{14}_[0-9]{4}_L\\.jpg");
  ASSERT_TRUE(CardFiles(photos, eventPhoto).empty());
  ASSERT_EQ(RunBoard("shake 9000"), "");
  std::vector<std::string> stored;
  ASSERT_TRUE(Until(90, [&] { return !(stored = CardFiles(photos, eventPhoto)).empty(); })) << app_.Output();
  ASSERT_EQ(stored.size(), 1u);
  const std::string photo = stored[0];

  // Once its group closes the app's event list shows the photo (a G-sensor
  // event, type 0) with the clip locked for it.
  ASSERT_FALSE(Login().empty()) << app_.Output();
  const std::string entry = ".event[] | select(.imgname == \"" + photo + "\")";
  std::string events, clip;
  ASSERT_TRUE(Until(120, [&] {
    events = App("APP_EventListReq");
    clip = Data(events, entry + " | .bvideoname");
    return !clip.empty();
  })) << events;
  EXPECT_EQ(Data(events, entry + " | .eventtype"), "0") << events;
  std::smatch span;
  ASSERT_TRUE(std::regex_match(clip, span, std::regex("G_[0-9]{14}_([0-9]+)_([0-9]+)\\.mp4"))) << clip;

  // The photo downloads as the card holds it (its data, without the pool
  // file's length trailer), byte for byte, and is a JPEG.
  const std::string got = Path("/tmp/event.jpg"), card = Path("/tmp/event-card.jpg");
  ASSERT_EQ(Download(photo, got), "200");
  WriteFile(card, CardFileData(Path(photos + "/" + photo)));
  EXPECT_EQ(CommandOutput("cmp '" + got + "' '" + card + "' && echo same"), "same\n");
  const auto jpeg = Streams(got, "codec_name");
  ASSERT_EQ(jpeg.size(), 1u);
  EXPECT_EQ(jpeg[0].at("codec_name"), "mjpeg");

  // The clip is cut on demand from the recordings its span touches; once a
  // recording that begins after the span is closed, all of them are on the
  // card. A recording that would give it fewer than 60 frames is left out
  // (less than 2 s at either end), the start goes back to a key frame (at
  // most 1 s) and a span that reaches a recording's end takes the frames of
  // its last started second (the index keeps whole seconds): at most 2 s
  // more than the span.
  const std::string after = TimeText(clip.substr(2, 14), std::stoi(span[1]) + std::stoi(span[2]));
  ASSERT_TRUE(Until(120, [&] {
    const auto names = CardFiles("/mnt/sd/DCIM/200video", kClosedVideo);
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.substr(0, 14) >= after; });
  })) << app_.Output();
  const std::string mp4 = Path("/tmp/event.mp4");
  ASSERT_FALSE(Login().empty()) << app_.Output();  // the wait may outlast an idle session
  ASSERT_TRUE(Until(60, [&] { return Download(clip, mp4) == "200"; })) << app_.Output();
  const auto streams = Streams(mp4, "codec_name,duration");
  ASSERT_EQ(streams.size(), 2u) << clip;
  EXPECT_EQ(streams[0].at("codec_name"), "h264");
  EXPECT_EQ(streams[1].at("codec_name"), "aac");
  const double length = std::stod(span[2]), seconds = std::atof(streams[0].at("duration").c_str());
  EXPECT_GE(seconds, std::max(1.0, length - 4)) << clip;
  EXPECT_LE(seconds, length + 2) << clip;
  std::vector<std::string> names = CardFiles("/mnt/sd/DCIM/200video", kClosedVideo);
  std::sort(names.begin(), names.end());  // by start time
  std::string recorded;
  for (const std::string& name : names) recorded += FrameHashes(Path("/mnt/sd/DCIM/200video/" + name));
  const std::string hashes = FrameHashes(mp4);
  ASSERT_FALSE(hashes.empty());
  EXPECT_NE(recorded.find(hashes), std::string::npos) << clip << " frames:\n" << hashes;
}

}  // namespace
