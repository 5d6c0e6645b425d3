// The "memnode" debug-shell group of the media buffer pool.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/media_peers.h"
#include "media/mem_links.h"
#include "media/mem_pool.h"
#include "shell/debug_cmd.h"
#include "shell/debug_reply.h"

// In mem_pool.cpp.
void memShowDevInfo(char* out, size_t size);
// SkipMemNodeProc checks the ranges first, so which arrives here as 0, 1 or 2 and on as 0 or 1.
void memSetRouteFlag(u32 which, u32 on);
bool memSelfTest(char* err, size_t size);

namespace {

// Collects the whole report in one string, so it goes out as a single reply.
u32 ShowMempoolProc(u32, char**, u32 socket) {
  std::string out = "\n+++++++++MEM Pool Info+++++++++++++\n";
  out += DEBUG_Format("\nInit : %d, TotalSize : %d\n", g_stMemPool.ulInit, g_stMemPool.ulTotalSize);
  for (u32 i = 0; i < MEM_HEAP_NUM; ++i) {
    MEM_S_HEAP& h = g_stMemPool.astHeap[i];
    // The buffer size is shown in units of 1024 bytes, rounded down: 1,536 bytes print as 1k.
    out += DEBUG_Format(
        "\n\tHeapId(%d %-10s) magic(%x), num(%-3d), size(%-4dk);  loc(%-6d), free(%-6d), MaxHold(%-3d); "
        "mfail(%d %d %d %d), ffail(%d %d %d %d)\n",
        i, g_astMemHeapCfg[i].pcName, h.ulMagic, h.ulNum, h.ulBufSize >> 10, h.ulLoc, h.ulFree, h.ulMaxHold,
        h.aulMFail[0], h.aulMFail[1], h.aulMFail[2], h.aulMFail[3], h.aulFFail[0], h.aulFFail[1], h.aulFFail[2],
        h.aulFFail[3]);
    // Showing restarts the peak, so a second showMempool reports the maximum since the first. The
    // loc, free and failure counters keep running.
    h.ulMaxHold = 0;
    // The extra break splits the list into heaps 0 to 5, 6 to 11, 12 to 14 and 15 to 18.
    if (i == 5 || i == 11 || i == 14) out += "\n\t";
  }
  out += "\n\nResType: \t";
  for (u32 t = 0; t < MEM_OOM_TYPES; ++t) out += DEBUG_Format("\n\n\t(Res : %d, OOM: %d)\t", t, m_ulOOMStatic[t]);
  // This count comes from the peer table, not from the pool; resetWriteErrCount clears it there.
  out += DEBUG_Format("\n\n\t(WriteErrCnt : %d)\t", MEDIA_Peers().pfGetWriteErrCount());
  DEBUG_Reply(socket, out);
  return 0;
}

u32 ResetWriteErrProc(u32, char**, u32 socket) {
  MEDIA_Peers().pfClearWriteErrCount();
  DEBUG_Reply(socket, "Set Ok\n");
  return 0;
}

u32 PathProc(u32 argc, char** argv, u32 socket) {
  u32 mode = 0;
  // argv holds the parameters without the command name. A missing or unreadable number returns 1
  // without any reply.
  if (argc < 1 || !DEBUG_ParseU32(argv[0], &mode)) return 1;
  // The mode's range is not checked here; a non-zero answer from the link produces the failure
  // text, and the command still returns 0.
  if (MEM_LinkUpdateProcessMode(mode) != 0) {
    DEBUG_Replyf(socket, "[%s]update provider failed \n", "MEMSetPath");
    return 0;
  }
  DEBUG_Reply(socket, "Set Ok!\n");
  return 0;
}

u32 ShowPathProc(u32, char**, u32 socket) {
  MEM_S_ROUTE_VIEW r = MEM_GetRoutes();
  DEBUG_Replyf(socket,
               "\n+++++++++++MemPath Info+++++++++++++\n\n"
               "\nMode : \t%s\n\n\tbIsEnc2SD(%d)\n\tbIsEnc2NET(%x)\n\tbIsSD2NET(%d)\n\tbIsSCam2SD(%x)\n\t"
               "bIsSCam2NET(%d);\nOK!\n",
               r.pcMode, r.bIsEnc2SD, r.bIsEnc2NET, r.bIsSD2NET, r.bIsSCam2SD, r.bIsSCam2NET);
  return 0;
}

u32 ShowDevProc(u32, char**, u32 socket) {
  char buf[1024];
  memShowDevInfo(buf, sizeof buf);
  DEBUG_Reply(socket, buf);
  return 0;
}

u32 MemTestProc(u32, char**, u32 socket) {
  char err[128];
  bool ok = memSelfTest(err, sizeof err);
  // A failed test sends two replies, the reason and then the verdict; err is read only in that
  // case.
  if (!ok) DEBUG_Reply(socket, err);
  DEBUG_Reply(socket, ok ? "Test Ok" : "Test fail");
  return 0;
}

u32 SkipMemNodeProc(u32 argc, char** argv, u32 socket) {
  u32 which = 0, on = 0;
  // The order matters: argc is tested before argv is read, and both numbers are parsed before
  // their ranges are compared.
  if (argc < 2 || !DEBUG_ParseU32(argv[0], &which) || !DEBUG_ParseU32(argv[1], &on) || which > 2 || on > 1) return 1;
  memSetRouteFlag(which, on);
  DEBUG_Reply(socket, "Ok");
  return 0;
}

DEBUG_S_CMD s_memCmds[] = {
    {0, 0, "showMempool", "showMempool", 0, "Example: showMempool\n\r", ShowMempoolProc, 3},
    {0, 0, "resetWriteErrCount", "resetWriteErrCount", 0, "Example: resetWriteErrCount\n\r", ResetWriteErrProc, 3},
    {0, 0, "Path", "Path: ", 0, "Example: memPath [0:Pre 1:PBack 2:normal]\n\r", PathProc, 3},
    {0, 0, "showPath", "showPath: ", 0, "Example: showPath\n\r", ShowPathProc, 3},
    {0, 0, "showDev", "showDev: ", 0, "Example: showDev\n\r", ShowDevProc, 3},
    {0, 0, "memTest", "memTest : malloc and free", 0, "Example: memTest\n\r", MemTestProc, 3},
    {0, 0, "MEMSkipMemNode", "MEMSkipMemNode:", 0,
     "Example: MEMSkipMemNode [para1] [para2]\n\rpara1: 0,bIsEnc2SD 1,bIsEnc2NET 2,bIsSD2NET; para2: 0,false 1,true",
     SkipMemNodeProc, 3},
};

}  // namespace

void MEM_RegisterDebugCmd() {
  // The table has static storage, so the pointer handed over stays valid. The count follows the
  // array, so a new row needs no other change here.
  DEBUG_RegisterGroup("memnode", "memmode Help", s_memCmds, BSP_ARRAY_SIZE(s_memCmds));
}
