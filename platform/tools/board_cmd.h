// One subcommand of the board-control command camapp-board.
#pragma once

#include <string>
#include <vector>

struct BOARD_S_CMD {
  const char* name;
  const char* usage;
  const char* help;
  // Arguments after the command name; returns 0, 1, or 2 for a usage error.
  int (*run)(const std::vector<std::string>& args);
};
