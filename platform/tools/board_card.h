// The board command's SD-card subcommands: insert, remove, format and damage
// the simulated card, change its size and inject card faults.
#pragma once

#include <cstddef>

#include "platform/tools/board_cmd.h"

// The subcommands, for the board command's table and help listing; `count`
// receives their number. They act on the board directory set with
// BOARD_SetRoot.
const BOARD_S_CMD* BOARD_CardCommands(size_t* count);
