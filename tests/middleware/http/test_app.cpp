// The engine's test application (see test_app.h).
#include "test_app.h"
#include "support/socket_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// Runs an HTTP server on a loopback port inside the test process and offers plain socket helpers
// to play its client. The engine calls OnRequest and OnEvent; OnEvent logs the event, supplies the
// receive buffer, gathers the body in m_conns and, once the data is complete, has Answer choose
// the reply by path, either on the calling thread or through AnswerLoop. All state sits at file
// level, so one server runs at a time. TestApp::Start resets that state before creating the
// server, and TestApp::Stop ends the server and the answer thread before destroying it.
struct ConnData {
  std::string strBody;
};

// While the server runs, guards m_events, m_conns, m_answerQueue and m_answerStop. It is not held
// across engine calls, because OnEvent takes the same non-recursive mutex.
std::mutex m_lock;
// Shared by AnswerLoop and the WaitFor methods, which wait for different things. Signals therefore
// use notify_all; waking a single waiter could pick one whose condition is still false.
std::condition_variable m_cv;
// Read without the lock by the callbacks and the answer thread, so it is written only in Start,
// before the server exists.
TestAppOptions m_opts;
QMW_HTTP_S_SERVER* m_server = nullptr;
u16 m_port = 0;
std::vector<std::pair<u32, u32>> m_events;
std::map<u32, ConnData> m_conns;
std::atomic<u32> m_hookCalls{0};
std::atomic<u32> m_lastQueued{0};

std::thread m_answerThread;
std::deque<u32> m_answerQueue;
bool m_answerStop = false;

// Copies the body into engine heap memory. The engine owns the block once ServerSendBody succeeds;
// after a failure it is still ours and is freed here. An empty body goes out as a null pointer
// with length 0, which the chunked paths use as their last piece.
void Send(u32 conn, const std::string& body) {
  u32 queued = 0;
  if (body.empty()) {
    QMW_HTTP_ServerSendBody(conn, nullptr, 0, &queued);
    return;
  }
  void* p = HttpMalloc(static_cast<u32>(body.size()));
  memcpy(p, body.data(), body.size());
  if (QMW_HTTP_ServerSendBody(conn, p, static_cast<u32>(body.size()), &queued) != QMW_HTTP_OK) HttpFree(p);
}

void Reply(u32 conn, u32 status, const char* reason, const std::string& body, bool keep) {
  QMW_HTTP_ServerSetStatusLine(conn, "HTTP/1.1", status, reason);
  QMW_HTTP_ServerSetHeader(conn, "Server", "test");
  QMW_HTTP_ServerSetHeader(conn, "Connection", keep ? "Keep-Alive" : "Close");
  // Comes before Send like the headers around it; the body is queued only when the reply's head
  // has been set.
  QMW_HTTP_ServerSetSocketOption(conn);
  QMW_HTTP_ServerSetHeader(conn, "Content-Type", "application/json");
  QMW_HTTP_ServerSetHeader(conn, "Content-Length", std::to_string(body.size()).c_str());
  Send(conn, body);
  if (keep) {
    QMW_HTTP_ServerKeepConnection(conn);
  } else {
    QMW_HTTP_ServerStopConnection(conn);
  }
}

// Serves "<", the file from byte 4096 on, its first 4096 bytes and ">"
// (closing after it), the file parts as 20 KiB ranges of the shared file
// under a queue of at most 40 nodes; with pastEnd one range of the whole
// file and 1000 bytes more.
void ServeFileRanges(u32 conn, const std::string& path, bool pastEnd) {
  // The descriptor is handed to FileShare and not closed here; this function only gives up its own
  // reference with FileRelease once the ranges are queued.
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return Reply(conn, 404, "Not Found", "", false);
  const u64 size = static_cast<u64>(lseek(fd, 0, SEEK_END));
  QMW_HTTP_S_FILE* file = QMW_HTTP_FileShare(fd);
  QMW_HTTP_ServerSetStatusLine(conn, "HTTP/1.1", 200, "OK");
  QMW_HTTP_ServerSetHeader(conn, "Connection", "Close");
  u32 queued = 0;
  if (pastEnd) {
    QMW_HTTP_ServerSetHeader(conn, "Content-Length", std::to_string(size + 1000).c_str());
    QMW_HTTP_ServerSendFile(conn, file, 0, static_cast<u32>(size + 1000), &queued);
  } else {
    // No Content-Length is set on this path, so the client knows the end of the body by the
    // connection closing.
    Send(conn, "<");
    const std::pair<u64, u64> parts[] = {{4096, size}, {0, 4096}};
    for (const auto& part : parts) {
      // A 50000-byte file gives ranges of 20480, 20480 and 4944 bytes for the part from 4096 on,
      // then a single one of 4096 bytes for the start.
      for (u64 at = part.first; at < part.second;) {
        if (QMW_HTTP_ServerWaitOutNodes(conn, 40, 50, &queued) != QMW_HTTP_OK) break;
        // The wait can return OK with the queue still full, so the count is checked again and the
        // same range retried; at has not moved yet.
        if (queued >= 40) continue;
        const u32 n = static_cast<u32>(part.second - at < 20480 ? part.second - at : 20480);
        if (QMW_HTTP_ServerSendFile(conn, file, at, n, &queued) != QMW_HTTP_OK) break;
        at += n;
      }
    }
    Send(conn, ">");
  }
  QMW_HTTP_FileRelease(file);
  QMW_HTTP_ServerStopConnection(conn);
}

void ServeFile(u32 conn, const std::string& path, bool keep) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return Reply(conn, 404, "Not Found", "", keep);
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  QMW_HTTP_ServerSetStatusLine(conn, "HTTP/1.1", 200, "OK");
  QMW_HTTP_ServerSetHeader(conn, "Connection", keep ? "Keep-Alive" : "Close");
  QMW_HTTP_ServerSetHeader(conn, "Content-Length", std::to_string(size).c_str());
  u32 queued = 0;
  const u32 piece = 256 * 1024;
  for (;;) {
    u32 nodes = 0;
    // Holds the reader back while 40 or more nodes are queued, so a slow client does not pull the
    // whole file into memory. A failing count call also ends the wait, and the send below then
    // deals with the connection.
    while (QMW_HTTP_ServerGetOutNodeCount(conn, &nodes) == QMW_HTTP_OK && nodes >= 40) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Each piece needs a fresh block, since a successful send gives the block away.
    u8* buf = static_cast<u8*>(HttpMalloc(piece));
    size_t n = fread(buf, 1, piece, f);
    if (n == 0) {
      HttpFree(buf);
      break;
    }
    if (QMW_HTTP_ServerSendBody(conn, buf, static_cast<u32>(n), &queued) != QMW_HTTP_OK) {
      HttpFree(buf);  // the connection is gone
      fclose(f);
      return;
    }
  }
  fclose(f);
  if (keep) {
    QMW_HTTP_ServerKeepConnection(conn);
  } else {
    QMW_HTTP_ServerStopConnection(conn);
  }
}

void Answer(u32 conn) {
  char uri[1100] = {0}, version[16] = {0}, connHdr[64] = {0};
  u32 method = 0;
  if (QMW_HTTP_ServerGetRequestLine(conn, &method, uri, sizeof(uri), version, sizeof(version)) != QMW_HTTP_OK) return;
  // HTTP/1.1 keeps the connection by default and other versions close it; a Connection header
  // overrides either. Only the whole value is compared, ignoring case, so a list such as
  // "keep-alive, x" leaves the default.
  bool keep = strcmp(version, "HTTP/1.1") == 0;
  if (QMW_HTTP_ServerGetHeader(conn, "Connection", connHdr, sizeof(connHdr)) == QMW_HTTP_OK) {
    if (strcasecmp(connHdr, "close") == 0) keep = false;
    if (strcasecmp(connHdr, "keep-alive") == 0) keep = true;
  }
  std::string path(uri);
  std::string body;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    body = m_conns[conn].strBody;
    // Cleared so that the next request on a kept connection does not begin with this one's body.
    m_conns[conn].strBody.clear();
  }
  if (path == "/hello") {
    Reply(conn, 200, "OK", "{\"hello\":\"world\"}", keep);
  } else if (path == "/stop") {
    Reply(conn, 200, "OK", "bye", false);
  } else if (path == "/batch") {
    // The whole answer under one hold of the connection's lock; a second
    // batch and a wait for the queue are refused inside it.
    u32 nodes = 0;
    // The client sees the outcome in the body: "batched" needs the first begin to succeed and both
    // the second begin and the wait to return ERR_STATE.
    const bool held = QMW_HTTP_ServerBatchBegin(conn) == QMW_HTTP_OK &&
                      QMW_HTTP_ServerBatchBegin(conn) == QMW_HTTP_ERR_STATE &&
                      QMW_HTTP_ServerWaitOutNodes(conn, 1, 10, &nodes) == QMW_HTTP_ERR_STATE;
    Reply(conn, 200, "OK", held ? "batched" : "not batched", keep);
    QMW_HTTP_ServerBatchEnd();
    // What the batch's end left queued for the worker.
    m_lastQueued.store(QMW_HTTP_ServerGetOutNodeCount(conn, &nodes) == QMW_HTTP_OK ? nodes : 99);
  } else if (path == "/batchbig") {
    // More than the socket takes at once: the rest waits for the worker.
    QMW_HTTP_ServerBatchBegin(conn);
    Reply(conn, 200, "OK", std::string(8 << 20, 'b'), keep);
    QMW_HTTP_ServerBatchEnd();
  } else if (path == "/whoami") {
    Reply(conn, 200, "OK", std::to_string(conn), keep);
  } else if (path == "/echo") {
    Reply(conn, 200, "OK", body, keep);
  } else if (path == "/chunked") {
    QMW_HTTP_ServerSetStatusLine(conn, "HTTP/1.1", 200, "OK");
    QMW_HTTP_ServerSetHeader(conn, "Transfer-Encoding", "chunked");
    Send(conn, "alpha");
    Send(conn, "beta");
    // In chunked coding a zero-length chunk ends the body, so the empty piece must come last.
    Send(conn, "");
    keep ? QMW_HTTP_ServerKeepConnection(conn) : QMW_HTTP_ServerStopConnection(conn);
  } else if (path == "/chunk5" || path == "/chunk4096") {
    QMW_HTTP_ServerSetStatusLine(conn, "HTTP/1.1", 200, "OK");
    QMW_HTTP_ServerSetHeader(conn, "Transfer-Encoding", "chunked");
    u32 n = path == "/chunk5" ? 5 : 4096;
    void* p = HttpMalloc(n);
    memset(p, 'z', n);
    u32 queued = 0;
    if (QMW_HTTP_ServerSendBody(conn, p, n, &queued) != QMW_HTTP_OK) HttpFree(p);
    // Stored before the closing empty piece is sent, so the count belongs to the 5 or 4096 byte
    // piece alone.
    m_lastQueued.store(queued);
    Send(conn, "");
    QMW_HTTP_ServerStopConnection(conn);
  } else if (path == "/partial") {
    QMW_HTTP_ServerSetStatusLine(conn, "HTTP/1.1", 206, "Partial Content");
    QMW_HTTP_ServerSetHeader(conn, "A", "1");
    QMW_HTTP_ServerSetHeader(conn, "B", "2");
    Send(conn, "");
    QMW_HTTP_ServerStopConnection(conn);
  } else if (path.rfind("/ranges?", 0) == 0) {
    // The prefix "/ranges?" is 8 characters long, so "/ranges?/tmp/a" yields "/tmp/a". The offsets
    // 9 and 6 below match their own prefixes and must change with them.
    ServeFileRanges(conn, path.substr(8), false);
  } else if (path.rfind("/pastend?", 0) == 0) {
    ServeFileRanges(conn, path.substr(9), true);
  } else if (path.rfind("/file?", 0) == 0) {
    ServeFile(conn, path.substr(6), keep);
  } else if (path == "/noanswer") {
    QMW_HTTP_ServerSetStatusLine(conn, "HTTP/1.1", 200, "OK");
    QMW_HTTP_ServerSetHeader(conn, "Content-Length", "2");
    // Sends a full reply but calls neither KeepConnection nor StopConnection, unlike the other
    // paths.
    Send(conn, "ok");
  } else {
    Reply(conn, 404, "Not Found", "", keep);
  }
}

void AnswerLoop() {
  for (;;) {
    u32 conn;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_cv.wait(lock, [] { return m_answerStop || !m_answerQueue.empty(); });
      // Leaves only when the queue is empty, so connections queued before the stop still get their
      // answer.
      if (m_answerQueue.empty()) return;
      conn = m_answerQueue.front();
      m_answerQueue.pop_front();
    }
    // Runs without m_lock, so a hook that blocks does not hold up OnEvent or the waiting tests.
    if (m_opts.fnBeforeAnswer) m_opts.fnBeforeAnswer();
    Answer(conn);
  }
}

// Takes what the body buffer holds.
void TakeBody(u32 conn) {
  u8* buf = nullptr;
  u32 filled = 0;
  if (QMW_HTTP_ServerGetRecvBuffer(conn, &buf, &filled) != QMW_HTTP_OK || buf == nullptr) return;
  std::lock_guard<std::mutex> lock(m_lock);
  m_conns[conn].strBody.append(reinterpret_cast<char*>(buf), filled);
}

void OnEvent(u32 conn, u32 event) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Logged before the event is handled, so a test woken by it may run before the switch below
    // has finished, for example before a closed connection's buffer is freed.
    m_events.emplace_back(conn, event);
  }
  m_cv.notify_all();
  switch (event) {
    case QMW_HTTP_EVENT_NEED_BUFFER: {
      if (m_opts.bNoBuffer) break;
      char len[32] = {0};
      u32 size = m_opts.ulBodyBufSize;
      if (size == 0) {
        QMW_HTTP_ServerGetHeader(conn, "Content-Length", len, sizeof(len));
        // One byte more than the announced body: Content-Length 10 gives 11, so the body alone
        // does not fill the buffer.
        size = static_cast<u32>(strtoul(len, nullptr, 10)) + 1;
      }
      QMW_HTTP_ServerSetRecvBuffer(conn, static_cast<u8*>(HttpMalloc(size)), size);
      break;
    }
    case QMW_HTTP_EVENT_BUFFER_FULL: {
      if (m_opts.bNoRoomOnFull) break;
      TakeBody(conn);
      u8* buf = nullptr;
      u32 filled = 0;
      QMW_HTTP_ServerGetRecvBuffer(conn, &buf, &filled);
      u32 size = m_opts.ulBodyBufSize;
      // Hands the same block back at full size, after TakeBody has copied its bytes out, to make
      // room for the rest of the body.
      if (buf != nullptr && size != 0) QMW_HTTP_ServerSetRecvBuffer(conn, buf, size);
      break;
    }
    case QMW_HTTP_EVENT_DATA_COMPLETE: {
      // Must come before Answer or the queueing, because Answer reads the body from m_conns and
      // not from the receive buffer.
      TakeBody(conn);
      u8* buf = nullptr;
      u32 filled = 0;
      QMW_HTTP_ServerGetRecvBuffer(conn, &buf, &filled);
      if (buf != nullptr && m_opts.ulBodyBufSize != 0) QMW_HTTP_ServerSetRecvBuffer(conn, buf, m_opts.ulBodyBufSize);
      if (m_opts.bAsync) {
        {
          std::lock_guard<std::mutex> lock(m_lock);
          m_answerQueue.push_back(conn);
        }
        m_cv.notify_all();
      } else {
        Answer(conn);
      }
      break;
    }
    case QMW_HTTP_EVENT_CONNECTION_CLOSE: {
      u8* buf = nullptr;
      u32 filled = 0;
      QMW_HTTP_ServerGetRecvBuffer(conn, &buf, &filled);
      // The engine lets go of the buffer before it is freed; the pointer was fetched first because
      // it cannot be asked for afterwards.
      QMW_HTTP_ServerClearRecvBuffer(conn);
      HttpFree(buf);
      std::lock_guard<std::mutex> lock(m_lock);
      m_conns.erase(conn);
      break;
    }
    default:
      break;
  }
}

void OnRequest(u32 conn) {
  m_hookCalls++;
  if (m_opts.ulAuthMode != 0) {
    QMW_HTTP_ServerSetAuthMode(conn, m_opts.ulAuthMode);
    QMW_HTTP_ServerSetAuthUser(conn, m_opts.strUser.c_str(), m_opts.strPassword.c_str());
  }
}

}  // namespace

bool TestApp::Start(const TestAppOptions& options) {
  m_opts = options;
  m_events.clear();
  m_conns.clear();
  m_hookCalls = 0;
  m_answerStop = false;
  if (QMW_HTTP_ServerCreate(&m_server, OnRequest, OnEvent, options.ulMaxConnections) != QMW_HTTP_OK) return false;
  QMW_HTTP_ServerSetReplySpin(m_server, options.ulReplySpinUs);
  // Another process can take the free port between the probe and the bind, so each failed start
  // tries a new one.
  for (int attempt = 0; attempt < 20; ++attempt) {
    m_port = FreeLoopbackPort();
    QMW_HTTP_ServerSetHttpParameters(m_server, htonl(INADDR_LOOPBACK), m_port);
    if (QMW_HTTP_ServerStart(m_server) == QMW_HTTP_OK) {
      // Requests arriving before this thread runs simply wait in m_answerQueue.
      if (options.bAsync) m_answerThread = std::thread(AnswerLoop);
      return true;
    }
  }
  QMW_HTTP_ServerDestroy(m_server);
  m_server = nullptr;
  return false;
}

void TestApp::Stop() {
  if (m_server == nullptr) return;
  // The order matters: the server stops first, the answer thread then drains its queue and is
  // joined, and only then is the server destroyed, since Answer still calls the engine.
  QMW_HTTP_ServerStop(m_server);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Set under the lock so that AnswerLoop cannot check its condition, miss the change and sleep
    // through the notify.
    m_answerStop = true;
  }
  m_cv.notify_all();
  if (m_answerThread.joinable()) m_answerThread.join();
  QMW_HTTP_ServerDestroy(m_server);
  m_server = nullptr;
  m_answerQueue.clear();
}

u16 TestApp::Port() { return m_port; }
QMW_HTTP_S_SERVER* TestApp::Server() { return m_server; }

std::vector<std::pair<u32, u32>> TestApp::Events() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_events;
}

// Joins one connection's event numbers in order of arrival: the log (7,1), (9,1), (7,3) gives
// "1,3" for connection 7.
std::string TestApp::Sequence(u32 conn) {
  std::string s;
  for (const auto& e : Events()) {
    if (e.first != conn) continue;
    if (!s.empty()) s += ",";
    s += std::to_string(e.second);
  }
  return s;
}

// Returns 0 both when nothing was logged and when more than one connection appears.
u32 TestApp::OnlyConnection() {
  u32 id = 0;
  for (const auto& e : Events()) {
    if (id != 0 && e.first != id) return 0;
    id = e.first;
  }
  return id;
}

// Searches the whole log since Start, so an event that came before the call counts at once; a
// second occurrence of the same event cannot be awaited this way.
bool TestApp::WaitForEvent(u32 conn, u32 event, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (const auto& e : m_events) {
      if (e.first == conn && e.second == event) return true;
    }
    return false;
  });
}

bool TestApp::WaitForAnyEvent(u32 event, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (const auto& e : m_events) {
      if (e.second == event) return true;
    }
    return false;
  });
}

u32 TestApp::HookCalls() { return m_hookCalls.load(); }
u32 TestApp::LastQueuedCount() { return m_lastQueued.load(); }

int TestConnect(u16 port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into a
// false result instead of a SIGPIPE that would end the test process.
bool TestSendAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

namespace {
// One read with a time-out: >0 bytes, 0 closed or reset, -2 time-out.
ssize_t ReadSome(int fd, char* buf, size_t n, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return -2;
  ssize_t r = recv(fd, buf, n, 0);
  return r < 0 ? 0 : r;
}
}  // namespace

// Reads in slices of 50 ms to recheck the deadline. Returns what has arrived on close and on
// time-out alike, so the result does not tell which happened.
std::string TestReadUntilClose(int fd, int timeoutMs) {
  std::string out;
  char buf[65536];
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    ssize_t n = ReadSome(fd, buf, sizeof(buf), 50);
    if (n == 0) break;
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string TestReadResponse(int fd, int timeoutMs) {
  std::string out;
  char buf[4096];
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    size_t hdrEnd = out.find("\r\n\r\n");
    if (hdrEnd != std::string::npos) {
      size_t need = 0;
      size_t cl = out.find("Content-Length: ");
      // Only a match inside the header block counts, not the same text in a body. The name with
      // its colon and space is 16 characters. With the blank line found at 60 and a length of 17,
      // the response is complete at 81 bytes. Without the header need stays 0, and the function
      // returns once the headers are in.
      if (cl != std::string::npos && cl < hdrEnd) need = std::stoul(out.substr(cl + 16));
      if (out.size() >= hdrEnd + 4 + need) return out;
    }
    ssize_t n = ReadSome(fd, buf, sizeof(buf), timeoutMs < 50 ? timeoutMs : 50);
    if (n == 0) break;
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// "HTTP/1.1 " is 9 characters, so three status digits need at least 12. Anything shorter or of
// another version gives 0.
int TestStatus(const std::string& response) {
  if (response.compare(0, 9, "HTTP/1.1 ") != 0 || response.size() < 12) return 0;
  return std::atoi(response.substr(9, 3).c_str());
}

// Collects standard output only and drops the exit status; a failed popen looks the same as a
// command that printed nothing.
std::string TestRun(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

int TestActiveConnections() {
  std::vector<char> buf(64 * 1024);
  if (QMW_HTTP_ServerDumpConnections(buf.data(), static_cast<u32>(buf.size())) != QMW_HTTP_OK) return -1;
  int n = 0;
  // Counts one label per connection in the dump text; ++p steps off the current match so that
  // strstr finds the next one.
  for (const char* p = buf.data(); (p = strstr(p, "ulConnectionId:")) != nullptr; ++p) ++n;
  return n;
}
