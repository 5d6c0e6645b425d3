// The app interface's side of the HTTP engine: the event callback with its
// body buffers, the run of each complete request on the web framework's pool,
// the URL table, the content types and the request log.
//
// Ownership of a body buffer: taken with HttpMalloc at event 1 and handed to
// the engine, which fills it but never frees it; the app detaches and frees
// it when the request ends (WEBKeepConnection) or the connection closes
// (event 4), whichever comes first.
#pragma once

#include "middleware/http/qmw_http.h"
#include "middleware/web/qmw_web.h"
#include "runtime/bsp_types.h"

// Connection value of an upload: its multipart decoder.
#define WEB_UPLOAD_VALUE "AppDate:UPNAME"

// Body buffer sizes: an upload's chunk, and the largest ordinary body.
enum : u32 { WEB_UPLOAD_CHUNK = 10240, WEB_BODY_MAX = 10240 };

// The upload side of the events, filled by the upload component when it is
// linked in (every member may be null). filter runs at every request header
// and attaches the decoder as WEB_UPLOAD_VALUE for an upload; process takes
// one filled chunk (0 or an app error code); closeFile closes a destination
// file still open when the connection ends.
struct WEB_S_UPLOAD_OPS {
  void (*pfnFilter)(u32 ulConnection);
  u32 (*pfnProcess)(u32 ulConnection, const u8* pucData, u32 ulLength);
  void (*pfnCloseFile)(u32 ulConnection);
};
WEB_S_UPLOAD_OPS* WEB_UploadOps();

// Event callback given to QMW_HTTP_ServerCreate; runs on the engine's thread
// and never blocks it: a request that finds the pool's "ROOT" queue full is
// answered 503 at once.
void WEB_HttpServerEventHandleCallBack(u32 ulConnection, u32 enEvent);

// One complete request, on a pool worker: parse, dispatch through the URL
// table, log, and answer the errors found before a handler ran.
void WEBRequestProcessor(UPTR ulConnection);

// Dispatches the request's path ("login.html" for the empty path) through
// the table; the result of the dispatch or of the URI parser.
u32 WEBRequestDistributeEx(u32 ulConnection, const QMW_WEB_S_MIME_HANDLER* pstTable);

// The parsed request URI of a connection. On a pool worker running that
// connection's request it is the request's own copy, parsed once; anywhere
// else it is parsed here and released with the holder.
class WEB_RequestUri {
 public:
  explicit WEB_RequestUri(u32 ulConnection);
  ~WEB_RequestUri();
  WEB_RequestUri(const WEB_RequestUri&) = delete;
  WEB_RequestUri& operator=(const WEB_RequestUri&) = delete;
  // 0, or the code of QMW_WEB_ParseRequestUri (Get() is null then).
  u32 Result() const { return ulResult; }
  const QMW_WEB_S_URI* Get() const { return pstUri; }

 private:
  QMW_WEB_S_URI* pstUri = nullptr;
  u32 ulResult = 0;
  bool bOwned = false;
};

// The session id the current request names ("" for none), remembered for
// the rest of the request: on its worker, and on the engine's thread while
// it handles an event of that connection (the header event reads it, the
// worker and the send-complete event reuse it). False when this thread is
// handling neither.
bool WEBRequestSessionId(u32 ulConnection, char szId[QMW_WEB_SESSION_ID_SIZE], bool* pbKnown);
void WEBRequestRememberSessionId(u32 ulConnection, const char* pszId);

// Marks the reply being sent as a mailbox fetch: its messages are removed
// from the session's mailbox when the engine reports the reply sent.
void WEBRequestMarkMailboxReply(u32 ulConnection);

// Ends a request and keeps the connection for the next one: drops an upload
// decoder, detaches and frees the body buffer, then keeps the connection.
void WEBKeepConnection(u32 ulConnection);
// Drops the connection's upload decoder and body buffer.
void WEBRequestCtrlConnectClose(u32 ulConnection);
// The connection carries an upload decoder (WEB_UPLOAD_VALUE).
bool WEBIsUploadRequest(u32 ulConnection);

// The body received so far (the buffer stays the connection's). 0; the
// engine's code; 0x77000038 when the connection has no body buffer.
u32 WEB_GetReceivedDataBuffer(u32 ulConnection, u8** ppucData, u32* pulLength);

// ---------------------------------------------------------------- URL table

// The URL table of the app (rows in matching order, ended by a null row).
extern const QMW_WEB_S_MIME_HANDLER m_pstwebMimeHandlers[];

// Sets "Content-Type": the given type (fewer than 128 characters, else "*"),
// or the type of the given path, or of the request's path when path is null.
// 0, the URI parser's code, 0x77000038 without a path, or the engine's code.
u32 WEBSetContentType(u32 ulConnection, const char* pszType, const char* pszPath);
// The content type of a path by the extension table ("text/html" for an
// empty path, "*" for 3 characters or fewer, "text/plain" when none matches).
const char* WEBContentTypeOfPath(const char* pszPath);

// Device information JSON for the app's discovery ("query_devinfo").
u32 WEBQueryDevInfoProcessCallback(u32 ulConnection);

// ------------------------------------------------------------- request log

enum : u32 { WEB_REQ_REC_NUM = 20 };
enum : u32 { WEB_REQ_FREE = 0, WEB_REQ_QUEUED = 1, WEB_REQ_RUNNING = 2, WEB_REQ_FINISHED = 3 };
struct WEB_S_REQ_REC {
  char url[128];  // request URI as received
  u32 ulConnection;
  u32 ulState;    // WEB_REQ_*
  u32 ulError;    // result of the request
  char time[32];  // "%d:%d:%d" local hour, minute, second
};
// Records the state of a connection's request.
void WEBLogReqRec(u32 ulConnection, u32 ulState, u32 ulError);
// The same with the request URI already read (null when it could not be).
void WEBLogReqRecUri(u32 ulConnection, const char* pszUri, u32 ulState, u32 ulError);
// A copy of the log, for the debug shell.
void WEB_GetReqRecs(WEB_S_REQ_REC astOut[WEB_REQ_REC_NUM]);
// Empties the log (tests).
void WEB_ClearReqRecs();
