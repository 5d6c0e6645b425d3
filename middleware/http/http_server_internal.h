// Records and internal calls shared by the HTTP engine's source files.
//
// Locking: each connection record has its own lock (stLock), which guards
// its fields, request and response records and named values; every
// connection operation holds it for its whole body, and the worker holds it
// while it works on that connection, releasing it around every event
// callback, hook and socket call. Connections are therefore served by
// application threads and the worker side by side without waiting for each
// other. stInstanceLock guards the active list, which only the worker
// changes (it reads the list without the lock). stOutLock of a connection
// guards its output list; the order is record lock, then instance lock or
// output lock.
#pragma once

#include <netinet/in.h>
#include <pthread.h>
#include <sys/uio.h>

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "middleware/http/http_message.h"
#include "middleware/http/os_adapter.h"
#include "middleware/http/qmw_http.h"

struct QMW_HTTP_S_SERVER;
struct QMW_HTTP_S_CONNECTION;

// The record and instance locks, held a few hundred instructions at a time.
using HTTP_Mutex = OS_ADAPTER_AdaptiveMutex;
struct QMW_HTTP_S_WORKER;

// Intrusive list link: member of exactly one list at a time.
struct QMW_HTTP_S_LINK {
  QMW_HTTP_S_LINK* pstPrev;
  QMW_HTTP_S_LINK* pstNext;
  QMW_HTTP_S_CONNECTION* pstOwner;
};

// A list with a sentinel head.
struct QMW_HTTP_S_LIST {
  QMW_HTTP_S_LINK stHead;
  u32 ulCount;
};

void HTTP_ListInit(QMW_HTTP_S_LIST* pstList);
void HTTP_ListAppend(QMW_HTTP_S_LIST* pstList, QMW_HTTP_S_LINK* pstLink);
void HTTP_ListRemove(QMW_HTTP_S_LIST* pstList, QMW_HTTP_S_LINK* pstLink);
// First member's owner, or null when empty.
QMW_HTTP_S_CONNECTION* HTTP_ListFirst(const QMW_HTTP_S_LIST* pstList);
// Owner of the member after pstLink, or null at the end.
QMW_HTTP_S_CONNECTION* HTTP_ListNext(const QMW_HTTP_S_LIST* pstList, const QMW_HTTP_S_LINK* pstLink);

// Byte buffer: free room is ulSize - ulEnd, unread bytes ulEnd - ulStart.
struct QMW_HTTP_S_BUFFER {
  u8* pucData;
  u32 ulSize;
  u32 ulEnd;
  u32 ulStart;
};

inline u32 HTTP_BufRoom(const QMW_HTTP_S_BUFFER& b) { return b.ulSize - b.ulEnd; }
inline u32 HTTP_BufUnread(const QMW_HTTP_S_BUFFER& b) { return b.ulEnd - b.ulStart; }
inline void HTTP_BufConsume(QMW_HTTP_S_BUFFER* b, u32 n) {
  b->ulStart += n;
  if (b->ulStart >= b->ulEnd) b->ulStart = b->ulEnd = 0;
}

// A shared open file whose byte ranges are queued as output: the
// application's reference and one per queued range; the descriptor closes
// with the last.
struct QMW_HTTP_S_FILE {
  i32 lFd;
  std::atomic<u32> ulRefs;
};

// One queued piece of output: HttpMalloc data that belongs to the engine
// until it is written or the connection closes, or (pstFile set, pucData
// null) a byte range of a shared file written straight from the file.
struct QMW_HTTP_S_OUT_NODE {
  QMW_HTTP_S_BUFFER stBuf;  // size and end = data length, start = bytes written
  u32 ulWritten;
  QMW_HTTP_S_FILE* pstFile;
  u64 ullFileOffset;        // file offset of the range's first byte
};

// A named word attached by the application.
struct QMW_HTTP_S_VALUE {
  std::string strName;
  UPTR ulValue;
};

// I/O methods of a connection; writev writes several queued pieces with one
// call, sendfile a byte range of a file without copying it through the
// process.
struct QMW_HTTP_S_IO_CLASS {
  long (*read)(QMW_HTTP_S_CONNECTION* pstConn, void* pBuf, u32 ulLength);
  long (*write)(QMW_HTTP_S_CONNECTION* pstConn, const void* pBuf, u32 ulLength);
  void (*close)(QMW_HTTP_S_CONNECTION* pstConn);
  long (*writev)(QMW_HTTP_S_CONNECTION* pstConn, const struct iovec* pstIov, int lCount);
  long (*sendfile)(QMW_HTTP_S_CONNECTION* pstConn, i32 lFd, u64 ullOffset, u64 ullLength);
};
extern const QMW_HTTP_S_IO_CLASS tcp_io_class;

struct QMW_HTTP_S_CONNECTION {
  QMW_HTTP_S_LINK stLink;
  HTTP_Mutex stLock;  // the record's lock (see the top of this file)
  u32 ulConnectionId;
  QMW_HTTP_S_WORKER* pstWorker;
  u32 ulLocalAddr, ulLocalPort;
  u32 ulRemoteAddr, ulRemotePort;
  u32 enConnectionState;
  u32 enAuthMode;
  char szAuthUser[32];
  char szAuthPassword[32];
  i32 lSocket;
  QMW_HTTP_S_BUFFER stInBuf;
  // Changed only under stOutLock; the worker reads it without the lock to
  // learn whether anything is queued.
  std::atomic<u32> ulOutNodeCount;
  QMW_HTTP_S_BUFFER stBodyBuf;
  u32 ulReceivedBytes;
  std::list<QMW_HTTP_S_OUT_NODE> stOutList;
  // Small written pieces (stOutLock): their memory is freed, and their list
  // nodes reused, by the next thread that queues output here (one of the
  // application's, which made them) instead of by the worker.
  std::list<QMW_HTTP_S_OUT_NODE> stSpentList;
  OS_ADAPTER_Mutex stOutLock;
  OS_ADAPTER_Condition stOutDrained;  // the output list got shorter (with stOutLock)
  const QMW_HTTP_S_IO_CLASS* pstIoClass;
  QMW_HTTP_S_REQUEST* pstRequest;
  QMW_HTTP_S_RESPONSE* pstResponse;
  // The last request's response, kept by the worker for the next one to
  // reuse (record lock): made and emptied by the application's threads.
  QMW_HTTP_S_RESPONSE* pstSpentResponse;
  u32 bIsPeerClosed;
  u32 bIsAuthorized;
  u64 ulDeadline;  // monotonic seconds
  // A request header is arriving; ulSendSince: monotonic seconds of its
  // first byte or, once it is whole, of the start of the body. Worker only.
  u32 bHeaderPending;
  u64 ulSendSince;
  char* pszNonce;
  UPTR ulUserWord;
  u32 bIsSentResponse;
  std::vector<QMW_HTTP_S_VALUE> stValueList;
  u32 ulWaitEvents;  // worker only: events the readiness set watches for on lSocket
  u64 ulVisitCycle;  // worker only: the cycle of its last turn
  u32 bAwaitsReply;  // worker only: counted in the server's ulAwaitingReplies
  // Set by the first operation since the worker's last turn that asks for
  // one (HTTP_WakeWorker), which also lists the id in stTurnIds.
  std::atomic<u32> bTurnNoted;
  u32 bActive;     // in stActiveList (record lock): the lookup by id needs no walk
  u32 bTosSet;     // the socket's type-of-service byte is set already
  // A thread writes queued output without the record's lock: nobody else
  // writes, removes output, closes the socket or frees the record meanwhile.
  // Changed under the lock; the worker watches it without the lock for the
  // end of a write.
  std::atomic<u32> bWriting;
  // bWriting fell to 0 (with the record's lock): the worker waits for it
  // before it closes the connection and frees its output.
  OS_ADAPTER_Condition stWriteDone;
  // The worker read the socket during such a write and left the rest of its
  // turn: the writer asks for a turn at once when it is done (record lock).
  u32 bTurnAfterWrite;
};

struct QMW_HTTP_S_HTTP_PARAM {
  u32 ulBindAddr;  // network byte order
  u32 ulPort;      // host order
};

// Deep copy of QMW_HTTP_S_SECURE_PARAM.
struct QMW_HTTP_S_SECURE_COPY {
  u32 ulMode;
  std::string strFile1, strFile2, strText, strFile3;
  bool bHasFile1, bHasFile2, bHasText, bHasFile3;
  u32 ulFormat1, ulFormat2, ulFormat3;
  u32 bFlag;
  std::vector<u32> stWords;
  u32 ulWord;
  u32 ulPort;
};

struct QMW_HTTP_S_WORKER {
  QMW_HTTP_S_SERVER* pstServer;
  pthread_t stThread;
  u32 bJoinable;           // stThread runs or ran and is not joined yet
  std::atomic<u32> bStop;  // 1 = not running
  void (*thread)(QMW_HTTP_S_WORKER* pstWorker);
};

struct QMW_HTTP_S_LISTENER {
  u32 ulBindAddr;
  u32 ulPort;
  i32 lSocket;
  void (*tcpAccept)(QMW_HTTP_S_WORKER* pstWorker, QMW_HTTP_S_LISTENER* pstListener);
};

struct QMW_HTTP_S_SERVER {
  QMW_HTTP_S_HTTP_PARAM* pstHttpParam;
  QMW_HTTP_S_SECURE_COPY* pstSecureParam;
  QMW_HTTP_S_WORKER* pstWorker;
  u32 ulMaxConnections;
  QMW_HTTP_PFN_REQUEST_HOOK pfnRequestHook;
  QMW_HTTP_PFN_EVENT pfnEventCallback;
  std::vector<QMW_HTTP_S_LISTENER*> stListenList;
  OS_ADAPTER_Mutex stListenLock;
  QMW_HTTP_S_LIST stActiveList;
  HTTP_Mutex stInstanceLock;
  QMW_HTTP_S_LIST stFreeList;
  OS_ADAPTER_Mutex stFreeLock;
  u32 bStartable;
  std::atomic<u32> ulRequestCount;
  std::atomic<u32> ulResponseCount;
  i32 lWakeSocket;  // UDP on 127.0.0.1, ephemeral port
  struct sockaddr_in stWakeAddr;
  OS_ADAPTER_Mutex stWakeLock;  // keeps the wake socket open while a wake-up is sent
  // The worker's wait: HTTP_WAKE_BUSY while it works, HTTP_WAKE_POLLING from
  // the moment it looks at the turn list until its wait returns,
  // HTTP_WAKE_SENT once a datagram is on its way. Only the first new output
  // during a wait sends one; output queued while the worker is busy is in
  // the turn list it looks at next. While the worker watches for replies before its wait
  // (ulReplySpinUs) the state is HTTP_WAKE_SPINNING, and new output turns it
  // to HTTP_WAKE_NOTED instead of sending a datagram.
  std::atomic<u32> ulWakeState;
  std::atomic<u32> ulReplySpinUs;
  QMW_HTTP_PFN_RAW_INPUT pfnRawInputHook;
  std::vector<QMW_HTTP_S_CONNECTION*> stAllConnections;  // every record by id - 1
  // The worker's readiness set (epoll): listeners, the wake socket and every
  // active connection's socket; -1 while no worker runs.
  i32 lEpollFd;
  // Connections an application thread changed since the worker's last turn
  // on them (stTurnLock); bTurnsQueued says an urgent one is among them.
  OS_ADAPTER_Mutex stTurnLock;
  std::vector<u32> stTurnIds;
  std::atomic<u32> bTurnsQueued;
  u32 ulAwaitingReplies;  // worker only: connections whose request is with the application
};

enum : u32 { HTTP_WAKE_BUSY = 0, HTTP_WAKE_POLLING = 1, HTTP_WAKE_SENT = 2, HTTP_WAKE_SPINNING = 3, HTTP_WAKE_NOTED = 4 };

extern QMW_HTTP_S_SERVER* g_pstServerInstance;
extern u8 g_ucQmwHttpTraceLevel;

// Monotonic seconds (injectable) and the idle time-out in seconds.
u64 HTTP_NowSeconds();
u32 HTTP_IdleTimeout();

// The record of an id (active or not), or null for an id out of range.
QMW_HTTP_S_CONNECTION* HTTP_Record(QMW_HTTP_S_SERVER* pstServer, u32 ulConnectionId);
// Looks an id up among the active connections; caller holds the record's lock.
QMW_HTTP_S_CONNECTION* HTTP_FindActive(QMW_HTTP_S_SERVER* pstServer, u32 ulConnectionId);

// What every connection operation does first: find the record, lock it and
// check that it is active. Result() is 0, 0x76000005 (no instance) or
// 0x7600000f (id not active); the lock is held for the guard's life, or for
// the batch's when the calling thread runs one on that record
// (QMW_HTTP_ServerBatchBegin).
class HTTP_ConnGuard {
 public:
  explicit HTTP_ConnGuard(u32 ulConnectionId);
  u32 Result() const { return m_ulResult; }
  QMW_HTTP_S_SERVER* Server() const { return m_pstServer; }
  QMW_HTTP_S_CONNECTION* Conn() const { return m_pstConn; }
  bool Closing() const;
  void Unlock() {
    if (m_lock.owns_lock()) m_lock.unlock();
  }
  // The calling thread holds the record's lock for a batch.
  bool InBatch() const { return m_bInBatch; }

 private:
  bool m_bInBatch = false;
  QMW_HTTP_S_SERVER* m_pstServer = nullptr;
  QMW_HTTP_S_CONNECTION* m_pstConn = nullptr;
  std::unique_lock<HTTP_Mutex> m_lock;
  u32 m_ulResult = QMW_HTTP_OK;
};

// Worker thread entry and accept callback.
void HTTP_WorkerThread(QMW_HTTP_S_WORKER* pstWorker);
void HTTP_TcpAccept(QMW_HTTP_S_WORKER* pstWorker, QMW_HTTP_S_LISTENER* pstListener);

// Queues one piece of output (caller holds the record's lock); takes over the
// HttpMalloc data on success. 0 or 0x76000003.
u32 HTTP_QueueOutput(QMW_HTTP_S_CONNECTION* pstConn, void* pData, u32 ulLength);
// Queues a byte range of a shared file, taking one reference (caller holds
// the record's lock). 0 or 0x76000003.
u32 HTTP_QueueFileOutput(QMW_HTTP_S_CONNECTION* pstConn, QMW_HTTP_S_FILE* pstFile, u64 ullOffset, u32 ulLength);
// Frees one written or discarded node's data or file reference.
void HTTP_FreeOutNode(QMW_HTTP_S_OUT_NODE* pstNode);
// Removes the written front node of the output (caller holds stOutLock):
// a small memory piece goes to the spent list, anything else is freed.
void HTTP_RetireFrontNode(QMW_HTTP_S_CONNECTION* pstConn);
// Frees every queued and spent node and its data; caller holds stOutLock or
// owns the connection exclusively. Wakes the senders waiting for room.
void HTTP_DiscardOutput(QMW_HTTP_S_CONNECTION* pstConn);
// The request is over (caller holds the record's lock): its response is
// kept for the next request to reuse.
void HTTP_RetireResponse(QMW_HTTP_S_CONNECTION* pstConn);
// Engine-generated answer (connection already in state 4): the status line
// with the given or standard reason, an optional WWW-Authenticate challenge,
// "Connection: Close" and "Content-Length: 0". Caller holds the record's lock.
u32 HTTP_SendErrorResponse(QMW_HTTP_S_CONNECTION* pstConn, u32 ulStatus, const char* pszReason,
                           const char* pszChallenge);
// A finished reply (state 3 or 4) written at once by the thread that made
// it, at the end of its batch (caller holds the record's lock, which is
// released around the write): one gathered write of the queued memory
// pieces, unless another thread is writing. What the
// socket does not take stays queued for the worker; the worker still raises
// the request's remaining events. True when the whole reply went out and the
// connection is kept.
bool HTTP_WriteReply(QMW_HTTP_S_CONNECTION* pstConn);
// Asks the worker for a turn on the connection (its state or output
// changed), then sends the one-byte wake-up datagram when the worker waits
// and no datagram is on its way yet.
void HTTP_WakeWorker(QMW_HTTP_S_SERVER* pstServer, QMW_HTTP_S_CONNECTION* pstConn);
// Lists the connection for the worker's next turn without waking it; an
// urgent turn makes that next cycle come without a wait.
void HTTP_NoteTurn(QMW_HTTP_S_SERVER* pstServer, QMW_HTTP_S_CONNECTION* pstConn, bool bUrgent);

// Authentication step for a connection that is not yet authorised, with its
// request attached; caller holds the record's lock. Sets bIsAuthorized, or sets
// state 4 and queues a 401 (or 500) answer.
void HTTP_AuthenticateRequest(QMW_HTTP_S_CONNECTION* pstConn);
// Forgets every Digest nonce (server stop).
void HTTP_DigestResetNonces();
