// The debug shell over TCP: the three tasks run, clients connect on
// loopback, log on and type as a telnet client in character mode would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/board.h"
#include "runtime/bsp_msg.h"
#include "shell/debug_cmd.h"
#include "shell/debug_shell.h"
#include "shell/debug_user.h"
#include "shell/shell_fixture.h"
#include "shell/shell_tasks.h"
#include "shell/trace.h"
#include "shell/trace_state.h"
#include "support/shell_client.h"

namespace {

using namespace std::chrono_literals;

const std::string kPrompt = kShellPrompt;

std::string ExpectedGreeting() {
  std::string stars;
  for (int i = 0; i < 28; ++i) stars += i ? " *" : "*";
  std::string in(13, ' ');
  std::string l1 = in + stars, l2 = in + "*" + std::string(53, ' ') + "*",
              l3 = in + "*" + std::string(8, ' ') + "Welcome to Nelo Camera system!" + std::string(15, ' ') + "*";
  return std::string("\xff\xfb\x01", 3) + "\n\n\r" + l1 + "\r\n" + l2 + "\r\n" + l3 + "\r\n" + l2 + "\r\n" + l1 +
         "\n\n\r" + "------------------------------ System Information ------------------------------\n\n\r" +
         std::string(28, ' ') + "Enter your login name :\r\n" + std::string(38, ' ');
}

// A page of 30 display lines, shown through the paged output.
u32 ThirtyLinesProc(u32, char**, u32 socket) {
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "row " + std::to_string(i) + "\n";
  TELNET_PageToClient(socket, text.c_str(), static_cast<i32>(text.size()));
  return 0;
}
DEBUG_S_CMD s_pageCmds[] = {{0, 0, "list", "thirty rows", 0, "usage: pg list", ThirtyLinesProc, 3}};

// One test client.
using Client = ShellClient;

class TelnetTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    WriteFile(Path("/usr/cfg/telnet.cfg"), "bind=127.0.0.1\n");
    // A free port for the shell.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<struct sockaddr*>(&a), &len);
    close(s);
    port_ = ntohs(a.sin_port);
    BOARD_SetPortOffset(port_ - BOARD_PORT_TELNET);

    for (u32 q : {static_cast<u32>(BSP_QUEUE_TLNT), static_cast<u32>(BSP_QUEUE_MDBG)}) {
      saved_[q] = m_ulQueueIDs[q];
      ASSERT_EQ(0u, q_create("SHELL", 100, 0, &m_ulQueueIDs[q]));
    }
    saved_settings_ = TELNET_Settings();
    TELNET_Settings().ulLogonOkDelayMs = 0;
    TELNET_Settings().ulLogonFailDelayMs = 0;
    TELNET_Settings().ulLogonReadMs = 3000;

    DEBUG_ClearRegistry();
    TRACE_Reset();
    USER_InitDebugUser();
    DEBUG_RegisterAllCmd();
    DEBUG_S_MODULE module;
    std::memset(&module, 0, sizeof module);
    std::strcpy(module.acName, "pg");
    s_pageCmds[0].ulModuleId = 0;
    RegisterCmdProc(s_pageCmds, &module, 1);

    SHELL_AllowRun();
    tasks_.emplace_back(TELNET_ServerTask);
    tasks_.emplace_back(TELNET_DebugMainTask);
    tasks_.emplace_back(TRACE_DrainTask);
    // The listener is up once a connection is accepted.
    for (int i = 0; i < 100; ++i) {
      Client probe(port_);
      if (probe.fd >= 0) break;
      std::this_thread::sleep_for(20ms);
    }
  }
  void TearDown() override {
    SHELL_RequestStop();
    for (auto& t : tasks_) t.join();
    for (u32 q : {static_cast<u32>(BSP_QUEUE_TLNT), static_cast<u32>(BSP_QUEUE_MDBG)}) {
      q_delete(m_ulQueueIDs[q]);
      m_ulQueueIDs[q] = saved_[q];
    }
    TELNET_Settings() = saved_settings_;
    TRACE_Reset();
    DEBUG_ClearRegistry();
    BOARD_SetPortOffset(0);
    BoardTest::TearDown();
  }
  // A client that has logged on.
  std::unique_ptr<Client> LoggedOn() {
    auto c = std::make_unique<Client>(port_);
    EXPECT_TRUE(c->Logon());
    return c;
  }

  uint16_t port_ = 0;
  u32 saved_[24] = {};
  TELNET_S_SETTINGS saved_settings_{};
  std::vector<std::thread> tasks_;
};

TEST_F(TelnetTest, GreetingBannerAndPromptsAreExact) {
  Client c(port_);
  ASSERT_NE(std::string::npos, c.WaitFor("Enter your login name :\r\n" + std::string(38, ' ')));
  EXPECT_EQ(ExpectedGreeting(), c.seen);
  c.Send("zolva\r\n");
  ASSERT_NE(std::string::npos, c.WaitFor("Enter your password :\r\n" + std::string(38, ' ')));
  // Nothing typed at the logon is echoed.
  EXPECT_EQ(std::string::npos, c.seen.find("zolva"));
  EXPECT_NE(std::string::npos, c.seen.find("\r\n" + std::string(29, ' ') + "Enter your password :\r\n"));
  c.Send("tqmvr.kwb\r");
  ASSERT_NE(std::string::npos, c.WaitFor(kPrompt));
  EXPECT_NE(std::string::npos, c.seen.find("\r\n" + std::string(21, ' ') + "Verify name and password... Success!!!\r\n\n" + kPrompt));
  EXPECT_EQ(std::string::npos, c.seen.find("tqmvr"));
}

TEST_F(TelnetTest, TraceOnShowsTraceLinesFromAnotherTask) {
  auto c = LoggedOn();
  c->Send("trace on\r\n");
  size_t after = c->WaitFor("trace on\r\n" + kPrompt);
  ASSERT_NE(std::string::npos, after);
  std::thread worker([] {
    u8 level = TRACE_LEVEL_DEBUG;
    TRACE_DEBUG(level, "worker says %d", 42);
  });
  worker.join();
  EXPECT_NE(std::string::npos, c->WaitFor("][Debug]:worker says 42\r\n", after));
}

TEST_F(TelnetTest, BadLogonsAreRefused) {
  struct {
    const char* name;
    const char* password;
    const char* answer;
  } cases[] = {
      {"zolva", "wrong", "Password error,please try again\r\n"},
      {"zolva", "tqmvr.kwbX", "Password error,please try again\r\n"},
      {"nobody", "tqmvr.kwb", "User name error,please try again\r\n"},
  };
  for (auto& k : cases) {
    Client c(port_);
    ASSERT_NE(std::string::npos, c.WaitFor("login name :\r\n"));
    c.Send(std::string(k.name) + "\r\n");
    ASSERT_NE(std::string::npos, c.WaitFor("password :\r\n"));
    c.Send(std::string(k.password) + "\r\n");
    EXPECT_NE(std::string::npos, c.WaitFor(std::string(k.answer) + "\r\nlogon auth fail!!!")) << k.password;
    EXPECT_TRUE(c.WaitClosed());
    EXPECT_EQ(std::string::npos, c.seen.find(k.password));
  }
}

// The lock-out holds one address for its time, not the shell: logons during
// it are refused without counting, and the right password is taken once it
// ends however often one tried meanwhile.
TEST_F(TelnetTest, RepeatedFailuresLockOutTheirAddressUntilTheLockOutEnds) {
  TELNET_Settings().ulMaxFailures = 2;
  TELNET_Settings().ulLockoutMs = 3000;
  TELNET_Settings().ulLogonFailDelayMs = 50;
  for (int i = 0; i < 2; ++i) {
    Client bad(port_);
    EXPECT_FALSE(bad.Logon("zolva", "guess"));
  }
  const auto locked = std::chrono::steady_clock::now();
  // Even the right password is refused during the lock-out.
  Client good(port_);
  EXPECT_FALSE(good.Logon());
  EXPECT_NE(std::string::npos, good.seen.find("Password error,please try again"));
  // Another address is not locked out.
  Client elsewhere(port_, "127.0.0.2");
  EXPECT_TRUE(elsewhere.Logon());
  // Whoever keeps trying does not hold the shell closed.
  bool in = false;
  for (auto end = locked + 30s; !in && std::chrono::steady_clock::now() < end;) {
    Client again(port_);
    in = again.Logon();
    if (!in) {
      Client guess(port_);
      EXPECT_FALSE(guess.Logon("zolva", "guess"));
    }
  }
  EXPECT_TRUE(in);
  EXPECT_GE(std::chrono::steady_clock::now() - locked, 3000ms);
}

TEST_F(TelnetTest, SilentClientFailsAloneAndOthersLogOn) {
  TELNET_Settings().ulLogonReadMs = 1500;
  Client silent(port_);
  ASSERT_NE(std::string::npos, silent.WaitFor("login name :\r\n"));
  auto other = LoggedOn();  // not held up by the silent one
  EXPECT_EQ(std::string::npos, silent.seen.find("fail"));
  EXPECT_NE(std::string::npos,
            silent.WaitFor("\r\nfail to read name from client in function LogonFunc!\r\nlogon auth fail!!!"));
  EXPECT_TRUE(silent.WaitClosed());
}

TEST_F(TelnetTest, ThirdLogonClosesBothSessions) {
  auto a = LoggedOn();
  auto b = LoggedOn();
  auto c = LoggedOn();
  EXPECT_TRUE(a->WaitClosed());
  EXPECT_TRUE(b->WaitClosed());
  c->Send("trace\r");
  EXPECT_NE(std::string::npos, c->WaitFor("Incomplete Command!\r\n"));
}

TEST_F(TelnetTest, HelpCompletionAndHistory) {
  auto c = LoggedOn();
  c->Send("?\r");
  size_t at = c->WaitFor("           - Module Info -\r\n");
  ASSERT_NE(std::string::npos, at);
  at = c->WaitFor(kPrompt, at);
  EXPECT_NE(std::string::npos, c->seen.find("    trace" + std::string(35, ' ') + "trace help"));

  // "tra" and a space complete to "trace " on the line.
  c->Send("tra ");
  at = c->WaitFor("trace ", at);
  ASSERT_NE(std::string::npos, at);
  c->Send("se ");
  at = c->WaitFor("trace settraceflag ", at);
  ASSERT_NE(std::string::npos, at);
  c->Send("on\r");
  at = c->WaitFor("Set TraceInfo Out to telnet \r\n", at);
  ASSERT_NE(std::string::npos, at);
  at = c->WaitFor(kPrompt, at);

  // "xyz" and a space: the space is taken back.
  c->Send("xyz ");
  at = c->WaitFor("xyz \x1b[1D \x1b[1D", at);
  ASSERT_NE(std::string::npos, at);
  c->Send(std::string(3, '\b') + "trac\r");
  at = c->WaitFor(kPrompt, at);

  // History so far: "?", "trace settraceflag on", "trac", then "tr of"
  // (completed to "trace of"). Up shows the newest first and wraps to it
  // again after the oldest.
  c->Send("tr of\r");
  at = c->WaitFor(kPrompt, at);
  c->Send("\x1b[A");
  at = c->WaitFor("trace of", at);
  ASSERT_NE(std::string::npos, at);
  c->Send("\x1b[A");
  at = c->WaitFor("trac", at);
  ASSERT_NE(std::string::npos, at);
  c->Send("\x1b[A");
  at = c->WaitFor("trace settraceflag on", at);
  ASSERT_NE(std::string::npos, at);
  c->Send("\x1b[A");
  at = c->WaitFor("?", at);  // the first line of this session
  ASSERT_NE(std::string::npos, at);
  c->Send("\x1b[A");
  at = c->WaitFor("trace of", at);
  ASSERT_NE(std::string::npos, at);
  c->Send("\x1b[B\x1b[B\r");  // down twice from "trace of" wraps to "?" then "trace settraceflag on"
  EXPECT_NE(std::string::npos, c->WaitFor("Set TraceInfo Out to telnet", at));
}

TEST_F(TelnetTest, LinesAfterTheFirstOfAReceiveAreNotCompleted) {
  auto c = LoggedOn();
  // "? x" as the second line of one receive keeps its blank and reaches the
  // dispatcher, which answers with the (GB2312) wrong-help-input text.
  c->Send("trace\r? x\r");
  const std::string wrongHelp = "\xd3\xc3\xbb\xa7\xca\xe4\xc8\xeb\xb4\xed\xce\xf3";
  size_t at = c->WaitFor("Incomplete Command!\r\n");
  ASSERT_NE(std::string::npos, at);
  EXPECT_NE(std::string::npos, c->WaitFor(wrongHelp, at));
}

TEST_F(TelnetTest, LongOutputIsPaged) {
  auto c = LoggedOn();
  c->Send("pg list\r");
  size_t at = c->WaitFor("\n\r'q': quit, any other key: next page\n\r");
  ASSERT_NE(std::string::npos, at);
  EXPECT_NE(std::string::npos, c->seen.find("row 24\r\n\n\r'q'"));
  EXPECT_EQ(std::string::npos, c->seen.find("row 25"));
  c->Send("q");
  at = c->WaitFor(kPrompt, at);
  ASSERT_NE(std::string::npos, at);
  EXPECT_EQ(std::string::npos, c->seen.find("row 25"));

  c->Send("pg list\r");
  at = c->WaitFor("'q': quit, any other key: next page\n\r", at);
  ASSERT_NE(std::string::npos, at);
  c->Send(" ");
  at = c->WaitFor("row 30\r\n\n\ryou have reach last page\n\r" + kPrompt, at);
  EXPECT_NE(std::string::npos, at);
  EXPECT_NE(std::string::npos, c->seen.find("row 25\r\n"));
}

TEST_F(TelnetTest, IdleSessionCloseSparesTheTraceSession) {
  TELNET_Settings().ulIdleCloseMs = 800;
  auto tracing = LoggedOn();
  auto idle = LoggedOn();
  tracing->Send("trace on\r");
  ASSERT_NE(std::string::npos, tracing->WaitFor("trace on\r\n" + kPrompt));
  EXPECT_TRUE(idle->WaitClosed(5000));
  EXPECT_FALSE(tracing->WaitClosed(1500));
  TracePrintf("still here");
  EXPECT_NE(std::string::npos, tracing->WaitFor("still here"));
}

TEST_F(TelnetTest, BadInputAndBurstsLeaveTheShellServing) {
  auto c = LoggedOn();
  std::string junk(20000, 'a');
  junk += std::string("\x01\x02\xff\xfd\x03\x7f\x08\x1b\x1b\x1bOx\x1b[Z", 15);
  for (int i = 0; i < 30; ++i) junk += "trac\r\n";
  c->Send(junk);
  c->Send("trace\r");
  EXPECT_NE(std::string::npos, c->WaitFor("Incomplete Command!\r\n", 0, 10000));

  // Connections in a burst, left at once or in the middle of the logon.
  std::vector<int> burst;
  for (int i = 0; i < 1000; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    struct sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
    if (i % 3 == 0) ::send(fd, "zol", 3, MSG_NOSIGNAL);
    burst.push_back(fd);
    if (burst.size() == 50) {
      for (int b : burst) close(b);
      burst.clear();
    }
  }
  // A client that leaves in the middle of a page.
  c->Send("pg list\r");
  ASSERT_NE(std::string::npos, c->WaitFor("'q': quit"));
  c.reset();

  // The shell works through the burst's queued connections first, which
  // takes a while on a loaded machine.
  std::unique_ptr<Client> next;
  for (auto end = std::chrono::steady_clock::now() + 60s; !next && std::chrono::steady_clock::now() < end;) {
    auto n = std::make_unique<Client>(port_);
    if (n->fd >= 0 && n->Logon()) next = std::move(n);
    else std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(next);
  next->Send("trace\r");
  EXPECT_NE(std::string::npos, next->WaitFor("Incomplete Command!\r\n"));
}

TEST_F(TelnetTest, SwitchFileTurnsTheShellOff) {
  EXPECT_EQ(0u, TELNET_IsClosed());
  WriteFile(Path("/usr/cfg/telnet"), "");
  EXPECT_EQ(0u, TELNET_IsClosed());
  WriteFile(Path("/usr/cfg/telnet"), "1");
  EXPECT_EQ(1u, TELNET_IsClosed());
  DEBUG_ClearRegistry();
  DEBUG_RegisterAllCmd();
  EXPECT_EQ(nullptr, g_pModuleGroup);
  // The tasks end at once.
  std::thread t1(TELNET_ServerTask), t2(TELNET_DebugMainTask), t3(TRACE_DrainTask);
  t1.join();
  t2.join();
  t3.join();
}

}  // namespace
