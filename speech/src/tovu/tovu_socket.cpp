// tovu sockets: TCP, UDP and unix-domain stream sockets for the scripts, one
// interface for two modes. While the loop runs (tovu.is_async) every system
// call is non-blocking and a wait parks the calling coroutine until the
// loop sees the socket ready or the wait's timeout fires; outside the loop
// the same calls block the thread.
//
// A socket is a Lua table; its array slots keep the timeout for the next
// wait (1), the descriptor (2), the coroutines waiting to write, read and
// accept (3, 4, 13, which also keeps them alive), the pending operations
// (5, 6, 14), their loop timers (9, 10), the table's own registry reference
// (11), its kind (12) and, once bound to a unix name, its socket file (15).
// An operation is one C++ record that both modes drive with the same step
// function, so a blocking call and a waited one give the same results.
//
// Reads are bounded: "*a" and "*l" stop with "Recv failed." past 1 MiB, a
// receiveuntil iterator fails when its 6400-byte buffer is full without a
// match. Unix-domain names are socket files in the owner's private folder,
// removed again when their socket closes, and a unix listener accepts only
// peers of its own user.
#include "speech/src/tovu/tovu_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "speech/src/tovu/tovu.h"
#include "speech/src/libs/olx_guard.h"

namespace {

enum Slot {
  kTimeout = 1, kFd = 2, kWriteCo = 3, kReadCo = 4, kWriteOp = 5, kReadOp = 6,
  kWriteTimer = 9, kReadTimer = 10, kRef = 11, kKind = 12, kAcceptCo = 13, kAcceptOp = 14, kFile = 15,
};
enum Kind { kTcp = 1, kUdp = 2, kUnix = 3 };
enum OpKind { kConnect, kSend, kRecvOnce, kRecvN, kRecvAll, kRecvLine, kRecvUntil, kAccept };
enum Status { kDone, kAgain, kClosed, kFailed, kTimedOut };

constexpr size_t kChunk = 6400;
constexpr size_t kReadMax = 1u << 20;

char kTcpMeta, kUdpMeta;  // registry keys of the method tables
char kBoundFileMeta;      // registry key of the bound file's metatable

// A receiveuntil iterator's state, kept in a userdata upvalue.
struct Until {
  enum { kReading, kFound, kTimedOutState, kFailedState } status;
  size_t len;      // bytes buffered
  size_t handed;   // bytes handed out once found
  size_t matched;  // pattern bytes matched so far
  char buf[kChunk];
};

struct Op {
  OpKind kind;
  int fd;
  int sock_kind;
  int sock_ref;
  lua_State *co = nullptr;
  int timer = -1;
  size_t want = 0;       // receive(n)
  std::string buf;       // bytes read, or bytes still to send
  size_t total = 0;      // send: bytes of the whole text
  std::string error;     // system error text of a failure
  Until *until = nullptr;
  std::string pattern;
  size_t size = 0;       // receiveuntil size, 0 for all
  int new_fd = -1;       // accept result

  bool reads() const { return kind != kConnect && kind != kSend && kind != kAccept; }
  int side() const { return reads() || kind == kAccept ? TOVU_READ : TOVU_WRITE; }
  int op_slot() const { return kind == kAccept ? kAcceptOp : reads() ? kReadOp : kWriteOp; }
  int co_slot() const { return kind == kAccept ? kAcceptCo : reads() ? kReadCo : kWriteCo; }
  int timer_slot() const { return reads() ? kReadTimer : kWriteTimer; }
};

// ---- slots ----------------------------------------------------------------

int GetSlot(lua_State *L, int t, int slot) {
  lua_rawgeti(L, t, slot);
  int v = lua_isnumber(L, -1) ? static_cast<int>(lua_tointeger(L, -1)) : -1;
  lua_pop(L, 1);
  return v;
}

void SetSlot(lua_State *L, int t, int slot, int v) {
  lua_pushinteger(L, v);
  lua_rawseti(L, t, slot);
}

int CheckSocket(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  return 1;
}

void PushError(lua_State *L, const char *fmt, const char *arg) {
  char text[256];
  snprintf(text, sizeof text, fmt, arg);
  lua_pushnil(L);
  lua_pushstring(L, text);
}

int Fail(lua_State *L, const char *fmt, const char *arg) {
  PushError(L, fmt, arg);
  return 2;
}

int InputError(lua_State *L) {
  lua_pushnil(L);
  lua_pushstring(L, "Input error.");
  return 2;
}

// Makes a socket object of the kind; pushes it.
void NewSocket(lua_State *L, int kind, int fd) {
  signal(SIGPIPE, SIG_IGN);
  lua_createtable(L, 14, 0);
  int t = lua_gettop(L);
  SetSlot(L, t, kTimeout, 0);
  for (int s = kFd; s <= kReadTimer; ++s) SetSlot(L, t, s, -1);
  SetSlot(L, t, kFd, fd);
  lua_pushvalue(L, t);
  SetSlot(L, t, kRef, luaL_ref(L, LUA_REGISTRYINDEX));
  SetSlot(L, t, kKind, kind);
  lua_pushlightuserdata(L, kind == kUdp ? &kUdpMeta : &kTcpMeta);
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_setmetatable(L, t);
}

// ---- the file of a bound unix socket ----------------------------------------

// The file a unix bind made. It is removed when the socket closes, or with
// the state when the socket never was (the record's __gc); only that file
// (the same device and inode) goes, never one that a later bind made.
struct BoundFile {
  dev_t dev;
  ino_t ino;
  bool live;
  char path[sizeof(sockaddr_un::sun_path)];
};

void RemoveBoundFile(BoundFile *f) {
  if (!f->live) return;
  f->live = false;
  struct stat st;
  if (lstat(f->path, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == f->dev && st.st_ino == f->ino)
    unlink(f->path);
}

int BoundFileGc(lua_State *L) {
  RemoveBoundFile(static_cast<BoundFile *>(lua_touserdata(L, 1)));
  return 0;
}

// Removes the socket's bound file, if it has one, and forgets it.
void DropBoundFile(lua_State *L, int t) {
  lua_rawgeti(L, t, kFile);
  if (lua_type(L, -1) == LUA_TUSERDATA) RemoveBoundFile(static_cast<BoundFile *>(lua_touserdata(L, -1)));
  lua_pop(L, 1);
  lua_pushnil(L);
  lua_rawseti(L, t, kFile);
}

// Remembers the file that binding the socket at t to path just made.
void KeepBoundFile(lua_State *L, int t, const char *path) {
  DropBoundFile(L, t);
  struct stat st;
  if (lstat(path, &st) != 0) return;
  BoundFile *f = static_cast<BoundFile *>(lua_newuserdata(L, sizeof(BoundFile)));
  f->dev = st.st_dev;
  f->ino = st.st_ino;
  f->live = true;
  const size_t n = strnlen(path, sizeof f->path - 1);
  memcpy(f->path, path, n);
  f->path[n] = '\0';
  lua_pushlightuserdata(L, &kBoundFileMeta);
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_setmetatable(L, -2);
  lua_rawseti(L, t, kFile);
}

// ---- addresses --------------------------------------------------------------

bool ResolveIpv4(const char *host, in_addr *out, std::string *error) {
  if (inet_aton(host, out)) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo *res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) {
    *error = host;
    return false;
  }
  *out = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}

bool UnixAddress(const char *name, sockaddr_un *addr) {
  std::string path;
  if (tovu_unix_path(name, &path) != 0 || path.size() >= sizeof addr->sun_path) return false;
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

bool SetNonBlocking(int fd, std::string *error) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) {
    *error = std::string("fcntl(F_GETFL): ") + strerror(errno);
    return false;
  }
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    *error = std::string("fcntl(F_SETFL, O_NONBLOCK): ") + strerror(errno);
    return false;
  }
  return true;
}

// Accepted unix peers must run as the same user as this process.
bool PeerAllowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

// ---- the step of an operation ----------------------------------------------

// One recv with the TCP quick-ack rule; -2 when the socket had to be closed.
ssize_t Recv(Op &op, char *buf, size_t n, bool async) {
  ssize_t got = recv(op.fd, buf, n, async ? MSG_DONTWAIT : 0);
  if (got > 0 && op.sock_kind == kTcp) {
    int one = 1;
    if (setsockopt(op.fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one) != 0) {
      printf("err: setsockopt TCP_QUICKACK: %s\n", strerror(errno));
      return -2;
    }
  }
  return got;
}

// Classifies a failed system call: not ready, retry, or a failure.
Status Errno(bool async, bool *retry) {
  *retry = errno == EINTR;
  if (*retry) return kAgain;
  if (async && (errno == EAGAIN || errno == EWOULDBLOCK)) return kAgain;
  return kFailed;
}

Status StepUntil(Op &op, bool async);

// Moves an operation as far as the socket allows: kDone, kClosed or kFailed
// when it ended, kAgain when it must wait for the socket.
Status Step(Op &op, bool async) {
  char chunk[kChunk];
  bool retry = false;
  for (;;) {
    switch (op.kind) {
      case kRecvOnce:
      case kRecvN:
      case kRecvAll:
      case kRecvLine: {
        size_t ask = op.kind == kRecvN ? op.want - op.buf.size() : op.kind == kRecvLine ? 1 : kChunk;
        ssize_t got = Recv(op, chunk, ask, async);
        if (got == -2) return kFailed;
        if (got < 0) {
          Status st = Errno(async, &retry);
          if (retry) continue;
          return st;
        }
        if (got == 0) return kClosed;
        op.buf.append(chunk, static_cast<size_t>(got));
        if (op.kind == kRecvOnce) return kDone;
        if (op.kind == kRecvN && op.buf.size() >= op.want) return kDone;
        if (op.kind == kRecvLine && op.buf.size() >= 2 && op.buf.compare(op.buf.size() - 2, 2, "\r\n") == 0)
          return kDone;
        if (op.buf.size() > kReadMax) return kFailed;
        continue;
      }
      case kRecvUntil:
        return StepUntil(op, async);
      case kSend: {
        ssize_t sent = send(op.fd, op.buf.data(), op.buf.size(), MSG_NOSIGNAL | (async ? MSG_DONTWAIT : 0));
        if (sent < 0) {
          Status st = Errno(async, &retry);
          if (retry) continue;
          return st;
        }
        if (sent == 0) return kClosed;
        op.buf.erase(0, static_cast<size_t>(sent));
        if (op.buf.empty()) return kDone;
        continue;
      }
      case kAccept: {
        // The listening socket may be a blocking one: ask first.
        pollfd ready{op.fd, POLLIN, 0};
        if (async && poll(&ready, 1, 0) == 0) return kAgain;
        int fd = accept4(op.fd, nullptr, nullptr, SOCK_CLOEXEC | (async ? SOCK_NONBLOCK : 0));
        if (fd < 0) {
          Status st = Errno(async, &retry);
          if (retry) continue;
          op.error = std::string("accept: ") + strerror(errno);
          return st;
        }
        if (op.sock_kind == kUnix && !PeerAllowed(fd)) {
          close(fd);
          op.error = "accept: peer refused";
          return kFailed;
        }
        if (op.sock_kind == kTcp) {
          int one = 1;
          setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        op.new_fd = fd;
        return kDone;
      }
      case kConnect: {
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(op.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err == EINPROGRESS || err == EALREADY) return kAgain;
        if (err != 0) {
          op.error = std::string("connect: ") + strerror(err);
          return kFailed;
        }
        return kDone;
      }
    }
  }
}

Status StepUntil(Op &op, bool async) {
  Until &u = *op.until;
  const std::string &pat = op.pattern;
  bool retry = false;
  while (u.matched < pat.size()) {
    if (u.len >= sizeof u.buf) return kFailed;
    char c;
    ssize_t got = Recv(op, &c, 1, async);
    if (got == -2) return kFailed;
    if (got < 0) {
      Status st = Errno(async, &retry);
      if (retry) continue;
      return st;
    }
    if (got == 0) return kClosed;
    u.buf[u.len++] = c;
    if (c == pat[u.matched])
      ++u.matched;
    else if (u.matched > 0)
      u.matched = c == pat[0] ? 1 : 0;
  }
  return kDone;
}

// ---- results ------------------------------------------------------------------

void PushPartial(lua_State *L, const std::string &buf) {
  if (buf.empty())
    lua_pushnil(L);
  else
    lua_pushlstring(L, buf.data(), buf.size());
}

void ClosePushedSocket(lua_State *L, int t);

// Pushes the results of an ended operation; returns their count.
int PushResult(lua_State *L, Op &op, Status st, bool async) {
  const char *why = st == kClosed ? "closed" : st == kTimedOut ? "Timeout" : nullptr;
  switch (op.kind) {
    case kRecvOnce:
    case kRecvN:
    case kRecvAll:
    case kRecvLine:
      if (op.kind == kRecvAll && st == kClosed) {
        PushPartial(L, op.buf);
        lua_pushstring(L, "closed");
        return 2;
      }
      if (st == kDone) {
        size_t n = op.kind == kRecvLine ? op.buf.size() - 2 : op.buf.size();
        lua_pushlstring(L, op.buf.data(), n);
        lua_pushnil(L);
        lua_pushnil(L);
        return 3;
      }
      lua_pushnil(L);
      lua_pushstring(L, why ? why : "Recv failed.");
      PushPartial(L, op.buf);
      return 3;
    case kRecvUntil: {
      Until &u = *op.until;
      if (st == kDone) {
        u.status = Until::kFound;
        size_t n = op.size ? std::min(op.size, u.len) : u.len;
        if (async) n = n >= op.pattern.size() ? n - op.pattern.size() : 0;
        u.handed = n;
        lua_pushlstring(L, u.buf, n);
        lua_pushnil(L);
        lua_pushnil(L);
        return 3;
      }
      u.status = st == kTimedOut ? Until::kTimedOutState : Until::kFailedState;
      lua_pushnil(L);
      lua_pushstring(L, why ? why : "Recv failed.");
      if (u.len)
        lua_pushlstring(L, u.buf, u.len);
      else
        lua_pushnil(L);
      return 3;
    }
    case kSend:
      if (st == kDone) {
        lua_pushinteger(L, static_cast<lua_Integer>(op.total));
        lua_pushnil(L);
      } else {
        lua_pushnil(L);
        lua_pushstring(L, why ? why : "Send failed.");
      }
      return 2;
    case kAccept:
      if (st == kDone) {
        NewSocket(L, op.sock_kind, op.new_fd);
        lua_pushnil(L);
      } else {
        lua_pushnil(L);
        lua_pushstring(L, op.error.c_str());
      }
      return 2;
    case kConnect:
      if (st == kDone) {
        lua_pushboolean(L, 1);
        lua_pushnil(L);
      } else {
        lua_pushnil(L);
        lua_pushstring(L, st == kTimedOut ? "Timeout" : op.error.c_str());
        if (st != kTimedOut) {
          lua_pushboolean(L, 0);
          lua_replace(L, -3);
        }
      }
      return 2;
  }
  return 0;
}

// ---- waiting through the loop --------------------------------------------------

// Detaches an operation from its socket and the loop (on the state L).
void Detach(lua_State *L, Op &op) {
  tovu_del_fd(L, op.fd, op.side());
  if (op.timer >= 0) tovu_del_timer(L, op.timer);
  op.timer = -1;
  lua_rawgeti(L, LUA_REGISTRYINDEX, op.sock_ref);
  if (lua_istable(L, -1)) {
    int t = lua_gettop(L);
    SetSlot(L, t, op.op_slot(), -1);
    SetSlot(L, t, op.co_slot(), -1);
    if (op.kind != kAccept) SetSlot(L, t, op.timer_slot(), -1);
  }
  lua_pop(L, 1);
}

// Ends a waited operation: results onto the coroutine, which is resumed.
int Complete(Op *op, Status st) {
  lua_State *co = op->co;
  // Anchor the coroutine while its slot is cleared and it runs.
  lua_State *runner = tovu_loop_state(co);
  lua_pushthread(co);
  lua_xmove(co, runner, 1);
  Detach(co, *op);
  if (op->kind == kConnect && st != kDone) {  // a failed connect closes its socket
    lua_rawgeti(co, LUA_REGISTRYINDEX, op->sock_ref);
    if (lua_istable(co, -1)) ClosePushedSocket(co, lua_gettop(co));
    lua_pop(co, 1);
  }
  int n = PushResult(co, *op, st, true);
  delete op;
  int rc = tovu_resume(co, n);
  lua_pop(runner, 1);
  return rc;
}

int OpReady(void *data) {
  Op *op = static_cast<Op *>(data);
  Status st = Step(*op, true);
  if (st == kAgain) return 0;
  return Complete(op, st);
}

int OpTimeout(void *data) {
  Op *op = static_cast<Op *>(data);
  op->timer = -1;  // the loop already freed the slot
  return Complete(op, kTimedOut);
}

// Parks the calling coroutine until the operation can go on.
int Wait(lua_State *L, Op *op) {
  if (lua_pushthread(L)) {  // the main thread cannot yield
    lua_pop(L, 1);
    delete op;
    return InputError(L);
  }
  op->co = L;
  lua_rawseti(L, 1, op->co_slot());
  lua_pushlightuserdata(L, op);
  lua_rawseti(L, 1, op->op_slot());
  int timeout = GetSlot(L, 1, kTimeout);
  SetSlot(L, 1, kTimeout, 0);
  if (timeout > 0) {
    op->timer = tovu_add_timer(L, timeout, op, OpTimeout);
    if (op->kind != kAccept) SetSlot(L, 1, op->timer_slot(), op->timer);
  }
  if (tovu_add_fd(L, op->fd, op->side(), op, OpReady) != 0) {
    Detach(L, *op);
    delete op;
    return InputError(L);
  }
  return lua_yield(L, 0);
}

// Runs an operation on the socket at index 1: to the end outside the loop,
// or until it must wait inside it.
int Run(lua_State *L, Op *op) {
  bool async = tovu_is_async(L) == 1;
  Status st = Step(*op, async);
  if (st == kAgain && async) return Wait(L, op);
  if (st == kAgain) st = kFailed;
  int n = PushResult(L, *op, st, async);
  delete op;
  return n;
}

Op *NewOp(lua_State *L, OpKind kind) {
  Op *op = new Op;
  op->kind = kind;
  op->fd = GetSlot(L, 1, kFd);
  op->sock_kind = GetSlot(L, 1, kKind);
  op->sock_ref = GetSlot(L, 1, kRef);
  return op;
}

// ---- methods ----------------------------------------------------------------------

int SetTimeout(lua_State *L) {
  CheckSocket(L);
  double ms = luaL_checknumber(L, 2);
  SetSlot(L, 1, kTimeout, static_cast<int>(ms));
  lua_pushboolean(L, 1);
  return 1;
}

int SetOption(lua_State *) { return 0; }

// A fresh descriptor of the kind, SO_REUSEADDR set.
int OpenFd(int kind, std::string *error) {
  int type = kind == kUdp ? SOCK_DGRAM : SOCK_STREAM;
  int fd = socket(kind == kUnix ? AF_UNIX : AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("creating socket: ") + strerror(errno);
    return -1;
  }
  int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    *error = std::string("setsockopt SO_REUSEADDR: ") + strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// The address of bind or connect from the call's arguments: one name (a
// unix socket), or host and port (the object's kind). Pushes nothing;
// returns false with *why set to the message of a bad address, or to NULL
// for a malformed call.
enum AddrUse { kForBind, kForConnect };
bool CallAddress(lua_State *L, AddrUse use, int *kind, sockaddr_storage *addr, socklen_t *len, std::string *why) {
  int n = lua_gettop(L);
  why->clear();
  if (n == 2 && lua_type(L, 2) == LUA_TSTRING) {
    *kind = kUnix;
    *len = sizeof(sockaddr_un);
    if (UnixAddress(lua_tostring(L, 2), reinterpret_cast<sockaddr_un *>(addr))) return true;
    if (use == kForBind) *why = "invalid bind address";
    return false;
  }
  if (n < 3 || (use == kForConnect && n > 4) || lua_type(L, 2) != LUA_TSTRING || !lua_isnumber(L, 3)) return false;
  sockaddr_in *in = reinterpret_cast<sockaddr_in *>(addr);
  in->sin_family = AF_INET;
  in->sin_port = htons(static_cast<uint16_t>(lua_tointeger(L, 3)));
  *len = sizeof(sockaddr_in);
  const char *host = lua_tostring(L, 2);
  if (use == kForBind) {
    if (inet_aton(host, &in->sin_addr)) return true;
    *why = "invalid bind address";
    return false;
  }
  std::string unresolved;
  if (ResolveIpv4(host, &in->sin_addr, &unresolved)) return true;
  *why = "can't resolve: " + unresolved;
  return false;
}

int Bind(lua_State *L) {
  CheckSocket(L);
  int kind = GetSlot(L, 1, kKind);
  sockaddr_storage addr{};
  socklen_t len = 0;
  std::string why;
  if (!CallAddress(L, kForBind, &kind, &addr, &len, &why))
    return why.empty() ? InputError(L) : Fail(L, "%s", why.c_str());
  if (kind == kUnix) unlink(reinterpret_cast<sockaddr_un *>(&addr)->sun_path);  // a stale socket file in our own folder
  std::string error;
  int fd = OpenFd(kind, &error);
  if (fd < 0) return Fail(L, "%s", error.c_str());
  if (bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0) {
    int e = errno;
    close(fd);
    return Fail(L, "bind: %s", strerror(e));
  }
  SetSlot(L, 1, kFd, fd);
  SetSlot(L, 1, kKind, kind);
  if (kind == kUnix) KeepBoundFile(L, 1, reinterpret_cast<sockaddr_un *>(&addr)->sun_path);
  lua_pushboolean(L, 1);
  return 1;
}

int Listen(lua_State *L) {
  CheckSocket(L);
  int backlog = static_cast<int>(luaL_optinteger(L, 2, 32));
  int fd = GetSlot(L, 1, kFd);
  if (listen(fd, backlog) != 0) {
    int e = errno;
    ClosePushedSocket(L, 1);
    return Fail(L, "listen: %s", strerror(e));
  }
  lua_pushboolean(L, 1);
  return 1;
}

int Accept(lua_State *L) {
  CheckSocket(L);
  if (GetSlot(L, 1, kKind) == kUdp || GetSlot(L, 1, kFd) < 0) return InputError(L);
  return Run(L, NewOp(L, kAccept));
}

int Connect(lua_State *L) {
  CheckSocket(L);
  int n = lua_gettop(L);
  int kind = GetSlot(L, 1, kKind);
  sockaddr_storage addr{};
  socklen_t len = 0;
  std::string why;
  if (!CallAddress(L, kForConnect, &kind, &addr, &len, &why))
    return why.empty() ? InputError(L) : Fail(L, "%s", why.c_str());
  bool async = tovu_is_async(L) == 1;
  std::string error;
  int fd = OpenFd(kind, &error);
  if (fd < 0) return Fail(L, "%s", error.c_str());
  if (async && !SetNonBlocking(fd, &error)) {
    close(fd);
    return Fail(L, "%s", error.c_str());
  }
  if (kind == kTcp) {
    if (n == 4 && lua_type(L, 4) == LUA_TSTRING) {
      char dev[32] = {0};
      strncpy(dev, lua_tostring(L, 4), 16);
      if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, dev, static_cast<socklen_t>(strlen(dev) + 1)) != 0) {
        close(fd);
        return Fail(L, "bind device %s failed\n", dev);
      }
    }
    int one = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
      int e = errno;
      close(fd);
      return Fail(L, "setsockopt TCP_NODELAY: %s", strerror(e));
    }
  }
  SetSlot(L, 1, kKind, kind);
  int rc;
  do rc = connect(fd, reinterpret_cast<sockaddr *>(&addr), len);
  while (rc != 0 && errno == EINTR && !async);
  if (rc == 0) {
    SetSlot(L, 1, kFd, fd);
    lua_pushboolean(L, 1);
    lua_pushnil(L);
    return 2;
  }
  if (!async || (errno != EINPROGRESS && errno != EAGAIN)) {
    int e = errno;
    close(fd);
    return Fail(L, "connect: %s", strerror(e));
  }
  SetSlot(L, 1, kFd, fd);
  return Wait(L, NewOp(L, kConnect));
}

// receive(), receive(n), receive("*a"), receive("*l")
int Receive(lua_State *L) {
  int n = lua_gettop(L);
  if (n < 1 || n > 2) {
    lua_pushnil(L);
    lua_pushfstring(L, "expecting 1 or 2 arguments, but got %d", n);
    return 2;
  }
  CheckSocket(L);
  if (GetSlot(L, 1, kFd) < 0) return InputError(L);
  if (n == 1 || lua_isnil(L, 2)) return Run(L, NewOp(L, kRecvOnce));
  if (lua_type(L, 2) == LUA_TNUMBER) {
    lua_Integer want = lua_tointeger(L, 2);
    if (want <= 0) {
      lua_pushliteral(L, "");
      return 1;
    }
    Op *op = NewOp(L, kRecvN);
    op->want = std::min<size_t>(static_cast<size_t>(want), kChunk);
    return Run(L, op);
  }
  if (lua_type(L, 2) == LUA_TSTRING) {
    const char *pat = lua_tostring(L, 2);
    if (strcmp(pat, "*a") == 0) return Run(L, NewOp(L, kRecvAll));
    if (strcmp(pat, "*l") == 0) return Run(L, NewOp(L, kRecvLine));
    lua_pushliteral(L, "");
    return 1;
  }
  return InputError(L);
}

int Send(lua_State *L) {
  int n = lua_gettop(L);
  if (n < 2) {
    lua_pushnil(L);
    lua_pushfstring(L, "send: expecting 2 arguments, but got %d", n);
    return 2;
  }
  CheckSocket(L);
  std::string data;
  if (lua_istable(L, 2)) {
    for (int i = 1;; ++i) {
      lua_rawgeti(L, 2, i);
      if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        break;
      }
      size_t len = 0;
      const char *s = lua_tolstring(L, -1, &len);
      if (s == nullptr) {
        lua_pop(L, 1);
        return InputError(L);
      }
      data.append(s, len);
      lua_pop(L, 1);
    }
  } else if (lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER) {
    size_t len = 0;
    const char *s = lua_tolstring(L, 2, &len);
    data.assign(s, len);
  }
  if (data.empty() || GetSlot(L, 1, kFd) < 0) return InputError(L);
  Op *op = NewOp(L, kSend);
  op->total = data.size();
  op->buf.swap(data);
  return Run(L, op);
}

// The receiveuntil iterator: upvalues socket, pattern, state.
int UntilIterator(lua_State *L) {
  int n = lua_gettop(L);
  if (n > 1) {
    lua_pushnil(L);
    lua_pushfstring(L, "expecting 0 or 1 arguments, but seen %d", n);
    return 2;
  }
  size_t size = 0;
  if (n == 1 && !lua_isnil(L, 1)) {
    if (lua_type(L, 1) != LUA_TNUMBER) {
      lua_pushnil(L);
      lua_pushstring(L, "Input error.");
      lua_pushnil(L);
      return 3;
    }
    lua_Integer s = lua_tointeger(L, 1);
    size = s < 1 ? 4 : static_cast<size_t>(s);
  }
  Until *u = static_cast<Until *>(lua_touserdata(L, lua_upvalueindex(3)));
  switch (u->status) {
    case Until::kFound: {
      size_t left = u->len - std::min(u->handed, u->len);
      if (left == 0) {
        lua_pushnil(L);
        lua_pushnil(L);
        lua_pushnil(L);
        return 3;
      }
      size_t give = size ? std::min(size, left) : left;
      lua_pushlstring(L, u->buf + u->handed, give);
      u->handed += give;
      lua_pushnil(L);
      lua_pushnil(L);
      return 3;
    }
    case Until::kTimedOutState:
      lua_pushnil(L);
      lua_pushstring(L, "Timeout already");
      return 2;
    case Until::kFailedState:
      lua_pushnil(L);
      lua_pushstring(L, "Error already");
      return 2;
    case Until::kReading:
      break;
  }
  // Run and Wait work on the socket at index 1.
  lua_settop(L, 0);
  lua_pushvalue(L, lua_upvalueindex(1));
  Op *op = NewOp(L, kRecvUntil);
  op->until = u;
  op->pattern = lua_tostring(L, lua_upvalueindex(2));
  op->size = size;
  if (op->fd < 0) {
    delete op;
    return InputError(L);
  }
  return Run(L, op);
}

int ReceiveUntil(lua_State *L) {
  int n = lua_gettop(L);
  if (n < 2) {
    lua_pushnil(L);
    lua_pushfstring(L, "expecting 2 arguments, but got %d", n);
    return 2;
  }
  CheckSocket(L);
  if (lua_type(L, 2) != LUA_TSTRING && lua_type(L, 2) != LUA_TNUMBER) return 0;
  lua_settop(L, 2);
  lua_tostring(L, 2);  // a number pattern becomes its text
  if (lua_objlen(L, 2) == 0) return 0;
  Until *u = static_cast<Until *>(lua_newuserdata(L, sizeof(Until)));
  memset(u, 0, sizeof *u);
  u->status = Until::kReading;
  lua_pushcclosure(L, olx_guarded<UntilIterator>, 3);
  return 1;
}

int Peek(lua_State *L) {
  CheckSocket(L);
  pollfd p{GetSlot(L, 1, kFd), POLLIN, 0};
  int n = poll(&p, 1, 0);
  if (n < 0) {
    lua_pushinteger(L, -1);
    return 1;
  }
  if (n == 0) return 0;
  lua_pushinteger(L, n);
  return 1;
}

// Drops the pending operation kept in one slot (its coroutine stays parked).
void DropOp(lua_State *L, int t, int slot) {
  lua_rawgeti(L, t, slot);
  Op *op = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? static_cast<Op *>(lua_touserdata(L, -1)) : nullptr;
  lua_pop(L, 1);
  if (op == nullptr) return;
  tovu_del_fd(L, op->fd, op->side());
  if (op->timer >= 0) tovu_del_timer(L, op->timer);
  delete op;
  SetSlot(L, t, slot, -1);
}

// Closes the socket at index t; false when the close failed.
bool CloseSocketAt(lua_State *L, int t) {
  DropOp(L, t, kWriteOp);
  DropOp(L, t, kReadOp);
  DropOp(L, t, kAcceptOp);
  DropBoundFile(L, t);
  int fd = GetSlot(L, t, kFd);
  int ref = GetSlot(L, t, kRef);
  if (ref >= 0) luaL_unref(L, LUA_REGISTRYINDEX, ref);
  for (int s = kTimeout; s <= kKind; ++s) SetSlot(L, t, s, -1);
  SetSlot(L, t, kAcceptCo, -1);
  if (fd < 0) return true;
  shutdown(fd, SHUT_RDWR);
  return close(fd) == 0;
}

void ClosePushedSocket(lua_State *L, int t) { CloseSocketAt(L, t); }

int Close(lua_State *L) {
  int n = lua_gettop(L);
  if (n != 1) {
    lua_pushnil(L);
    lua_pushfstring(L, "expecting 1 arguments, but got %d", n);
    return 2;
  }
  CheckSocket(L);
  lua_pushboolean(L, CloseSocketAt(L, 1));
  lua_pushnil(L);
  return 2;
}

int NewTcp(lua_State *L) {
  NewSocket(L, kTcp, -1);
  return 1;
}

int NewUdp(lua_State *L) {
  NewSocket(L, kUdp, -1);
  return 1;
}

const luaL_Reg kTcpMethods[] = {
    {"bind", olx_guarded<Bind>},         {"listen", olx_guarded<Listen>},
    {"accept", olx_guarded<Accept>},     {"connect", olx_guarded<Connect>},
    {"send", olx_guarded<Send>},         {"receive", olx_guarded<Receive>},
    {"peek", olx_guarded<Peek>},         {"receiveuntil", olx_guarded<ReceiveUntil>},
    {"close", olx_guarded<Close>},       {"settimeout", olx_guarded<SetTimeout>},
    {"setoption", olx_guarded<SetOption>}, {nullptr, nullptr},
};

const luaL_Reg kUdpMethods[] = {
    {"setsockname", olx_guarded<Bind>}, {"setpeername", olx_guarded<Connect>},
    {"send", olx_guarded<Send>},        {"receive", olx_guarded<Receive>},
    {"close", olx_guarded<Close>},      {"settimeout", olx_guarded<SetTimeout>},
    {nullptr, nullptr},
};

void RegisterMethods(lua_State *L, void *key, const luaL_Reg *methods) {
  lua_pushlightuserdata(L, key);
  lua_newtable(L);
  luaL_register(L, nullptr, methods);
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, "__index");
  lua_rawset(L, LUA_REGISTRYINDEX);
}

const char kConnectChunk[] =
    "local tcp = ...\n"
    "return function(...)\n"
    "  local sock = tcp()\n"
    "  local ok, err = sock:connect(...)\n"
    "  if not ok then return nil, err end\n"
    "  return sock\n"
    "end\n";

}  // namespace

int tovu_unix_path(const char *name, std::string *path) {
  if (name == nullptr) return -1;
  if (strncmp(name, "unix:", 5) == 0) name += 5;
  if (*name == '\0' || strchr(name, '/') != nullptr || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
    return -1;
  const char *base = getenv("TMPDIR");
  if (base == nullptr || *base != '/') base = "/tmp";
  char owner[32];
  snprintf(owner, sizeof owner, "/orlix-%u", static_cast<unsigned>(geteuid()));
  std::string dir = std::string(base) + owner;
  mkdir(dir.c_str(), 0700);
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    return -1;
  *path = dir + "/" + name;
  return path->size() < sizeof(sockaddr_un::sun_path) ? 0 : -1;
}

void tovu_socket_open(lua_State *L) {
  RegisterMethods(L, &kTcpMeta, kTcpMethods);
  RegisterMethods(L, &kUdpMeta, kUdpMethods);
  lua_pushlightuserdata(L, &kBoundFileMeta);
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, olx_guarded<BoundFileGc>);
  lua_setfield(L, -2, "__gc");
  lua_rawset(L, LUA_REGISTRYINDEX);
  lua_createtable(L, 0, 3);
  lua_pushcfunction(L, olx_guarded<NewTcp>);
  lua_setfield(L, -2, "tcp");
  lua_pushcfunction(L, olx_guarded<NewUdp>);
  lua_setfield(L, -2, "udp");
  if (luaL_loadbuffer(L, kConnectChunk, sizeof kConnectChunk - 1, "=tovu.socket.connect") == 0) {
    lua_pushcfunction(L, olx_guarded<NewTcp>);
    lua_call(L, 1, 1);
    lua_setfield(L, -2, "connect");
  } else {
    lua_pop(L, 1);
  }
}
