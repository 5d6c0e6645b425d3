// Request URI, query and cookie parsing on texts in memory: the tables of
// paths, parameters and cookies, the 100-parameter limit, the single
// decoding pass and what it refuses. The same parsers are driven through
// the HTTP engine with curl in web_server_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "middleware/web/web_url.h"
#include "support/board_fixture.h"

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;
// Stands for a null pointer in the expected tables, so a name sent without "=" can be told from
// one with an empty value.
const std::string kNone = "<none>";

Params ParamsOf(const QMW_WEB_S_URI* uri) {
  Params out;
  // Entries are filled from the front: the first null name ends the list, and a completely full
  // array ends at its bound.
  for (const QMW_WEB_S_QUERY_PARAM& p : uri->astParams) {
    if (p.pszName == nullptr) break;
    out.emplace_back(p.pszName, p.pszValue != nullptr ? p.pszValue : kNone);
  }
  return out;
}

// Each case runs one text through the whole parser and compares the path and the ordered
// parameters. In "/x?a=1&&b;c=" both "&" and ";" separate items, the empty item between "&&" is
// dropped, "b" gets a null value and "c=" an empty one.
TEST(WebUriTest, PathsAndParameters) {
  struct Case {
    const char* uri;
    const char* path;
    Params params;
  } cases[] = {
      {"/cmd.cgi?cmd=API_GetBaseInfo", "cmd.cgi", {{"cmd", "API_GetBaseInfo"}}},
      {"/", "", {}},
      {"", "", {}},
      {"/?a=1", "a=1", {}},  // the path is the first run without "?"
      {"/x?a=1&&b;c=", "x", {{"a", "1"}, {"b", kNone}, {"c", ""}}},
      {"/x?a=%2B+b", "x", {{"a", "+ b"}}},   // decoded once: %2B stays a plus
      {"/x?a=%2541", "x", {{"a", "%41"}}},
      {"/%2541", "%41", {}},
      {"/a+b%20c", "a+b c", {}},              // "+" is a space only in the query
      {"/x?a%26b=c%3Dd", "x", {{"a&b", "c=d"}}},  // encoded separators stay data
      {"/x?a=1?b=2", "x", {{"a", "1"}}},     // text after a second "?" is ignored
      {"/x?a=%4", "x", {{"a", "%4"}}},        // an incomplete escape is kept
      {"/x?a=%zz%", "x", {{"a", "%zz%"}}},
      {"/DCIM/200video/a.mp4?t=1", "DCIM/200video/a.mp4", {{"t", "1"}}},
      {"http://192.168.0.1/cmd.cgi?cmd=X", "cmd.cgi", {{"cmd", "X"}}},
      {"http://host", "", {}},
      {"/x?u=http://h/p", "x", {{"u", "http://h/p"}}},
      {"/.%2e/x", "../x", {}},  // a literal ".." is the file layer's to refuse
  };
  for (const Case& c : cases) {
    QMW_WEB_S_URI* uri = nullptr;
    // A failed parse must stop the test here, because the next lines dereference uri.
    ASSERT_EQ(0u, QMW_WEB_ParseUriText(c.uri, &uri)) << c.uri;
    EXPECT_STREQ(c.path, uri->pszPath) << c.uri;
    EXPECT_EQ(c.params, ParamsOf(uri)) << c.uri;
    QMW_WEB_FreeRequestUri(uri);
  }
}

TEST(WebUriTest, RefusedUris) {
  // One "/" and 1023 letters make 1024 characters, one more than the parser accepts. The first
  // 1023 of them are used below as the longest accepted text.
  const std::string long1024 = "/" + std::string(1023, 'a');
  struct Case {
    std::string uri;
    u32 rc;
  } cases[] = {
      {"/%2e%2e%2fetc/passwd", 0x1b000015},  // an encoded "/" in the path
      {"/a%2Fb", 0x1b000015},
      {"/a%00.mp4", 0x1b000015},              // a NUL in the path
      {"/x?f=a.mp4%00.jpg", 0x1b000015},      // a NUL in a value
      {long1024, 0x1b00000c},
  };
  for (const Case& c : cases) {
    // The pointer starts as a non-null dummy, so the null check after the call proves that a
    // refused parse clears the output. It must never be dereferenced or freed.
    QMW_WEB_S_URI* uri = reinterpret_cast<QMW_WEB_S_URI*>(1);
    EXPECT_EQ(c.rc, QMW_WEB_ParseUriText(c.uri.c_str(), &uri)) << c.uri;
    EXPECT_EQ(nullptr, uri);
  }
  // A missing output pointer has its own code, while a null text shares the code of an overlong
  // one.
  EXPECT_EQ(0x1b000001u, QMW_WEB_ParseUriText("/", nullptr));
  QMW_WEB_S_URI* uri = nullptr;
  EXPECT_EQ(0x1b00000cu, QMW_WEB_ParseUriText(nullptr, &uri));
  ASSERT_EQ(0u, QMW_WEB_ParseUriText(long1024.substr(0, 1023).c_str(), &uri));
  // 1023 characters less the leading "/" leave a path of 1022.
  EXPECT_EQ(1022u, std::string(uri->pszPath).size());
  QMW_WEB_FreeRequestUri(uri);
}

TEST(WebUriTest, HundredParametersParseAndOneMoreFails) {
  std::string uri = "/q?";
  // Names run from p0 to p99. The last "&" leaves an empty item at the end, which must not push
  // the count over the limit.
  for (int i = 0; i < 100; ++i) uri += "p" + std::to_string(i) + "=" + std::to_string(i) + "&";
  QMW_WEB_S_URI* parsed = nullptr;
  ASSERT_EQ(0u, QMW_WEB_ParseUriText(uri.c_str(), &parsed));
  char* value = nullptr;
  // The capital P also relies on the lookup ignoring case, since the name was sent as "p99".
  ASSERT_EQ(0u, QMW_WEB_GetQueryParam(parsed, "P99", &value));
  EXPECT_STREQ("99", value);
  QMW_WEB_FreeRequestUri(parsed);

  uri += ";;x";  // the 101st item (empty items do not count)
  parsed = reinterpret_cast<QMW_WEB_S_URI*>(1);
  EXPECT_EQ(0x1b000011u, QMW_WEB_ParseUriText(uri.c_str(), &parsed));
  EXPECT_EQ(nullptr, parsed);
}

TEST(WebUriTest, QueryLookupIgnoresCaseAndTakesTheFirst) {
  QMW_WEB_S_URI* uri = nullptr;
  ASSERT_EQ(0u, QMW_WEB_ParseUriText("/cmd.cgi?Cmd=one&cmd=two&flag", &uri));
  char* value = nullptr;
  EXPECT_EQ(0u, QMW_WEB_GetQueryParam(uri, "CMD", &value));
  EXPECT_STREQ("one", value);
  // A name without "=" is found, so the code is 0, but its value is null. The variable still held
  // "one", so the null was really written. Callers must check the pointer as well as the code.
  EXPECT_EQ(0u, QMW_WEB_GetQueryParam(uri, "flag", &value));
  EXPECT_EQ(nullptr, value);
  EXPECT_EQ(0x1b00000du, QMW_WEB_GetQueryParam(uri, "other", &value));
  EXPECT_EQ(0x1b000001u, QMW_WEB_GetQueryParam(uri, nullptr, &value));
  EXPECT_EQ(0x1b000001u, QMW_WEB_GetQueryParam(nullptr, "cmd", &value));
  QMW_WEB_FreeRequestUri(uri);
  QMW_WEB_FreeRequestUri(nullptr);
}

TEST(WebUriTest, UrlDecodeInPlace) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a+b", "a b"}, {"%41%62", "Ab"}, {"%", "%"}, {"x%4", "x%4"}, {"%g1", "%g1"}, {"100%25", "100%"}, {"", ""},
  };
  for (const Case& c : cases) {
    // Decoding never lengthens a text, so it can overwrite its own buffer: "%41%62" shrinks from
    // six characters to two. The std::string keeps its old size, which is why the result is
    // compared as a C string.
    std::string text = c.in;
    QMW_WEB_UrlDecode(text.data());
    EXPECT_STREQ(c.out, text.c_str()) << c.in;
  }
  QMW_WEB_UrlDecode(nullptr);
}

// Only a whole ".." component is refused, at the start, in the middle or at the end; two dots
// inside a name, as in "a..b.mp4", pass. Absolute paths, colons, backslashes, control characters
// such as a newline, and the empty path are refused too.
TEST(WebUriTest, SafeRelativePaths) {
  struct Case {
    const char* path;
    u32 safe;
  } cases[] = {
      {"DCIM/200video/a.mp4", 1}, {"a..b.mp4", 1}, {"..", 0}, {"../x", 0}, {"a/../x", 0}, {"a/..", 0},
      {"/etc/passwd", 0},         {"C:x", 0},      {"a\\b", 0}, {"a\nb", 0}, {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.safe, QMW_WEB_PathIsSafe(c.path)) << c.path;
  EXPECT_EQ(0u, QMW_WEB_PathIsSafe(nullptr));
}

TEST(WebUriTest, QueryListOfABodyInMemory) {
  const char body[] = "user=admin&pass=a%26b+c;empty=&flag&&user=second&tail";
  QMW_WEB_S_QUERY_LIST* list = nullptr;
  // The length decides where the body ends, not a NUL: sizeof counts the terminator, so 6 takes
  // off "&tail" and that NUL.
  ASSERT_EQ(0u, QMW_WEB_ParseQueryString(body, sizeof(body) - 6, &list));  // "&tail" cut off
  Params seen;
  // Passing null gives the first entry, and each later call passes the entry before it, so the
  // list must stay allocated during the walk.
  for (QMW_WEB_S_QUERY_ENTRY* e = QMW_WEB_QueryListNext(list, nullptr); e != nullptr;
       e = QMW_WEB_QueryListNext(list, e)) {
    seen.emplace_back(e->pszName, e->pszValue != nullptr ? e->pszValue : kNone);
  }
  // Both "user" entries are kept in the order sent. Splitting comes before decoding, so the "&"
  // from %26 stays inside the value.
  EXPECT_EQ((Params{{"user", "admin"}, {"pass", "a&b c"}, {"empty", ""}, {"flag", kNone}, {"user", "second"}}), seen);
  char* value = nullptr;
  EXPECT_EQ(0u, QMW_WEB_QueryListFind(list, "user", &value));
  EXPECT_STREQ("admin", value);
  // Names in a body list are matched by exact case, unlike the parameters of a URI.
  EXPECT_EQ(0x1b000010u, QMW_WEB_QueryListFind(list, "USER", &value));
  QMW_WEB_FreeQueryList(list);
  EXPECT_EQ(0x1b000001u, QMW_WEB_ParseQueryString(nullptr, 3, &list));
}

class WebFileStreamTest : public BoardTest {};

TEST_F(WebFileStreamTest, StreamWritesTheDeviceFile) {
  HTTP_S_STRBUF* out = QMW_WEB_FileStreamOpen("/mnt/sd/page.txt");
  ASSERT_NE(nullptr, out);
  HTTP_StrBufPrintf(out, "%s=%d\n", "count", 3);
  // The buffer is destroyed before the file is read, so the check covers what is on disk once the
  // stream is closed.
  HTTP_StrBufDestroy(out);
  EXPECT_EQ("count=3\n", ReadFile(Path("/mnt/sd/page.txt")));
  // Opening creates no missing folders; it returns null instead.
  EXPECT_EQ(nullptr, QMW_WEB_FileStreamOpen("/mnt/sd/no/such/dir/page.txt"));
  EXPECT_EQ(nullptr, QMW_WEB_FileStreamOpen(nullptr));
}

// ------------------------------------------------------------------ cookies

struct CookieView {
  std::string name, value, path, domain;
  // Comparing two vectors of views with EXPECT_EQ needs this operator.
  bool operator==(const CookieView& o) const {
    return name == o.name && value == o.value && path == o.path && domain == o.domain;
  }
};

std::string Or(const char* s) { return s != nullptr ? s : kNone; }

std::vector<CookieView> CookiesOf(const QMW_WEB_S_COOKIE_LIST* list) {
  std::vector<CookieView> out;
  for (QMW_WEB_S_COOKIE* c = list->pstFirst; c != nullptr; c = c->pstNext) {
    // The name is copied without Or, so each cookie in the list must have one; value, path and
    // domain may be null.
    out.push_back({c->pszName, Or(c->pszValue), Or(c->pszPath), Or(c->pszDomain)});
  }
  return out;
}

// "$Version" belongs to the list, while "$Path" and "$Domain" belong to the cookie before them, a
// repeated one replacing the earlier. A value ends at the next "=", so "a=b=c" gives "b". Unlike a
// query parameter, "v=" gives a null value, not an empty one.
TEST(WebCookieTest, HeadersAndTheirCookies) {
  struct Case {
    std::vector<const char*> headers;
    std::string version;
    std::vector<CookieView> cookies;  // list order: the last sent first
  } cases[] = {
      {{"$Version=1; SessionID=abc; $Path=/"}, "1", {{"SessionID", "abc", "/", kNone}}},
      {{"a=1, a=2"}, kNone, {{"a", "2", kNone, kNone}, {"a", "1", kNone, kNone}}},
      {{"a=b=c; t=xyz=="}, kNone, {{"t", "xyz", kNone, kNone}, {"a", "b", kNone, kNone}}},
      {{" SessionID = abc "}, kNone, {{"SessionID", "abc", kNone, kNone}}},
      {{"x=1;$Domain=cam; $Path=/a; $Path=/b"}, kNone, {{"x", "1", "/b", "cam"}}},
      {{"flag; v="}, kNone, {{"v", kNone, kNone, kNone}, {"flag", kNone, kNone, kNone}}},
      {{"a=1", "b=2; $Version=0"}, "0", {{"b", "2", kNone, kNone}, {"a", "1", kNone, kNone}}},
      {{""}, kNone, {}},
  };
  for (const Case& c : cases) {
    QMW_WEB_S_COOKIE_LIST* list = QMW_WEB_NewCookieList();
    ASSERT_NE(nullptr, list);
    // All headers of a case go into the same list, so a later header's cookies come ahead of those
    // from earlier ones.
    for (const char* h : c.headers) ASSERT_EQ(0u, QMW_WEB_ParseCookieHeader(list, h)) << h;
    EXPECT_EQ(c.version, Or(list->pszVersion)) << c.headers[0];
    EXPECT_EQ(c.cookies, CookiesOf(list)) << c.headers[0];
    QMW_WEB_FreeCookies(list);
  }
}

TEST(WebCookieTest, MalformedHeadersAreRefused) {
  // A "$" attribute needs a cookie before it, and an item needs a name. One bad item refuses the
  // header even when good cookies stand before it, and the caller still has to free the list.
  for (const char* header : {"$Path=/; a=1", "$Domain=x", "=", "a=1;==;b=2", "a=1;="}) {
    QMW_WEB_S_COOKIE_LIST* list = QMW_WEB_NewCookieList();
    EXPECT_EQ(0x1b000009u, QMW_WEB_ParseCookieHeader(list, header)) << header;
    QMW_WEB_FreeCookies(list);
  }
  EXPECT_EQ(0x1b000001u, QMW_WEB_ParseCookieHeader(nullptr, "a=1"));
}

TEST(WebCookieTest, LookupIgnoresCaseAndFindsTheLastSent) {
  QMW_WEB_S_COOKIE_LIST* list = QMW_WEB_NewCookieList();
  ASSERT_EQ(0u, QMW_WEB_ParseCookieHeader(list, "SessionID=old; other=1; SESSIONID=new"));
  QMW_WEB_S_COOKIE* c = nullptr;
  ASSERT_EQ(0u, QMW_WEB_GetCookie(list, "sessionid", &c));
  // Both spellings are in the list, and the newest is at the front. A query lookup does the
  // opposite and returns the first one sent.
  EXPECT_STREQ("new", c->pszValue);
  EXPECT_EQ(0x1b00000bu, QMW_WEB_GetCookie(list, "missing", &c));
  EXPECT_EQ(0x1b000001u, QMW_WEB_GetCookie(list, nullptr, &c));
  QMW_WEB_FreeCookies(list);
  QMW_WEB_FreeCookies(nullptr);
}

}  // namespace
