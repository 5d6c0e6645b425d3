// A small application over the HTTP engine for its tests: it logs every
// event, collects request bodies through the body-buffer events and answers
// a few URLs, either inside the event callback or from an answering thread
// (as the web framework's pool does).
//
//   /hello      JSON reply                /stop      reply, then stop
//   /batch      "batched" when the reply was made in one batch; records
//               the node count left queued after the batch
//   /batchbig   8 MiB of 'b' made in one batch
//   /whoami     the connection id         /chunked   chunked "alpha","beta"
//   /echo       the request body          /partial   206 with two headers, no body
//   /file?PATH  a file in 256 KiB pieces  /noanswer  reply, never keep or stop
//   /chunk5     chunked 5 bytes, records the queued node count
//   /ranges?PATH   "<", the file from byte 4096, its first 4096 bytes, ">"
//                  as ranges of the shared file (written from the file)
//   /pastend?PATH  one range 1000 bytes longer than the file
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "middleware/http/qmw_http.h"

struct TestAppOptions {
  u32 ulMaxConnections = 8;
  u32 ulBodyBufSize = 0;   // 0: Content-Length + 1, as the app does
  bool bAsync = false;     // answer from the answering thread
  bool bNoBuffer = false;  // answer event 1 without a buffer
  bool bNoRoomOnFull = false;  // answer event 2 without making room
  u32 ulAuthMode = 0;      // set from the request hook
  u32 ulReplySpinUs = 0;   // QMW_HTTP_ServerSetReplySpin
  std::function<void()> fnBeforeAnswer;  // the answering thread calls it before each answer
  std::string strUser = "user";
  std::string strPassword = "pw";
};

class TestApp {
 public:
  // Creates and starts the server on a free loopback port.
  static bool Start(const TestAppOptions& options);
  static void Stop();
  static u16 Port();
  static QMW_HTTP_S_SERVER* Server();

  // Events of every connection in order, as "id:event".
  static std::vector<std::pair<u32, u32>> Events();
  // Events of one connection as "0,3,5".
  static std::string Sequence(u32 ulConnection);
  // The only connection seen so far (0 when none or several).
  static u32 OnlyConnection();
  static bool WaitForEvent(u32 ulConnection, u32 ulEvent, int timeoutMs);
  static bool WaitForAnyEvent(u32 ulEvent, int timeoutMs);
  static u32 HookCalls();
  static u32 LastQueuedCount();
};

// Raw socket helpers.
int TestConnect(u16 port);
bool TestSendAll(int fd, const std::string& data);
// Reads until the peer closes or the time-out (ms) passes.
std::string TestReadUntilClose(int fd, int timeoutMs);
// Reads one response: header block and Content-Length body.
std::string TestReadResponse(int fd, int timeoutMs);
// Status code of the first response line, 0 when none.
int TestStatus(const std::string& response);
// Runs a shell command and returns its standard output (and error with
// "2>&1" in the command).
std::string TestRun(const std::string& command);
// Number of active connections in the engine's dump.
int TestActiveConnections();
