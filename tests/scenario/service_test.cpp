// Service: an engineer on the debug shell over telnet finds the 13 command
// groups listed newest first (so "hash" carries module id 13 and "memnode"
// id 1), and one command of each group answers with its specified text,
// checked against what the rest of the camera shows from outside.
#include <regex>
#include <string>

#include "platform/board.h"
#include "scenario/scenario_fixture.h"
#include "support/command_output.h"

namespace {

class ServiceScenario : public ScenarioTest {};

TEST_F(ServiceScenario, ThirteenGroupsInOrderAndACommandOfEachAnswers) {
  ASSERT_TRUE(StartAndServe());
  std::unique_ptr<ShellClient> shell = Shell();
  ASSERT_TRUE(shell) << app_.Output();

  // The listing shows the groups in the reverse of their registration,
  // each name padded to 40 characters before its help text.
  const std::string listing = ShellRun(*shell, "?");
  const char* const groups[][2] = {
      {"hash", "hash help"}, {"agent", "agent help"}, {"dm", "dm Help"},       {"trace", "trace help"},
      {"sysm", "sysm Help"}, {"web", "web Help"},     {"equip", "equip Help"}, {"devm", "devm Help"},
      {"evtm", "evtm Help"}, {"db", "db Help"},       {"mmc", "mmc Help"},     {"media", "media Help"},
      {"memnode", "memmode Help"},
  };
  std::string want = "           - Module Info -\n";
  for (const auto& g : groups) want += "    " + std::string(g[0]) + std::string(40 - std::string(g[0]).size(), ' ') + g[1] + "\n";
  // Line ends aside (the shell's output cuts lines and ends each with CR LF).
  const std::string lines = std::regex_replace(std::regex_replace(listing, std::regex("\r"), ""), std::regex("\n+"), "\n");
  EXPECT_NE(lines.find(want), std::string::npos) << listing;

  // The card is in and mounted before the disk and file commands are asked.
  ASSERT_TRUE(Until(240, [&] { return !CardFiles("/mnt/sd/DCIM/200video", kOpenVideo).empty(); })) << app_.Output();

  const std::string port = std::to_string(Port(BOARD_PORT_VIDEO));
  struct Case {
    const char* line;
    std::string answer;
  } const cases[] = {
      {"memnode showMempool", "+++++++++MEM Pool Info+++++++++++++"},
      {"media GetEncChnAttr 0", "u32Gop : 30\r\nu32StatTime : 1\r\nu32ViFrmRate : 30\r\nfr32TargetFrmRate : 30\r\n"},
      {"db showRes", "Example: showRes n"},  // a wrong argument count shows the usage
      {"evtm sportevt 9 1", "Set Ok!"},  // a sport event of 8 and above is only answered
      {"evtm setevt G", "Param error!"},  // an event is named by its number
      {"devm GetST", "nextSence(0)"},  // Normal: ignition on, external power on
      {"equip 45", "No GPS!"},
      {"web SocketServerInfo", "tcpLstPort(" + port + ")"},
      {"trace traceinfo", "TraceInfo: \r\n Out Flag = "},
      {"dm info 2", "<SemPool>"},
      {"agent queryDiskInfo mmcblk0", "get disk info success\r\nbUseable(1) strDiskName(mmcblk0),ulPartNum(1)"},
      {"hash queryfilelist 1", "total num:"},
  };
  for (const Case& c : cases) {
    const std::string answer = ShellRun(*shell, c.line);
    EXPECT_NE(answer.find(c.answer), std::string::npos) << c.line << ":\n" << answer;
  }

  // The time conversion goes both ways.
  std::smatch m;
  const std::string to = ShellRun(*shell, "mmc timeTransTest 20140314171153");
  ASSERT_TRUE(std::regex_search(to, m, std::regex("20140314171153 to ([0-9]+)"))) << to;
  EXPECT_NE(ShellRun(*shell, "mmc timeTransTest " + m[1].str()).find(m[1].str() + " to 20140314171153"),
            std::string::npos);

  // The log count is the log database's, as sqlite3 reads it.
  std::string count, rows;
  EXPECT_TRUE(Until(30, [&] {
    const std::string answer = ShellRun(*shell, "sysm CountLog");
    count = std::regex_search(answer, m, std::regex("log count is ([0-9]+)")) ? m[1].str() : answer;
    rows = CommandOutput("sqlite3 '" + Path("/usr/cfg/log.db") + "' 'select count(*) from log;'");
    return count + "\n" == rows;
  })) << count << " against " << rows;
}

}  // namespace
