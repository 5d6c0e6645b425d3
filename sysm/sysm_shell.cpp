// The "sysm" and "db" debug-shell groups.
//
// The shell hands handlers their arguments upper-cased. A log text, a user
// name or a card path needs its case, so InsertLog and showFileNum take the
// words as typed from the session's command line (each checked to be the
// same word as the handler's argument, letter case aside); called without a
// session they use the arguments as given.
#include "sysm/sysm_shell.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "shell/debug_cmd.h"
#include "shell/debug_reply.h"
#include "shell/telnet.h"
#include "sysm/sysm_db.h"
#include "sysm/sysm_log.h"
#include "sysm/sysm_peers.h"
#include "sysm/sysm_runtime.h"

// Trace level set by SysmTrace: 0 off, 1 error, 2 debug, 3 all.
u8 g_bSysmTraceLevel = 0;
// In seconds: 259200 is three days. The four values here are start values that the
// AutoRebootCheckTime command can replace at run time.
u32 m_ulAutoRebootCheckTime = 259200;
u32 m_ulAutoRebootBeginHours = 3;
u32 m_ulAutoRebootEndHours = 4;
// In seconds, so 1800 is half an hour.
u32 m_ulAutoRebootCheckInterval = 1800;

namespace {

constexpr u32 kOemInfoParam = 72;

constexpr auto& Reply = DEBUG_Reply;
constexpr auto& Format = DEBUG_Format;
constexpr auto& ParseU32 = DEBUG_ParseU32;

// Accepts a signed decimal number only when it fills the whole text: "12x" and an empty text fail,
// and *out then keeps its value.
bool ParseI64(const char* s, i64* out) {
  if (!s || !*s) return false;
  // strtoll reports an out-of-range number through errno but never clears it, so an old error
  // would otherwise make a good number fail.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

// The arguments as the user typed them (see the file comment).
std::vector<std::string> TypedArgs(u32 argc, char** argv, u32 socket) {
  // The handler's own arguments are the fallback for each case where the session's line cannot be
  // matched.
  std::vector<std::string> args(argv, argv + argc);
  // Held until the return, so the session table and its command line cannot change under the lock
  // while words are being copied out.
  std::lock_guard<std::recursive_mutex> lock(TELNET_SessionLock());
  for (u32 i = 0; i < m_ulConnectionNum && i < TELNET_SESSION_SLOTS; ++i) {
    const TELNET_S_SESSION& s = m_astTaskData[i];
    // A socket of 0 or less marks a slot that cannot match, so a handler called with socket 0
    // falls through to the arguments as given.
    if (s.slSocket <= 0 || static_cast<u32>(s.slSocket) != socket) continue;
    std::vector<std::string> words;
    const char* line = s.acCmdLine;
    // Bounded by the array size, so a line that fills it without a terminator is not read past its
    // end.
    size_t len = strnlen(line, sizeof s.acCmdLine);
    size_t pos = 0;
    while (pos < len) {
      while (pos < len && line[pos] == ' ') ++pos;
      size_t start = pos;
      while (pos < len && line[pos] != ' ') ++pos;
      if (pos > start) words.emplace_back(line + start, pos - start);
    }
    // Words 0 and 1 are the group and the command, so the arguments start at word 2. For "sysm
    // insertLog Admin 5 Hello" with the arguments ADMIN, 5 and HELLO, the result is Admin, 5 and
    // Hello.
    if (words.size() < 2 + argc) return args;
    for (u32 k = 0; k < argc; ++k)
      if (strcasecmp(words[2 + k].c_str(), argv[k]) != 0) return args;
    return std::vector<std::string>(words.begin() + 2, words.begin() + 2 + argc);
  }
  return args;
}

// Each unit is taken from the remainder of the next larger one: 93784 seconds give 1 day, 2 hours,
// 3 minutes and 4 seconds.
void SplitSeconds(u32 v, u32* d, u32* h, u32* m, u32* s) {
  *d = v / 86400;
  *h = v % 86400 / 3600;
  *m = v % 3600 / 60;
  *s = v % 60;
}

// The format must hold five %d fields in the order total seconds, days, hours, minutes, seconds;
// nothing checks this at the call.
std::string TimeLine(const char* format, u32 v) {
  u32 d, h, m, s;
  SplitSeconds(v, &d, &h, &m, &s);
  return Format(format, static_cast<int>(v), static_cast<int>(d), static_cast<int>(h), static_cast<int>(m),
                static_cast<int>(s));
}

// ---- "sysm" ----

u32 SysmTrace(u32 argc, char** argv, u32) {
  // "OFF" stands alone, while a level needs "ON" as a second word. Any other form returns 1 and
  // leaves the level unchanged.
  if (argc == 1 && strcasecmp(argv[0], "OFF") == 0) {
    g_bSysmTraceLevel = 0;
    return 0;
  }
  if (argc != 2 || strcasecmp(argv[1], "ON") != 0) return 1;
  if (strcasecmp(argv[0], "ERROR") == 0)
    g_bSysmTraceLevel = 1;
  else if (strcasecmp(argv[0], "DEBUG") == 0)
    g_bSysmTraceLevel = 2;
  else if (strcasecmp(argv[0], "ALL") == 0)
    g_bSysmTraceLevel = 3;
  else
    return 1;
  return 0;
}

u32 SysmCountLog(u32 argc, char** argv, u32 socket) {
  if (argc > 1) {
    Reply(socket, "param num err, only need 0 or 1 param\n");
    return 1;
  }
  u32 type = SYSM_LOG_TYPE_ALL;
  u32 count = 0;
  // The order matters: an argument that is not a number ends the test before the log is queried.
  // Without an argument the type stays at its "all" value.
  if ((argc == 1 && !ParseU32(argv[0], &type)) || SYSM_CountLog(type, &count) != 0) {
    Reply(socket, "query log count fail\n");
    return 1;
  }
  Reply(socket, Format("query log count success, log count is %d\n", static_cast<int>(count)));
  return 0;
}

u32 SysmClearAllLog(u32, char**, u32 socket) {
  if (SYSM_ClearAllLog() != 0) {
    Reply(socket, "clear log fail\n");
    return 1;
  }
  Reply(socket, "clear log success\n");
  return 0;
}

// The query's context value carries the client's socket here as UPTR. Each row goes to the console
// and to the client, whose copy is cut at 399 characters.
i32 PrintLogRow(SYSM_S_LOG_ITEM* item, UPTR socket) {
  std::printf("ulLogTime:%d, ulLogType:%d, szLogUser:%s,szLogContent:%s\n", static_cast<int>(item->ulTime),
              static_cast<int>(item->ulType), item->szUser, item->szContent);
  char line[400];
  std::snprintf(line, sizeof line, "ulLogTime:%d, ulLogType:%d, szLogUser:%s, szLogContent:%s\n",
                static_cast<int>(item->ulTime), static_cast<int>(item->ulType), item->szUser, item->szContent);
  Reply(static_cast<u32>(socket), line);
  return 0;
}

u32 SysmQueryAllLog(u32, char**, u32 socket) {
  SYSM_S_LOG_QUERY cond;
  SYSM_InitLogQueryCond(&cond);
  cond.pfRowCallback = SYSMQueryLogDBCallback;
  SYSM_S_LOG_ITEM item;
  if (SYSM_QueryLog(&cond, PrintLogRow, &item, socket) != 0) {
    Reply(socket, "Query logs fail!\n");
    return 1;
  }
  Reply(socket, "\nQuery all logs success!\n");
  return 0;
}

// Returns 0 even when the bus query fails; the failure shows only in the reply. The call waits for
// the parameter bus to answer.
u32 SysmGetOemInfo(u32, char**, u32 socket) {
  u32 oem = 0;
  u32 rc = SYSM_Peers().pfQueryParamU32(kOemInfoParam, &oem);
  if (rc != 0)
    Reply(socket, Format("query provider failed = %d\n", static_cast<int>(rc)));
  else
    Reply(socket, Format("OEM Num: %d \n", static_cast<int>(oem)));
  return 0;
}

u32 SysmGetSysRunTime(u32, char**, u32 socket) {
  u32 total = 0, last = 0;
  // An unusable file or a total of 0 triggers a restore, so this query command can write the
  // counter files.
  if (SYSM_ReadRunTimeFile(&total, &last) != 0 || total == 0) {
    SYSM_RestoreRunTimeFile();
    // A failed read leaves its outputs alone, so figures from the first read could remain; both
    // are zeroed to show an empty record instead.
    if (SYSM_ReadRunTimeFile(&total, &last) != 0) total = last = 0;
  }
  u32 now = 0;
  SYSM_GetSysRunTime(&now);
  // Total and Last come from the file, while Now is the live uptime. Now is not added to Total
  // here; that happens in SYSM_UpdateRunTime.
  std::string out = TimeLine("\nTotal time:%9d (%dd %2dh %2dm %2ds)\n", total);
  out += TimeLine("Last  time:%9d (%dd %2dh %2dm %2ds)\n", last);
  out += TimeLine("Now   time:%9d (%dd %2dh %2dm %2ds)\n", now);
  Reply(socket, out);
  return 0;
}

u32 SysmInsertLog(u32 argc, char** argv, u32 socket) {
  if (argc != 3) {
    Reply(socket, "param num err, need 3 param\n");
    return 1;
  }
  // User and content need the case the user typed. Words are split at blanks, so the content is a
  // single word.
  std::vector<std::string> args = TypedArgs(argc, argv, socket);
  u32 type = 0;
  // A type that is not a number is no registered type.
  if (!ParseU32(args[1].c_str(), &type)) type = 0;
  if (SYSM_InsertLog(args[0].c_str(), type, args[2].c_str()) == -1) {
    Reply(socket, "inset log fail\n");
    return 1;
  }
  Reply(socket, "inset log success\n");
  return 0;
}

u32 SysmAutoRebootCheckTime(u32 argc, char** argv, u32 socket) {
  if (argc == 0) {
    Reply(socket, Format("Get AutoRebootCheckTime = %d second, BeginHour:%d EndHour:%d  ulInterval:%d s!\n",
                         static_cast<int>(m_ulAutoRebootCheckTime), static_cast<int>(m_ulAutoRebootBeginHours),
                         static_cast<int>(m_ulAutoRebootEndHours), static_cast<int>(m_ulAutoRebootCheckInterval)));
    return 0;
  }
  if (argc != 4) {
    Reply(socket, "Error Param! Need 4 params\n");
    return 0;
  }
  u32 v[4] = {0, 0, 0, 0};
  // Text without leading digits becomes 0 here, as strtoul is used without an end check.
  for (u32 i = 0; i < 4; ++i) v[i] = static_cast<u32>(std::strtoul(argv[i], nullptr, 10));
  // Both hours are checked before anything is stored, so a bad hour leaves all four settings as
  // they were. 0 to 23 is accepted, and a begin hour later than the end hour is not refused.
  if (v[1] >= 24 || v[2] >= 24) {
    Reply(socket, Format("Error Param! BeginHour:%d EndHour:%d should < 24!\n", static_cast<int>(v[1]),
                         static_cast<int>(v[2])));
    return 0;
  }
  m_ulAutoRebootCheckTime = v[0];
  m_ulAutoRebootBeginHours = v[1];
  m_ulAutoRebootEndHours = v[2];
  m_ulAutoRebootCheckInterval = v[3];
  Reply(socket, Format("Set AutoRebootCheckTime = %d second, BeginHour:%d EndHour:%d ulInterval:%d s!\n",
                       static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                       static_cast<int>(v[3])));
  return 0;
}

DEBUG_S_CMD s_sysmCmds[] = {
    {0, 0, "Trace", "Trace ", 0,
     "Example:\n\rsysm Trace ERROR on  --open ERROR level trace\nsysm Trace DEBUG on  --open DEBUG level trace\n"
     "sysm Trace ALL on  --open ALL level trace\nsysm Trace off  --close trace",
     SysmTrace, 3},
    {0, 0, "CountLog", "sysm count logs number", 0,
     "sysm countlog [envettype]\nExample:\n\rsysm countlog    --count all logs number\n"
     "sysm countlog 0  --count normal level logs\nsysm countlog 1  --count warning level logs\n",
     SysmCountLog, 2},
    {0, 0, "ClearAllLog", "sysm record", 0, "Example:\n\rsysm clearAllLog\r", SysmClearAllLog, 2},
    {0, 0, "QueryAllLog", "sysm record", 0, "Example:\n\rsysm QueryAllLog\r", SysmQueryAllLog, 2},
    {0, 0, "GetOemInfo", "Get Oem Info", 0, "Example:\n\rsysm GetOemInfo\r", SysmGetOemInfo, 2},
    {0, 0, "GetSysRunTime", "Get Sys Run Time", 0, "Example:\n\rsysm GetSysRunTime\r", SysmGetSysRunTime, 2},
    {0, 0, "InsertLog", "sysm record", 0, "Example:\n\rsysm insertLog[user][envettype][content]\r", SysmInsertLog,
     2},
    {0, 0, "AutoRebootCheckTime", "sysm AutoRebootCheckTime", 0,
     "Example:\n\rsysm AutoRebootCheckTime \n sysm AutoRebootCheckTime 120 14 15 60\r", SysmAutoRebootCheckTime, 2},
};

// ---- "db" ----

// One "db" listing: a statement with its values into the 1 MiB reply.
u32 DbList(const char* statement, const DB_VALUES& values, u32 socket) {
  // The buffer must start zeroed, because DB_dbg_TableCallBack finds its write position by looking
  // for the end of the text already there.
  char* buffer = static_cast<char*>(std::calloc(1, DB_DBG_REPLY_SIZE));
  if (!buffer) return static_cast<u32>(-1);
  DB_SelectRecordTable(statement, values, DB_dbg_TableCallBack, 1, buffer);
  TELNET_SendToClient(socket, buffer, static_cast<i32>(strnlen(buffer, DB_DBG_REPLY_SIZE)));
  std::free(buffer);
  return 0;
}

// Also the value DbList returns when it gets no memory, so the two cases look alike to the shell.
const u32 kDbArgError = static_cast<u32>(-1);

u32 DbShow(u32 argc, char**, u32 socket) {
  if (argc != 0) return kDbArgError;
  return DbList("select * from QVCAM;", {}, socket);
}

u32 DbShowRes(u32 argc, char** argv, u32 socket) {
  i64 n = 0;
  if (argc != 1 || !ParseI64(argv[0], &n)) return kDbArgError;
  // The number is bound to the "?" as a value and never becomes part of the statement text; the
  // other listings with arguments do the same.
  return DbList("select * from QVCAM where file_type=?;", {DB_S_VALUE::Int(n)}, socket);
}

u32 DbShowEvt(u32 argc, char** argv, u32 socket) {
  i64 n = 0;
  if (argc != 1 || !ParseI64(argv[0], &n)) return kDbArgError;
  // Sorting by match_value puts rows that share one next to each other, ordered by file type
  // within the group.
  return DbList("select * from QVCAM where event_type=? order by match_value, file_type;", {DB_S_VALUE::Int(n)},
                socket);
}

u32 DbShowTime(u32 argc, char** argv, u32 socket) {
  i64 t1 = 0, t2 = 0;
  if (argc != 2 || !ParseI64(argv[0], &t1) || !ParseI64(argv[1], &t2)) return kDbArgError;
  // A row must start at or after T1 and end before T2. With 100 and 200, a row from 100 to 199 is
  // listed, while 150 to 200 and 90 to 150 are not.
  return DbList("select * from QVCAM where start_time>=? and end_time<?;", {DB_S_VALUE::Int(t1), DB_S_VALUE::Int(t2)},
                socket);
}

u32 DbShowFileNum(u32 argc, char** argv, u32 socket) {
  if (argc != 1) return kDbArgError;
  // The path is compared as text in the query, so it is taken in the case the user typed, not
  // upper-cased.
  std::vector<std::string> args = TypedArgs(argc, argv, socket);
  const char* sql = "select count(*) from QVCAM where file_path=?;";
  std::printf("%s [%s]\n", sql, args[0].c_str());
  return DbList(sql, {DB_S_VALUE::Text(args[0])}, socket);
}

DEBUG_S_CMD s_dbCmds[] = {
    {0, 0, "show", "show", 0, "Example: show\n\r", DbShow, 3},
    {0, 0, "showRes", "showRes", 0, "Example: showRes n\n\r", DbShowRes, 3},
    {0, 0, "showEvt", "showEvt", 0, "Example: showEvt n\n\r", DbShowEvt, 3},
    {0, 0, "showTime", "showTime", 0, "Example: showTime T1 T2\n\r", DbShowTime, 3},
    {0, 0, "showFileNum", "showFileNum", 0, "Example: showFileNum str\n\r", DbShowFileNum, 3},
};


// Appends text to the reply buffer, cut at its end.
void Append(char* buffer, size_t* used, const char* text) {
  // One byte is kept back for the terminator. *used must not exceed DB_DBG_REPLY_SIZE - 1, or this
  // unsigned subtraction would wrap to a huge room.
  size_t room = DB_DBG_REPLY_SIZE - 1 - *used;
  // Looking one byte beyond the room is enough to tell that the text does not fit, without
  // scanning all of a long one.
  size_t n = strnlen(text, room + 1);
  if (n > room) n = room;
  std::memcpy(buffer + *used, text, n);
  *used += n;
  buffer[*used] = '\0';
}

}  // namespace

// The row count comes from the array itself, so a command added to the table is registered without
// a change here.
void SYSM_RegisterDebugCmd() { DEBUG_RegisterGroup("sysm", "sysm Help", s_sysmCmds, BSP_ARRAY_SIZE(s_sysmCmds)); }

void DB_RegisterDebugCmd() { DEBUG_RegisterGroup("db", "db Help", s_dbCmds, BSP_ARRAY_SIZE(s_dbCmds)); }

int DB_dbg_TableCallBack(void* buffer, char** table, int rows, int columns) {
  char* out = static_cast<char*>(buffer);
  if (!out) return -1;
  // The limit of one less than the buffer size keeps used within what Append requires, even for a
  // full buffer. Output continues after text already present.
  size_t used = strnlen(out, DB_DBG_REPLY_SIZE - 1);
  Append(out, &used, "fileType: 0 Big, 1 Small, 2 JPEG; eventType: 0 G, 1 NB, 2 Normal\n\n");
  // Row 0 holds the column names, so the table has rows + 1 lines and the loop includes r == rows.
  // A null table yields just the legend and the closing "OK!".
  for (int r = 0; table && r <= rows; ++r) {
    Append(out, &used, "    ");
    for (int c = 0; c < columns; ++c) {
      // The table is one flat array, row after row: with 9 columns, row 2 column 1 is entry 19.
      const char* v = table[static_cast<size_t>(r) * columns + c];
      // A database NULL arrives as a null pointer, which must not reach the %s below.
      if (!v) v = "";
      // The widths are minimums that pad short values. A longer value is printed in full, up to
      // the 319 characters a cell holds, and shifts the rest of its row.
      const char* format = "%-12s";
      if (c == 0) format = "%-7s";
      else if (c == 1) format = "%-26s";
      else if (c == 2) format = "%-10s";
      else if (c == 7) format = "%-24s";
      else if (c == 8) format = "%-7s";
      char cell[320];
      std::snprintf(cell, sizeof cell, format, v);
      Append(out, &used, cell);
    }
    Append(out, &used, "\n");
  }
  // Goes through Append like the rest, so a listing that fills the buffer ends without this mark.
  Append(out, &used, "OK!\n");
  return 0;
}
