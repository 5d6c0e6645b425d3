/*
 * Runs a shell command through popen and gathers its standard output, dropping its exit status.
 */
#include "support/command_output.h"

std::string CommandOutput(const std::string& line) {
  std::string out;
  FILE* p = popen(line.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}
