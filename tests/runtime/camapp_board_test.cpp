// camapp and its board: it starts only on a prepared board, one at a time,
// and a start reclaims what a killed run on the board left.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/host_run.h"

extern char** environ;

namespace {

struct Ended {
  int status;
  std::string out;  // standard output and error
};

// Runs camapp with these arguments to its end (at most 60 s).
Ended RunCamapp(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"sh", "-c", "exec timeout 60 \"$0\" \"$@\" 2>&1",
                                   std::string(CAM_BINARY_DIR) + "/camapp"};
  argv.insert(argv.end(), args.begin(), args.end());
  Ended e{-1, ""};
  e.status = HostRun(argv, &e.out);
  return e;
}

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// A process that runs (a zombie has ended).
bool Alive(pid_t pid) {
  if (pid <= 0) return false;
  std::string stat;
  if (HostRun({"ps", "-o", "stat=", "-p", std::to_string(pid)}, &stat) != 0) return false;
  return !stat.empty() && stat[0] != 'Z';
}

// The ids of the System V queues camapp said it created.
std::vector<std::string> QueueIds(const std::string& out) {
  std::vector<std::string> ids;
  std::regex re("msgQid = \\((\\d+)\\)");
  for (std::sregex_iterator it(out.begin(), out.end(), re), e; it != e; ++it) ids.push_back((*it)[1]);
  return ids;
}

// How many of the ids the ipcs tool lists now.
size_t QueuesListed(const std::vector<std::string>& ids) {
  std::string listed;
  HostRun({"ipcs", "-q"}, &listed);
  size_t n = 0;
  for (const auto& id : ids)
    n += std::regex_search(listed, std::regex("\\n0x[0-9a-f]+ +" + id + " ")) ? 1 : 0;
  return n;
}

class CamappBoardTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    UseSmallPicture(root_);  // the picture is not looked at
  }
  void TearDown() override {
    first_.Stop();
    second_.Stop();
    for (pid_t p : leftovers_)
      if (p > 0) kill(p, SIGKILL);
    BoardTest::TearDown();
  }
  CamappProcess first_, second_;
  std::vector<pid_t> leftovers_;
};

TEST_F(CamappBoardTest, MissingOrUnpreparedBoardIsRefusedAndNothingRuns) {
  mkdir(Path("/empty").c_str(), 0755);
  mkdir(Path("/half").c_str(), 0755);
  mkdir(Path("/half/usr").c_str(), 0755);
  mkdir(Path("/half/usr/cfg").c_str(), 0755);  // a camera file system without the board's tools
  for (const std::string& dir : {Path("/missing"), Path("/empty"), Path("/half")}) {
    Ended e = RunCamapp({"--root", dir, "--port-offset", std::to_string(FreeBoardPortOffset())});
    EXPECT_TRUE(ExitedWith(e.status, 2)) << dir << " status " << e.status;
    EXPECT_EQ(e.out, "camapp: board directory " + dir + " is not prepared: run scripts/board-prepare " + dir + "\n");
  }
  std::string made;
  HostRun({"find", Path("/empty"), Path("/half"), "-mindepth", "1"}, &made);
  EXPECT_EQ(made, Path("/half/usr") + "\n" + Path("/half/usr/cfg") + "\n");
}

TEST_F(CamappBoardTest, SecondCamappOnTheBoardIsRefused) {
  ASSERT_TRUE(first_.Start(root_));
  ASSERT_TRUE(first_.WaitFor("task_creat [GSENSOR]")) << first_.Output();
  const std::string pid = std::to_string(first_.Pid());
  Ended e = RunCamapp({"--root", root_, "--port-offset", std::to_string(FreeBoardPortOffset())});
  EXPECT_TRUE(ExitedWith(e.status, 2)) << e.status;
  EXPECT_EQ(e.out, "camapp: board directory " + root_ + " is in use by another camapp (pid " + pid + ")\n");
  EXPECT_TRUE(Alive(first_.Pid()));
  EXPECT_EQ(ReadFile(Path("/board/state/camapp.pid")), pid + "\n");
}

// Without telnet.cfg the simulated board's debug shell listens on loopback.
TEST_F(CamappBoardTest, DebugShellDefaultsToLoopback) {
  unlink(Path("/usr/cfg/telnet.cfg").c_str());
  ASSERT_TRUE(first_.Start(root_));
  ASSERT_TRUE(first_.WaitFor("task_creat [GSENSOR]")) << first_.Output();
  const std::string port = std::to_string(1123 + first_.PortOffset());
  std::string listening;
  for (int i = 0; i < 100 && listening.empty(); ++i) {
    HostRun({"ss", "-H", "-l", "-n", "-t", "sport = :" + port}, &listening);
    if (listening.empty()) usleep(100000);
  }
  EXPECT_NE(listening.find(" 127.0.0.1:" + port + " "), std::string::npos) << listening;
}

// A run ended by SIGKILL leaves its queues and a tool's process behind; the
// next start on the board removes and ends them, so the board never holds
// more than one run's queues.
TEST_F(CamappBoardTest, StartReclaimsWhatAKilledRunLeft) {
  // A factory script on the card that leaves a process running.
  const std::string script =
      "#!/bin/sh\nsleep 600 >/dev/null 2>&1 &\necho $! >>\"$CAMAPP_ROOT/mnt/sd/left.pid\"\nifconfig eth0 up\n";
  WriteFile(Path("/mnt/sd/usb_net/UsbNet4PC.sh"), script);
  chmod(Path("/mnt/sd/usb_net/UsbNet4PC.sh").c_str(), 0755);
  std::string sum;
  ASSERT_EQ(HostRun({"sha256sum", Path("/mnt/sd/usb_net/UsbNet4PC.sh")}, &sum), 0);
  WriteFile(Path("/usr/cfg/cardcode.allow"), sum.substr(0, 64) + "\n");
  WriteFile(Path("/mnt/sd/fac_pc_usb.txt"), "");

  ASSERT_TRUE(first_.Start(root_));
  ASSERT_TRUE(first_.WaitFor("task_creat [GSENSOR]")) << first_.Output();
  std::vector<std::string> killedIds = QueueIds(first_.Output());
  ASSERT_EQ(killedIds.size(), 21u);
  pid_t left = std::atoi(ReadFile(Path("/mnt/sd/left.pid")).c_str());
  leftovers_.push_back(left);
  ASSERT_TRUE(Alive(left));
  kill(first_.Pid(), SIGKILL);
  int status = first_.Stop();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(QueuesListed(killedIds), 21u);  // what SIGKILL leaves

  ASSERT_TRUE(second_.Start(root_));
  ASSERT_TRUE(second_.WaitFor("task_creat [GSENSOR]")) << second_.Output();
  std::vector<std::string> ids = QueueIds(second_.Output());
  EXPECT_EQ(QueuesListed(killedIds), 0u);
  EXPECT_EQ(QueuesListed(ids), 21u);
  EXPECT_FALSE(Alive(left)) << "the killed run's process " << left << " still runs";
  std::string pids = ReadFile(Path("/mnt/sd/left.pid"));
  for (size_t at = pids.find('\n'); at != std::string::npos && at + 1 < pids.size(); at = pids.find('\n', at + 1))
    leftovers_.push_back(std::atoi(pids.c_str() + at + 1));
}

// scripts/run on a built camapp: one line once camapp is up, naming the
// debug shell and the ports really served; SIGTERM to the script ends
// camapp too, and the script waits for it.
TEST_F(CamappBoardTest, RunScriptAnnouncesCamappAndStopsItOnSigterm) {
  const int offset = FreeBoardPortOffset();
  const std::string script = std::string(CAM_SOURCE_DIR) + "/scripts/run";
  std::vector<std::string> env = {"CAMAPP=" + std::string(CAM_BINARY_DIR) + "/camapp", "BOARD_DIR=" + root_,
                                  "PORT_OFFSET=" + std::to_string(offset)};
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  char* argv[] = {const_cast<char*>(script.c_str()), nullptr};
  pid_t run = 0;
  ASSERT_EQ(posix_spawn(&run, script.c_str(), &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);

  // Reads the script's console until a line holds text (60 s at most).
  std::string out;
  auto readUntil = [&](const std::string& text) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out.find(text) != std::string::npos;
  };
  bool up = readUntil("Ctrl-C stops it\n");
  std::smatch m;
  bool announced = std::regex_search(out, m, std::regex("camapp is up \\(pid (\\d+)\\): (.*)\n"));
  const pid_t camapp = announced ? std::atoi(m[1].str().c_str()) : 0;
  const std::string line = announced ? m[2].str() : "";
  // Every port the line lists is one camapp listens on.
  std::string sockets;
  HostRun({"ss", "-H", "-l", "-n", "-t", "-u", "-p"}, &sockets);
  kill(run, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(run, &status, 0), run);
  close(fds[0]);
  ASSERT_TRUE(up && announced) << out;

  const std::string shell = std::to_string(1123 + offset);
  EXPECT_NE(line.find("telnet 127.0.0.1 " + shell + ", user zolva"), std::string::npos) << out;
  EXPECT_NE(line.find(root_ + "/usr/cfg/telnet.cfg"), std::string::npos) << out;
  EXPECT_NE(line.find("mode character"), std::string::npos) << out;
  std::smatch served;
  ASSERT_TRUE(std::regex_search(line, served, std::regex("serving (.*); Ctrl-C"))) << out;
  std::string listed = served[1].str();
  EXPECT_NE(listed.find(" " + shell), std::string::npos) << out;
  const std::regex port("\\b(\\d+)\\b");
  for (std::sregex_iterator it(listed.begin(), listed.end(), port), e; it != e; ++it) {
    std::regex socket(":" + (*it)[1].str() + " .*pid=" + std::to_string(camapp) + ",");
    EXPECT_TRUE(std::regex_search(sockets, socket)) << "port " << (*it)[1] << " listed but not served\n" << sockets;
  }
  EXPECT_FALSE(Alive(camapp)) << "camapp " << camapp << " outlived scripts/run";
  EXPECT_NE(access(Path("/board/state/camapp.pid").c_str(), F_OK), 0);
}

}  // namespace
