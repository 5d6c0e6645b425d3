// The whole program records on a board: segments cut at the configured frame
// limit (shortened through "/usr/cfg/record.cfg"), closed, renamed to their
// length and readable by ffprobe with H.264 video and AAC audio.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/board.h"
#include "support/app_client.h"
#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/command_output.h"

namespace {

constexpr auto& List = FilesMatching;

}  // namespace

class RecordCamappTest : public CamappOnBoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    UseSmallPicture(root_);  // the picture is not looked at
  }
  // Waits until dir holds at least n names matching re.
  std::vector<std::string> WaitFiles(const std::string& dir, const std::regex& re, size_t n, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::string> names;
    while (std::chrono::steady_clock::now() < end) {
      names = List(dir, re);
      if (names.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return names;
  }
  // The quoted URL of a path on the program's HTTP port (the closing quote
  // left to the caller) and the curl options of the test's cookie jar.
  std::string Url(const std::string& path) const {
    return "'http://127.0.0.1:" + std::to_string(BOARD_PORT_HTTP + app_.PortOffset()) + "/" + path;
  }
  std::string Jar() const { return " -b '" + root_ + "/jar' -c '" + root_ + "/jar' "; }
  // The app's side of the HTTP interface, with the test's cookie jar.
  AppClient App() const { return AppClient(BOARD_PORT_HTTP + app_.PortOffset(), root_ + "/jar"); }
  // Logs the default app user in (the HTTP server may still be coming up);
  // the success answer, or "refused".
  std::string Login() { return App().Login() ? "{\"errcode\":0,\"data\":\"\"}" : "refused"; }
};

// 150 frames (5 s at 30 fps) per segment: closed files carry their length in
// the name and hold the frames the limit gives, with audio over the segment.
TEST_F(RecordCamappTest, SegmentsAreCutClosedRenamedAndPlay) {
  WriteFile(Path("/usr/cfg/record.cfg"), "segmentframes=150\n");
  ASSERT_TRUE(app_.Start(root_));
  const std::string dir = Path("/mnt/sd/DCIM/200video");
  const std::regex closedName("[0-9]{14}_[1-9][0-9]*\\.mp4");
  // Pre-creation of the pool files comes first on a fresh card.
  std::vector<std::string> closed = WaitFiles(dir, closedName, 1, 240);
  ASSERT_GE(closed.size(), 1u) << app_.Output();
  // An app logged in before a segment closes hears of it.
  const std::string url = Url("cmd.cgi?cmd=");
  const std::string jar = Jar();
  ASSERT_EQ("{\"errcode\":0,\"data\":\"\"}", Login());
  const std::vector<std::string> before = List(dir, closedName);
  closed = WaitFiles(dir, closedName, before.size() + 1, 120);
  std::string news;  // a segment closed after the login
  for (const std::string& n : closed)
    if (std::find(before.begin(), before.end(), n) == before.end()) news = n;
  ASSERT_FALSE(news.empty()) << app_.Output();
  // Between a cut and the next file's first frame no segment is open.
  EXPECT_FALSE(WaitFiles(dir, std::regex("[0-9]{14}_0\\.mp4"), 1, 30).empty()) << "an open segment";
  for (const std::string& name : closed) {
    const std::string probe = CommandOutput("ffprobe -v error -count_frames -show_entries "
                                            "stream=codec_name,nb_read_frames -of csv=p=0 '" + dir + "/" + name + "'");
    // The cut waits for the end of the GOP that reaches the limit.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(probe, m, std::regex("^h264,([0-9]+)\naac,([0-9]+)"))) << name << ": " << probe;
    EXPECT_GE(std::stoi(m[1]), 150) << name;
    EXPECT_LT(std::stoi(m[1]), 180) << name;
    EXPECT_GE(std::stoi(m[2]), 70) << name << ": audio over the segment";
    const int seconds = std::stoi(name.substr(15));
    EXPECT_GE(seconds, 4) << name;
    EXPECT_LE(seconds, 6) << name;
  }
  // The web task took the new recordings (4502) and told the app; on a
  // loaded machine the news may follow the file, so the mailbox is read
  // until it shows (each read hands over what waited).
  std::string mail;
  for (int i = 0; i < 120 && mail.find(news.substr(0, 14)) == std::string::npos; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    mail += CommandOutput("curl -s" + jar + url + "API_GetMailboxData'");
  }
  EXPECT_NE(std::string::npos, mail.find("MSG_PlaybackListUpdate")) << mail;
  EXPECT_NE(std::string::npos, mail.find(news.substr(0, 14))) << mail;
}


// Parking records time-lapse: one frame a second into "S_" files that hold
// video only and play at the sensor's 30 frames a second (speed factor 30
// in the name).
TEST_F(RecordCamappTest, ParkingRecordsTimeLapseVideoOnly) {
  WriteFile(Path("/usr/cfg/record.cfg"), "segmentframes=30\n");
  ASSERT_TRUE(app_.Start(root_));
  const std::string dir = Path("/mnt/sd/DCIM/200video");
  // Normal recording first (the pool files exist), then the ignition off.
  ASSERT_FALSE(WaitFiles(dir, std::regex("[0-9]{14}_[1-9][0-9]*\\.mp4"), 1, 240).empty()) << app_.Output();
  ASSERT_TRUE(WaitStill()) << app_.Output();
  ASSERT_EQ(0, std::system(("env -u CAMAPP_ROOT '" + std::string(CAM_BINARY_DIR) + "/camapp-board' --root '" + root_ +
                            "' acc off >/dev/null 2>&1").c_str()));
  std::vector<std::string> lapse = WaitFiles(dir, std::regex("S_[0-9]{14}_[1-9][0-9]*_30\\.mp4"), 1, 240);
  ASSERT_FALSE(lapse.empty()) << app_.Output();
  const std::string probe = CommandOutput("ffprobe -v error -count_frames -show_entries "
                                          "stream=codec_name,r_frame_rate,nb_read_frames -of csv=p=0 '" + dir + "/" +
                                          lapse[0] + "'");
  std::smatch m;
  // The audio track every file's header carries stays empty.
  ASSERT_TRUE(std::regex_match(probe, m, std::regex("h264,30/1,([0-9]+)\n(aac,0/0,(N/A|0)\n)?"))) << lapse[0] << ": "
                                                                                              << probe;
  // The cut waits for the end of the GOP that reaches the limit.
  EXPECT_GE(std::stoi(m[1]), 30);
  EXPECT_LT(std::stoi(m[1]), 60);
}

// Each closed recording gets its thumbnail archive beside it: the folder of
// preview snapshots taken while it recorded, which tar reads on the card and
// which the app downloads byte for byte; the G-sensor track being collected
// downloads as text lines.
TEST_F(RecordCamappTest, ASideCarArchiveFollowsEachRecordingAndDownloads) {
  WriteFile(Path("/usr/cfg/record.cfg"), "segmentframes=150\n");
  ASSERT_TRUE(app_.Start(root_));
  const std::string tars = Path("/mnt/sd/DCIM/202thumb/tar");
  std::vector<std::string> archives = WaitFiles(tars, std::regex("[0-9]{14}\\.tar"), 1, 300);
  ASSERT_FALSE(archives.empty()) << app_.Output();
  const std::string time = archives[0].substr(0, 14);
  EXPECT_FALSE(List(Path("/mnt/sd/DCIM/200video"), std::regex(time + "_[0-9]+\\.mp4")).empty()) << time;
  // The card file holds the archive up to the length in its trailer.
  const std::string card = tars + "/" + archives[0];
  const std::string cut = root_ + "/cut.tar";
  ASSERT_EQ(CommandOutput("head -c \"$(tail -c 4 '" + card + "' | od -An -tu4 | tr -d ' ')\" '" + card + "' > '" + cut +
                          "' && echo ok"),
            "ok\n");
  const std::string listed = CommandOutput("tar -tf '" + cut + "' 2>&1");
  EXPECT_TRUE(std::regex_match(listed, std::regex(time + "/\n(" + time + "/[0-9]{14}\\.jpg\n)+"))) << listed;
  EXPECT_EQ(CommandOutput("tar -xOf '" + cut + "' | head -c 2 | od -An -tx1"), " ff d8\n");  // JPEG data

  ASSERT_EQ("{\"errcode\":0,\"data\":\"\"}", Login());
  const std::string got = root_ + "/got.tar";
  EXPECT_EQ(CommandOutput("curl -s -o '" + got + "' -w '%{http_code}'" + Jar() + Url(archives[0] + "'")), "200");
  EXPECT_EQ(CommandOutput("cmp '" + got + "' '" + cut + "' && echo same"), "same\n");
  EXPECT_EQ(CommandOutput("tar -tf '" + got + "' 2>&1"), listed);

  // One sample line about every half second: the time, then three values.
  const std::string track = CommandOutput("curl -s" + Jar() + Url("current.gsx'"));
  EXPECT_TRUE(std::regex_match(track, std::regex("([0-9]{14}( -?[0-9]+){3}\r\n)+"))) << track.substr(0, 400);
}

// A press of the snapshot button while recording: the photo is named after
// the running recording (its start and the second within it), stored in the
// photo folder with its preview in the thumbnail folder, and the app lists
// and downloads it: a JPEG whose EXIF header outside tools read.
TEST_F(RecordCamappTest, ButtonPhotoIsStoredAfterTheRecordingAndReachesTheApp) {
  WriteFile(Path("/usr/cfg/record.cfg"), "segmentframes=300\n");
  ASSERT_TRUE(app_.Start(root_));
  const std::string videos = Path("/mnt/sd/DCIM/200video"), photos = Path("/mnt/sd/DCIM/201photo");
  // Recording runs and the photo pool has its files.
  ASSERT_FALSE(WaitFiles(videos, std::regex("[0-9]{14}_0\\.mp4"), 1, 240).empty()) << app_.Output();
  ASSERT_FALSE(WaitFiles(photos + "/tmp", std::regex(".*_T\\.jpg"), 1, 240).empty()) << app_.Output();
  AppClient app = App();
  ASSERT_TRUE(app.Login());

  ASSERT_EQ(RunBoard("button"), "");
  const std::regex photoName("N_([0-9]{14})_([0-9]{4})_L\\.jpg");
  const std::vector<std::string> stored = WaitFiles(photos, photoName, 1, 60);
  ASSERT_EQ(stored.size(), 1u) << app_.Output();
  const std::string photo = stored[0];
  // Named after a recording of the front camera (it may have been cut since),
  // at a second within its segment of 10 s (a loaded machine gives room).
  std::smatch m;
  ASSERT_TRUE(std::regex_match(photo, m, photoName));
  EXPECT_FALSE(List(videos, std::regex(m[1].str() + "_[0-9]+\\.mp4")).empty()) << photo;
  EXPECT_LE(std::stoi(m[2]), 12) << photo;
  // The preview: a small JPEG under the thumbnail name.
  const std::string preview = Path("/mnt/sd/DCIM/202thumb/N_" + m[1].str() + "_" + m[2].str() + "_T.jpg");
  for (int i = 0; i < 60 && ReadFile(preview).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  WriteFile(root_ + "/preview.jpg", CardFileData(preview));
  EXPECT_NE(CommandOutput("file -b '" + root_ + "/preview.jpg'").find("JPEG image data"), std::string::npos);

  // The app lists the photo among the event pictures and downloads its data.
  std::string list;
  for (int i = 0; i < 60 && list.find(photo) == std::string::npos; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    list = app.Cmd("APP_EventListReq");
  }
  EXPECT_NE(list.find("\\\"imgname\\\":\\\"" + photo + "\\\""), std::string::npos) << list;
  const std::string got = root_ + "/photo.jpg";
  ASSERT_EQ(app.Download(photo, got), 200);
  EXPECT_EQ(ReadFile(got), CardFileData(photos + "/" + photo));
  const std::string exif = CommandOutput("exiftool -s -s -s -FileType -Make -DateTimeOriginal '" + got + "'");
  EXPECT_TRUE(std::regex_match(exif, std::regex("JPEG\n[^\n]+\n[0-9]{4}:[0-9]{2}:[0-9]{2} [0-9:]{8}\n"))) << exif;
}
