// The user/event log and its SQLite table, checked with the sqlite3 shell.
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "datm/trace_ring.h"
#include "sysm/sysm_db.h"
#include "sysm/sysm_fixture.h"
#include "sysm/sysm_log.h"

namespace {

// Runs the system log through its public calls and reads the result back with the sqlite3 shell,
// so that a row counts only when it is really in the file. The fixture opens a log for each test;
// SYSM_InsertLog keeps a type within its maximum, while DB_InsertLogItem and SQL given to the
// shell add rows without trimming, which is how tests build old or overfull logs. Queries hand
// their rows to a plain function that gathers them in a global vector. Tests that replace or
// damage the file close the connection first, or move the file's change counter so that an open
// one notices.
class LogTest : public SysmTest {
 protected:
  void SetUp() override {
    SysmTest::SetUp();
    SYSM_LogInit();
  }
  // The shell's answer keeps its line feed, so callers compare with "10\n", not "10". The
  // condition is pasted into the SQL as it stands.
  std::string Count(const std::string& where) {
    return Sqlite(LogDb(), "select count(*) from log where " + where + ";");
  }
  // Overwrites part of pages 2 to 40 of the log; with bumpCounter the file
  // change counter moves too, as after another writer, so an open
  // connection reads the pages again.
  void DamageLog(bool bumpCounter) {
    // Page 1 with the file header and the schema stays whole, so the file still looks like a
    // database and the damage shows only when the table's pages are read. Page 2, for example,
    // loses bytes 4104 to 4403, where a leaf page keeps its cell pointers.
    std::string text = ReadFile(LogDb());
    // A failed assertion here leaves only this helper, not the calling test.
    ASSERT_GT(text.size(), 41u * 4096);
    for (size_t page = 2; page <= 40; ++page) text.replace((page - 1) * 4096 + 8, 300, std::string(300, '\x5a'));
    // The change counter is the big-endian number in bytes 24 to 27, so byte 27 is its lowest. A
    // wrap from 255 to 0 still counts as a change.
    if (bumpCounter) text[27] = static_cast<char>(text[27] + 1);
    WriteFile(LogDb(), text);
  }
};

// Global because the row callback is a plain function that cannot capture a local vector. Query
// empties it at its start and returns a copy, so an earlier result stays valid after the next
// query.
std::vector<SYSM_S_LOG_ITEM> g_rows;
i32 Collect(SYSM_S_LOG_ITEM* item, UPTR) {
  g_rows.push_back(*item);
  return 0;
}

// Takes the condition by value, so the callback set here does not reach the caller's copy.
std::vector<SYSM_S_LOG_ITEM> Query(SYSM_S_LOG_QUERY cond) {
  g_rows.clear();
  cond.pfRowCallback = SYSMQueryLogDBCallback;
  SYSM_S_LOG_ITEM item;
  EXPECT_EQ(0, SYSM_QueryLog(&cond, Collect, &item, 0));
  return g_rows;
}

TEST_F(LogTest, SchemaIsTheSpecifiedTableAndSurvivesAReopen) {
  EXPECT_EQ(
      "CREATE TABLE log(id INTEGER  primary key,event_user VARCHAR(16), event_time INTEGER, event_type INTEGER, "
      "event VARCHAR(128));\n",
      Sqlite(LogDb(), ".schema"));
  ASSERT_EQ(0, SYSM_InsertLog("admin", SYSM_LOG_UPDATE, "v1"));
  // The table exists by now, so the second init must accept it and keep the row. The return value
  // is 0 although the printed line says 1; both are checked.
  std::string out = Capture([] { EXPECT_EQ(0, DB_LogInit()); });
  EXPECT_NE(std::string::npos, out.find("DB_LogInit return 1"));
  EXPECT_EQ("1\n", Count("event='v1'"));
}

TEST_F(LogTest, EleventhInsertOfALimitedTypeKeepsTheLimit) {
  // Distinct seconds, two users: the limit holds for the type as a whole
  // (not per user: per-user counts would let the type pass its maximum).
  for (int i = 0; i < 11; ++i) {
    SetClock(1600000000 + i);
    ASSERT_EQ(0, SYSM_InsertLog(i % 2 ? "admin" : "app", SYSM_LOG_APP_LOGIN, ("login " + std::to_string(i)).c_str()));
  }
  // "app" wrote 6 of the 11 rows and "admin" 5, so a limit counted per user would have removed
  // nothing.
  EXPECT_EQ("10\n", Count("event_type=2"));
  EXPECT_EQ("0\n", Count("event='login 0'"));
  EXPECT_EQ("1\n", Count("event='login 10'"));
  // A type of 100 rows is not trimmed at 11.
  for (int i = 0; i < 11; ++i) ASSERT_EQ(0, SYSM_InsertLog("admin", SYSM_LOG_VIDEO_ERR, "x"));
  EXPECT_EQ("11\n", Count("event_type=7"));
}

TEST_F(LogTest, TrimDeletesOnlyAsManyOfTheOldestRowsAsNeeded) {
  // A burst within one second: the eleventh row removes one row, the one
  // with the lowest id, not the whole second.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(0, DB_InsertLogItem("app", 100, SYSM_LOG_APP_LOGIN, ("r" + std::to_string(i)).c_str()));
  // Older than all the other rows but of another type: a trim that forgot the type would remove
  // this one first.
  ASSERT_EQ(0, DB_InsertLogItem("admin", 50, SYSM_LOG_UPDATE, "other type"));
  ASSERT_EQ(0, SYSM_InsertLog("app", SYSM_LOG_APP_LOGIN, "new"));
  EXPECT_EQ("10\n", Count("event_type=2"));
  EXPECT_EQ("0\n", Count("event='r0'"));
  EXPECT_EQ("9\n", Count("event_time=100"));
  EXPECT_EQ("1\n", Count("event='new'"));
  EXPECT_EQ("1\n", Count("event_type=9"));
  // The oldest time goes first, whatever its id; a type above its maximum
  // comes back to it.
  ASSERT_EQ(0, DB_InsertLogItem("app", 90, SYSM_LOG_APP_LOGIN, "older"));
  // The type holds 11 rows before this call, so two must go to make room for the new one: "older"
  // for its time 90, then "r1", the lowest id left at time 100.
  ASSERT_EQ(0, SYSM_InsertLog("app", SYSM_LOG_APP_LOGIN, "newer"));
  EXPECT_EQ("10\n", Count("event_type=2"));
  EXPECT_EQ("0\n", Count("event in ('older', 'r1')"));
  EXPECT_EQ("1\n", Count("event='r2'"));
}

TEST_F(LogTest, TrimAndInsertAreOneTransaction) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(0, DB_InsertLogItem("app", 100 + i, SYSM_LOG_APP_LOGIN, "kept"));
  // An insert that fails after the trim (refused here by a trigger) undoes
  // the trim as well.
  Sqlite(LogDb(), "create trigger refuse before insert on log when new.event='boom' "
                  "begin select raise(abort, 'refused'); end;");
  // A failure in the database gives 1, unlike the -1 for refused arguments.
  EXPECT_EQ(1, SYSM_InsertLog("app", SYSM_LOG_APP_LOGIN, "boom"));
  EXPECT_EQ("10\n", Count("event_type=2 and event='kept'"));
  EXPECT_EQ("1\n", Count("event_time=100"));
  // The connection is usable afterwards: no transaction was left open.
  ASSERT_EQ(0, SYSM_InsertLog("app", SYSM_LOG_APP_LOGIN, "fine"));
  // The same trim that was undone above now takes effect, since its insert succeeds.
  EXPECT_EQ("0\n", Count("event_time=100"));
  // The shell has a connection of its own and sees the row only once it is committed.
  EXPECT_EQ("1\n", Sqlite(LogDb(), "select count(*) from log where event='fine';"));
}

TEST_F(LogTest, ConcurrentInsertsNeverPassTheLimit) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // 60 inserts compete for 10 places. Single results are not checked; only the final count
      // must lie between 1 and 10.
      for (int i = 0; i < 15; ++i) SYSM_InsertLog("admin", SYSM_LOG_CAM_STATE, std::to_string(t * 100 + i).c_str());
    });
  for (std::thread& th : threads) th.join();
  int n = std::atoi(Count("event_type=16").c_str());
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 10);
}

TEST_F(LogTest, QuotesAndSqlInTextsAreStoredLiterally) {
  const char* nasty = "'; drop table log; --";
  ASSERT_EQ(0, SYSM_InsertLog("o'neil", SYSM_LOG_APP_LOGIN, nasty));
  ASSERT_EQ(0, SYSM_InsertLog("admin", SYSM_LOG_UPDATE, "it's \"quoted\" %s %n"));
  // The percent sequences would not come back as written if the text were used as a format.
  EXPECT_EQ("o'neil|'; drop table log; --\nadmin|it's \"quoted\" %s %n\n",
            Sqlite(LogDb(), "select event_user, event from log order by id;"));
  SYSM_S_LOG_QUERY cond;
  SYSM_InitLogQueryCond(&cond);
  std::strcpy(cond.szUser, "o'neil");
  auto rows = Query(cond);
  ASSERT_EQ(1u, rows.size());
  EXPECT_STREQ(nasty, rows[0].szContent);
  // Long users and texts are cut to 15 and 255 characters.
  ASSERT_EQ(0, SYSM_InsertLog(std::string(40, 'u').c_str(), SYSM_LOG_UPDATE, std::string(400, 't').c_str()));
  // SQLite does not enforce the lengths in VARCHAR(16) and VARCHAR(128), so the cut has to come
  // from the log code.
  EXPECT_EQ("15|255\n", Sqlite(LogDb(), "select length(event_user), length(event) from log order by id desc limit 1;"));
}

TEST_F(LogTest, RefusedInsertsStoreNothing) {
  std::string out = Capture([] { EXPECT_EQ(-1, SYSM_InsertLog("admin", 6, "x")); });
  EXPECT_NE(std::string::npos, out.find("not reg LogItem"));
  EXPECT_EQ(-1, SYSM_InsertLog(nullptr, SYSM_LOG_UPDATE, "x"));
  EXPECT_EQ(-1, SYSM_InsertLog("admin", SYSM_LOG_UPDATE, nullptr));
  EXPECT_EQ("0\n", Sqlite(LogDb(), "select count(*) from log;"));
  EXPECT_EQ(-1, SYSM_MaxLogNum(0));
  EXPECT_EQ(100, SYSM_MaxLogNum(SYSM_LOG_PARKING_LOW));
  EXPECT_EQ(0u, SYSM_IsLogTypeReg(18));
}

TEST_F(LogTest, QueryConditionsSelectTheRightRows) {
  // 60 rows: times 1000.., types 14/15/13 in turn, users "u1"/"u2" in turn.
  const u32 types[3] = {14, 15, 13};
  for (u32 i = 0; i < 60; ++i)
    ASSERT_EQ(0, DB_InsertLogItem(i % 2 ? "u2" : "u1", 1000 + i, types[i % 3], std::to_string(i).c_str()));

  struct Case {
    const char* name;
    void (*fill)(SYSM_S_LOG_QUERY*);
    std::vector<int> expect;  // event texts in order
  };
  // The end is excluded in both directions: ids(59, 56, -1) gives 59, 58, 57.
  auto ids = [](int from, int to, int step) {
    std::vector<int> v;
    for (int i = from; step > 0 ? i < to : i > to; i += step) v.push_back(i);
    return v;
  };
  std::vector<int> twoTypesU1;
  // Even numbers belong to u1, and a remainder of 2 means type 13, so 0, 4, 6, 10 and so on stay.
  for (int i = 0; i < 60; ++i)
    if (i % 2 == 0 && i % 3 != 2) twoTypesU1.push_back(i);
  std::vector<int> endTimeU2;
  // Time 1010 is included but belongs to row 10 of u1, so u2 gets 1, 3, 5, 7, 9.
  for (int i = 0; i <= 10; ++i)
    if (i % 2 == 1) endTimeU2.push_back(i);
  const Case cases[] = {
      {"types 14,15 and a user",
       [](SYSM_S_LOG_QUERY* c) {
         c->aulTypes[0] = 14;
         c->aulTypes[1] = 15;
         std::strcpy(c->szUser, "u1");
       },
       twoTypesU1},
      {"only an end time and a user",
       [](SYSM_S_LOG_QUERY* c) {
         c->ulEndTime = 1010;
         std::strcpy(c->szUser, "u2");
       },
       endTimeU2},
      {"20 per page, page 3", [](SYSM_S_LOG_QUERY* c) {
         c->ulLinesPerPage = 20;
         // Pages count from 1: page 3 skips (3 - 1) * 20 = 40 rows and gives 40 to 59.
         c->ulPage = 3;
       },
       ids(40, 60, 1)},
      {"newest first, 3 rows", [](SYSM_S_LOG_QUERY* c) {
         c->ulDescending = 1;
         c->ulLinesPerPage = 3;
       },
       ids(59, 56, -1)},
      {"time window both ends included", [](SYSM_S_LOG_QUERY* c) {
         c->ulStartTime = 1005;
         c->ulEndTime = 1007;
         // 255 does not narrow the query: rows 5, 6 and 7 have the types 13, 14 and 15, and all
         // three are expected.
         c->aulTypes[0] = 255;
       },
       ids(5, 8, 1)},
  };
  for (const Case& c : cases) {
    SYSM_S_LOG_QUERY cond;
    SYSM_InitLogQueryCond(&cond);
    c.fill(&cond);
    std::vector<int> got;
    for (const SYSM_S_LOG_ITEM& r : Query(cond)) got.push_back(std::atoi(r.szContent));
    EXPECT_EQ(c.expect, got) << c.name;
  }

  // Count only, and the statement carries placeholders, never the values.
  SYSM_S_LOG_QUERY cond;
  SYSM_InitLogQueryCond(&cond);
  cond.aulTypes[0] = 15;
  std::strcpy(cond.szUser, "u1'x");
  cond.ulLinesPerPage = 20;
  cond.ulPage = 3;
  cond.ulCountOnly = 1;
  SYSM_S_LOG_STATEMENT stmt;
  ASSERT_EQ(0, SYSM_GenerateCommand(&cond, &stmt));
  EXPECT_EQ(std::string::npos, std::string(stmt.szText).find("u1"));
  // 40 is the row offset of page 3, which must travel in stmt.values like the user name.
  EXPECT_EQ(std::string::npos, std::string(stmt.szText).find("40"));
  EXPECT_EQ(4u, stmt.values.size());
  u32 count = 0;
  ASSERT_EQ(0, SYSM_CountLog(15, &count));
  EXPECT_EQ(20u, count);
  EXPECT_EQ(-1, SYSM_GenerateCommand(nullptr, &stmt));
}

TEST_F(LogTest, ClearingRecreatesTheTableAndIdsRestart) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, SYSM_InsertLog("admin", SYSM_LOG_SHUTDOWN, "x"));
  ASSERT_EQ(0, SYSM_ClearAllLog());
  // The two spaces after "event" tell the recreated table from the first one, whose statement has
  // a single space. The restarted id alone would not prove it, as SQLite also starts again at 1 in
  // an emptied table of this kind.
  EXPECT_NE(std::string::npos, Sqlite(LogDb(), ".schema").find("event  VARCHAR(128)"));
  ASSERT_EQ(0, SYSM_InsertLog("admin", SYSM_LOG_SHUTDOWN, "after"));
  EXPECT_EQ("1|after\n", Sqlite(LogDb(), "select id, event from log;"));
  ASSERT_EQ(0, SYSM_InsertLog("app", SYSM_LOG_PARKING_G, "p"));
  ASSERT_EQ(0, SYSM_ClearAllLogByType(SYSM_LOG_PARKING_G));
  EXPECT_EQ("1\n", Sqlite(LogDb(), "select count(*) from log;"));
}

TEST_F(LogTest, ACorruptLogFileIsSetAsideAndANewLogStarts) {
  DB_LogClose();
  WriteFile(LogDb(), std::string(4096, 'Z'));
  EXPECT_EQ(0, DB_LogInit());
  EXPECT_EQ(std::string(4096, 'Z'), ReadFile(LogDb() + ".bad"));
  EXPECT_EQ(0, SYSM_InsertLog("admin", SYSM_LOG_UPDATE, "fresh"));
  EXPECT_EQ("fresh\n", Sqlite(LogDb(), "select event from log;"));
}

TEST_F(LogTest, DamagedPagesAreFoundAtOpenAndAtRunTime) {
  // 2000 texts of 100 digits make over 200000 bytes, above the 167936 that DamageLog asks for.
  // They go in through the shell, past the limit of 100 rows for type 7.
  const std::string fill =
      "with recursive c(x) as (select 1 union all select x+1 from c where x<2000) "
      "insert into log select null, 'admin', x, 7, printf('%0100d', x) from c;";
  for (bool atOpen : {true, false}) {
    SCOPED_TRACE(atOpen ? "at open" : "at run time");
    DB_LogClose();
    RemoveTree(LogDb());
    RemoveTree(LogDb() + ".bad");
    SYSM_LogInit();
    Sqlite(LogDb(), fill);
    if (atOpen) DB_LogClose();
    // With the log closed no connection holds cached pages, so only the run-time case has to move
    // the counter.
    DamageLog(!atOpen);
    const std::string damaged = ReadFile(LogDb());
    datmtest::StartTraceRing();
    if (atOpen) {
      EXPECT_EQ(0, DB_LogInit());
    }
    // Starts at 99 so that the 0 below must have been written by the call.
    u32 count = 99;
    EXPECT_EQ(0, SYSM_CountLog(SYSM_LOG_VIDEO_ERR, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(damaged, ReadFile(LogDb() + ".bad"));
    EXPECT_NE(std::string::npos, datmtest::TakeTrace().find("log database /usr/cfg/log.db"));
    // The new log works: inserts, the run-time record, the clear.
    EXPECT_EQ(0, SYSM_InsertLog("admin", SYSM_LOG_RUN_TIME, "0"));
    EXPECT_EQ("3|0\n", Sqlite(LogDb(), "select event_type, event from log;"));
    EXPECT_EQ("ok\n", Sqlite(LogDb(), "pragma quick_check;"));
    EXPECT_EQ(0, SYSM_ClearAllLog());
  }
}

TEST_F(LogTest, WithoutADatabaseEveryOperationFailsCleanly) {
  DB_LogClose();
  EXPECT_EQ(1, DB_InsertLogItem("a", 1, 2, "x"));
  EXPECT_EQ(-1, SYSM_InsertLog("admin", SYSM_LOG_UPDATE, "x"));
  EXPECT_EQ(-1, SYSM_ClearAllLog());
  u32 t = 5;
  EXPECT_EQ(-1, SYSM_GetLastLogTime(&t));
  // A log folder that cannot hold a file: the open fails.
  RemoveTree(Path("/usr/cfg"));
  // A plain file in the folder's place makes it impossible to create the log below it.
  WriteFile(Path("/usr/cfg"), "not a folder");
  EXPECT_EQ(1, DB_LogInit());
  EXPECT_EQ(nullptr, m_DbLogFile);
}

TEST_F(LogTest, TemperatureAndGSensorSamples) {
  struct Case {
    u32 raw;
    u32 gReady;
    const char* temp;  // expected "temp" row, "" for none
    const char* axes;  // expected "G-sensor" row, "" for none
  };
  // At 189 neither sample stores a row, even with the G-sensor ready; 190 is the lowest value here
  // that does.
  const Case cases[] = {
      {189, 1, "", ""},
      {190, 0, "94.12(190)", ""},
      {200, 1, "101.18(200)", "-5,300,-32768"},
  };
  g_fakeAxes[0] = -5;
  g_fakeAxes[1] = 300;
  g_fakeAxes[2] = -32768;
  for (const Case& c : cases) {
    // Each case needs an empty log, as the selects below would also return the rows of the case
    // before.
    ASSERT_EQ(0, SYSM_ClearAllLog());
    g_fakeRawTemp = c.raw;
    g_fakeGSensorReady = c.gReady;
    SYSM_TempSample();
    SYSM_GSensorSample();
    EXPECT_EQ(c.temp[0] ? std::string(c.temp) + "\n" : "", Sqlite(LogDb(), "select event from log where event_type=4;"))
        << c.raw;
    EXPECT_EQ(c.axes[0] ? std::string(c.axes) + "\n" : "", Sqlite(LogDb(), "select event from log where event_type=5;"))
        << c.raw;
  }
}

TEST_F(LogTest, InsertMessagesAreStoredOrDroppedAndAlwaysFreed) {
  for (u32 type : {static_cast<u32>(SYSM_LOG_UPDATE), 6u}) {
    // The test does not free the item: it passes to the message handler, also when its type is
    // refused.
    auto* item = static_cast<SYSM_S_LOG_ITEM*>(std::calloc(1, sizeof(SYSM_S_LOG_ITEM)));
    item->ulType = type;
    std::strcpy(item->szUser, "admin");
    std::memset(item->szContent, 'k', sizeof item->szContent);  // no terminator
    ASSERT_EQ(0u, SendMessage(BSP_QUEUE_SYSLOG, BSP_QUEUE_SYSLOG, SYSM_LOG_INSERT, 0, BSP_PtrToWord(item), 0));
  }
  // A message with no item is handled too and must store nothing.
  BSP_S_MSG empty = {BSP_QUEUE_SYSLOG, SYSM_LOG_INSERT, 0, 0, 0};
  SYSM_SysLogHandleMessage(&empty);
  for (const BSP_S_MSG& m : Drain(BSP_QUEUE_SYSLOG)) SYSM_SysLogHandleMessage(&m);
  // One line proves three things: type 6 and the empty message left no row, and the unterminated
  // text was cut to 255 characters.
  EXPECT_EQ("9|255\n", Sqlite(LogDb(), "select event_type, length(event) from log;"));
}

TEST_F(LogTest, TimerMessagesRunTheSampleOfTheirRow) {
  g_fakeRawTemp = 250;
  // The last field picks the row, 3 for the G-sensor and 2 for the temperature. At raw 250 a
  // temperature sample stores a row, so the empty log shows that row 3 did not run it.
  BSP_S_MSG gsensorRow = {BSP_QUEUE_SYSLOG, SYSM_LOG_TIMER, 0, 300000, 3};
  SYSM_SysLogHandleMessage(&gsensorRow);
  EXPECT_EQ("0\n", Sqlite(LogDb(), "select count(*) from log;"));
  BSP_S_MSG tempRow = {BSP_QUEUE_SYSLOG, SYSM_LOG_TIMER, 0, 300000, 2};
  SYSM_SysLogHandleMessage(&tempRow);
  EXPECT_EQ("4\n", Sqlite(LogDb(), "select event_type from log;"));
}

}  // namespace
