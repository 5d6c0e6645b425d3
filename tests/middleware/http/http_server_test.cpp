// The HTTP engine end to end: curl and raw sockets against the test
// application on a free loopback port.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "middleware/http/http_server_internal.h"
#include "test_app.h"

namespace {

std::atomic<u64> g_fakeNow{1000};
u64 FakeClock() { return g_fakeNow.load(); }

class HttpServerTest : public ::testing::Test {
 protected:
  void StartApp(const TestAppOptions& o = TestAppOptions()) { ASSERT_TRUE(TestApp::Start(o)); }
  void TearDown() override {
    TestApp::Stop();
    QMW_HTTP_ServerSetClock(nullptr);
    QMW_HTTP_ServerSetIdleTimeout(0);
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(TestApp::Port()) + path;
  }
  // Sends raw bytes on a new connection and reads until the server closes.
  std::string RawExchange(const std::string& request) {
    int fd = TestConnect(TestApp::Port());
    EXPECT_GE(fd, 0);
    TestSendAll(fd, request);
    std::string r = TestReadUntilClose(fd, 3000);
    close(fd);
    return r;
  }
  // `clients` connections at once, each sending `requests` GETs of `path`
  // one after another, the next as soon as the reply is in; the number of
  // replies that `good` accepts.
  static int KeepAliveClients(int clients, int requests, const std::string& path,
                              const std::function<bool(const std::string&)>& good) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: t\r\n\r\n";
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&] {
        int fd = TestConnect(TestApp::Port());
        for (int i = 0; i < requests; ++i) {
          if (!TestSendAll(fd, request)) break;
          if (good(TestReadResponse(fd, 3000))) ++ok;
        }
        close(fd);
      });
    }
    for (std::thread& t : threads) t.join();
    return ok.load();
  }
  static bool WaitFor(const std::function<bool()>& cond, int ms = 3000) {
    for (int i = 0; i < ms / 5; ++i) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string tmp_ = "/tmp/http_test_" + std::to_string(getpid());
};

TEST_F(HttpServerTest, CurlGetAndPostReuseOneKeepAliveConnection) {
  TestAppOptions o;
  o.bAsync = true;  // answers come from another thread and wake the worker
  StartApp(o);
  std::string out = TestRun("curl -sv --http1.1 " + Url("/hello") + " --next --data-binary 'posted-body' " +
                            Url("/echo") + " 2>&1");
  EXPECT_NE(std::string::npos, out.find("{\"hello\":\"world\"}")) << out;
  EXPECT_NE(std::string::npos, out.find("posted-body")) << out;
  EXPECT_NE(std::string::npos, out.find("Re-using existing connection")) << out;
  u32 conn = TestApp::OnlyConnection();
  ASSERT_NE(0u, conn);
  ASSERT_TRUE(TestApp::WaitForEvent(conn, QMW_HTTP_EVENT_CONNECTION_CLOSE, 3000));
  u32 requests = 0, responses = 0;
  ASSERT_EQ(0u, QMW_HTTP_ServerGetStatistics(TestApp::Server(), &requests, &responses));
  EXPECT_EQ(2u, requests);
  EXPECT_EQ(2u, responses);
}

TEST_F(HttpServerTest, BatchedRepliesGoOutOnAKeptConnection) {
  // From the answering thread the wake-up goes out when the batch ends; in
  // the event callback the worker finds the reply itself.
  for (bool async : {true, false}) {
    TestAppOptions o;
    o.bAsync = async;
    StartApp(o);
    std::string out = TestRun("curl -sv --http1.1 " + Url("/batch") + " --next " + Url("/batch") + " 2>&1");
    EXPECT_EQ(std::string::npos, out.find("not batched")) << out;
    const size_t first = out.find("batched");
    ASSERT_NE(std::string::npos, first) << out;
    EXPECT_NE(std::string::npos, out.find("batched", first + 1)) << out;
    EXPECT_NE(std::string::npos, out.find("Re-using existing connection")) << out;
    TestApp::Stop();
  }
}

TEST_F(HttpServerTest, BatchEndWritesTheFinishedReplyAndEventsFollowInOrder) {
  // Answered in the event callback, the worker cannot have written the reply:
  // the batch's end did. The kept connection's events and its next request
  // are as before; a stopped one still closes after event 5.
  StartApp();
  int fd = TestConnect(TestApp::Port());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(TestSendAll(fd, "GET /batch HTTP/1.1\r\nHost: t\r\n\r\n"));
    const std::string r = TestReadResponse(fd, 3000);
    EXPECT_NE(std::string::npos, r.find("\r\n\r\nbatched")) << r;
    EXPECT_EQ(0u, TestApp::LastQueuedCount());
  }
  const u32 conn = TestApp::OnlyConnection();
  ASSERT_TRUE(WaitFor([&] { return TestApp::Sequence(conn) == "0,3,5,0,3,5"; })) << TestApp::Sequence(conn);
  ASSERT_TRUE(TestSendAll(fd, "GET /batch HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  EXPECT_NE(std::string::npos, TestReadUntilClose(fd, 3000).find("Connection: Close"));
  ASSERT_TRUE(WaitFor([&] { return TestApp::Sequence(conn) == "0,3,5,0,3,5,0,3,5,4"; })) << TestApp::Sequence(conn);
  close(fd);
}

TEST_F(HttpServerTest, BatchReplyLargerThanTheSocketTakesIsFinishedByTheWorker) {
  for (bool async : {false, true}) {
    TestAppOptions o;
    o.bAsync = async;
    StartApp(o);
    const std::string out = TestRun("curl -s --http1.1 " + Url("/batchbig") + " | wc -c; curl -s --http1.1 " +
                                    Url("/batchbig") + " --next " + Url("/hello"));
    EXPECT_EQ(0u, out.find(std::to_string(8 << 20) + "\n")) << out.substr(0, 200);
    EXPECT_EQ(std::string(8 << 20, 'b') + "{\"hello\":\"world\"}", out.substr(out.find('\n') + 1)) << async;
    TestApp::Stop();
  }
}

TEST_F(HttpServerTest, RepliesFromAnotherThreadReachAWatchingWorker) {
  // The worker watches for replies a long while (mostly caught while it
  // watches) or a moment (mostly missed, so the wake-up datagram is sent):
  // every reply of several kept connections arrives, in order.
  for (u32 spin : {1000u, 1u}) {
    TestAppOptions o;
    o.bAsync = true;
    o.ulReplySpinUs = spin;
    StartApp(o);
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (int k = 0; k < 3; ++k) {
      clients.emplace_back([&] {
        int fd = TestConnect(TestApp::Port());
        for (int i = 0; i < 100 && fd >= 0; ++i) {
          TestSendAll(fd, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
          const std::string r = TestReadResponse(fd, 3000);
          if (TestStatus(r) == 200 && r.find("{\"hello\":\"world\"}") != std::string::npos) answered++;
        }
        if (fd >= 0) close(fd);
      });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(300, answered.load()) << "spin " << spin;
    TestApp::Stop();
  }
  EXPECT_EQ(static_cast<u32>(QMW_HTTP_ERR_ARG), QMW_HTTP_ServerSetReplySpin(nullptr, 0));
}

TEST_F(HttpServerTest, CurlHttp10GetsAnswerAndClose) {
  StartApp();
  std::string out = TestRun("curl -s --http1.0 " + Url("/hello"));
  EXPECT_EQ("{\"hello\":\"world\"}", out);
  u32 conn = TestApp::OnlyConnection();
  ASSERT_TRUE(TestApp::WaitForEvent(conn, QMW_HTTP_EVENT_CONNECTION_CLOSE, 3000));
  EXPECT_EQ("0,3,5,4", TestApp::Sequence(conn));
}

TEST_F(HttpServerTest, ChunkedResponseFramingSeenRaw) {
  StartApp();
  EXPECT_EQ("5\r\nalpha\r\n4\r\nbeta\r\n0\r\n\r\n", TestRun("curl -s --raw " + Url("/chunked")));
  EXPECT_EQ("alphabeta", TestRun("curl -s " + Url("/chunked")));
  // First chunked send: header block, size line, data, CR LF.
  std::string raw = RawExchange("GET /chunk4096 HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(4u, TestApp::LastQueuedCount());
  EXPECT_NE(std::string::npos, raw.find("\r\n\r\n1000\r\nzzzz")) << raw.substr(0, 200);
  RawExchange("GET /chunk5 HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(4u, TestApp::LastQueuedCount());
}

TEST_F(HttpServerTest, ResponseHeaderBlockBytesAreExact) {
  StartApp();
  EXPECT_EQ("HTTP/1.1 206 Partial Content\r\nA: 1\r\nB: 2\r\n\r\n",
            RawExchange("GET /partial HTTP/1.1\r\nHost: t\r\n\r\n"));
}

TEST_F(HttpServerTest, LargeDownloadEqualsTheFile) {
  TestAppOptions o;
  o.bAsync = true;
  StartApp(o);
  std::string src = tmp_ + "_src.bin", dst = tmp_ + "_dst.bin";
  TestRun("head -c 52428800 /dev/urandom > " + src);
  std::string code = TestRun("curl -s -o " + dst + " -w '%{http_code}' " + Url("/file?" + src));
  EXPECT_EQ("200", code);
  EXPECT_EQ("same", TestRun("cmp -s " + src + " " + dst + " && echo -n same"));
  unlink(src.c_str());
  unlink(dst.c_str());
}

TEST_F(HttpServerTest, FileRangesGoOutInQueueOrderBetweenMemoryPieces) {
  TestAppOptions o;
  o.bAsync = true;
  StartApp(o);
  std::string src = tmp_ + "_src.bin", dst = tmp_ + "_dst.bin", want = tmp_ + "_want.bin";
  TestRun("head -c 5000000 /dev/urandom > " + src);
  TestRun("(printf '<'; tail -c +4097 " + src + "; head -c 4096 " + src + "; printf '>') > " + want);
  EXPECT_EQ("200", TestRun("curl -s -o " + dst + " -w '%{http_code}' " + Url("/ranges?" + src)));
  EXPECT_EQ("same", TestRun("cmp -s " + want + " " + dst + " && echo -n same"));
  // A range the file cannot fill ends the connection after the bytes it has.
  EXPECT_EQ("5000000", TestRun("curl -s --max-time 20 -o /dev/null -w '%{size_download}' " + Url("/pastend?" + src)));
  unlink(src.c_str());
  unlink(dst.c_str());
  unlink(want.c_str());
}

TEST_F(HttpServerTest, ClientVanishingMidResponseLeavesServerServing) {
  TestAppOptions o;
  o.bAsync = true;
  StartApp(o);
  std::string src = tmp_ + "_big.bin";
  TestRun("head -c 20000000 /dev/zero > " + src);
  int fd = TestConnect(TestApp::Port());
  TestSendAll(fd, "GET /file?" + src + " HTTP/1.1\r\nHost: t\r\n\r\n");
  char buf[65536];
  ASSERT_GT(recv(fd, buf, sizeof(buf), 0), 0);
  close(fd);
  ASSERT_TRUE(TestApp::WaitForAnyEvent(QMW_HTTP_EVENT_CONNECTION_CLOSE, 5000));
  EXPECT_EQ("{\"hello\":\"world\"}", TestRun("curl -s " + Url("/hello")));
  unlink(src.c_str());
}

// Event sequences of single requests, answered inside the callback.
TEST_F(HttpServerTest, EventSequences) {
  struct Case {
    const char* name;
    u32 bufSize;
    std::string head;        // sent first
    std::string rest;        // sent after event 1 was seen ("" none)
    const char* sequence;    // events once the response was read
    const char* body;        // expected echo body ("" not checked)
  } cases[] = {
      {"get keep", 0, "GET /hello HTTP/1.1\r\nHost: t\r\n\r\n", "", "0,3,5", ""},
      {"get stop", 0, "GET /stop HTTP/1.1\r\nHost: t\r\n\r\n", "", "0,3,5,4", ""},
      {"post with header, ends at buffer end", 6, "POST /echo HTTP/1.1\r\nContent-Length: 6\r\n\r\nabcdef", "",
       "0,1,2,3,5", "abcdef"},
      {"post by later read, ends at buffer end", 6, "POST /echo HTTP/1.1\r\nContent-Length: 6\r\n\r\n", "abcdef",
       "0,1,3,5", "abcdef"},
      {"post in pieces", 4, "POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\n", "0123456789", "0,1,2,2,3,5",
       "0123456789"},
      {"post split across header and reads", 4, "POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\n012345",
       "6789", "0,1,2,2,3,5", "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestAppOptions o;
    o.ulBodyBufSize = c.bufSize;
    StartApp(o);
    int fd = TestConnect(TestApp::Port());
    ASSERT_TRUE(TestSendAll(fd, c.head));
    if (!c.rest.empty()) {
      ASSERT_TRUE(TestApp::WaitForAnyEvent(QMW_HTTP_EVENT_HEADER_COMPLETE, 3000));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_TRUE(TestSendAll(fd, c.rest));
    }
    std::string r = TestReadResponse(fd, 3000);
    EXPECT_EQ(200, TestStatus(r)) << r;
    if (c.body[0] != '\0') {
      EXPECT_EQ(c.body, r.substr(r.find("\r\n\r\n") + 4));
    }
    u32 conn = TestApp::OnlyConnection();
    const char* last = c.sequence + strlen(c.sequence) - 1;
    ASSERT_TRUE(TestApp::WaitForEvent(conn, static_cast<u32>(*last - '0'), 3000));
    EXPECT_EQ(c.sequence, TestApp::Sequence(conn));
    close(fd);
    TestApp::Stop();
  }
}

TEST_F(HttpServerTest, PipelinedPairIsServedInOrder) {
  StartApp();
  int fd = TestConnect(TestApp::Port());
  TestSendAll(fd, "GET /whoami HTTP/1.1\r\nHost: t\r\n\r\nGET /hello HTTP/1.1\r\nHost: t\r\n\r\n");
  std::string both;
  ASSERT_TRUE(WaitFor([&] {
    both += TestReadResponse(fd, 20);
    return both.find("{\"hello\":\"world\"}") != std::string::npos;
  }));
  EXPECT_EQ(0u, both.find("HTTP/1.1 200 OK")) << both;
  EXPECT_NE(std::string::npos, both.find("{\"hello\":\"world\"}")) << both;
  u32 conn = TestApp::OnlyConnection();
  ASSERT_TRUE(WaitFor([&] { return TestApp::Sequence(conn) == "0,3,5,0,3,5"; })) << TestApp::Sequence(conn);
  close(fd);
}

TEST_F(HttpServerTest, BadRequestsGetTheirStatusAndClose) {
  std::string longUri = "GET /" + std::string(1024, 'u') + " HTTP/1.1\r\n\r\n";
  std::string noBlank = "GET / HTTP/1.1\r\nX: " + std::string(1024 - 21, 'x') + "\r\n";
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"HEAD / HTTP/1.1\r\n\r\n", 405},
      {"OPTIONS / HTTP/1.1\r\n\r\n", 405},
      {"PROPFIND / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET / http/1.1\r\n\r\n", 505},
      {"GET / HTTP/1.10\r\n\r\n", 400},
      {"GET /\n\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\tb\r\n\r\n", 400},
      {std::string("GET / HTTP/1.1\r\nHost: a\0b\r\n\r\n", 29), 400},
      {"GET / HTTP/1.1\nHost: x\n\n", 400},
      {longUri, 400},
      {noBlank, 400},
      {"POST /echo HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
      {"POST /echo HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", 400},
      {"POST /echo HTTP/1.1\r\nContent-Length: 4294967296\r\n\r\n", 400},
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 501},
  };
  StartApp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    std::string r = RawExchange(c.request);
    EXPECT_EQ(c.status, TestStatus(r)) << r;
    EXPECT_NE(std::string::npos, r.find("\r\nConnection: Close\r\nContent-Length: 0\r\n\r\n")) << r;
  }
  EXPECT_TRUE(TestApp::Events().empty());  // never authorised: no events
  EXPECT_EQ("HTTP/1.1 405 Method Not Allowed\r\nConnection: Close\r\nContent-Length: 0\r\n\r\n",
            RawExchange("HEAD / HTTP/1.1\r\n\r\n"));
}

TEST_F(HttpServerTest, HeaderBlockOfExactlyTheBufferIsServed) {
  StartApp();
  std::string head = "GET /hello HTTP/1.1\r\nX: ";
  std::string block = head + std::string(1024 - head.size() - 4, 'x') + "\r\n\r\n";
  ASSERT_EQ(1024u, block.size());
  int fd = TestConnect(TestApp::Port());
  TestSendAll(fd, block);
  EXPECT_EQ(200, TestStatus(TestReadResponse(fd, 3000)));
  close(fd);
}

TEST_F(HttpServerTest, BodyWithoutRoomIsRefusedWith413) {
  struct Case {
    const char* name;
    bool noBuffer;
    bool noRoom;
  } cases[] = {{"no buffer on event 1", true, false}, {"no room on event 2", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestAppOptions o;
    o.bNoBuffer = c.noBuffer;
    o.bNoRoomOnFull = c.noRoom;
    o.ulBodyBufSize = 4;
    StartApp(o);
    std::string r = RawExchange("POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcdefghij");
    EXPECT_EQ("HTTP/1.1 413 Request Entity Too Large\r\nConnection: Close\r\nContent-Length: 0\r\n\r\n", r);
    TestApp::Stop();
  }
}

TEST_F(HttpServerTest, ConnectionLimitResetsExtraAndReusesFreedId) {
  QMW_HTTP_ServerSetClock(FakeClock);  // no connection gets idle enough to give way
  TestAppOptions o;
  o.ulMaxConnections = 3;
  StartApp(o);
  int fds[3];
  std::string ids[3];
  for (int i = 0; i < 3; ++i) {
    fds[i] = TestConnect(TestApp::Port());
    TestSendAll(fds[i], "GET /whoami HTTP/1.1\r\nHost: t\r\n\r\n");
    std::string r = TestReadResponse(fds[i], 3000);
    ids[i] = r.substr(r.find("\r\n\r\n") + 4);
  }
  EXPECT_EQ(3, TestActiveConnections());
  int extra = TestConnect(TestApp::Port());
  ASSERT_GE(extra, 0);
  TestSendAll(extra, "GET /whoami HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ("", TestReadUntilClose(extra, 2000));  // reset, never served
  close(extra);
  close(fds[1]);
  ASSERT_TRUE(WaitFor([] { return TestActiveConnections() == 2; }));
  int again = TestConnect(TestApp::Port());
  TestSendAll(again, "GET /whoami HTTP/1.1\r\nHost: t\r\n\r\n");
  std::string r = TestReadResponse(again, 3000);
  EXPECT_EQ(ids[1], r.substr(r.find("\r\n\r\n") + 4));
  close(again);
  close(fds[0]);
  close(fds[2]);
}

// A full server evicts the connection idle longest that has no request in
// progress, so connections that never send a request cannot lock clients
// out; connections still answering a request are never cut.
TEST_F(HttpServerTest, FullServerEvictsIdleConnectionsOnly) {
  QMW_HTTP_ServerSetClock(FakeClock);
  TestAppOptions o;
  o.ulMaxConnections = 3;
  StartApp(o);
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(TestConnect(TestApp::Port()));
    ASSERT_TRUE(WaitFor([&] { return TestActiveConnections() == i + 1; }));
    g_fakeNow += 1;
  }
  g_fakeNow += 5;
  EXPECT_EQ("{\"hello\":\"world\"}", TestRun("curl -s -m 5 " + Url("/hello")));
  EXPECT_EQ("", TestReadUntilClose(silent[0], 2000));  // the oldest gave way
  EXPECT_TRUE(WaitFor([] { return TestActiveConnections() == 2; }));
  for (int fd : silent) close(fd);
  ASSERT_TRUE(WaitFor([] { return TestActiveConnections() == 0; }));

  // Three requests in progress (answered, never kept or stopped): the
  // newcomer is refused, however long they have been quiet.
  std::vector<int> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(TestConnect(TestApp::Port()));
    TestSendAll(busy.back(), "GET /noanswer HTTP/1.1\r\nHost: t\r\n\r\n");
  }
  ASSERT_TRUE(WaitFor([] { return TestActiveConnections() == 3; }));
  g_fakeNow += 30;
  EXPECT_EQ("000", TestRun("curl -s -m 5 -o /dev/null -w '%{http_code}' " + Url("/hello")));
  EXPECT_EQ(3, TestActiveConnections());
  for (int fd : busy) close(fd);
}

// A client that shuts its sending side after its requests still receives
// every response whole before the server closes.
TEST_F(HttpServerTest, HalfClosedClientGetsWholeResponses) {
  TestAppOptions o;
  o.bAsync = true;
  StartApp(o);
  std::string src = tmp_ + "_half.bin";
  TestRun("head -c 3000000 /dev/urandom > " + src);
  struct Case {
    const char* name;
    std::string request;
    std::vector<std::string> expect;  // in order in the reply
  } cases[] = {
      {"file in many pieces", "GET /file?" + src + " HTTP/1.1\r\nHost: t\r\n\r\n", {"Content-Length: 3000000"}},
      {"pipelined pair", "GET /whoami HTTP/1.1\r\nHost: t\r\n\r\nGET /hello HTTP/1.1\r\nHost: t\r\n\r\n",
       {"HTTP/1.1 200", "HTTP/1.1 200", "{\"hello\":\"world\"}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = TestConnect(TestApp::Port());
    ASSERT_TRUE(TestSendAll(fd, c.request));
    ASSERT_EQ(0, shutdown(fd, SHUT_WR));
    std::string r = TestReadUntilClose(fd, 10000);
    close(fd);
    size_t at = 0;
    for (const std::string& e : c.expect) {
      at = r.find(e, at);
      ASSERT_NE(std::string::npos, at) << e << " in " << r.substr(0, 300);
      at += e.size();
    }
    if (c.expect[0].rfind("Content-Length", 0) == 0) {
      EXPECT_EQ(ReadFile(src), r.substr(r.find("\r\n\r\n") + 4));
    }
  }
  EXPECT_TRUE(WaitFor([] { return TestActiveConnections() == 0; }));
  unlink(src.c_str());
}

TEST_F(HttpServerTest, IdleConnectionsCloseAfterSixtySeconds) {
  QMW_HTTP_ServerSetClock(FakeClock);
  StartApp();
  int silent = TestConnect(TestApp::Port());
  int unanswered = TestConnect(TestApp::Port());
  TestSendAll(unanswered, "GET /noanswer HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(TestApp::WaitForAnyEvent(QMW_HTTP_EVENT_OUTPUT_DRAINED, 3000));
  ASSERT_TRUE(WaitFor([] { return TestActiveConnections() == 2; }));
  g_fakeNow += 59;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(2, TestActiveConnections());
  g_fakeNow += 2;
  ASSERT_TRUE(WaitFor([] { return TestActiveConnections() == 0; }));
  EXPECT_EQ("", TestReadUntilClose(silent, 1000));
  u32 conn = TestApp::OnlyConnection();
  EXPECT_EQ("0,3,6,4", TestApp::Sequence(conn));  // the silent one raised nothing
  close(silent);
  close(unanswered);
}

TEST_F(HttpServerTest, IdleTimeoutIsSettable) {
  QMW_HTTP_ServerSetIdleTimeout(1);
  StartApp();
  int fd = TestConnect(TestApp::Port());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ("", TestReadUntilClose(fd, 5000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  close(fd);
}

TEST_F(HttpServerTest, PeerVanishingMidBodyClosesAndOthersGoOn) {
  StartApp();
  int fd = TestConnect(TestApp::Port());
  TestSendAll(fd, "POST /echo HTTP/1.1\r\nContent-Length: 1000\r\n\r\nonly-a-little");
  ASSERT_TRUE(TestApp::WaitForAnyEvent(QMW_HTTP_EVENT_NEED_BUFFER, 3000));
  close(fd);
  ASSERT_TRUE(TestApp::WaitForAnyEvent(QMW_HTTP_EVENT_CONNECTION_CLOSE, 3000));
  EXPECT_EQ("{\"hello\":\"world\"}", TestRun("curl -s " + Url("/hello")));
}

TEST_F(HttpServerTest, BurstOfKeepAliveRequests) {
  TestAppOptions o;
  o.bAsync = true;
  StartApp(o);
  const int kClients = 4, kRequests = 500;
  EXPECT_EQ(kClients * kRequests,
            KeepAliveClients(kClients, kRequests, "/hello", [](const std::string& r) { return TestStatus(r) == 200; }));
}

TEST_F(HttpServerTest, NextRequestsArrivingDuringAThreadsWriteAreServedInOrder) {
  // Each client asks again the moment it has a reply, which often reaches
  // the worker while the answering thread is still in its write call: the
  // worker reads that request then and serves it once the write is done.
  // Every reply arrives, and each connection hears its events in order.
  TestAppOptions o;
  o.bAsync = true;
  StartApp(o);
  const int kClients = 4, kRequests = 300;
  EXPECT_EQ(kClients * kRequests, KeepAliveClients(kClients, kRequests, "/batch", [](const std::string& r) {
              return r.find("\r\n\r\nbatched") != std::string::npos;
            }));
  auto closed = [] {
    int n = 0;
    for (const auto& e : TestApp::Events()) n += e.second == QMW_HTTP_EVENT_CONNECTION_CLOSE;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return closed() == kClients; }));
  std::map<u32, std::string> seen;
  for (const auto& e : TestApp::Events()) seen[e.first] += std::to_string(e.second) + ",";
  std::string expected;
  for (int i = 0; i < kRequests; ++i) expected += "0,3,5,";
  ASSERT_EQ(static_cast<size_t>(kClients), seen.size());
  for (const auto& s : seen) EXPECT_EQ(expected + "4,", s.second) << "connection " << s.first;
}

// Socket calls of one connection that hold each side at the moment of a
// race: the worker's read of the peer's end of input waits until the
// answering thread is in its write, and that write waits a while for a
// second writer or a close to come along (it then returns without touching
// its pieces, which would be freed by then).
struct RaceGate {
  std::mutex m;
  std::condition_variable cv;
  bool requestRead = false;
  bool workerReading = false;
  bool replyWriting = false;
  int writers = 0;
  bool overlapped = false;     // a second write began during the first
  bool closedInWrite = false;  // the socket closed during a write
};
RaceGate* g_raceGate = nullptr;

long GateRead(QMW_HTTP_S_CONNECTION* c, void* buf, u32 len) {
  RaceGate& g = *g_raceGate;
  {
    std::unique_lock<std::mutex> lock(g.m);
    if (g.requestRead) {
      g.workerReading = true;
      g.cv.notify_all();
      g.cv.wait_for(lock, std::chrono::seconds(5), [&] { return g.replyWriting; });
    }
  }
  const long n = tcp_io_class.read(c, buf, len);
  std::lock_guard<std::mutex> lock(g.m);
  if (n > 0) g.requestRead = true;
  return n;
}

long GateWritev(QMW_HTTP_S_CONNECTION* c, const struct iovec* iov, int count) {
  RaceGate& g = *g_raceGate;
  {
    std::unique_lock<std::mutex> lock(g.m);
    if (++g.writers > 1) g.overlapped = true;
    g.replyWriting = true;
    g.cv.notify_all();
    if (g.cv.wait_for(lock, std::chrono::seconds(1), [&] { return g.overlapped || g.closedInWrite; })) {
      --g.writers;
      g.cv.notify_all();
      errno = EPIPE;
      return -1;
    }
  }
  const long n = tcp_io_class.writev(c, iov, count);
  std::lock_guard<std::mutex> lock(g.m);
  --g.writers;
  return n;
}

long GateWrite(QMW_HTTP_S_CONNECTION* c, const void* buf, u32 len) {
  struct iovec iov {const_cast<void*>(buf), len};
  return GateWritev(c, &iov, 1);
}

void GateClose(QMW_HTTP_S_CONNECTION* c) {
  {
    std::lock_guard<std::mutex> lock(g_raceGate->m);
    if (g_raceGate->writers > 0) g_raceGate->closedInWrite = true;
  }
  g_raceGate->cv.notify_all();
  tcp_io_class.close(c);
}

const QMW_HTTP_S_IO_CLASS kGateIo = {GateRead, GateWrite, GateClose, GateWritev, tcp_io_class.sendfile};

TEST_F(HttpServerTest, PeerEndReadDuringAThreadsWriteLeavesTheWriteAlone) {
  // The worker reads the client's end of input with the connection's lock
  // free; the answering thread starts writing its reply just then. The
  // worker must neither write the same output beside it nor close the
  // connection and free the pieces being sent: the reply arrives whole.
  RaceGate gate;
  g_raceGate = &gate;
  TestAppOptions o;
  o.bAsync = true;
  o.fnBeforeAnswer = [&gate] {
    std::unique_lock<std::mutex> lock(gate.m);
    gate.cv.wait_for(lock, std::chrono::seconds(5), [&] { return gate.workerReading; });
  };
  StartApp(o);
  int fd = TestConnect(TestApp::Port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WaitFor([] {
    for (QMW_HTTP_S_CONNECTION* c : TestApp::Server()->stAllConnections) {
      std::lock_guard<HTTP_Mutex> record(c->stLock);
      if (c->bActive) {
        c->pstIoClass = &kGateIo;
        return true;
      }
    }
    return false;
  }));
  ASSERT_TRUE(TestSendAll(fd, "GET /batch HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  shutdown(fd, SHUT_WR);
  const std::string reply = TestReadUntilClose(fd, 5000);
  close(fd);
  EXPECT_NE(std::string::npos, reply.find("\r\n\r\nbatched")) << reply;
  ASSERT_TRUE(TestApp::WaitForAnyEvent(QMW_HTTP_EVENT_CONNECTION_CLOSE, 5000));
  TestApp::Stop();
  g_raceGate = nullptr;
  std::lock_guard<std::mutex> lock(gate.m);
  EXPECT_TRUE(gate.workerReading && gate.replyWriting);
  EXPECT_FALSE(gate.overlapped);
  EXPECT_FALSE(gate.closedInWrite);
}

TEST_F(HttpServerTest, DumpListsConnectionsWithinTheBuffer) {
  TestAppOptions o;
  o.ulMaxConnections = 20;
  StartApp(o);
  std::vector<int> fds;
  for (int i = 0; i < 10; ++i) {
    fds.push_back(TestConnect(TestApp::Port()));
    TestSendAll(fds.back(), "GET /noanswer HTTP/1.1\r\nHost: t\r\n\r\n");
  }
  ASSERT_TRUE(WaitFor([] { return TestActiveConnections() == 10; }));
  char small[300];
  memset(small, '#', sizeof(small));
  ASSERT_EQ(0u, QMW_HTTP_ServerDumpConnections(small, 250));
  EXPECT_LT(strlen(small), 250u);
  EXPECT_EQ('#', small[250]);
  std::vector<char> big(64 * 1024);
  ASSERT_EQ(0u, QMW_HTTP_ServerDumpConnections(big.data(), static_cast<u32>(big.size())));
  EXPECT_NE(nullptr, strstr(big.data(), "pszRequestUri: /noanswer\n"));
  EXPECT_NE(nullptr, strstr(big.data(), "enConnectionState: 2\n"));
  for (int fd : fds) close(fd);
}

}  // namespace
