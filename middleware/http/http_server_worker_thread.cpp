// The HTTP engine's worker thread: one thread accepts and serves every
// connection over non-blocking sockets watched with one readiness set
// (epoll: listeners, the wake-up socket and every active connection).
//
// Each cycle waits up to 10 ms, drains the wake-up socket, accepts, and then
// takes a turn on each connection that needs one: its socket is ready, an
// application thread changed it (the turn list, see HTTP_WakeWorker), or the
// worker's own last turn left it with something to do. A turn reads, writes
// at most once, advances the connection's state machine and closes it when
// it is done, idle or gone. Every connection gets a turn when a wait times
// out and once a second (idle deadlines). Events reach the application
// through one callback, raised with no engine lock held. The worker holds a
// connection's own lock only while it works on that connection, and not
// around socket calls, so that the application's threads answering other
// connections never wait for it.
#include <netinet/tcp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "middleware/http/http_server_internal.h"
#include "middleware/http/os_adapter.h"
#include "runtime/com_spin.h"
#include "shell/trace.h"

namespace {

using Lock = std::unique_lock<HTTP_Mutex>;

constexpr int kPollTimeoutMs = 10;
constexpr u32 kWakeDrainBytes = 256;
// Queued pieces written by one call (a reply's header block and its body).
constexpr int kWriteIov = 16;
// Write calls per turn of a connection.
constexpr int kWriteRounds = 4;
// Idle time (monotonic seconds) after which a connection without a request
// may be evicted for a newcomer: two ticks, so at least one whole second.
constexpr u64 kEvictMinIdleSeconds = 2;
// A request header must be whole this long after its first byte: a client
// that sends it a byte at a time cannot hold its connection for longer.
constexpr u64 kHeaderDeadlineSeconds = 10;
// How long the worker watches for the end of another thread's write.
constexpr u32 kWriterWatchUs = 20;

// What a readiness event names: the wake-up socket, a listener (its socket)
// or a connection (its socket and id, so that an event of a socket closed
// in the same cycle is told apart from its record's next connection).
constexpr u64 kWakeKey = 1ull << 63;
constexpr u64 kListenKey = 1ull << 62;
u64 ConnKey(const QMW_HTTP_S_CONNECTION* c) {
  return (static_cast<u64>(static_cast<u32>(c->lSocket)) << 32) | c->ulConnectionId;
}

u32 ToEpoll(short ev) { return ((ev & POLLIN) ? EPOLLIN : 0u) | ((ev & POLLOUT) ? EPOLLOUT : 0u); }
short FromEpoll(u32 ev) {
  return static_cast<short>(((ev & EPOLLIN) ? POLLIN : 0) | ((ev & EPOLLOUT) ? POLLOUT : 0) |
                            ((ev & EPOLLERR) ? POLLERR : 0) | ((ev & EPOLLHUP) ? POLLHUP : 0));
}

// Adds a socket to the readiness set or changes what it is watched for.
bool Watch(int ep, int op, i32 fd, u32 events, u64 key) {
  struct epoll_event e {};
  e.events = events;
  e.data.u64 = key;
  return OS_ADAPTER_EpollCtl(ep, op, fd, &e) == 0;
}

void Unwatch(QMW_HTTP_S_SERVER* s, i32 fd) {
  if (s->lEpollFd >= 0 && fd >= 0) OS_ADAPTER_EpollCtl(s->lEpollFd, EPOLL_CTL_DEL, fd, nullptr);
}

long TcpRead(QMW_HTTP_S_CONNECTION* c, void* buf, u32 len) { return OS_ADAPTER_Recv(c->lSocket, buf, len, 0); }

long TcpWrite(QMW_HTTP_S_CONNECTION* c, const void* buf, u32 len) {
  return OS_ADAPTER_Send(c->lSocket, buf, len, MSG_NOSIGNAL);
}

long TcpWritev(QMW_HTTP_S_CONNECTION* c, const struct iovec* iov, int count) {
  struct msghdr msg {};
  msg.msg_iov = const_cast<struct iovec*>(iov);
  msg.msg_iovlen = static_cast<size_t>(count);
  return OS_ADAPTER_SendMsg(c->lSocket, &msg, MSG_NOSIGNAL);
}

long TcpSendfile(QMW_HTTP_S_CONNECTION* c, i32 fd, u64 offset, u64 length) {
  off_t off = static_cast<off_t>(offset);
  return OS_ADAPTER_SendFile(c->lSocket, fd, &off, length);
}

void TcpClose(QMW_HTTP_S_CONNECTION* c) {
  if (c->lSocket == -1) return;
  OS_ADAPTER_Shutdown(c->lSocket, SHUT_RDWR);
  OS_ADAPTER_Close(c->lSocket);
  c->lSocket = -1;
}

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }
bool WouldBlock() { return WouldBlock(errno); }

// The clock read once per cycle (after the wait): deadlines count whole
// seconds, and a cycle lasts a few milliseconds.
thread_local u64 t_ullCycleNow = 0;

void Touch(QMW_HTTP_S_CONNECTION* c) { c->ulDeadline = t_ullCycleNow + HTTP_IdleTimeout(); }

// Starts the clock of a request header with its first byte and stops it once
// the header is whole (the request then runs) or nothing is pending.
void NoteHeaderClock(QMW_HTTP_S_CONNECTION* c) {
  if (c->enConnectionState == QMW_HTTP_CONN_READ_HEADER && HTTP_BufUnread(c->stInBuf) != 0) {
    if (!c->bHeaderPending) {
      c->bHeaderPending = 1;
      c->ulSendSince = t_ullCycleNow;
    }
  } else {
    c->bHeaderPending = 0;
  }
}

bool HeaderOverdue(const QMW_HTTP_S_CONNECTION* c) {
  return c->bHeaderPending && t_ullCycleNow >= c->ulSendSince + kHeaderDeadlineSeconds;
}

// Only the worker removes output, so "something is queued" stays true until
// it writes it; output queued meanwhile is seen by the next look.
bool OutEmpty(const QMW_HTTP_S_CONNECTION* c) { return c->ulOutNodeCount.load(std::memory_order_acquire) == 0; }

// Passes an event to the application: only for authorised connections, and
// in state 4 only events 4 and 5. The connection's lock is released meanwhile.
void RaiseEvent(QMW_HTTP_S_SERVER* s, QMW_HTTP_S_CONNECTION* c, u32 ev, Lock& lk) {
  if (!c->bIsAuthorized || s->pfnEventCallback == nullptr) return;
  if (c->enConnectionState == QMW_HTTP_CONN_CLOSING && ev != QMW_HTTP_EVENT_CONNECTION_CLOSE &&
      ev != QMW_HTTP_EVENT_SEND_COMPLETE) {
    return;
  }
  u32 id = c->ulConnectionId;
  lk.unlock();
  s->pfnEventCallback(id, ev);
  lk.lock();
}

bool Closing(const QMW_HTTP_S_CONNECTION* c) { return c->enConnectionState == QMW_HTTP_CONN_CLOSING; }

void Fail(QMW_HTTP_S_CONNECTION* c, u32 status, const char* reason) {
  c->enConnectionState = QMW_HTTP_CONN_CLOSING;
  HTTP_SendErrorResponse(c, status, reason, nullptr);
}

// The application answered event 1 or 2 without making room: the body cannot
// be delivered, so the request is refused instead of stalling until the idle
// time-out.
void RefuseBody(QMW_HTTP_S_CONNECTION* c) {
  TRACE_ERROR(g_ucQmwHttpTraceLevel, "conn %u: no room for the request body\n", c->ulConnectionId);
  c->enConnectionState = QMW_HTTP_CONN_CLOSING;
  if (c->bIsSentResponse) return;
  delete c->pstResponse;
  c->pstResponse = nullptr;
  HTTP_SendErrorResponse(c, 413, "Request Entity Too Large", nullptr);
}

void MoveUnreadToFront(QMW_HTTP_S_BUFFER* b) {
  if (b->ulStart == 0) return;
  u32 n = HTTP_BufUnread(*b);
  memmove(b->pucData, b->pucData + b->ulStart, n);
  b->ulStart = 0;
  b->ulEnd = n;
}

void StartRequest(QMW_HTTP_S_SERVER* s, QMW_HTTP_S_CONNECTION* c, Lock& lk);

// Moves body bytes that arrived with the header into the application's
// buffers, then reports the request complete when the body is whole.
void BodyFirstPart(QMW_HTTP_S_SERVER* s, QMW_HTTP_S_CONNECTION* c, Lock& lk) {
  u32 total = HTTP_MsgGetContentLength(c->pstRequest);
  if (total == 0) {
    c->enConnectionState = QMW_HTTP_CONN_REQUEST_DONE;
  } else {
    u32 unread = HTTP_BufUnread(c->stInBuf);
    u32 take;
    if (total > unread) {
      c->enConnectionState = QMW_HTTP_CONN_READ_BODY;
      take = unread;
    } else {
      c->enConnectionState = QMW_HTTP_CONN_REQUEST_DONE;
      take = total;
    }
    while (take > 0) {
      if (c->stBodyBuf.pucData == nullptr) {
        RaiseEvent(s, c, QMW_HTTP_EVENT_NEED_BUFFER, lk);
        if (Closing(c)) return;
        if (c->stBodyBuf.pucData == nullptr) return RefuseBody(c);
        continue;
      }
      u32 room = HTTP_BufRoom(c->stBodyBuf);
      u32 n = room > take ? take : room;
      memcpy(c->stBodyBuf.pucData + c->stBodyBuf.ulEnd, c->stInBuf.pucData + c->stInBuf.ulStart, n);
      c->stBodyBuf.ulEnd += n;
      HTTP_BufConsume(&c->stInBuf, n);
      c->ulReceivedBytes += n;
      take -= n;
      if (room <= n) {
        RaiseEvent(s, c, QMW_HTTP_EVENT_BUFFER_FULL, lk);
        if (Closing(c)) return;
        if (take > 0 && (c->stBodyBuf.pucData == nullptr || HTTP_BufRoom(c->stBodyBuf) == 0)) return RefuseBody(c);
      }
    }
  }
  if (HTTP_BufUnread(c->stInBuf) != 0) MoveUnreadToFront(&c->stInBuf);
  if (c->enConnectionState == QMW_HTTP_CONN_REQUEST_DONE) RaiseEvent(s, c, QMW_HTTP_EVENT_DATA_COMPLETE, lk);
}

// Body bytes read from the socket in state 1.
void ReadBody(QMW_HTTP_S_SERVER* s, QMW_HTTP_S_CONNECTION* c, Lock& lk) {
  u32 total = HTTP_MsgGetContentLength(c->pstRequest);
  if (c->ulReceivedBytes >= total) {
    c->enConnectionState = QMW_HTTP_CONN_REQUEST_DONE;
    RaiseEvent(s, c, QMW_HTTP_EVENT_DATA_COMPLETE, lk);
    return;
  }
  if (c->stBodyBuf.pucData == nullptr) {
    RaiseEvent(s, c, QMW_HTTP_EVENT_NEED_BUFFER, lk);
    if (Closing(c)) return;
    if (c->stBodyBuf.pucData == nullptr) return RefuseBody(c);
  }
  if (HTTP_BufRoom(c->stBodyBuf) == 0) {
    RaiseEvent(s, c, QMW_HTTP_EVENT_BUFFER_FULL, lk);
    if (Closing(c)) return;
    if (c->stBodyBuf.pucData == nullptr || HTTP_BufRoom(c->stBodyBuf) == 0) return RefuseBody(c);
  }
  u32 want = total - c->ulReceivedBytes;
  u32 room = HTTP_BufRoom(c->stBodyBuf);
  if (want > room) want = room;
  long n = c->pstIoClass->read(c, c->stBodyBuf.pucData + c->stBodyBuf.ulEnd, want);
  if (n > 0) {
    c->stBodyBuf.ulEnd += static_cast<u32>(n);
    c->ulReceivedBytes += static_cast<u32>(n);
  } else if (n == 0) {
    c->bIsPeerClosed = 1;
    c->enConnectionState = QMW_HTTP_CONN_CLOSING;
    return;
  } else {
    if (!WouldBlock()) c->enConnectionState = QMW_HTTP_CONN_CLOSING;
    return;
  }
  if (c->ulReceivedBytes >= total) {
    c->enConnectionState = QMW_HTTP_CONN_REQUEST_DONE;
    RaiseEvent(s, c, QMW_HTTP_EVENT_DATA_COMPLETE, lk);
  }
}

// A readable socket.
void ReadSocket(QMW_HTTP_S_SERVER* s, QMW_HTTP_S_CONNECTION* c, Lock& lk) {
  u32 state = c->enConnectionState;
  if (state == QMW_HTTP_CONN_READ_BODY) {
    ReadBody(s, c, lk);
  } else if (state != QMW_HTTP_CONN_CLOSING && HTTP_BufRoom(c->stInBuf) != 0) {
    // The header buffer is the worker's alone.
    lk.unlock();
    long n = c->pstIoClass->read(c, c->stInBuf.pucData + c->stInBuf.ulEnd, HTTP_BufRoom(c->stInBuf));
    const int err = errno;
    lk.lock();
    if (n > 0) {
      c->stInBuf.ulEnd += static_cast<u32>(n);
    } else if (n == 0) {
      // The peer shut its sending side only: it still reads what it asked
      // for. Requests already received are served and their output sent;
      // the connection closes once no request is left (PeerDone).
      c->bIsPeerClosed = 1;
    } else if (!WouldBlock(err)) {
      c->enConnectionState = QMW_HTTP_CONN_CLOSING;
    }
  }
  Touch(c);
}

// What one write call takes from the front of the output: up to kWriteIov
// memory pieces, or one run of byte ranges of the same file that follow each
// other in it.
struct WriteBatch {
  struct iovec iov[kWriteIov];
  int count = 0;
  QMW_HTTP_S_FILE* file = nullptr;
  u64 fileOffset = 0;
  u64 offered = 0;
};

void GatherOutput(QMW_HTTP_S_CONNECTION* c, WriteBatch* b) {
  std::lock_guard<OS_ADAPTER_Mutex> out(c->stOutLock);
  for (const QMW_HTTP_S_OUT_NODE& node : c->stOutList) {
    const u32 unread = HTTP_BufUnread(node.stBuf);
    if (node.pstFile != nullptr) {
      const u64 at = node.ullFileOffset + node.stBuf.ulStart;
      if (b->count != 0 || (b->file != nullptr && (node.pstFile != b->file || at != b->fileOffset + b->offered))) break;
      if (b->file == nullptr) {
        b->file = node.pstFile;
        b->fileOffset = at;
      }
    } else {
      if (b->file != nullptr || b->count == kWriteIov) break;
      b->iov[b->count].iov_base = node.stBuf.pucData + node.stBuf.ulStart;
      b->iov[b->count].iov_len = unread;
      ++b->count;
    }
    b->offered += unread;
  }
}

// One write call for a gathered batch; -1 with errno set on failure.
long WriteBatchOut(QMW_HTTP_S_CONNECTION* c, const WriteBatch& b) {
  if (b.file != nullptr) {
    long n = c->pstIoClass->sendfile(c, b.file->lFd, b.fileOffset, b.offered);
    // The file ends before its queued range: that range can never go out.
    if (n == 0) {
      n = -1;
      errno = EIO;
    }
    return n;
  }
  return b.count == 1 ? c->pstIoClass->write(c, b.iov[0].iov_base, static_cast<u32>(b.iov[0].iov_len))
                      : c->pstIoClass->writev(c, b.iov, b.count);
}

// Takes the result of a write off the front of the output (caller holds the
// record's lock): written pieces are retired, a failed socket closes and its
// output is discarded. True when the write emptied the output.
bool ConsumeWritten(QMW_HTTP_S_CONNECTION* c, long n, int err) {
  std::lock_guard<OS_ADAPTER_Mutex> out(c->stOutLock);
  if (n < 0) {
    if (!WouldBlock(err)) {
      c->enConnectionState = QMW_HTTP_CONN_CLOSING;
      HTTP_DiscardOutput(c);
    }
    return false;
  }
  u32 left = static_cast<u32>(n);
  bool removed = false;
  while (!c->stOutList.empty()) {
    QMW_HTTP_S_OUT_NODE& node = c->stOutList.front();
    u32 step = HTTP_BufUnread(node.stBuf) < left ? HTTP_BufUnread(node.stBuf) : left;
    node.stBuf.ulStart += step;
    node.ulWritten += step;
    left -= step;
    if (node.stBuf.ulStart < node.stBuf.ulEnd) break;
    HTTP_RetireFrontNode(c);
    c->ulOutNodeCount--;
    removed = true;
  }
  if (removed) c->stOutDrained.notify_all();
  return removed && c->stOutList.empty();
}

// One write of a gathered batch made without the record's lock, which is
// held on entry and on return (bWriting keeps every other writer off the
// output meanwhile, so its pieces stay valid), and its result taken off the
// output. The bytes written or -1; *emptied when the output is now empty.
template <typename Lockable>
long WriteUnlocked(QMW_HTTP_S_CONNECTION* c, const WriteBatch& b, Lockable& lock, bool* emptied) {
  c->bWriting = 1;
  lock.unlock();
  const long n = WriteBatchOut(c, b);
  const int err = errno;
  lock.lock();
  c->bWriting = 0;
  c->stWriteDone.notify_all();
  *emptied = ConsumeWritten(c, n, err);
  return n;
}

// Writes of the queued output, as long as each takes all it is offered (at
// most kWriteRounds): header block and file ranges go out in one turn.
void WriteSocket(QMW_HTTP_S_SERVER* s, QMW_HTTP_S_CONNECTION* c, Lock& lk) {
  bool drained = false;
  for (int round = 0; round < kWriteRounds && !drained; ++round) {
    WriteBatch b;
    GatherOutput(c, &b);
    if (b.offered == 0) break;
    bool emptied = false;
    const long n = WriteUnlocked(c, b, lk, &emptied);
    drained = emptied && c->enConnectionState == QMW_HTTP_CONN_REQUEST_DONE;
    Touch(c);
    if (n < 0 || static_cast<u64>(n) < b.offered) break;
  }
  if (drained) RaiseEvent(s, c, QMW_HTTP_EVENT_OUTPUT_DRAINED, lk);
}

void ResetForNextRequest(QMW_HTTP_S_CONNECTION* c) {
  c->enConnectionState = QMW_HTTP_CONN_READ_HEADER;
  c->bIsSentResponse = 0;
  Touch(c);
  c->stBodyBuf.ulStart = c->stBodyBuf.ulEnd = 0;
  c->ulReceivedBytes = 0;
  delete c->pstRequest;
  c->pstRequest = nullptr;
  HTTP_RetireResponse(c);
}

// A closing connection whose response went out hears event 5 once, before
// event 4: also when the reply was written by the thread that made it, in
// the very turn that closes the connection.
void RaiseSentBeforeClose(QMW_HTTP_S_SERVER* s, QMW_HTTP_S_CONNECTION* c, Lock& lk) {
  if (!c->bIsSentResponse) return;
  c->bIsSentResponse = 0;
  RaiseEvent(s, c, QMW_HTTP_EVENT_SEND_COMPLETE, lk);
}

// Advances the state machine once per cycle.
void ProcessConnection(QMW_HTTP_S_SERVER* s, QMW_HTTP_S_CONNECTION* c, Lock& lk) {
  u32 state = c->enConnectionState;
  if (state == QMW_HTTP_CONN_KEEP && OutEmpty(c)) {
    if (c->bIsSentResponse) RaiseEvent(s, c, QMW_HTTP_EVENT_SEND_COMPLETE, lk);
    if (c->enConnectionState != QMW_HTTP_CONN_KEEP) return;  // stopped from the event
    ResetForNextRequest(c);
    if (HTTP_BufUnread(c->stInBuf) != 0) StartRequest(s, c, lk);
  } else if (state == QMW_HTTP_CONN_CLOSING && OutEmpty(c)) {
    RaiseSentBeforeClose(s, c, lk);
  } else if (state == QMW_HTTP_CONN_READ_HEADER && HTTP_BufUnread(c->stInBuf) != 0) {
    StartRequest(s, c, lk);
  }
}

// Closes the connection and returns its record to the free list. A thread
// still writing its reply (its one non-blocking socket call) is waited for
// first: the pieces it sends and the socket stay valid until it is done.
void CloseConnection(QMW_HTTP_S_SERVER* s, QMW_HTTP_S_CONNECTION* c, Lock& lk) {
  while (c->bWriting) c->stWriteDone.wait_for(lk, 1000, [c] { return c->bWriting == 0; });
  Unwatch(s, c->lSocket);
  if (c->pstIoClass != nullptr) {
    c->pstIoClass->close(c);
  } else if (c->lSocket != -1) {
    OS_ADAPTER_Close(c->lSocket);
    c->lSocket = -1;
  }
  c->enConnectionState = QMW_HTTP_CONN_CLOSING;
  RaiseEvent(s, c, QMW_HTTP_EVENT_CONNECTION_CLOSE, lk);
  if (!c->bActive) {
    TRACE_ERROR(g_ucQmwHttpTraceLevel, "conn %u not active (0x%x)\n", c->ulConnectionId, QMW_HTTP_ERR_CONN_NOT_LISTED);
    return;
  }
  {
    std::lock_guard<HTTP_Mutex> instance(s->stInstanceLock);
    HTTP_ListRemove(&s->stActiveList, &c->stLink);
  }
  c->bActive = 0;
  if (c->bAwaitsReply) {
    c->bAwaitsReply = 0;
    s->ulAwaitingReplies--;
  }
  c->bTosSet = 0;
  c->pstWorker = nullptr;
  c->ulLocalAddr = c->ulLocalPort = c->ulRemoteAddr = c->ulRemotePort = 0;
  c->enConnectionState = QMW_HTTP_CONN_READ_HEADER;
  c->enAuthMode = QMW_HTTP_AUTH_NONE;
  c->bIsPeerClosed = 0;
  c->bIsAuthorized = 0;
  c->ulDeadline = 0;
  c->bHeaderPending = 0;
  OS_ADAPTER_Free(c->pszNonce);
  c->pszNonce = nullptr;
  c->ulUserWord = 0;
  c->bIsSentResponse = 0;
  memset(c->szAuthUser, 0, sizeof(c->szAuthUser));
  memset(c->szAuthPassword, 0, sizeof(c->szAuthPassword));
  {
    std::lock_guard<OS_ADAPTER_Mutex> out(c->stOutLock);
    HTTP_DiscardOutput(c);
  }
  c->stInBuf.ulStart = c->stInBuf.ulEnd = 0;
  c->stBodyBuf = QMW_HTTP_S_BUFFER{nullptr, 0, 0, 0};
  c->ulReceivedBytes = 0;
  c->pstIoClass = nullptr;
  c->lSocket = -1;
  c->ulWaitEvents = 0;
  delete c->pstRequest;
  c->pstRequest = nullptr;
  delete c->pstResponse;
  c->pstResponse = nullptr;
  c->stValueList.clear();
  std::lock_guard<OS_ADAPTER_Mutex> freeLock(s->stFreeLock);
  HTTP_ListAppend(&s->stFreeList, &c->stLink);
}

// Request start: find, parse, validate and authorise the next header block.
void StartRequest(QMW_HTTP_S_SERVER* s, QMW_HTTP_S_CONNECTION* c, Lock& lk) {
  if (!c->bIsAuthorized && s->pfnRawInputHook != nullptr) {
    i32 sock = c->lSocket;
    const u8* data = c->stInBuf.pucData + c->stInBuf.ulStart;
    u32 count = HTTP_BufUnread(c->stInBuf);
    lk.unlock();
    u32 taken = s->pfnRawInputHook(sock, data, count);
    lk.lock();
    if (taken != 0) {
      // The socket is the hook's now: it leaves the readiness set.
      Unwatch(s, sock);
      c->lSocket = -1;
      c->enConnectionState = QMW_HTTP_CONN_CLOSING;
      return;
    }
  }
  MoveUnreadToFront(&c->stInBuf);
  u32 unread = HTTP_BufUnread(c->stInBuf);
  i32 end = HTTP_FindHeaderEnd(c->stInBuf.pucData, unread);
  if (end == 0) {
    if (HTTP_BufRoom(c->stInBuf) != 0) return;
    HTTP_BufConsume(&c->stInBuf, unread);
    return Fail(c, 400, nullptr);
  }
  if (end < 0 || static_cast<u32>(end) < HTTP_MIN_HEADER_BLOCK) {
    HTTP_BufConsume(&c->stInBuf, unread);
    return Fail(c, 400, nullptr);
  }
  QMW_HTTP_S_REQUEST* req = new (std::nothrow) QMW_HTTP_S_REQUEST{};
  if (req == nullptr) return Fail(c, 500, nullptr);
  u32 rc = HTTP_MsgParseRequest(req, reinterpret_cast<const char*>(c->stInBuf.pucData), static_cast<u32>(end));
  HTTP_BufConsume(&c->stInBuf, static_cast<u32>(end));
  if (rc != QMW_HTTP_OK) {
    delete req;
    return Fail(c, rc == QMW_HTTP_ERR_NOMEM ? 500 : 400, nullptr);
  }
  u32 status = HTTP_MsgCheckRequest(req);
  if (status != 0) {
    delete req;
    return Fail(c, status, nullptr);
  }
  req->ulHeaderLength = static_cast<u32>(end);
  delete c->pstRequest;
  c->pstRequest = req;
  if (!c->bIsAuthorized) {
    if (s->pfnRequestHook != nullptr) {
      u32 id = c->ulConnectionId;
      lk.unlock();
      s->pfnRequestHook(id);
      lk.lock();
      if (Closing(c)) return;
    }
    HTTP_AuthenticateRequest(c);
    if (!c->bIsAuthorized) return;
  }
  s->ulRequestCount++;
  c->enConnectionState = QMW_HTTP_CONN_READ_BODY;
  c->ulSendSince = t_ullCycleNow;
  RaiseEvent(s, c, QMW_HTTP_EVENT_HEADER_COMPLETE, lk);
  if (Closing(c)) return;
  BodyFirstPart(s, c, lk);
}

// A peer that stopped sending has nothing more to wait for once no request
// is being answered: between requests, or mid-header or mid-body (neither
// can complete).
bool PeerDone(const QMW_HTTP_S_CONNECTION* c) {
  return c->bIsPeerClosed &&
         (c->enConnectionState == QMW_HTTP_CONN_READ_HEADER || c->enConnectionState == QMW_HTTP_CONN_READ_BODY);
}

short WantedEvents(QMW_HTTP_S_CONNECTION* c) {
  short ev = 0;
  u32 state = c->enConnectionState;
  if (!c->bIsPeerClosed &&
      (state == QMW_HTTP_CONN_READ_BODY || (state != QMW_HTTP_CONN_CLOSING && HTTP_BufRoom(c->stInBuf) != 0))) {
    ev |= POLLIN;
  }
  if (state != QMW_HTTP_CONN_READ_HEADER && !OutEmpty(c)) ev |= POLLOUT;
  return ev;
}

// The application kept or stopped the connection after the worker's last
// turn on it, with nothing left to write: the next cycle must not wait for
// a socket to finish the request.
bool WantsTurn(QMW_HTTP_S_CONNECTION* c) {
  return (c->enConnectionState == QMW_HTTP_CONN_KEEP || c->enConnectionState == QMW_HTTP_CONN_CLOSING) && OutEmpty(c);
}

// How fast a connection sends its request: the bytes of the header it is
// sending, or of the body that follows it, over the seconds since they began
// (at least one); or nothing over the time it has been quiet between
// requests.
struct SendRate {
  u64 ulBytes;
  u64 ulSeconds;
  // Sends slower than o; between quiet ones the one quiet longest.
  bool SlowerThan(const SendRate& o) const {
    const u64 a = ulBytes * o.ulSeconds, b = o.ulBytes * ulSeconds;
    return a != b ? a < b : ulBytes == 0 && ulSeconds > o.ulSeconds;
  }
};

// Every record is taken: the connection that sends its request slowest
// gives its record up, so that neither idle connections nor ones that send
// a header or a body a byte at a time can starve new clients. A quiet one
// qualifies after a moment (a newcomer has not sent its request yet), one in
// the middle of a header or body at once. A request that is whole (with the
// application, or being answered) is never cut.
// Returns the freed record, or null when every connection is busy (the
// newcomer is then refused).
QMW_HTTP_S_CONNECTION* EvictSlowest(QMW_HTTP_S_SERVER* s) {
  const u64 now = HTTP_NowSeconds();
  const u64 timeout = HTTP_IdleTimeout();
  QMW_HTTP_S_CONNECTION* victim = nullptr;
  SendRate slowest{0, 0};
  for (QMW_HTTP_S_CONNECTION* c = HTTP_ListFirst(&s->stActiveList); c != nullptr;
       c = HTTP_ListNext(&s->stActiveList, &c->stLink)) {
    std::lock_guard<HTTP_Mutex> record(c->stLock);
    const u32 state = c->enConnectionState;
    if (c->bWriting || (state != QMW_HTTP_CONN_READ_HEADER && state != QMW_HTTP_CONN_READ_BODY) || !OutEmpty(c))
      continue;
    SendRate rate{0, 0};
    const u64 seconds = now > c->ulSendSince ? now - c->ulSendSince : 1;
    if (state == QMW_HTTP_CONN_READ_BODY) {
      rate = {c->ulReceivedBytes, seconds};
    } else if (c->bHeaderPending) {
      rate = {HTTP_BufUnread(c->stInBuf), seconds};
    } else {
      const u64 lastActive = c->ulDeadline > timeout ? c->ulDeadline - timeout : 0;
      if (now < lastActive + kEvictMinIdleSeconds) continue;
      rate = {0, now - lastActive};
    }
    if (victim == nullptr || rate.SlowerThan(slowest)) {
      victim = c;
      slowest = rate;
    }
  }
  if (victim == nullptr) return nullptr;
  TRACE_DEBUG(g_ucQmwHttpTraceLevel, "connection limit reached, conn %u (%llu bytes in %llu s) evicted\n",
              victim->ulConnectionId, static_cast<unsigned long long>(slowest.ulBytes),
              static_cast<unsigned long long>(slowest.ulSeconds));
  {
    Lock lk(victim->stLock);
    CloseConnection(s, victim, lk);
  }
  std::lock_guard<OS_ADAPTER_Mutex> freeLock(s->stFreeLock);
  QMW_HTTP_S_CONNECTION* c = HTTP_ListFirst(&s->stFreeList);
  if (c != nullptr) HTTP_ListRemove(&s->stFreeList, &c->stLink);
  return c;
}

// The application has the request and has not answered yet.
bool AwaitsReply(const QMW_HTTP_S_CONNECTION* c) {
  return c->enConnectionState == QMW_HTTP_CONN_REQUEST_DONE && OutEmpty(c);
}

// Waits on the readiness set. With replies due from the application's
// threads (ulReplySpinUs set) and nothing ready, the worker first watches
// its wake state for a while: a reply queued meanwhile is then taken at once
// (0, nothing else ready) without a datagram or a sleep. *timedOut: the
// whole time-out passed with nothing ready.
int WaitForEvents(QMW_HTTP_S_SERVER* s, std::vector<struct epoll_event>& events, int timeoutMs, bool replyDue,
                  bool* timedOut) {
  const int size = static_cast<int>(events.size());
  auto wait = [&](int ms) {
    const int n = OS_ADAPTER_EpollWait(s->lEpollFd, events.data(), size, ms);
    if (n == 0 && ms != 0) *timedOut = true;
    return n;
  };
  const u32 spinUs = s->ulReplySpinUs.load(std::memory_order_relaxed);
  if (timeoutMs == 0 || !replyDue || spinUs == 0) return wait(timeoutMs);
  int n = wait(0);
  if (n != 0) return n;
  u32 state = HTTP_WAKE_POLLING;
  // A datagram is on its way already: the wait returns at once.
  if (!s->ulWakeState.compare_exchange_strong(state, HTTP_WAKE_SPINNING)) return wait(timeoutMs);
  COM_SpinUntil([s] { return s->ulWakeState.load(std::memory_order_acquire) != HTTP_WAKE_SPINNING; }, spinUs);
  state = HTTP_WAKE_SPINNING;
  if (s->ulWakeState.compare_exchange_strong(state, HTTP_WAKE_POLLING)) return wait(timeoutMs);
  return 0;
}

void SleepUnlessStopped(QMW_HTTP_S_WORKER* w, int ms) {
  for (int i = 0; i < ms / 10 && !w->bStop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

const QMW_HTTP_S_IO_CLASS tcp_io_class = {TcpRead, TcpWrite, TcpClose, TcpWritev, TcpSendfile};

bool HTTP_WriteReply(QMW_HTTP_S_CONNECTION* pstConn) {
  QMW_HTTP_S_CONNECTION* c = pstConn;
  const u32 state = c->enConnectionState;
  if (!c->bActive || c->bWriting || c->pstIoClass == nullptr || c->lSocket < 0 || OutEmpty(c)) return false;
  if (state != QMW_HTTP_CONN_KEEP && state != QMW_HTTP_CONN_CLOSING) return false;
  WriteBatch b;
  GatherOutput(c, &b);
  if (b.offered == 0 || b.file != nullptr) return false;
  // Written without the record's lock, as the worker does: the worker's
  // cycle, which looks at every connection, never waits for this write.
  bool emptied = false;
  WriteUnlocked(c, b, c->stLock, &emptied);
  return emptied && c->enConnectionState == QMW_HTTP_CONN_KEEP;
}

void HTTP_TcpAccept(QMW_HTTP_S_WORKER* pstWorker, QMW_HTTP_S_LISTENER* pstListener) {
  QMW_HTTP_S_SERVER* s = pstWorker->pstServer;
  struct sockaddr_in peer {};
  socklen_t len = sizeof(peer);
  int fd = OS_ADAPTER_Accept(pstListener->lSocket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  if (fd < 0) return;
  QMW_HTTP_S_CONNECTION* c = nullptr;
  {
    std::lock_guard<OS_ADAPTER_Mutex> freeLock(s->stFreeLock);
    c = HTTP_ListFirst(&s->stFreeList);
    if (c != nullptr) HTTP_ListRemove(&s->stFreeList, &c->stLink);
  }
  if (c == nullptr) c = EvictSlowest(s);
  if (c == nullptr) {
    // Every record is in use by a busy connection: reset the newcomer.
    struct linger lg {1, 0};
    OS_ADAPTER_SetSockOpt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    OS_ADAPTER_Close(fd);
    TRACE_DEBUG(g_ucQmwHttpTraceLevel, "connection limit reached, reset\n");
    return;
  }
  int one = 1;
  if (OS_ADAPTER_Ioctl(fd, FIONBIO, &one) != 0) {
    OS_ADAPTER_Close(fd);
    std::lock_guard<OS_ADAPTER_Mutex> freeLock(s->stFreeLock);
    HTTP_ListAppend(&s->stFreeList, &c->stLink);
    return;
  }
  // Header block and body go out as separate writes; do not let them wait
  // for each other's acknowledgement.
  OS_ADAPTER_SetSockOpt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  Lock lk(c->stLock);
  c->pstWorker = pstWorker;
  c->ulLocalAddr = pstListener->ulBindAddr;
  c->ulLocalPort = pstListener->ulPort;
  c->ulRemoteAddr = peer.sin_addr.s_addr;
  c->ulRemotePort = ntohs(peer.sin_port);
  c->lSocket = fd;
  c->pstIoClass = &tcp_io_class;
  c->ulOutNodeCount = 0;
  c->bTosSet = 0;
  c->bTurnNoted.store(0);
  c->bTurnAfterWrite = 0;
  c->enConnectionState = QMW_HTTP_CONN_READ_HEADER;
  Touch(c);
  if (HTTP_FindActive(s, c->ulConnectionId) != nullptr) {
    TRACE_ERROR(g_ucQmwHttpTraceLevel, "conn %u already active (0x%x)\n", c->ulConnectionId, QMW_HTTP_ERR_CONN_ACTIVE);
    OS_ADAPTER_Close(fd);
    c->lSocket = -1;
    return;
  }
  c->bActive = 1;
  {
    std::lock_guard<HTTP_Mutex> instance(s->stInstanceLock);
    HTTP_ListAppend(&s->stActiveList, &c->stLink);
  }
  c->ulWaitEvents = ToEpoll(WantedEvents(c));
  if (!Watch(s->lEpollFd, EPOLL_CTL_ADD, fd, c->ulWaitEvents, ConnKey(c))) {
    // A socket the worker cannot watch would never be served.
    TRACE_ERROR(g_ucQmwHttpTraceLevel, "conn %u not watched (%d)\n", c->ulConnectionId, errno);
    CloseConnection(s, c, lk);
  }
}

namespace {

// An application thread writes its reply on the connection, without the
// record's lock, in one socket call. The peer often sends its next request
// as soon as it has that reply, before the call has returned; the worker
// then reads it ahead (ReadsAhead) and leaves the rest to the writer. When
// it cannot (no room to read into, or a turn without readiness), a socket
// that stays readable would have every wait return at once until the writer
// is done: so the worker watches a few microseconds for the end of the
// write (lock held on entry and on return). True when the writer is done.
bool AwaitWriter(QMW_HTTP_S_CONNECTION* c, Lock& lk) {
  lk.unlock();
  COM_SpinUntil([c] { return c->bWriting.load(std::memory_order_acquire) == 0; }, kWriterWatchUs);
  lk.lock();
  return c->bWriting == 0;
}

// A reply is going out and the input buffer has room: the socket may be
// read into it without touching what the writer uses.
bool ReadsAhead(const QMW_HTTP_S_CONNECTION* c) {
  return c->enConnectionState == QMW_HTTP_CONN_KEEP && HTTP_BufRoom(c->stInBuf) != 0;
}

// One cycle's turns: each connection at most once, so that a connection met
// by several reasons is served once per cycle.
struct TurnSet {
  u64 ulCycle = 0;
  std::vector<QMW_HTTP_S_CONNECTION*> stAgain;  // the worker's last turns left work
  std::vector<QMW_HTTP_S_CONNECTION*> stNextAgain;
  std::vector<u32> stListed;  // taken from the turn list
};

// The worker's turn on one connection: read when readable, write queued
// output, advance the state machine, close when done, idle or gone; then
// what the readiness set watches on its socket follows its new state.
void TakeTurn(QMW_HTTP_S_SERVER* s, QMW_HTTP_S_CONNECTION* c, short got, TurnSet& turns) {
  if (c->ulVisitCycle == turns.ulCycle) return;
  Lock lk(c->stLock);
  if (!c->bActive) return;
  const short want = FromEpoll(c->ulWaitEvents);
  const bool readable = (want & POLLIN) && (got & (POLLIN | POLLERR | POLLHUP));
  bool handled = false;
  if (c->bWriting && readable && ReadsAhead(c)) {
    // The peer's next request came while another thread still writes the
    // reply to its last one (the peer often answers before that call has
    // returned): it is read now, which leaves the socket quiet, and the
    // writer asks for the rest of the turn when it is done.
    ReadSocket(s, c, lk);
    handled = true;
    if (c->bWriting) {
      c->bTurnAfterWrite = 1;
      return;
    }
  }
  if (c->bWriting && !AwaitWriter(c, lk)) {
    // The connection is left alone (its socket and output stay as they
    // are) until that thread is done; it asks for a turn then.
    return;
  }
  c->bTurnAfterWrite = 0;
  c->ulVisitCycle = turns.ulCycle;
  bool hangup = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  if (readable && !handled) {
    ReadSocket(s, c, lk);
    handled = true;
  }
  // Output queued since the readiness set last changed is written at once:
  // the socket is nearly always writable, and a full one only says so.
  const bool writable = (want & POLLOUT) ? (got & (POLLOUT | POLLERR | POLLHUP)) != 0
                                         : c->enConnectionState != QMW_HTTP_CONN_READ_HEADER;
  // A thread may have begun writing its reply while the socket was read
  // (the lock is free meanwhile): it keeps the output and asks for a turn
  // when it is done.
  if (writable && !c->bWriting && !OutEmpty(c)) {
    WriteSocket(s, c, lk);
    handled = true;
  }
  // The peer is gone while we neither read nor write: nothing can reach it.
  if (hangup && !handled) c->enConnectionState = QMW_HTTP_CONN_CLOSING;
  ProcessConnection(s, c, lk);
  NoteHeaderClock(c);
  if (HeaderOverdue(c)) {
    TRACE_DEBUG(g_ucQmwHttpTraceLevel, "conn %u: request header not whole in %u s, closed\n", c->ulConnectionId,
                static_cast<u32>(kHeaderDeadlineSeconds));
    CloseConnection(s, c, lk);
  } else if (t_ullCycleNow >= c->ulDeadline || PeerDone(c)) {
    CloseConnection(s, c, lk);
  } else if (Closing(c) && OutEmpty(c)) {
    RaiseSentBeforeClose(s, c, lk);
    CloseConnection(s, c, lk);
  }
  if (!c->bActive || c->bWriting) return;
  const u32 events = ToEpoll(WantedEvents(c));
  if (events != c->ulWaitEvents && Watch(s->lEpollFd, EPOLL_CTL_MOD, c->lSocket, events, ConnKey(c))) {
    c->ulWaitEvents = events;
  }
  // Kept or stopped by the application with nothing left to write: the
  // next cycle must not wait for a socket to finish the request.
  if (WantsTurn(c)) turns.stNextAgain.push_back(c);
  const u32 awaits = AwaitsReply(c) ? 1 : 0;
  if (awaits != c->bAwaitsReply) {
    c->bAwaitsReply = awaits;
    if (awaits) {
      s->ulAwaitingReplies++;
    } else {
      s->ulAwaitingReplies--;
    }
  }
}

// Forgets every listed turn (worker start and end): no connection is active.
void ClearTurnList(QMW_HTTP_S_SERVER* s) {
  std::lock_guard<OS_ADAPTER_Mutex> lock(s->stTurnLock);
  s->stTurnIds.clear();
  s->bTurnsQueued.store(0);
  for (QMW_HTTP_S_CONNECTION* c : s->stAllConnections) {
    c->bTurnNoted.store(0);
    c->ulVisitCycle = 0;
  }
}

// The worker's readiness set, with the wake socket in it; -1 when the worker
// was stopped before one could be made.
int MakeReadinessSet(QMW_HTTP_S_WORKER* w) {
  QMW_HTTP_S_SERVER* s = w->pstServer;
  int ep = -1;
  while ((ep = OS_ADAPTER_EpollCreate(EPOLL_CLOEXEC)) < 0 && !w->bStop.load()) {
    TRACE_ERROR(g_ucQmwHttpTraceLevel, "readiness set not made (%d)\n", errno);
    SleepUnlessStopped(w, 1000);
  }
  if (ep < 0) return -1;
  s->lEpollFd = ep;
  s->ulAwaitingReplies = 0;
  ClearTurnList(s);
  if (!Watch(ep, EPOLL_CTL_ADD, s->lWakeSocket, EPOLLIN, kWakeKey)) {
    TRACE_ERROR(g_ucQmwHttpTraceLevel, "wake socket not watched (%d)\n", errno);
  }
  return ep;
}

// Copies the listener list and adds the listeners opened since the last
// cycle to the readiness set.
void WatchNewListeners(QMW_HTTP_S_SERVER* s, int ep, std::vector<QMW_HTTP_S_LISTENER*>& listeners,
                       std::vector<i32>& watched) {
  {
    std::lock_guard<OS_ADAPTER_Mutex> lock(s->stListenLock);
    listeners = s->stListenList;
  }
  for (QMW_HTTP_S_LISTENER* l : listeners) {
    if (std::find(watched.begin(), watched.end(), l->lSocket) != watched.end()) continue;
    if (Watch(ep, EPOLL_CTL_ADD, l->lSocket, EPOLLIN, kListenKey | static_cast<u32>(l->lSocket))) {
      watched.push_back(l->lSocket);
    }
  }
}

// Drains the wake socket and accepts on the listeners that are readable.
// One datagram per wait at most; one that is left shows up readable in the
// next cycle.
void ServeWakeAndListeners(QMW_HTTP_S_WORKER* w, const std::vector<struct epoll_event>& events, int n,
                           const std::vector<QMW_HTTP_S_LISTENER*>& listeners) {
  u8 drain[kWakeDrainBytes];
  for (int i = 0; i < n; ++i) {
    const u64 key = events[i].data.u64;
    if (key == kWakeKey) {
      OS_ADAPTER_Recv(w->pstServer->lWakeSocket, drain, sizeof(drain), MSG_DONTWAIT);
    } else if ((key & kListenKey) != 0) {
      const i32 fd = static_cast<i32>(key & 0xFFFFFFFFu);
      for (QMW_HTTP_S_LISTENER* l : listeners) {
        if (l->lSocket == fd) l->tcpAccept(w, l);
      }
    }
  }
}

// Takes the turn list before any turn: a change listed after this point is
// served in the next cycle, one listed before in this one.
void TakeListedTurns(QMW_HTTP_S_SERVER* s, TurnSet& turns) {
  turns.stListed.clear();
  std::lock_guard<OS_ADAPTER_Mutex> lock(s->stTurnLock);
  turns.stListed.swap(s->stTurnIds);
  s->bTurnsQueued.store(0);
  for (u32 id : turns.stListed) {
    if (QMW_HTTP_S_CONNECTION* c = HTTP_Record(s, id)) c->bTurnNoted.store(0);
  }
}

// A turn for each connection whose socket is ready.
void TakeSocketTurns(QMW_HTTP_S_SERVER* s, const std::vector<struct epoll_event>& events, int n, TurnSet& turns) {
  for (int i = 0; i < n; ++i) {
    const u64 key = events[i].data.u64;
    if ((key & (kWakeKey | kListenKey)) != 0) continue;
    QMW_HTTP_S_CONNECTION* c = HTTP_Record(s, static_cast<u32>(key & 0xFFFFFFFFu));
    // Only this thread opens and closes sockets: an event of a socket
    // closed earlier in this cycle no longer matches its record.
    if (c == nullptr || !c->bActive || static_cast<u32>(c->lSocket) != (key >> 32)) continue;
    TakeTurn(s, c, FromEpoll(events[i].events), turns);
  }
}

// A turn for every active connection (idle deadlines). Only this thread
// changes the active list: it walks it without a lock.
void TakeEveryTurn(QMW_HTTP_S_SERVER* s, TurnSet& turns) {
  for (QMW_HTTP_S_CONNECTION* c = HTTP_ListFirst(&s->stActiveList); c != nullptr;) {
    QMW_HTTP_S_CONNECTION* next = HTTP_ListNext(&s->stActiveList, &c->stLink);
    TakeTurn(s, c, 0, turns);
    c = next;
  }
}

// Worker end: closes every connection once no reply is being written to it.
void CloseEveryConnection(QMW_HTTP_S_SERVER* s) {
  while (QMW_HTTP_S_CONNECTION* c = HTTP_ListFirst(&s->stActiveList)) {
    Lock lk(c->stLock);
    c->enConnectionState = QMW_HTTP_CONN_CLOSING;
    CloseConnection(s, c, lk);
  }
}

}  // namespace

void HTTP_WorkerThread(QMW_HTTP_S_WORKER* pstWorker) {
  QMW_HTTP_S_SERVER* s = pstWorker->pstServer;
  const int ep = MakeReadinessSet(pstWorker);
  if (ep < 0) return;
  std::vector<struct epoll_event> events(s->ulMaxConnections + 8);
  std::vector<QMW_HTTP_S_LISTENER*> listeners;
  std::vector<i32> watched;  // listener sockets in the readiness set
  TurnSet turns;
  u64 walkedSecond = ~0ull;
  while (!pstWorker->bStop.load()) {
    WatchNewListeners(s, ep, listeners, watched);
    // From here on, a change by the application wakes the worker; whatever
    // came before is in the turn list read below.
    s->ulWakeState.store(HTTP_WAKE_POLLING);
    const bool turnDue = !turns.stNextAgain.empty() || s->bTurnsQueued.load() != 0;
    bool timedOut = false;
    int n = WaitForEvents(s, events, turnDue ? 0 : kPollTimeoutMs, s->ulAwaitingReplies != 0, &timedOut);
    s->ulWakeState.store(HTTP_WAKE_BUSY);
    t_ullCycleNow = HTTP_NowSeconds();
    if (n < 0) {
      if (errno != EINTR) {
        TRACE_ERROR(g_ucQmwHttpTraceLevel, "wait failed (%d)\n", errno);
        SleepUnlessStopped(pstWorker, 1000);
      }
      continue;
    }
    ++turns.ulCycle;
    ServeWakeAndListeners(pstWorker, events, n, listeners);
    TakeListedTurns(s, turns);
    turns.stAgain.swap(turns.stNextAgain);
    turns.stNextAgain.clear();
    TakeSocketTurns(s, events, n, turns);
    for (u32 id : turns.stListed) {
      if (QMW_HTTP_S_CONNECTION* c = HTTP_Record(s, id)) TakeTurn(s, c, 0, turns);
    }
    for (QMW_HTTP_S_CONNECTION* c : turns.stAgain) TakeTurn(s, c, 0, turns);
    // Idle deadlines count whole seconds; a quiet cycle also looks at every
    // connection.
    if (timedOut || t_ullCycleNow != walkedSecond) {
      walkedSecond = t_ullCycleNow;
      TakeEveryTurn(s, turns);
    }
  }
  CloseEveryConnection(s);
  s->lEpollFd = -1;
  OS_ADAPTER_Close(ep);
  ClearTurnList(s);
}
