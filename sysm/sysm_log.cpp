// The user and event log and the SYSLOG task.
#include "sysm/sysm_log.h"

#include <semaphore.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/bsp_taskloop.h"
#include "runtime/bsp_time.h"
#include "runtime/bsp_timer.h"
#include "shell/trace.h"
#include "sysm/sysm_entry.h"
#include "sysm/sysm_peers.h"
#include "sysm/sysm_runtime.h"
#include "sysm/sysm_shell.h"

// Keeps a database log whose row types and limits come from one fixed table, and runs the task
// that fills part of it from timers. Inserts, queries, counts and clears take one semaphore, do
// their database work, and repeat it once on a fresh file if the old one was reported damaged.
// Decoded rows travel back through three shared variables set only while a query runs, so the
// semaphore guards those too. SYSM_LogInit must come first, because the lock does nothing before
// it. The task then arms sample timers, whose messages return to its own queue and can end as
// further inserts.
const SYSM_S_LOG_TYPE_ROW m_astLogTypeTab[15] = {
    {SYSM_LOG_APP_LOGIN, "app login", nullptr, 0, 10},
    {SYSM_LOG_RUN_TIME, "run time", nullptr, 0, 10},
    {SYSM_LOG_TEMP, "temp", SYSM_TempSample, 300000, 100},
    {SYSM_LOG_GSENSOR, "G-sensor", SYSM_GSensorSample, 300000, 100},
    {SYSM_LOG_VIDEO_ERR, "video err", nullptr, 0, 100},
    {SYSM_LOG_EXCEPTION_REBOOT, "exception reboot", nullptr, 0, 10},
    {SYSM_LOG_UPDATE, "update", nullptr, 0, 10},
    {SYSM_LOG_SDCARD_EVENT, "sdcard event", nullptr, 0, 100},
    {SYSM_LOG_ST_CHANGE, "st change", nullptr, 0, 100},
    {SYSM_LOG_SET_TIME, "set time", nullptr, 0, 100},
    {SYSM_LOG_SHUTDOWN, "shutdown", nullptr, 0, 100},
    {SYSM_LOG_PARKING_G, "parking g", nullptr, 0, 100},
    {SYSM_LOG_PARKING_LOW, "parking low", nullptr, 0, 100},
    {SYSM_LOG_CAM_STATE, "cam state", nullptr, 0, 10},
    {SYSM_LOG_CAM_EVENT, "cam event", nullptr, 0, 10},
};
// FindType, StartSampleTimers and the timer message handler stop at this count or at the array
// size, whichever is smaller, so a larger value here cannot send them past the table.
u32 ulRegLogItems = 15;
// Links the two samples: the temperature sample writes it and the G-sensor sample reads it. It is
// 0 until the first good reading, which keeps the G-sensor sample quiet until then.
u32 m_ulLastRawTemp = 0;

namespace {

// Serialises queries, counts, inserts and clears; guards the query state.
sem_t m_stLogSem;
// True once sem_init has succeeded. While it is false, SemWait and SemPost return at once and
// nothing is serialised.
bool s_semReady = false;
// Set only while QueryLocked runs. These three carry the record callback, its item and its
// argument to SYSMQueryLogDBCallback, which does not use its own arg.
SYSM_PF_LOG_RECORD m_pFnQueryLogCallback = nullptr;
SYSM_S_LOG_ITEM* m_pQueryLogInfo = nullptr;
UPTR m_pQueryLogArg = 0;

// Timer ids by row index of the type table; an id means something only while s_timerArmed is true
// at the same index.
u32 s_timerIds[BSP_ARRAY_SIZE(m_astLogTypeTab)];
bool s_timerArmed[BSP_ARRAY_SIZE(m_astLogTypeTab)];

void SemWait() {
  if (!s_semReady) return;
  while (sem_wait(&m_stLogSem) != 0) {
    // A signal can interrupt the wait; without the retry the caller would go on without holding
    // the semaphore.
    if (errno == EINTR) continue;
    TRACE_ERROR(g_bSysmTraceLevel, "ERROR: Sem Wait Err! (Sem=%lu)\n",
                static_cast<unsigned long>(reinterpret_cast<UPTR>(&m_stLogSem)));
    return;
  }
}

// Pairs with exactly one SemWait. An extra post would raise the count above 1 and let two tasks in
// together.
void SemPost() {
  if (!s_semReady) return;
  if (sem_post(&m_stLogSem) != 0)
    TRACE_ERROR(g_bSysmTraceLevel, "ERROR: Sem Post Err! (Sem=%lu)\n",
                static_cast<unsigned long>(reinterpret_cast<UPTR>(&m_stLogSem)));
}

// Holds the log semaphore for its scope, so each return path releases it. Copying is deleted
// because the copy's destructor would post a second time. The semaphore is not recursive: a second
// LogLock in the same task while one is alive would block for good.
struct LogLock {
  LogLock() { SemWait(); }
  ~LogLock() { SemPost(); }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;
};

// Searches by type number, which is not the index: type 4 sits at index 2. Null means the type is
// not registered.
const SYSM_S_LOG_TYPE_ROW* FindType(u32 type) {
  for (u32 i = 0; i < ulRegLogItems && i < BSP_ARRAY_SIZE(m_astLogTypeTab); ++i)
    if (m_astLogTypeTab[i].ulType == type) return &m_astLogTypeTab[i];
  return nullptr;
}

bool AppendText(SYSM_S_LOG_STATEMENT* out, const char* text) {
  size_t used = std::strlen(out->szText);
  size_t add = std::strlen(text);
  // The terminator needs a byte too, hence >=. With 500 characters used in the 512-byte buffer, 11
  // more fit and 12 are refused, leaving the text as it was.
  if (used + add >= sizeof(out->szText)) return false;
  std::memcpy(out->szText + used, text, add + 1);
  return true;
}

// The query itself; the caller holds the log semaphore.
i32 QueryLocked(SYSM_S_LOG_QUERY* cond, SYSM_PF_LOG_RECORD record, SYSM_S_LOG_ITEM* item, UPTR arg) {
  // Must be set before DB_FindLogItem below, since the row callback finds its target only through
  // these variables.
  m_pFnQueryLogCallback = record;
  m_pQueryLogInfo = item;
  m_pQueryLogArg = arg;
  SYSM_S_LOG_STATEMENT stmt;
  i32 result = -1;
  if (SYSM_GenerateCommand(cond, &stmt) == 0)
    result = DB_FindLogItem(stmt.szText, stmt.values, cond->pfRowCallback, cond->pRowArg) == 0 ? 0 : -1;
  // Cleared after success and failure alike, so a row callback run outside a query finds null and
  // returns -1 instead of writing into an item that may be gone.
  m_pFnQueryLogCallback = nullptr;
  m_pQueryLogInfo = nullptr;
  m_pQueryLogArg = 0;
  return result;
}

// Slot 0 gets the type and the other slots keep the end mark 18, so the list has one entry.
// Passing 18 or 255 as the type drops the condition and counts all types; a null user counts all
// users.
i32 CountLocked(u32 type, const char* user, u32* countOut) {
  SYSM_S_LOG_QUERY cond;
  SYSM_InitLogQueryCond(&cond);
  cond.aulTypes[0] = type;
  if (user) std::snprintf(cond.szUser, sizeof cond.szUser, "%s", user);
  cond.ulCountOnly = 1;
  cond.pfRowCallback = SYSMQueryLogCountCallback;
  cond.pRowArg = countOut;
  *countOut = 0;
  // The count callback writes through pRowArg and needs neither a record callback nor an item.
  return QueryLocked(&cond, nullptr, nullptr, 0);
}

// Runs op on the log; when the database reported a damaged file, sets it
// aside, starts a fresh log and runs op once more there. The caller holds
// the log semaphore, so no statement of the log is active meanwhile.
template <typename Op>
i32 OnSoundLog(Op op) {
  // op may run twice, so whatever it captures must still be valid and unchanged for a second run.
  i32 rc = op();
  if (!DB_LogDamaged() || DB_LogSetAside() != 0) return rc;
  return op();
}

// Count, trim and insert as one transaction: a stop between them leaves
// all or nothing. Deletes only as many of the type's oldest rows as keep
// it at its maximum.
i32 InsertLocked(const char* user, u32 type, u32 max, const char* text) {
  if (DB_LogTransaction(DB_TXN_BEGIN) != 0) return -1;
  i32 rc = 0;
  u32 count = 0;
  // Each condition in this chain does the work of its step, so a step runs only if those before it
  // succeeded. With a maximum of 10 and 12 rows present, 12 - 10 + 1 = 3 rows go, and the insert
  // brings the type back to 10.
  if (CountLocked(type, nullptr, &count) != 0) {
    std::printf("[SYSM_InsertLog] Error: QueryLogCount fail!\n");
    rc = -1;
  } else if (count >= max && DB_DeleteEarliestItem(type, count - max + 1) != 0) {
    std::printf("[SYSM_InsertLog] Error: DB_DeleteEarliestItem fail!\n");
    rc = -1;
  } else if (DB_InsertLogItem(user, BSP_GetTime(), type, text) != 0) {
    rc = 1;
  } else if (DB_LogTransaction(DB_TXN_COMMIT) != 0) {
    rc = 1;
  }
  // Also reached when the commit failed. The rollback undoes the trimming, so old rows are not
  // given up for a new one that was not stored.
  if (rc != 0) DB_LogTransaction(DB_TXN_ROLLBACK);
  return rc;
}

void StartSampleTimers() {
  for (u32 i = 0; i < ulRegLogItems && i < BSP_ARRAY_SIZE(m_astLogTypeTab); ++i) {
    const SYSM_S_LOG_TYPE_ROW& row = m_astLogTypeTab[i];
    if (!row.pfPeriodic || row.ulPeriodMs == 0) continue;
    // Carries the period and the row index back to SYSM_SysLogHandleMessage. The period alone
    // would not do, as temperature and G-sensor both use 300000 ms.
    BSP_S_MSG msg = {BSP_QUEUE_SYSLOG, SYSM_LOG_TIMER, 0, row.ulPeriodMs, i};
    u32 id = 0;
    if (BSP_SetTimer(row.ulPeriodMs, BSP_QUEUE_SYSLOG, BSP_TIMER_PERIODIC, &msg, &id) == 0) {
      s_timerIds[i] = id;
      s_timerArmed[i] = true;
    } else {
      TRACE_ERROR(g_bSysmTraceLevel, "set log timer %u fail\n", row.ulType);
    }
  }
}

}  // namespace

void SYSM_LogInit() {
  DB_LogInit();
  // Initialised once only, because sem_init on an already initialised semaphore is undefined. The
  // start value 1 admits one holder at a time.
  if (!s_semReady) {
    if (sem_init(&m_stLogSem, 0, 1) != 0)
      TRACE_ERROR(g_bSysmTraceLevel, "ERROR: Sem Init Err! (Sem=%lu)\n",
                  static_cast<unsigned long>(reinterpret_cast<UPTR>(&m_stLogSem)));
    else
      s_semReady = true;
  }
  m_pFnQueryLogCallback = nullptr;
  m_pQueryLogInfo = nullptr;
  m_pQueryLogArg = 0;
  ulRegLogItems = 15;
}

i32 SYSM_InsertLog(const char* user, u32 type, const char* text) {
  if (!user || !text) {
    TRACE_ERROR(g_bSysmTraceLevel, "addr is null!!\n");
    return -1;
  }
  const SYSM_S_LOG_TYPE_ROW* row = FindType(type);
  if (!row) {
    std::printf("not reg LogItem\n");
    return -1;
  }
  std::printf("SYSM_InsertLog %d\n", static_cast<int>(type));
  char name[SYSM_LOG_USER_SIZE];
  std::snprintf(name, sizeof name, "%s", user);
  char content[SYSM_LOG_CONTENT_SIZE];
  std::snprintf(content, sizeof content, "%s", text);

  i32 max = SYSM_MaxLogNum(type);
  if (max < 0) {
    std::printf("[SYSM_InsertLog] Error: SYSM_MaxLogNum fail!\n");
    return -1;
  }
  // The limit holds per type, over all users: a count per user would let
  // each user's rows add up beyond it. Under one lock, so two tasks logging
  // the same type cannot both skip the trimming.
  LogLock lock;
  return OnSoundLog([&] { return InsertLocked(name, type, static_cast<u32>(max), content); });
}

void SYSM_InitLogQueryCond(SYSM_S_LOG_QUERY* cond) {
  if (!cond) return;
  std::memset(cond, 0, sizeof *cond);
  // After the memset each slot would read as type 0 and become part of the condition, so the end
  // mark is written over it.
  for (u32& t : cond->aulTypes) t = SYSM_LOG_TYPE_END;
}

// Builds text and values in step: each ? needs one value, pushed in the same order. A count for
// type 4 gives "select count(*) from log where event_type in (?);" with the value 4. Once an
// append does not fit, ok stays false and the result is -1.
i32 SYSM_GenerateCommand(const SYSM_S_LOG_QUERY* cond, SYSM_S_LOG_STATEMENT* out) {
  if (!cond || !out) return -1;
  out->szText[0] = '\0';
  out->values.clear();
  bool ok = AppendText(out, cond->ulCountOnly ? "select count(*) from log" : "select * from log");
  // The first condition used is joined with "where"; it then switches the joiner to "and" for
  // those after it.
  const char* joiner = " where ";
  if (cond->ulEndTime != 0) {
    ok = ok && AppendText(out, joiner) && AppendText(out, "event_time between ? and ?");
    out->values.push_back(DB_S_VALUE::Int(cond->ulStartTime));
    out->values.push_back(DB_S_VALUE::Int(cond->ulEndTime));
    joiner = " and ";
  }
  const u32 first = cond->aulTypes[0];
  if (first != SYSM_LOG_TYPE_END && first != SYSM_LOG_TYPE_ALL) {
    ok = ok && AppendText(out, joiner) && AppendText(out, "event_type in (");
    for (u32 i = 0; i < SYSM_LOG_TYPE_SLOTS; ++i) {
      u32 t = cond->aulTypes[i];
      if (t == SYSM_LOG_TYPE_END || t == SYSM_LOG_TYPE_ALL) break;
      ok = ok && AppendText(out, i == 0 ? "?" : ",?");
      out->values.push_back(DB_S_VALUE::Int(t));
    }
    ok = ok && AppendText(out, ")");
    joiner = " and ";
  }
  if (cond->szUser[0] != '\0') {
    ok = ok && AppendText(out, joiner) && AppendText(out, "event_user=?");
    // strnlen keeps the read inside szUser even if the caller filled it without a terminator.
    out->values.push_back(DB_S_VALUE::Text(std::string(cond->szUser, strnlen(cond->szUser, sizeof cond->szUser))));
  }
  if (cond->ulDescending == 1) ok = ok && AppendText(out, " order by id desc");
  if (cond->ulLinesPerPage != 0) {
    ok = ok && AppendText(out, " limit ?");
    out->values.push_back(DB_S_VALUE::Int(cond->ulLinesPerPage));
    if (cond->ulPage != 0) {
      ok = ok && AppendText(out, " offset ?");
      // Pages start at 1, so 20 lines on page 3 skip 20 * 2 = 40 rows. The product is taken in 64
      // bits so that large pages do not wrap.
      out->values.push_back(DB_S_VALUE::Int(static_cast<i64>(cond->ulLinesPerPage) * (cond->ulPage - 1)));
    }
  }
  ok = ok && AppendText(out, ";");
  return ok ? 0 : -1;
}

i32 SYSM_QueryLog(SYSM_S_LOG_QUERY* cond, SYSM_PF_LOG_RECORD record, SYSM_S_LOG_ITEM* item, UPTR arg) {
  if (!cond) return -1;
  LogLock lock;
  return OnSoundLog([&] { return QueryLocked(cond, record, item, arg); });
}

i32 SYSM_ClearAllLog() {
  LogLock lock;
  return OnSoundLog([] { return DB_DeleteAllLogItem() == 0 ? 0 : -1; });
}

i32 SYSM_ClearAllLogByType(u32 type) {
  LogLock lock;
  return OnSoundLog([type] { return DB_DeleteItemByType(type) == 0 ? 0 : -1; });
}

i32 SYSM_MaxLogNum(u32 type) {
  const SYSM_S_LOG_TYPE_ROW* row = FindType(type);
  return row ? static_cast<i32>(row->ulMaxRows) : -1;
}

u32 SYSM_IsLogTypeReg(u32 type) { return FindType(type) ? 1 : 0; }

int SYSMQueryLogDBCallback(void* arg, int columns, char** values, char** names) {
  if (!m_pFnQueryLogCallback || !m_pQueryLogInfo || !values || !names) {
    TRACE_ERROR(g_bSysmTraceLevel, "addr is null!!\n");
    return -1;
  }
  SYSM_S_LOG_ITEM* item = m_pQueryLogInfo;
  // The same item serves each row, so a column that is missing would otherwise keep the previous
  // row's value.
  std::memset(item, 0, sizeof *item);
  for (int i = 0; i < columns; ++i) {
    const char* v = values[i] ? values[i] : "";
    const char* n = names[i] ? names[i] : "";
    // Matching by name makes the column order irrelevant and ignores columns the item has no field
    // for.
    if (std::strcmp(n, "event_user") == 0)
      std::snprintf(item->szUser, sizeof item->szUser, "%s", v);
    else if (std::strcmp(n, "event_time") == 0)
      item->ulTime = static_cast<u32>(std::strtoul(v, nullptr, 10));
    else if (std::strcmp(n, "event_type") == 0)
      item->ulType = static_cast<u32>(std::strtoul(v, nullptr, 10));
    else if (std::strcmp(n, "event") == 0)
      std::snprintf(item->szContent, sizeof item->szContent, "%s", v);
  }
  m_pFnQueryLogCallback(item, m_pQueryLogArg);
  return 0;
}

int SYSMQueryLogCountCallback(void* countOut, int columns, char** values, char**) {
  if (!countOut || columns < 1 || !values || !values[0]) return -1;
  *static_cast<u32*>(countOut) = static_cast<u32>(std::strtoul(values[0], nullptr, 10));
  return 0;
}

i32 SYSM_GetLastTimeCallBack(SYSM_S_LOG_ITEM* item, UPTR timeOut) {
  u32* out = BSP_WordToPtr<u32>(timeOut);
  if (!item || !out) return -1;
  *out = item->ulTime;
  return 0;
}

i32 SYSM_GetLastLogTime(u32* timeOut) {
  if (!timeOut) return -1;
  *timeOut = 0;
  SYSM_S_LOG_QUERY cond;
  SYSM_InitLogQueryCond(&cond);
  // Newest means the highest id, not the latest time. With no rows the callback does not run and
  // the 0 stored above stands.
  cond.ulDescending = 1;
  cond.ulLinesPerPage = 1;
  cond.pfRowCallback = SYSMQueryLogDBCallback;
  SYSM_S_LOG_ITEM item;
  return SYSM_QueryLog(&cond, SYSM_GetLastTimeCallBack, &item, BSP_PtrToWord(timeOut));
}

i32 SYSM_CountLog(u32 type, u32* countOut) {
  if (!countOut) return -1;
  LogLock lock;
  return OnSoundLog([&] { return CountLocked(type, nullptr, countOut); });
}

void SYSM_TempSample() {
  u32 raw = 0;
  if (SYSM_Peers().pfGetTemp(&raw) != 0) return;
  // Stored before the threshold test, so that a low reading also reaches the G-sensor sample and
  // stops it logging.
  m_ulLastRawTemp = raw;
  if (raw < 190) return;
  // Maps 0 to 255 linearly onto -40 to 140. The lowest logged reading, 190, gives 190 * 180 / 255
  // - 40 = 94.12 and the text "94.12(190)".
  float degrees = static_cast<float>(static_cast<double>(raw) * 180.0 / 255.0 - 40.0);
  char text[64];
  std::snprintf(text, sizeof text, "%.2f(%d)", static_cast<double>(degrees), static_cast<int>(raw));
  SYSM_InsertLog("admin", SYSM_LOG_TEMP, text);
}

void SYSM_GSensorSample() {
  // The same limit as in SYSM_TempSample: G-sensor rows are written only while the last good
  // temperature reading was 190 or more.
  if (m_ulLastRawTemp <= 189) return;
  if (SYSM_Peers().pfGSensorIsInitOk() == 0) return;
  i16 x = 0, y = 0, z = 0;
  if (SYSM_Peers().pfGSensorGetXYZ(&x, &y, &z) != 0) return;
  char text[64];
  std::snprintf(text, sizeof text, "%d,%d,%d", x, y, z);
  SYSM_InsertLog("admin", SYSM_LOG_GSENSOR, text);
}

void SYSM_SysLogTaskStart() {
  std::printf("SYSM_SysLogTaskMain start!\n");
  // Opened already when the start sequence did it before the tasks ran.
  if (!DB_LogIsOpen()) SYSM_LogInit();
  SYSM_CheckSysTime();

  // The previous power-on period's record; "0" there means it ended
  // without the orderly clean-up.
  if (SYSM_QueryRunTimeRecord(0) != 0) std::printf("no runtime record\n");

  // Inserted after the lookup above, which is meant for the previous period's row and not for this
  // new one.
  SYSM_InsertLog("admin", SYSM_LOG_RUN_TIME, "0");
  StartSampleTimers();
  SYSM_RunPendingPowerOff();
}

void SYSM_SysLogHandleMessage(const BSP_S_MSG* msg) {
  if (!msg) return;
  if (msg->usMsgID == SYSM_LOG_TIMER) {
    for (u32 i = 0; i < ulRegLogItems && i < BSP_ARRAY_SIZE(m_astLogTypeTab); ++i) {
      const SYSM_S_LOG_TYPE_ROW& row = m_astLogTypeTab[i];
      // Both the period and the index must match, so one message runs at most one sample.
      if (row.ulPeriodMs == msg->slParam1 && i == msg->slParam2 && row.pfPeriodic) row.pfPeriodic();
    }
  } else if (msg->usMsgID == SYSM_LOG_INSERT) {
    SYSM_S_LOG_ITEM* item = BSP_WordToPtr<SYSM_S_LOG_ITEM>(msg->slParam1);
    if (!item) return;
    // The sender filled these strings; forcing the last byte to zero keeps the string functions
    // inside the item.
    item->szUser[sizeof item->szUser - 1] = '\0';
    item->szContent[sizeof item->szContent - 1] = '\0';
    // The item's ulTime is not used: the row gets the time of the insert. An unregistered type is
    // dropped, yet the item is still freed below.
    if (SYSM_IsLogTypeReg(item->ulType)) SYSM_InsertLog(item->szUser, item->ulType, item->szContent);
    std::free(item);
  }
}

void SYSM_SysLogStopTimers() {
  for (u32 i = 0; i < BSP_ARRAY_SIZE(m_astLogTypeTab); ++i) {
    // Clearing the flag after the stop makes a second call harmless.
    if (!s_timerArmed[i]) continue;
    BSP_StopTimer(BSP_QUEUE_SYSLOG, s_timerIds[i]);
    s_timerArmed[i] = false;
  }
}

void SYSM_SysLogTaskMain() {
  SYSM_SysLogTaskStart();
  BSP_ServeQueue(BSP_QUEUE_SYSLOG, 20, BSP_MSG_WAIT, SYSM_SysLogHandleMessage);
}
