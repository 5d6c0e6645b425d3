// WiFi subcommands of camapp-board (board_wifi.h). The state files are the
// ones the board's wireless tools keep (board/bin/_wifi.sh).
#include "platform/tools/board_wifi.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/board_files.h"

namespace {

using Args = std::vector<std::string>;

std::string StateText(const std::string& name) {
  std::string text;
  PLAT_ReadFile(PLAT_StateFile("wifi/" + name), &text);
  return text;
}

// The routers file without the line of ssid.
std::string RoutersWithout(const std::string& ssid) {
  std::istringstream in(StateText("routers"));
  std::string line, kept;
  while (std::getline(in, line))
    if (!line.empty() && line.substr(0, line.find('\t')) != ssid) kept += line + "\n";
  return kept;
}

// A name or key the tools can keep in a line of their state: no control
// characters (a tab or line end would split it).
bool Plain(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

int Write(const std::string& name, const std::string& text) {
  if (PLAT_WriteFileAtomic(PLAT_StateFile("wifi/" + name), text) != 0) {
    std::fprintf(stderr, "camapp-board: cannot write the WiFi state\n");
    return 1;
  }
  return 0;
}

// wifi                      show the radio, its mode, the link and the routers
int CmdWifi(const Args& a) {
  if (!a.empty()) return 2;
  auto line = [](const std::string& t) { return t.substr(0, t.find('\n')); };
  std::printf("radio: %s\nmode: %s\nlink: %s\n", line(StateText("radio")).c_str(), line(StateText("mode")).c_str(),
              line(StateText("link")).c_str());
  std::istringstream in(StateText("routers"));
  std::string r;
  while (std::getline(in, r)) std::printf("router: %s\n", r.substr(0, r.find('\t')).c_str());
  return 0;
}

// wifi-router SSID [KEY]    a router in range (an open one without KEY)
int CmdRouter(const Args& a) {
  if (a.empty() || a.size() > 2 || a[0].empty() || !Plain(a[0]) || (a.size() == 2 && !Plain(a[1]))) return 2;
  return Write("routers", RoutersWithout(a[0]) + a[0] + "\t" + (a.size() == 2 ? a[1] : "") + "\n");
}

// wifi-router-off SSID      the router goes out of range (its link drops)
int CmdRouterOff(const Args& a) {
  if (a.size() != 1) return 2;
  int rc = Write("routers", RoutersWithout(a[0]));
  const std::string link = StateText("link");
  if (rc == 0 && link.substr(0, link.find('\n')) == a[0]) rc = Write("link", "");
  return rc;
}

const BOARD_S_CMD kWifiCommands[] = {
    {"wifi", "", "the WiFi radio's state, link and routers in range", CmdWifi},
    {"wifi-router", "SSID [KEY]", "put a router in range of the WiFi radio (open without KEY)", CmdRouter},
    {"wifi-router-off", "SSID", "take a router out of range (a link to it drops)", CmdRouterOff},
};

}  // namespace

const BOARD_S_CMD* BOARD_WifiCommands(size_t* count) {
  *count = sizeof kWifiCommands / sizeof kWifiCommands[0];
  return kWifiCommands;
}
