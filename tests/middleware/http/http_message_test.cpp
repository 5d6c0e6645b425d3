// Request parsing and validation, response formatting, text helpers, the
// OS layer, the text buffer and the size-class allocator.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "middleware/http/http_mem.h"
#include "middleware/http/http_message.h"
#include "middleware/http/http_strbuf.h"
#include "middleware/http/os_adapter.h"
#include "middleware/http/qmw_http.h"

namespace {

// Checks the HTTP module's building blocks in-process, with no socket and no running engine.
// Request text goes through the same stages as in service: End locates the blank line, then
// Verdict parses the block and validates the result. The table tests feed raw bytes through these
// two helpers, and the rest call the module directly and compare exact results. The server and the
// allocator region are process-wide, so a test that creates one has to give it up before the next
// test runs; the allocator tests leave that to their fixture.
i32 End(const std::string& s) { return HTTP_FindHeaderEnd(reinterpret_cast<const u8*>(s.data()), static_cast<u32>(s.size())); }

// Parse and check as the engine does: 0 served, else the answered status.
u32 Verdict(const std::string& block) {
  QMW_HTTP_S_REQUEST r{};
  // The parser reports its own error codes, not HTTP statuses, so a failure is folded into 400
  // here. Statuses such as 405, 501 and 505 can come only from the check, which needs a parsed
  // request.
  if (HTTP_MsgParseRequest(&r, block.data(), static_cast<u32>(block.size())) != QMW_HTTP_OK) return 400;
  return HTTP_MsgCheckRequest(&r);
}

}  // namespace

TEST(HttpMessageTest, HeaderEndTable) {
  struct Case {
    // A std::string carries its own length, which lets one case hold a NUL byte. That case passes
    // 19 explicitly, because a plain literal would end at the NUL.
    std::string bytes;
    // Positive is the block's length including the blank line: 14 bytes of request line plus CR LF
    // CR LF give 18, and bytes after that are not counted. 0 means the blank line has not come
    // yet, so more input is needed. -1 means a forbidden control byte, here tab, NUL or DEL; bytes
    // from 0x80 up pass.
    i32 end;
  } cases[] = {
      {"", 0},
      {"G", 0},
      {"GET / HTTP/1.1\r\n\r\n", 18},
      {"GET / HTTP/1.1\n\n", 16},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\nGET", 27},
      {"GET / HTTP/1.1\r\nHost: x\r\n", 0},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r", 0},
      {"GET / HTTP/1.1\r\nHost: \x80\xff\r\n\r\n", 28},
      {"GET / HTTP/1.1\r\nHost:\tx\r\n\r\n", -1},
      {std::string("GET /\0 HTTP/1.1\r\n\r\n", 19), -1},
      {"GET / HTTP/1.1\x7f\r\n\r\n", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.end, End(c.bytes)) << c.bytes;
}

// Pins which fault gets which status. A well-formed but unsupported version gives 505, while a
// malformed one such as HTTP/1.10 gives 400. A missing Host is accepted even for HTTP/1.1. The
// longest URI served is 1024 characters, the slash plus 1023 letters, and one more gives 400.
// Content-Length may reach the largest 32-bit value, 4294967295.
TEST(HttpMessageTest, ParseAndValidateTable) {
  struct Case {
    std::string block;
    u32 verdict;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 0},
      {"POST /cmd.cgi HTTP/1.0\r\nContent-Length: 3\r\n\r\n", 0},
      {"GET / HTTP/0.9\n\n", 0},
      {"GET / HTTP/1.1\nHost: x\n\n", 400},          // bare LF after a header value
      {"OPTIONS / HTTP/1.1\r\n\r\n", 405},
      {"PROPFIND / HTTP/1.1\r\n\r\n", 400},
      {"get / HTTP/1.1\r\n\r\n", 405},
      {"GET / HTTP/1.10\r\n\r\n", 400},
      {"GET / hTtP/1.1\r\n\r\n", 505},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET / FTP/1.1\r\n\r\n", 400},
      {"GET /\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nNoColon\r\nHost: x\r\n\r\n", 400},
      // Content-Length must be digits only and agree when repeated: two readers
      // must never disagree on where a body ends (request smuggling).
      {"GET / HTTP/1.1\r\nContent-Length: 7\r\nContent-Length: 7\r\n\r\n", 0},
      {"GET / HTTP/1.1\r\nContent-Length: 7\r\nContent-Length: 8\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nContent-Length: \r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nContent-Length: 4294967295\r\n\r\n", 0},
      {"GET / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      {"GET /" + std::string(1023, 'a') + " HTTP/1.1\r\n\r\n", 0},
      {"GET /" + std::string(1024, 'a') + " HTTP/1.1\r\n\r\n", 400},
  };
  for (const Case& c : cases) EXPECT_EQ(c.verdict, Verdict(c.block)) << c.block.substr(0, 60);
}

TEST(HttpMessageTest, ParsedFieldsAndHeaderLookup) {
  // Packs several lenient cases into one block: doubled spaces between the request-line parts, a
  // header with no value, a trailing blank that must be trimmed, and a repeated name in different
  // case.
  std::string block = "POST  /a%20b?x=1  HTTP/1.1\r\nHost:\r\nCookie: a=1 \r\ncookie: b=2\r\nContent-Length: 12xyz\r\n\r\n";
  QMW_HTTP_S_REQUEST r{};
  ASSERT_EQ(QMW_HTTP_OK, HTTP_MsgParseRequest(&r, block.data(), static_cast<u32>(block.size())));
  EXPECT_EQ("POST", r.strMethod);
  EXPECT_EQ("/a%20b?x=1", r.pszRequestUri);
  EXPECT_EQ("HTTP/1.1", r.strVersion);
  ASSERT_NE(nullptr, HTTP_MsgFindHeader(r.stHeaders, "HOST"));
  EXPECT_EQ("", HTTP_MsgFindHeader(r.stHeaders, "host")->strValue);
  // The third argument picks among headers of the same name, counted from 0 in order of arrival
  // and ignoring case. Index 2 therefore finds nothing here.
  EXPECT_EQ("a=1", HTTP_MsgFindHeader(r.stHeaders, "Cookie", 0)->strValue);
  EXPECT_EQ("b=2", HTTP_MsgFindHeader(r.stHeaders, "Cookie", 1)->strValue);
  EXPECT_EQ(nullptr, HTTP_MsgFindHeader(r.stHeaders, "Cookie", 2));
  // The getter reads the leading digits and stops, so 12xyz yields 12. It does not validate;
  // refusing such a value is the job of HTTP_MsgCheckRequest, which this test does not call.
  EXPECT_EQ(12u, HTTP_MsgGetContentLength(&r));
  QMW_HTTP_S_REQUEST none{};
  EXPECT_EQ(0u, HTTP_MsgGetContentLength(&none));
}

TEST(HttpMessageTest, ResponseFormattingIsExact) {
  QMW_HTTP_S_RESPONSE r{};
  char* text = nullptr;
  u32 len = 0;
  // An empty response has no status line, and formatting must fail instead of emitting a block
  // without one.
  EXPECT_EQ(QMW_HTTP_ERR_STATUS_LINE, HTTP_MsgFormatResponse(&r, &text, &len));
  HTTP_MsgSetStatusLine(&r, "HTTP/1.1", 206, "Partial Content");
  HTTP_MsgAddHeader(&r.stHeaders, "Content-Range", "bytes 0-9/100");
  HTTP_MsgAddHeader(&r.stHeaders, "Accept-Ranges", "bytes");
  ASSERT_EQ(QMW_HTTP_OK, HTTP_MsgFormatResponse(&r, &text, &len));
  std::string want = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/100\r\nAccept-Ranges: bytes\r\n\r\n";
  // Built from the returned length, so a wrong len fails as surely as wrong text. The caller owns
  // the text and releases it with HttpFree.
  EXPECT_EQ(want, std::string(text, len));
  HttpFree(text);
  EXPECT_EQ(0u, HTTP_MsgIsChunked(&r));
  HTTP_MsgAddHeader(&r.stHeaders, "Transfer-Encoding", "Chunked");
  EXPECT_EQ(1u, HTTP_MsgIsChunked(&r));

  // The last entry is a code without a text of its own, which gets the fallback wording. The
  // comparison is exact, so the spelling must match the module's.
  struct Reason {
    u32 code;
    const char* text;
  } reasons[] = {{200, "OK"}, {400, "Bad Request"}, {403, "Forbidden"}, {404, "Not Found"},
                 {405, "Method Not Allowed"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
                 {505, "HTTP Version Not Supported"}, {418, "Undefine Reason"}};
  for (const Reason& x : reasons) EXPECT_STREQ(x.text, HTTP_MsgReason(x.code));
}

TEST(HttpMessageTest, MirrorRequestFormatAndResponseParse) {
  QMW_HTTP_S_REQUEST q{};
  HTTP_MsgSetRequestLine(&q, "GET", "/x", "HTTP/1.1");
  HTTP_MsgAddHeader(&q.stHeaders, "Host", "cam");
  EXPECT_EQ("GET /x HTTP/1.1\r\nHost: cam\r\n\r\n", HTTP_MsgFormatRequest(&q));
  std::string resp = "HTTP/1.1 404 NotFound\r\nServer: s\r\n\r\n";
  QMW_HTTP_S_RESPONSE r{};
  ASSERT_EQ(QMW_HTTP_OK, HTTP_MsgParseResponse(&r, resp.data(), static_cast<u32>(resp.size())));
  EXPECT_EQ("404", r.strStatusCode);
  // Three digits are not enough: a status code below 100 is refused.
  std::string bad = "HTTP/1.1 099 Low\r\n\r\n";
  QMW_HTTP_S_RESPONSE r2{};
  EXPECT_NE(QMW_HTTP_OK, HTTP_MsgParseResponse(&r2, bad.data(), static_cast<u32>(bad.size())));
}

// Random mutations of valid requests never crash the parser or read past
// the bytes; every verdict is one the engine knows.
TEST(HttpMessageTest, MutatedRequestsAreHandled) {
  const std::string seeds[] = {
      "GET /cmd.cgi?cmd=API_GetMailboxData HTTP/1.1\r\nHost: 192.168.0.1\r\nCookie: SessionID=abc\r\n\r\n",
      "POST /UploadFile HTTP/1.1\r\nContent-Length: 10\r\nContent-Type: multipart/form-data; boundary=x\r\n\r\n",
  };
  // The fixed seed makes a run repeat the same edits, so a failure can be reproduced.
  std::mt19937 rng(20240601u);
  for (int i = 0; i < 20000; ++i) {
    std::string s = seeds[i % 2];
    int edits = 1 + static_cast<int>(rng() % 6);
    // An erase can leave the string empty, and the modulo by its size below would then divide by
    // zero.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      size_t pos = rng() % s.size();
      // Four kinds of edit: overwrite one byte, delete up to 8, insert up to 4 copies of a
      // delimiter, or copy up to 15 bytes from elsewhere in the same request.
      switch (rng() % 4) {
        case 0: s[pos] = static_cast<char>(rng() % 256); break;
        case 1: s.erase(pos, 1 + rng() % 8); break;
        case 2: s.insert(pos, 1 + rng() % 4, static_cast<char>(" :\r\n\"\t"[rng() % 6])); break;
        default: s.insert(pos, s.substr(rng() % s.size(), rng() % 16)); break;
      }
    }
    std::vector<u8> exact(s.begin(), s.end());  // no slack: ASan sees overreads
    i32 end = HTTP_FindHeaderEnd(exact.data(), static_cast<u32>(exact.size()));
    ASSERT_LE(end, static_cast<i32>(exact.size()));
    if (end <= 0) continue;
    // Cut to the header block in a buffer of its own, so a parser running on into the body bytes
    // also counts as an overread.
    std::vector<char> block(exact.begin(), exact.begin() + end);
    QMW_HTTP_S_REQUEST r{};
    u32 rc = HTTP_MsgParseRequest(&r, block.data(), static_cast<u32>(block.size()));
    ASSERT_TRUE(rc == QMW_HTTP_OK || rc == QMW_HTTP_ERR_STATE);
    if (rc == QMW_HTTP_OK) {
      u32 v = HTTP_MsgCheckRequest(&r);
      ASSERT_TRUE(v == 0 || v == 400 || v == 405 || v == 501 || v == 505) << v;
    }
  }
}

TEST(HttpMessageTest, TextHelpers) {
  // The third argument is the start position and the last one asks for exact case. The result
  // counts from the beginning of the text, not from the start position: searching abcabc from 1
  // gives 3.
  EXPECT_EQ(5, QMW_HTTP_StrFind("image.JPG", ".jpg", 0, 0));
  EXPECT_EQ(-1, QMW_HTTP_StrFind("image.JPG", ".jpg", 0, 1));
  EXPECT_EQ(-1, QMW_HTTP_StrFind("abc", "bc", 2, 1));
  EXPECT_EQ(3, QMW_HTTP_StrFind("abcabc", "abc", 1, 1));
  EXPECT_EQ(1u, QMW_HTTP_IsDigitStr("0123"));
  EXPECT_EQ(0u, QMW_HTTP_IsDigitStr(""));
  EXPECT_EQ(0u, QMW_HTTP_IsDigitStr("12a"));
  EXPECT_EQ(0u, QMW_HTTP_IsDigitStr(nullptr));
  char ip[16];
  // The highest byte comes first: 0xC0, 0xA8, 0x2A, 0x01 read as 192.168.42.1. The longest dotted
  // address is 15 characters, so 16 bytes leave room for the NUL.
  EXPECT_STREQ("192.168.42.1", QMW_HTTP_IpToStr(0xC0A82A01u, ip, sizeof(ip)));
  char version[22];
  // The version text has 21 characters, so 21 bytes lack room for the NUL and 22 are just enough.
  EXPECT_EQ(QMW_HTTP_ERR_ARG, QMW_HTTP_ServerGetVersion(version, 21));
  ASSERT_EQ(QMW_HTTP_OK, QMW_HTTP_ServerGetVersion(version, 22));
  EXPECT_STREQ("QMW HTTP SERVER 2.2.4", version);
}

// No server exists here, so a call that passes its argument check ends in ERR_INSTANCE. ERR_ARG
// therefore proves that the arguments were looked at first. A null body is an error with length 3
// but acceptable with length 0.
TEST(HttpMessageTest, OperationsCheckArgumentsFirst) {
  u32 n = 0;
  EXPECT_EQ(QMW_HTTP_ERR_ARG, QMW_HTTP_ServerSendBody(1, nullptr, 3, &n));
  // A line break in a name or value would let the caller's text start another header line in the
  // response.
  EXPECT_EQ(QMW_HTTP_ERR_ARG, QMW_HTTP_ServerSetHeader(1, "X", "a\r\nSet-Cookie: y"));
  EXPECT_EQ(QMW_HTTP_ERR_ARG, QMW_HTTP_ServerSetHeader(1, "X\n", "a"));
  EXPECT_EQ(QMW_HTTP_ERR_INSTANCE, QMW_HTTP_ServerSendBody(1, nullptr, 0, &n));
  EXPECT_EQ(QMW_HTTP_ERR_INSTANCE, QMW_HTTP_ServerKeepConnection(1));
  EXPECT_EQ(QMW_HTTP_ERR_ARG, QMW_HTTP_ServerSetUserWord(1, 0));
}

TEST(HttpMessageTest, ServerLifecycleCodes) {
  QMW_HTTP_S_SERVER* s = nullptr;
  auto cb = [](u32, u32) {};
  EXPECT_EQ(QMW_HTTP_ERR_ARG, QMW_HTTP_ServerCreate(&s, nullptr, nullptr, 2));
  ASSERT_EQ(QMW_HTTP_OK, QMW_HTTP_ServerCreate(&s, nullptr, cb, 2));
  QMW_HTTP_S_SERVER* other = nullptr;
  // One server may exist at a time; a second create fails until the first is destroyed.
  EXPECT_EQ(QMW_HTTP_ERR_INSTANCE, QMW_HTTP_ServerCreate(&other, nullptr, cb, 2));
  EXPECT_EQ(QMW_HTTP_ERR_STATE, QMW_HTTP_ServerStart(s));  // no parameters
  QMW_HTTP_S_SECURE_PARAM sec{};
  sec.ulMode = 4;
  EXPECT_EQ(QMW_HTTP_ERR_SEC_MODE, QMW_HTTP_ServerSetSecureParameters(s, &sec));
  // Each step mends the field refused before and sets the next one wrong, so the returned code can
  // be tied to a single value.
  sec.ulMode = 1;
  sec.pszFile1 = "cert.pem";
  sec.ulFormat1 = 3;
  EXPECT_EQ(QMW_HTTP_ERR_SEC_FORMAT, QMW_HTTP_ServerSetSecureParameters(s, &sec));
  sec.ulFormat1 = 1;
  sec.bFlag = 2;
  EXPECT_EQ(QMW_HTTP_ERR_SEC_FLAG, QMW_HTTP_ServerSetSecureParameters(s, &sec));
  sec.bFlag = 1;
  u32 words[] = {1, 2, 3};
  sec.pulWords = words;
  sec.ulWordCount = 3;
  EXPECT_EQ(QMW_HTTP_OK, QMW_HTTP_ServerSetSecureParameters(s, &sec));
  EXPECT_EQ(QMW_HTTP_ERR_ARG, QMW_HTTP_ServerStop(reinterpret_cast<QMW_HTTP_S_SERVER*>(&sec)));
  EXPECT_EQ(QMW_HTTP_OK, QMW_HTTP_ServerDestroy(s));
}

TEST(HttpOsAdapterTest, AddedBehaviour) {
  struct Case {
    const char* text;
    u32 rc;
    i32 value;
  } cases[] = {{"0x1F", 0, 31}, {"017", 0, 15}, {"-42", 0, -42}, {"abc", 1, 0}, {"99999999999", 1, 0}};
  for (const Case& c : cases) {
    i32 v = 0;
    EXPECT_EQ(c.rc, OS_ADAPTER_StrToLong(c.text, &v)) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(c.value, v) << c.text;
    }
    // Checked after the failing conversions too: an overflow is reported through the return code
    // and must not linger in errno.
    EXPECT_EQ(0, errno);
  }
  // The parenthesis at index 2 lies between quotes and is skipped, so the match is at index 6. In
  // the next check the quote is never closed, and everything after it counts as quoted.
  const char* text = "a\")\" x) y)";
  EXPECT_EQ(text + 6, OS_ADAPTER_StrFindUnquoted(text, ")"));
  EXPECT_EQ(nullptr, OS_ADAPTER_StrFindUnquoted("\"a)", ")"));
  EXPECT_EQ(0, strcasecmp("Content-Length", "content-length"));
  EXPECT_EQ(0u, OS_ADAPTER_Log2(1));
  EXPECT_EQ(9u, OS_ADAPTER_Log2(1023));
  EXPECT_EQ(10u, OS_ADAPTER_Log2(1024));
  OS_ADAPTER_S_FDSET set;
  OS_ADAPTER_FdZero(&set);
  OS_ADAPTER_FdSet(1023, &set);
  OS_ADAPTER_FdSet(1024, &set);  // outside the set: ignored
  OS_ADAPTER_FdSet(-1, &set);
  EXPECT_EQ(1u, OS_ADAPTER_FdIsSet(1023, &set));
  EXPECT_EQ(0u, OS_ADAPTER_FdIsSet(1024, &set));
  // A size of 0 gives null. The second argument is the byte the new block is filled with, which
  // the last of the 4 bytes confirms below.
  EXPECT_EQ(nullptr, OS_ADAPTER_Malloc(0, 0));
  u8* p = static_cast<u8*>(OS_ADAPTER_Malloc(4, 0xAB));
  EXPECT_EQ(0xAB, p[3]);
  OS_ADAPTER_FreeAndNull(reinterpret_cast<void**>(&p));
  EXPECT_EQ(nullptr, p);
  u64 t0 = OS_ADAPTER_GetTickMs();
  EXPECT_GE(OS_ADAPTER_GetTickMs(), t0);
  EXPECT_GT(t0, 0u);
}

TEST(HttpStrBufTest, GrowsPastItsCapacity) {
  HTTP_S_STRBUF* b = HTTP_StrBufCreate(0);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(1024u, b->ulCapacity);
  std::string want;
  // 100 lines of 21 bytes make 2100, so the buffer, starting at 1024, has to grow: the 49th line
  // would end at 1029.
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(21, HTTP_StrBufPrintf(b, "line %03d of the text\n", i));
    char line[32];
    snprintf(line, sizeof(line), "line %03d of the text\n", i);
    want += line;
  }
  EXPECT_EQ(want.size(), HTTP_StrBufLength(b));
  EXPECT_EQ(want, HTTP_StrBufText(b));
  EXPECT_EQ(3, HTTP_StrBufWrite(b, "xyz", 3));
  EXPECT_EQ(want + "xyz", HTTP_StrBufText(b));
  HTTP_StrBufDestroy(b);
  EXPECT_EQ(0u, HTTP_StrBufLength(nullptr));
}

class HttpAllocatorTest : public ::testing::Test {
 protected:
  // Tests set up the region either directly or through QMW_HTTP_MemMgtInit, so both are undone
  // here. Both calls must tolerate having nothing to undo, as after the last test, which has
  // already called the exit itself.
  void TearDown() override {
    QMW_HTTP_MemMgtExit();
    SP_MemRegionDestroy();
  }
};

TEST_F(HttpAllocatorTest, SlotsTakeTheNearestClassAbove) {
  SP_S_MEM_CFG cfg[] = {{2, 64}};
  ASSERT_EQ(0, SP_MemRegionInit(cfg, 1));
  for (u32 slot = 0; slot <= 3; ++slot) EXPECT_EQ(64u, SP_MemSlotBlockSize(slot)) << slot;
  for (u32 slot = 4; slot < SP_MEM_CLASSES; ++slot) EXPECT_EQ(0u, SP_MemSlotBlockSize(slot)) << slot;
  // 5 bytes take slot 3, the last one the 64-byte class serves. 100 bytes take slot 7, which has
  // no class, so that block comes from outside the slabs.
  void* small = SP_MemAlloc(5);
  void* big = SP_MemAlloc(100);
  EXPECT_EQ(1u, SP_MemIsSlabBlock(small));
  EXPECT_EQ(0u, SP_MemIsSlabBlock(big));
  EXPECT_EQ(0u, reinterpret_cast<UPTR>(small) % alignof(std::max_align_t));
  memset(small, 1, 64);  // the whole class size is usable
  void* grown = SP_MemRealloc(small, 60);
  EXPECT_EQ(small, grown);  // still fits its block
  memset(grown, 2, 60);
  // 1000 bytes outgrow the block, so the contents move. Byte 59 is the last one written before,
  // and from here on only the new pointer may be used.
  void* moved = SP_MemRealloc(grown, 1000);
  ASSERT_NE(nullptr, moved);
  EXPECT_EQ(2, static_cast<u8*>(moved)[59]);
  SP_MemFree(moved);
  SP_MemFree(big);
  EXPECT_EQ(nullptr, SP_MemAlloc(0));
  void* z = SP_MemCalloc(4, 8);
  EXPECT_EQ(0, static_cast<u8*>(z)[31]);
  SP_MemFree(z);
}

// 48 is not a power of two, and 8192 and 4 fall outside the accepted sizes. A refused table leaves
// no region behind, since the valid one is accepted afterwards without a destroy.
TEST_F(HttpAllocatorTest, BadTablesAreRefused) {
  SP_S_MEM_CFG odd[] = {{1, 48}};
  SP_S_MEM_CFG huge[] = {{1, 8192}};
  SP_S_MEM_CFG tiny[] = {{1, 4}};
  EXPECT_EQ(-5, SP_MemRegionInit(odd, 1));
  EXPECT_EQ(-5, SP_MemRegionInit(huge, 1));
  EXPECT_EQ(-5, SP_MemRegionInit(tiny, 1));
  SP_S_MEM_CFG zero[] = {{0, 32}};
  ASSERT_EQ(0, SP_MemRegionInit(zero, 1));
  EXPECT_EQ(1u, zero[0].ulSlabCount);  // written back
}

TEST_F(HttpAllocatorTest, EmptySlabReleasedOnlyAboveHalfTheHighWater) {
  SP_S_MEM_CFG cfg[] = {{1, 512}};
  ASSERT_EQ(0, SP_MemRegionInit(cfg, 1));
  u32 hw = 0;
  EXPECT_EQ(1u, SP_MemClassSlabs(512, &hw));
  EXPECT_EQ(2u, hw);
  // A request takes slot ceil(log2 n): 64 bytes land in the 512-byte class.
  std::vector<void*> blocks;
  // Allocates until a second slab appears, so the test need not know how many blocks a slab holds.
  // The last block is then alone in the new slab; the bound of 100 ends the loop if no slab is
  // ever added.
  for (;;) {
    blocks.push_back(SP_MemAlloc(64));
    ASSERT_EQ(1u, SP_MemIsSlabBlock(blocks.back()));
    if (SP_MemClassSlabs(512, nullptr) == 2) break;
    ASSERT_LT(blocks.size(), 100u);
  }
  SP_MemFree(blocks.back());  // the second slab is empty again: released
  blocks.pop_back();
  EXPECT_EQ(1u, SP_MemClassSlabs(512, nullptr));
  // Half the high water of 2 is 1. Two slabs exceed that, so the empty one went; a single slab
  // does not, and it stays even with all its blocks free.
  for (void* b : blocks) SP_MemFree(b);  // the first stays
  EXPECT_EQ(1u, SP_MemClassSlabs(512, nullptr));
}

TEST_F(HttpAllocatorTest, HttpMallocSwitchesToTheAllocator) {
  SP_S_MEM_CFG cfg[] = {{1, 16}, {1, 256}};
  EXPECT_EQ(QMW_HTTP_ERR_ARG, QMW_HTTP_MemMgtInit(nullptr, 1));
  EXPECT_EQ(QMW_HTTP_ERR_ARG, QMW_HTTP_MemMgtInit(cfg, 0));
  ASSERT_EQ(QMW_HTTP_OK, QMW_HTTP_MemMgtInit(cfg, 2));
  EXPECT_EQ(QMW_HTTP_ERR_MEMMGT, QMW_HTTP_MemMgtInit(cfg, 2));
  // 24 bytes take slot 5, too high for the 16-byte class, so the 256-byte class serves them. The
  // block is freed before the exit, while its allocator is still in place.
  void* p = HttpMallocZero(24);
  EXPECT_EQ(1u, SP_MemIsSlabBlock(p));
  HttpFree(p);
  QMW_HTTP_MemMgtExit();
  EXPECT_EQ(0u, QMW_HTTP_MemMgtEnabled());
}
