// The response side of the HTTP engine: status line and headers set by the
// application, body data queued by reference (optionally framed as chunks),
// the engine's own error answers, and the wake-up of the worker.

#include <cstdio>
#include <cstring>
#include <new>

#include "middleware/http/http_server_internal.h"
#include "middleware/http/os_adapter.h"

namespace {

bool HasLineBreak(const char* s) { return strpbrk(s, "\r\n") != nullptr; }

QMW_HTTP_S_RESPONSE* EnsureResponse(QMW_HTTP_S_CONNECTION* c) {
  if (c->pstResponse != nullptr) return c->pstResponse;
  if (QMW_HTTP_S_RESPONSE* r = c->pstSpentResponse) {
    // Emptied in place: the strings and the header list keep their memory.
    c->pstSpentResponse = nullptr;
    r->strStatusCode.clear();
    r->strVersion.clear();
    r->strReason.clear();
    r->stHeaders.clear();
    r->bHasReason = false;
    c->pstResponse = r;
  } else {
    c->pstResponse = new (std::nothrow) QMW_HTTP_S_RESPONSE{};
  }
  return c->pstResponse;
}

// Written pieces up to this size wait for the application's next output to
// be freed; larger ones (file data sent from memory) are freed at once.
constexpr u32 kSpentPieceMax = 4096;
constexpr size_t kSpentListMax = 64;

// Queues a copy of a short engine-made piece (chunk framing).
u32 QueueText(QMW_HTTP_S_CONNECTION* c, const char* text, u32 bufSize) {
  char* p = static_cast<char*>(HttpMallocZero(bufSize));
  if (p == nullptr) return QMW_HTTP_ERR_NOMEM;
  snprintf(p, bufSize, "%s", text);
  u32 rc = HTTP_QueueOutput(c, p, static_cast<u32>(strlen(p)));
  if (rc != QMW_HTTP_OK) HttpFree(p);
  return rc;
}

// The record whose lock the calling thread holds for a batch, its instance,
// and whether an operation inside the batch asked to wake the worker.
thread_local QMW_HTTP_S_CONNECTION* t_pstBatchConn = nullptr;
thread_local QMW_HTTP_S_SERVER* t_pstBatchServer = nullptr;
thread_local bool t_bBatchWake = false;

}  // namespace

u32 QMW_HTTP_ServerBatchBegin(u32 ulConnection) {
  QMW_HTTP_S_SERVER* s = g_pstServerInstance;
  if (s == nullptr) return QMW_HTTP_ERR_INSTANCE;
  if (t_pstBatchConn != nullptr) return QMW_HTTP_ERR_STATE;
  QMW_HTTP_S_CONNECTION* c = HTTP_Record(s, ulConnection);
  if (c == nullptr) return QMW_HTTP_ERR_CONN;
  c->stLock.lock();
  t_pstBatchConn = c;
  t_pstBatchServer = s;
  t_bBatchWake = false;
  return QMW_HTTP_OK;
}

void QMW_HTTP_ServerBatchEnd() {
  QMW_HTTP_S_CONNECTION* c = t_pstBatchConn;
  QMW_HTTP_S_SERVER* s = t_pstBatchServer;
  if (c == nullptr) return;
  // The reply goes out from here: the worker, which serves every
  // connection, is spared the write.
  const bool sent = t_bBatchWake && HTTP_WriteReply(c);
  // The worker read the next request during the write and waits for it.
  const bool awaited = c->bTurnAfterWrite != 0;
  t_pstBatchConn = nullptr;
  t_pstBatchServer = nullptr;
  c->stLock.unlock();
  if (sent && !awaited) {
    // What is left (event 5, the reset for the next request) is no hurry:
    // the worker takes it in its next cycle, which the next request on
    // this connection starts at the latest (its wait lasts 10 ms at most).
    HTTP_NoteTurn(s, c, false);
  } else if (t_bBatchWake || awaited) {
    // As every operation does: the wake-up goes out after the lock is free.
    HTTP_WakeWorker(s, c);
  }
}

HTTP_ConnGuard::HTTP_ConnGuard(u32 ulConnectionId) {
  m_pstServer = g_pstServerInstance;
  if (m_pstServer == nullptr) {
    m_ulResult = QMW_HTTP_ERR_INSTANCE;
    return;
  }
  QMW_HTTP_S_CONNECTION* c = HTTP_Record(m_pstServer, ulConnectionId);
  if (c == nullptr) {
    m_ulResult = QMW_HTTP_ERR_CONN;
    return;
  }
  if (t_pstBatchConn == c) {
    m_bInBatch = true;
  } else {
    m_lock = std::unique_lock<HTTP_Mutex>(c->stLock);
  }
  if (c->bActive) {
    m_pstConn = c;
  } else {
    m_ulResult = QMW_HTTP_ERR_CONN;
  }
}

bool HTTP_ConnGuard::Closing() const { return m_pstConn->enConnectionState == QMW_HTTP_CONN_CLOSING; }

namespace {

u32 QueueNode(QMW_HTTP_S_CONNECTION* c, const QMW_HTTP_S_OUT_NODE& node) {
  std::list<QMW_HTTP_S_OUT_NODE> spent;
  QMW_HTTP_S_OUT_NODE reused{};
  {
    std::lock_guard<OS_ADAPTER_Mutex> out(c->stOutLock);
    spent.splice(spent.end(), c->stSpentList);
    if (!spent.empty()) {
      // A spent node carries the new piece; its old data is freed below.
      reused = spent.front();
      spent.front() = node;
      c->stOutList.splice(c->stOutList.end(), spent, spent.begin());
    } else {
      try {
        c->stOutList.push_back(node);
      } catch (const std::bad_alloc&) {
        return QMW_HTTP_ERR_NOMEM;
      }
    }
    c->ulOutNodeCount++;
  }
  HTTP_FreeOutNode(&reused);
  for (QMW_HTTP_S_OUT_NODE& n : spent) HTTP_FreeOutNode(&n);
  return QMW_HTTP_OK;
}

// The response's header block goes out ahead of its first body data.
u32 QueueHeaderBlock(QMW_HTTP_S_SERVER* s, QMW_HTTP_S_CONNECTION* c) {
  if (c->bIsSentResponse || c->pstResponse == nullptr) return QMW_HTTP_OK;
  char* text = nullptr;
  u32 len = 0;
  u32 rc = HTTP_MsgFormatResponse(c->pstResponse, &text, &len);
  if (rc != QMW_HTTP_OK) return rc;
  rc = HTTP_QueueOutput(c, text, len);
  if (rc != QMW_HTTP_OK) {
    HttpFree(text);
    return rc;
  }
  c->bIsSentResponse = 1;
  s->ulResponseCount++;
  return QMW_HTTP_OK;
}

}  // namespace

u32 HTTP_QueueOutput(QMW_HTTP_S_CONNECTION* pstConn, void* pData, u32 ulLength) {
  return QueueNode(pstConn, QMW_HTTP_S_OUT_NODE{
                                QMW_HTTP_S_BUFFER{static_cast<u8*>(pData), ulLength, ulLength, 0}, 0, nullptr, 0});
}

u32 HTTP_QueueFileOutput(QMW_HTTP_S_CONNECTION* pstConn, QMW_HTTP_S_FILE* pstFile, u64 ullOffset, u32 ulLength) {
  pstFile->ulRefs.fetch_add(1);
  u32 rc = QueueNode(pstConn, QMW_HTTP_S_OUT_NODE{QMW_HTTP_S_BUFFER{nullptr, ulLength, ulLength, 0}, 0, pstFile,
                                                  ullOffset});
  if (rc != QMW_HTTP_OK) QMW_HTTP_FileRelease(pstFile);
  return rc;
}

void HTTP_FreeOutNode(QMW_HTTP_S_OUT_NODE* pstNode) {
  if (pstNode->pstFile != nullptr) {
    QMW_HTTP_FileRelease(pstNode->pstFile);
  } else {
    HttpFree(pstNode->stBuf.pucData);
  }
}

void HTTP_RetireFrontNode(QMW_HTTP_S_CONNECTION* pstConn) {
  QMW_HTTP_S_OUT_NODE& node = pstConn->stOutList.front();
  if (node.pstFile != nullptr || node.stBuf.ulSize > kSpentPieceMax || pstConn->stSpentList.size() >= kSpentListMax) {
    HTTP_FreeOutNode(&node);
    pstConn->stOutList.pop_front();
    return;
  }
  pstConn->stSpentList.splice(pstConn->stSpentList.end(), pstConn->stOutList, pstConn->stOutList.begin());
}

void HTTP_RetireResponse(QMW_HTTP_S_CONNECTION* pstConn) {
  if (pstConn->pstSpentResponse == nullptr) {
    pstConn->pstSpentResponse = pstConn->pstResponse;
  } else {
    delete pstConn->pstResponse;
  }
  pstConn->pstResponse = nullptr;
}

void HTTP_DiscardOutput(QMW_HTTP_S_CONNECTION* pstConn) {
  for (QMW_HTTP_S_OUT_NODE& n : pstConn->stOutList) HTTP_FreeOutNode(&n);
  pstConn->stOutList.clear();
  for (QMW_HTTP_S_OUT_NODE& n : pstConn->stSpentList) HTTP_FreeOutNode(&n);
  pstConn->stSpentList.clear();
  pstConn->ulOutNodeCount = 0;
  pstConn->stOutDrained.notify_all();
}

u32 HTTP_SendErrorResponse(QMW_HTTP_S_CONNECTION* pstConn, u32 ulStatus, const char* pszReason,
                           const char* pszChallenge) {
  QMW_HTTP_S_RESPONSE* r = EnsureResponse(pstConn);
  if (r == nullptr) return QMW_HTTP_ERR_NOMEM;
  char* text = nullptr;
  u32 len = 0;
  try {
    if (pszChallenge != nullptr) {
      HTTP_MsgSetStatusLine(r, "HTTP/1.1", ulStatus, "Unauthorized");
      HTTP_MsgAddHeader(&r->stHeaders, "WWW-Authenticate", pszChallenge);
    } else {
      HTTP_MsgSetStatusLine(r, "HTTP/1.1", ulStatus, pszReason != nullptr ? pszReason : HTTP_MsgReason(ulStatus));
    }
    HTTP_MsgAddHeader(&r->stHeaders, "Connection", "Close");
    HTTP_MsgAddHeader(&r->stHeaders, "Content-Length", "0");
  } catch (const std::bad_alloc&) {
    return QMW_HTTP_ERR_NOMEM;
  }
  u32 rc = HTTP_MsgFormatResponse(r, &text, &len);
  if (rc != QMW_HTTP_OK) return rc;
  rc = HTTP_QueueOutput(pstConn, text, len);
  if (rc != QMW_HTTP_OK) HttpFree(text);
  return rc;
}

void HTTP_NoteTurn(QMW_HTTP_S_SERVER* pstServer, QMW_HTTP_S_CONNECTION* pstConn, bool bUrgent) {
  // The worker takes turns only on connections with socket events or in
  // its turn list: each connection is listed once until the worker takes
  // the list.
  std::lock_guard<OS_ADAPTER_Mutex> lock(pstServer->stTurnLock);
  if (pstConn->bTurnNoted.exchange(1) == 0) pstServer->stTurnIds.push_back(pstConn->ulConnectionId);
  if (bUrgent) pstServer->bTurnsQueued.store(1);
}

void HTTP_WakeWorker(QMW_HTTP_S_SERVER* pstServer, QMW_HTTP_S_CONNECTION* pstConn) {
  if (t_pstBatchServer == pstServer) {
    t_bBatchWake = true;
    return;
  }
  // Listed before the wait state is read, so a worker that is about to
  // wait either sees the list or gets the datagram.
  HTTP_NoteTurn(pstServer, pstConn, true);
  u32 state = pstServer->ulWakeState.load();
  for (;;) {
    if (state == HTTP_WAKE_SPINNING) {
      // The worker is watching: the state change is all it needs.
      if (pstServer->ulWakeState.compare_exchange_weak(state, HTTP_WAKE_NOTED)) return;
    } else if (state == HTTP_WAKE_POLLING) {
      if (pstServer->ulWakeState.compare_exchange_weak(state, HTTP_WAKE_SENT)) break;
    } else {
      return;  // busy, or told already
    }
  }
  std::lock_guard<OS_ADAPTER_Mutex> lock(pstServer->stWakeLock);
  if (pstServer->lWakeSocket < 0) return;
  OS_ADAPTER_SendTo(pstServer->lWakeSocket, "x", 1, MSG_DONTWAIT,
                    reinterpret_cast<const sockaddr*>(&pstServer->stWakeAddr), sizeof(pstServer->stWakeAddr));
}

u32 QMW_HTTP_ServerSetStatusLine(u32 ulConnection, const char* pszVersion, u32 ulStatus, const char* pszReason) {
  if (pszVersion == nullptr || pszReason == nullptr || ulStatus == 0) return QMW_HTTP_ERR_ARG;
  if (HasLineBreak(pszVersion) || HasLineBreak(pszReason)) return QMW_HTTP_ERR_ARG;
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  QMW_HTTP_S_RESPONSE* r = EnsureResponse(g.Conn());
  if (r == nullptr) return QMW_HTTP_ERR_NOMEM;
  try {
    HTTP_MsgSetStatusLine(r, pszVersion, ulStatus, pszReason);
  } catch (const std::bad_alloc&) {
    return QMW_HTTP_ERR_NOMEM;
  }
  return QMW_HTTP_OK;
}

u32 QMW_HTTP_ServerSetHeader(u32 ulConnection, const char* pszName, const char* pszValue) {
  if (pszName == nullptr || pszValue == nullptr) return QMW_HTTP_ERR_ARG;
  // A line break would let outside text (file names, ...) add headers or a
  // body of its own.
  if (HasLineBreak(pszName) || HasLineBreak(pszValue)) return QMW_HTTP_ERR_ARG;
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  QMW_HTTP_S_RESPONSE* r = EnsureResponse(g.Conn());
  if (r == nullptr) return QMW_HTTP_ERR_NOMEM;
  try {
    HTTP_MsgAddHeader(&r->stHeaders, pszName, pszValue);
  } catch (const std::bad_alloc&) {
    return QMW_HTTP_ERR_NOMEM;
  }
  return QMW_HTTP_OK;
}

u32 QMW_HTTP_ServerSendBody(u32 ulConnection, void* pData, u32 ulLength, u32* pulQueued) {
  if (pulQueued == nullptr || ((pData == nullptr) != (ulLength == 0))) return QMW_HTTP_ERR_ARG;
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  QMW_HTTP_S_CONNECTION* c = g.Conn();
  QMW_HTTP_S_SERVER* s = g.Server();
  if (g.Closing()) return QMW_HTTP_ERR_CONN;
  if (c->enConnectionState == QMW_HTTP_CONN_READ_HEADER) return QMW_HTTP_ERR_STATE;
  bool chunked = HTTP_MsgIsChunked(c->pstResponse) != 0;
  u32 rc = QueueHeaderBlock(s, c);
  if (rc != QMW_HTTP_OK) return rc;
  if (chunked) {
    char line[16];
    snprintf(line, sizeof(line), "%x\r\n", ulLength);
    if (QueueText(c, line, sizeof(line)) != QMW_HTTP_OK) return QMW_HTTP_ERR_NOMEM;
  }
  if (pData != nullptr && HTTP_QueueOutput(c, pData, ulLength) != QMW_HTTP_OK) return QMW_HTTP_ERR_NOMEM;
  if (chunked && QueueText(c, "\r\n", 2 + 1) != QMW_HTTP_OK) return QMW_HTTP_ERR_NOMEM;
  {
    std::lock_guard<OS_ADAPTER_Mutex> out(c->stOutLock);
    *pulQueued = c->ulOutNodeCount;
  }
  g.Unlock();
  HTTP_WakeWorker(s, c);
  return QMW_HTTP_OK;
}

QMW_HTTP_S_FILE* QMW_HTTP_FileShare(i32 lFd) {
  if (lFd < 0) return nullptr;
  QMW_HTTP_S_FILE* f = new (std::nothrow) QMW_HTTP_S_FILE{lFd, {1}};
  if (f == nullptr) OS_ADAPTER_Close(lFd);
  return f;
}

void QMW_HTTP_FileRelease(QMW_HTTP_S_FILE* pstFile) {
  if (pstFile == nullptr || pstFile->ulRefs.fetch_sub(1) != 1) return;
  OS_ADAPTER_Close(pstFile->lFd);
  delete pstFile;
}

u32 QMW_HTTP_ServerSendFile(u32 ulConnection, QMW_HTTP_S_FILE* pstFile, u64 ullOffset, u32 ulLength,
                            u32* pulQueued) {
  if (pstFile == nullptr || ulLength == 0 || pulQueued == nullptr) return QMW_HTTP_ERR_ARG;
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  QMW_HTTP_S_CONNECTION* c = g.Conn();
  if (g.Closing()) return QMW_HTTP_ERR_CONN;
  if (c->enConnectionState == QMW_HTTP_CONN_READ_HEADER) return QMW_HTTP_ERR_STATE;
  // File data goes out as it is: chunk framing would have to be copied in.
  if (HTTP_MsgIsChunked(c->pstResponse) != 0) return QMW_HTTP_ERR_STATE;
  u32 rc = QueueHeaderBlock(g.Server(), c);
  if (rc != QMW_HTTP_OK) return rc;
  if (HTTP_QueueFileOutput(c, pstFile, ullOffset, ulLength) != QMW_HTTP_OK) return QMW_HTTP_ERR_NOMEM;
  {
    std::lock_guard<OS_ADAPTER_Mutex> out(c->stOutLock);
    *pulQueued = c->ulOutNodeCount;
  }
  QMW_HTTP_S_SERVER* s = g.Server();
  g.Unlock();
  HTTP_WakeWorker(s, c);
  return QMW_HTTP_OK;
}

u32 QMW_HTTP_ServerWaitOutNodes(u32 ulConnection, u32 ulBelow, u32 ulMs, u32* pulCount) {
  if (pulCount == nullptr) return QMW_HTTP_ERR_ARG;
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  QMW_HTTP_S_CONNECTION* c = g.Conn();
  u32 state = c->enConnectionState;
  if (state == QMW_HTTP_CONN_READ_HEADER || state == QMW_HTTP_CONN_CLOSING) return QMW_HTTP_ERR_CONN;
  // The worker cannot drain the queue while a batch holds the lock.
  if (g.InBatch()) return QMW_HTTP_ERR_STATE;
  // Records live as long as the instance: waiting on one without the
  // record lock is safe even when the connection closes meanwhile (its
  // output is discarded then, which wakes the wait).
  std::unique_lock<OS_ADAPTER_Mutex> out(c->stOutLock);
  g.Unlock();
  c->stOutDrained.wait_for(out, ulMs, [c, ulBelow] { return c->ulOutNodeCount < ulBelow; });
  *pulCount = c->ulOutNodeCount;
  return QMW_HTTP_OK;
}
