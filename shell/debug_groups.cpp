// The registration of every component's command group, in its fixed order.
// Kept apart from the rest of the shell: it is the one place that names every
// component, so only the program (and whole-program tests) link it.
#include <cstddef>

#include "datm/datm_entry.h"
#include "device/devm_entry.h"
#include "device/equip.h"
#include "device/evtm.h"
#include "media/media_shell.h"
#include "media/mem_pool.h"
#include "record/mmc.h"
#include "shell/debug_shell.h"
#include "shell/trace.h"
#include "storage/db_hash.h"
#include "storage/diska.h"
#include "sysm/sysm_shell.h"
#include "web/web_shell.h"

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
    {"media", MEDIA_RegisterDebugCmd},
    {"mmc", MMC_RegisterDebugCmd},
    {"db", DB_RegisterDebugCmd},
    {"evtm", EVTM_RegisterDebugCmd},
    {"devm", DEVM_RegisterDebugCmd},
    {"equip", Equip_RegisterDebugCmd},
    {"web", WEB_RegisterDebugCmd},
    {"sysm", SYSM_RegisterDebugCmd},
    {"trace", TRACE_RegisterDebugCmd},
    {"dm", DATM_RegisterDebugCmd},
    {"agent", DISKA_RegisterDebugCmd},
    {"hash", DB_HashRegisterDebugCmd},
};

}  // namespace

void DEBUG_RegisterAllCmd() {
  if (TELNET_IsClosed()) return;
  for (const GroupRegistration& g : kGroups) g.registerGroup();
}
