// The web framework behind the HTTP engine, driven with curl: URL dispatch
// through the framework pool, query parameters and the session cookie, the
// URI length limit, and uploads stored byte-identical (checked with cmp)
// or refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "middleware/web/qmw_web.h"
#include "support/board_fixture.h"
#include "web_test_server.h"
#include "web_test_util.h"

namespace {

// Runs the web server inside the test process and talks to it with curl, comparing the answers as
// compact JSON. A test starts the server with StartServer, sends requests through Get or its own
// curl command, and the fixture stops it afterwards. Refusals come back as an errcode object
// holding the decimal code, so 0x1b00000e reads 452984846. Upload tests also look at the files
// left under /mnt/sd and at the number of uploads still open.
std::string Code(u32 code) { return "{\"errcode\":" + std::to_string(code) + "}"; }

class WebServerTest : public BoardTest {
 protected:
  // The chunk size is fixed when the server starts, so trying another one takes a stop and a new
  // start.
  void StartServer(u32 chunk = 10240) {
    WebTestServerOptions options;
    options.ulUploadChunk = chunk;
    ASSERT_TRUE(WebTestServer::Start(options));
  }
  void SetUp() override {
    BoardTest::SetUp();
    ASSERT_EQ(0u, QMW_WEB_SessionModuleInit(8));
  }
  // Takes things down in reverse order: the server stops before the session table goes, so no
  // request can look up a session in a table that has been removed.
  void TearDown() override {
    WebTestServer::Stop();
    QMW_WEB_SessionModuleExit();
    BoardTest::TearDown();
  }

  // The compact JSON answer (jq -cj) to curl with these arguments and path.
  static std::string Get(const std::string& path, const std::string& args = "") {
    // With --path-as-is curl leaves dot segments in the path for the server to judge. The single
    // quotes keep the shell from acting on "&" and "?" in the URL.
    return Shell("curl -s --path-as-is " + args + " '" + WebTestServer::Url(path) + "' | jq -cj .");
  }

  // Random content makes a lost, repeated or shifted piece show up in the later cmp, which a
  // constant fill could hide.
  std::string MakeFile(const std::string& name, size_t bytes) {
    std::string path = Path("/tmp/" + name);
    Shell("mkdir -p '" + Path("/tmp") + "' && head -c " + std::to_string(bytes) + " /dev/urandom > '" + path + "'");
    return path;
  }
};

TEST_F(WebServerTest, RequestsReachTheirHandlersThroughTheUrlTable) {
  StartServer();
  // "CMD=" works like "cmd=", so parameter names ignore case. "%26" is decoded after the query is
  // split at "&", which keeps "a&b c" one value. Percent-encoded dots and a slash are decoded
  // before the path check, so "/%2e%2e%2fcmd.cgi" is refused and does not reach the cmd handler.
  struct Case {
    std::string path;
    std::string answer;
  } cases[] = {
      {"/cmd.cgi?cmd=API_GetBaseInfo", R"({"handler":"cmd","cmd":"API_GetBaseInfo","session":""})"},
      {"/deep/dir/cmd.cgi?CMD=API_X&x=1", R"({"handler":"cmd","cmd":"API_X","session":""})"},
      {"/cmd.cgi?cmd=a%26b+c", R"({"handler":"cmd","cmd":"a&b c","session":""})"},
      {"/other.cgi", R"({"handler":"cgi"})"},
      {"/DCIM/100photo/a.JPG", R"({"handler":"picture"})"},
      {"/", R"({"handler":"login"})"},
      {"/login.html?x", R"({"handler":"login"})"},
      {"/x.Jpg", Code(0x1b00000e)},
      {"/cmd.cgi?cmd=API_Fail", Code(7)},  // the handler answered its own error
      {"/%2e%2e%2fcmd.cgi", Code(0x1b000015)},
      {"/cmd%00.cgi", Code(0x1b000015)},
      {"/" + std::string(1022, 'a'), Code(0x1b00000e)},  // 1023 characters parse
      {"/" + std::string(1023, 'a'), Code(0x1b00000c)},  // 1024 do not
  };
  // The path is cut to 40 characters in the failure message because two cases are about 1 KiB
  // long.
  for (const Case& c : cases) EXPECT_EQ(c.answer, Get(c.path)) << c.path.substr(0, 40);
  // 101 parameters.
  std::string many = "/cmd.cgi?";
  // Builds p0 to p100. The whole request is refused, rather than the surplus parameter being
  // dropped.
  for (int i = 0; i < 101; ++i) many += "p" + std::to_string(i) + "=1&";
  EXPECT_EQ(Code(0x1b000011), Get(many));
}

TEST_F(WebServerTest, SessionCookieOrHeaderFindsTheSession) {
  StartServer();
  char id[QMW_WEB_SESSION_ID_SIZE];
  // Opened directly in the table that the server's handlers also search, as both run in this
  // process.
  ASSERT_EQ(0u, QMW_WEB_SessionOpen(50, id));
  const std::string session = id;
  const std::string found = R"({"handler":"cmd","cmd":"API_X","session":")" + session + "\"}";
  const std::string none = R"({"handler":"cmd","cmd":"API_X","session":""})";
  // An unknown or shortened id still reaches the handler, with an empty session, whereas a
  // malformed Cookie header is refused outright. "$Path" is accepted after a cookie but not before
  // the first one. In "==x" the value ends at the second "=", so the id is still found.
  struct Case {
    std::string args;
    std::string answer;
  } cases[] = {
      {"-b 'SessionID=" + session + "'", found},
      {"-b 'other=1; sessionid=" + session + "; $Path=/'", found},
      {"-H 'Cookie: a=1' -H 'Cookie: SessionID=" + session + "'", found},  // two Cookie headers
      {"-H 'SessionID: " + session + "'", found},
      {"-b 'SessionID=" + session.substr(0, 30) + "'", none},
      {"-b 'SessionID=" + std::string(31, 'x') + "'", none},
      {"-H 'Cookie: $Path=/; SessionID=" + session + "'", Code(0x1b000009)},
      {"-H 'Cookie: ='", Code(0x1b000009)},
      {"-H 'Cookie: a=1' -H 'Cookie: ; ,==; b=2'", Code(0x1b000009)},  // in a later header
      {"-H 'Cookie: $Version=1; $Path=/'", Code(0x1b000009)},
      // The last one sent counts, across headers too, even without a value.
      {"-H 'Cookie: SessionID=" + session + "' -H 'Cookie: SESSIONID='", none},
      {"-H 'Cookie: SessionID=" + std::string(31, 'y') + "' -H 'Cookie:  SessionID = " + session + " '", found},
      {"-H 'Cookie: SessionID=" + session + "==x'", found},
      // A header block longer than the in-place reader's buffer.
      {"-H 'X-Pad: " + std::string(3000, 'p') + "' -H 'Cookie: SessionID=" + session + "'", found},
      {"-H 'Cookie: pad=" + std::string(3000, 'p') + "; SessionID=" + session + "'", found},
  };
  for (const Case& c : cases) EXPECT_EQ(c.answer, Get("/cmd.cgi?cmd=API_X", c.args)) << c.args;
}

TEST_F(WebServerTest, UploadsAreStoredByteIdenticalForEveryChunkSize) {
  // A multipart delimiter is longer than 7 bytes, so with chunks of 1 and 7 it has to be
  // recognised across several chunks. The last case, 3145745 bytes, covers a large file at the
  // default size.
  struct Case {
    u32 chunk;
    size_t bytes;
  } cases[] = {{1, 40000}, {7, 150000}, {10240, 3 * 1024 * 1024 + 17}};
  for (const Case& c : cases) {
    StartServer(c.chunk);
    // The chunk size in the name keeps a file left by an earlier case from passing for this one.
    const std::string name = "big" + std::to_string(c.chunk) + ".bin";
    const std::string source = MakeFile(name, c.bytes);
    EXPECT_EQ("{\"errcode\":0,\"file\":\"" + name + "\"}",
              Shell("curl -s -F 'file=@" + source + "' '" + WebTestServer::Url("/UploadFile") + "' | jq -cj ."))
        << c.chunk;
    // cmp prints nothing for equal files, and 2>&1 adds its complaint about a missing one, so an
    // empty string means present and identical.
    EXPECT_EQ("", Shell("cmp '" + source + "' '" + Path("/mnt/sd/" + name) + "' 2>&1")) << c.chunk;
    EXPECT_EQ(0u, WebTestServer::OpenUploads());
    // Frees the server for the next StartServer, which brings the next chunk size.
    WebTestServer::Stop();
  }
}

TEST_F(WebServerTest, UploadNamesAreReducedToABaseName) {
  StartServer();
  const std::string source = MakeFile("src.bin", 5000);
  const std::string url = WebTestServer::Url("/UploadFile");
  // Only the last path component is kept, with "/" or "\" as separator. From /mnt/sd the name sent
  // would lead to /usr/cfg/evil.bin, hence the check below that nothing appeared there. A bare
  // ".." leaves no usable name and is refused.
  EXPECT_EQ(R"({"errcode":0,"file":"evil.bin"})",
            Shell("curl -s -F 'file=@" + source + ";filename=../../usr/cfg/evil.bin' '" + url + "' | jq -cj ."));
  EXPECT_EQ("", Shell("cmp '" + source + "' '" + Path("/mnt/sd/evil.bin") + "' 2>&1"));
  EXPECT_FALSE(std::ifstream(Path("/usr/cfg/evil.bin")).good());
  EXPECT_EQ(R"({"errcode":0,"file":"x.bin"})",
            Shell("curl -s -F 'file=@" + source + ";filename=D:\\dir\\x.bin' '" + url + "' | jq -cj ."));
  EXPECT_EQ(Code(0x1b000015), Shell("curl -s -F 'file=@" + source + ";filename=..' '" + url + "' | jq -cj ."));
}

TEST_F(WebServerTest, MalformedAndTruncatedUploadsAreRefused) {
  StartServer();
  const std::string url = WebTestServer::Url("/UploadFile");
  const std::string content(30000, 'q');
  const std::string head = "--XYZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"t.bin\"\r\n\r\n";
  // Posts the body from a file with --data-binary, because curl's plain -d would strip the CR and
  // LF bytes that multipart parsing depends on.
  auto post = [&](const std::string& body, const std::string& type) {
    std::string file = Path("/tmp/body.bin");
    WriteFile(file, body);
    return Shell("curl -s --data-binary '@" + file + "' -H 'Content-Type: " + type + "' '" + url + "' | jq -cj .");
  };
  const std::string type = "multipart/form-data; boundary=XYZ";
  // The first three bodies never show the closing "--XYZ--": it is missing, one dash short, or
  // differs in its last letter and so counts as content. A missing boundary parameter and an empty
  // one have separate codes.
  struct Case {
    const char* what;
    std::string body;
    std::string type;
    u32 code;
  } cases[] = {
      {"no closing delimiter", head + content, type, 0x1b00002b},
      {"cut in the delimiter", head + content + "\r\n--XYZ-", type, 0x1b00002b},
      {"other boundary", head + content + "\r\n--XYQ--\r\n", type, 0x1b00002b},
      {"no boundary parameter", head + content + "\r\n--XYZ--\r\n", "multipart/form-data", 0x1b000027},
      {"empty boundary", head + content + "\r\n--XYZ--\r\n", "multipart/form-data; boundary=", 0x1b000028},
      {"not multipart", "a=1", "application/x-www-form-urlencoded", 0x1b000027},
      {"tab in the part header", "--XYZ\r\nContent-Disposition:\tform-data\r\n\r\nx\r\n--XYZ--\r\n", type, 0x1b000029},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.code), post(c.body, c.type)) << c.what;
  // The same body whole is accepted.
  EXPECT_EQ(R"({"errcode":0,"file":"t.bin"})", post(head + content + "\r\n--XYZ--\r\n", type));
  // The refused bodies used the name t.bin too, so exact equality also shows that nothing of them
  // is left in the file.
  EXPECT_EQ(content, ReadFile(Path("/mnt/sd/t.bin")));
  EXPECT_EQ(0u, WebTestServer::OpenUploads());
}

TEST_F(WebServerTest, UploadCutOffByTheClientIsDroppedAtTheClose) {
  StartServer();
  std::string request =
      "POST /UploadFile HTTP/1.1\r\nHost: cam\r\nContent-Length: 100000\r\n"
      "Content-Type: multipart/form-data; boundary=XYZ\r\n\r\n"
      "--XYZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"cut.bin\"\r\n\r\n" +
      std::string(20000, 'c');
  // The request goes through a file so that its CR LF bytes reach the socket unchanged by shell
  // quoting.
  WriteFile(Path("/tmp/request.bin"), request);
  // The client sends a fifth of the body, then closes.
  Shell("bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(WebTestServer::Port()) + " && cat \"" +
        Path("/tmp/request.bin") + "\" >&3 && sleep 0.3 && exec 3>&-'");
  // The upload is dropped on the server's side some time after the close, so this polls for up to
  // 200 x 10 ms, about 2 seconds.
  for (int i = 0; i < 200 && WebTestServer::OpenUploads() != 0; ++i) usleep(10000);
  EXPECT_EQ(0u, WebTestServer::OpenUploads());
  // What arrived of the file was written; the upload never completed.
  std::string written = ReadFile(Path("/mnt/sd/cut.bin"));
  EXPECT_GT(written.size(), 0u);
  // Strictly less than was sent: the test expects the tail of the 20000 bytes not to have been
  // written.
  EXPECT_LT(written.size(), 20000u);
}

}  // namespace
