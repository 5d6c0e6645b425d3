// Drive: the camera boots without a card, the driver inserts one and
// recording starts by itself. Segments are cut short (90 frames, 3 s at
// 30 fps) through the board's record.cfg. Each closed segment is in the
// front camera's folder under its "<time>_<seconds>.mp4" name, ffprobe reads
// H.264 at the size and rate the app is told and AAC at 16 kHz mono, and the
// app's playback list shows it. The default model has one camera; the rear
// input produces no frames on this board, so there is no rear segment.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "scenario/scenario_fixture.h"

namespace {

class DriveScenario : public ScenarioTest {};

TEST_F(DriveScenario, CardInsertedRecordingStartsAndTheAppListsPlayableSegments) {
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
  for (const std::string& name : closed) {
    SCOPED_TRACE(name);
    const auto s = Streams(Path("/mnt/sd/DCIM/200video/" + name),
                           "codec_name,width,height,r_frame_rate,sample_rate,channels,duration,nb_frames");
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
  const double frame = 1024.0 / 16000 + 1.0 / 30;
  std::string durations;
  EXPECT_TRUE(Until(180, [&] {
    durations.clear();
    for (const std::string& name : CardFiles("/mnt/sd/DCIM/200video", kClosedVideo)) {
      const auto s = Streams(Path("/mnt/sd/DCIM/200video/" + name), "duration,nb_frames");
      if (s.size() != 2) continue;
      const double video = std::atof(s[0].at("duration").c_str()), audio = std::atof(s[1].at("duration").c_str());
      const double span = std::atoi(s[0].at("nb_frames").c_str()) / 30.0;
      if (std::fabs(audio - video) <= frame && std::fabs(video - span) < 1e-5) return true;
      durations += name + ": video " + s[0].at("duration") + " s, audio " + s[1].at("duration") + " s\n";
    }
    return false;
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
}

}  // namespace
