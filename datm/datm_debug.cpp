// The "dm" debug-shell group and the dumps it shows.
#include "datm/datm_debug.h"

#include <cinttypes>
#include <cstring>

#include "datm/datm_center.h"
#include "datm/datm_packet.h"
#include "datm/datm_synmsg.h"
#include "datm/datm_trace.h"
#include "shell/debug_cmd.h"
#include "shell/debug_reply.h"

namespace {

// Size of the text buffer that DATMDebugCmdInfo keeps on its stack and passes, with this size, to
// each dump.
constexpr u32 kInfoBufferSize = 2048;

const char kInfoUsage[] =
    "Info 0|1|...\r\n 0 get hmem            (memno)\r\n 1 get RegInfo         (btable, tableno|paramid)\r\n"
    "  2 get sempool          \r\n";

// Turns a function pointer into an integer, because printf has no conversion for function
// pointers; an unset function shows as 0x0.
UPTR FnWord(DATM_PF_PROVIDER fn) { return reinterpret_cast<UPTR>(fn); }

// These two adapt the handlers to the shell's unsigned result, so a -1 reaches it as 0xFFFFFFFF.
u32 TraceCmd(u32 argc, char** argv, u32 socket) { return static_cast<u32>(DATMDebugCmdTrace(argc, argv, socket)); }
u32 InfoCmd(u32 argc, char** argv, u32 socket) { return static_cast<u32>(DATMDebugCmdInfo(argc, argv, socket)); }

// The numbers in the help texts repeat what the handlers test: module 5 and level 3 stand for all
// in DATMDebugCmdTrace, and Info knows 0 to 2. Change both together.
DEBUG_S_CMD s_dmCmds[] = {
    {0, 0, "Trace", "Set Trace Module And Level", 0,
     "Example:\n\r Trace [Module][Level][switch]\r\n Module = 0 Mem 1 Center 2 Packet 3 msg 4 provider 5 all\r\n "
     "Level  = 0 Err 1 Info   2 Detail 3 all\r\n switch = 0 off 1 on \r\n",
     TraceCmd, 3},
    {0, 0, "Info", "Module Info", 0,
     "Example:\n\rInfo 0|1|...\r\n 0 get hmem            (memno)\r\n 1 get RegInfo         (btable, "
     "tableno|paramid)\r\n  2 get sempool          \r\n",
     InfoCmd, 3},
};

}  // namespace

void DATM_RegisterDebugCmd() {
  DEBUG_RegisterGroup("dm", "dm Help", s_dmCmds, BSP_ARRAY_SIZE(s_dmCmds));
}

i32 DATMDebugCmdTrace(u32 argc, char* argv[], u32 session) {
  char text[DATM_TRACE_MASK_TEXT_SIZE];
  // Without arguments the command only shows the current masks.
  if (argc == 0) {
    DATMTraceMaskInfo(text);
    DEBUG_Reply(session, text);
    return 0;
  }
  if (argc != 3 || !argv) return -1;
  u32 module, level, on;
  // All three numbers are parsed and range-checked before any mask is touched, so a bad command
  // changes nothing.
  if (!DEBUG_ParseU32(argv[0], &module) || !DEBUG_ParseU32(argv[1], &level) || !DEBUG_ParseU32(argv[2], &on)) return -1;
  if (module > 5 || level > 3 || on > 1) return -1;
  // Each level has its own bit and does not include the lower ones: level 2 gives 4, and level 3
  // gives 7, all three bits. "Trace 1 2 1" thus sets bit 4 in the mask of module 1 alone.
  u32 bits = level == 3 ? 7u : 1u << level;
  for (u32 m = 0; m < DATM_MOD_COUNT; ++m) {
    if (module != 5 && module != m) continue;
    // Atomic read-modify-write steps keep a change made to other bits by another task at the same
    // time. Relaxed order is enough for a mask that is not used to publish other data.
    if (on)
      m_stDATMTrace.aulMask[m].fetch_or(bits, std::memory_order_relaxed);
    else
      m_stDATMTrace.aulMask[m].fetch_and(~bits, std::memory_order_relaxed);
  }
  // The text is made again after the change, so the reply shows the masks as they now stand.
  DATMTraceMaskInfo(text);
  DEBUG_Reply(session, text);
  return 0;
}

i32 DATMDebugCmdInfo(u32 argc, char* argv[], u32 session) {
  // The count leaves out the command name: argv[0] is already the selector 0, 1 or 2.
  if (argc == 0) {
    DEBUG_Reply(session, kInfoUsage);
    return 0;
  }
  if (!argv) return -1;
  u32 what;
  if (!DEBUG_ParseU32(argv[0], &what)) return -1;
  char buffer[kInfoBufferSize];
  buffer[0] = '\0';
  // Starts as failure, so a pool number that does not parse falls through to the -1 below without
  // a dump.
  i32 rc = -1;
  switch (what) {
    case 0: {
      if (argc < 2) {
        DEBUG_Reply(session, kInfoUsage);
        return 0;
      }
      u32 pool;
      if (DEBUG_ParseU32(argv[1], &pool)) rc = DATMMemDebugInfo(pool, buffer, sizeof buffer);
      break;
    }
    case 1: {
      // A wrong number of arguments is answered with the usage text and 0, whereas an argument
      // that is not a number gives -1.
      if (argc != 3) {
        DEBUG_Reply(session, kInfoUsage);
        return 0;
      }
      u32 isTable, number;
      if (!DEBUG_ParseU32(argv[1], &isTable) || !DEBUG_ParseU32(argv[2], &number)) return -1;
      // Any nonzero value selects the table dump: "Info 1 0 42" shows parameter 42 and "Info 1 1
      // 2" shows table 2.
      rc = isTable ? DATMTableRegDebugInfo(number, buffer, sizeof buffer)
                   : DATMRegDebugInfo(number, buffer, sizeof buffer);
      break;
    }
    case 2: rc = DATMMsgDebugSemPoolInfo(buffer, sizeof buffer); break;
    default: return -1;
  }
  // On failure the buffer is dropped, so no half-built dump is sent.
  if (rc != 0) return -1;
  DEBUG_Reply(session, buffer);
  return 0;
}

i32 DATMMemDebugInfo(u32 pool, char* buffer, u32 size) {
  static const char* const kNames[] = {"ContentValue", "OperNode", "DataNode", "ObsNode"};
  if (!buffer || size == 0 || pool > 3) return -1;
  // Must keep the order of kNames, as the pool number indexes both: 2 is "DataNode" and
  // m_hMemDataNode. A handle that is still null gives -1.
  DATM_S_MEM* const handles[] = {m_hMemContentValue, m_hMemOperNode, m_hMemDataNode, m_hMemObsNode};
  DATM_S_MEM_INFO info;
  if (!handles[pool] || DATMMemQuery(handles[pool], &info) != 0) return -1;
  // Carries the end of the text from one append to the next, so the pieces join up in the buffer.
  u32 used = 0;
  buffer[0] = '\0';
  DATMTextAppend(buffer, size, &used, "<%s>\r\n", kNames[pool]);
  DATMTextAppend(buffer, size, &used,
                 "\tAddrOrg    0x%" PRIxPTR "\r\n\tNBlksOrg   %u\r\n\tBlkSize    %u\r\n\tNBlks      %u\r\n"
                 "\tNFree      %u\r\n\tNUsed      %u\r\n",
                 info.AddrOrg, info.NBlksOrg, info.BlkSize, info.NBlks, info.NFree, info.NUsed);
  // The free list is only a heading and an empty line; no block addresses are printed.
  DATMTextAppend(buffer, size, &used, "\tFreeList\r\n");
  DATMTextAppend(buffer, size, &used, "\t\t");
  DATMTextAppend(buffer, size, &used, "\r\n");
  DATMTextAppend(buffer, size, &used, "</%s>\r\n", kNames[pool]);
  return 0;
}

i32 DATMRegDebugInfo(u32 paramId, char* buffer, u32 size) {
  if (!buffer || size == 0 || paramId >= DATM_PARAM_SLOTS) return -1;
  u32 qid = 0;
  DATM_PF_PROVIDER query = nullptr, update = nullptr;
  // Both calls write the queue index, which the slot holds once for both functions, so the second
  // normally repeats the first. An id without a provider still succeeds and is shown with null
  // functions.
  if (DATMGetProviderQuery(paramId, &qid, &query) != 0 || DATMGetProviderUpdate(paramId, &qid, &update) != 0)
    return -1;
  u32 used = 0;
  buffer[0] = '\0';
  DATMTextAppend(buffer, size, &used, "[RegInfo][paramid] %u\r\n", paramId);
  DATMTextAppend(buffer, size, &used, "[Provider][QID]  %u\r\n", qid);
  DATMTextAppend(buffer, size, &used, "[Provider][Query]    0x%" PRIxPTR "\r\n", FnWord(query));
  DATMTextAppend(buffer, size, &used, "[Provider][Update]   0x%" PRIxPTR "\r\n", FnWord(update));
  DATMTextAppend(buffer, size, &used, "[Observer][Update]");
  DATM_S_OBS_ENTRY* entry = nullptr;
  // The result needs no test, because the entry stays null on failure and the loop is then
  // skipped.
  DATMGetObserversFirst(paramId, &entry);
  while (entry) {
    DATM_PF_OBSERVER fn = nullptr;
    DATMGetObserverUpdate(entry, &fn);
    DATMTextAppend(buffer, size, &used, "    0x%" PRIxPTR, reinterpret_cast<UPTR>(fn));
    // The same variable goes in as the current entry and comes back as the next. On an error it
    // would keep its old value, and without the break the loop would never end.
    if (DATMGetObserversNext(entry, &entry) != 0) break;
  }
  DATMTextAppend(buffer, size, &used, "\r\n");
  return 0;
}

i32 DATMTableRegDebugInfo(u32 table, char* buffer, u32 size) {
  if (!buffer || size == 0 || table >= DATM_TABLE_SLOTS) return -1;
  u32 qid = 0;
  DATM_PF_PROVIDER add, remove, update, query, count, page;
  // The chain stops at the first failure and returns, so past this point all six functions have
  // been set. A table whose slot was never created ends here with -1.
  if (DATMGetTableProviderAdd(table, &qid, &add) != 0 || DATMGetTableProviderRemove(table, &qid, &remove) != 0 ||
      DATMGetTableProviderUpdate(table, &qid, &update) != 0 || DATMGetTableProviderQuery(table, &qid, &query) != 0 ||
      DATMGetTableProviderQueryCount(table, &qid, &count) != 0 ||
      DATMGetTableProviderQueryPage(table, &qid, &page) != 0)
    return -1;
  u32 used = 0;
  buffer[0] = '\0';
  DATMTextAppend(buffer, size, &used, "[TableRegInfo][TableNo] %u\r\n", table);
  DATMTextAppend(buffer, size, &used, "[Provider][QID]    %u\r\n", qid);
  DATMTextAppend(buffer, size, &used, "[Provider][Add]    0x%" PRIxPTR "\r\n", FnWord(add));
  DATMTextAppend(buffer, size, &used, "[Provider][Remove]     0x%" PRIxPTR "\r\n", FnWord(remove));
  DATMTextAppend(buffer, size, &used, "[Provider][Update]     0x%" PRIxPTR "\r\n", FnWord(update));
  DATMTextAppend(buffer, size, &used, "[Provider][Query]      0x%" PRIxPTR "\r\n", FnWord(query));
  DATMTextAppend(buffer, size, &used, "[Provider][QueryCount]      0x%" PRIxPTR "\r\n", FnWord(count));
  DATMTextAppend(buffer, size, &used, "[Provider][QueryPage]      0x%" PRIxPTR "\r\n", FnWord(page));
  DATMTextAppend(buffer, size, &used, "[Observer]     [Add]    [Remove]    [Update]\r\n");
  DATM_S_TABLE_OBS_ENTRY* entry = nullptr;
  DATMGetTableObserverFirst(table, &entry);
  while (entry) {
    // The three functions of one observer are read in separate steps and printed as one row under
    // the add, remove and update columns.
    DATM_PF_OBSERVER a = nullptr, r = nullptr, u = nullptr;
    DATMGetTableObserverAdd(table, entry, &a);
    DATMGetTableObserverRemove(table, entry, &r);
    DATMGetTableObserverUpdate(table, entry, &u);
    // The addresses are padded to nine places to line up, with an "h" for hexadecimal instead of
    // the 0x used above: 0x1a2b shows as five blanks and "1a2bh".
    DATMTextAppend(buffer, size, &used, "          %9" PRIxPTR "h", reinterpret_cast<UPTR>(a));
    DATMTextAppend(buffer, size, &used, "  %9" PRIxPTR "h", reinterpret_cast<UPTR>(r));
    DATMTextAppend(buffer, size, &used, "  %9" PRIxPTR "h\r\n", reinterpret_cast<UPTR>(u));
    // Needs the table number as well as the entry, as it selects the semaphore; the break again
    // prevents an endless loop on error.
    if (DATMGetTableObserverNext(table, entry, &entry) != 0) break;
  }
  DATMTextAppend(buffer, size, &used, "\r\n");
  return 0;
}
