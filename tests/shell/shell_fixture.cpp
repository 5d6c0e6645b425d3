/*
 * Builds a debug shell inside the test process, with no network or tasks. Set-up clears the
 * registry and trace state, registers the command groups, sets up tracing and opens a session on
 * one end of a socket pair. A test then passes a line to the dispatcher and reads the reply from
 * the other end. Registry and trace state are global, so set-up and tear-down both reset them.
 */
#include "shell/shell_fixture.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "shell/debug_cmd.h"
#include "shell/trace.h"
#include "shell/trace_state.h"

std::vector<std::string> g_echoArgs;

namespace {

u32 NopProc(u32, char**, u32) { return 0; }

u32 EchoProc(u32 argc, char** argv, u32) {
  // Copies the arguments into strings, replacing those of the previous call, so a test can read
  // them after the dispatcher returns.
  g_echoArgs.assign(argv, argv + argc);
  return 0;
}

struct StandIn {
  const char* group;
  DEBUG_S_CMD cmds[2];
  // Number of entries used in cmds; 0 marks the group that registers itself through
  // TRACE_RegisterDebugCmd.
  u32 count;
};

StandIn s_groups[] = {
    {"memnode", {{0, 0, "show", "show nodes", 0, "usage: memnode show", NopProc, 3}}, 1},
    {"media", {{0, 0, "show", "show media", 0, "usage: media show", NopProc, 3}}, 1},
    {"mmc", {{0, 0, "show", "show mmc", 0, "usage: mmc show", NopProc, 3}}, 1},
    {"db", {{0, 0, "on", "db on", 0, "usage: db on", NopProc, 3}}, 1},
    {"evtm", {{0, 0, "show", "show events", 0, "usage: evtm show", NopProc, 3}}, 1},
    {"devm", {{0, 0, "on", "devm on", 0, "usage: devm on", NopProc, 3}}, 1},
    {"equip", {{0, 0, "show", "show equip", 0, "usage: equip show", NopProc, 3}}, 1},
    {"web", {{0, 0, "show", "show web", 0, "usage: web show", NopProc, 2}}, 1},
    {"sysm", {{0, 0, "show", "show sysm", 0, "usage: sysm show", NopProc, 2}}, 1},
    {"trace", {}, 0},
    {"dm",
     {{0, 0, "on", "dm on", 0, "usage: dm on", NopProc, 3},
      {0, 0, "echo", "echo arguments", 0, "usage: dm echo", EchoProc, 3}},
     2},
    {"agent", {{0, 0, "show", "show agent", 0, "usage: agent show", NopProc, 2}}, 1},
    {"hash", {{0, 0, "show", "show hash", 0, "usage: hash show", NopProc, 2}}, 1},
};

}  // namespace

void RegisterProgramGroups() {
  for (StandIn& g : s_groups) {
    if (g.count == 0) {
      TRACE_RegisterDebugCmd();
      continue;
    }
    DEBUG_S_MODULE module;
    std::memset(&module, 0, sizeof module);
    std::strcpy(module.acName, g.group);
    std::strcpy(module.acHelp, (std::string(g.group) + " help").c_str());
    // The table is static and outlives each test, so the id goes back to 0 before every
    // registration.
    for (u32 i = 0; i < g.count; ++i) g.cmds[i].ulModuleId = 0;
    RegisterCmdProc(g.cmds, &module, g.count);
  }
}

void SessionTest::SetUp() {
  BoardTest::SetUp();
  DEBUG_ClearRegistry();
  TRACE_Reset();
  RegisterProgramGroups();
  ASSERT_EQ(0u, TRACE_Setup());
  OpenSession(3);
}

void SessionTest::OpenSession(u32 level) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  session_ = TELNET_OpenSession(sv[0], level, 0);
  ASSERT_NE(nullptr, session_);
  client_ = sv[1];
  // Reading the first prompt here keeps it out of the first Dispatch result.
  EXPECT_EQ("\n\rmain-> ", DrainSocket(client_, 10));
}

void SessionTest::TearDown() {
  TELNET_CloseAllSessions();
  if (client_ >= 0) close(client_);
  TRACE_Reset();
  DEBUG_ClearRegistry();
  BoardTest::TearDown();
}

std::string SessionTest::Dispatch(const std::string& line) {
  DEBUG_DispatchLine(session_, line.c_str());
  return DrainSocket(client_, 10);
}
