// The "devm" debug-shell group: the scene machine's commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/devm_entry.h"
#include "device/st_monitor.h"
#include "device/st_scene.h"
#include "shell/debug_cmd.h"
#include "shell/telnet.h"

namespace {

void Reply(u32 socket, const char* text) { TELNET_SendToClient(socket, text, static_cast<i32>(std::strlen(text))); }

// A decimal argument; false for anything else.
bool Decimal(const char* text, u32* out) {
  char* end = nullptr;
  if (!text || !*text) return false;
  unsigned long v = std::strtoul(text, &end, 10);
  if (*end || v > 0xFFFFFFFFul || text[0] == '-') return false;
  *out = static_cast<u32>(v);
  return true;
}

u32 DevmSetST(u32 argc, char** argv, u32 socket) {
  u32 scene = 0;
  if (argc != 1 || !Decimal(argv[0], &scene)) {
    Reply(socket, "Cfg failed!");
    return 0;
  }
  ST_SendSignal(ST_E_SIGNAL_DEBUG_ST, scene);
  Reply(socket, "Cfg OK!");
  return 0;
}

u32 DevmSetSTFlag(u32 argc, char** argv, u32 socket) {
  u32 n = 0, v = 0;
  if (argc != 2) {
    Reply(socket, "Need 2 args!");
    return 0;
  }
  if (!Decimal(argv[0], &n) || !Decimal(argv[1], &v)) {
    Reply(socket, "Cfg failed!");
    return 0;
  }
  ST_Debug_SetFlag(n, v);
  Reply(socket, "Cfg OK!");
  return 0;
}

u32 DevmGetST(u32, char**, u32 socket) {
  char text[2048] = {0};
  if (ST_Debug_GetInfo(text) != 0 || text[0] == '\0') {
    Reply(socket, "Faile!");
    return 0;
  }
  Reply(socket, text);
  return 0;
}

u32 DevmGetMonitorStatus(u32 argc, char** argv, u32 socket) {
  u32 id = 0;
  if (argc != 1 || !Decimal(argv[0], &id)) {
    Reply(socket, "Cfg failed!");
    return 0;
  }
  char text[256] = {0};
  ST_Debug_GetMonitorInfo(id, text);
  Reply(socket, text);
  return 0;
}

DEBUG_S_CMD s_devmCmds[] = {
    {0, 0, "SetST", "SetST", 0,
     "Example: SetST [Senceid: 0,normal;1,parking;2,hightemp;3,lastrec;4,sleep;5,close]\n\r", DevmSetST, 3},
    {0, 0, "SetSTFlag", "SetSTFlag", 0,
     "Example: SetSTFlag [Senceid: 1,hot;2,static;3,acc;4,LastVidRec;5,PowerOff;6,app;7,appRemote;8,LowVoltage;9,"
     "sleep][off,0;on,1]\n\r",
     DevmSetSTFlag, 3},
    {0, 0, "GetST", "GetST", 0, "Example: GetST\n\r", DevmGetST, 3},
    {0, 0, "GetMonitorStatus", "GetMonitorStatus", 0,
     "Example: GetMonitorStatus [MonitorModule: 0,hightemp;1,acc;2,static;3,app;4,parking;5,usb]\n\r",
     DevmGetMonitorStatus, 3},
};

}  // namespace

void DEVM_RegisterDebugCmd() {
  DEBUG_S_MODULE module;
  std::memset(&module, 0, sizeof module);
  std::snprintf(module.acName, sizeof module.acName, "%s", "devm");
  std::snprintf(module.acHelp, sizeof module.acHelp, "%s", "devm Help");
  RegisterCmdProc(s_devmCmds, &module, sizeof s_devmCmds / sizeof s_devmCmds[0]);
}
