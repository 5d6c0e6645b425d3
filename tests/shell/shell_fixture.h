// Helpers for the debug-shell tests: a session on one end of a socket pair,
// and a reader for the other end.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "shell/telnet.h"
#include "support/board_fixture.h"
#include "support/socket_util.h"

// Registers the 13 groups of the program in their order: "trace" for real,
// the others as small stand-ins with one command each ("dm" also gets
// "echo", which records its arguments).
void RegisterProgramGroups();

// Arguments seen by the last "dm echo" call.
extern std::vector<std::string> g_echoArgs;

// A board with a registry, the trace ring, and one session of the given
// level on a socket pair.
class SessionTest : public BoardTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs one line through the dispatcher and returns what the client got.
  std::string Dispatch(const std::string& line);
  void OpenSession(u32 level);

  TELNET_S_SESSION* session_ = nullptr;
  int client_ = -1;
};
