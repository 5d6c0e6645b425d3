// Basic and Digest authentication, MD5, base64 and hex.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>

#include "middleware/http/http_auth.h"
#include "middleware/http/http_digest.h"
#include "test_app.h"

namespace {

// Checks the HTTP authentication code at two levels. The digest, base64 and challenge functions
// are called directly and compared with published examples or with the md5sum and base64 tools.
// The fixture then starts the test application in a chosen mode and sends it requests, through
// curl or over a plain socket where the header must be exact. For Digest, a nonce is first taken
// from a 401 challenge, then a response is computed for it with a request count, and a replaceable
// clock lets a test make nonces expire.
std::string Md5Hex(const std::string& data) {
  HTTP_S_MD5_CTX c;
  MD5Init(&c);
  // Feed in uneven pieces to cover the block carry.
  for (size_t off = 0; off < data.size();) {
    // The pieces start with 1, 2, 4, 8, 16, 32 and 64 bytes, at offsets 0, 1, 3, 7, 15, 31 and 63.
    // The 64-byte piece therefore starts one byte before a block boundary and has to be split.
    size_t n = std::min<size_t>(data.size() - off, 1 + off % 97);
    MD5Update(&c, data.data() + off, static_cast<u32>(n));
    off += n;
  }
  u8 d[16];
  MD5Final(d, &c);
  char hex[33];
  HTTP_DigestToHex(d, hex);
  return hex;
}

std::string WriteTemp(const std::string& data) {
  // This must be a writable array, because mkstemp replaces the X characters in place. The file
  // stays on disk until the caller unlinks it.
  char path[] = "/tmp/http_auth_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_EQ(static_cast<ssize_t>(data.size()), write(fd, data.data(), data.size()));
  close(fd);
  return path;
}

std::string RandomBytes(size_t n, u32 seed) {
  // The same size and seed give the same bytes again. Zero bytes can occur, so the data must
  // travel with its length and not as a C string.
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& ch : s) ch = static_cast<char>(rng() & 0xFF);
  return s;
}

std::string B64(const std::string& s) {
  char* out = nullptr;
  u32 n = HTTP_Base64Encode(reinterpret_cast<const u8*>(s.data()), static_cast<u32>(s.size()), &out);
  std::string r(out, n);
  // Buffers from the base64 functions go back through HttpFree, while the tests release challenges
  // and nonces with plain free.
  HttpFree(out);
  return r;
}

std::string UnB64(const std::string& s) {
  u8* out = nullptr;
  u32 n = HTTP_Base64Decode(s.data(), static_cast<u32>(s.size()), &out);
  std::string r(reinterpret_cast<char*>(out), n);
  HttpFree(out);
  return r;
}

// Atomic because the test thread blocks while it waits for a response, so the server has to read
// the clock from elsewhere. Time stands still until a test advances it.
std::atomic<u64> g_now{5000};
u64 Clock() { return g_now.load(); }

}  // namespace

TEST(HttpDigestTest, Md5MatchesRfc1321AndMd5sum) {
  struct Case {
    std::string text;
    const char* md5;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {std::string("1234567890") + "1234567890" + "1234567890" + "1234567890" + "1234567890" + "1234567890" +
           "1234567890" + "1234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.md5, Md5Hex(c.text)) << c.text;
  // MD5 padding adds at least 9 bytes, so 55 bytes still fit one 64-byte block and 56 need a
  // second. The sizes 63 to 65 surround the block boundary itself.
  for (size_t n : {55u, 56u, 63u, 64u, 65u, 1000u, 100000u}) {
    std::string data = RandomBytes(n, static_cast<u32>(n));
    std::string path = WriteTemp(data);
    EXPECT_EQ(TestRun("md5sum " + path + " | cut -c1-32 | tr -d '\\n'"), Md5Hex(data)) << n;
    unlink(path.c_str());
  }
  // The second byte is below 16 to show that its leading zero is kept: 0x05 must become "05". The
  // comparison also fixes lowercase letters.
  u8 d[16] = {0xAB, 0x05};
  char hex[33];
  HTTP_DigestToHex(d, hex);
  EXPECT_EQ(0, strncmp(hex, "ab05", 4));
  EXPECT_EQ('\0', hex[32]);
}

TEST(HttpDigestTest, Base64MatchesTheBase64Tool) {
  // Sizes 0 to 4 cover each padding case. 57 bytes encode to exactly 76 characters, one full line
  // of the tool's output, and 58 bytes spill onto a second line.
  for (size_t n : {0u, 1u, 2u, 3u, 4u, 57u, 58u, 1000u}) {
    std::string data = RandomBytes(n, 7 + static_cast<u32>(n));
    std::string path = WriteTemp(data);
    EXPECT_EQ(TestRun("base64 -w0 " + path), B64(data)) << n;
    // The tool wraps lines at 76 characters: line breaks are skipped.
    EXPECT_EQ(data, UnB64(TestRun("base64 " + path))) << n;
    unlink(path.c_str());
  }
  // Starts as a non-null value, so the check below proves that the call itself cleared the
  // pointer.
  u8* out = reinterpret_cast<u8*>(1);
  EXPECT_EQ(0u, HTTP_Base64Decode(nullptr, 4, &out));
  EXPECT_EQ(nullptr, out);
  // Both the line break and the misplaced "=" are skipped, leaving Y, W and J. Their 18 bits hold
  // the bytes 0x61 and 0x62, and the last two bits are dropped.
  EXPECT_EQ("ab", UnB64("YW\r\n=J"));  // a last group of three gives two bytes
}

TEST(HttpDigestTest, BasicCheckTable) {
  struct Case {
    std::string credentials;
    u32 result;
  } cases[] = {
      {B64("user:pw"), HTTP_AUTH_ACCEPTED},
      {"  \t" + B64("user:pw"), HTTP_AUTH_ACCEPTED},
      {B64("user:pw").insert(4, "\r\n"), HTTP_AUTH_ACCEPTED},
      {B64("user:PW"), HTTP_AUTH_REFUSED},
      {B64("User:pw"), HTTP_AUTH_REFUSED},
      {B64("user:pw2"), HTTP_AUTH_REFUSED},
      {B64("userpw"), HTTP_AUTH_MALFORMED},
      {"   ", HTTP_AUTH_MALFORMED},
      {"!!!!", HTTP_AUTH_MALFORMED},
  };
  // Refused means that a name and password were read but differ, even if only in letter case.
  // Malformed is expected when no colon separates the two, as in "userpw", or when nothing usable
  // is left after decoding.
  for (const Case& c : cases) EXPECT_EQ(c.result, HTTP_BasicCheck(c.credentials.c_str(), "user", "pw")) << c.credentials;
}

TEST(HttpDigestTest, ResponseAndChallengeTexts) {
  // RFC 2617's own example.
  char resp[33];
  HTTP_DigestCalcResponse("Mufasa", "testrealm@host.com", "Circle Of Life", nullptr, "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                          "0a4f113b", "00000001", "auth", "GET", "/dir/index.html", resp);
  EXPECT_STREQ("6629fae49393a05397450978507c4ef1", resp);
  // MD5-sess: HA1 over the raw first digest, the nonce and the cnonce.
  u8 raw[16];
  HTTP_S_MD5_CTX c;
  MD5Init(&c);
  MD5Update(&c, "u:r:p", 5);
  MD5Final(raw, &c);
  // The length is given because the raw digest may contain zero bytes, at which a plain C string
  // conversion would stop.
  std::string sess(reinterpret_cast<char*>(raw), 16);
  sess += ":N:C";
  std::string ha1 = Md5Hex(sess);
  // The expected value is built by hand: HA1, nonce, count, cnonce, qop and the hash of method and
  // URI, joined by colons and hashed once more.
  std::string want = Md5Hex(ha1 + ":N:00000001:C:auth:" + Md5Hex("GET:/"));
  HTTP_DigestCalcResponse("u", "r", "p", "MD5-sess", "N", "C", "00000001", "auth", "GET", "/", resp);
  EXPECT_EQ(want, resp);

  char* ch = nullptr;
  ASSERT_EQ(0, HTTP_MakeBasicChallenge(&ch, "cam"));
  EXPECT_STREQ("Basic realm=\"cam\"", ch);
  free(ch);
  ASSERT_EQ(0, HTTP_MakeDigestChallenge(&ch, "cam", "0123456789abcdef0123456789abcdef"));
  EXPECT_STREQ("Digest realm=\"cam\",nonce=\"0123456789abcdef0123456789abcdef\",qop=\"auth\"", ch);
  free(ch);
  ASSERT_EQ(0, HTTP_MakeDigestChallenge(&ch, "cam", "0123456789abcdef0123456789abcdef", true));
  EXPECT_STREQ("Digest realm=\"cam\",nonce=\"0123456789abcdef0123456789abcdef\",qop=\"auth\",stale=true", ch);
  free(ch);
  char* n1 = HTTP_MakeNonce("cam");
  char* n2 = HTTP_MakeNonce("cam");
  ASSERT_NE(nullptr, n1);
  EXPECT_EQ(32u, strlen(n1));
  EXPECT_EQ(strspn(n1, "0123456789abcdef"), 32u);
  // Two nonces for the same realm must differ, so the realm cannot be the only input.
  EXPECT_STRNE(n1, n2);
  free(n1);
  free(n2);
}

class HttpAuthTest : public ::testing::Test {
 protected:
  // Called by each test itself and not from a SetUp, because the mode differs and a test clock has
  // to be installed before the server starts.
  void Start(u32 mode) {
    TestAppOptions o;
    o.ulAuthMode = mode;
    o.strUser = "admin";
    o.strPassword = "s3cret";
    ASSERT_TRUE(TestApp::Start(o));
  }
  void TearDown() override {
    // The server is stopped before the clock is reset, so it never runs on a changed time source.
    TestApp::Stop();
    QMW_HTTP_ServerSetClock(nullptr);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(TestApp::Port()) + "/hello"; }
  std::string Curl(const std::string& args) {
    // The body is discarded and only the status code is printed, so the result compares directly
    // with a text such as "200".
    return TestRun("curl -s -o /dev/null -w '%{http_code}' " + args + " " + Url());
  }
  std::string Raw(const std::string& authorization, const std::string& path = "/hello") {
    int fd = TestConnect(TestApp::Port());
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: t\r\n";
    // An empty argument sends no Authorization header at all, which is how the tests ask for a
    // challenge.
    if (!authorization.empty()) req += "Authorization: " + authorization + "\r\n";
    TestSendAll(fd, req + "\r\n");
    std::string r = TestReadResponse(fd, 3000);
    close(fd);
    return r;
  }
  // A fresh nonce from a challenge.
  std::string Nonce() {
    std::string r = Raw("");
    size_t p = r.find("nonce=\"");
    // Skips the 7 characters of the search text and takes the 32 digits of the nonce. Without a
    // challenge the result is empty, which the caller's size check catches.
    return p == std::string::npos ? "" : r.substr(p + 7, 32);
  }
  std::string Digest(const std::string& nonce, const std::string& nc, const std::string& password = "s3cret",
                     const std::string& extra = "", const std::string& qop = "auth") {
    char resp[33];
    // The method and URI are fixed to GET and /hello, so sending the result to another path gives
    // a mismatch between the credentials and the request. User and realm must match what the
    // server was started with and announces.
    HTTP_DigestCalcResponse("admin", "QMW HTTP", password.c_str(), nullptr, nonce.c_str(), "c0ffee", nc.c_str(),
                            qop.c_str(), "GET", "/hello", resp);
    // Parameters out of order, some unquoted, one unknown.
    return "Digest response=\"" + std::string(resp) + "\", nc=" + nc + ", unknown=\"x\", uri=\"/hello\", qop=" + qop +
           ", username=\"admin\", cnonce=\"c0ffee\", realm=\"QMW HTTP\", nonce=\"" + nonce + "\"" + extra;
  }
};

TEST_F(HttpAuthTest, BasicWithCurl) {
  Start(QMW_HTTP_AUTH_BASIC);
  EXPECT_EQ("200", Curl("--basic -u admin:s3cret"));
  EXPECT_EQ("401", Curl("--basic -u admin:wrong"));
  EXPECT_EQ("401", Curl(""));
  std::string r = Raw("");
  EXPECT_NE(std::string::npos,
            r.find("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"QMW HTTP\"\r\nConnection: Close\r\n"))
      << r;
  EXPECT_EQ(401, TestStatus(Raw("Basic" + B64("admin:s3cret"))));  // no space
  EXPECT_EQ(401, TestStatus(Raw("Basic " + B64("admins3cret"))));
  EXPECT_EQ(200, TestStatus(Raw("Whatever " + B64("admin:s3cret"))));
}

TEST_F(HttpAuthTest, DigestWithCurl) {
  Start(QMW_HTTP_AUTH_DIGEST);
  EXPECT_EQ("200", Curl("--digest -u admin:s3cret"));
  EXPECT_EQ("401", Curl("--digest -u admin:nope"));
  EXPECT_EQ("401", Curl("--digest -u someone:s3cret"));
  // curl's "uri" carries the query too: it is the whole request target. The
  // request passes (the test application then knows no such URL: 404).
  EXPECT_EQ("404", TestRun("curl -s -o /dev/null -w '%{http_code}' --digest -u admin:s3cret '" + Url() + "?a=1&b=2'"));
}

TEST_F(HttpAuthTest, DigestParameterRules) {
  // With the clock frozen, no nonce can expire by chance while the requests below run.
  QMW_HTTP_ServerSetClock(Clock);
  Start(QMW_HTTP_AUTH_DIGEST);
  std::string nonce = Nonce();
  ASSERT_EQ(32u, nonce.size());
  EXPECT_EQ(200, TestStatus(Raw(Digest(nonce, "00000001"))));
  EXPECT_EQ(401, TestStatus(Raw(Digest(nonce, "00000001"))));  // replayed count
  EXPECT_EQ(200, TestStatus(Raw(Digest(nonce, "00000002"))));
  // From here each refused request carries a new, higher count, so the refusal comes from the one
  // thing it changes and not from a replayed count.
  EXPECT_EQ(401, TestStatus(Raw(Digest(nonce, "00000003", "wrong"))));
  EXPECT_EQ(401, TestStatus(Raw(Digest(nonce, "00000004", "s3cret", ", opaque=\"abc\""))));
  EXPECT_EQ(401, TestStatus(Raw(Digest(nonce, "00000005", "s3cret", "", "auth-int"))));
  EXPECT_EQ(401, TestStatus(Raw(Digest(nonce, "00000006", "s3cret", ", cnonce=\"" + std::string(200, 'c') + "\""))));
  std::string forged = nonce;
  // Changes only the last digit and keeps it a hex digit, so the nonce still looks well formed but
  // was never issued.
  forged[31] = forged[31] == '0' ? '1' : '0';
  EXPECT_EQ(401, TestStatus(Raw(Digest(forged, "00000001"))));
  EXPECT_EQ(401, TestStatus(Raw("Digest username=\"admin\"")));
  // Credentials made for /hello do not fetch another resource.
  for (const char* path : {"/whoami", "/hello?x", "/hello/"}) {
    // The answer is 400 and not 401, because the credentials themselves are right and only the
    // request target differs from their URI.
    EXPECT_EQ(400, TestStatus(Raw(Digest(nonce, "00000007"), path))) << path;
  }
  EXPECT_EQ(200, TestStatus(Raw(Digest(nonce, "00000007"))));  // the count was not used up
  // Taken before the clock moves, so this nonce is genuine and unused, and its age is the only
  // reason left for refusing the right password.
  std::string fresh = Nonce();
  g_now += 301;  // expired: right credentials get a challenge saying so
  std::string r = Raw(Digest(fresh, "00000001"));
  EXPECT_EQ(401, TestStatus(r));
  EXPECT_NE(std::string::npos, r.find("qop=\"auth\",stale=true\r\n")) << r;
  r = Raw(Digest(fresh, "00000002", "wrong"));
  EXPECT_EQ(401, TestStatus(r));
  EXPECT_EQ(std::string::npos, r.find("stale")) << r;  // wrong password: not stale
  // Only the three accepted requests reached the application.
  int headers = 0;
  // Each comparison adds 0 or 1. The three are the requests with counts 1, 2 and 7 on the first
  // nonce; refused ones must not raise this event.
  for (const auto& e : TestApp::Events()) headers += e.second == QMW_HTTP_EVENT_HEADER_COMPLETE;
  EXPECT_EQ(3, headers);
}

TEST_F(HttpAuthTest, ModeNoneStillRunsTheHook) {
  Start(QMW_HTTP_AUTH_NONE);
  EXPECT_EQ(200, TestStatus(Raw("")));
  // The hook must run exactly once for the single request, even though no credentials are asked
  // for in this mode.
  EXPECT_EQ(1u, TestApp::HookCalls());
}
