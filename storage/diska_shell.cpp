// The "agent" debug-shell group: the disk agent's state, format, disk
// information, the SD-card warnings for the app, and the bad-cluster count.
// Every command has level 2; formatDisk, like every command, runs only for a
// logged-on shell user.
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/bsp_msg.h"
#include "runtime/bsp_msg_id.h"
#include "shell/debug_cmd.h"
#include "shell/debug_reply.h"
#include "storage/diska.h"
#include "storage/diska_internal.h"

namespace {

constexpr auto& Reply = DEBUG_Reply;
constexpr auto& Format = DEBUG_Format;
constexpr auto& ParseU32 = DEBUG_ParseU32;

// Like the other handlers, it returns 0 whatever happens and reports errors only as reply text.
// argv[0] is the first parameter, not the command name.
u32 QueryGlobalInfo(u32 argc, char** argv, u32 socket) {
  if (argc != 1) {
    Reply(socket, "need 1 param\n");
    return 0;
  }
  u32 id = 0;
  // Text that is not a number becomes an id that cannot be valid, so it fails the check below and
  // is shown as -1.
  if (!ParseU32(argv[0], &id)) id = 0xFFFFFFFFu;
  char text[DISKA_GLOBAL_INFO_SIZE];
  if (id != 0 || DISKA_QueryDiskGlobalInfo(text, id) != 0) {
    Reply(socket, Format("input param(%d) err!\n", static_cast<i32>(id)));
    return 0;
  }
  Reply(socket, text);
  return 0;
}

u32 FormatDisk(u32 argc, char** argv, u32 socket) {
  if (argc != 2) {
    Reply(socket, "param num err, need 2 param\n");
    return 0;
  }
  u32 fs = 0;
  // The type is 0 for FAT or 1 for ext4; DISKA_FormatDisk refuses higher values. The parse comes
  // first, so a bad number never starts a format. The last argument is 0: this command does not
  // repartition.
  if (ParseU32(argv[1], &fs) && DISKA_FormatDisk(argv[0], fs, 0) == 0) {
    DISKAWait(5000);
    Reply(socket, Format("format disk(%s) success!\n", argv[0]));
  } else {
    Reply(socket, "format disk fail\n");
  }
  return 0;
}

u32 QueryDiskInfo(u32 argc, char** argv, u32 socket) {
  if (argc != 1) {
    Reply(socket, "param num err, need 1 param\n");
    return 0;
  }
  // Left uninitialised, because it is read only after DISKA_GetDiskInfo has returned 0 and so
  // filled it.
  DISKA_S_DISK_INFO info;
  if (DISKA_GetDiskInfo(argv[0], &info) != 0) {
    Reply(socket, "get disk info fail\n");
    return 0;
  }
  std::string out = "get disk info success\n";
  out += Format("bUseable(%d) strDiskName(%s),ulPartNum(%d)\n", info.bUseable, info.strDiskName, info.ulPartNum);
  // Success with no rows is normal for a device that is present but not mounted. Sizes are printed
  // in KB, as df -k gives them.
  for (u32 i = 0; i < info.ulPartNum && i < DISKA_MAX_PART; ++i) {
    const DISKA_S_PART_INFO& p = info.astPartInfo[i];
    out += Format(
        "===================================\r\nstrDiskFsName:            %s\r\nstrMntName:               %s\r\n"
        "ulTotalSpace:             %d\r\nulUsedSpace:              %d\r\nulIdleSpace:              %d\r\n"
        "ulPercent:                %d\r\n==========disk(%d)==========\r\n",
        p.strDiskFsName, p.strMntName, p.ulTotalSpace, p.ulUsedSpace, p.ulIdleSpace, p.ulPercent, i);
  }
  Reply(socket, out);
  return 0;
}

u32 SetSdWarning(u32 argc, char** argv, u32 socket) {
  if (argc != 1) {
    Reply(socket, "need 1 param\n");
    return 0;
  }
  // The parameter is the index into this table, so the order of the rows is the command's
  // interface and must match the numbers in the help text: 0 push in to 4 health. A new warning
  // belongs at the end.
  static const struct {
    u16 msg;
    const char* answer;
  } kWarnings[] = {
      {MMC_DISK_PUSH_IN_WARNNING, "MMC_DISK_PUSH_IN_WARNNING success!\n"},
      {MMC_DISK_PULL_OUT_WARNNING, "MMC_DISK_PULL_OUT_WARNNING success!\n"},
      {MMC_DISK_FULL_WARNNING, "MMC_DISK_FULL_WARNNING success!\n"},
      {MMC_DISK_LIFE_WARNNING, "MMC_DISK_LIFE_WARNNING success!\n"},
      {MMC_DISK_HEALTH_WARNNING, "MMC_DISK_HEALTH_WARNNING success!\n"},
  };
  u32 which = 0;
  if (!ParseU32(argv[0], &which) || which >= sizeof kWarnings / sizeof kWarnings[0]) {
    Reply(socket, "set warnning fail!\n");
    return 0;
  }
  // Only the message is sent; the agent's card state and its observers are not involved. The
  // success reply does not depend on the result of the send.
  SendMessage(BSP_QUEUE_MMC, BSP_QUEUE_WEB, kWarnings[which].msg, 0, 0, 0);
  Reply(socket, kWarnings[which].answer);
  return 0;
}

// Takes no notice of parameters. It prints a negative number when the count could not be read, for
// example -1 for a card without a DCIM folder.
u32 QueryBadClus(u32, char**, u32 socket) {
  Reply(socket, Format("BadfClusNum:%d\n", DISKAGetBadfClus()));
  return 0;
}

DEBUG_S_CMD s_agentCmds[] = {
    {0, 0, "QueryAgentDiskGlobleInfo", "query agent disk globle info", 0,
     "Example:\n\ragent QueryAgentDiskGlobleInfo  \r", QueryGlobalInfo, 2},
    {0, 0, "formatDisk", "format disk", 0, "Example:\n\ragent formatDisk[diskname][fstype] \r", FormatDisk, 2},
    {0, 0, "queryDiskInfo", "query disk info", 0, "Example:\n\ragent queryDiskInfo[diskname]  \r", QueryDiskInfo, 2},
    {0, 0, "SetSDWarnning", "SetSDWarnning", 0,
     "Example:\n\ragent AGENTDebugSetWarnning:0:push in,1:pull out,2:full,3:life 4:health  \r", SetSdWarning, 2},
    {0, 0, "QueryBadfClus", "QueryBadfClus", 0, "Example:\n\ragent QueryBadfClus  \r", QueryBadClus, 2},
};

}  // namespace

void DISKA_RegisterDebugCmd() {
  // The count comes from the table itself, so a new row in s_agentCmds is registered without a
  // change here.
  DEBUG_RegisterGroup("agent", "agent help", s_agentCmds, sizeof s_agentCmds / sizeof s_agentCmds[0]);
}
