/*
 * Adds up the loc counts in the debug shell's memory pool report, split into two sums by heap id.
 */
#include "support/mempool_report.h"

#include <regex>
#include <string>

std::pair<uint64_t, uint64_t> MempoolTaken(ShellClient& shell) {
  // The dot matches no line break, so loc must stand on its HeapId's line.
  static const std::regex heap(R"(HeapId\((\d+) [^)]*\).*?loc\((\d+)\s*\))");
  const std::string report = shell.Run("memnode showMempool");
  uint64_t main = 0, sub = 0;
  for (auto it = std::sregex_iterator(report.begin(), report.end(), heap); it != std::sregex_iterator(); ++it) {
    const int id = std::stoi((*it)[1]);
    const uint64_t loc = std::stoull((*it)[2]);
    if (id <= 5) main += loc;
    else if (id <= 11) sub += loc;
  }
  return {main, sub};
}
