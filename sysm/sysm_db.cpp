// SQLite wrapper: the log and recording databases and their fixed
// statements.
#include "sysm/sysm_db.h"

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/board.h"
#include "shell/trace.h"
#include "sysm/sysm_peers.h"

sqlite3* m_DbLogFile = nullptr;
sqlite3* m_aDbRecordFile[1] = {nullptr};
const char* const m_aszDbRecordPath[1] = {"/mnt/sd/QVCAM.db"};

namespace {

const char kLogPath[] = "/usr/cfg/log.db";
const char kLogTable[] = "log";
const char kLogColumns[] = "event_user VARCHAR(16), event_time INTEGER, event_type INTEGER, event VARCHAR(128)";
// The list used when the table is made again after a clear.
const char kLogColumnsRecreate[] =
    "event_user VARCHAR(16), event_time INTEGER, event_type INTEGER, event  VARCHAR(128)";
const char kRecordTable[] = "QVCAM";
const char kRecordColumns[] =
    "file_path VARCHAR(64), file_type INTEGER, start_time INTEGER, end_time INTEGER, event_type INTEGER, "
    "match_value INTEGER, parent_file_path VARCHAR(64), reuse INTEGER, size INTEGER";
// Waits this long for a lock held by another connection (the sqlite3 shell).
const int kBusyTimeoutMs = 2000;

// The identity of the open recording file, to see a card change.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
};
FileId s_recordId[1];
std::mutex s_recordMutex;

// Set when a statement on the log connection reported a damaged file; the
// log sets the file aside at the end of the operation (DB_LogSetAside).
std::atomic<bool> s_logDamaged{false};

bool IsDamage(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Notes a damaged log file; returns rc unchanged.
int NoteLogResult(sqlite3* conn, int rc) {
  if (conn && conn == m_DbLogFile && IsDamage(rc)) s_logDamaged = true;
  return rc;
}

bool IsIdentifier(const char* s) {
  if (!s || !(std::isalpha(static_cast<unsigned char>(*s)) || *s == '_')) return false;
  for (; *s; ++s)
    if (!(std::isalnum(static_cast<unsigned char>(*s)) || *s == '_')) return false;
  return true;
}

void CloseHandle(sqlite3** conn) {
  sqlite3_close(*conn);
  *conn = nullptr;
}

bool BindAll(sqlite3_stmt* stmt, const DB_VALUES& values) {
  int n = 1;
  for (const DB_S_VALUE& v : values) {
    int rc = v.bText ? sqlite3_bind_text(stmt, n, v.strText.c_str(), static_cast<int>(v.strText.size()),
                                         SQLITE_TRANSIENT)
                     : sqlite3_bind_int64(stmt, n, v.llNum);
    if (rc != SQLITE_OK) return false;
    ++n;
  }
  return true;
}

// Prepares, binds and steps one statement. Each result row goes to onRow
// with its values as texts (null for SQL NULL) and the column names; a
// false from onRow stops the statement. Returns the final SQLite code
// (SQLITE_DONE on success).
template <typename OnRow>
int RunBoundRaw(sqlite3* conn, const char* statement, const DB_VALUES& values, OnRow onRow) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(conn, statement, -1, &stmt, nullptr);
  if (rc != SQLITE_OK || !stmt) {
    sqlite3_finalize(stmt);
    return rc == SQLITE_OK ? SQLITE_ERROR : rc;
  }
  if (!BindAll(stmt, values)) {
    sqlite3_finalize(stmt);
    return SQLITE_RANGE;
  }
  int cols = sqlite3_column_count(stmt);
  std::vector<char*> names(static_cast<size_t>(cols) + 1, nullptr);
  for (int i = 0; i < cols; ++i) names[i] = const_cast<char*>(sqlite3_column_name(stmt, i));
  std::vector<char*> vals(static_cast<size_t>(cols) + 1, nullptr);
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    for (int i = 0; i < cols; ++i) vals[i] = reinterpret_cast<char*>(const_cast<unsigned char*>(sqlite3_column_text(stmt, i)));
    if (!onRow(cols, vals.data(), names.data())) {
      rc = SQLITE_ABORT;
      break;
    }
  }
  sqlite3_finalize(stmt);
  return rc;
}

template <typename OnRow>
int RunBound(sqlite3* conn, const char* statement, const DB_VALUES& values, OnRow onRow) {
  return NoteLogResult(conn, RunBoundRaw(conn, statement, values, onRow));
}

// A bound statement that returns no rows; SQLite's code.
int RunBoundNoRows(sqlite3* conn, const char* statement, const DB_VALUES& values) {
  return RunBound(conn, statement, values, [](int, char**, char**) { return true; });
}

// A result table in sqlite3_get_table form, in one block: a count word,
// then the pointers, then the texts.
char** BuildTable(const std::vector<std::string>& cells, const std::vector<bool>& isNull) {
  size_t bytes = sizeof(size_t) + cells.size() * sizeof(char*);
  for (const std::string& c : cells) bytes += c.size() + 1;
  char* block = static_cast<char*>(std::calloc(1, bytes));
  if (!block) return nullptr;
  *reinterpret_cast<size_t*>(block) = cells.size();
  char** table = reinterpret_cast<char**>(block + sizeof(size_t));
  char* text = reinterpret_cast<char*>(table + cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    std::memcpy(text, cells[i].c_str(), cells[i].size() + 1);
    table[i] = isNull[i] ? nullptr : text;
    text += cells[i].size() + 1;
  }
  return table;
}

bool SameFile(const FileId& a, const struct stat& st) { return a.dev == st.st_dev && a.ino == st.st_ino; }

i32 RecordInitLocked(u32 index) {
  const std::string path = BOARD_Path(m_aszDbRecordPath[index]);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  if (SYSM_Peers().pfDiskCheckMount(index) != 1) return 1;
  if (m_aDbRecordFile[index]) CloseHandle(&m_aDbRecordFile[index]);
  if (sqlite3_open(path.c_str(), &m_aDbRecordFile[index]) != SQLITE_OK) {
    CloseHandle(&m_aDbRecordFile[index]);
    return 1;
  }
  std::printf("Sqlite3 open record success!\n");
  if (!m_aDbRecordFile[index]) return 1;
  sqlite3_busy_timeout(m_aDbRecordFile[index], kBusyTimeoutMs);
  s_recordId[index].dev = st.st_dev;
  s_recordId[index].ino = st.st_ino;
  i32 created = DB_CreateTable(m_aDbRecordFile[index], kRecordTable, kRecordColumns);
  std::printf("DB_RecordInit return %d\n", created);
  if (created == 0) return 0;
  // An existing table is the normal case; anything else is a bad file.
  sqlite3_stmt* probe = nullptr;
  bool exists = sqlite3_prepare_v2(m_aDbRecordFile[index], "select id from QVCAM limit 0;", -1, &probe, nullptr) ==
                SQLITE_OK;
  sqlite3_finalize(probe);
  return exists ? 0 : 1;
}

// Opens "/usr/cfg/log.db" into m_DbLogFile; false (handle null) when it
// cannot be opened.
bool OpenLog() {
  const std::string path = BOARD_Path(kLogPath);
  if (sqlite3_open(path.c_str(), &m_DbLogFile) != SQLITE_OK) {
    std::printf("Can't open log database: %d\n", m_DbLogFile ? sqlite3_errcode(m_DbLogFile) : SQLITE_NOMEM);
    CloseHandle(&m_DbLogFile);
    return false;
  }
  if (m_DbLogFile) sqlite3_busy_timeout(m_DbLogFile, kBusyTimeoutMs);
  return true;
}

// The quick integrity check of the open log: true when the file is damaged.
// A check that cannot run for another reason (a lock held by another
// process) finds nothing: a sound log is never set aside on a guess.
bool LogFileDamaged() {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(m_DbLogFile, "PRAGMA quick_check;", -1, &stmt, nullptr);
  bool damaged = IsDamage(rc);
  if (rc == SQLITE_OK && stmt) {
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const char* verdict = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      if (!verdict || std::strcmp(verdict, "ok") != 0) damaged = true;
    }
    if (IsDamage(rc)) damaged = true;
  }
  sqlite3_finalize(stmt);
  return damaged;
}

// Closes the damaged log, keeps it (with its journal, which must not be
// rolled into the new file) as "log.db.bad" for inspection and opens a new,
// empty file. False when no log is open afterwards.
bool StartFreshLog(const char* why) {
  CloseHandle(&m_DbLogFile);
  s_logDamaged = false;
  const std::string path = BOARD_Path(kLogPath);
  const std::string bad = path + ".bad";
  if (std::rename(path.c_str(), bad.c_str()) != 0) {
    TRACE_ALWAYS("log database %s %s and cannot be set aside\n", kLogPath, why);
  } else {
    std::rename((path + "-journal").c_str(), (bad + "-journal").c_str());
    TRACE_ALWAYS("log database %s %s: kept as %s.bad, a new log starts\n", kLogPath, why, kLogPath);
  }
  return OpenLog() && m_DbLogFile;
}

}  // namespace

i32 DB_ExecCommand(sqlite3* conn, const char* statement, DB_PF_ROW_CALLBACK cb, void* arg) {
  if (!conn || !statement) {
    std::printf("[%s][%d]addr is null!!\n", __FUNCTION__, __LINE__);
    return 1;
  }
  char* err = nullptr;
  int rc = NoteLogResult(conn, sqlite3_exec(conn, statement, cb, arg, &err));
  if (err) sqlite3_free(err);
  return rc == SQLITE_OK ? 0 : 1;
}

u32 DB_ExecTableCommand(sqlite3* conn, const char* statement, DB_PF_TABLE_CALLBACK cb, void* arg, u32 release) {
  if (!conn || !statement || !cb) {
    std::printf("[%s][%d]addr is null!!\n", __FUNCTION__, __LINE__);
    return 1;
  }
  char** table = nullptr;
  int rows = 0;
  int cols = 0;
  char* err = nullptr;
  int rc = NoteLogResult(conn, sqlite3_get_table(conn, statement, &table, &rows, &cols, &err));
  if (err) sqlite3_free(err);
  if (rc != SQLITE_OK) {
    std::printf(" sqlite3_get_table fail(%d)!\n", rc);
    sqlite3_free_table(table);
    return 1;
  }
  if (cb(arg, table, rows, cols) != 0) {
    sqlite3_free_table(table);
    return 1;
  }
  if (release) sqlite3_free_table(table);
  return 0;
}

i32 DB_CreateTable(sqlite3* conn, const char* name, const char* columns) {
  if (!conn || !IsIdentifier(name) || !columns || std::strchr(columns, ';')) {
    std::printf("[%s][%d]addr is null!!\n", __FUNCTION__, __LINE__);
    return 1;
  }
  std::string statement = std::string("create table ") + name + "(id INTEGER  primary key," + columns + ");";
  return DB_ExecCommand(conn, statement.c_str(), nullptr, nullptr);
}

u32 DB_DeleteTable(sqlite3* conn, const char* name) {
  if (!conn || !IsIdentifier(name)) {
    std::printf("[%s][%d]addr is null!!\n", __FUNCTION__, __LINE__);
    return 1;
  }
  std::string statement = std::string("drop table ") + name + ";";
  return DB_ExecCommand(conn, statement.c_str(), nullptr, nullptr) == 0 ? 0 : 1;
}

i32 DB_LogInit() {
  std::printf("DB_LogInit in\n");
  if (m_DbLogFile) CloseHandle(&m_DbLogFile);
  s_logDamaged = false;
  if (!OpenLog()) return 1;
  std::printf("Sqlite3 open logdb success!\n");
  if (!m_DbLogFile) {
    std::printf("Sqlite3==NULL\n");
    return 1;
  }
  // A file with damaged pages still opens and even refuses the table
  // creation as "already exists": only a check finds it.
  if (LogFileDamaged() && !StartFreshLog("fails its integrity check")) return 1;
  i32 created = DB_CreateTable(m_DbLogFile, kLogTable, kLogColumns);
  std::printf("DB_LogInit return %d\n", created);
  return 0;
}

void DB_LogClose() {
  if (m_DbLogFile) CloseHandle(&m_DbLogFile);
  s_logDamaged = false;
}

bool DB_LogIsOpen() { return m_DbLogFile != nullptr; }

bool DB_LogDamaged() { return s_logDamaged; }

i32 DB_LogSetAside() {
  if (!StartFreshLog("reported damage")) return 1;
  return DB_CreateTable(m_DbLogFile, kLogTable, kLogColumns) == 0 ? 0 : 1;
}

i32 DB_LogTransaction(DB_E_TXN step) {
  static const char* const kStatements[] = {"begin immediate;", "commit;", "rollback;"};
  if (step > DB_TXN_ROLLBACK) return 1;
  return DB_ExecCommand(m_DbLogFile, kStatements[step], nullptr, nullptr);
}

i32 DB_DeleteAllLogItem() {
  std::printf("DB_DeleteAllLogItem is called!\n");
  if (DB_DeleteTable(m_DbLogFile, kLogTable) != 0) return 1;
  return DB_CreateTable(m_DbLogFile, kLogTable, kLogColumnsRecreate);
}

i32 DB_DeleteEarliestItem(u32 type, u32 rows) {
  if (!m_DbLogFile) {
    std::printf("[%s][%d]addr is null!!\n", __FUNCTION__, __LINE__);
    return -1;
  }
  const char* sql =
      "delete from log where id in (select id from log where event_type=?1 order by event_time, id limit ?2);";
  if (RunBoundNoRows(m_DbLogFile, sql, {DB_S_VALUE::Int(type), DB_S_VALUE::Int(rows)}) != SQLITE_DONE) {
    std::printf("exec command(%s) fail!\n", sql);
    return -1;
  }
  return 0;
}

i32 DB_DeleteItemByType(u32 type) {
  if (!m_DbLogFile) {
    std::printf("[%s][%d]addr is null!!\n", __FUNCTION__, __LINE__);
    return -1;
  }
  const char* sql = "delete from log where event_type=?;";
  if (RunBoundNoRows(m_DbLogFile, sql, {DB_S_VALUE::Int(type)}) != SQLITE_DONE) {
    std::printf("exec command(%s) fail!\n", sql);
    return -1;
  }
  return 0;
}

i32 DB_InsertLogItem(const char* user, u32 time, u32 type, const char* text) {
  if (!m_DbLogFile || !user || !text) {
    std::printf("[%s][%d]addr is null!!\n", __FUNCTION__, __LINE__);
    return 1;
  }
  const char* sql = "insert into log values(NULL,?,?,?,?);";
  int rc = RunBoundNoRows(m_DbLogFile, sql,
                          {DB_S_VALUE::Text(user), DB_S_VALUE::Int(time), DB_S_VALUE::Int(type), DB_S_VALUE::Text(text)});
  if (rc != SQLITE_DONE) {
    std::printf("exec command failed:%s\n", sqlite3_errmsg(m_DbLogFile));
    return 1;
  }
  std::printf("DB_insert, user(%s), time(%d), type:(%d), event(%s)\n", user, static_cast<int>(time),
              static_cast<int>(type), text);
  return 0;
}

i32 DB_FindLogItem(const char* statement, const DB_VALUES& values, DB_PF_ROW_CALLBACK cb, void* arg) {
  if (!m_DbLogFile || !statement) {
    std::printf("[%s][%d]addr is null!!\n", __FUNCTION__, __LINE__);
    return 1;
  }
  int rc = RunBound(m_DbLogFile, statement, values, [&](int cols, char** vals, char** names) {
    return !cb || cb(arg, cols, vals, names) == 0;
  });
  if (rc != SQLITE_DONE) {
    std::printf("exec command(%s) fail!\n", statement);
    return 1;
  }
  return 0;
}

i32 DB_UpdateLogItemByEventType(u32 type, u32 time, const char* text) {
  std::printf("DB_UpdateLogItemByEventType is called!\n");
  if (!m_DbLogFile || !text) {
    std::printf("[%s][%d]addr is null!!\n", __FUNCTION__, __LINE__);
    return 1;
  }
  const char* sql = "update log set event=? where event_type=? and event_time=?;";
  if (RunBoundNoRows(m_DbLogFile, sql, {DB_S_VALUE::Text(text), DB_S_VALUE::Int(type), DB_S_VALUE::Int(time)}) !=
      SQLITE_DONE) {
    std::printf("exec command(%s) fail!\n", sql);
    return 1;
  }
  return 0;
}

i32 DB_RecordInit(u32 index) {
  if (index >= BSP_ARRAY_SIZE(m_aDbRecordFile)) return 1;
  std::lock_guard<std::mutex> lock(s_recordMutex);
  return RecordInitLocked(index);
}

void DB_RecordClose(u32 index) {
  if (index >= BSP_ARRAY_SIZE(m_aDbRecordFile)) return;
  std::lock_guard<std::mutex> lock(s_recordMutex);
  if (m_aDbRecordFile[index]) CloseHandle(&m_aDbRecordFile[index]);
}

u32 DB_ModuleInit() {
  DB_RecordInit(0);
  return 0;
}

u32 DB_SelectRecordTable(const char* statement, const DB_VALUES& values, DB_PF_TABLE_CALLBACK cb, u32 release,
                         void* arg) {
  const u32 kFail = static_cast<u32>(-1);
  if (!statement || !cb) {
    std::printf("[%s][%d]addr is null!!\n", __FUNCTION__, __LINE__);
    return kFail;
  }
  std::lock_guard<std::mutex> lock(s_recordMutex);
  // Follow the card: a file that is gone closes the connection, a file that
  // was replaced (another card, a format) is opened again.
  struct stat st;
  bool present = stat(BOARD_Path(m_aszDbRecordPath[0]).c_str(), &st) == 0;
  if (!present && m_aDbRecordFile[0]) CloseHandle(&m_aDbRecordFile[0]);
  if (present && (!m_aDbRecordFile[0] || !SameFile(s_recordId[0], st))) RecordInitLocked(0);
  sqlite3* conn = m_aDbRecordFile[0];
  std::vector<std::string> cells;
  std::vector<bool> isNull;
  int rows = -1;
  int cols = 0;
  int rc = SQLITE_MISUSE;
  if (conn) {
    rc = RunBound(conn, statement, values, [&](int n, char** vals, char** names) {
      if (rows < 0) {
        cols = n;
        for (int i = 0; i < n; ++i) {
          cells.emplace_back(names[i] ? names[i] : "");
          isNull.push_back(false);
        }
        rows = 0;
      }
      for (int i = 0; i < n; ++i) {
        cells.emplace_back(vals[i] ? vals[i] : "");
        isNull.push_back(vals[i] == nullptr);
      }
      ++rows;
      return true;
    });
    if (rc == SQLITE_DONE && rows < 0) {
      // No row: the names alone, as sqlite3_get_table gives them.
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(conn, statement, -1, &stmt, nullptr) == SQLITE_OK && stmt) {
        cols = sqlite3_column_count(stmt);
        for (int i = 0; i < cols; ++i) {
          const char* name = sqlite3_column_name(stmt, i);
          cells.emplace_back(name ? name : "");
          isNull.push_back(false);
        }
      }
      sqlite3_finalize(stmt);
      rows = 0;
    }
  }
  if (rc != SQLITE_DONE) {
    std::printf("exec command(%s) fail!\n", statement);
    return kFail;
  }
  char** table = BuildTable(cells, isNull);
  if (!table) {
    std::printf("exec command(%s) fail!\n", statement);
    return kFail;
  }
  if (cb(arg, table, rows, cols) != 0) {
    DB_FreeRecordTable(table);
    return kFail;
  }
  if (release) DB_FreeRecordTable(table);
  return 0;
}

void DB_FreeRecordTable(char** table) {
  if (table) std::free(reinterpret_cast<char*>(table) - sizeof(size_t));
}
