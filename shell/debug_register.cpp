// The shell's on/off switch.
#include "platform/board.h"
#include "runtime/bsp_system.h"
#include "shell/debug_shell.h"

u32 TELNET_IsClosed() {
  return get_file_size(BOARD_Path("/usr/cfg/telnet").c_str()) > 0 ? 1 : 0;
}
