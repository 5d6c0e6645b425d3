// The HTTP engine's events as the app interface answers them (web_http.h).
// Everything here but WEBRequestProcessor runs on the engine's thread, which
// serves every connection: nothing here may wait for a pool worker.
#include "web/web_http.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "web/web_cgi.h"
#include "web/web_err.h"
#include "web/web_mailbox.h"
#include "web/web_reply.h"
#include "web/web_session.h"
#include "web/web_trace.h"

namespace {

// Marks a request answered at header time (session limit): its later
// events still arrive, but it is not run again.
const char kRefusedValue[] = "WEB:REFUSED";

// Connection value: the reply just queued is a mailbox fetch, whose
// messages are removed once the engine reports it sent.
const char kMailboxValue[] = "APP:MAILBOX-SENT";

WEB_S_UPLOAD_OPS s_stUploadOps = {nullptr, nullptr, nullptr};

// What a worker knows of the request it runs: parsed once, used by every
// step of the request (dispatch, command name, content type, session).
struct RequestContext {
  u32 ulConnection = 0;
  QMW_WEB_S_URI* pstUri = nullptr;
  u32 ulUriResult = 0;
  bool bSessionKnown = false;
  char szSessionId[QMW_WEB_SESSION_ID_SIZE] = {0};
};
thread_local RequestContext* t_pstRequest = nullptr;

RequestContext* Running(u32 conn) {
  return t_pstRequest != nullptr && t_pstRequest->ulConnection == conn ? t_pstRequest : nullptr;
}

// The session id of each connection's current request, found from its
// headers once (at the header event) on the engine's thread and copied by
// the request's worker when it starts; indexed by connection id.
struct HeaderSession {
  std::mutex stLock;  // the engine's thread and one worker at most
  bool bKnown = false;
  char szId[QMW_WEB_SESSION_ID_SIZE] = {0};

  void Forget() {
    std::lock_guard<std::mutex> lock(stLock);
    bKnown = false;
  }
  bool Get(char id[QMW_WEB_SESSION_ID_SIZE]) {
    std::lock_guard<std::mutex> lock(stLock);
    if (bKnown) std::memcpy(id, szId, QMW_WEB_SESSION_ID_SIZE);
    return bKnown;
  }
  void Set(const char* id) {
    std::lock_guard<std::mutex> lock(stLock);
    std::snprintf(szId, sizeof szId, "%s", id);
    bKnown = true;
  }
};
constexpr u32 kHeaderSessions = 64;
HeaderSession s_astHeaderSession[kHeaderSessions + 1];
// The connection whose event the engine's thread is handling, 0 for none.
thread_local u32 t_ulEventConn = 0;

HeaderSession* EventSession(u32 conn) {
  return conn != 0 && conn == t_ulEventConn && conn <= kHeaderSessions ? &s_astHeaderSession[conn] : nullptr;
}

UPTR UploadDecoder(u32 conn) {
  UPTR value = 0;
  if (QMW_HTTP_ServerGetValue(conn, WEB_UPLOAD_VALUE, &value) != QMW_HTTP_OK) return 0;
  return value;
}

void FreeBodyBuffer(u32 conn) {
  u8* buf = nullptr;
  u32 filled = 0;
  if (QMW_HTTP_ServerGetRecvBuffer(conn, &buf, &filled) == QMW_HTTP_OK && buf != nullptr) {
    QMW_HTTP_ServerClearRecvBuffer(conn);
    HttpFree(buf);
  }
}

void WEBHttpEventRcvHeaderComplete(u32 conn) {
  // One lookup serves the session limit (a request with a session is never
  // limited) and the upkeep of the session's access time.
  if (QMW_WEB_S_SESSION* s = WEB_GetSessionHandleByConnection(conn)) {
    WEBTouchSession(s);
    QMW_WEB_SessionRelease(s);
  } else if (WEBCheckReachMaxLoginNumWithoutSession() != 0) {
    std::printf("[WEBHttpEventRcvHeaderComplete] Error ! WEB_CheckReachMaxLoginNum true");
    QMW_HTTP_ServerSetValue(conn, kRefusedValue, 1);
    WEB_SendErrorResponse(conn, WEB_ERR_HEADER_LIMIT, 0, nullptr);
    return;
  }
  if (s_stUploadOps.pfnFilter != nullptr) s_stUploadOps.pfnFilter(conn);
}

void WEBHttpEventNeedBuffer(u32 conn) {
  u32 size = WEB_UPLOAD_CHUNK;
  const bool upload = UploadDecoder(conn) != 0;
  if (!upload) {
    char text[128] = {0};
    u32 rc = QMW_HTTP_ServerGetHeader(conn, "Content-Length", text, sizeof text);
    if (rc != QMW_HTTP_OK) {
      WEB_SendErrCode(conn, rc);
      return;
    }
    unsigned long n = std::strtoul(text, nullptr, 10);
    if (n == 0 || n > WEB_BODY_MAX) {
      std::printf(" Content length is illegal, udwContentLen = %d!\r\n", static_cast<int>(n));
      size = WEB_BODY_MAX + 1;
    } else {
      size = static_cast<u32>(n) + 1;
    }
  }
  u8* buf = static_cast<u8*>(HttpMalloc(size));
  if (buf == nullptr) {
    WEB_SendErrCode(conn, QMW_WEB_ERR_PARSE_NOMEM);
    return;
  }
  u32 rc = QMW_HTTP_ServerSetRecvBuffer(conn, buf, size);
  if (rc != QMW_HTTP_OK) {
    HttpFree(buf);
    WEB_SendErrCode(conn, rc);
    return;
  }
  // Gives the upload's file writer time to keep up with the sender.
  if (upload) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void WEBHttpEventBufferFull(u32 conn) {
  if (UploadDecoder(conn) == 0) {
    // An ordinary body longer than its buffer is not read further; the
    // engine refuses the rest.
    WEB_TRACE_DEBUG("body of connection %u longer than its buffer\r\n", conn);
    return;
  }
  u8* buf = nullptr;
  u32 filled = 0;
  u32 rc = WEB_GetReceivedDataBuffer(conn, &buf, &filled);
  if (rc == 0 && s_stUploadOps.pfnProcess != nullptr) rc = s_stUploadOps.pfnProcess(conn, buf, filled);
  if (rc == 0) rc = QMW_HTTP_ServerSetRecvBuffer(conn, buf, WEB_UPLOAD_CHUNK);
  if (rc != 0) WEB_SendErrCode(conn, rc);
}

void WEBHttpEventRcvDataComplete(u32 conn) {
  UPTR refused = 0;
  if (QMW_HTTP_ServerGetValue(conn, kRefusedValue, &refused) == QMW_HTTP_OK) {
    // Answered at header time: the request is over, the connection stays.
    QMW_HTTP_ServerRemoveValue(conn, kRefusedValue);
    WEBKeepConnection(conn);
    return;
  }
  if (UploadDecoder(conn) != 0) {
    u8* buf = nullptr;
    u32 filled = 0;
    u32 rc = WEB_GetReceivedDataBuffer(conn, &buf, &filled);
    if (rc == QMW_HTTP_OK || rc == WEB_E_ERR_NO_DATA) {
      rc = 0;
      if (buf != nullptr && s_stUploadOps.pfnProcess != nullptr) rc = s_stUploadOps.pfnProcess(conn, buf, filled);
    }
    if (rc != 0) {
      WEB_SendErrCode(conn, rc);
      return;
    }
    WEBRequestCtrlConnectClose(conn);
    WEB_SendSuccessResponse(conn, nullptr);
    return;
  }
  WEBLogReqRec(conn, WEB_REQ_QUEUED, 0);
  u32 rc = g_hThreadPool != nullptr
               ? QMW_WEB_ThreadPoolTryAddTask(g_hThreadPool, "ROOT", WEBRequestProcessor, conn)
               : static_cast<u32>(QMW_WEB_ERR_POOL_STOPPED);
  if (rc != 0) {
    // The engine's thread never waits for a worker: every worker may be
    // waiting for this very thread to send their replies.
    WEBLogReqRec(conn, WEB_REQ_FINISHED, rc);
    WEB_TRACE_ERROR("request of connection %u not queued: 0x%x\r\n", conn, rc);
    char text[64];
    std::snprintf(text, sizeof text, "0x%x", rc);
    const char* strings[] = {text};
    char* json = nullptr;
    if (WEBGetResponseErrorData(&json, rc, 1, strings) == 0) {
      WEB_SendResponse(conn, 503, "Service Unavailable", json, 1);
      QMW_DATA_FreeJson(json);
    }
  }
}

void WEBHttpEventSendDataComplete(u32 conn) {
  UPTR mailbox = 0;
  if (QMW_HTTP_ServerGetValue(conn, kMailboxValue, &mailbox) != QMW_HTTP_OK) return;
  QMW_HTTP_ServerRemoveValue(conn, kMailboxValue);
  QMW_WEB_S_SESSION* session = WEB_GetSessionHandleByConnection(conn);
  if (session == nullptr) {
    WEB_TRACE_ERROR("WEB_GetSessionHandleByConnection return NULL\r\n");
    return;
  }
  WEB_SessionMsgClear(session);
  QMW_WEB_SessionRelease(session);
}

}  // namespace

WEB_S_UPLOAD_OPS* WEB_UploadOps() { return &s_stUploadOps; }

void WEB_HttpServerEventHandleCallBack(u32 conn, u32 event) {
  // A new request: what the last one's headers named no longer holds.
  if (event == QMW_HTTP_EVENT_HEADER_COMPLETE && conn <= kHeaderSessions) s_astHeaderSession[conn].Forget();
  struct EventScope {
    explicit EventScope(u32 c) { t_ulEventConn = c; }
    ~EventScope() { t_ulEventConn = 0; }
  } scope(conn);
  switch (event) {
    case QMW_HTTP_EVENT_HEADER_COMPLETE: return WEBHttpEventRcvHeaderComplete(conn);
    case QMW_HTTP_EVENT_NEED_BUFFER: return WEBHttpEventNeedBuffer(conn);
    case QMW_HTTP_EVENT_BUFFER_FULL: return WEBHttpEventBufferFull(conn);
    case QMW_HTTP_EVENT_DATA_COMPLETE: return WEBHttpEventRcvDataComplete(conn);
    case QMW_HTTP_EVENT_CONNECTION_CLOSE: return WEBRequestCtrlConnectClose(conn);
    case QMW_HTTP_EVENT_SEND_COMPLETE: return WEBHttpEventSendDataComplete(conn);
    case QMW_HTTP_EVENT_OUTPUT_DRAINED: return;
    default:
      std::printf("[WEB_HttpServerEventHandleCallBack] enServerEvent(%d) Error \n", static_cast<int>(event));
  }
}

WEB_RequestUri::WEB_RequestUri(u32 conn) {
  if (RequestContext* ctx = Running(conn)) {
    pstUri = ctx->pstUri;
    ulResult = ctx->ulUriResult;
    return;
  }
  ulResult = QMW_WEB_ParseRequestUri(conn, &pstUri);
  bOwned = true;
}

WEB_RequestUri::~WEB_RequestUri() {
  if (bOwned) QMW_WEB_FreeRequestUri(pstUri);
}

bool WEBRequestSessionId(u32 conn, char id[QMW_WEB_SESSION_ID_SIZE], bool* known) {
  if (HeaderSession* h = EventSession(conn)) {
    *known = h->Get(id);
    return true;
  }
  RequestContext* ctx = Running(conn);
  if (ctx == nullptr) return false;
  *known = ctx->bSessionKnown;
  if (ctx->bSessionKnown) std::memcpy(id, ctx->szSessionId, QMW_WEB_SESSION_ID_SIZE);
  return true;
}

void WEBRequestRememberSessionId(u32 conn, const char* id) {
  if (HeaderSession* h = EventSession(conn)) {
    h->Set(id);
  } else if (RequestContext* ctx = Running(conn)) {
    std::snprintf(ctx->szSessionId, sizeof ctx->szSessionId, "%s", id);
    ctx->bSessionKnown = true;
  }
}

void WEBRequestMarkMailboxReply(u32 conn) { QMW_HTTP_ServerSetValue(conn, kMailboxValue, 1); }

u32 WEBRequestDistributeEx(u32 conn, const QMW_WEB_S_MIME_HANDLER* table) {
  WEB_RequestUri uri(conn);
  if (uri.Result() != 0) return uri.Result();
  const char* path = uri.Get()->pszPath[0] != '\0' ? uri.Get()->pszPath : "login.html";
  return QMW_WEB_MimeDispatch(path, table, conn);
}

void WEBRequestProcessor(UPTR arg) {
  const u32 conn = static_cast<u32>(arg);
  // The request line is read once: for the log and for the parsed URI.
  char uri[QMW_WEB_URI_MAX] = {0};
  const bool haveUri = QMW_HTTP_ServerGetRequestLine(conn, nullptr, uri, sizeof uri, nullptr, 0) == QMW_HTTP_OK;
  WEBLogReqRecUri(conn, haveUri ? uri : nullptr, WEB_REQ_RUNNING, 0);
  RequestContext ctx;
  ctx.ulConnection = conn;
  if (conn <= kHeaderSessions) ctx.bSessionKnown = s_astHeaderSession[conn].Get(ctx.szSessionId);
  ctx.ulUriResult = haveUri ? QMW_WEB_ParseUriText(uri, &ctx.pstUri) : static_cast<u32>(QMW_WEB_ERR_NO_REQUEST);
  t_pstRequest = &ctx;
  u32 rc = WEBRequestDistributeEx(conn, m_pstwebMimeHandlers);
  t_pstRequest = nullptr;
  QMW_WEB_FreeRequestUri(ctx.pstUri);
  WEBLogReqRecUri(conn, haveUri ? uri : nullptr, WEB_REQ_FINISHED, rc);
  if (rc == 0) return;
  WEB_TRACE_ERROR("WEB(%s %d):  ulConnection:%d  ulRet:0x%x\r\n", __FILE__, __LINE__, static_cast<int>(conn), rc);
  // A handler that failed has answered already.
  if (rc != QMW_WEB_ERR_HANDLER) WEB_SendErrCode(conn, rc);
}

void WEBRequestCtrlConnectClose(u32 conn) {
  if (UploadDecoder(conn) != 0) {
    if (s_stUploadOps.pfnCloseFile != nullptr) s_stUploadOps.pfnCloseFile(conn);
    QMW_WEB_UploadDestroyDecoder(reinterpret_cast<QMW_WEB_S_UPLOAD_DECODER*>(UploadDecoder(conn)));
    QMW_HTTP_ServerRemoveValue(conn, WEB_UPLOAD_VALUE);
  }
  FreeBodyBuffer(conn);
}

bool WEBIsUploadRequest(u32 conn) { return UploadDecoder(conn) != 0; }

void WEBKeepConnection(u32 conn) {
  WEBRequestCtrlConnectClose(conn);
  u32 rc = QMW_HTTP_ServerKeepConnection(conn);
  if (rc != QMW_HTTP_OK) WEB_TRACE_DEBUG("keep connection %u: 0x%x\r\n", conn, rc);
}

u32 WEB_GetReceivedDataBuffer(u32 conn, u8** data, u32* length) {
  u8* buf = nullptr;
  u32 filled = 0;
  u32 rc = QMW_HTTP_ServerGetRecvBuffer(conn, &buf, &filled);
  if (rc != QMW_HTTP_OK) return rc;
  if (buf == nullptr) return WEB_E_ERR_NO_DATA;
  if (data != nullptr) *data = buf;
  if (length != nullptr) *length = filled;
  return 0;
}
