// The debug shell's listener (the TLNT task) and the logon dialogue.
//
// Each accepted connection runs its logon on a thread of its own, so a
// client that stays silent at a prompt holds up nobody else; a few run at
// once and connections beyond that are refused at once. A logon that
// succeeds hands its socket to MDBG with message 10000; when two sessions
// are open it first sends 10002, which closes both. Failed logons are
// answered after a pause, and after several in a row from one address every
// logon from there is refused for a while. The password is never echoed, logged or kept longer than the
// check needs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/board.h"
#include "runtime/bsp_msg.h"
#include "runtime/com_failtab.h"
#include "shell/debug_shell.h"
#include "shell/debug_user.h"
#include "shell/shell_tasks.h"
#include "shell/telnet.h"
#include "shell/trace.h"

namespace {

constexpr u32 kLogonInputMax = 38;

const char kLogonFail[] = "\r\nlogon auth fail!!!";

// Logons in progress: their sockets (shut down on stop) and their count.
std::mutex g_logonLock;
std::condition_variable g_logonCv;
std::set<int> g_logonSockets;
u32 g_logonCount = 0;

// Per client address: failed logons in a row and the end of its lock-out
// (monotonic ms). A logon during the lock-out is refused without counting,
// so the lock-out ends when it was set to however often one tries, and the
// right password is taken again from then on.
constexpr size_t kFailAddresses = 256;
std::mutex g_failLock;
COM_FailTable<u32> g_failures(kFailAddresses);

u64 NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u64>(ts.tv_sec) * 1000u + static_cast<u64>(ts.tv_nsec) / 1000000u;
}

void Wipe(std::string* s) {
  volatile char* p = s->empty() ? nullptr : &(*s)[0];
  for (size_t i = 0; i < s->size(); ++i) p[i] = 0;
  s->clear();
}

bool SendText(int socket, const std::string& text) { return TELNET_SendAll(socket, text.data(), text.size()); }

std::string Spaces(size_t n) { return std::string(n, ' '); }

std::string Banner() {
  std::string stars;
  for (int i = 0; i < 28; ++i) stars += i ? " *" : "*";
  const std::string indent = Spaces(13);
  const std::string l1 = indent + stars;
  const std::string l2 = indent + "*" + Spaces(53) + "*";
  const std::string l3 = indent + "*" + Spaces(8) + "Welcome to Nelo Camera system!" + Spaces(15) + "*";
  return "\n\n\r" + l1 + "\r\n" + l2 + "\r\n" + l3 + "\r\n" + l2 + "\r\n" + l1 + "\n\n\r" +
         "------------------------------ System Information ------------------------------" + "\n\n\r";
}

// Reads one line of logon input without echo: printable characters up to
// 38, backspace, ESC "O" x ignored, other control bytes ignored; the line
// ends at CR or LF (a CR LF pair, LF CR or CR NUL counts once). Bytes after
// the line end are kept for the next line.
struct LogonReader {
  int socket = -1;
  std::string carry;
  char lastEnd = 0;
  int esc = 0;

  bool ReadLine(std::string* out) {
    out->clear();
    for (;;) {
      if (carry.empty()) {
        struct pollfd p = {socket, POLLIN, 0};
        int rc;
        do rc = poll(&p, 1, static_cast<int>(TELNET_Settings().ulLogonReadMs));
        while (rc < 0 && errno == EINTR);
        if (rc <= 0) return false;
        char buf[1024];
        ssize_t n = recv(socket, buf, sizeof buf, 0);
        if (n <= 0) return false;
        carry.assign(buf, static_cast<size_t>(n));
        std::memset(buf, 0, sizeof buf);
      }
      for (size_t i = 0; i < carry.size(); ++i) {
        char c = carry[i];
        if (lastEnd) {
          bool pair = (lastEnd == '\r' && (c == '\n' || c == '\0')) || (lastEnd == '\n' && c == '\r');
          lastEnd = 0;
          if (pair) continue;
        }
        if (esc == 2) {
          esc = 0;
          continue;
        }
        if (esc == 1) {
          esc = 0;
          if (c == 'O') {
            esc = 2;
            continue;
          }
        }
        if (c == '\r' || c == '\n') {
          lastEnd = c;
          carry.erase(0, i + 1);
          return true;
        }
        unsigned char u = static_cast<unsigned char>(c);
        if (c == 27) {
          esc = 1;
        } else if (u >= 32 && u <= 126) {
          if (out->size() < kLogonInputMax) out->push_back(c);
        } else if (c == 8) {
          if (!out->empty()) out->pop_back();
        }
      }
      Wipe(&carry);
    }
  }
};

// The peer's IPv4 address (network order), 0 when unknown.
u32 PeerAddress(int socket) {
  struct sockaddr_in a;
  socklen_t len = sizeof a;
  std::memset(&a, 0, sizeof a);
  if (getpeername(socket, reinterpret_cast<struct sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return 0;
  return a.sin_addr.s_addr;
}

bool LockedOut(u32 addr) {
  std::lock_guard<std::mutex> l(g_failLock);
  const COM_S_FAIL_RECORD* r = g_failures.Find(addr);
  return r != nullptr && NowMs() < r->ullHeldUntilMs;
}

void NoteFailure(u32 addr) {
  std::lock_guard<std::mutex> l(g_failLock);
  const u64 now = NowMs();
  COM_S_FAIL_RECORD& r = g_failures.Get(addr, now);
  r.ullLastFailMs = now;
  if (++r.ulFailures >= TELNET_Settings().ulMaxFailures) {
    r.ulFailures = 0;
    r.ullHeldUntilMs = now + TELNET_Settings().ulLockoutMs;
  }
}

void NoteSuccess(u32 addr) {
  std::lock_guard<std::mutex> l(g_failLock);
  g_failures.Forget(addr);
}

// Leaves the set of logons in progress (whose sockets a stop shuts down).
void LeaveLogons(int socket) {
  std::lock_guard<std::mutex> l(g_logonLock);
  g_logonSockets.erase(socket);
}

void LogonDone() {
  std::lock_guard<std::mutex> l(g_logonLock);
  --g_logonCount;
  g_logonCv.notify_all();
}

// Ends a failed logon: the last words are sent and the write side closed,
// then the peer has a moment to read them before the abortive close (whose
// reset would otherwise discard what the peer has not read yet).
void CloseAfterLastWords(int socket) {
  shutdown(socket, SHUT_WR);
  char buf[256];
  for (int i = 0; i < 16; ++i) {
    struct pollfd p = {socket, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) break;
    if (recv(socket, buf, sizeof buf, 0) <= 0) break;
  }
  TELNET_AbortiveClose(socket);
}

void LogonWorker(int socket, u32 clientAddr) {
  auto* record = static_cast<TELNET_S_USER_DATA*>(std::malloc(sizeof(TELNET_S_USER_DATA)));
  if (!record) {
    SendText(socket, "\r\n malloc failed !!!");
    LeaveLogons(socket);
    TELNET_AbortiveClose(socket);
    LogonDone();
    return;
  }
  u32 level = 0;
  if (TELNETLogonFunc(static_cast<u32>(socket), &level) != 0) {
    std::printf("TELNETLogonFunc != TRUE\r\n");
    SendText(socket, kLogonFail);
    LeaveLogons(socket);
    CloseAfterLastWords(socket);
    std::free(record);
    LogonDone();
    return;
  }
  int on = 1;
  setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  LeaveLogons(socket);
  if (SHELL_Stopping()) {
    TELNET_AbortiveClose(socket);
    std::free(record);
    LogonDone();
    return;
  }
  u32 open;
  {
    std::lock_guard<std::recursive_mutex> l(TELNET_SessionLock());
    open = m_ulConnectionNum;
  }
  if (open >= TELNET_MAX_SESSIONS) SendMessage(BSP_QUEUE_TLNT, BSP_QUEUE_TLNT, TELNET_CLOSE_ALL, 0, 0, 0);
  record->ulClientAddr = clientAddr;
  record->ulLevel = level;
  record->ulReserved = 0;
  if (SendMessage(BSP_QUEUE_TLNT, BSP_QUEUE_TLNT, TELNET_NEW_CONNECTION, 0, static_cast<UPTR>(socket),
                  BSP_PtrToWord(record)) != 0) {
    TELNET_AbortiveClose(socket);
    std::free(record);
  }
  LogonDone();
}

void StartLogon(int socket, u32 clientAddr) {
  {
    std::lock_guard<std::mutex> l(g_logonLock);
    if (g_logonCount < TELNET_Settings().ulMaxPendingLogons) {
      ++g_logonCount;
      g_logonSockets.insert(socket);
      try {
        std::thread(LogonWorker, socket, clientAddr).detach();
        return;
      } catch (...) {
        --g_logonCount;
        g_logonSockets.erase(socket);
      }
    }
  }
  SendText(socket, kLogonFail);
  TELNET_AbortiveClose(socket);
}

// Ends every logon in progress and waits for their threads.
void StopLogons() {
  std::unique_lock<std::mutex> l(g_logonLock);
  for (int s : g_logonSockets) shutdown(s, SHUT_RDWR);
  g_logonCv.wait(l, [] { return g_logonCount == 0; });
}

int OpenListener() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(BOARD_Port(BOARD_PORT_TELNET));
  std::string bind = USER_ShellBindAddress();
  if (inet_pton(AF_INET, bind.c_str(), &addr.sin_addr) != 1) {
    TracePrintf("\r\nTELNET: bad listen address %s, using loopback", bind.c_str());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  if (::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TELNET_S_SETTINGS& TELNET_Settings() {
  static TELNET_S_SETTINGS settings = {
      540000,  // idle close: 1800 rounds of 300 ms
      30000,   // each logon read
      1000,    // pause after a good password
      2000,    // pause before answering a failed logon
      5,       // failures in a row before the lock-out
      60000,   // lock-out
      8,       // logons at once
      10000,   // writability wait
  };
  return settings;
}

bool TELNET_SendAll(int socket, const char* data, size_t length) {
  size_t sent = 0;
  while (sent < length) {
    struct pollfd p = {socket, POLLOUT, 0};
    int rc = poll(&p, 1, static_cast<int>(TELNET_Settings().ulSendWaitMs));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0 || (p.revents & (POLLERR | POLLNVAL))) return false;
    ssize_t n = send(socket, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

void TELNET_AbortiveClose(int socket) {
  if (socket < 0) return;
  struct linger lg = {1, 0};
  setsockopt(socket, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  close(socket);
}

u32 TELNETLogonFunc(u32 socketWord, u32* level) {
  const int socket = static_cast<int>(socketWord);
  std::printf("TELNETLogonFunc  welcom !\r\n");
  static const char kWillEcho[] = {'\xff', '\xfb', '\x01'};
  TELNET_SendAll(socket, kWillEcho, sizeof kWillEcho);
  if (!SendText(socket, Banner())) std::printf("Can Not Display Logon Infomation Reason: 2!\r\n");
  if (!SendText(socket, Spaces(28) + "Enter your login name :\r\n" + Spaces(38))) {
    std::printf("fail to send login interface to client in function LogonFunc\r\n");
    return 1;
  }
  LogonReader reader;
  reader.socket = socket;
  std::string name, password;
  if (!reader.ReadLine(&name)) {
    SendText(socket, "\r\nfail to read name from client in function LogonFunc!");
    return 1;
  }
  SendText(socket, "\r\n" + Spaces(29) + "Enter your password :\r\n" + Spaces(38));
  if (!reader.ReadLine(&password)) {
    Wipe(&password);
    SendText(socket, "\r\nfail to read password to client in function LogonFunc!");
    return 1;
  }
  Wipe(&reader.carry);

  char stored[USER_PASSWORD_SIZE];
  u32 userLevel = 0;
  bool known = USER_GetAccount(name.c_str(), stored, &userLevel) == 0;
  const u32 addr = PeerAddress(socket);
  bool locked = LockedOut(addr);
  bool ok = known && !locked && USER_PasswordMatches(password.c_str(), stored);
  Wipe(&password);
  volatile char* vs = stored;
  for (size_t i = 0; i < sizeof stored; ++i) vs[i] = 0;

  if (!ok) {
    if (!locked) NoteFailure(addr);
    SHELL_Sleep(TELNET_Settings().ulLogonFailDelayMs);
    if (!known)
      SendText(socket, "\r\n" + Spaces(25) + "User name error,please try again\r\n");
    else
      SendText(socket, "\r\n" + Spaces(25) + "Password error,please try again\r\n");
    return 1;
  }
  NoteSuccess(addr);
  SendText(socket, "\r\n" + Spaces(21) + "Verify name and password... ");
  SHELL_Sleep(TELNET_Settings().ulLogonOkDelayMs);
  SendText(socket, "Success!!!\r\n\n");
  *level = userLevel;
  return 0;
}

void TELNET_ServerTask() {
  if (TELNET_IsClosed()) {
    std::printf("Telnet is closing...\r\n");
    return;
  }
  signal(SIGPIPE, SIG_IGN);
  int listener = OpenListener();
  if (listener < 0) {
    // Without a listening socket the task stays, accepting nothing.
    while (SHELL_Sleep(1000)) {
    }
    return;
  }
  while (!SHELL_Stopping()) {
    struct pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, 500) <= 0) continue;
    struct sockaddr_in peer;
    socklen_t len = sizeof peer;
    int fd = accept4(listener, reinterpret_cast<struct sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::printf("\r\naccept new client(socket=%d)\r\n", fd);
    StartLogon(fd, peer.sin_addr.s_addr);
  }
  close(listener);
  StopLogons();
}
