// Allow-list of card code by SHA-256 digest.
#include "runtime/bsp_cardcode.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "platform/board.h"
#include "runtime/bsp_sha256.h"

namespace {
// Decides whether a file counts as allowed card code by hashing it and looking for the hex digest
// in a list. The list is built anew for each check, from the allow file when that opens and from
// the built-in digests otherwise, so an edited file takes effect at the next check.
const char* const kAllowFile = "/usr/cfg/cardcode.allow";

// The factory's USB-network scripts: usb_net/UsbNet4PC.sh, usb_net/UsbNet4PAD.sh.
const char* const kDefaultDigests[] = {
    "8b15be35a0e6d17ef337ca04aff388f827403ecf26f92ed62e70f7ac35841497",
    "9df726dd7d9dc0337fba4b207625ac06ead3c762524d057a267be54a2d6c40f4",
};

bool IsHexDigest(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}
}  // namespace

std::vector<std::string> BSP_CardCodeAllowList() {
  std::ifstream in(BOARD_Path(kAllowFile));
  if (!in) return std::vector<std::string>(std::begin(kDefaultDigests), std::end(kDefaultDigests));
  std::vector<std::string> list;
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    line.erase(std::remove_if(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
               line.end());
    // The lookup compares strings exactly and the computed digest is lower-case, so upper-case
    // entries must be folded.
    std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
    // A line that is not exactly 64 hex digits is skipped silently. An allow file that opens but
    // holds no digest gives an empty list, which allows nothing; the defaults do not come back.
    if (IsHexDigest(line)) list.push_back(line);
  }
  return list;
}

bool BSP_CardCodeAllowed(const std::string& devicePath, std::string* digest) {
  std::string hex;
  bool read = BSP_Sha256File(BOARD_Path(devicePath), &hex);
  if (digest) *digest = read ? hex : std::string();
  if (!read) return false;
  auto list = BSP_CardCodeAllowList();
  return std::find(list.begin(), list.end(), hex) != list.end();
}
