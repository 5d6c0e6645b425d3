// Connection operations of the HTTP engine: state changes by the
// application, body buffers, addresses, named values and the request
// accessors. Each runs under the connection's own lock for its whole body.
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

#include <cstring>
#include <new>
#include <strings.h>

#include "middleware/http/http_server_internal.h"
#include "middleware/http/os_adapter.h"

namespace {

// Copies text when it is shorter than the buffer (room for the terminator).
u32 CopyOut(const std::string& text, char* buf, u32 size) {
  // The text must be strictly shorter than the buffer: 9 characters fit into 10 bytes, 10
  // characters do not. On failure the buffer is left as it was, not cut short.
  if (text.size() >= size) return QMW_HTTP_ERR_STATE;
  memcpy(buf, text.c_str(), text.size() + 1);
  return QMW_HTTP_OK;
}

}  // namespace

// Moves a connection from REQUEST_DONE to KEEP and wakes the worker to act on it. Any other state
// is refused, so a second call right after the first gets QMW_HTTP_ERR_STATE.
u32 QMW_HTTP_ServerKeepConnection(u32 ulConnection) {
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  if (g.Closing()) return QMW_HTTP_ERR_CONN;
  if (g.Conn()->enConnectionState != QMW_HTTP_CONN_REQUEST_DONE) return QMW_HTTP_ERR_STATE;
  g.Conn()->enConnectionState = QMW_HTTP_CONN_KEEP;
  QMW_HTTP_S_SERVER* s = g.Server();
  // The lock is given up before the wake-up. The record stays valid without it, because records
  // live as long as the instance. Inside a batch HTTP_WakeWorker only notes the wish, and
  // QMW_HTTP_ServerBatchEnd acts on it.
  g.Unlock();
  HTTP_WakeWorker(s, g.Conn());
  return QMW_HTTP_OK;
}

// Only marks the record as CLOSING and wakes the worker; the socket is not closed here. No earlier
// state is refused, so stopping twice succeeds. From here on, calls that test Closing() fail with
// QMW_HTTP_ERR_CONN.
u32 QMW_HTTP_ServerStopConnection(u32 ulConnection) {
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  g.Conn()->enConnectionState = QMW_HTTP_CONN_CLOSING;
  QMW_HTTP_S_SERVER* s = g.Server();
  g.Unlock();
  HTTP_WakeWorker(s, g.Conn());
  return QMW_HTTP_OK;
}

// Hands out the descriptor number without duplicating it: the connection goes on using the same
// socket, so the caller must not close it.
u32 QMW_HTTP_ServerGetSocketId(u32 ulConnection, i32* plSocket) {
  if (plSocket == nullptr) return QMW_HTTP_ERR_ARG;
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  *plSocket = g.Conn()->lSocket;
  return QMW_HTTP_OK;
}

// Both values are read under one hold of the lock, so address and port belong to the same peer.
u32 QMW_HTTP_ServerGetRemoteAddress(u32 ulConnection, u32* pulAddr, u32* pulPort) {
  if (pulAddr == nullptr || pulPort == nullptr) return QMW_HTTP_ERR_ARG;
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  *pulAddr = g.Conn()->ulRemoteAddr;
  *pulPort = g.Conn()->ulRemotePort;
  return QMW_HTTP_OK;
}

// The local address is asked from the socket on first use and then kept in the record. A stored
// address of 0 means it is not known yet.
u32 QMW_HTTP_ServerGetLocalAddress(u32 ulConnection, u32* pulAddr, u32* pulPort) {
  if (pulAddr == nullptr || pulPort == nullptr) return QMW_HTTP_ERR_ARG;
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  QMW_HTTP_S_CONNECTION* c = g.Conn();
  if (c->ulLocalAddr == 0) {
    struct sockaddr_in a {};
    socklen_t len = sizeof(a);
    // A failed query leaves the stored address at 0, so the next call tries again, and the
    // caller's outputs stay untouched.
    if (c->lSocket < 0 || OS_ADAPTER_GetSockName(c->lSocket, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return QMW_HTTP_ERR_LOCALADDR;
    }
    c->ulLocalAddr = a.sin_addr.s_addr;
    // The port is turned into host order (port 80 reads as 80), while the address is kept just as
    // the socket structure holds it.
    c->ulLocalPort = ntohs(a.sin_port);
  }
  *pulAddr = c->ulLocalAddr;
  *pulPort = c->ulLocalPort;
  return QMW_HTTP_OK;
}

// Names are unique within a connection. An existing name is refused, not overwritten: to change a
// value, remove it first and set it again.
u32 QMW_HTTP_ServerSetValue(u32 ulConnection, const char* pszName, UPTR ulValue) {
  if (pszName == nullptr || pszName[0] == '\0') return QMW_HTTP_ERR_ARG;
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  std::vector<QMW_HTTP_S_VALUE>& list = g.Conn()->stValueList;
  for (const QMW_HTTP_S_VALUE& v : list) {
    if (v.strName == pszName) return QMW_HTTP_ERR_VALUE_EXISTS;
  }
  try {
    list.push_back(QMW_HTTP_S_VALUE{pszName, ulValue});
  } catch (const std::bad_alloc&) {
    return QMW_HTTP_ERR_NOMEM;
  }
  return QMW_HTTP_OK;
}

// A linear search by exact, case-sensitive name. When nothing matches, the output is not written,
// so callers must check the result before using it.
u32 QMW_HTTP_ServerGetValue(u32 ulConnection, const char* pszName, UPTR* pulValue) {
  if (pszName == nullptr || pulValue == nullptr) return QMW_HTTP_ERR_ARG;
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  for (const QMW_HTTP_S_VALUE& v : g.Conn()->stValueList) {
    if (v.strName == pszName) {
      *pulValue = v.ulValue;
      return QMW_HTTP_OK;
    }
  }
  return QMW_HTTP_ERR_NO_VALUE;
}

u32 QMW_HTTP_ServerRemoveValue(u32 ulConnection, const char* pszName) {
  if (pszName == nullptr) return QMW_HTTP_ERR_ARG;
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  std::vector<QMW_HTTP_S_VALUE>& list = g.Conn()->stValueList;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->strName == pszName) {
      // Erasing invalidates the iterator, so the loop has to end here. As names are unique, there
      // is no second entry to look for. Only the entry goes: whatever the value may point to is
      // left to the caller.
      list.erase(it);
      return QMW_HTTP_OK;
    }
  }
  return QMW_HTTP_ERR_NO_VALUE;
}

u32 QMW_HTTP_ServerSetUserWord(u32 ulConnection, UPTR ulWord) {
  // Zero is refused, so a zero from QMW_HTTP_ServerGetUserWord was not stored through this call.
  if (ulWord == 0) return QMW_HTTP_ERR_ARG;
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  if (g.Closing()) return QMW_HTTP_ERR_CONN;
  g.Conn()->ulUserWord = ulWord;
  return QMW_HTTP_OK;
}

// Unlike the setter, this works on a closing connection too, so the application can still reach
// its word while it cleans up.
u32 QMW_HTTP_ServerGetUserWord(u32 ulConnection, UPTR* pulWord) {
  if (pulWord == nullptr) return QMW_HTTP_ERR_ARG;
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  *pulWord = g.Conn()->ulUserWord;
  return QMW_HTTP_OK;
}

// Takes the application's memory by reference, without a copy. It must stay valid until it is
// cleared or replaced; a buffer set earlier is dropped here but not freed.
u32 QMW_HTTP_ServerSetRecvBuffer(u32 ulConnection, u8* pucBuffer, u32 ulSize) {
  if (pucBuffer == nullptr || ulSize == 0) return QMW_HTTP_ERR_ARG;
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  if (g.Closing()) return QMW_HTTP_ERR_CONN;
  // Both positions start at 0, so setting the same buffer again starts filling it from the front.
  g.Conn()->stBodyBuf = QMW_HTTP_S_BUFFER{pucBuffer, ulSize, 0, 0};
  return QMW_HTTP_OK;
}

u32 QMW_HTTP_ServerGetRecvBuffer(u32 ulConnection, u8** ppucBuffer, u32* pulFilled) {
  if (ppucBuffer == nullptr || pulFilled == nullptr) return QMW_HTTP_ERR_ARG;
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  *ppucBuffer = g.Conn()->stBodyBuf.pucData;
  *pulFilled = g.Conn()->stBodyBuf.ulEnd;
  return QMW_HTTP_OK;
}

// Detaches the buffer without freeing it. QMW_HTTP_ServerGetRecvBuffer then gives a null pointer
// and 0 bytes until a new one is set.
u32 QMW_HTTP_ServerClearRecvBuffer(u32 ulConnection) {
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  g.Conn()->stBodyBuf = QMW_HTTP_S_BUFFER{nullptr, 0, 0, 0};
  return QMW_HTTP_OK;
}

u32 QMW_HTTP_ServerGetOutNodeCount(u32 ulConnection, u32* pulCount) {
  if (pulCount == nullptr) return QMW_HTTP_ERR_ARG;
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  u32 state = g.Conn()->enConnectionState;
  if (state == QMW_HTTP_CONN_READ_HEADER || state == QMW_HTTP_CONN_CLOSING) return QMW_HTTP_ERR_CONN;
  // The count is changed under stOutLock, so the record's lock alone is not enough. The send calls
  // also take the record's lock first and stOutLock second; keep that order to avoid a deadlock.
  std::lock_guard<OS_ADAPTER_Mutex> out(g.Conn()->stOutLock);
  *pulCount = g.Conn()->ulOutNodeCount;
  return QMW_HTTP_OK;
}

u32 QMW_HTTP_ServerSetSocketOption(u32 ulConnection) {
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  if (g.Closing()) return QMW_HTTP_ERR_CONN;
  // Every reply asks for it; once set, the byte stays on the socket.
  if (g.Conn()->bTosSet) return QMW_HTTP_OK;
  int tos = 1;
  if (OS_ADAPTER_SetSockOpt(g.Conn()->lSocket, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) != 0) return QMW_HTTP_ERR_SOCKOPT;
  // Set only after the call succeeded, so a failed attempt is repeated by the next reply.
  g.Conn()->bTosSet = 1;
  return QMW_HTTP_OK;
}

// Each output is optional and skipped when null. An output may already be written when a later one
// fails, so nothing is to be used unless the result is QMW_HTTP_OK.
u32 QMW_HTTP_ServerGetRequestLine(u32 ulConnection, u32* pulMethod, char* pszUri, u32 ulUriSize, char* pszVersion,
                                  u32 ulVersionSize) {
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  const QMW_HTTP_S_REQUEST* r = g.Conn()->pstRequest;
  if (r == nullptr) return QMW_HTTP_ERR_STATE;
  if (pulMethod != nullptr) {
    if (strcasecmp(r->strMethod.c_str(), "GET") == 0) {
      *pulMethod = QMW_HTTP_METHOD_GET;
    } else if (strcasecmp(r->strMethod.c_str(), "POST") == 0) {
      *pulMethod = QMW_HTTP_METHOD_POST;
    } else {
      // Only GET and POST have a number. Another method fails the call before the URI is copied; a
      // caller that just wants the URI can pass null for pulMethod.
      return QMW_HTTP_ERR_STATE;
    }
  }
  if (pszUri != nullptr && CopyOut(r->pszRequestUri, pszUri, ulUriSize) != QMW_HTTP_OK) return QMW_HTTP_ERR_STATE;
  if (pszVersion != nullptr && CopyOut(r->strVersion, pszVersion, ulVersionSize) != QMW_HTTP_OK) {
    return QMW_HTTP_ERR_STATE;
  }
  return QMW_HTTP_OK;
}

// No request, no such header and a buffer that is too small all give QMW_HTTP_ERR_STATE, so the
// caller cannot tell them apart.
u32 QMW_HTTP_ServerGetHeaderByIndex(u32 ulConnection, const char* pszName, u32 ulIndex, char* pszBuffer,
                                    u32 ulSize) {
  if (pszName == nullptr || pszBuffer == nullptr) return QMW_HTTP_ERR_ARG;
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  const QMW_HTTP_S_REQUEST* r = g.Conn()->pstRequest;
  if (r == nullptr) return QMW_HTTP_ERR_STATE;
  const QMW_HTTP_S_HEADER* h = HTTP_MsgFindHeader(r->stHeaders, pszName, ulIndex);
  if (h == nullptr) return QMW_HTTP_ERR_STATE;
  return CopyOut(h->strValue, pszBuffer, ulSize);
}

u32 QMW_HTTP_ServerGetHeader(u32 ulConnection, const char* pszName, char* pszBuffer, u32 ulSize) {
  return QMW_HTTP_ServerGetHeaderByIndex(ulConnection, pszName, 0, pszBuffer, ulSize);
}

u32 QMW_HTTP_ServerGetHeaderLength(u32 ulConnection, u32* pulLength) {
  if (pulLength == nullptr) return QMW_HTTP_ERR_ARG;
  HTTP_ConnGuard g(ulConnection);
  if (g.Result() != QMW_HTTP_OK) return g.Result();
  if (g.Conn()->pstRequest == nullptr) return QMW_HTTP_ERR_STATE;
  *pulLength = g.Conn()->pstRequest->ulHeaderLength;
  return QMW_HTTP_OK;
}

// Returns the position counted from the start of the text, not from lStart: "cd" in "abcdef" is
// found at 2 for a start of 0, 1 or 2. An empty pattern matches at lStart itself, as long as that
// is not beyond the end.
i32 QMW_HTTP_StrFind(const char* pszText, const char* pszPattern, i32 lStart, u32 bCaseSensitive) {
  if (pszText == nullptr || pszPattern == nullptr || lStart < 0) return -1;
  size_t textLen = strlen(pszText);
  size_t patLen = strlen(pszPattern);
  // Written as a sum because subtracting unsigned lengths would wrap when the pattern is longer
  // than the text. With 5 characters of text, start 3 and a pattern of 3, 5 < 6 gives no match.
  if (textLen < static_cast<size_t>(lStart) + patLen) return -1;
  for (size_t i = static_cast<size_t>(lStart); i + patLen <= textLen; ++i) {
    int d = bCaseSensitive ? strncmp(pszText + i, pszPattern, patLen) : strncasecmp(pszText + i, pszPattern, patLen);
    if (d == 0) return static_cast<i32>(i);
  }
  return -1;
}

// Accepts no sign, blank or empty text. The length is not limited: "99999999999" passes although
// it does not fit into a u32, so the range is the caller's to check.
u32 QMW_HTTP_IsDigitStr(const char* pszText) {
  if (pszText == nullptr || pszText[0] == '\0') return 0;
  for (const char* p = pszText; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
  }
  return 1;
}

char* QMW_HTTP_IpToStr(u32 ulAddr, char* pszBuffer, u32 ulSize) {
  if (pszBuffer == nullptr) return pszBuffer;
  memset(pszBuffer, 0, ulSize);
  snprintf(pszBuffer, ulSize, "%u.%u.%u.%u", (ulAddr >> 24) & 0xFF, (ulAddr >> 16) & 0xFF, (ulAddr >> 8) & 0xFF,
           ulAddr & 0xFF);
  return pszBuffer;
}
