/*
 * Runs shell lines and argument lists through Nelo_system, BSP_vpopen and BSP_RunArgv on a
 * simulated board whose file system lies under root_. A test first puts scripts, configuration or
 * state files in that tree, then runs commands, and judges them by wait status, output and the
 * files they leave. The log at /board/log/cmd.log shows which of the board's own tools ran and
 * with what arguments. Several tests also look at the host, its clock or a marker file, to show
 * that a command stayed on the board.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "datm/trace_ring.h"
#include "platform/board.h"
#include "platform/plat_clock.h"
#include "runtime/bsp_system.h"
#include "support/board_fixture.h"

namespace {

// The exit code sits in the second byte of a wait status on Linux, so this is 32512 and
// WEXITSTATUS gives back 127.
constexpr int kNotRun = 127 << 8;  // the wait status of a command not found

// Reads a whole stream opened by BSP_vpopen and closes it; returns the
// output and stores the wait status.
std::string ReadAndClose(FILE* f, int* status) {
  std::string out;
  char buf[256];
  // The stream is read to its end before the close, because a child still writing into a closed
  // pipe would die of SIGPIPE and spoil the status.
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  *status = BSP_vpclose(f);
  return out;
}

// Runs a command to its end and returns what it printed. A status of -2 marks a stream that did
// not open, which keeps it apart from the -1 that BSP_vpclose gives for a stream it refuses.
std::string Output(const char* command, int* status) {
  FILE* f = BSP_vpopen(command, "r");
  if (!f) {
    *status = -2;
    return "";
  }
  return ReadAndClose(f, status);
}

// timegm reads the fields as UTC, so the host's time zone has no effect. struct tm counts years
// from 1900 and months from 0: February 2031 becomes 131 and 1.
time_t Utc(int y, int mo, int d, int h, int mi, int s) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return timegm(&tm);
}

long long Abs(long long v) { return v < 0 ? -v : v; }

}  // namespace

class CommandRunnerTest : public BoardTest {
 protected:
  // Programs stand in the log by bare name, even when called by path: /usr/bin/fdisk.sh appears as
  // fdisk.sh.
  std::string CmdLog() { return ReadFile(Path("/board/log/cmd.log")); }
  // Gives the board a tool of its own: a script in its tool folder.
  void AddTool(const std::string& name, const std::string& body) {
    std::string path = Path("/board/bin/" + name);
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    // A script needs the execute bit before it can be started by name.
    chmod(path.c_str(), 0755);
  }
};

TEST_F(CommandRunnerTest, ShellRunnerReturnsTheWaitStatusAndPrintsTheCommand) {
  struct Case {
    const char* command;
    int exitCode;
  } cases[] = {{"exit 3", 3}, {"true", 0}, {"no_such_tool_on_any_board", 127}, {"", 0}};
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    int status = Nelo_system(c.command);
    std::string printed = testing::internal::GetCapturedStdout();
    // WEXITSTATUS means something only for a process that exited, so this check has to stop the
    // test first.
    ASSERT_TRUE(WIFEXITED(status)) << c.command << " status " << status;
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.command;
    EXPECT_EQ(printed, std::string("Nelo_system pCmd:") + c.command + "\n");
  }
  // A shell that ended by a signal, or that reports its command's.
  AddTool("selfkill", "kill -TERM $$");
  // A shell may replace itself with its last command, and then the signal ends the process being
  // waited for. Otherwise it stays as the parent and exits with 128 + 15 = 143. Both are accepted.
  int status = Nelo_system("selfkill");
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) ||
              (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM))
      << status;
  // The argument list runner must hand on the signal itself; an exit code of 143 does not pass
  // here.
  status = BSP_RunArgv({"selfkill"});
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;

  testing::internal::CaptureStdout();
  EXPECT_EQ(Nelo_system(nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Nelo_system parameter error\n");
  // waitpid gives -1 here only if the process has no children at all. It would give 0 for one
  // still running and a pid for one that ended but was not collected, so every runner above must
  // have waited for its child.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no child left behind
}

TEST_F(CommandRunnerTest, BoardWithoutRootRefusesEveryRunner) {
  std::string marker = root_ + "/ran";
  std::string touch = "touch " + marker;
  BOARD_SetRoot("/");
  // The calls are made only while the board still counts as simulated with "/" as its root;
  // otherwise the touch could really run on the machine.
  if (BOARD_IsSimulated()) {
    EXPECT_EQ(Nelo_system(touch.c_str()), -1);
    EXPECT_EQ(BSP_vpopen(touch.c_str(), "r"), nullptr);
    EXPECT_EQ(BSP_RunArgv({"touch", marker}), -1);
  }
  BOARD_SetRoot(root_);
  // The marker is a full host path, so this check sees a touch that ran whatever the board's root
  // was at that moment.
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST_F(CommandRunnerTest, CommandsSeeTheBoardToolsAndDevicePathsOnTheBoard) {
  AddTool("where", "echo \"$0\"");
  int status = -1;
  // One line covers a tool called inside a loop, the root handed over in CAMAPP_ROOT, a
  // redirection to a device path and a tool called by its device path. The last one prints to
  // /dev/null, so it adds nothing to the output compared below.
  std::string out = Output(
      "for t in 1 2; do where; done; echo $CAMAPP_ROOT; echo hi > /mnt/sd/x.txt; "
      "/usr/bin/fdisk.sh -l /dev/mmcblk0 >/dev/null",
      &status);
  EXPECT_EQ(status, 0);
  // For a script found through the search path, $0 is the full path of the file, so the output
  // tells which copy ran.
  const std::string where = root_ + "/board/bin/where\n";
  EXPECT_EQ(out, where + where + root_ + "\n");
  EXPECT_EQ(ReadFile(Path("/mnt/sd/x.txt")), "hi\n");
  // Only the fdisk.sh call is logged; the script added by this test leaves no line.
  EXPECT_EQ(CmdLog(), "fdisk.sh -l /dev/mmcblk0\n");
}

// A program the board has no tool for is refused with a trace line, by name
// or by path and wherever it stands in the line; the host's is never run.
TEST_F(CommandRunnerTest, ProgramsTheBoardLacksAreRefusedNeverTakenFromTheHost) {
  const std::string ran = root_ + "/ran";  // a host path: the board maps none of it
  // The program's name stands after separators, in pipes, subshells and substitutions, behind
  // assignments and redirections, in quotes, and in a variable where the text alone does not show
  // it as a command. The last entry has no touch in it: it is refused for cat, which this test
  // does not add to the board.
  const std::string lines[] = {
      "touch " + ran, "/bin/touch " + ran, "/usr/bin/touch " + ran, "./touch " + ran,
      "echo a; touch " + ran, "true && touch " + ran, "echo a | touch " + ran, "(touch " + ran + ")",
      "if true; then touch " + ran + "; fi", "X=1 touch " + ran, "2>/dev/null touch " + ran,
      "echo $(touch " + ran + ")", "echo `touch " + ran + "`", "sh -c 'touch " + ran + "'",
      "env touch " + ran, "exec touch " + ran, "eval touch " + ran, "command touch " + ran,
      "T=touch; $T " + ran, "\"touch\" " + ran, "case x in x) touch " + ran + ";; esac",
      "cat <<E\nx\nE",
  };
  datmtest::StartTraceRing();
  for (const std::string& line : lines) {
    int status = Nelo_system(line.c_str());
    // Nelo_system reports a refusal as exit code 127, whereas BSP_vpopen gives no stream at all,
    // so its callers have nothing to close.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << line << " status " << status;
    EXPECT_EQ(BSP_vpopen(line.c_str(), "r"), nullptr) << line;
  }
  // A refused program gives the full wait status 32512; -1 is what this runner returns for an
  // empty list.
  EXPECT_EQ(BSP_RunArgv({"touch", ran}), kNotRun);
  EXPECT_EQ(BSP_RunArgv({"/bin/touch", ran}), kNotRun);
  // A relative path must not climb out of the board's folders to the host's /bin.
  EXPECT_EQ(BSP_RunArgv({"../../bin/touch", ran}), kNotRun);
  // Every line above names the same file except the cat one, so this single check covers them
  // together.
  EXPECT_NE(access(ran.c_str(), F_OK), 0) << "a host tool ran";
  std::string trace = datmtest::TakeTrace();
  // A program called by name is reported as a missing tool, one called by path as a missing
  // program.
  EXPECT_NE(trace.find("command refused (the board has no tool touch): touch " + ran), std::string::npos) << trace;
  EXPECT_NE(trace.find("command refused (the board has no program /bin/touch)"), std::string::npos) << trace;

  // With a tool of its own the same line runs, and runs the board's tool,
  // also where a shell builtin has that name.
  AddTool("touch", "echo board-touch");
  AddTool("echo", "printf 'board-echo %s\\n' \"$*\"");
  int status = -1;
  EXPECT_EQ(Output(("true && touch " + ran + "; echo x").c_str(), &status), "board-touch\nboard-echo x\n");
  EXPECT_EQ(status, 0);
  // The board's touch only prints, so the file would exist only if the host's had run.
  EXPECT_NE(access(ran.c_str(), F_OK), 0);
}

TEST_F(CommandRunnerTest, PipeStreamsReadWriteAndReportTheStatus) {
  // The script names the host's cat by full path, and exec makes cat take the script's place, so
  // the status is cat's own.
  AddTool("cat", "exec /bin/cat \"$@\"");
  int status = -1;
  EXPECT_EQ(Output("echo one; echo two", &status), "one\ntwo\n");
  EXPECT_EQ(status, 0);
  Output("echo x; exit 5", &status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);

  FILE* w = BSP_vpopen("cat > /mnt/sd/w.txt", "w");
  ASSERT_NE(w, nullptr);
  std::fputs("written through the pipe\n", w);
  // The text may sit in the stdio buffer until the close, and the close waits for cat to end. Only
  // after that is the file complete and ready to compare.
  EXPECT_EQ(BSP_vpclose(w), 0);
  EXPECT_EQ(ReadFile(Path("/mnt/sd/w.txt")), "written through the pipe\n");

  FILE* foreign = std::fopen("/dev/null", "r");
  ASSERT_NE(foreign, nullptr);
  // A stream from plain fopen is refused with -1 and left open, which is why the test closes it
  // itself on the next line.
  EXPECT_EQ(BSP_vpclose(foreign), -1);
  std::fclose(foreign);
  EXPECT_EQ(BSP_vpclose(nullptr), -1);
  EXPECT_EQ(BSP_vpopen(nullptr, "r"), nullptr);
  EXPECT_EQ(BSP_vpopen("true", "rw"), nullptr);
  EXPECT_EQ(BSP_vpopen("true", nullptr), nullptr);
}

TEST_F(CommandRunnerTest, PipeStreamChildDoesNotHoldAnotherStreamsPipe) {
  AddTool("cat", "exec /bin/cat \"$@\"");
  AddTool("ls", "exec /bin/ls \"$@\"");
  FILE* a = BSP_vpopen("cat > /mnt/sd/a.txt", "w");
  ASSERT_NE(a, nullptr);
  // If this child inherited the write end of the first stream, cat could not see end of file while
  // the child lived, and closing the first stream would hang on it. ls lists its own descriptors,
  // with pipes shown as pipe:[inode].
  FILE* b = BSP_vpopen("ls -l /dev/fd/", "r");
  ASSERT_NE(b, nullptr);
  struct stat sa {}, sb {};
  // Both ends of a pipe have the same inode number, so the parent's end identifies the one the
  // child sees. The numbers are taken before the streams are closed.
  ASSERT_EQ(fstat(fileno(a), &sa), 0);
  ASSERT_EQ(fstat(fileno(b), &sb), 0);
  int status = -1;
  std::string fds = ReadAndClose(b, &status);
  // Finding the child's own pipe proves that the listing works, so the absence checked next is not
  // just an empty output.
  EXPECT_NE(fds.find("pipe:[" + std::to_string(sb.st_ino) + "]"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("pipe:[" + std::to_string(sa.st_ino) + "]"), std::string::npos) << fds;
  EXPECT_EQ(BSP_vpclose(a), 0);
}

TEST_F(CommandRunnerTest, ArgvRunnerPassesOutsideTextVerbatim) {
  AddTool("printf", "exec /usr/bin/printf \"$@\"");
  std::string out;
  // printf applies the format again for each argument left over, so the bars show where each
  // argument ended: three arguments in, three pieces out, with nothing expanded or split.
  int status = BSP_RunArgv({"printf", "%s|", "a; touch /mnt/sd/pwned", "$(id)", "`id`"}, &out);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "a; touch /mnt/sd/pwned|$(id)|`id`|");
  EXPECT_NE(access(Path("/mnt/sd/pwned").c_str(), F_OK), 0);

  status = BSP_RunArgv({"no_such_tool_on_any_board"});
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 127);
  EXPECT_EQ(BSP_RunArgv({}), -1);

  EXPECT_EQ(BSP_RunArgv({"/usr/bin/fdisk.sh", "/dev/mmcblk0"}), 0);
  EXPECT_EQ(BSP_RunArgv({"ifconfig", "eth0", "192.168.42.123"}), 0);
  EXPECT_EQ(ReadFile(Path("/sys/class/net/eth0/ipaddr")), "192.168.42.123\n");
  EXPECT_EQ(CmdLog(), "fdisk.sh /dev/mmcblk0\nifconfig eth0 192.168.42.123\n");
}

TEST_F(CommandRunnerTest, FileSizeOfDevicePaths) {
  WriteFile(Path("/usr/cfg/five"), "12345");
  WriteFile(Path("/usr/cfg/telnet"), "");
  struct Case {
    const char* path;
    u32 size;
  } cases[] = {{"/usr/cfg/five", 5}, {"/usr/cfg/telnet", 0}, {"/usr/cfg/missing", 0}, {nullptr, 0}};
  // A missing file and a null path give 0 just as an empty file does, so the result alone cannot
  // tell them apart.
  for (const Case& c : cases) EXPECT_EQ(get_file_size(c.path), c.size) << (c.path ? c.path : "null");
}

TEST_F(CommandRunnerTest, RebootEndsOnlyTheBoardsCamapp) {
  // A stand-in camapp: any program whose process name is "camapp".
  std::filesystem::copy_file("/bin/sleep", Path("/camapp"));
  std::string prog = Path("/camapp");
  // On Linux the process name comes from the file that was executed, hence the copy named camapp.
  // The argument of 30 seconds makes the process end by itself if nothing stops it.
  char a0[] = "camapp", a1[] = "30";
  char* argv[] = {a0, a1, nullptr};
  pid_t camapp = 0;
  ASSERT_EQ(posix_spawn(&camapp, prog.c_str(), nullptr, nullptr, argv, environ), 0);
  WriteFile(Path("/board/state/camapp.pid"), std::to_string(camapp) + "\n");

  EXPECT_EQ(Nelo_system("reboot"), 0);
  int status = 0;
  // If the signal never came, this wait would last until the sleep ended normally, and the signal
  // check below would fail.
  ASSERT_EQ(waitpid(camapp, &status, 0), camapp);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(ReadFile(Path("/board/state/restart")), "reboot\n");

  // A pid file naming another program (here this test) is not obeyed.
  WriteFile(Path("/board/state/camapp.pid"), std::to_string(getpid()) + "\n");
  // Getting past this line is itself the check, as a SIGTERM sent to the pid in the file would end
  // the test program.
  EXPECT_EQ(Nelo_system("/sbin/reboot -f"), 0);
  EXPECT_EQ(CmdLog(), "reboot\nreboot -f\n");
}

TEST_F(CommandRunnerTest, DateSetMovesOnlyTheBoardClock) {
  time_t host = time(nullptr);
  EXPECT_EQ(Nelo_system("date -s \"2031-02-03 04:05:06\" "), 0);
  EXPECT_LE(Abs(PLAT_Time() - Utc(2031, 2, 3, 4, 5, 6)), 2);
  EXPECT_LE(Abs(time(nullptr) - host), 5);
  int status = -1;
  EXPECT_EQ(Output("date +%Y%m%d", &status), "20310203\n");
  // The time is logged as one quoted argument, with single quotes whatever the command used, and
  // the trailing space is gone.
  EXPECT_EQ(CmdLog(), "date -s '2031-02-03 04:05:06'\ndate +%Y%m%d\n");

  // Refused forms leave the clock where it was.
  long long offset = PLAT_ClockOffset();
  for (const char* bad : {"date -s garbage", "date 020304052031", "date -s"}) {
    status = Nelo_system(bad);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << bad;
  }
  EXPECT_EQ(PLAT_ClockOffset(), offset);
}

TEST_F(CommandRunnerTest, RtcToolSetsAndReadsTheBoardsRtc) {
  time_t host = time(nullptr);
  EXPECT_EQ(Nelo_system("/bin/test -s time 2024/02/29/23/00/00\n"), 0);
  int status = -1;
  // The tool prints pairs of a name and a number; the loop below stops at the first pair that does
  // not fit.
  std::istringstream lines(Output("/bin/test -g time", &status));
  EXPECT_EQ(status, 0);
  std::map<std::string, int> fields;
  std::string word;
  int value;
  while (lines >> word >> value) fields[word] = value;
  EXPECT_EQ(fields["year"], 2024);
  EXPECT_EQ(fields["month"], 2);
  EXPECT_EQ(fields["date"], 29);
  EXPECT_EQ(fields["hour"], 23);
  EXPECT_EQ(fields["minute"], 0);
  EXPECT_LE(fields["second"], 3);
  // 29 February 2024 was a Thursday, which is 4 when Sunday counts as 0.
  EXPECT_EQ(fields["weekday"], 4);
  // The lookups above add any name that was absent, so a size of 7 shows that the tool printed no
  // other names.
  EXPECT_EQ(fields.size(), 7u);
  EXPECT_LE(Abs(time(nullptr) - host), 5);
  EXPECT_EQ(PLAT_ClockOffset(), 0);  // the RTC is not the system clock

  std::string rtc = ReadFile(Path("/board/state/rtc"));
  for (const char* bad : {"/bin/test -s time 2024-02-29", "/bin/test -s time 2024/13/45/99/00/00",
                          "/bin/test -e /usr"}) {
    status = Nelo_system(bad);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << bad;
  }
  EXPECT_EQ(ReadFile(Path("/board/state/rtc")), rtc);
  // rfind with position 0 tests only the start of the log, so lines from the refused calls may
  // follow.
  EXPECT_EQ(CmdLog().rfind("test -s time 2024/02/29/23/00/00\ntest -g time\n", 0), 0u) << CmdLog();
}

TEST_F(CommandRunnerTest, IfconfigActsOnTheBoardsInterfacesOnly) {
  EXPECT_EQ(Nelo_system("ifconfig usb0 192.168.42.123"), 0);
  EXPECT_EQ(ReadFile(Path("/sys/class/net/usb0/ipaddr")), "192.168.42.123\n");
  int status = -1;
  EXPECT_EQ(Output("ifconfig usb0", &status), "usb0\tinet addr:192.168.42.123\n");
  for (const char* bad : {"ifconfig ../../escape 1.2.3.4", "ifconfig eth9", "ifconfig eth0 not-an-ip"}) {
    status = Nelo_system(bad);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << bad;
  }
  // Two levels up from /sys/class/net is /sys, so this is where the name with dots would have
  // landed.
  EXPECT_NE(access(Path("/sys/escape").c_str(), F_OK), 0);
}
