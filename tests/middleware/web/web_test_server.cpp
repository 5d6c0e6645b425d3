// The web framework's test application (see web_test_server.h).
#include "web_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "middleware/http/qmw_http.h"
#include "middleware/web/qmw_web.h"
#include "platform/board.h"
#include "support/socket_util.h"

namespace {

// Key under which OnHeader stores the decoder on the connection and DropUpload removes it again.
const char kUploadValue[] = "AppDate:UPNAME";
constexpr u32 kFirstUploadBuffer = 10240;

// State of one upload, kept in m_uploads under its connection. The pointers are plain, so copying
// an Upload shares them; DropUpload closes the file and destroys the decoder.
struct Upload {
  QMW_WEB_S_UPLOAD_DECODER* pstDecoder = nullptr;
  // Null until the first chunk decodes, because the file's name comes from the part header.
  FILE* pstFile = nullptr;
  u32 ulError = 0;  // the first error, answered when the request completes
  std::string strName;
};

// Guards m_uploads, which the engine's callbacks change while a test may call OpenUploads.
std::mutex m_lock;
std::map<u32, Upload> m_uploads;
WebTestServerOptions m_opts;
QMW_HTTP_S_SERVER* m_server = nullptr;
QMW_WEB_S_THREAD_POOL* m_pool = nullptr;
u16 m_port = 0;

// Makes text fit inside a JSON string: a"b becomes a\"b, and bytes below 0x20 are dropped.
std::string Escape(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '"' || *p == '\\') out += '\\';
    // char may be signed, so without the cast bytes from 0x80 up would compare as negative and be
    // lost.
    if (static_cast<unsigned char>(*p) >= 0x20) out += *p;
  }
  return out;
}

void Reply(u32 conn, const std::string& body) {
  QMW_HTTP_ServerSetStatusLine(conn, "HTTP/1.1", 200, "OK");
  QMW_HTTP_ServerSetHeader(conn, "Content-Type", "text/plain");
  QMW_HTTP_ServerSetHeader(conn, "Content-Length", std::to_string(body.size()).c_str());
  u32 queued = 0;
  // The body is copied to the HTTP heap since the engine keeps the buffer after an accepted send.
  // A refused send leaves it to be freed here.
  void* data = HttpMalloc(static_cast<u32>(body.size()));
  memcpy(data, body.data(), body.size());
  if (QMW_HTTP_ServerSendBody(conn, data, static_cast<u32>(body.size()), &queued) != QMW_HTTP_OK) HttpFree(data);
  QMW_HTTP_ServerKeepConnection(conn);
}

void ReplyError(u32 conn, u32 code) { Reply(conn, "{\"errcode\":" + std::to_string(code) + "}"); }

// ------------------------------------------------------------- URL handlers

u32 LoginHandler(u32 conn) {
  Reply(conn, "{\"handler\":\"login\"}");
  return 0;
}

u32 PictureHandler(u32 conn) {
  Reply(conn, "{\"handler\":\"picture\"}");
  return 0;
}

u32 CgiHandler(u32 conn) {
  Reply(conn, "{\"handler\":\"cgi\"}");
  return 0;
}

// Answered when the two cookie lookups disagree.
constexpr u32 kLookupsDiffer = 0xd1ff;

// The session of the request: the "SessionID" header, else the cookie.
u32 FindSession(u32 conn, std::string* id) {
  char header[64] = {0};
  if (QMW_HTTP_ServerGetHeader(conn, "SessionID", header, 32) == QMW_HTTP_OK) {
    *id = header;
    return 0;
  }
  // The in-place lookup must find what the cookie list finds.
  char inPlace[32] = {0};
  const u32 inPlaceRc = QMW_WEB_FindRequestCookie(conn, "SessionID", inPlace, sizeof inPlace);
  QMW_WEB_S_COOKIE_LIST* cookies = nullptr;
  u32 rc = QMW_WEB_ParseCookies(conn, &cookies);
  if (rc != 0) return inPlaceRc == rc ? rc : kLookupsDiffer;
  QMW_WEB_S_COOKIE* cookie = nullptr;
  const bool found = QMW_WEB_GetCookie(cookies, "SessionID", &cookie) == 0;
  // Cut to 31 characters because inPlace holds 31 and a terminator; otherwise a longer cookie
  // would look like a difference.
  const std::string value = found && cookie->pszValue != nullptr ? std::string(cookie->pszValue).substr(0, 31) : "";
  QMW_WEB_FreeCookies(cookies);
  // "Not found" must show as 0x1b00000b in the in-place lookup. It is no error for the caller, who
  // then gets an empty id and 0.
  if (inPlaceRc != (found ? 0u : 0x1b00000bu) || (found && value != inPlace)) return kLookupsDiffer;
  *id = value;
  return 0;
}

// Replies before each return, failing ones included, so RequestProcessor must not answer its
// failures again.
u32 CmdHandler(u32 conn) {
  QMW_WEB_S_URI* uri = nullptr;
  u32 rc = QMW_WEB_ParseRequestUri(conn, &uri);
  if (rc != 0) {
    ReplyError(conn, rc);
    return rc;
  }
  char* cmd = nullptr;
  std::string command = QMW_WEB_GetQueryParam(uri, "cmd", &cmd) == 0 && cmd != nullptr ? cmd : "";
  QMW_WEB_FreeRequestUri(uri);
  if (command == "API_Fail") {
    ReplyError(conn, 7);
    return 7;
  }
  std::string id;
  rc = FindSession(conn, &id);
  if (rc != 0) {
    ReplyError(conn, rc);
    return rc;
  }
  std::string found;
  // An unknown id is not an error: the reply then carries an empty session. A found one is held
  // until QMW_WEB_SessionRelease, so the id is copied out first.
  if (QMW_WEB_S_SESSION* s = QMW_WEB_SessionFind(id.c_str())) {
    char buf[QMW_WEB_SESSION_ID_SIZE];
    QMW_WEB_SessionGetID(s, buf, sizeof(buf));
    QMW_WEB_SessionSetAccessTime(s);
    found = buf;
    QMW_WEB_SessionRelease(s);
  }
  Reply(conn, "{\"handler\":\"cmd\",\"cmd\":\"" + Escape(command.c_str()) + "\",\"session\":\"" + found + "\"}");
  return 0;
}

// cmd.cgi stands before *.cgi, which matches it as well. The null pair ends the table.
const QMW_WEB_S_MIME_HANDLER kUrlTable[] = {
    {"login.html", LoginHandler}, {"*.jpg|*.JPG", PictureHandler}, {"cmd.cgi", CmdHandler},
    {"*.cgi", CgiHandler},        {nullptr, nullptr},
};

// A complete ordinary request, on a pool worker.
void RequestProcessor(UPTR arg) {
  u32 conn = static_cast<u32>(arg);
  QMW_WEB_S_URI* uri = nullptr;
  u32 rc = QMW_WEB_ParseRequestUri(conn, &uri);
  if (rc == 0) {
    const char* path = uri->pszPath[0] != '\0' ? uri->pszPath : "login.html";
    rc = QMW_WEB_MimeDispatch(path, kUrlTable, conn);
    QMW_WEB_FreeRequestUri(uri);
  }
  // QMW_WEB_ERR_HANDLER means a handler failed after replying, as CmdHandler does, so no second
  // reply is sent. Other codes, such as that of a URI that does not parse, have had no answer yet.
  if (rc != 0 && rc != QMW_WEB_ERR_HANDLER) ReplyError(conn, rc);
}

// ------------------------------------------------------------------ uploads

// Decodes one filled buffer into the upload's file.
void TakeChunk(Upload* up, const u8* data, u32 length) {
  // The caller holds m_lock. After the first error later chunks are still received but not
  // decoded. An empty chunk is skipped because the decoder refuses length 0, which would turn into
  // an upload error.
  if (up->ulError != 0 || length == 0) return;
  const u8* payload = nullptr;
  u32 n = 0;
  up->ulError = QMW_WEB_UploadDecode(up->pstDecoder, data, length, &payload, &n);
  if (up->ulError != 0) return;
  if (up->pstFile == nullptr) {
    char name[256];
    up->ulError = QMW_WEB_UploadFileName(up->pstDecoder, name, sizeof(name));
    if (up->ulError == 0) up->ulError = QMW_WEB_UploadOpenFile("/mnt/sd", name, &up->pstFile);
    if (up->ulError != 0) return;
    up->strName = name;
  }
  if (n > 0 && fwrite(payload, 1, n, up->pstFile) != n) up->ulError = 0x1b00000f;
}

// Runs at completion and again at connection close; the second call finds no entry and does
// nothing. It takes m_lock itself, so callers must not hold it.
void DropUpload(u32 conn) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_uploads.find(conn);
  if (it == m_uploads.end()) return;
  if (it->second.pstFile != nullptr) fclose(it->second.pstFile);
  QMW_WEB_UploadDestroyDecoder(it->second.pstDecoder);
  m_uploads.erase(it);
  QMW_HTTP_ServerRemoveValue(conn, kUploadValue);
}

void FreeBodyBuffer(u32 conn) {
  u8* buf = nullptr;
  u32 filled = 0;
  if (QMW_HTTP_ServerGetRecvBuffer(conn, &buf, &filled) == QMW_HTTP_OK && buf != nullptr) {
    // Detached before the free, so the connection does not keep a pointer to freed memory.
    QMW_HTTP_ServerClearRecvBuffer(conn);
    HttpFree(buf);
  }
}

bool IsUpload(u32 conn) {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_uploads.count(conn) != 0;
}

void OnHeader(u32 conn) {
  char uri[QMW_WEB_URI_MAX] = {0};
  if (QMW_HTTP_ServerGetRequestLine(conn, nullptr, uri, sizeof(uri), nullptr, 0) != QMW_HTTP_OK) return;
  // The whole URI is compared, so "/UploadFile?a=1" is an ordinary request.
  if (strcmp(uri, "/UploadFile") != 0) return;
  Upload up;
  // A failed creation still registers the upload: its error makes TakeChunk skip the body, and
  // OnComplete answers it.
  up.ulError = QMW_WEB_UploadCreateDecoder(&up.pstDecoder, conn);
  QMW_HTTP_ServerSetValue(conn, kUploadValue, reinterpret_cast<UPTR>(up.pstDecoder));
  std::lock_guard<std::mutex> lock(m_lock);
  m_uploads[conn] = up;
}

void OnNeedBuffer(u32 conn) {
  u32 size = kFirstUploadBuffer;
  if (!IsUpload(conn)) {
    char length[128] = {0};
    QMW_HTTP_ServerGetHeader(conn, "Content-Length", length, sizeof(length));
    u32 n = static_cast<u32>(strtoul(length, nullptr, 10));
    // One byte more than the body, so an ordinary body does not fill the buffer: 500 gives 501. A
    // length that is missing, zero or above 10240 gives 10241.
    size = (n == 0 || n > 10240) ? 10241 : n + 1;
  }
  u8* buf = static_cast<u8*>(HttpMalloc(size));
  if (buf != nullptr && QMW_HTTP_ServerSetRecvBuffer(conn, buf, size) != QMW_HTTP_OK) HttpFree(buf);
}

void OnBufferFull(u32 conn) {
  u8* buf = nullptr;
  u32 filled = 0;
  if (QMW_HTTP_ServerGetRecvBuffer(conn, &buf, &filled) != QMW_HTTP_OK || buf == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_uploads.find(conn);
    if (it == m_uploads.end()) return;  // an ordinary body longer than its buffer is not read
    TakeChunk(&it->second, buf, filled);
  }
  // The same memory takes the next chunk, so TakeChunk must be done with the bytes before this.
  QMW_HTTP_ServerSetRecvBuffer(conn, buf, m_opts.ulUploadChunk);
}

void OnComplete(u32 conn) {
  std::string answer;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_uploads.find(conn);
    if (it != m_uploads.end()) {
      Upload& up = it->second;
      u8* buf = nullptr;
      u32 filled = 0;
      if (QMW_HTTP_ServerGetRecvBuffer(conn, &buf, &filled) == QMW_HTTP_OK && buf != nullptr) {
        TakeChunk(&up, buf, filled);
      }
      // A body can end without a decoding error and still lack its closing delimiter.
      if (up.ulError == 0 && up.pstDecoder->ulFinished == 0) up.ulError = QMW_WEB_ERR_MALFORMED_PART;
      answer = up.ulError != 0 ? "{\"errcode\":" + std::to_string(up.ulError) + "}"
                               : "{\"errcode\":0,\"file\":\"" + Escape(up.strName.c_str()) + "\"}";
    }
  }
  // Upload answers are never empty, so an empty one marks an ordinary request.
  if (answer.empty()) {
    if (m_pool == nullptr || QMW_WEB_ThreadPoolAddTask(m_pool, "ROOT", RequestProcessor, conn) != 0) {
      ReplyError(conn, QMW_WEB_ERR_POOL_STOPPED);
    }
    return;
  }
  // Closing the file before the reply flushes its bytes, so a client that has the answer can read
  // the whole file.
  DropUpload(conn);
  FreeBodyBuffer(conn);
  Reply(conn, answer);
}

void OnEvent(u32 conn, u32 event) {
  switch (event) {
    case QMW_HTTP_EVENT_HEADER_COMPLETE: return OnHeader(conn);
    case QMW_HTTP_EVENT_NEED_BUFFER: return OnNeedBuffer(conn);
    case QMW_HTTP_EVENT_BUFFER_FULL: return OnBufferFull(conn);
    case QMW_HTTP_EVENT_DATA_COMPLETE: return OnComplete(conn);
    // Releases what a connection closed in mid-upload still holds, and the body buffer of an
    // ordinary request.
    case QMW_HTTP_EVENT_CONNECTION_CLOSE:
      DropUpload(conn);
      FreeBodyBuffer(conn);
      return;
    default: return;
  }
}

}  // namespace

bool WebTestServer::Start(const WebTestServerOptions& options) {
  m_opts = options;
  if (QMW_WEB_ThreadPoolInit(4, 10, 1, nullptr, &m_pool) != 0) return false;
  // A 4096-byte header buffer lets URIs up to the engine's limit through.
  if (QMW_HTTP_ServerCreateEx(&m_server, nullptr, OnEvent, 8, 4096, nullptr) != QMW_HTTP_OK) return false;
  // Another process can take the free port before the engine binds it, so a failed start tries a
  // new one, up to 20 times.
  for (int attempt = 0; attempt < 20; ++attempt) {
    BOARD_SetPortOffset(static_cast<int>(FreeLoopbackPort()) - BOARD_PORT_HTTP);
    m_port = BOARD_Port(BOARD_PORT_HTTP);
    QMW_HTTP_ServerSetHttpParameters(m_server, htonl(INADDR_LOOPBACK), m_port);
    if (QMW_HTTP_ServerStart(m_server) == QMW_HTTP_OK) return true;
  }
  Stop();
  return false;
}

// Pointers are cleared after release, so a second Stop skips them and just resets the port offset.
void WebTestServer::Stop() {
  // The pool first: its drained requests still answer through the engine.
  if (m_pool != nullptr) {
    QMW_WEB_ThreadPoolDestroy(m_pool);
    m_pool = nullptr;
  }
  if (m_server != nullptr) {
    QMW_HTTP_ServerStop(m_server);
    QMW_HTTP_ServerDestroy(m_server);
    m_server = nullptr;
  }
  BOARD_SetPortOffset(0);
}

u16 WebTestServer::Port() { return m_port; }

std::string WebTestServer::Url(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

size_t WebTestServer::OpenUploads() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_uploads.size();
}
