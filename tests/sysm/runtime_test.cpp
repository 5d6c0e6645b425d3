// Run-time counters across boots, the exception-reboot record, the clock
// check and the orderly clean-up.
#include <cstdio>
#include <string>

#include "platform/plat_regs.h"
#include "runtime/bsp_time.h"
#include "sysm/sysm_db.h"
#include "sysm/sysm_entry.h"
#include "sysm/sysm_fixture.h"
#include "sysm/sysm_log.h"
#include "sysm/sysm_peers.h"
#include "sysm/sysm_runtime.h"

namespace {

class RunTimeTest : public SysmTest {
 protected:
  std::string File() const { return Path("/usr/cfg/sysruntime"); }
  std::string Back() const { return Path("/usr/cfg/sysruntimeback"); }

  // One start of the program on this board: the start-up step, then the
  // SYSLOG task's start and the messages it sent itself.
  std::string Boot(long long clock, unsigned uptime) {
    DB_LogClose();
    SetClock(clock);
    SetUptime(uptime);
    return Capture([] {
      SYSM_InitRunTimeFile();
      SYSM_SysLogTaskStart();
      SYSM_SysLogStopTimers();
      for (const BSP_S_MSG& m : Drain(BSP_QUEUE_SYSLOG)) SYSM_SysLogHandleMessage(&m);
    });
  }
  void OrderlyStop(unsigned uptime) {
    SetUptime(uptime);
    SYSM_ShutdownClearSysRes(0);
    Drain(BSP_QUEUE_WEB);
  }
};

TEST_F(RunTimeTest, UptimeComesFromTheBoardsProcUptime) {
  u32 s = 0;
  SetUptime(123);
  ASSERT_EQ(0u, SYSM_GetSysRunTime(&s));
  EXPECT_EQ(123u, s);
  RemoveTree(Path("/proc/uptime"));
  ASSERT_EQ(0u, SYSM_GetSysRunTime(&s));
  EXPECT_LT(s, 3600u);  // the time since the program started
  EXPECT_EQ(1u, SYSM_GetSysRunTime(nullptr));
}

TEST_F(RunTimeTest, CounterFilesAcrossStartAndUpdate) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: missing
    const char* back;
    unsigned uptime;
    bool update;       // SYSM_UpdateRunTime, else SYSM_InitRunTimeFile
    const char* fileAfter;
    const char* backAfter;
  };
  const Case cases[] = {
      {"update adds the period", "3600 600", "1 1", 120, true, "3720 120", "1 1"},
      {"empty file restored from backup", "", "100 50", 9, false, "100 50", "100 50"},
      {"neither file", nullptr, nullptr, 77, false, "77 77", "77 77"},
      {"start copies file to backup", "3600 600", "1 1", 9, false, "3600 600", "3600 600"},
      {"garbage file restored at update", "abc", "100 50", 9, true, "100 50", "100 50"},
      {"zero total restored at update", "0 5", "100 50", 9, true, "100 50", "100 50"},
  };
  for (const Case& c : cases) {
    RemoveTree(File());
    RemoveTree(Back());
    if (c.file) WriteFile(File(), c.file);
    if (c.back) WriteFile(Back(), c.back);
    SetUptime(c.uptime);
    if (c.update)
      SYSM_UpdateRunTime();
    else
      SYSM_InitRunTimeFile();
    EXPECT_EQ(c.fileAfter, ReadFile(File())) << c.name;
    EXPECT_EQ(c.backAfter, ReadFile(Back())) << c.name;
  }

  const std::string bad[] = {"12", "12 x", "x 12", "-1 5", std::string(128, '1')};
  for (const std::string& text : bad) {
    WriteFile(File(), text);
    u32 a = 0, b = 0;
    EXPECT_EQ(1u, SYSM_ReadRunTimeFile(&a, &b)) << text;
  }
  WriteFile(File(), "4294967295 3");
  u32 a = 0, b = 0;
  ASSERT_EQ(0u, SYSM_ReadRunTimeFile(&a, &b));
  EXPECT_EQ(4294967295u, a);
  EXPECT_EQ(3u, b);
}

TEST_F(RunTimeTest, ThreeBootsOrderlyStopPowerCutThenExceptionReboot) {
  // Boot 1: first start on a new board, ended in order.
  std::string out = Boot(1700000000, 5);
  EXPECT_EQ("5 5", ReadFile(File()));
  OrderlyStop(100);
  EXPECT_EQ("105 100", ReadFile(File()));
  EXPECT_EQ("100\n", Sqlite(LogDb(), "select event from log where event_type=3;"));

  // Boot 2: the record was completed, so no exception reboot; then the
  // power is cut (no clean-up).
  out = Boot(1700001000, 3);
  EXPECT_NE(std::string::npos, out.find("last runtime ok"));
  EXPECT_EQ("105 100", ReadFile(Back()));
  SetUptime(50);

  // Boot 3 on battery: the record of boot 2 is still "0".
  g_fakeUsbOn = 0;
  g_peerCalls.clear();
  out = Boot(1700002000, 4);
  // Boot 2 started at 1700001000 on the board clock, which kept running
  // while it came up: its recorded power-on time is that second or a little later.
  EXPECT_NE(std::string::npos, out.find("reboot event! last power on time =170000100")) << out;
  EXPECT_EQ(std::vector<std::string>{"powerOff"}, g_peerCalls);
  EXPECT_EQ(0u, Sqlite(LogDb(), "select event_user, event from log where event_type=8;").find("admin|170000100"));
  g_peerCalls.clear();
  OrderlyStop(200);
  EXPECT_EQ("305 200", ReadFile(File()));
  EXPECT_EQ("100\n0\n200\n", Sqlite(LogDb(), "select event from log where event_type=3 order by id;"));
}

TEST_F(RunTimeTest, ALostCounterFileAtStopIsNoExceptionReboot) {
  Boot(1700000000, 5);
  RemoveTree(File());
  OrderlyStop(60);
  EXPECT_EQ("5 5", ReadFile(File()));  // rebuilt from the backup
  EXPECT_EQ("60\n", Sqlite(LogDb(), "select event from log where event_type=3;"));
  std::string out = Boot(1700001000, 5);
  EXPECT_EQ(std::string::npos, out.find("reboot event!"));
  EXPECT_EQ("0\n", Sqlite(LogDb(), "select count(*) from log where event_type=8;"));
}

TEST_F(RunTimeTest, ClockCheckRepairsALostRtc) {
  struct Case {
    const char* rtc;
    long long newestLogRow;  // 0: empty log
    const char* clockAfter;  // prefix of the local time afterwards ("": unchanged)
    const char* logged;      // the "set time" text ("": nothing logged)
  };
  const Case cases[] = {
      {"20160505101010", 0, "201701010000", "Init Time(20170101000000) --> Old Time(20160505101010)"},
      {"20160505101010", 1560000000, "201906081320", "DB Time(20190608132000) --> Old Time(20160505101010)"},
      {"20180505101010", 1560000000, "", ""},
  };
  for (const Case& c : cases) {
    SYSM_LogInit();
    ASSERT_EQ(0, SYSM_ClearAllLog());
    if (c.newestLogRow) {
      ASSERT_EQ(0, DB_InsertLogItem("admin", static_cast<u32>(c.newestLogRow), 13, "x"));
    }
    SetClock(1700000000);
    ASSERT_EQ(0u, BSP_SetRtcTime(c.rtc));
    EXPECT_EQ(0, SYSM_CheckSysTime()) << c.rtc;
    char now[16] = {0};
    BSP_GetLocalTimeInStr(now);
    EXPECT_EQ(c.clockAfter[0] ? c.clockAfter : "202311142213", std::string(now, 12)) << c.rtc;
    // The RTC keeps running while the check reads it: the old time's last
    // digit may have moved on.
    const std::string logged = Sqlite(LogDb(), "select event from log where event_type=12;");
    if (c.logged[0]) {
      const std::string want(c.logged);
      EXPECT_EQ(0u, logged.find(want.substr(0, want.size() - 2))) << c.rtc << ": " << logged;
    } else {
      EXPECT_EQ("", logged) << c.rtc;
    }
  }
}

TEST_F(RunTimeTest, CleanUpRunsEveryStepInOrder) {
  SYSM_LogInit();
  WriteFile(File(), "10 1");
  PLAT_RegWrite(0x20150200, 0x80);
  SetUptime(30);
  EXPECT_EQ(0, SYSM_ShutdownClearSysRes(1));
  EXPECT_EQ((std::vector<std::string>{"mediaFlag", "stopAll", "stopRec", "sync", "prompt 11"}), g_peerCalls);
  EXPECT_EQ(0u, PLAT_RegRead(0x20150200) & 0x80);
  EXPECT_EQ("40 30", ReadFile(File()));
  auto msgs = Drain(BSP_QUEUE_WEB);
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ(SYSM_POWER_DOWN_PUSH, msgs[0].usMsgID);
  EXPECT_EQ(static_cast<u32>(BSP_QUEUE_MMC), msgs[0].ulSrcQueueIdx);

  // A failed send is reported even when the prompt succeeds.
  q_delete(m_ulQueueIDs[BSP_QUEUE_WEB]);
  EXPECT_NE(0, SYSM_ShutdownClearSysRes(1));
}

}  // namespace
