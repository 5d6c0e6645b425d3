// QMW HTTP: the HTTP/1.1 server engine that carries the phone app's requests.
//
// One server instance per process owns one listening socket and one worker
// thread, which accepts and multiplexes every connection with non-blocking
// sockets. Each request is parsed, optionally authenticated (Basic or Digest)
// and reported to the application through one event callback, always on the
// worker thread and with no engine lock held. The application answers from
// any thread through the response operations; the engine queues the output by
// reference and writes it from the worker thread.
//
// Connections are named by a u32 id (1 to the maximum, stable for the life of
// the record; an id names a new connection after its close event). Every
// operation returns a QMW_HTTP_E_ERR code (0 is success) unless said
// otherwise.
#pragma once

#include "runtime/bsp_types.h"

// Result codes.
enum QMW_HTTP_E_ERR : u32 {
  QMW_HTTP_OK = 0,
  QMW_HTTP_ERR_STATE = 0x76000001,           // wrong state or not available
  QMW_HTTP_ERR_ARG = 0x76000002,             // bad argument
  QMW_HTTP_ERR_NOMEM = 0x76000003,           // out of memory
  QMW_HTTP_ERR_LOCALADDR = 0x76000004,       // reading the local address failed
  QMW_HTTP_ERR_INSTANCE = 0x76000005,        // no instance (create: one exists)
  QMW_HTTP_ERR_MUTEX = 0x76000006,           // lock set-up failed
  QMW_HTTP_ERR_SOCKET = 0x76000007,          // socket or wake socket set-up failed
  QMW_HTTP_ERR_BIND = 0x76000008,            // binding the listening socket failed
  QMW_HTTP_ERR_LISTEN = 0x76000009,          // listen failed
  QMW_HTTP_ERR_WORKER = 0x7600000a,          // making the worker record failed
  QMW_HTTP_ERR_CONN_ACTIVE = 0x7600000b,     // a connection with that id is active
  QMW_HTTP_ERR_CONN_NOT_LISTED = 0x7600000c, // not in the active list
  QMW_HTTP_ERR_THREAD = 0x7600000d,          // creating the worker thread failed
  QMW_HTTP_ERR_NO_IO = 0x7600000e,           // the connection has no I/O methods
  QMW_HTTP_ERR_CONN = 0x7600000f,            // id not active, or closing
  QMW_HTTP_ERR_MEMMGT = 0x76000010,          // allocator enabled already / set-up failed
  QMW_HTTP_ERR_SOCKOPT = 0x76000011,         // setsockopt failed
  QMW_HTTP_ERR_SEC_MODE = 0x76000013,        // secure-parameter mode out of range
  QMW_HTTP_ERR_SEC_FORMAT = 0x76000015,      // secure-parameter format out of range
  QMW_HTTP_ERR_SEC_FLAG = 0x7600001b,        // secure-parameter flag out of range
  QMW_HTTP_ERR_STATUS_LINE = 0x7600001d,     // response without a complete status line
  QMW_HTTP_ERR_VALUE_EXISTS = 0x7600001e,    // a named value of that name exists
  QMW_HTTP_ERR_NO_VALUE = 0x7600001f,        // no named value of that name
};

// Events passed to the event callback with the connection id.
enum QMW_HTTP_E_EVENT : u32 {
  QMW_HTTP_EVENT_HEADER_COMPLETE = 0,   // request header parsed and authorised
  QMW_HTTP_EVENT_NEED_BUFFER = 1,       // body bytes pending, no body buffer set
  QMW_HTTP_EVENT_BUFFER_FULL = 2,       // body buffer full (take the bytes, make room)
  QMW_HTTP_EVENT_DATA_COMPLETE = 3,     // request complete: answer, then keep or stop
  QMW_HTTP_EVENT_CONNECTION_CLOSE = 4,  // closed: release what was attached
  QMW_HTTP_EVENT_SEND_COMPLETE = 5,     // output empty after the response (state 3/4)
  QMW_HTTP_EVENT_OUTPUT_DRAINED = 6,    // a write emptied the queue in state 2
};

// Connection states.
enum QMW_HTTP_E_CONN_STATE : u32 {
  QMW_HTTP_CONN_READ_HEADER = 0,
  QMW_HTTP_CONN_READ_BODY = 1,
  QMW_HTTP_CONN_REQUEST_DONE = 2,
  QMW_HTTP_CONN_KEEP = 3,
  QMW_HTTP_CONN_CLOSING = 4,
};

// Request methods reported by QMW_HTTP_ServerGetRequestLine.
enum : u32 { QMW_HTTP_METHOD_GET = 0, QMW_HTTP_METHOD_POST = 1 };

// Authentication modes (per connection, set from the request hook).
enum : u32 { QMW_HTTP_AUTH_NONE = 0, QMW_HTTP_AUTH_BASIC = 1, QMW_HTTP_AUTH_DIGEST = 2 };

struct QMW_HTTP_S_SERVER;

typedef void (*QMW_HTTP_PFN_REQUEST_HOOK)(u32 ulConnectionId);
typedef void (*QMW_HTTP_PFN_EVENT)(u32 ulConnectionId, u32 enEvent);
// Offered the first unread bytes of a not yet authorised connection; a
// non-zero result means the hook has taken the socket over.
typedef u32 (*QMW_HTTP_PFN_RAW_INPUT)(i32 lSocket, const u8* pucData, u32 ulLength);

// Secure-listener parameters: stored (deep copy) but no secure listener is
// opened; the port only stands in when no plain parameters exist.
struct QMW_HTTP_S_SECURE_PARAM {
  u32 ulMode;             // 1 to 3
  const char* pszFile1;
  u32 ulFormat1;          // 1 or 2, checked when the file is given
  const char* pszFile2;
  u32 ulFormat2;
  const char* pszText;
  const char* pszFile3;
  u32 ulFormat3;
  u32 bFlag;              // 0 or 1
  const u32* pulWords;
  u32 ulWordCount;
  u32 ulWord;
  u32 ulPort;             // 0 means 443
};

// ---------------------------------------------------------------- instance

// Creates the one server instance with its max connection records (0 means
// 100) and header input buffers of 1024 bytes. The event callback is
// required; the request hook may be null. *ppstServer receives the handle.
u32 QMW_HTTP_ServerCreate(QMW_HTTP_S_SERVER** ppstServer, QMW_HTTP_PFN_REQUEST_HOOK pfnRequestHook,
                          QMW_HTTP_PFN_EVENT pfnEventCallback, u32 ulMaxConnections);
// As QMW_HTTP_ServerCreate, with the input buffer size (0 means 1024) and an
// optional raw-input hook.
u32 QMW_HTTP_ServerCreateEx(QMW_HTTP_S_SERVER** ppstServer, QMW_HTTP_PFN_REQUEST_HOOK pfnRequestHook,
                            QMW_HTTP_PFN_EVENT pfnEventCallback, u32 ulMaxConnections,
                            u32 ulInBufSize, QMW_HTTP_PFN_RAW_INPUT pfnRawInputHook);
// Plain listener: bind address in network byte order (0 all interfaces) and
// port (0 means 80). Used at the next start.
u32 QMW_HTTP_ServerSetHttpParameters(QMW_HTTP_S_SERVER* pstServer, u32 ulBindAddr, u32 ulPort);
u32 QMW_HTTP_ServerSetSecureParameters(QMW_HTTP_S_SERVER* pstServer, const QMW_HTTP_S_SECURE_PARAM* pstParam);
// Opens the wake-up channel and the listener and starts the worker thread.
// 0x76000001 when already started or when no parameters are set.
u32 QMW_HTTP_ServerStart(QMW_HTTP_S_SERVER* pstServer);
// Stops the worker (which closes every connection, raising event 4), closes
// the listener and the wake-up channel. Must not be called from an event.
u32 QMW_HTTP_ServerStop(QMW_HTTP_S_SERVER* pstServer);
// Frees the instance; meant to follow stop.
u32 QMW_HTTP_ServerDestroy(QMW_HTTP_S_SERVER* pstServer);
u32 QMW_HTTP_ServerGetStatistics(QMW_HTTP_S_SERVER* pstServer, u32* pulRequests, u32* pulResponses);
// Copies "QMW HTTP SERVER 2.2.4"; size must exceed 21.
u32 QMW_HTTP_ServerGetVersion(char* pszBuffer, u32 ulSize);
// Writes a text dump of every active connection, bounded by ulSize.
u32 QMW_HTTP_ServerDumpConnections(char* pszBuffer, u32 ulSize);

// Tuning and tests: the idle time-out in seconds (0 restores 60) and the
// monotonic seconds clock (null restores the system's).
void QMW_HTTP_ServerSetIdleTimeout(u32 ulSeconds);
void QMW_HTTP_ServerSetClock(u64 (*pfnSeconds)(void));
// Tuning: when requests are out with the application's threads and nothing
// else is ready, the engine's thread watches for their replies for up to
// ulMicros microseconds (at most 1000) before it sleeps in poll(), so that
// a reply due within that time costs no wake-up. 0 (the default) turns it
// off. 0, or 0x76000002 for a null server.
u32 QMW_HTTP_ServerSetReplySpin(QMW_HTTP_S_SERVER* pstServer, u32 ulMicros);

// ---------------------------------------------------------- authentication

// Per connection, normally from the request hook: 0 none, 1 Basic, 2 Digest.
u32 QMW_HTTP_ServerSetAuthMode(u32 ulConnection, u32 ulMode);
// User and password (each at most 31 characters) checked by the step.
u32 QMW_HTTP_ServerSetAuthUser(u32 ulConnection, const char* pszUser, const char* pszPassword);
// The realm of both challenges (one text for the program, at most 63
// characters); "QMW HTTP" until set.
u32 QMW_HTTP_ServerSetAuthRealm(const char* pszRealm);

// ------------------------------------------------------------------ request

// Method 0 GET / 1 POST (0x76000001 for any other); URI and version copied
// when shorter than their buffers. Every output is optional.
u32 QMW_HTTP_ServerGetRequestLine(u32 ulConnection, u32* pulMethod, char* pszUri, u32 ulUriSize,
                                  char* pszVersion, u32 ulVersionSize);
// Value of the first header of that name (case-insensitive), copied when
// shorter than size; 0x76000001 when absent or too long.
u32 QMW_HTTP_ServerGetHeader(u32 ulConnection, const char* pszName, char* pszBuffer, u32 ulSize);
u32 QMW_HTTP_ServerGetHeaderByIndex(u32 ulConnection, const char* pszName, u32 ulIndex,
                                    char* pszBuffer, u32 ulSize);
u32 QMW_HTTP_ServerGetHeaderLength(u32 ulConnection, u32* pulLength);

// ------------------------------------------------------------- request body

// Hands the engine a body buffer (from HttpMalloc; it stays the caller's).
u32 QMW_HTTP_ServerSetRecvBuffer(u32 ulConnection, u8* pucBuffer, u32 ulSize);
// The body buffer and the count of bytes filled.
u32 QMW_HTTP_ServerGetRecvBuffer(u32 ulConnection, u8** ppucBuffer, u32* pulFilled);
// Detaches the body buffer; the caller frees it.
u32 QMW_HTTP_ServerClearRecvBuffer(u32 ulConnection);

// ---------------------------------------------------------------- response

u32 QMW_HTTP_ServerSetStatusLine(u32 ulConnection, const char* pszVersion, u32 ulStatus, const char* pszReason);
// Appends a response header; refuses CR or LF in name or value.
u32 QMW_HTTP_ServerSetHeader(u32 ulConnection, const char* pszName, const char* pszValue);
// IP type-of-service byte 1 on the connection's socket.
u32 QMW_HTTP_ServerSetSocketOption(u32 ulConnection);
// Queues body data (from HttpMalloc) by reference; the first call also
// queues the header block, and with "Transfer-Encoding: chunked" the data is
// framed as one chunk (no data: the last chunk). On success the data belongs
// to the engine; on failure it stays the caller's. *pulQueued receives the
// count of queued output nodes. Wakes the worker.
u32 QMW_HTTP_ServerSendBody(u32 ulConnection, void* pData, u32 ulLength, u32* pulQueued);
u32 QMW_HTTP_ServerGetOutNodeCount(u32 ulConnection, u32* pulCount);
// Waits at most ulMs for the connection's output queue to hold fewer than
// ulBelow nodes; *pulCount receives the count then. 0, or the codes of
// QMW_HTTP_ServerGetOutNodeCount (the connection is gone).
u32 QMW_HTTP_ServerWaitOutNodes(u32 ulConnection, u32 ulBelow, u32 ulMs, u32* pulCount);

// Files sent without copying: an open file shared with the engine (which
// takes the descriptor over) whose byte ranges are queued as body data and
// written straight from the file. The application releases its reference
// when it has queued what it wanted; the descriptor closes once the last
// queued range is written or discarded. Not for chunked responses.
struct QMW_HTTP_S_FILE;
// Null when there is no memory (the descriptor is closed then).
QMW_HTTP_S_FILE* QMW_HTTP_FileShare(i32 lFd);
void QMW_HTTP_FileRelease(QMW_HTTP_S_FILE* pstFile);
// Queues ulLength bytes of the file from ullOffset, as QMW_HTTP_ServerSendBody
// queues data; the file's bytes must stay in place until they are written.
u32 QMW_HTTP_ServerSendFile(u32 ulConnection, QMW_HTTP_S_FILE* pstFile, u64 ullOffset, u32 ulLength,
                            u32* pulQueued);
// State 2 -> 3: the answer is complete and the connection waits for the next.
u32 QMW_HTTP_ServerKeepConnection(u32 ulConnection);
// State -> 4: closed once its output is written.
u32 QMW_HTTP_ServerStopConnection(u32 ulConnection);

// Several operations of the calling thread on one connection under one hold
// of its lock (a reply's status line, headers, body and keep take one lock
// instead of one each). Between begin and end the thread calls only
// connection operations and the engine's memory calls, and does not wait
// (QMW_HTTP_ServerWaitOutNodes refuses with 0x76000001); a wake-up of the
// worker asked for inside goes out at the end. Begin: 0, 0x76000005 without
// an instance, 0x7600000f for an id out of range, 0x76000001 when the thread
// runs a batch already.
u32 QMW_HTTP_ServerBatchBegin(u32 ulConnection);
void QMW_HTTP_ServerBatchEnd();

// ------------------------------------------------------ connection details

u32 QMW_HTTP_ServerGetSocketId(u32 ulConnection, i32* plSocket);
u32 QMW_HTTP_ServerGetRemoteAddress(u32 ulConnection, u32* pulAddr, u32* pulPort);
u32 QMW_HTTP_ServerGetLocalAddress(u32 ulConnection, u32* pulAddr, u32* pulPort);
// Named words kept with a connection until it closes (names copied, compared
// case-sensitively; what a value points at is the application's).
u32 QMW_HTTP_ServerSetValue(u32 ulConnection, const char* pszName, UPTR ulValue);
u32 QMW_HTTP_ServerGetValue(u32 ulConnection, const char* pszName, UPTR* pulValue);
u32 QMW_HTTP_ServerRemoveValue(u32 ulConnection, const char* pszName);
u32 QMW_HTTP_ServerSetUserWord(u32 ulConnection, UPTR ulWord);
u32 QMW_HTTP_ServerGetUserWord(u32 ulConnection, UPTR* pulWord);

// ------------------------------------------------------------ text helpers

// Index of the first occurrence of pattern at or after start (-1 when none);
// case-insensitive when bCaseSensitive is 0.
i32 QMW_HTTP_StrFind(const char* pszText, const char* pszPattern, i32 lStart, u32 bCaseSensitive);
// 1 for a non-empty text of digits 0-9 only.
u32 QMW_HTTP_IsDigitStr(const char* pszText);
// "%d.%d.%d.%d", most significant byte first; returns the buffer.
char* QMW_HTTP_IpToStr(u32 ulAddr, char* pszBuffer, u32 ulSize);

// ------------------------------------------------------------------ memory

// The memory of every body buffer and of all data handed to the engine.
void* HttpMalloc(u32 ulSize);
void* HttpMallocZero(u32 ulSize);
void HttpFree(void* pBlock);
void* HttpRealloc(void* pBlock, u32 ulSize);
