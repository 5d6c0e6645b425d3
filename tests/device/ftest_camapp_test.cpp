// The factory test in the whole program: a card with "factorytest.conf" and
// the voice prompts, the operator's test key held on the board; the result
// record in "/usr/cfg/equiplog" and its copy on the card, read with jq.
#include <chrono>
#include <string>
#include <thread>

#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/command_output.h"

namespace {

class FtestCamappTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    UseSmallPicture(root_);  // the picture is not looked at
  }
  void TearDown() override {
    app_.Stop();
    BoardTest::TearDown();
  }
  std::string Board(const std::string& args) {
    return CommandOutput(std::string(CAM_BINARY_DIR) + "/camapp-board --root " + root_ + " " + args + " 2>&1");
  }
  // Waits until the host file exists; its contents.
  std::string WaitForFile(const std::string& hostPath, int seconds) {
    for (int i = 0; i < seconds * 5; ++i) {
      std::string text = ReadFile(hostPath);
      if (!text.empty()) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return "";
  }
  CamappProcess app_;
};

TEST_F(FtestCamappTest, ScriptOnTheCardRunsAndLeavesItsRecord) {
  // Short prompts (20 ms of silence each).
  for (const char* name : {"mic_ack", "ack_success", "ack_fail", "ack_timeout", "finish_success", "finish_fail", "5"})
    WriteFile(Path(std::string("/mnt/sd/voice/") + name + ".pcm"), std::string(640, '\0'));
  WriteFile(Path("/mnt/sd/factorytest.conf"),
            "testtype:2\r\n"
            "time:20240305060708\r\n"
            "testcase:{\r\ntestno:1\r\ninfo[\r\ncammodel=Zolva Tarn2S_lite\r\nordernum=LINE0042\r\n]\r\n}\r\n"
            "testcase:{\r\ntestno:2\r\ninfo[]\r\n}\r\n"
            "testcase:{\r\ntestno:4\r\ninfo[]\r\n}\r\n"
            "testcase:{\r\ntestno:5\r\ninfo[]\r\n}\r\n"
            "testcase:{\r\ntestno:11\r\ninfo[comparetime=20240305060720\r\n]\r\n}\r\n");
  // The operator holds the test key: the microphone case is acknowledged.
  ASSERT_EQ(Board("key test press"), "");
  ASSERT_TRUE(app_.Start(root_));
  const std::string record = WaitForFile(Path("/usr/cfg/equiplog"), 120);
  ASSERT_FALSE(record.empty()) << app_.Output();
  EXPECT_EQ(CommandOutput("jq -c . " + Path("/usr/cfg/equiplog")),
            "{\"time\":\"2024-03-05 06:07\",\"result\":0,\"type\":2,\"failedCaseNo\":\"\"}\n")
      << app_.Output();
  ASSERT_TRUE(app_.WaitFor("filename:/mnt/sd/voice/finish_success.pcm", 30000)) << app_.Output();
  EXPECT_NE(app_.Output().find("filename:/mnt/sd/voice/ack_success.pcm"), std::string::npos);
  // The hardware information and the clock were taken from the script.
  EXPECT_EQ(ReadFile(Path("/usr/cfg/LINE0042.hwinf")), "\ncammodel=Zolva Tarn2S_lite\nordernum=LINE0042\n");
  EXPECT_NE(Board("clock").find("2024-03-05"), std::string::npos);
  // The card's copy, named by the WiFi address without its colons.
  std::string mac;
  for (char c : ReadFile(Path("/sys/class/net/wlan0/address")))
    if (std::isxdigit(static_cast<unsigned char>(c))) mac += static_cast<char>(std::tolower(c));
  EXPECT_EQ(WaitForFile(Path("/mnt/sd/equiplog/" + mac), 10), record);
}

}  // namespace
