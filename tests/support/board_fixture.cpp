/*
 * Gives each test a board directory of its own, copied from the source tree, and removes it
 * afterwards. SetUp makes the directory and announces it as the root; the path, file and command
 * helpers then work below it. Tests with a running app stop it before the directory goes, and can
 * wait over its telnet shell until the motion sensor has settled.
 */
#include "support/board_fixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/board.h"
#include "support/command_output.h"
#include "support/shell_client.h"

namespace fs = std::filesystem;

std::string MakeTestBoard() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && *tmp) ? tmp : "/tmp";
  std::string templ = base + "/camboard-XXXXXX";
  // mkdtemp writes the unique name over the X characters in templ, and dir points into that
  // buffer, so the name is copied into the returned string while templ still exists.
  char* dir = mkdtemp(templ.data());
  if (!dir) return std::string();
  fs::copy(fs::path(CAM_SOURCE_DIR) / "platform" / "board-template", dir,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // The speech engine's scripts, where scripts/board-prepare installs them.
  const fs::path scripts = fs::path(dir) / "usr" / "share" / "orlix" / "scripts";
  // fs::copy creates only the last directory of its target, so the parents are made first.
  fs::create_directories(scripts);
  fs::copy(fs::path(CAM_SOURCE_DIR) / "speech" / "scripts", scripts, fs::copy_options::recursive);
  return dir;
}

void UseSmallPicture(const std::string& root) {
  std::ofstream(root + "/board/state/picture", std::ios::trunc) << "small\n";
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  // A failed SetUp leaves root_ empty and TearDown still runs, so an empty path must do nothing.
  // The error code overload keeps a failed removal from throwing.
  if (!path.empty() && path != "/") fs::remove_all(path, ec);
}

void BoardTest::SetUp() {
  root_ = MakeTestBoard();
  ASSERT_FALSE(root_.empty());
  BOARD_SetRoot(root_);
  // Programs started by the test inherit the root through the environment.
  setenv("CAMAPP_ROOT", root_.c_str(), 1);
}

void BoardTest::TearDown() {
  // Setting CAM_KEEP_BOARD to any value, even an empty one, leaves the directory for inspection.
  if (!std::getenv("CAM_KEEP_BOARD")) RemoveTree(root_);
}

std::string BoardTest::Path(const std::string& devicePath) const { return root_ + devicePath; }

std::string BoardTest::ReadFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void BoardTest::WriteFile(const std::string& hostPath, const std::string& text) {
  fs::create_directories(fs::path(hostPath).parent_path());
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string BoardTest::RunBoard(const std::string& args) const {
  return CommandOutput(std::string(CAM_BINARY_DIR) + "/camapp-board --root " + root_ + " " + args + " 2>&1");
}

bool CamappOnBoardTest::WaitStill(double seconds) {
  // The scene monitor's G-sensor record, read without a detection cycle of
  // its own (asking the detector itself would advance its calm count): in
  // motion ("Flag : OFF") its count is the run of still readings, at rest
  // ("Flag : ON") the run of moving ones.
  static const std::regex kRecord("Flag : (ON|OFF), DebounceCount : ([0-9]+)");
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::unique_ptr<ShellClient> shell;
  while (std::chrono::steady_clock::now() < end) {
    // One session serves all rounds. When the logon gives none, the next round tries again after
    // the pause.
    if (!shell) shell = ShellClient::LogOn(static_cast<uint16_t>(BOARD_PORT_TELNET + app_.PortOffset()), 0);
    if (shell) {
      const std::string reply = shell->Run("devm GetMonitorStatus 2", 10000);
      std::smatch m;
      if (std::regex_search(reply, m, kRecord)) {
        // True for OFF with a count above 0 (still readings have begun) and for ON with 0 (at
        // rest, no moving reading). OFF with 0 or ON with 2 keeps waiting.
        if ((m[1] == "OFF") == (std::stoi(m[2]) > 0)) return true;
      } else {
        shell.reset();  // a lost session logs on again
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return false;
}

void CamappOnBoardTest::TearDown() {
  app_.Stop();
  BoardTest::TearDown();
}

// The expression must match the whole name, not a part of it. Names come in directory order,
// unsorted, and a directory that cannot be opened gives none.
std::vector<std::string> FilesMatching(const std::string& dir, const std::regex& re) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::regex_match(e->d_name, re)) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}
