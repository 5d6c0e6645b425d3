// The app's socket servers in-process: connection ids and limits, the
// logged-in peer rule, idle expiry, whole messages over partial sends, the
// discovery answer (nc -u) and TCP-first mailbox delivery (nc, jq).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "middleware/data/qmw_data.h"
#include "middleware/web/qmw_web.h"
#include "platform/board.h"
#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/command_output.h"
#include "support/socket_util.h"
#include "support/wait_until.h"
#include "web/web_channels.h"
#include "web/web_mailbox.h"
#include "web/web_news.h"
#include "web/web_session.h"
#include "web/web_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the server lists count active connections.
bool WaitActive(WEB_SOCKET_HANDLE h, u32 count, std::vector<u32>* ids = nullptr) {
  for (auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end;) {
    u32 buf[99];
    u32 n = 99;
    if (WEB_GetActiveCnntId(h, buf, &n) == 0 && n == count) {
      if (ids) ids->assign(buf, buf + n);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void NoEvent(u32, u32) {}
bool s_allow = true;
bool AllowCheck(u32) { return s_allow; }

WEB_SOCKET_HANDLE Tcp(uint16_t port, u32 max, u32 idle) {
  WEB_SOCKET_HANDLE h = 0;
  WEB_S_SOCKET_CFG cfg{0, port, 0, 0, max, idle};
  EXPECT_EQ(0u, WEB_SocketTcpServerCreate(&h, NoEvent, &cfg));
  WEB_SocketSetAcceptCheck(h, AllowCheck);
  EXPECT_EQ(0u, WEB_SocketServerStart(h));
  return h;
}

void Retire(WEB_SOCKET_HANDLE h) {
  WEB_SocketServerStop(h);
  WEB_SocketServerDestroy(h);
}

TEST(WebSocketServer, IdsFollowCreationOrderAndTheLimitResetsTheNewestClient) {
  WEB_SOCKET_HANDLE a = Tcp(FreeLoopbackPort(), 6, 0);
  const uint16_t portB = FreeLoopbackPort();
  WEB_SOCKET_HANDLE b = Tcp(portB, 5, 0);

  // Capacity below the maximum is refused even with no connection.
  u32 ids[10];
  u32 n = 5;
  EXPECT_EQ(1u, WEB_GetActiveCnntId(a, ids, &n));

  std::vector<int> fds;
  std::vector<u32> active;
  for (int i = 0; i < 5; ++i) {
    fds.push_back(ConnectLoopback(portB));
    ASSERT_TRUE(WaitActive(b, static_cast<u32>(i + 1), &active));  // one at a time: ids in order
  }
  ASSERT_EQ(5u, active.size());
  const u32 base = active[0] - 1;
  EXPECT_EQ(0u, base % 100);
  for (u32 k = 0; k < 5; ++k) EXPECT_EQ(base + k + 1, active[k]);

  int sixth = ConnectLoopback(portB);
  ASSERT_GE(sixth, 0);
  EXPECT_TRUE(ClosedByPeer(sixth, 30000));
  EXPECT_TRUE(WaitActive(b, 5));
  // The five keep working.
  for (u32 id : active) EXPECT_EQ(3, WEB_SendTcpData(id, reinterpret_cast<const u8*>("abc"), 3, 0));
  EXPECT_EQ("abc", DrainSocket(fds[4], 200));

  // A closed client frees its record; its id is given again.
  close(fds[0]);
  ASSERT_TRUE(WaitActive(b, 4));
  fds[0] = ConnectLoopback(portB);
  ASSERT_TRUE(WaitActive(b, 5, &active));
  EXPECT_EQ(base + 1, active.back());

  for (int fd : fds) close(fd);
  close(sixth);
  ASSERT_TRUE(WaitActive(b, 0));
  EXPECT_EQ(-1, WEB_SendTcpData(base + 1, reinterpret_cast<const u8*>("x"), 1, 0));
  Retire(a);
  Retire(b);
}

TEST(WebSocketServer, PeerWithoutLoginIsResetAtOnce) {
  const uint16_t port = FreeLoopbackPort();
  WEB_SOCKET_HANDLE h = Tcp(port, 2, 0);
  s_allow = false;
  int fd = ConnectLoopback(port);
  EXPECT_TRUE(ClosedByPeer(fd, 30000));
  EXPECT_TRUE(WaitActive(h, 0));
  s_allow = true;
  close(fd);
  Retire(h);
}

TEST(WebSocketServer, IdleClientsExpireUnlessSendsRefreshThem) {
  const uint16_t port = FreeLoopbackPort();
  WEB_SOCKET_HANDLE h = Tcp(port, 2, 2);
  int refreshed = ConnectLoopback(port);
  std::vector<u32> ids;
  ASSERT_TRUE(WaitActive(h, 1, &ids));
  const u32 keep = ids[0];
  int silent = ConnectLoopback(port);
  ASSERT_TRUE(WaitActive(h, 2));
  // Sends without refresh do not keep a client; with refresh they do.
  bool silentClosed = false;
  for (auto end = Clock::now() + std::chrono::seconds(6); Clock::now() < end;) {
    EXPECT_GT(WEB_SendTcpData(keep, reinterpret_cast<const u8*>("k"), 1, 1), 0);
    silentClosed = silentClosed || ClosedByPeer(silent, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(silentClosed || ClosedByPeer(silent, 30000));
  EXPECT_TRUE(WaitActive(h, 1));
  close(refreshed);
  close(silent);
  Retire(h);
}

// Fills a client's path until the server has no room for it.
void Stall(u32 id) {
  static const std::string chunk(65536, 's');
  for (int i = 0; i < 1000; ++i)
    if (WEB_SendTcpData(id, reinterpret_cast<const u8*>(chunk.data()), static_cast<i32>(chunk.size()), 0) <= 0) return;
}

TEST(WebSocketServer, StallsAreCountedPerClient) {
  const uint16_t port = FreeLoopbackPort();
  WEB_SOCKET_HANDLE h = Tcp(port, 2, 0);
  // Readers with a small fixed receive buffer, so a full path stays full.
  auto reader = [port] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int size = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    return fd;
  };
  int a = reader();
  std::vector<u32> ids;
  ASSERT_TRUE(WaitActive(h, 1, &ids));
  int b = reader();
  ASSERT_TRUE(WaitActive(h, 2, &ids));
  Stall(ids[0]);
  Stall(ids[1]);
  const u8 x = 'x';
  // 30 waits on each of two readers that never read: none fails, because
  // one client's stalls do not count against the other.
  // (The kernel may still take a byte now and then; a send that goes through
  // starts a client's count afresh.)
  int stalledA = 1;  // Stall() ended on its first wait without room
  for (int i = 0; i < 30; ++i) {
    const i32 ra = WEB_SendTcpData(ids[0], &x, 1, 0);
    const i32 rb = WEB_SendTcpData(ids[1], &x, 1, 0);
    EXPECT_NE(-1, ra);
    EXPECT_NE(-1, rb);
    stalledA = ra == -2 ? stalledA + 1 : 0;
  }
  // A client that stays stalled fails after 50 waits in a row.
  for (int i = 0; i < 500; ++i) {
    const i32 r = WEB_SendTcpData(ids[0], &x, 1, 0);
    if (r == -1) break;
    stalledA = r == -2 ? stalledA + 1 : 0;
  }
  EXPECT_EQ(50, stalledA);
  close(a);
  close(b);
  ASSERT_TRUE(WaitActive(h, 0));
  Retire(h);
}

// The discovery answer, as the factory tool asks for it with nc.
class WebDiscoveryTest : public BoardTest {};

TEST_F(WebDiscoveryTest, AnswersOnlyTheExactAskWithDeviceIdAndAddress) {
  const uint16_t port = static_cast<uint16_t>(BOARD_PORT_DISCOVERY + FreeBoardPortOffset());
  WEB_SOCKET_HANDLE h = 0;
  WEB_S_SOCKET_CFG cfg{0, port, 1024, 1024, 0, 40};
  ASSERT_EQ(0u, WEB_SocketUdpServerCreate(&h, WEBHandleUdpSocketEventCallback, &cfg));
  ASSERT_EQ(0u, WEB_SocketServerStart(h));
  // An answer ends nc at once (-W1); a loaded machine may take seconds to
  // give one. An ask that gets none waits one idle second.
  const std::string at = " 127.0.0.1 " + std::to_string(port);
  const std::string nc = " | nc -u -w1" + at, ncAnswered = " | nc -u -W1 -w30" + at;

  WriteFile(Path("/sys/class/net/wlan0/ipaddr"), "192.168.1.5\n");
  // No factory router file: no device id, no answer.
  EXPECT_EQ("", CommandOutput("printf 'zolva|facrouter'" + nc));

  WriteFile(Path("/mnt/sd/fac_router.txt"), "routerssid=fac;\nrouterkey=k;\ndeviceid=CAM0042;\n");
  const std::string answer = "zolva|facrouter:CAM0042:192.168.1.5";
  struct Case {
    const char* ask;  // printf text
    std::string reply;
  } const cases[] = {
      {"zolva|facrouter", answer},
      {"zolva|facrouter\\0", answer},
      {"zolva|facrouter\\0junk", answer},
      {"zolva|facroute", ""},
      {"zolva|facrouterx", ""},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.reply, CommandOutput(std::string("printf '") + c.ask + "'" + (c.reply.empty() ? nc : ncAnswered)))
        << c.ask;
  Retire(h);
}

// Mailbox delivery with the real channel servers and a logged-in session
// from loopback.
class WebDeliveryTest : public BoardTest {
 protected:
  static void SetUpTestSuite() {
    BOARD_SetPortOffset(FreeBoardPortOffset());
    ASSERT_EQ(0u, QMW_WEB_SessionModuleInit(8));
    char id[QMW_WEB_SESSION_ID_SIZE] = {0};
    ASSERT_EQ(0u, QMW_WEB_SessionOpen(50, id));
    s_id = id;
    QMW_WEB_S_SESSION* s = QMW_WEB_SessionFind(id);
    ASSERT_NE(nullptr, s);
    WEB_InitSessionValues(s, 0);
    QMW_WEB_SessionSetValue(s, WEB_SV_REMOTE_IP, htonl(INADDR_LOOPBACK), nullptr);
    WEB_SetSessionAuthState(s, WEB_AUTH_AUTHORISED);
    QMW_WEB_SessionRelease(s);
    ASSERT_EQ(0u, WEBInitSocketServer());
  }
  // The session's mailbox as API_GetMailboxData would answer it, then cleared.
  static std::string Fetch() {
    QMW_WEB_S_SESSION* s = QMW_WEB_SessionFind(s_id.c_str());
    char* json = nullptr;
    std::string out = WEB_SessionMsgGet(s, &json) == 0 ? json : "error";
    QMW_DATA_FreeJson(json);
    WEB_SessionMsgClear(s);
    QMW_WEB_SessionRelease(s);
    return out;
  }
  static uint16_t MsgPort() { return BOARD_Port(BOARD_PORT_MSG); }
  static std::string s_id;
};
std::string WebDeliveryTest::s_id;

// A heap record pair of message 4504: picture, then its event video.
void* EventRecords() {
  auto* r = static_cast<u8*>(std::calloc(2, 156));
  // Words after the name: kind, start, end, event type, index, ..., length (word 22).
  auto word = [&](int rec, int idx, u32 v) { std::memcpy(r + rec * 156 + 64 + 4 * idx, &v, 4); };
  std::strcpy(reinterpret_cast<char*>(r), "20260101120000_E.jpg");
  word(0, 0, 2);
  word(0, 4, 7);
  word(0, 22, 42);
  std::strcpy(reinterpret_cast<char*>(r + 156), "20260101120000_E.mp4");
  word(1, 1, 1767268800);
  word(1, 2, 1767268810);
  word(1, 22, 9000);
  return r;
}

TEST_F(WebDeliveryTest, EventGoesToTheMessageChannelOnlyWhileAClientListens) {
  // A client of the channel reads JSON texts, each ended by one NUL byte.
  // The push sends while it runs: what it sent waits in the client's socket.
  const int fd = ConnectLoopback(MsgPort());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WaitUntil([] { return WEB_GetActiveCnntNum(WEB_SVR_MSG) == 1; }, 60, 10));
  BSP_S_MSG msg{};
  msg.usMsgID = MMC_DB_EVT_FILE_ADD_PUSH;
  msg.slParam1 = reinterpret_cast<UPTR>(EventRecords());
  msg.slParam2 = 2;
  WEB_SubMsgProcMmc(&msg);
  const std::string file = root_ + "/msg.raw";
  WriteFile(file, DrainSocket(fd, 2000));
  close(fd);
  ASSERT_TRUE(WaitUntil([] { return WEB_GetActiveCnntNum(WEB_SVR_MSG) == 0; }, 60, 10));
  EXPECT_EQ("1\n", CommandOutput("tr -cd '\\000' < " + file + " | wc -c"));
  EXPECT_EQ("MSG_EventOccured\n20260101120000_E.jpg 7 42 20260101120000_E.mp4 9000 0 10\n",
            CommandOutput("tr -d '\\000' < " + file +
                          " | jq -r '.msgid, (.data | fromjson | \"\\(.imgname) \\(.index) \\(.imgsize) "
                          "\\(.bvideoname) \\(.bvideosize) \\(.eventtype) "
                          "\\((.bendtime | tonumber) - (.bstarttime | tonumber))\")'"));
  EXPECT_EQ("{\"msg\":[]}", Fetch());

  // Without a client the G-sensor push is refused and nothing is queued.
  char text[600];
  std::memset(text, 'g', sizeof text);
  text[599] = '\0';
  EXPECT_EQ(1u, WEB_MailboxMsgGsensorData(text, 492));
  EXPECT_EQ("{\"msg\":[]}", Fetch());
}

TEST_F(WebDeliveryTest, GsensorTextLimitAndEscaping) {
  int fd = ConnectLoopback(MsgPort());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WaitUntil([] { return WEB_GetActiveCnntNum(WEB_SVR_MSG) == 1; }, 60, 10));
  std::string text(493, 'a');
  text[0] = '"';
  EXPECT_EQ(1u, WEB_MailboxMsgGsensorData(&text[0], 493));
  EXPECT_EQ(0u, WEB_MailboxMsgGsensorData(&text[0], 492));
  std::string got = DrainSocket(fd, 500);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ('\0', got.back());
  got.pop_back();
  EXPECT_EQ(std::string::npos, got.find('\0'));
  const std::string path = root_ + "/g.json";
  WriteFile(path, got);
  // A quote in the text stays inside the JSON string.
  EXPECT_EQ("492 \"\n", CommandOutput("jq -r '.data | fromjson | .gsensordata | \"\\(length) \\(.[0:1])\"' " + path));
  close(fd);
}

TEST_F(WebDeliveryTest, MailboxKeepsTheNewestAndSkipsAMessageThatDoesNotDecode) {
  QMW_WEB_S_SESSION* s = QMW_WEB_SessionFind(s_id.c_str());
  ASSERT_EQ(0u, WEBMailboxAppendJson(s, 9, "{broken"));
  for (u32 i = 0; i < WEB_MAILBOX_MAX_MSG + 5; ++i)
    ASSERT_EQ(0u, WEBMailboxAppend(s, 9, "MSG_PowerDown", ("{\"type\":" + std::to_string(i) + "}").c_str()));
  QMW_WEB_SessionRelease(s);
  const std::string path = root_ + "/box.json";
  WriteFile(path, Fetch());
  EXPECT_EQ(std::to_string(WEB_MAILBOX_MAX_MSG) + " 5 " + std::to_string(WEB_MAILBOX_MAX_MSG + 4) + "\n",
            CommandOutput("jq -r '[.msg[].data | fromjson | .type] | \"\\(length) \\(first) \\(last)\"' " + path));
  EXPECT_EQ("{\"msg\":[]}", Fetch());
}

}  // namespace
