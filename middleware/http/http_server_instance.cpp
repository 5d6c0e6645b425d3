// The HTTP server instance: create, parameters, start, stop, destroy,
// statistics and the connection dump.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "middleware/http/http_server_internal.h"
#include "middleware/http/os_adapter.h"
#include "shell/trace.h"

// The one instance of the process. The calls that take just a connection id find their server
// through it; null means that none exists.
QMW_HTTP_S_SERVER* g_pstServerInstance = nullptr;
u8 g_ucQmwHttpTraceLevel = TRACE_LEVEL_ERROR;

namespace {

const char kVersion[] = "QMW HTTP SERVER 2.2.4";
constexpr u32 kDefaultConnections = 100;
constexpr u32 kDefaultInBuf = 1024;
constexpr u32 kDefaultIdle = 60;
constexpr int kBacklog = 128;

// These two belong to the process, not to an instance: they may be set before create and outlast
// destroy. They are atomic because they can be changed while other threads read them.
std::atomic<u32> m_ulIdleTimeout{kDefaultIdle};
std::atomic<u64 (*)(void)> m_pfnClock{nullptr};

// Does nothing, but its being installed matters: a write to a connection the peer has closed then
// fails with an error, where the default action of SIGPIPE would end the process.
void signalPipe(int) {}

// Gives the thread the signature the system asks for and passes the worker to its own function.
// The worker object must outlive this call, which is why QMW_HTTP_ServerStop deletes it only after
// the join.
void* WorkerEntry(void* arg) {
  QMW_HTTP_S_WORKER* w = static_cast<QMW_HTTP_S_WORKER*>(arg);
  w->thread(w);
  return nullptr;
}

// Releases a record with all it owns, including one that was only partly built. The application's
// receive buffer in stBodyBuf is not freed, as the engine only borrows it.
void FreeConnection(QMW_HTTP_S_CONNECTION* c) {
  if (c == nullptr) return;
  // Has to come before the record is deleted: the lists' own destructors would drop the nodes but
  // not the data and file references they carry.
  HTTP_DiscardOutput(c);
  delete[] c->stInBuf.pucData;
  delete c->pstRequest;
  delete c->pstResponse;
  delete c->pstSpentResponse;
  OS_ADAPTER_Free(c->pszNonce);
  delete c;
}

// Takes no locks, so the worker must have ended and no other call may be using a record. It also
// serves a create that ran out of memory, when the list holds only the records made so far.
void FreeInstance(QMW_HTTP_S_SERVER* s) {
  for (QMW_HTTP_S_CONNECTION* c : s->stAllConnections) FreeConnection(c);
  delete s->pstHttpParam;
  delete s->pstSecureParam;
  delete s->pstWorker;
  for (QMW_HTTP_S_LISTENER* l : s->stListenList) delete l;
  delete s;
}

// Closes each socket and frees its entry under the list's lock. The list is left empty, so a
// second call does nothing.
void CloseListeners(QMW_HTTP_S_SERVER* s) {
  std::lock_guard<OS_ADAPTER_Mutex> lock(s->stListenLock);
  for (QMW_HTTP_S_LISTENER* l : s->stListenList) {
    if (l->lSocket >= 0) OS_ADAPTER_Close(l->lSocket);
    delete l;
  }
  s->stListenList.clear();
}

u32 OpenWakeSocket(QMW_HTTP_S_SERVER* s) {
  // Loopback only, on a port of the system's choosing: nobody outside the
  // device can poke the worker.
  int fd = OS_ADAPTER_Socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return QMW_HTTP_ERR_SOCKET;
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof(a);
  // Binding to port 0 lets the system pick one; reading the name back tells which. HTTP_WakeWorker
  // needs that address, as the socket sends its datagrams to itself.
  if (OS_ADAPTER_Bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      OS_ADAPTER_GetSockName(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    OS_ADAPTER_Close(fd);
    return QMW_HTTP_ERR_SOCKET;
  }
  // Socket and address are published together under the lock that HTTP_WakeWorker holds while it
  // sends, so it never pairs a new socket with an old address.
  std::lock_guard<OS_ADAPTER_Mutex> lock(s->stWakeLock);
  s->lWakeSocket = fd;
  s->stWakeAddr = a;
  return QMW_HTTP_OK;
}

// Closing under the lock keeps a sender from using a descriptor number that was just freed and
// perhaps reused. The -1 makes later wake-ups return without sending and a repeated close
// harmless.
void CloseWakeSocket(QMW_HTTP_S_SERVER* s) {
  std::lock_guard<OS_ADAPTER_Mutex> lock(s->stWakeLock);
  if (s->lWakeSocket >= 0) OS_ADAPTER_Close(s->lWakeSocket);
  s->lWakeSocket = -1;
}

// Opens one listening TCP socket and adds it to the list. bindAddr goes in as it is, so it must be
// in network byte order; the port is in host order. Each failure closes the socket again, as
// nothing else knows of it yet.
u32 OpenListener(QMW_HTTP_S_SERVER* s, u32 bindAddr, u32 port) {
  int fd = OS_ADAPTER_Socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return QMW_HTTP_ERR_SOCKET;
  int one = 1;
  // Non-blocking, so that an accept after a vanished client cannot stall
  // the worker.
  if (OS_ADAPTER_SetSockOpt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
      OS_ADAPTER_Fcntl(fd, F_SETFL, OS_ADAPTER_Fcntl(fd, F_GETFL, 0) | O_NONBLOCK) != 0) {
    OS_ADAPTER_Close(fd);
    return QMW_HTTP_ERR_SOCKET;
  }
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = bindAddr;
  a.sin_port = htons(static_cast<u16>(port));
  if (OS_ADAPTER_Bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    TRACE_ERROR(g_ucQmwHttpTraceLevel, "bind port %u failed (%d)\n", port, errno);
    OS_ADAPTER_Close(fd);
    return QMW_HTTP_ERR_BIND;
  }
  if (OS_ADAPTER_Listen(fd, kBacklog) != 0) {
    OS_ADAPTER_Close(fd);
    return QMW_HTTP_ERR_LISTEN;
  }
  QMW_HTTP_S_LISTENER* l = new (std::nothrow) QMW_HTTP_S_LISTENER{bindAddr, port, fd, HTTP_TcpAccept};
  if (l == nullptr) {
    OS_ADAPTER_Close(fd);
    return QMW_HTTP_ERR_NOMEM;
  }
  std::lock_guard<OS_ADAPTER_Mutex> lock(s->stListenLock);
  try {
    // Until this succeeds the entry is in no list, and CloseListeners could not find it. That is
    // why the failure path closes and deletes by hand.
    s->stListenList.push_back(l);
  } catch (const std::bad_alloc&) {
    OS_ADAPTER_Close(fd);
    delete l;
    return QMW_HTTP_ERR_NOMEM;
  }
  return QMW_HTTP_OK;
}

// Only compares the pointer and does not read through it, so a handle kept after destroy is turned
// down without touching freed memory.
bool IsCurrent(const QMW_HTTP_S_SERVER* s) { return s != nullptr && s == g_pstServerInstance; }

// Appends printf text to the dump, never beyond the buffer.
void DumpPrintf(char* buf, u32 size, u32* used, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
void DumpPrintf(char* buf, u32 size, u32* used, const char* fmt, ...) {
  // Full once only the terminator's byte is left. The sum also keeps the sizes below from wrapping
  // when size is 0.
  if (*used + 1 >= size) return;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf + *used, size - *used, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the text would have had, not what was stored. With size 100 and
  // used 90, a text of 5 moves used to 95, while one of 30 is cut and moves it to 99, the place of
  // the terminator.
  if (n < 0) return;
  *used += (static_cast<u32>(n) < size - *used) ? static_cast<u32>(n) : size - *used - 1;
}

}  // namespace

// ------------------------------------------------------------------ lists

void HTTP_ListInit(QMW_HTTP_S_LIST* l) {
  // The list is a ring closed by its own head, so append and remove need no special case for an
  // empty list. The head has no owner, as it stands for no connection.
  l->stHead.pstPrev = l->stHead.pstNext = &l->stHead;
  l->stHead.pstOwner = nullptr;
  l->ulCount = 0;
}

void HTTP_ListAppend(QMW_HTTP_S_LIST* l, QMW_HTTP_S_LINK* k) {
  k->pstPrev = l->stHead.pstPrev;
  k->pstNext = &l->stHead;
  l->stHead.pstPrev->pstNext = k;
  l->stHead.pstPrev = k;
  l->ulCount++;
}

// The link must be in this very list, since the count is lowered unchecked. Its pointers are
// cleared, so a loop that removes while walking must fetch HTTP_ListNext beforehand.
void HTTP_ListRemove(QMW_HTTP_S_LIST* l, QMW_HTTP_S_LINK* k) {
  k->pstPrev->pstNext = k->pstNext;
  k->pstNext->pstPrev = k->pstPrev;
  k->pstPrev = k->pstNext = nullptr;
  l->ulCount--;
}

QMW_HTTP_S_CONNECTION* HTTP_ListFirst(const QMW_HTTP_S_LIST* l) {
  return l->stHead.pstNext == &l->stHead ? nullptr : l->stHead.pstNext->pstOwner;
}

QMW_HTTP_S_CONNECTION* HTTP_ListNext(const QMW_HTTP_S_LIST* l, const QMW_HTTP_S_LINK* k) {
  return k->pstNext == &l->stHead ? nullptr : k->pstNext->pstOwner;
}

// Finds a record whether it is in use or not, so the caller has to check bActive, as
// HTTP_FindActive and HTTP_ConnGuard do.
QMW_HTTP_S_CONNECTION* HTTP_Record(QMW_HTTP_S_SERVER* s, u32 id) {
  // Ids are 1 .. ulMaxConnections and record id - 1 keeps its id for life.
  if (id == 0 || id > s->stAllConnections.size()) return nullptr;
  return s->stAllConnections[id - 1];
}

QMW_HTTP_S_CONNECTION* HTTP_FindActive(QMW_HTTP_S_SERVER* s, u32 id) {
  QMW_HTTP_S_CONNECTION* c = HTTP_Record(s, id);
  return c != nullptr && c->bActive ? c : nullptr;
}

// ------------------------------------------------------------------ clock

u64 HTTP_NowSeconds() {
  // Loaded once into a local, so the null test and the call see the same function even if another
  // thread changes the clock in between.
  u64 (*clock)(void) = m_pfnClock.load();
  return clock != nullptr ? clock() : OS_ADAPTER_GetUptimeSeconds();
}

u32 HTTP_IdleTimeout() { return m_ulIdleTimeout.load(); }

// Zero brings back the default of 60 seconds; it does not switch the timeout off.
void QMW_HTTP_ServerSetIdleTimeout(u32 ulSeconds) { m_ulIdleTimeout.store(ulSeconds == 0 ? kDefaultIdle : ulSeconds); }

void QMW_HTTP_ServerSetClock(u64 (*pfnSeconds)(void)) { m_pfnClock.store(pfnSeconds); }

u32 QMW_HTTP_ServerSetReplySpin(QMW_HTTP_S_SERVER* pstServer, u32 ulMicros) {
  if (pstServer == nullptr) return QMW_HTTP_ERR_ARG;
  // Capped at 1000: a request for 5000 is stored as 1000, and 0 stays 0.
  pstServer->ulReplySpinUs.store(ulMicros > 1000 ? 1000 : ulMicros);
  return QMW_HTTP_OK;
}

// --------------------------------------------------------------- instance

u32 QMW_HTTP_ServerCreate(QMW_HTTP_S_SERVER** ppstServer, QMW_HTTP_PFN_REQUEST_HOOK pfnRequestHook,
                          QMW_HTTP_PFN_EVENT pfnEventCallback, u32 ulMaxConnections) {
  return QMW_HTTP_ServerCreateEx(ppstServer, pfnRequestHook, pfnEventCallback, ulMaxConnections, 0, nullptr);
}

// Builds the instance with all its records and input buffers up front, so memory use grows with
// ulMaxConnections times ulInBufSize. Nothing is opened and no thread runs before
// QMW_HTTP_ServerStart.
u32 QMW_HTTP_ServerCreateEx(QMW_HTTP_S_SERVER** ppstServer, QMW_HTTP_PFN_REQUEST_HOOK pfnRequestHook,
                            QMW_HTTP_PFN_EVENT pfnEventCallback, u32 ulMaxConnections, u32 ulInBufSize,
                            QMW_HTTP_PFN_RAW_INPUT pfnRawInputHook) {
  if (ppstServer == nullptr || pfnEventCallback == nullptr) return QMW_HTTP_ERR_ARG;
  // One instance at a time: the existing one must be destroyed before another can be created.
  if (g_pstServerInstance != nullptr) return QMW_HTTP_ERR_INSTANCE;
  QMW_HTTP_S_SERVER* s = new (std::nothrow) QMW_HTTP_S_SERVER{};
  if (s == nullptr) return QMW_HTTP_ERR_NOMEM;
  s->ulMaxConnections = ulMaxConnections == 0 ? kDefaultConnections : ulMaxConnections;
  s->pfnRequestHook = pfnRequestHook;
  s->pfnEventCallback = pfnEventCallback;
  s->pfnRawInputHook = pfnRawInputHook;
  s->lWakeSocket = -1;
  s->lEpollFd = -1;
  // While the state is busy, HTTP_WakeWorker lists the connection but sends no datagram.
  s->ulWakeState.store(HTTP_WAKE_BUSY);
  HTTP_ListInit(&s->stActiveList);
  HTTP_ListInit(&s->stFreeList);
  u32 inBuf = ulInBufSize == 0 ? kDefaultInBuf : ulInBufSize;
  try {
    // With the room reserved, the push_back below cannot throw, so each new record is in the list
    // before anything else can fail. FreeInstance then finds it, even when its input buffer could
    // not be allocated.
    s->stAllConnections.reserve(s->ulMaxConnections);
    for (u32 id = 1; id <= s->ulMaxConnections; ++id) {
      QMW_HTTP_S_CONNECTION* c = new QMW_HTTP_S_CONNECTION{};
      s->stAllConnections.push_back(c);
      c->stLink.pstOwner = c;
      c->ulConnectionId = id;
      c->lSocket = -1;
      c->stInBuf.pucData = new u8[inBuf];
      c->stInBuf.ulSize = inBuf;
      // All records start out free, in the order of their ids.
      HTTP_ListAppend(&s->stFreeList, &c->stLink);
    }
  } catch (const std::bad_alloc&) {
    FreeInstance(s);
    return QMW_HTTP_ERR_NOMEM;
  }
  s->bStartable = 1;
  // Published last, so an id-based call never finds a half-built instance after a failed create.
  g_pstServerInstance = s;
  *ppstServer = s;
  return QMW_HTTP_OK;
}

// Stores the settings for the next start; a listener that is already open keeps its address and
// port. Port 0 stands for 80.
u32 QMW_HTTP_ServerSetHttpParameters(QMW_HTTP_S_SERVER* pstServer, u32 ulBindAddr, u32 ulPort) {
  if (!IsCurrent(pstServer)) return QMW_HTTP_ERR_ARG;
  if (ulPort > 0xFFFF) return QMW_HTTP_ERR_ARG;
  QMW_HTTP_S_HTTP_PARAM* p = new (std::nothrow) QMW_HTTP_S_HTTP_PARAM{ulBindAddr, ulPort == 0 ? 80u : ulPort};
  if (p == nullptr) return QMW_HTTP_ERR_NOMEM;
  // The old settings go only once the new ones exist, so a failed call leaves them in force.
  delete pstServer->pstHttpParam;
  pstServer->pstHttpParam = p;
  return QMW_HTTP_OK;
}

// Checks everything before it allocates, then makes a deep copy: the caller may free its strings
// and words after the call.
u32 QMW_HTTP_ServerSetSecureParameters(QMW_HTTP_S_SERVER* pstServer, const QMW_HTTP_S_SECURE_PARAM* pstParam) {
  if (!IsCurrent(pstServer) || pstParam == nullptr) return QMW_HTTP_ERR_ARG;
  const QMW_HTTP_S_SECURE_PARAM& in = *pstParam;
  if (in.ulMode < 1 || in.ulMode > 3) return QMW_HTTP_ERR_SEC_MODE;
  // The format only matters where a file is named; for a null file any number is accepted.
  auto badFormat = [](const char* file, u32 fmt) { return file != nullptr && fmt != 1 && fmt != 2; };
  if (badFormat(in.pszFile1, in.ulFormat1) || badFormat(in.pszFile2, in.ulFormat2) ||
      badFormat(in.pszFile3, in.ulFormat3)) {
    return QMW_HTTP_ERR_SEC_FORMAT;
  }
  if (in.bFlag > 1) return QMW_HTTP_ERR_SEC_FLAG;
  if (in.ulWordCount != 0 && in.pulWords == nullptr) return QMW_HTTP_ERR_ARG;
  QMW_HTTP_S_SECURE_COPY* c = nullptr;
  try {
    c = new QMW_HTTP_S_SECURE_COPY{};
    c->ulMode = in.ulMode;
    // The flag keeps a null pointer apart from an empty text, which would look the same in the
    // string alone.
    auto copy = [](const char* src, std::string* dst, bool* has) {
      *has = src != nullptr;
      if (src != nullptr) *dst = src;
    };
    copy(in.pszFile1, &c->strFile1, &c->bHasFile1);
    copy(in.pszFile2, &c->strFile2, &c->bHasFile2);
    copy(in.pszText, &c->strText, &c->bHasText);
    copy(in.pszFile3, &c->strFile3, &c->bHasFile3);
    c->ulFormat1 = in.ulFormat1;
    c->ulFormat2 = in.ulFormat2;
    c->ulFormat3 = in.ulFormat3;
    c->bFlag = in.bFlag;
    if (in.ulWordCount != 0) c->stWords.assign(in.pulWords, in.pulWords + in.ulWordCount);
    c->ulWord = in.ulWord;
    c->ulPort = in.ulPort == 0 ? 443 : in.ulPort;
  } catch (const std::bad_alloc&) {
    delete c;
    return QMW_HTTP_ERR_NOMEM;
  }
  // Swapped in only when the copy is complete: running out of memory halfway leaves the earlier
  // settings untouched.
  delete pstServer->pstSecureParam;
  pstServer->pstSecureParam = c;
  return QMW_HTTP_OK;
}

// Opens the wake-up socket first, then the listener, and starts the worker last, so the thread
// finds its sockets ready. A running server is refused with QMW_HTTP_ERR_STATE until it is
// stopped.
u32 QMW_HTTP_ServerStart(QMW_HTTP_S_SERVER* pstServer) {
  if (!IsCurrent(pstServer)) return QMW_HTTP_ERR_ARG;
  if (!pstServer->bStartable) return QMW_HTTP_ERR_STATE;
  if (pstServer->pstHttpParam == nullptr && pstServer->pstSecureParam == nullptr) {
    QMW_HTTP_ServerStop(pstServer);
    return QMW_HTTP_ERR_STATE;
  }
  struct sigaction sa {};
  sa.sa_handler = signalPipe;
  sigemptyset(&sa.sa_mask);
  OS_ADAPTER_SigAction(SIGPIPE, &sa, nullptr);

  u32 rc = OpenWakeSocket(pstServer);
  if (rc == QMW_HTTP_OK && pstServer->pstHttpParam != nullptr) {
    rc = OpenListener(pstServer, pstServer->pstHttpParam->ulBindAddr, pstServer->pstHttpParam->ulPort);
  }
  if (rc == QMW_HTTP_OK) {
    QMW_HTTP_S_WORKER* w = new (std::nothrow) QMW_HTTP_S_WORKER{};
    if (w == nullptr) {
      rc = QMW_HTTP_ERR_WORKER;
    } else {
      w->pstServer = pstServer;
      w->thread = HTTP_WorkerThread;
      w->bStop.store(0);
      // Stored before the thread is created, so that QMW_HTTP_ServerStop finds and deletes the
      // worker when the creation fails. bJoinable is then still 0, which spares it the join.
      pstServer->pstWorker = w;
      if (OS_ADAPTER_ThreadCreate(&w->stThread, nullptr, WorkerEntry, w) == 0) {
        w->bJoinable = 1;
      } else {
        w->bStop.store(1);
        rc = QMW_HTTP_ERR_THREAD;
      }
    }
  }
  if (rc != QMW_HTTP_OK) {
    TRACE_ERROR(g_ucQmwHttpTraceLevel, "start failed 0x%x\n", rc);
    // Stop undoes whatever was reached: it copes with a missing worker, an empty listener list and
    // a wake-up socket of -1. It also leaves the instance startable, so the caller can correct the
    // settings and try again.
    QMW_HTTP_ServerStop(pstServer);
    return rc;
  }
  pstServer->bStartable = 0;
  return QMW_HTTP_OK;
}

// The worker is ended before the sockets are closed, so it never works on a closed descriptor. The
// records and parameters stay, and the server can be started again.
u32 QMW_HTTP_ServerStop(QMW_HTTP_S_SERVER* pstServer) {
  if (!IsCurrent(pstServer)) return QMW_HTTP_ERR_ARG;
  QMW_HTTP_S_WORKER* w = pstServer->pstWorker;
  if (w != nullptr) {
    // An event callback runs on the worker, which cannot wait for itself.
    if (w->bJoinable && OS_ADAPTER_ThreadEqual(w->stThread, OS_ADAPTER_ThreadSelf())) return QMW_HTTP_ERR_STATE;
    w->bStop.store(1);
    // Blocks until the worker has returned. A thread that has a batch open should end it first,
    // since the worker takes record locks too and could wait for it forever.
    if (w->bJoinable) OS_ADAPTER_ThreadJoin(w->stThread, nullptr);
    delete w;
    pstServer->pstWorker = nullptr;
  }
  CloseListeners(pstServer);
  pstServer->bStartable = 1;
  CloseWakeSocket(pstServer);
  HTTP_DigestResetNonces();
  return QMW_HTTP_OK;
}

// Stops the server if needed and frees all of it. No other thread may still be inside a call on
// this server or its connections, as their records go away here.
u32 QMW_HTTP_ServerDestroy(QMW_HTTP_S_SERVER* pstServer) {
  if (!IsCurrent(pstServer)) return QMW_HTTP_ERR_ARG;
  if (pstServer->pstWorker != nullptr) QMW_HTTP_ServerStop(pstServer);
  // Cleared before the memory is freed, so that calls made from now on get QMW_HTTP_ERR_INSTANCE.
  g_pstServerInstance = nullptr;
  FreeInstance(pstServer);
  return QMW_HTTP_OK;
}

// The response count goes up when a header block is queued, not when the answer has reached the
// client.
u32 QMW_HTTP_ServerGetStatistics(QMW_HTTP_S_SERVER* pstServer, u32* pulRequests, u32* pulResponses) {
  if (!IsCurrent(pstServer) || pulRequests == nullptr || pulResponses == nullptr) return QMW_HTTP_ERR_ARG;
  *pulRequests = pstServer->ulRequestCount;
  *pulResponses = pstServer->ulResponseCount;
  return QMW_HTTP_OK;
}

u32 QMW_HTTP_ServerGetVersion(char* pszBuffer, u32 ulSize) {
  // The terminator needs room as well: the text has 21 characters, so 21 bytes are refused and 22
  // are enough.
  if (pszBuffer == nullptr || ulSize <= strlen(kVersion)) return QMW_HTTP_ERR_ARG;
  memcpy(pszBuffer, kVersion, sizeof(kVersion));
  return QMW_HTTP_OK;
}

u32 QMW_HTTP_ServerDumpConnections(char* pszBuffer, u32 ulSize) {
  if (pszBuffer == nullptr || ulSize == 0) return QMW_HTTP_ERR_ARG;
  QMW_HTTP_S_SERVER* s = g_pstServerInstance;
  if (s == nullptr) return QMW_HTTP_ERR_INSTANCE;
  pszBuffer[0] = '\0';
  u32 used = 0;
  // The active connections in list order; each is then read under its own
  // lock (never under the instance lock: the worker takes that one while it
  // holds a record's lock).
  std::vector<u32> ids;
  try {
    // Reserved for the largest possible number, so that the push_back under the instance lock
    // neither allocates nor throws.
    ids.reserve(s->ulMaxConnections);
  } catch (const std::bad_alloc&) {
    return QMW_HTTP_ERR_NOMEM;
  }
  {
    std::lock_guard<HTTP_Mutex> lock(s->stInstanceLock);
    for (QMW_HTTP_S_CONNECTION* c = HTTP_ListFirst(&s->stActiveList); c != nullptr;
         c = HTTP_ListNext(&s->stActiveList, &c->stLink)) {
      ids.push_back(c->ulConnectionId);
    }
  }
  for (u32 id : ids) {
    QMW_HTTP_S_CONNECTION* c = HTTP_Record(s, id);
    std::lock_guard<HTTP_Mutex> record(c->stLock);
    // The connection may have closed between the listing and this lock, so its state is checked
    // again.
    if (!c->bActive) continue;
    u32 queued = 0, nodes = 0;
    {
      std::lock_guard<OS_ADAPTER_Mutex> out(c->stOutLock);
      // Adds up what is still to be sent. File pieces count too: their buffer has a length but no
      // data pointer.
      for (const QMW_HTTP_S_OUT_NODE& n : c->stOutList) queued += HTTP_BufUnread(n.stBuf);
      nodes = static_cast<u32>(c->stOutList.size());
    }
    DumpPrintf(pszBuffer, ulSize, &used, "%s\n", "==========================================");
    DumpPrintf(pszBuffer, ulSize, &used, "ulConnectionId: %d\n", static_cast<int>(c->ulConnectionId));
    DumpPrintf(pszBuffer, ulSize, &used, "enConnectionState: %d\n", static_cast<int>(c->enConnectionState));
    DumpPrintf(pszBuffer, ulSize, &used, "bIsPeerClosed: %d\n", static_cast<int>(c->bIsPeerClosed));
    DumpPrintf(pszBuffer, ulSize, &used, "bIsSentResponse: %d\n", static_cast<int>(c->bIsSentResponse));
    DumpPrintf(pszBuffer, ulSize, &used, "ulOutNodeCount: %d\n", static_cast<int>(c->ulOutNodeCount));
    DumpPrintf(pszBuffer, ulSize, &used, "Sent Size: %d i:%d\n", static_cast<int>(queued), static_cast<int>(nodes));
    DumpPrintf(pszBuffer, ulSize, &used, "ulReceivedBytes: %d\n", static_cast<int>(c->ulReceivedBytes));
    DumpPrintf(pszBuffer, ulSize, &used, "lSocket: %d\n", static_cast<int>(c->lSocket));
    if (c->pstRequest != nullptr && c->pstRequest->bHasUri) {
      DumpPrintf(pszBuffer, ulSize, &used, "pszRequestUri: %s\n", c->pstRequest->pszRequestUri.c_str());
    }
    // Stops when fewer than 200 bytes are left: with a buffer of 1000, after the record that takes
    // used beyond 800. The first test keeps the subtraction from wrapping, so a buffer below 200
    // bytes shows one connection at most.
    if (ulSize < 200 || used > ulSize - 200) break;
  }
  DumpPrintf(pszBuffer, ulSize, &used, "\n\n");
  return QMW_HTTP_OK;
}
