// The board command's media subcommands: point the camera at a scene, feed a
// WAV to the microphone, read back what the speaker played.
#pragma once

#include <cstddef>

#include "platform/tools/board_cmd.h"

// The subcommands, for the board command's table and help listing; `count`
// receives their number. They act on the board directory set with
// BOARD_SetRoot.
const BOARD_S_CMD* BOARD_MediaCommands(size_t* count);
