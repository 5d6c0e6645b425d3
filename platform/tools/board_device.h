// The board command's device subcommands: shake the car, press the snapshot
// button, set the supply voltage and temperature, switch ACC and USB power.
#pragma once

#include <cstddef>

#include "platform/tools/board_cmd.h"

// The subcommands; `count` receives their number. They act on the board
// directory set with BOARD_SetRoot.
const BOARD_S_CMD* BOARD_DeviceCommands(size_t* count);
