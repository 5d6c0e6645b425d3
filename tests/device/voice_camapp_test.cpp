// Spoken commands in the whole program on the simulated board: the board's
// microphone hears a WAV, the voice task feeds it to the speech engine of
// liborlix, and the recognised word runs its command. The engine runs the
// tone model (tools/tonepack) with its three tones renamed after fragments
// of the phrase table, so each tone is one command, deterministically.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/board.h"
#include "speech/wakeup_fixture.h"
#include "support/app_client.h"
#include "support/board_fixture.h"
#include "support/command_output.h"
#include "support/shell_client.h"

namespace {

// do -> "pai" (the photo phrase), mi -> "kai lu" (audio recording on),
// so -> "bi lu" (audio recording off).
constexpr const char* kCommandWords =
    "s/dict=\\[sil,fil,do,mi,so\\]/dict=[sil,fil,pai,\"kai lu\",\"bi lu\"]/;"
    "s/expwords=\\[\"do mi so\"\\]/expwords=[\"pai\",\"kai lu\",\"bi lu\"]/;"
    "s/thresh_array=\\[0.5\\]/thresh_array=[0.5,0.5,0.5]/;s/major_array=\\[1\\]/major_array=[1,1,1]/";

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

class VoiceCamappTest : public CamappOnBoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    UseSmallPicture(root_);  // the picture is not looked at
    pack_ = std::make_unique<wakeuptest::TonePack>(kCommandWords);
    WriteFile(Path("/usr/bin/voice_tone.bin"), ReadFile(pack_->Path()));
    WriteFile(Path("/usr/bin/cfg_native_wakeup.json"),
              R"({"luaPath":"/usr/share/orlix/scripts","prof":{"enable":1,"output":"/tmp/orlix.log"},)"
              R"("native":{"cn.wakeup":{"resBinPath":"/usr/bin/voice_tone.bin"}}})");
  }

  void Start() {
    ASSERT_TRUE(app_.Start(root_));
    ASSERT_TRUE(app_.WaitFor("INFO: uuid--->", 60000)) << app_.Output();
  }
  // The microphone hears one tone between silences.
  void Say(const std::string& tone) {
    const std::string wav = pack_->Wav("sil:0.5," + tone + ":0.5,sil:1", tone + ".wav");
    EXPECT_EQ(RunBoard("mic wav " + wav), "");
  }
  // Waits until text shows in the console after position from.
  bool WaitAfter(const std::string& text, size_t from, double s = 30) {
    return app_.WaitFor(text, static_cast<int>(s * 1000), from);
  }
  // media.micswitch as the configuration file holds it (saved by its own
  // task), once it is want; the last value read otherwise.
  std::string MicSwitchBecomes(const std::string& want) {
    std::string got;
    for (double end = Now() + 15; Now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(200))) {
      got = CommandOutput("xmllint --xpath 'string(//val[@name=\"media.micswitch\"])' " +
                          Path("/usr/cfg/configparam.xml") + " 2>/dev/null");
      if (got == want) break;
    }
    return got;
  }
  size_t SpeakerBytes() { return ReadFile(Path("/board/log/speaker.pcm")).size(); }

  std::unique_ptr<wakeuptest::TonePack> pack_;
};

TEST_F(VoiceCamappTest, SpokenCommandsSwitchAudioRecordingAndTakeAPhoto) {
  Start();
  // Audio recording off (it starts on), then on again: parameter 35 follows,
  // the prompt plays, and 2 s later the speech feed takes audio again.
  const struct {
    const char *tone, *handler, *micSwitch;
  } switches[] = {{"so", "[EKVOR_RecordOffHandle] Enter... ", "0\n"}, {"mi", "[EKVOR_RecordOnHandle] Enter... ", "1\n"}};
  size_t from = 0;
  for (const auto& c : switches) {
    from = app_.Output().size();
    const size_t played = SpeakerBytes();
    Say(c.tone);
    ASSERT_TRUE(WaitAfter(c.handler, from)) << app_.Output().substr(from);
    EXPECT_EQ(MicSwitchBecomes(c.micSwitch), c.micSwitch);
    ASSERT_TRUE(WaitAfter("Reset Mute Flag...", from)) << app_.Output().substr(from);
    EXPECT_GT(SpeakerBytes(), played) << c.handler;
  }

  // The photo phrase: a user snapshot event reaches media capture.
  from = app_.Output().size();
  Say("do");
  ASSERT_TRUE(WaitAfter("[EKVOR_SnapHandle] Enter... ", from)) << app_.Output().substr(from);
  EXPECT_TRUE(WaitAfter("Jpeg_GetExifData", from)) << app_.Output().substr(from);
  EXPECT_EQ(app_.Output().find("[EKVOR_RecordOnHandle]", from), std::string::npos);
}

// A card format pauses the voice task instead of ending it: afterwards a
// command is still heard.
TEST_F(VoiceCamappTest, CardFormatDoesNotEndVoiceCommands) {
  Start();
  ShellClient shell(static_cast<uint16_t>(BOARD_PORT_TELNET + app_.PortOffset()));
  ASSERT_TRUE(shell.Logon());
  size_t from = app_.Output().size();
  const size_t at = shell.seen.size();
  shell.Send("agent formatDisk mmcblk0p1 0\r\n");
  ASSERT_TRUE(WaitAfter("emmc formating state", from, 60)) << app_.Output().substr(from);
  ASSERT_NE(shell.WaitFor("success!", at, 120000), std::string::npos) << shell.seen.substr(at);
  from = app_.Output().size();
  Say("do");
  ASSERT_TRUE(WaitAfter("[EKVOR_SnapHandle] Enter... ", from)) << app_.Output().substr(from);
  EXPECT_EQ(app_.Output().find("EKVOR_AEngine_Task: end"), std::string::npos);
}

// The board as shipped, with the command-word model: a Mandarin phrase
// spoken by espeak-ng runs its command. Seen from outside: the photo on the
// card, the app's mic_switch setting and the sound of the recordings.
class ShippedVoiceTest : public VoiceCamappTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    UseSmallPicture(root_);
    WriteFile(Path("/usr/cfg/record.cfg"), "segmentframes=90\n");  // 3 s segments
  }
  // The microphone hears espeak-ng's pinyin voice read the phrase (each in
  // a file of its own: the board takes a new source by its name).
  void Speak(const std::string& pinyin) {
    const std::string n = std::to_string(++spoken_);
    const std::string wav = root_ + "/tmp/spoken" + n + ".wav", heard = root_ + "/tmp/heard" + n + ".wav";
    ASSERT_EQ(CommandOutput("espeak-ng -v cmn-latn-pinyin -w " + wav + " '" + pinyin + "' && sox -R -D " + wav +
                            " -r 16000 -b 16 -c 1 " + heard + " pad 0.5 1 && echo ok"),
              "ok\n");
    EXPECT_EQ(RunBoard("mic wav " + heard), "");
  }
  // The app's mic_switch ("on" or "off"), once it is want; the last answer
  // otherwise.
  std::string AppMicSwitchBecomes(AppClient& app, const std::string& want) {
    std::string got;
    for (double end = Now() + 15; Now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(200))) {
      got = CommandOutput("jq -r '.data | fromjson | .string_params[] | select(.key == \"mic_switch\") | .value' <<'EOF'\n" +
                          app.Cmd("API_GeneralQuery", R"({"keys":[{"key":"mic_switch"}]})") + "\nEOF");
      if (got == want + "\n") break;
    }
    return got;
  }
  // While the microphone hears a loud tone: the loudest sound (dB) of the
  // first recording begun and closed after now; NAN when none is read.
  double LoudestOfTheNextRecording() {
    EXPECT_EQ(RunBoard("mic tone 1000"), "");
    const std::string videos = Path("/mnt/sd/DCIM/200video");
    std::vector<std::string> before;
    for (const std::string& n : FilesMatching(videos, std::regex("[0-9]{14}_[0-9]+\\.mp4"))) before.push_back(n.substr(0, 14));
    // The board hands the new source over within a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (double end = Now() + 120; Now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(500))) {
      for (const std::string& n : FilesMatching(videos, std::regex("[0-9]{14}_[1-9][0-9]*\\.mp4"))) {
        if (std::find(before.begin(), before.end(), n.substr(0, 14)) != before.end()) continue;
        const std::string out = CommandOutput("ffmpeg -nostdin -v info -i '" + videos + "/" + n +
                                              "' -map 0:a -af volumedetect -f null - 2>&1 | grep -o 'max_volume: [-0-9.inf]*'");
        return out.empty() ? NAN : std::atof(out.c_str() + 12);
      }
    }
    ADD_FAILURE() << "no recording begun after the tone was closed\n" << app_.Output();
    return NAN;
  }
  int spoken_ = 0;
};

TEST_F(ShippedVoiceTest, SpokenPhrasesTakeAPhotoAndSwitchAudioRecording) {
  Start();
  // The photo is named after the running recording and goes into a file of
  // the photo pool: both are there first.
  const std::string photos = Path("/mnt/sd/DCIM/201photo");
  const std::regex userPhoto("N_[0-9]{14}_[0-9]{4}_[LX]\\.jpg");
  auto present = [](const std::string& dir, const std::regex& re) {
    for (double end = Now() + 240; Now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(500)))
      if (!FilesMatching(dir, re).empty()) return true;
    return false;
  };
  ASSERT_TRUE(present(Path("/mnt/sd/DCIM/200video"), std::regex("[0-9]{14}_0\\.mp4"))) << app_.Output();
  ASSERT_TRUE(present(photos + "/tmp", std::regex(".*_T\\.jpg"))) << app_.Output();
  size_t from = app_.Output().size();
  Speak("wo3 yao4 pai1 zhao4");
  ASSERT_TRUE(WaitAfter("[Ekvor_Cmd_Match] words:[wo yao pai zhao]", from)) << app_.Output().substr(from);
  EXPECT_TRUE(WaitAfter("[EKVOR_SnapHandle] Enter... ", from)) << app_.Output().substr(from);
  // A new photo in "201photo": a JPEG.
  ASSERT_TRUE(present(photos, userPhoto)) << app_.Output().substr(from);
  const std::vector<std::string> taken = FilesMatching(photos, userPhoto);
  ASSERT_EQ(taken.size(), 1u);
  WriteFile(root_ + "/voice.jpg", CardFileData(photos + "/" + taken[0]));
  EXPECT_NE(CommandOutput("file -b '" + root_ + "/voice.jpg'").find("JPEG image data"), std::string::npos);

  // Audio recording off, then on again: the setting the app reads follows,
  // and a recording made meanwhile is silent while the microphone hears a
  // tone, the next one after "on" carries it.
  AppClient app(BOARD_PORT_HTTP + app_.PortOffset(), root_ + "/jar");
  ASSERT_TRUE(app.Login(120));
  EXPECT_EQ(AppMicSwitchBecomes(app, "on"), "on\n");
  const struct {
    const char *pinyin, *handler, *micSwitch, *app;
    bool loud;
  } switches[] = {{"guan1 bi4 lu4 yin1", "[EKVOR_RecordOffHandle] Enter... ", "0\n", "off", false},
                  {"da3 kai1 lu4 yin1", "[EKVOR_RecordOnHandle] Enter... ", "1\n", "on", true}};
  for (const auto& c : switches) {
    SCOPED_TRACE(c.pinyin);
    from = app_.Output().size();
    Speak(c.pinyin);
    ASSERT_TRUE(WaitAfter(c.handler, from)) << app_.Output().substr(from);
    EXPECT_EQ(MicSwitchBecomes(c.micSwitch), c.micSwitch);
    EXPECT_EQ(AppMicSwitchBecomes(app, c.app), std::string(c.app) + "\n");
    const double loudest = LoudestOfTheNextRecording();
    if (c.loud) EXPECT_GT(loudest, -20);  // the tone is at -8.7 dB
    else EXPECT_LT(loudest, -80);         // digital silence
  }
}

}  // namespace
