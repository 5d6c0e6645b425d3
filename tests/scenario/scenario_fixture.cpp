/*
 * Drives the camera application from outside for the scenario tests: its HTTP commands go through
 * curl, and its replies and recorded files are read back with jq and ffprobe. StartAndServe comes
 * first, because it sets the cookie jar path that Request hands to curl. Login then fills that
 * jar, and App sends commands on the session held there, renewing it when the camera reports it
 * gone.
 */
#include "scenario/scenario_fixture.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/board.h"
#include "support/command_output.h"
#include "support/host_run.h"

// A closed name carries its length without a leading zero, as in 20200101120000_3.mp4, while an
// open one ends in _0, so no name fits both patterns.
const std::regex kClosedVideo("[0-9]{14}_[1-9][0-9]*\\.mp4");
const std::regex kOpenVideo("[0-9]{14}_0\\.mp4");

namespace {

// A reply's error "no valid session" (0x7700003d), as its JSON carries it.
const char kNoSession[] = "\"errcode\":1996488765";

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Inside single quotes the shell has no escape, so each quote closes the string, adds an escaped
// quote and reopens it: a'b becomes 'a'\''b'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

void ScenarioTest::Pump(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int ScenarioTest::Port(int devicePort) const { return devicePort + app_.PortOffset(); }

::testing::AssertionResult ScenarioTest::StartAndServe() {
  jar_ = root_ + "/tmp/scenario.jar";
  if (!app_.Start(root_)) return ::testing::AssertionFailure() << "camapp did not start";
  const std::string url = "http://127.0.0.1:" + std::to_string(Port(BOARD_PORT_HTTP)) + "/query_devinfo";
  // A start-up on a loaded 2-core machine can take minutes.
  const bool up = Until(300, [&] { return !CommandOutput("curl -s --max-time 5 " + url).empty(); });
  // Any non-empty answer counts as up, since silent curl prints nothing while the connection is
  // refused.
  if (!up) return ::testing::AssertionFailure() << "no HTTP answer\n" << app_.Output();
  return ::testing::AssertionSuccess();
}

std::string ScenarioTest::Request(const std::string& cmd, const std::string& body) {
  // The same jar is read and written, so a session cookie set by one reply goes out with the next
  // command.
  std::string line = "curl -s --max-time 60 -b " + jar_ + " -c " + jar_;
  if (!body.empty()) line += " --data-binary " + Quote(body);
  return Trim(CommandOutput(line + " 'http://127.0.0.1:" + std::to_string(Port(BOARD_PORT_HTTP)) +
                            "/cmd.cgi?cmd=" + cmd + "'"));
}

// Before a successful Login the no-session reply is returned as it is; if the renewed login fails,
// the caller also gets that first reply. Login uses Request, not App, so the retry cannot recurse.
std::string ScenarioTest::App(const std::string& cmd, const std::string& body) {
  std::string reply = Request(cmd, body);
  // A session left idle for 50 s (a long wait of the test on a loaded
  // machine) is closed: the app logs in again and repeats the command, as
  // the phone app does.
  if (loggedIn_ && reply.find(kNoSession) != std::string::npos && !Login().empty())
    reply = Request(cmd, body);
  return reply;
}

std::string ScenarioTest::Login() {
  loggedIn_ = false;
  // A stale cookie must not go out with the request for a new session.
  std::remove(jar_.c_str());
  if (Request("API_RequestSessionID").find("acSessionId") == std::string::npos) return "";
  const std::string reply = Request(
      "API_RequestCertificate", "{\"user\":\"admin\",\"password\":\"tovek\",\"uid\":\"scenario\",\"level\":0}");
  if (Jq(reply, ".errcode") != "0") return "";
  std::smatch m;
  const std::string jar = ReadFile(jar_);
  // The id is taken from curl's cookie file, where white space separates name and value.
  if (!std::regex_search(jar, m, std::regex("SessionID\\s+(s[0-9A-Za-z]{30})"))) return "";
  loggedIn_ = true;
  return m[1].str();
}

std::string ScenarioTest::Jq(const std::string& text, const std::string& filter) {
  std::string out;
  const std::string in = root_ + "/tmp/jq-in.json";
  WriteFile(in, text);
  HostRun({"jq", "-r", filter, in}, &out);
  return Trim(out);
}

// With -r the inner call prints a .data that is itself a JSON string without its quotes, so the
// filter sees the JSON inside; an object passes through unchanged.
std::string ScenarioTest::Data(const std::string& reply, const std::string& filter) {
  return Jq(Jq(reply, ".data"), filter);
}

// Null when no logon succeeds within the wait, as each failed client is dropped before the next
// try.
std::unique_ptr<ShellClient> ScenarioTest::Shell() {
  std::unique_ptr<ShellClient> shell;
  Until(60, [&] {
    shell = std::make_unique<ShellClient>(static_cast<uint16_t>(Port(BOARD_PORT_TELNET)));
    if (shell->fd >= 0 && shell->Logon()) return true;
    shell.reset();
    return false;
  });
  return shell;
}

std::string ScenarioTest::ShellRun(ShellClient& shell, const std::string& line, int ms) {
  return shell.Run(line, ms);
}

// ffprobe prints one line per stream, such as codec_name=h264|width=1920, which becomes one map;
// the vector keeps that order. Unreadable files give an empty vector, so check the size before
// indexing.
std::vector<std::map<std::string, std::string>> ScenarioTest::Streams(const std::string& path,
                                                                      const std::string& entries) {
  std::string out;
  HostRun({"ffprobe", "-v", "error", "-show_entries", "stream=" + entries, "-of", "compact=p=0", path}, &out);
  std::vector<std::map<std::string, std::string>> streams;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::map<std::string, std::string> s;
    std::istringstream fields(line);
    std::string kv;
    while (std::getline(fields, kv, '|')) {
      const size_t eq = kv.find('=');
      if (eq != std::string::npos) s[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    streams.push_back(s);
  }
  return streams;
}

// Gives one MD5 line per video packet in file order, hashed over the encoded data, so frames
// copied unchanged into a clip appear as a substring of their source's text. Zero for n reads the
// whole file.
std::string ScenarioTest::FrameHashes(const std::string& path, int n) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                   "packet=data_hash", "-show_data_hash", "MD5", "-of", "csv=p=0"};
  if (n) argv.insert(argv.end(), {"-read_intervals", "%+#" + std::to_string(n)});
  argv.push_back(path);
  std::string out;
  HostRun(argv, &out);
  return out;
}

std::vector<std::string> ScenarioTest::CardFiles(const std::string& deviceDir, const std::regex& re) const {
  return FilesMatching(Path(deviceDir), re);
}
