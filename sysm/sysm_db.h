// SQLite wrapper: the user/event log "/usr/cfg/log.db" (table log) and the
// recording database "/mnt/sd/QVCAM.db" on the card (table QVCAM).
//
// Statements that carry values are prepared with placeholders and the values
// bound; only the fixed table definitions and drop statements of this module
// run as plain text. Results: 0 success, 1 (or -1 where a call says so)
// failure, with a printed line.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "runtime/bsp_types.h"

// Row callback in the form sqlite3_exec uses: (argument, column count, values
// as text (null for SQL NULL), column names). Non-zero stops the statement,
// which then counts as failed.
typedef int (*DB_PF_ROW_CALLBACK)(void* arg, int columns, char** values, char** names);
// Table callback in the form sqlite3_get_table uses: (argument, table, rows,
// columns); the table holds (rows + 1) x columns texts, names first.
// Non-zero marks the statement failed.
typedef int (*DB_PF_TABLE_CALLBACK)(void* arg, char** table, int rows, int columns);

// One value bound to a placeholder: an integer or a text.
struct DB_S_VALUE {
  bool bText;
  i64 llNum;
  std::string strText;
  static DB_S_VALUE Int(i64 v) { return DB_S_VALUE{false, v, std::string()}; }
  static DB_S_VALUE Text(const std::string& t) { return DB_S_VALUE{true, 0, t}; }
};
typedef std::vector<DB_S_VALUE> DB_VALUES;

// The connections. The log connection is opened once and kept; the recording
// connection follows the card (see DB_RecordInit / DB_RecordClose).
extern sqlite3* m_DbLogFile;
extern sqlite3* m_aDbRecordFile[1];
extern const char* const m_aszDbRecordPath[1];

// Runs one fixed statement of this module with sqlite3_exec, calling cb for
// each result row when given. Never pass text built from outside input.
// Returns 0 or 1 (also for a null connection or statement).
i32 DB_ExecCommand(sqlite3* conn, const char* statement, DB_PF_ROW_CALLBACK cb, void* arg);

// Runs a fixed statement with sqlite3_get_table and hands the result table
// to cb. The table is freed after a failure or a non-zero cb result, and
// after success when release is set; otherwise the caller frees it with
// sqlite3_free_table (the table pointer is cb's to keep). Returns 0 or 1.
u32 DB_ExecTableCommand(sqlite3* conn, const char* statement, DB_PF_TABLE_CALLBACK cb, void* arg, u32 release);

// Creates table name with the column list (after the id column). name is a
// plain identifier and columns a fixed list of this code. 0, or 1 (also when
// the table exists already).
i32 DB_CreateTable(sqlite3* conn, const char* name, const char* columns);
// Drops a table; 0 or 1.
u32 DB_DeleteTable(sqlite3* conn, const char* name);

// Opens "/usr/cfg/log.db", checks it (PRAGMA quick_check) and creates table
// log. 0 when the file is open (whatever the creation reported), 1 when it
// cannot be opened. A file that is not a database or fails the check is
// kept as "log.db.bad" (with a trace line) and a new log is started.
i32 DB_LogInit();
// Closes the log connection (tests and a clean process end).
void DB_LogClose();
// True while the log database is open.
bool DB_LogIsOpen();
// True when a statement on the log reported a damaged file (corrupt, not a
// database) since the log was opened.
bool DB_LogDamaged();
// Sets the damaged log aside as "log.db.bad" (trace line) and starts a new,
// empty log with its table. Run between operations, never while a statement
// of the log is active. 0, or 1 when no new log could be made.
i32 DB_LogSetAside();

// Transaction steps on the log: begin (taking the write lock at once),
// commit, roll back. 0 or 1.
enum DB_E_TXN : u32 { DB_TXN_BEGIN = 0, DB_TXN_COMMIT = 1, DB_TXN_ROLLBACK = 2 };
i32 DB_LogTransaction(DB_E_TXN step);

// Drops and recreates table log; 0 or 1.
i32 DB_DeleteAllLogItem();
// Deletes the given number of the oldest rows of the type (smallest
// event_time, then smallest id); 0 or -1.
i32 DB_DeleteEarliestItem(u32 type, u32 rows);
// Deletes all rows of the type; 0 or -1.
i32 DB_DeleteItemByType(u32 type);
// Inserts a row (id NULL, user, time, type, text); 0 or 1.
i32 DB_InsertLogItem(const char* user, u32 time, u32 type, const char* text);
// Runs a query with its bound values on the log database, calling cb per
// row as DB_ExecCommand does; 0 or 1.
i32 DB_FindLogItem(const char* statement, const DB_VALUES& values, DB_PF_ROW_CALLBACK cb, void* arg);
// Sets event to text in the rows of that type and event_time; 0 or 1.
i32 DB_UpdateLogItemByEventType(u32 type, u32 time, const char* text);

// Opens recording database [index] when "/mnt/sd/QVCAM.db" exists on a
// mounted card and makes sure table QVCAM exists. 0 when there is no file
// (nothing opened) or the database is open with its table; 1 when the card
// is not mounted or the file cannot be opened.
i32 DB_RecordInit(u32 index);
// Closes recording database [index] (card removed or unmounted). Safe to
// call when it is not open.
void DB_RecordClose(u32 index);
// DB_RecordInit(0); always 0. Run when the disk agent initialises and again
// after each mount.
u32 DB_ModuleInit();

// The query with its bound values on recording database 0 (reopened first
// when the card's file was replaced, closed when it is gone); the result
// table goes to cb as with DB_ExecTableCommand. Without release the caller
// frees the table with DB_FreeRecordTable. 0, or -1 with
// "exec command(%s) fail!".
u32 DB_SelectRecordTable(const char* statement, const DB_VALUES& values, DB_PF_TABLE_CALLBACK cb, u32 release, void* arg);
// Frees a table handed over by DB_SelectRecordTable.
void DB_FreeRecordTable(char** table);
