// The "mmc" debug-shell group: the card, record switches, channels and MP4
// writer state, the cycle-recording space and a time conversion test.
#include <algorithm>
#include <string>

#include "mp4/mp4_enc.h"
#include "record/mmc_internal.h"
#include "record/mmc_lock.h"
#include "runtime/bsp_time.h"
#include "shell/debug_cmd.h"
#include "shell/debug_reply.h"
#include "shell/trace.h"

namespace {

// Debug-shell commands that print recorder and MP4 writer state, change the cycle-recording space,
// and try out a lock name or a time conversion. Registration hands the command table to the shell.
// Each handler answers its session through one shared reply helper and returns 0 even when the
// command fails, so failure shows only in the reply text.
enum : u32 { kReplyLen = 4096 };

// Answers the session; the handler's result (0, done).
u32 Reply(u32 socket, const std::string& text) {
  DEBUG_Reply(socket, text);
  return 0;
}

u32 ShowMmcInfo(u32, char**, u32 socket) {
  // Zeroed first, so the reply is an empty string if nothing gets written.
  char text[kReplyLen] = {0};
  MMC_ShowMmcInfo(text, sizeof text);
  return Reply(socket, text);
}

u32 ShowMp4EncInfo(u32, char**, u32 socket) {
  char text[kReplyLen] = {0};
  MP4_ShowEncInfo(text, sizeof text);
  return Reply(socket, text);
}

u32 ShowBalanceInfo(u32, char**, u32 socket) { return Reply(socket, ""); }

u32 SetRcdLitSize(u32 argc, char** argv, u32 socket) {
  u32 value = 0;
  // argv[0] is the first argument, not the command's name, so argc is 1 for a single value.
  if (argc != 1 || !DEBUG_ParseU32(argv[0], &value)) return Reply(socket, "Invalid param\n");
  u32 old = 0;
  MMC_SetRecordLitSize(value, &old);
  // Reads the space back from the configuration instead of echoing the argument, so the reply
  // shows the value in effect.
  return Reply(socket, DEBUG_Format("Set Ok! oldLitSize(%d), NewLitSize(%d)\n", old, m_stMmcCfg.ulCycleRecordSpace));
}

// Tests a lock: the three characters behind the first "." become "flv" (a
// name without "." is taken as it is).
u32 LockFile(u32 argc, char** argv, u32 socket) {
  if (argc != 1) return Reply(socket, "Invalid param\n");
  std::string name = argv[0];
  const size_t dot = name.find('.');
  // "a.mp4_S" becomes "a.flv_S". The min keeps substr from throwing when fewer than three
  // characters follow the dot: for "a.ts", dot + 4 is 5 but the size is 4.
  if (dot != std::string::npos) name = name.substr(0, dot + 1) + "flv" + name.substr(std::min(dot + 4, name.size()));
  // Stores no lock: 0 means that recordings overlap the name's span.
  const i32 rc = MMC_InsertLockFile(name.c_str());
  if (rc == 0) return Reply(socket, "Set Ok!\n");
  TracePrintf("slRet = %d\n", static_cast<int>(rc));
  return Reply(socket, "Fail\n");
}

u32 TimeTransTest(u32 argc, char** argv, u32 socket) {
  if (argc != 1) return Reply(socket, "Invalid param\n");
  const std::string arg = argv[0];
  // Length picks the direction: a u32 has at most ten digits, so 14 characters are taken as a date
  // and time, anything else as seconds.
  if (arg.size() == 14) {
    u32 t = 0;
    if (BSP_TranStrTime2Utc(arg.c_str(), &t) != 0) return Reply(socket, "fail\n");
    return Reply(socket, DEBUG_Format("%s to %d\n", arg.c_str(), static_cast<i32>(t)));
  }
  u32 t = 0;
  char text[16] = {0};
  if (!DEBUG_ParseU32(arg.c_str(), &t) || BSP_TranIntTime2Str(t, text) != 0) return Reply(socket, "fail\n");
  return Reply(socket, DEBUG_Format("%d to %s\n", static_cast<i32>(t), text));
}

DEBUG_S_CMD s_mmcCmds[] = {
    {0, 0, "showMMCInfo", "showMMCInfo", 0, "Example: showMMCInfo\n\r", ShowMmcInfo, 3},
    {0, 0, "showMp4EncInfo", "showMp4EncInfo", 0, "Example: showMp4EncInfo\n\r", ShowMp4EncInfo, 3},
    {0, 0, "showBalanceInfo", "show Balance Info", 0, "Example: showBalanceInfo \n\r", ShowBalanceInfo, 3},
    {0, 0, "setRcdLitSize", "setRcdLitSize", 0, "Example: setRcdLitSize [k]\n\r", SetRcdLitSize, 3},
    {0, 0, "lockFile", "lock File", 0, "Example: lockFile filename\n\r", LockFile, 3},
    {0, 0, "timeTransTest", "time Trans Test", 0,
     "Example: timeTransTest 20140314171153\n\r timeTransTest 1395046937\n\r", TimeTransTest, 3},
};

}  // namespace

void MMC_RegisterDebugCmd() {
  // The count comes from the table, so a new row needs no change here.
  DEBUG_RegisterGroup("mmc", "mmc Help", s_mmcCmds, sizeof s_mmcCmds / sizeof s_mmcCmds[0]);
}
