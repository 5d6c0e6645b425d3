// The board command's WiFi subcommands: routers in range of the radio (what
// the simulated iwlist scan shows and wpa_cli can join) and the radio's
// state.
#pragma once

#include <cstddef>

#include "platform/tools/board_cmd.h"

// The subcommands; `count` receives their number. They act on the board
// directory set with BOARD_SetRoot.
const BOARD_S_CMD* BOARD_WifiCommands(size_t* count);
