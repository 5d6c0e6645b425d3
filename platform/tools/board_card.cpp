// camapp-board sd ...: the simulated SD card from outside.
#include "platform/tools/board_card.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sim_card.h"

namespace {

using Args = std::vector<std::string>;

bool ParseNum(const std::string& s, u64* out) {
  // Digits only, so signs and spaces are refused. Twelve digits stay below 10^12, which cannot
  // overflow a u64 even after the multiplication by 1024 for capacity. On failure the output is
  // left untouched.
  if (s.empty() || s.size() > 12 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::strtoull(s.c_str(), nullptr, 10);
  return true;
}

int Show() {
  SIM_S_CARD c;
  // A failed read is reported as a board without an SD host and gives exit code 1.
  if (SIM_CardRead(&c) != 0) {
    std::fprintf(stderr, "camapp-board: this board has no SD host\n");
    return 1;
  }
  const char* mount = c.mounted == 1 ? "mounted" : c.mounted == 2 ? "left-over mount" : "not mounted";
  std::printf("card: %s, %s, partition: %s, fs: %s, %llu KB (%llu KB used)\n", c.present ? "in" : "out", mount,
              c.part ? "yes" : "no", c.fs.c_str(), static_cast<unsigned long long>(c.capacityKb),
              static_cast<unsigned long long>(SIM_CardUsedKb()));
  std::printf("faults: ro %u, eio %u, slow_ms %u, badclus %u\n", c.ro, c.eio, c.slowMs, c.badClus);
  return 0;
}

// Turns a card call's return code into an exit code: 0 stays 0, anything else prints the hint and
// becomes 1.
int Result(int rc, const char* what) {
  if (rc == 0) return 0;
  std::fprintf(stderr, "camapp-board: %s\n", what);
  return 1;
}

// Each operation must match in both name and argument count. Otherwise control falls through to
// the final 2, the usage error, while 1 means the operation itself failed.
int CmdSd(const Args& a) {
  if (a.empty()) return Show();
  const std::string& op = a[0];
  u64 n = 0;
  if (op == "insert" && a.size() == 1) return Result(SIM_CardInsert(), "no card to insert (already in?)");
  if (op == "remove" && a.size() == 1) return Result(SIM_CardRemove(), "no card in the slot");
  if (op == "format" && a.size() <= 2)
    return Result(SIM_CardFormat(a.size() == 2 ? a[1] : "vfat"), "cannot format (type vfat, ext4, none or raw)");
  if (op == "corrupt" && a.size() == 1) return Result(SIM_CardCorrupt(), "the card has no partition to damage");
  if (op == "change" && a.size() == 1) return Result(SIM_CardChange(), "no card with a partition in the slot");
  // The size is given in MB and passed on in KB: "capacity 32" sets 32768.
  if (op == "capacity" && a.size() == 2 && ParseNum(a[1], &n))
    return Result(SIM_CardSetCapacity(n * 1024), "bad capacity");
  if (op == "fault" && a.size() == 3) {
    u64 v = 0;
    // "on" and "off" stand for 1 and 0, and a number passes through as it is: "fault slow_ms 200"
    // sets 200.
    if (a[2] == "on") v = 1;
    else if (a[2] != "off" && !ParseNum(a[2], &v)) return 2;
    return Result(SIM_CardSetFault(a[1], static_cast<u32>(v)), "bad fault (ro|eio on|off, slow_ms MS, badclus N)");
  }
  return 2;
}

const BOARD_S_CMD kCardCommands[] = {
    {"sd",
     "[insert|remove|format [vfat|ext4|none|raw]|corrupt|change|capacity MB|fault ro|eio|slow_ms|badclus V]",
     "show or drive the SD card", CmdSd},
};

}  // namespace

// The table is static, so the caller must not free it. The count pointer is written
// unconditionally and must not be null.
const BOARD_S_CMD* BOARD_CardCommands(size_t* count) {
  *count = sizeof kCardCommands / sizeof kCardCommands[0];
  return kCardCommands;
}
