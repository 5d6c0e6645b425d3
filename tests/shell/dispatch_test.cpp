// Command registry and dispatch: lines typed in a session and the bytes the
// client receives, with the program's 13 groups registered.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "shell/debug_cmd.h"
#include "shell/debug_reply.h"
#include "shell/shell_fixture.h"
#include "shell/trace.h"
#include "shell/trace_state.h"

namespace {

// Feeds command lines to the debug shell as a logged-on client would and compares the reply byte
// for byte or by its parts. A line is split into group, command and arguments; names are matched
// by unique prefix and user level before the handler runs, and the output goes back through the
// session's socket. The tests also call the registration, name lookup, comparison and output
// functions directly. Trace settings are global and outlast a line, so the order of lines within a
// test matters.
const std::string kUsageSetTraceFlag =
    "\xd3\xc3\xb7\xa8: SetTraceOutFlag <on|off |com1> --\xc9\xe8\xd6\xc3TRACE\xbf\xaa\xb9\xd8";
// The literal is broken before "command" on purpose: c is a hex digit, and in one piece it would
// be read as part of the escape before it.
const std::string kHelpFormError =
    "\xd3\xc3\xbb\xa7\xca\xe4\xc8\xeb\xb4\xed\xce\xf3\xa3\xac\xc7\xeb\xbd\xf6\xca\xe4\xc8\xeb?\xbb\xf2\xd2\xd4"
    "command?\xb5\xc4\xb8\xf1\xca\xbd\xbb\xf1\xc8\xa1\xb0\xef\xd6\xfa\xd0\xc5\xcf\xa2";

using DispatchTest = SessionTest;

// The expected text is the complete reply, including the line end that comes first for any line
// that is not blank.
struct LineCase {
  const char* line;
  std::string expected;
};

TEST_F(DispatchTest, LinesGiveTheirAnswers) {
  // A full group name alone is an incomplete command, while the prefix "trac" alone gets a bare
  // line end. Blank lines get no bytes at all. A wrong argument or argument count brings up the
  // command's usage text, and "tr sett Off" shows prefixes and mixed case working together.
  const LineCase cases[] = {
      // "d" is a prefix of "db", "devm" and "dm".
      {"d on", "\r\nError Module Name, Use '?' For Help\r\n"},
      {"xyz", "\r\nError Module Name, Use '?' For Help\r\n"},
      {"trace", "\r\nIncomplete Command!\r\n"},
      {"trac", "\r\n"},
      {"  trace   bogus", "\r\n\r\nError Command, Please Use '?' For Help\r\n"},
      // "o" is a prefix of "on" and "off".
      {"trace o", "\r\n\r\nError Command, Please Use '?' For Help\r\n"},
      {"trace ? x", "\r\n\r\nError Command, Please Use '?' For Help\r\n"},
      {"trace settraceflag ?", "\r\n" + kUsageSetTraceFlag + "\r\n"},
      {"trace settraceflag com1", "\r\n" + kUsageSetTraceFlag + "\r\n"},
      {"trace settraceflag on off", "\r\n" + kUsageSetTraceFlag + "\r\n"},
      {"trace on x",
       "\r\nUsage: TRACE on, parameters are below\r\n       trace on:start output common trace information\r\n"},
      {"? x", "\r\n" + kHelpFormError + "\r\n"},
      {"TRACE SETTRACEFLAG on", "\r\nSet TraceInfo Out to telnet \r\n"},
      {"tr sett Off", "\r\nSet TraceInfo Out Close\r\n"},
      {"", ""},
      {"     ", ""},
  };
  for (const LineCase& c : cases) EXPECT_EQ(c.expected, Dispatch(c.line)) << "line: '" << c.line << "'";
}

TEST_F(DispatchTest, PrefixesReachTheirHandlers) {
  EXPECT_EQ("\r\n", Dispatch("tr on"));
  EXPECT_EQ(1u, m_stTraceFlagList.ulOn);
  // Switching trace on also records the socket of the session that asked.
  EXPECT_EQ(static_cast<u32>(session_->slSocket), m_stTraceFlagList.ulSocket);
  // "of" is enough, since "on" does not begin with it; a single "o" would be ambiguous.
  EXPECT_EQ("\r\n", Dispatch("trace of"));
  EXPECT_EQ(0u, m_stTraceFlagList.ulOn);

  // Tracing switched off: the print refuses every line.
  Dispatch("trace settraceflag off");
  // TracePrintf returns 1 for a refused line and 0 for an accepted one.
  EXPECT_EQ(1u, TracePrintf("dropped"));
  Dispatch("trace settraceflag on");
  EXPECT_EQ(0u, TracePrintf("kept"));
}

TEST_F(DispatchTest, ArgumentsAreUpperCasedAndCutAtTen) {
  // Twelve arguments are typed and the handler still runs, but receives A to J; the last two are
  // dropped without an error.
  Dispatch("dm echo a b c d e f g h i j k l");
  EXPECT_EQ((std::vector<std::string>{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}), g_echoArgs);
  // The shorter second call shows that nothing is left over from the ten arguments before.
  Dispatch("DM ECHO MiXed-1 x");
  EXPECT_EQ((std::vector<std::string>{"MIXED-1", "X"}), g_echoArgs);
}

TEST_F(DispatchTest, HelpListsGroupsNewestFirstAndCommandsInReverse) {
  std::string groups = Dispatch("?");
  EXPECT_NE(std::string::npos, groups.find("           - Module Info -\r\n"));
  // The four leading spaces tie the match to the start of a listed name, so the same word inside a
  // help text is not found.
  size_t hash = groups.find("    hash"), trace = groups.find("    trace"), memnode = groups.find("    memnode");
  ASSERT_NE(std::string::npos, hash);
  EXPECT_LT(hash, trace);
  EXPECT_LT(trace, memnode);
  // Names are padded to 40 columns: 5 letters of "trace" and 35 spaces.
  EXPECT_NE(std::string::npos, groups.find("    trace" + std::string(35, ' ') + "trace help\r\n"));

  std::string cmds = Dispatch("trace ?");
  EXPECT_NE(std::string::npos, cmds.find("                            - User Commands -\r\n"));
  // The space after "on" keeps the search from stopping at a longer name that begins the same way.
  size_t off = cmds.find("    off"), on = cmds.find("    on "), info = cmds.find("    traceinfo");
  ASSERT_NE(std::string::npos, off);
  EXPECT_LT(off, on);
  EXPECT_LT(on, info);
  EXPECT_NE(std::string::npos, cmds.find("    on" + std::string(38, ' ') + "trace information on\r\n"));

  // "word?" lists the names it is a prefix of.
  EXPECT_EQ("\r\n\r\nsettraceflag" + std::string(28, ' ') + "\xc9\xe8\xd6\xc3TRACE\xbf\xaa\xb9\xd8\r\n",
            Dispatch("trace set?"));
  // The ambiguous prefix that fails as a command is useful here: it lists its candidates, without
  // the indent of the full listing.
  std::string d = Dispatch("d?");
  EXPECT_NE(std::string::npos, d.find("dm" + std::string(38, ' ') + "dm help"));
  EXPECT_NE(std::string::npos, d.find("devm"));
  EXPECT_NE(std::string::npos, d.find("db"));
  EXPECT_EQ(std::string::npos, d.find("trace"));
}

TEST_F(DispatchTest, UserLevelHidesAndSilencesCommands) {
  // The fixture's own session is replaced by one of level 2, below the level 3 that some commands
  // demand.
  TELNET_CloseAllSessions();
  OpenSession(2);
  // Level-3 commands are not listed and run silently not at all.
  std::string cmds = Dispatch("trace ?");
  EXPECT_NE(std::string::npos, cmds.find("    on"));
  EXPECT_EQ(std::string::npos, cmds.find("traceinfo"));
  // The bare line end looks like success, so the flag is checked next: it is still 1, which proves
  // that the handler did not run.
  EXPECT_EQ("\r\n", Dispatch("trace settraceflag off"));
  EXPECT_EQ(1u, m_bDebugTraceFlag.load());
  // A group without a visible command is not there at all.
  EXPECT_EQ("\r\nError Module Name, Use '?' For Help\r\n", Dispatch("memnode show"));
  EXPECT_EQ(std::string::npos, Dispatch("?").find("memnode"));
}

TEST_F(DispatchTest, DuplicateNamesAreRefusedAndFlagged) {
  // The name differs from the registered "traceinfo" in case alone, and still counts as a
  // duplicate.
  static DEBUG_S_CMD dup[] = {{0, 0, "TraceInfo", "again", 0, "usage", nullptr, 3}};
  DEBUG_S_MODULE module;
  std::memset(&module, 0, sizeof module);
  std::strcpy(module.acName, "trace");
  EXPECT_EQ(1u, RegisterCmdProc(dup, &module, 1));
  // A refused duplicate is flagged in the caller's own entry, and further down also in the command
  // that was there first.
  EXPECT_EQ(1u, dup[0].ulRegistered);
  DEBUG_S_MODULE* trace = nullptr;
  ASSERT_EQ(0u, DEBUG_FindGroup("trace", 3, &trace));
  DEBUG_S_CMD* info = nullptr;
  ASSERT_EQ(0u, DEBUG_FindCommand("traceinfo", trace, 3, &info));
  EXPECT_EQ(1u, info->ulRegistered);

  // Missing commands, a missing module and a count of zero are refused with the same result as a
  // duplicate.
  EXPECT_EQ(1u, RegisterCmdProc(nullptr, &module, 1));
  EXPECT_EQ(1u, RegisterCmdProc(dup, nullptr, 1));
  EXPECT_EQ(1u, RegisterCmdProc(dup, &module, 0));
}

TEST_F(DispatchTest, RegistrationCutsNamesAndGivesModuleIdsInOrder) {
  DEBUG_S_MODULE* g = nullptr;
  ASSERT_EQ(0u, DEBUG_FindGroup("memnode", 3, &g));
  // Ids count up from 1 in the order of registration, so "memnode" was first and "hash"
  // thirteenth.
  EXPECT_EQ(1u, g->ulModuleId);
  ASSERT_EQ(0u, DEBUG_FindGroup("trace", 3, &g));
  EXPECT_EQ(10u, g->ulModuleId);
  ASSERT_EQ(0u, DEBUG_FindGroup("hash", 3, &g));
  EXPECT_EQ(13u, g->ulModuleId);

  // An entry naming group 10 joins "trace" whatever descriptor comes with it.
  static DEBUG_S_CMD joiner[] = {{10, 0, "", "", 0, "usage", nullptr, 3}};
  // Fills the array to its last byte without a terminator, so registration itself must cut the
  // name to 39 characters and end it.
  std::memset(joiner[0].acName, 'n', sizeof joiner[0].acName);
  std::memset(joiner[0].acDesc, 'd', sizeof joiner[0].acDesc);
  DEBUG_S_MODULE module;
  std::memset(&module, 0, sizeof module);
  std::strcpy(module.acName, "newgroup");
  EXPECT_EQ(0u, RegisterCmdProc(joiner, &module, 1));
  EXPECT_EQ(std::string(39, 'n'), joiner[0].acName);
  DEBUG_S_CMD* c = nullptr;
  ASSERT_EQ(0u, DEBUG_FindGroup("trace", 3, &g));
  EXPECT_EQ(0u, DEBUG_FindCommand(std::string(39, 'n').c_str(), g, 3, &c));
  std::string listing = Dispatch("trace ?");
  // A 39-character name leaves one space of padding. With the indent of 4 and the 80 characters of
  // description the line has 124 characters, which stays under the 140 where output is broken.
  EXPECT_NE(std::string::npos, listing.find(std::string(39, 'n') + " " + std::string(80, 'd') + "\r\n"));
}

TEST_F(DispatchTest, NameComparison) {
  // Result 0 means equal apart from case, 1 that the typed text is a shorter beginning of the
  // name, and 2 no match. Empty text counts as a beginning, so callers get 1 for it.
  struct {
    const char* typed;
    const char* name;
    u32 result;
  } cases[] = {
      {"trace", "trace", 0}, {"TrAcE", "trace", 0}, {"tr", "trace", 1}, {"tracex", "trace", 2},
      {"x", "trace", 2},     {"", "trace", 1},
  };
  for (auto& c : cases) EXPECT_EQ(c.result, DEBUG_CompareName(c.typed, c.name)) << c.typed;
  // An overlong word never matches: it gives 2 even against itself, and "t" is not accepted as its
  // prefix.
  std::string longWord(700, 't');
  EXPECT_EQ(2u, DEBUG_CompareName("t", longWord.c_str()));
  EXPECT_EQ(2u, DEBUG_CompareName(longWord.c_str(), longWord.c_str()));
}

TEST_F(DispatchTest, OutputIsCutIntoDisplayLines) {
  // The 300 characters become lines of 140, 140 and 20. A lone line feed is sent as CR LF, the
  // empty line is kept, and the last line gets an end although the text has none.
  std::string text(300, 'x');
  text += "\r\nnext\n\nlast";
  TELNET_SendToClient(static_cast<u32>(session_->slSocket), text.c_str(), static_cast<i32>(text.size()));
  EXPECT_EQ(std::string(140, 'x') + "\r\n" + std::string(140, 'x') + "\r\n" + std::string(20, 'x') +
                "\r\nnext\r\n\r\nlast\r\n",
            DrainSocket(client_, 10));
  // Nothing for an empty text, a bad length or an unknown socket.
  TELNET_SendToClient(static_cast<u32>(session_->slSocket), "abc", 0);
  // The length claims 5 bytes, but the text ends at once, so nothing may be sent.
  TELNET_SendToClient(static_cast<u32>(session_->slSocket), "", 5);
  TELNET_SendToClient(99999, "abc", 3);
  EXPECT_EQ("", DrainSocket(client_, 10));
}

}  // namespace

// Numeric arguments: the whole text is one number within its type's range.
TEST(DebugArgs, NumbersAreWholeAndInRange) {
  // The rows sit on the edges of both types: 4294967295 fits u32 but not i32, and -2147483648 is
  // the lowest i32. A sign is refused for u32, even in "+7". Leading blanks are refused too, and
  // the 20-digit number is too large even for 64 bits.
  struct Case {
    const char* text;
    bool u32ok;
    u32 u;
    bool i32ok;
    i32 i;
  } const cases[] = {
      {"0", true, 0, true, 0},
      {"4294967295", true, 4294967295u, false, 0},
      {"4294967296", false, 0, false, 0},
      {"2147483647", true, 2147483647u, true, 2147483647},
      {"-2147483648", false, 0, true, INT32_MIN},
      {"-2147483649", false, 0, false, 0},
      {"+7", false, 0, true, 7},
      {"12x", false, 0, false, 0},
      {" 1", false, 0, false, 0},
      {"", false, 0, false, 0},
      {"-", false, 0, false, 0},
      {"99999999999999999999", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    u32 u = 0;
    i32 i = 0;
    EXPECT_EQ(DEBUG_ParseU32(c.text, &u), c.u32ok) << c.text;
    // The value is compared on success alone; what a failed parse leaves in the variable is not
    // fixed by this test.
    if (c.u32ok) {
      EXPECT_EQ(u, c.u) << c.text;
    }
    EXPECT_EQ(DEBUG_ParseI32(c.text, &i), c.i32ok) << c.text;
    if (c.i32ok) {
      EXPECT_EQ(i, c.i) << c.text;
    }
  }
  EXPECT_FALSE(DEBUG_ParseI32(nullptr, nullptr));
}
