// The user and event log: typed rows with a row limit per type in table log
// of "/usr/cfg/log.db", its queries, and the SYSLOG task (queue 21), which
// also samples temperature and G-sensor on timers.
#pragma once

#include "runtime/bsp_msg.h"
#include "runtime/bsp_types.h"
#include "sysm/sysm_db.h"

// Log types. 0, 1 and 6 are not registered; 18 and 255 end a type list.
enum SYSM_E_LOG_TYPE : u32 {
  SYSM_LOG_APP_LOGIN = 2,
  SYSM_LOG_RUN_TIME = 3,
  SYSM_LOG_TEMP = 4,
  SYSM_LOG_GSENSOR = 5,
  SYSM_LOG_VIDEO_ERR = 7,
  SYSM_LOG_EXCEPTION_REBOOT = 8,
  SYSM_LOG_UPDATE = 9,
  SYSM_LOG_SDCARD_EVENT = 10,
  SYSM_LOG_ST_CHANGE = 11,
  SYSM_LOG_SET_TIME = 12,
  SYSM_LOG_SHUTDOWN = 13,
  SYSM_LOG_PARKING_G = 14,
  SYSM_LOG_PARKING_LOW = 15,
  SYSM_LOG_CAM_STATE = 16,
  SYSM_LOG_CAM_EVENT = 17,
  SYSM_LOG_TYPE_END = 18,
  SYSM_LOG_TYPE_ALL = 255,
};

enum : u32 { SYSM_LOG_TYPE_SLOTS = 18, SYSM_LOG_USER_SIZE = 16, SYSM_LOG_CONTENT_SIZE = 256 };

// One log row; also the payload of message 8001 (allocated with malloc by
// the sender, freed by the SYSLOG task).
struct SYSM_S_LOG_ITEM {
  u32 ulTime;  // UTC seconds
  u32 ulType;  // SYSM_E_LOG_TYPE
  char szUser[SYSM_LOG_USER_SIZE];
  char szContent[SYSM_LOG_CONTENT_SIZE];
};
static_assert(sizeof(SYSM_S_LOG_ITEM) == 280, "280-byte log item");

// One row of the log-type table.
struct SYSM_S_LOG_TYPE_ROW {
  u32 ulType;
  char szName[32];
  void (*pfPeriodic)();  // sample run on the type's timer, or null
  u32 ulPeriodMs;        // 0: none
  u32 ulMaxRows;
};
extern const SYSM_S_LOG_TYPE_ROW m_astLogTypeTab[15];
extern u32 ulRegLogItems;  // 15 once the log is initialised

// Record callback of a query: the row decoded into the caller's item, and
// the caller's argument (a number or an address).
typedef i32 (*SYSM_PF_LOG_RECORD)(SYSM_S_LOG_ITEM* item, UPTR arg);

// The condition of a query.
struct SYSM_S_LOG_QUERY {
  u32 aulTypes[SYSM_LOG_TYPE_SLOTS];  // ends at the first 18 or 255
  char szUser[SYSM_LOG_USER_SIZE];    // empty: all users
  u32 ulStartTime;                    // inclusive
  u32 ulEndTime;                      // inclusive; 0: no time condition
  u32 ulLinesPerPage;                 // 0: no limit
  u32 ulPage;                         // 1-based; 0: no skipping
  u32 ulDescending;                   // 1: newest first (by id)
  u32 ulCountOnly;                    // 1: the number of matching rows
  DB_PF_ROW_CALLBACK pfRowCallback;   // called by the database per row
  void* pRowArg;                      // passed to pfRowCallback
};

// A built statement: text with placeholders and the values for them.
struct SYSM_S_LOG_STATEMENT {
  char szText[512];
  DB_VALUES values;
};

// Opens the log database, readies the log semaphore and the query state.
// Run by the SYSLOG task at its start (tests call it directly).
void SYSM_LogInit();

// Adds a row with the current UTC time. A user longer than 15 characters
// and a text longer than 255 are cut. The maximum holds for the type over
// all users: when it is reached, just enough of the type's oldest rows
// (oldest time, then oldest id) are deleted first. Count, trim and insert
// run under the log semaphore as one transaction. A damaged log file is set
// aside and the row goes into a new log. Returns 0 stored; 1 the insert
// failed; -1 for a null user or text, an unregistered type, or a failed
// count or delete (nothing changed).
i32 SYSM_InsertLog(const char* user, u32 type, const char* text);

// All 18 type slots 18, every other field zero.
void SYSM_InitLogQueryCond(SYSM_S_LOG_QUERY* cond);
// Builds the statement of a condition; 0, or -1 for a null argument.
i32 SYSM_GenerateCommand(const SYSM_S_LOG_QUERY* cond, SYSM_S_LOG_STATEMENT* out);
// Runs a query with the condition's row callback. With the standard row
// callback SYSMQueryLogDBCallback, record(item, arg) is called once per row
// with the row decoded into item. The record callback runs under the log
// semaphore and must not query, insert or clear. Returns 0 or -1.
i32 SYSM_QueryLog(SYSM_S_LOG_QUERY* cond, SYSM_PF_LOG_RECORD record, SYSM_S_LOG_ITEM* item, UPTR arg);

// Queries, counts and clears that meet a damaged log file set it aside and
// run again on a new log, as the insert does.

// Empties the log (drop and recreate); 0 or -1.
i32 SYSM_ClearAllLog();
// Deletes all rows of a type; 0 or -1.
i32 SYSM_ClearAllLogByType(u32 type);

// The type's maximum rows, -1 when it is not registered.
i32 SYSM_MaxLogNum(u32 type);
// 1 registered, 0 not.
u32 SYSM_IsLogTypeReg(u32 type);

// Standard row callback: decodes the row into the query's item and calls
// its record callback; -1 when there is none.
int SYSMQueryLogDBCallback(void* arg, int columns, char** values, char** names);
// Count callback: the first column's number into *(u32*)countOut; -1
// without row data.
int SYSMQueryLogCountCallback(void* countOut, int columns, char** values, char** names);
// Record callback: the item's time into *(u32*)timeOut.
i32 SYSM_GetLastTimeCallBack(SYSM_S_LOG_ITEM* item, UPTR timeOut);
// The time of the newest row of any type (0 for an empty log); 0 or -1.
i32 SYSM_GetLastLogTime(u32* timeOut);
// Number of rows of a type (18 or 255: all types); 0 or -1.
i32 SYSM_CountLog(u32 type, u32* countOut);

// The samples run by the log timers.
void SYSM_TempSample();
void SYSM_GSensorSample();
// The last raw temperature byte read by the temperature sample.
extern u32 m_ulLastRawTemp;

// Steps 1-5 of the SYSLOG task: log init, clock check, run-time record,
// the new run-time row, the sample timers.
void SYSM_SysLogTaskStart();
// One message of queue 21 (8000 timer, 8001 insert; the 8001 item is freed).
void SYSM_SysLogHandleMessage(const BSP_S_MSG* msg);
// Stops the sample timers armed by SYSM_SysLogTaskStart (tests).
void SYSM_SysLogStopTimers();
// Entry of task "SYSLOG" (queue 21); declared in sysm/sysm_entry.h.
