// The whole program on a board: the card pulled and pushed with the board
// command, the disk agent's state and the file index read over the debug
// shell.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/board.h"
#include "platform/sim_card.h"
#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/shell_client.h"

namespace {

// The board command on a board; with `from`, run in that folder (root may
// then be relative to it).
int Board(const std::string& root, const std::string& args, const std::string& from = "") {
  std::string line = std::string(from.empty() ? "" : "cd '" + from + "' && ") + "env -u CAMAPP_ROOT '" +
                     CAM_BINARY_DIR + "/camapp-board' --root '" + root + "' " + args + " >/dev/null 2>&1";
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The board command run from the board's parent folder with the board's
// own name as its root, as the README's "--root build/board" does.
int BoardRelative(const std::string& root, const std::string& args) {
  const size_t slash = root.find_last_of('/');
  return Board(root.substr(slash + 1), args, root.substr(0, slash));
}

}  // namespace

class DiskCamappTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    UseSmallPicture(root_);  // the picture is not looked at
  }
  void TearDown() override {
    app_.Stop();
    BoardTest::TearDown();
  }
  // Asks the agent for its state until it is `state`; false on time-out.
  bool StateBecomes(ShellClient& c, int state, int ms = 60000) {
    const std::string want = "state:              " + std::to_string(state) + "\r\n";
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      size_t from = c.seen.size();
      c.Send("agent QueryAgentDiskGlobleInfo 0\r\n");
      size_t at = c.WaitFor("==========Disk(0)Info", from);
      if (at != std::string::npos && c.seen.find(want, from) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Starts camapp and logs on to its debug shell.
  void StartApp() {
    // No picture, no recording: the pools keep every file they build.
    ASSERT_EQ(Board(root_, "sensor off"), 0);
    ASSERT_TRUE(app_.Start(root_) && app_.WaitFor("task_creat [GSENSOR]", 60000)) << app_.Output();
    // The shell's listener may come up after the tasks are created.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < end;) {
      shell_ = std::make_unique<ShellClient>(static_cast<uint16_t>(BOARD_PORT_TELNET + app_.PortOffset()));
      if (shell_->fd >= 0 && shell_->Logon()) break;
      shell_.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(shell_) << app_.Output();
  }
  // Sends a shell command and returns what came back up to `until`.
  std::string Ask(const std::string& command, const std::string& until, int ms = 20000) {
    size_t from = shell_->seen.size();
    shell_->Send(command + "\r\n");
    size_t at = shell_->WaitFor(until, from, ms);
    std::string got = at == std::string::npos ? shell_->seen.substr(from) : shell_->seen.substr(from, at - from);
    // The shell ends its lines with "\r\n".
    std::string plain;
    for (char ch : got)
      if (ch != '\r') plain += ch;
    return plain;
  }
  // Host command output.
  static std::string Sh(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  }
  // Waits until a host command prints `want`.
  static bool ShBecomes(const std::string& command, const std::string& want, int seconds = 120) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (Sh(command) == want) return true;
      // Each look starts a shell and its tools; the states waited for take seconds.
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return false;
  }
  CamappProcess app_;
  std::unique_ptr<ShellClient> shell_;
};

TEST_F(DiskCamappTest, PulledAndPushedCardShowsInTheAgentsState) {
  WriteFile(Path("/mnt/sd/DCIM/keep.mp4"), "video");
  ASSERT_NO_FATAL_FAILURE(StartApp());
  ShellClient& c = *shell_;
  ASSERT_TRUE(StateBecomes(c, 2)) << c.seen;
  for (int round = 0; round < 2; ++round) {
    // The second round names the board by a relative path: its events
    // still come from the board's own senders.
    ASSERT_EQ(round == 0 ? Board(root_, "sd remove") : BoardRelative(root_, "sd remove"), 0);
    ASSERT_TRUE(StateBecomes(c, 0)) << c.seen;
    ASSERT_EQ(Board(root_, "sd insert"), 0);
    ASSERT_TRUE(StateBecomes(c, 2)) << c.seen;
  }
  ASSERT_EQ(Board(root_, "sd change"), 0);
  EXPECT_TRUE(StateBecomes(c, 3)) << c.seen;
  EXPECT_EQ(ReadFile(Path("/mnt/sd/DCIM/keep.mp4")), "video");
  EXPECT_NE(ReadFile(Path("/board/log/cmd.log")).find("mount -t vfat /dev/mmcblk0p1 /mnt/sd\n"), std::string::npos);
}

// A fresh 2 GiB card gets the card tree and the pools at start-up (the
// video pool: 92 % of the card less 512 MiB, in 150 MiB files). A card put
// in later is scanned again: an unfinished video takes its length from its
// header, and a deleted loop video goes back to its pool.
TEST_F(DiskCamappTest, StorageBuildsThePoolsAndFollowsTheCard) {
  ASSERT_EQ(Board(root_, "sd capacity 2048"), 0);
  ASSERT_EQ(Board(root_, "sd format vfat"), 0);
  ASSERT_NO_FATAL_FAILURE(StartApp());
  const std::string dcim = Path("/mnt/sd/DCIM");
  EXPECT_TRUE(ShBecomes("ls " + dcim + "/200video/tmp | wc -l", "9\n")) << Sh("ls -R " + dcim);
  ASSERT_TRUE(ShBecomes("ls " + dcim + "/202thumb/tmp | wc -l", "101\n")) << Sh("ls -R " + dcim);
  EXPECT_EQ(Sh("stat -c %s " + dcim + "/200video/tmp/* | sort -u"), "157286400\n");
  EXPECT_EQ(Sh("ls " + dcim + "/201photo/tmp | wc -l"), "51\n");
  EXPECT_EQ(Sh("ls " + dcim + "/202thumb/tar/tmp | wc -l"), "59\n");
  std::string list = Ask("hash queryfilelist 3", "type(3) total num:9");
  EXPECT_NE(list.find("34-TMP_SPORT\ntype(3) total num:9"), std::string::npos) << list;
  EXPECT_NE(Ask("hash queryfilelist 3", "0008   19700101080140_T.mp4").find("\n0007   19700101080320_T.mp4 "), std::string::npos);
  struct {
    const char* command;
    const char* answer;
  } usage[] = {
      {"hash queryminnormalnode", "query para error!"},
      {"hash queryminnormalnode 35", "query para must small than 35 !"},
      {"hash insertnodebyname x.jpg", "need 6 param"},
      {"hash queryminnormalnode 1", "query min normal node fail!"},
      {"hash createfilename 10 20190102030405 0 60", "out file name = 20190102030405_60.mp4"},
  };
  for (const auto& u : usage) EXPECT_NE(Ask(u.command, u.answer).find(u.answer), std::string::npos) << u.command;

  ASSERT_EQ(Board(root_, "sd remove"), 0);
  ASSERT_TRUE(StateBecomes(*shell_, 0)) << shell_->seen;
  const std::string unfinished = SIM_CardFilesDir() + "/DCIM/200video/20190102030405_0.mp4";
  {
    std::string head(68, '\0');
    head[66] = static_cast<char>((60 * 600) >> 8);
    head[67] = static_cast<char>((60 * 600) & 0xff);
    WriteFile(unfinished, head);
    ASSERT_EQ(truncate(unfinished.c_str(), 153600 * 1024), 0);
  }
  ASSERT_EQ(Board(root_, "sd insert"), 0);
  ASSERT_TRUE(ShBecomes("ls " + dcim + "/200video", "20190102030405_60.mp4\ntmp\n")) << Sh("ls -R " + dcim);
  EXPECT_NE(Ask("hash queryminnormalnode 1", "20190102030405_60.mp4").find("success!\n20190102030405_60.mp4"),
            std::string::npos);
  std::string del = Ask("hash deletefile 20190102030405_60.mp4", "success!");
  EXPECT_NE(del.find("delete file(20190102030405_60.mp4) success!"), std::string::npos) << del;
  EXPECT_EQ(Sh("ls " + dcim + "/200video/tmp | grep -c 20190102030405_T.mp4"), "1\n");
  EXPECT_EQ(Sh("ls " + dcim + "/200video/tmp | wc -l"), "10\n");
  // A user format (about 20 s of the agent's pauses) empties the card;
  // storage builds it again without a second format of its own.
  const std::string formats = "grep -c '^mkdosfs' " + Path("/board/log/cmd.log");
  const int before = std::atoi(Sh(formats).c_str());
  EXPECT_NE(Ask("agent formatDisk mmcblk0p1 0", "success!", 120000).find("format disk(MMCBLK0P1) success!"), std::string::npos);
  EXPECT_TRUE(ShBecomes("ls " + dcim + "/200video/tmp | wc -l", "9\n")) << Sh("ls -R " + dcim);
  EXPECT_EQ(std::atoi(Sh(formats).c_str()), before + 1) << ReadFile(Path("/board/log/cmd.log"));
}
