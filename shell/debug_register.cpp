// The shell switch and the registration of every component's command group.
#include <cstddef>

#include "media/mem_pool.h"
#include "platform/board.h"
#include "runtime/bsp_system.h"
#include "shell/debug_shell.h"
#include "shell/trace.h"

u32 TELNET_IsClosed() {
  return get_file_size(BOARD_Path("/usr/cfg/telnet").c_str()) > 0 ? 1 : 0;
}

namespace {

// The groups in registration order; the order fixes their module ids and,
// reversed, the order of the help listing. Each component's registration
// joins this table at its place when the component is built:
//    1 "memnode"  MEM_RegisterDebugCmd
//    2 "media"    MEDIA_RegisterDebugCmd
//    3 "mmc"      MMC_RegisterDebugCmd
//    4 "db"       DB_RegisterDebugCmd
//    5 "evtm"     EVTM_RegisterDebugCmd
//    6 "devm"     DEVM_RegisterDebugCmd
//    7 "equip"    Equip_RegisterDebugCmd
//    8 "web"      WEB_RegisterDebugCmd
//    9 "sysm"     SYSM_RegisterDebugCmd
//   10 "trace"    TRACE_RegisterDebugCmd
//   11 "dm"       DATM_RegisterDebugCmd
//   12 "agent"    DISKA_RegisterDebugCmd
//   13 "hash"     DB_HashRegisterDebugCmd
struct GroupRegistration {
  const char* group;
  void (*registerGroup)();
};

const GroupRegistration kGroups[] = {
    {"memnode", MEM_RegisterDebugCmd},
    {"trace", TRACE_RegisterDebugCmd},
};

}  // namespace

void DEBUG_RegisterAllCmd() {
  if (TELNET_IsClosed()) return;
  for (const GroupRegistration& g : kGroups) g.registerGroup();
}
