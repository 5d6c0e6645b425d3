// camapp built under ThreadSanitizer records short segments while the phone
// app lists and queries through HTTP and changes settings that recording,
// the picture and the sound apply, and an unauthenticated client asks for
// the device information at the same time. The race detector reports into
// a file per process (TSAN_OPTIONS log_path, set by the build); camapp's
// file holds no report.
//
// Built only into the ThreadSanitizer program (CAM_APP_TSAN).
#ifdef CAM_APP_TSAN

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>

#include "platform/board.h"
#include "scenario/scenario_fixture.h"
#include "support/command_output.h"

namespace {

// The log path TSAN_OPTIONS names; each process writes "<prefix>.<pid>".
std::string ReportPrefix() {
  const char* options = std::getenv("TSAN_OPTIONS");
  const char* at = options != nullptr ? std::strstr(options, "log_path=") : nullptr;
  if (at == nullptr) return "";
  std::string path = at + std::strlen("log_path=");
  return path.substr(0, path.find_first_of(": "));
}

class AppTsanScenario : public ScenarioTest {
 protected:
  void SetUp() override {
    ScenarioTest::SetUp();
    prefix_ = ReportPrefix();
    ASSERT_FALSE(prefix_.empty()) << "TSAN_OPTIONS names no log_path";
    // Reports of earlier runs go: a reused process id would find them.
    const std::string dir = prefix_.substr(0, prefix_.rfind('/'));
    const std::string base = prefix_.substr(prefix_.rfind('/') + 1) + ".";
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d))
        if (std::strncmp(e->d_name, base.c_str(), base.size()) == 0) unlink((dir + "/" + e->d_name).c_str());
      closedir(d);
    }
  }
  std::string prefix_;
};

TEST_F(AppTsanScenario, RecordingServingTheAppAndChangingSettingsAtOnceRaceFree) {
  WriteFile(Path("/usr/cfg/record.cfg"), "segmentframes=90\n");
  UseSmallPicture(root_);
  ASSERT_TRUE(StartAndServe());
  const pid_t pid = app_.Pid();
  ASSERT_TRUE(Until(600, [&] { return !CardFiles("/mnt/sd/DCIM/200video", kOpenVideo).empty(); }))
      << app_.Output();
  ASSERT_FALSE(Login().empty()) << app_.Output();

  // The unauthenticated client runs until the settings rounds end.
  std::atomic<bool> done{false};
  const std::string info = "curl -s --max-time 60 http://127.0.0.1:" + std::to_string(Port(BOARD_PORT_HTTP)) +
                           "/query_devinfo";
  auto asker = std::async(std::launch::async, [&] {
    int answered = 0;
    while (!done.load()) answered += CommandOutput(info).empty() ? 0 : 1;
    return answered;
  });

  const char* const kSaves[] = {
      R"({"int_params":[{"key":"speaker_turn","value":40}],"string_params":[{"key":"mic_switch","value":"off"}]})",
      R"({"int_params":[],"string_params":[{"key":"osd_switch","value":"off"},{"key":"image_quality","value":"low"}]})",
      R"({"int_params":[{"key":"speaker_turn","value":70}],"string_params":[{"key":"mic_switch","value":"on"}]})",
      R"({"int_params":[],"string_params":[{"key":"osd_switch","value":"on"},{"key":"image_quality","value":"middle"}]})",
  };
  const size_t closedBefore = CardFiles("/mnt/sd/DCIM/200video", kClosedVideo).size();
  int saved = 0;
  for (int round = 0; round < 12; ++round) {
    saved += Jq(App("API_GeneralSave", kSaves[round % 4]), ".errcode") == "0" ? 1 : 0;
    App("APP_PlaybackListReq");
    App("API_GetStorageInfo");
  }
  // Segments closed meanwhile: recording went on beside the app.
  EXPECT_TRUE(Until(300, [&] { return CardFiles("/mnt/sd/DCIM/200video", kClosedVideo).size() >= closedBefore + 2; }))
      << app_.Output();
  done = true;
  EXPECT_GT(asker.get(), 0);
  EXPECT_EQ(saved, 12);
  app_.Stop();

  const std::string reports = ReadFile(prefix_ + "." + std::to_string(pid));
  EXPECT_EQ(reports.find("WARNING: ThreadSanitizer"), std::string::npos) << reports;
}

}  // namespace

#endif  // CAM_APP_TSAN
