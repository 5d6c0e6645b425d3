// The "sysm" and "db" groups over a debug-shell session, checked against
// the sqlite3 shell.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "shell/debug_cmd.h"
#include "shell/telnet.h"
#include "sysm/sysm_db.h"
#include "support/shell_session.h"
#include "sysm/sysm_fixture.h"
#include "sysm/sysm_log.h"
#include "sysm/sysm_peers.h"
#include "sysm/sysm_shell.h"

namespace {

// As the pfDiskCheckMount peer, a 0 means the card is not mounted, which makes DB_RecordInit(0)
// return 1 even though the database file is there.
u32 NotMounted(u32) { return 0; }

// Each test types command lines into a live shell session and checks the replies against rows that
// the sqlite3 shell reads from, or wrote to, the same database files. The session opens last in
// SetUp, once the log and both command groups are in place.
class ShellTest : public SysmTest {
 protected:
  void SetUp() override {
    SysmTest::SetUp();
    SYSM_LogInit();
    DEBUG_ClearRegistry();
    DB_RegisterDebugCmd();
    SYSM_RegisterDebugCmd();
    ASSERT_TRUE(shell_.Open());
  }
  void TearDown() override {
    // The session ends before the registry it looks commands up in is emptied and before the base
    // class takes the board away.
    shell_.Close();
    DEBUG_ClearRegistry();
    // The trace level is a program global; the trace cases finish with it at 1, which would
    // otherwise carry over into the next test.
    g_bSysmTraceLevel = 0;
    SysmTest::TearDown();
  }
  // Types a line as a user would and returns what came back, CRs removed.
  std::string Type(const std::string& line) { return shell_.Type(line); }
  std::string CardDb() const { return Path("/mnt/sd/QVCAM.db"); }
  void MakeCardDb(const std::string& rows) {
    // Starting from a new file keeps "create table" from failing on an existing table, and makes
    // the database look like another card's to a connection that is still open. With empty rows
    // the table is simply left empty.
    RemoveTree(CardDb());
    Sqlite(CardDb(),
           "create table QVCAM(id INTEGER  primary key,file_path VARCHAR(64), file_type INTEGER, start_time INTEGER, "
           "end_time INTEGER, event_type INTEGER, match_value INTEGER, parent_file_path VARCHAR(64), reuse INTEGER, "
           "size INTEGER);" +
               rows);
  }
  // Builds one expected listing line: four spaces, then each cell padded on the right to its
  // column's width. The width is a minimum, so the 27 characters of "/mnt/sd/DCIM/200video/a.mp4"
  // in a column of 26 run straight into the next cell. Cells take widths from the left, so a lone
  // "1" is padded to 7; ten cells are the limit, and buf cuts a cell at 63 characters.
  static std::string Row(std::initializer_list<const char*> cells) {
    static const int widths[] = {7, 26, 10, 12, 12, 12, 12, 24, 7, 12};
    std::string line = "    ";
    int i = 0;
    for (const char* c : cells) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%-*s", widths[i++], c);
      line += buf;
    }
    return line + "\n";
  }

  ShellSession shell_;
};

// Listings print this legend and an empty line directly before the column names, so the tests join
// it to the first Row.
const char kHeader[] = "fileType: 0 Big, 1 Small, 2 JPEG; eventType: 0 G, 1 NB, 2 Normal\n\n";

TEST_F(ShellTest, CountLogAgreesWithSqliteAndInsertLogKeepsTheTypedCase) {
  EXPECT_NE(std::string::npos, Type("sysm InsertLog app 2 It'sMe").find("inset log success"));
  // The command word is matched in any case, while the user and the text must reach the table
  // exactly as typed, including characters that have a meaning in SQL.
  EXPECT_NE(std::string::npos, Type("sysm insertlog Admin 9 '--;drop").find("inset log success"));
  EXPECT_EQ("app|2|It'sMe\nAdmin|9|'--;drop\n",
            Sqlite(LogDb(), "select event_user, event_type, event from log order by id;"));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, SYSM_InsertLog("admin", SYSM_LOG_SDCARD_EVENT, "card"));

  // The newline that sqlite3 prints stays in both counts, so the match also fixes where the number
  // ends: with 2 typed rows and 3 card rows, "5\n" does not match a reply of 50.
  std::string all = Sqlite(LogDb(), "select count(*) from log;");
  std::string ten = Sqlite(LogDb(), "select count(*) from log where event_type=10;");
  EXPECT_NE(std::string::npos, Type("sysm countlog").find("query log count success, log count is " + all));
  EXPECT_NE(std::string::npos, Type("sysm countlog 10").find("query log count success, log count is " + ten));
  EXPECT_NE(std::string::npos, Type("sysm countlog 2 3").find("param num err, only need 0 or 1 param\n"));
  EXPECT_NE(std::string::npos, Type("sysm countlog x").find("query log count fail"));

  // Type 6 is refused, although 2 and 9 were accepted above with the same number of parameters.
  std::string out = Type("sysm InsertLog app 6 hello");
  EXPECT_NE(std::string::npos, out.find("inset log fail"));
  EXPECT_NE(std::string::npos, Type("sysm InsertLog app 2").find("param num err, need 3 param"));

  out = Type("sysm QueryAllLog");
  EXPECT_NE(std::string::npos, out.find("ulLogType:2, szLogUser:app, szLogContent:It'sMe\n"));
  EXPECT_NE(std::string::npos, out.find("\nQuery all logs success!\n"));
  EXPECT_NE(std::string::npos, Type("sysm ClearAllLog").find("clear log success"));
  // The table itself is read as well, since the success text alone does not show that the rows are
  // gone.
  EXPECT_EQ("0\n", Sqlite(LogDb(), "select count(*) from log;"));
}

TEST_F(ShellTest, TraceAndAutoRebootSettings) {
  struct Case {
    const char* line;
    u8 level;
    bool usage;
  };
  // The cases share one global and depend on their order. A line that only brings up the usage
  // must leave the level as the case before set it: "Trace on" names no level and stays at 2,
  // "loud" is unknown and stays at 1.
  const Case cases[] = {
      {"sysm Trace debug on", 2, false}, {"sysm Trace on", 2, true},   {"sysm Trace ALL on", 3, false},
      {"sysm Trace off", 0, false},      {"sysm Trace error ON", 1, false}, {"sysm Trace loud on", 1, true},
  };
  for (const Case& c : cases) {
    std::string out = Type(c.line);
    EXPECT_EQ(c.level, g_bSysmTraceLevel) << c.line;
    EXPECT_EQ(c.usage, out.find("Example:") != std::string::npos) << c.line;
  }
  // Without parameters the command only reports; 259200 seconds are 3 days.
  EXPECT_NE(std::string::npos,
            Type("sysm AutoRebootCheckTime")
                .find("Get AutoRebootCheckTime = 259200 second, BeginHour:3 EndHour:4  ulInterval:1800 s!\n"));
  EXPECT_NE(std::string::npos,
            Type("sysm AutoRebootCheckTime 120 14 24 60").find("Error Param! BeginHour:14 EndHour:24 should < 24!\n"));
  // The refused end hour must stop the whole change: the valid 120 from the same line has not been
  // stored.
  EXPECT_EQ(259200u, m_ulAutoRebootCheckTime);
  EXPECT_NE(std::string::npos, Type("sysm AutoRebootCheckTime 1 2").find("Error Param! Need 4 params\n"));
  EXPECT_NE(std::string::npos,
            Type("sysm AutoRebootCheckTime 120 14 15 60")
                .find("Set AutoRebootCheckTime = 120 second, BeginHour:14 EndHour:15 ulInterval:60 s!\n"));
  EXPECT_EQ(15u, m_ulAutoRebootEndHours);
  // These settings are globals that the fixture does not reset, so the values reported at the
  // start are put back for later tests.
  m_ulAutoRebootCheckTime = 259200;
  m_ulAutoRebootBeginHours = 3;
  m_ulAutoRebootEndHours = 4;
  m_ulAutoRebootCheckInterval = 1800;
}

TEST_F(ShellTest, RunTimeAndOemReplies) {
  // 90061 is 86400 + 3600 + 60 + 1 and 3723 is 3600 + 2 * 60 + 3. The total is shown as stored,
  // without the 59 seconds of the current period.
  WriteFile(Path("/usr/cfg/sysruntime"), "90061 3723");
  SetUptime(59);
  EXPECT_NE(std::string::npos, Type("sysm GetSysRunTime")
                                   .find("\nTotal time:    90061 (1d  1h  1m  1s)\n"
                                         "Last  time:     3723 (0d  1h  2m  3s)\n"
                                         "Now   time:       59 (0d  0h  0m 59s)\n"));
  // The 7 comes from the fixture's fake parameter query.
  EXPECT_NE(std::string::npos, Type("sysm GetOemInfo").find("OEM Num: 7 \n"));
}

TEST_F(ShellTest, DbListingsOfACardDatabaseMadeWithSqlite) {
  // The doubled apostrophe is SQL for a single one, so row 2's name is b's.jpg. Row 3 has a NULL
  // size, which the listing must show as an empty cell.
  MakeCardDb(
      "insert into QVCAM values(1,'/mnt/sd/DCIM/200video/a.mp4',0,100,200,2,5,'',0,1024);"
      "insert into QVCAM values(2,'/mnt/sd/DCIM/201photo/b''s.jpg',2,150,160,0,3,'/mnt/sd/DCIM/200video/a.mp4',1,99);"
      "insert into QVCAM values(3,'/mnt/sd/DCIM/200video/c.mp4',1,300,400,0,1,'',0,NULL);");
  ASSERT_EQ(0u, DB_ModuleInit());
  std::string out = Type("db show");
  std::string names = Row({"id", "file_path", "file_type", "start_time", "end_time", "event_type", "match_value",
                           "parent_file_path", "reuse", "size"});
  std::string row1 = Row({"1", "/mnt/sd/DCIM/200video/a.mp4", "0", "100", "200", "2", "5", "", "0", "1024"});
  std::string row3 = Row({"3", "/mnt/sd/DCIM/200video/c.mp4", "1", "300", "400", "0", "1", "", "0", ""});
  EXPECT_NE(std::string::npos, out.find(kHeader + names + row1)) << out;
  EXPECT_NE(std::string::npos, out.find(row3 + "OK!\n")) << out;

  // showEvt orders by match_value, then file_type.
  out = Type("db showEvt 0");
  // Rows 2 and 3 have event type 0 with match values 3 and 1, so row 3 comes first, against the id
  // order. The line break and the padding tie the match to the id column.
  EXPECT_LT(out.find("\n    3      "), out.find("\n    2      "));
  EXPECT_EQ(std::string::npos, out.find("\n    1      "));
  // The filter is on file_type, and only row 2 has type 2.
  out = Type("db showRes 2");
  EXPECT_NE(std::string::npos, out.find("b's.jpg"));
  EXPECT_EQ(std::string::npos, out.find("a.mp4 "));
  // Row 1 starts exactly at 100 and is listed; row 3 ends exactly at 400 and is not.
  out = Type("db showTime 100 400");
  EXPECT_NE(std::string::npos, out.find("\n    1      "));
  EXPECT_EQ(std::string::npos, out.find("\n    3      "));

  // The path keeps its case and its apostrophe.
  EXPECT_NE(std::string::npos, Type("db showFileNum /mnt/sd/DCIM/201photo/b's.jpg").find(Row({"count(*)"}) +
                                                                                        Row({"1"}) + "OK!\n"));
  // The path comparison is case-sensitive, and a path without a match still gets an answer: a
  // count of 0.
  EXPECT_NE(std::string::npos, Type("db showFileNum /MNT/SD/DCIM/201PHOTO/B'S.JPG").find(Row({"0"})));
  // No argument: the handler sends nothing, the shell shows the usage.
  EXPECT_EQ(std::string::npos, Type("db showFileNum").find("OK!"));
}

TEST_F(ShellTest, CardDatabaseFollowsTheCard) {
  // No file: nothing opened, listings fail but still answer.
  EXPECT_EQ(0, DB_RecordInit(0));
  // DB_RecordInit returns 0 for a missing file just as for an opened one, so only the connection
  // pointer tells the two apart.
  EXPECT_EQ(nullptr, m_aDbRecordFile[0]);
  std::string out = Capture([] { EXPECT_EQ(static_cast<u32>(-1), DB_SelectRecordTable("select * from QVCAM;", {}, DB_dbg_TableCallBack, 1, nullptr)); });
  EXPECT_NE(std::string::npos, out.find("exec command(select * from QVCAM;) fail!"));

  MakeCardDb("");
  // The file now exists, so the mount check alone causes the refusal.
  SYSM_Peers().pfDiskCheckMount = NotMounted;
  EXPECT_EQ(1, DB_RecordInit(0));
  SYSM_ResetPeers();
  ASSERT_EQ(0, DB_RecordInit(0));
  // A table without rows must still list its column names, followed at once by "OK!".
  out = Type("db show");
  std::string names = Row({"id", "file_path", "file_type", "start_time", "end_time", "event_type", "match_value",
                           "parent_file_path", "reuse", "size"});
  EXPECT_NE(std::string::npos, out.find(std::string(kHeader) + names + "OK!\n")) << out;

  // Another card: the new file is opened, the old connection dropped.
  MakeCardDb("insert into QVCAM values(7,'/mnt/sd/new.mp4',0,1,2,2,0,'',0,5);");
  // No DB_RecordInit is called in between: the listing command itself has to notice that the file
  // was replaced.
  EXPECT_NE(std::string::npos, Type("db show").find("/mnt/sd/new.mp4"));
  RemoveTree(CardDb());
  // With the file gone the same check closes the connection and leaves the pointer null.
  EXPECT_EQ(std::string::npos, Type("db show").find("OK!"));
  EXPECT_EQ(nullptr, m_aDbRecordFile[0]);
}

}  // namespace
