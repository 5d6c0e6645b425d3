// The app interface of camapp as the phone app sees it, checked with curl:
// the reply framing and error records, sessions and their cookie, login and
// logout, the rights of a command and the two app user slots.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "support/board_fixture.h"
#include "support/camapp_process.h"

namespace {

struct Reply {
  std::string head;  // status line and headers
  std::string body;
};

std::string Sh(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

class WebCamappTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = MakeTestBoard();
    UseSmallPicture(root_);  // the picture is not looked at
    app_ = new CamappProcess();
    StartApp();
  }
  // (Re)starts camapp and waits until it serves HTTP.
  static void StartApp() {
    ASSERT_TRUE(app_->Start(root_));
    ASSERT_TRUE(app_->WaitFor("WEB_TaskMain start!")) << app_->Output();
    port_ = 80 + app_->PortOffset();
    // The server is up once it answers.
    bool up = false;
    for (int i = 0; i < 300 && !up; ++i) {
      up = !Get("query_devinfo").head.empty();
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(up) << "port " << port_ << "\n" << app_->Output();
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    RemoveTree(root_);
  }

  // curl for a path; extra holds further curl arguments.
  static Reply Get(const std::string& path, const std::string& extra = "") {
    std::string out = Sh("curl -s -i --max-time 20 " + extra + " 'http://127.0.0.1:" + std::to_string(port_) + "/" +
                         path + "'");
    size_t split = out.find("\r\n\r\n");
    if (split == std::string::npos) return {out, ""};
    return {out.substr(0, split), out.substr(split + 4)};
  }
  static Reply Cmd(const std::string& cmd, const std::string& cookie = "", const std::string& body = "") {
    std::string extra;
    if (!cookie.empty()) extra += " -H 'Cookie: SessionID=" + cookie + "'";
    if (!body.empty()) extra += " -H 'Content-Type: application/json' --data '" + body + "'";
    return Get("cmd.cgi?cmd=" + cmd, extra);
  }
  static std::string ErrorBody(long long code) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%llx", code);
    std::string c = std::to_string(static_cast<int>(static_cast<unsigned>(code)));
    return "{\"errcode\":" + c + ",\"data\":{\"errcode\":" + c + ",\"data\":[\"" + hex + "\"]}}";
  }
  // A new session id from API_RequestSessionID (its cookie).
  static std::string NewSession() {
    Reply r = Cmd("API_RequestSessionID");
    std::smatch m;
    if (!std::regex_search(r.head, m, std::regex("Set-Cookie: SessionID=(s[0-9A-Za-z]{30})"))) return "";
    return m[1];
  }
  static std::string Login(const std::string& id, const std::string& uid, int level,
                           const std::string& password = "tovek") {
    return Cmd("API_RequestCertificate", id,
               "{\"user\":\"admin\",\"password\":\"" + password + "\",\"uid\":\"" + uid +
                   "\",\"level\":" + std::to_string(level) + "}")
        .body;
  }

  static std::string root_;
  static CamappProcess* app_;
  static int port_;
};

std::string WebCamappTest::root_;
CamappProcess* WebCamappTest::app_ = nullptr;
int WebCamappTest::port_ = 0;

const char kOk[] = "{\"errcode\":0,\"data\":\"\"}";

TEST_F(WebCamappTest, ErrorsAreJsonRecordsInOkRepliesWithTheServerHeader) {
  Reply unknown = Cmd("API_NoSuchCommand");
  EXPECT_NE(unknown.head.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << unknown.head << app_->Output();
  EXPECT_NE(unknown.head.find("\r\nServer: NELO_HTTP_SERVER/2.1.3 CAM WEB 1.0\r\n"), std::string::npos);
  EXPECT_NE(unknown.head.find("\r\nConnection: Keep-Alive\r\n"), std::string::npos);
  EXPECT_NE(unknown.head.find("\r\nContent-Type: text/plain\r\n"), std::string::npos);
  EXPECT_EQ(unknown.body, ErrorBody(0x7700003c));

  struct Case {
    std::string path;
    std::string body;
  } const cases[] = {
      {"cmd.cgi", ErrorBody(0x1b00000d)},                                  // no "cmd"
      {"cmd.cgi?cmd=" + std::string(50, 'A'), ErrorBody(0x7700003c)},      // cut to 49, no match
      {"photo.Jpg", ErrorBody(0x1b00000e)},                                // no URL row
      {"cmd.cgi?cmd=API_GetMailboxData", ErrorBody(0x7700003d)},           // level 0 without a session
      {"cmd.cgi?cmd=api_logout", ErrorBody(0x7700003d)},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(c.path).body, c.body) << c.path;
}

TEST_F(WebCamappTest, BaseInfoAndDeviceInfoAnswerAnonymously) {
  // Names match whatever their case, and the command interface is reached
  // behind any directories.
  Reply info = Get("a/b/cmd.cgi?cmd=api_getbaseinfo");
  ASSERT_EQ(info.body.rfind("{\"errcode\":0,\"data\":\"{", 0), 0u) << info.body;
  EXPECT_NE(info.body.find("\\\"hbbitrate\\\":10240"), std::string::npos);
  // The access-point password never goes to an anonymous caller.
  EXPECT_NE(info.body.find("\\\"password\\\":\\\"\\\""), std::string::npos);
  Reply dev = Get("query_devinfo");
  EXPECT_EQ(dev.body, "{\"mfr\":\"Nelo Technology\",\"type\":1,\"model\":\"Zolva Tarn2\",\"p2p_uuid\":\"\"}");
}

TEST_F(WebCamappTest, SessionCookieLoginMailboxAndLogout) {
  Reply first = Cmd("API_RequestSessionID");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(first.head, m, std::regex("\r\nSet-Cookie: SessionID=(s[0-9A-Za-z]{30})\r\n")))
      << first.head;
  const std::string id = m[1];
  EXPECT_EQ(first.body, "{\"errcode\":0,\"data\":\"{\\\"acSessionId\\\":\\\"" + id + "\\\"}\"}");
  // A request that has its session gets the same id and no cookie.
  Reply again = Cmd("API_RequestSessionID", id);
  EXPECT_EQ(again.head.find("Set-Cookie"), std::string::npos);
  EXPECT_EQ(again.body, first.body);

  // A wrong password is refused and ends the session.
  EXPECT_EQ(Login(id, "app-1", 0, "wrong"), ErrorBody(132));
  EXPECT_NE(Cmd("API_RequestSessionID", id).head.find("Set-Cookie"), std::string::npos);

  const std::string s = NewSession();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Cmd("API_GetMailboxData", s).body, ErrorBody(0x7700003d));  // not logged in yet
  EXPECT_EQ(Cmd("API_RequestCertificate", s, "{\"user\":\"admin\"}").body, ErrorBody(0x7700003a));
  EXPECT_EQ(Login(s, "app-1", 0), kOk);
  EXPECT_EQ(Cmd("API_GetMailboxData", s).body, "{\"errcode\":0,\"data\":\"{\\\"msg\\\":[]}\"}");
  // The session id also travels in a header of that name.
  EXPECT_EQ(Get("cmd.cgi?cmd=API_GetMailboxData", "-H 'SessionID: " + s + "'").body,
            "{\"errcode\":0,\"data\":\"{\\\"msg\\\":[]}\"}");
  // On one kept connection each request's own headers name its session.
  const std::string req = "GET /cmd.cgi?cmd=API_GetMailboxData HTTP/1.1\\r\\nHost: x\\r\\n";
  const std::string piped = Sh("printf '" + req + "\\r\\n" + req + "Cookie: SessionID=" + s + "\\r\\n\\r\\n" + req +
                               "\\r\\n' | timeout 20 nc -N 127.0.0.1 " + std::to_string(port_));
  std::string outcomes;
  const std::regex firstCode("\r\n\r\n\\{\"errcode\":(-?[0-9]+)");
  for (std::sregex_iterator it(piped.begin(), piped.end(), firstCode), end; it != end; ++it) outcomes += (*it)[1].str() + " ";
  EXPECT_EQ(outcomes, "1996488765 0 1996488765 ") << piped;
  Reply out = Cmd("API_Logout", s);
  EXPECT_EQ(out.body, kOk);
  EXPECT_EQ(Cmd("API_GetMailboxData", s).body, ErrorBody(0x7700003d));
}

TEST_F(WebCamappTest, TwoAppUserSlotsAndTheThirdApp) {
  const std::string a = NewSession(), b = NewSession(), c = NewSession();
  ASSERT_FALSE(a.empty() || b.empty() || c.empty());
  EXPECT_EQ(Login(a, "uid-A", 0), kOk);
  // A second app with a level above 0 is refused while the first is in.
  EXPECT_EQ(Login(b, "uid-B", 1), ErrorBody(0x77000050));
  const std::string b2 = NewSession();
  EXPECT_EQ(Login(b2, "uid-B", 0), kOk);
  // The first app is told to log out at its next mailbox request.
  EXPECT_EQ(Cmd("API_GetMailboxData", a).body, ErrorBody(0x77000042));
  EXPECT_EQ(Cmd("API_GetMailboxData", b2).body, "{\"errcode\":0,\"data\":\"{\\\"msg\\\":[]}\"}");
  // A third app while both slots are taken.
  EXPECT_EQ(Login(c, "uid-C", 0), ErrorBody(0x7700004f));
  // The same app from a new session takes its slot over.
  const std::string a2 = NewSession();
  EXPECT_EQ(Login(a2, "uid-A", 0), kOk);
  EXPECT_EQ(Cmd("API_GetMailboxData", a).body, ErrorBody(0x7700003d));
  EXPECT_EQ(Cmd("API_Logout", a2).body, kOk);
  EXPECT_EQ(Cmd("API_Logout", b2).body, kOk);
}

TEST_F(WebCamappTest, EightSessionsLimitNewClientsAndLogins) {
  ASSERT_NO_FATAL_FAILURE(StartApp());  // a fresh program: no sessions of earlier tests
  std::string ids[8];
  for (std::string& id : ids) {
    id = NewSession();
    ASSERT_FALSE(id.empty());
  }
  // No session is offline, so a request without one is refused at its header.
  EXPECT_EQ(Cmd("API_RequestSessionID").body, "{\"errcode\":1,\"data\":{\"errcode\":1,\"data\":[]}}");
  EXPECT_EQ(Cmd("API_GetBaseInfo").body, "{\"errcode\":1,\"data\":{\"errcode\":1,\"data\":[]}}");
  // A request of an existing session is served; a login while 8 exist is not.
  EXPECT_EQ(Cmd("API_RequestSessionID", ids[0]).body.rfind("{\"errcode\":0,", 0), 0u);
  EXPECT_EQ(Login(ids[1], "uid-8", 0), ErrorBody(0x77000051));
  // That login ended its session, which makes room for a new one.
  EXPECT_FALSE(NewSession().empty());
}

}  // namespace
