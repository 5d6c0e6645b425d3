// camapp-board: drives a simulated board from outside, while camapp runs on it
// or not. It acts only on the board directory's files, which the running
// program's board layer reads (clock offset, GPIO inputs, requests).
//
//   camapp-board [--root DIR] COMMAND [ARGS]   (or CAMAPP_ROOT=DIR)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/board.h"
#include "platform/board_files.h"
#include "platform/plat_clock.h"
#include "platform/plat_rtc.h"
#include "platform/plat_sim.h"
#include "platform/tools/board_card.h"
#include "platform/tools/board_cmd.h"
#include "platform/tools/board_device.h"
#include "platform/tools/board_media.h"
#include "platform/tools/board_wifi.h"

#ifdef __SANITIZE_ADDRESS__
// Tests run this tool hundreds of times, each run a few milliseconds of
// work; the leak check at its exit costs far more than that. The board
// layer's leaks are checked in camapp and in the platform tests, which set
// ASAN_OPTIONS (read after these defaults) to check this tool as well.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

namespace {

using Args = std::vector<std::string>;

using Command = BOARD_S_CMD;

int ShowFile(const std::string& path) {
  std::string text;
  if (!PLAT_ReadFile(path, &text)) return 0;  // nothing logged yet
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

int CmdCmdLog(const Args& a) { return a.empty() ? ShowFile(PLAT_LogFile("cmd.log")) : 2; }
int CmdRegLog(const Args& a) { return a.empty() ? ShowFile(PLAT_LogFile("reg.log")) : 2; }
int CmdBoardLog(const Args& a) { return a.empty() ? ShowFile(PLAT_LogFile("board.log")) : 2; }

std::string TimeText(time_t t) {
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// clock                          show the board's system clock
// clock set "YYYY-MM-DD hh:mm:ss"  set it (the PC's clock is not touched)
int CmdClock(const Args& a) {
  if (a.empty()) {
    std::printf("%s (offset %lld s from the PC clock)\n", TimeText(PLAT_Time()).c_str(),
                PLAT_ClockOffset());
    return 0;
  }
  if (a.size() != 2 || a[0] != "set") return 2;
  struct tm tm {};
  const char* end = strptime(a[1].c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  if (!end || *end) {
    std::fprintf(stderr, "camapp-board: bad time '%s' (want YYYY-MM-DD hh:mm:ss)\n", a[1].c_str());
    return 1;
  }
  if (PLAT_SetTime(timegm(&tm)) != 0) {
    std::fprintf(stderr, "camapp-board: cannot write the clock offset\n");
    return 1;
  }
  std::printf("%s\n", TimeText(PLAT_Time()).c_str());
  return 0;
}

// A pin as a number (bank * 8 + bit) or as BANK_BIT.
int ParsePin(const std::string& s) {
  int bank = 0, bit = 0;
  char extra;
  if (std::sscanf(s.c_str(), "%d_%d%c", &bank, &bit, &extra) == 2)
    return (bit >= 0 && bit < 8 && bank >= 0) ? bank * 8 + bit : -1;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  return (!s.empty() && *end == '\0' && v >= 0 && v < 1000) ? static_cast<int>(v) : -1;
}

int CmdGpio(const Args& a) {
  if (a.empty() || a.size() > 2) return 2;
  int pin = ParsePin(a[0]);
  if (a.size() == 1) {
    if (pin < 0) return 2;
    std::printf("%d\n", PLAT_GetGpioInput(pin));
    return 0;
  }
  if (a[1] != "0" && a[1] != "1") return 2;
  if (PLAT_SetGpioInput(pin, a[1] == "1") != 0) {
    std::fprintf(stderr, "camapp-board: bad pin '%s' (0..95 or BANK_BIT)\n", a[0].c_str());
    return 1;
  }
  return 0;
}

int CmdWdgStop(const Args& a) {
  if (!a.empty()) return 2;
  if (PLAT_WriteFileAtomic(PLAT_StateFile("wdg-stop"), "stop\n") != 0) return 1;
  std::printf("watchdog feeding stopped: the board resets after two periods\n");
  return 0;
}

int CmdWdgResume(const Args& a) {
  if (!a.empty()) return 2;
  unlink(PLAT_StateFile("wdg-stop").c_str());
  return 0;
}

int CmdRtcReg(const Args& a) {
  if (a.size() != 2) return 2;
  char* end = nullptr;
  long reg = std::strtol(a[0].c_str(), &end, 10);
  if (*end || reg < 0 || reg > 255) return 2;
  long val = std::strtol(a[1].c_str(), &end, 10);
  if (*end || val < 0 || val > 255) return 2;
  return PLAT_RtcRegSet(static_cast<u8>(reg), static_cast<u8>(val)) == 0 ? 0 : 1;
}

int CmdHelp(const Args& a);

const Command kCommands[] = {
    {"help", "", "this list", CmdHelp},
    {"cmdlog", "", "commands the board's tools ran", CmdCmdLog},
    {"reglog", "", "register writes (uptime, address, value) and resets", CmdRegLog},
    {"boardlog", "", "what the board did (interrupts, resets)", CmdBoardLog},
    {"clock", "[set \"YYYY-MM-DD hh:mm:ss\"]", "show or set the board's system clock", CmdClock},
    {"gpio", "PIN [0|1]", "show or set a GPIO input (PIN = bank*8+bit or BANK_BIT)", CmdGpio},
    {"wdg-stop", "", "stop feeding the watchdog (the board then resets)", CmdWdgStop},
    {"wdg-resume", "", "feed the watchdog again", CmdWdgResume},
    {"rtc-reg", "REG VALUE", "set an RTC register (32: the temperature sensor)", CmdRtcReg},
};

// Every subcommand: the board's own, then the media and card ones.
std::vector<Command> AllCommands() {
  std::vector<Command> all(std::begin(kCommands), std::end(kCommands));
  size_t n = 0;
  const Command* media = BOARD_MediaCommands(&n);
  all.insert(all.end(), media, media + n);
  const Command* card = BOARD_CardCommands(&n);
  all.insert(all.end(), card, card + n);
  const Command* device = BOARD_DeviceCommands(&n);
  all.insert(all.end(), device, device + n);
  const Command* wifi = BOARD_WifiCommands(&n);
  all.insert(all.end(), wifi, wifi + n);
  return all;
}

int CmdHelp(const Args&) {
  std::printf("usage: camapp-board [--root DIR] COMMAND [ARGS]  (or CAMAPP_ROOT=DIR)\n");
  for (const Command& c : AllCommands())
    std::printf("  %-10s %-32s %s\n", c.name, c.usage, c.help);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* root = std::getenv("CAMAPP_ROOT");
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--root") == 0) {
    root = argv[i + 1];
    i += 2;
  }
  std::string name = i < argc ? argv[i++] : "help";
  Args args(argv + i, argv + argc);
  for (const Command& c : AllCommands()) {
    if (name != c.name) continue;
    if (c.run != CmdHelp) {
      struct stat st {};
      const std::string dir = BOARD_RealRoot(root);
      if (dir.empty() || dir == "/" || stat((dir + "/board/state").c_str(), &st) != 0) {
        std::fprintf(stderr, "camapp-board: no board directory (give --root DIR or CAMAPP_ROOT)\n");
        return 1;
      }
      BOARD_SetRoot(dir);
    }
    int rc = c.run(args);
    if (rc == 2) {
      std::fprintf(stderr, "usage: camapp-board %s %s\n", c.name, c.usage);
      return 2;
    }
    return rc;
  }
  std::fprintf(stderr, "camapp-board: unknown command '%s' (see help)\n", name.c_str());
  return 2;
}
