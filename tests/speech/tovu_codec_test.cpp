// tovu's digests, base64, ids and clocks, checked against md5sum, sha1sum,
// base64 and openssl on the same bytes.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "speech/lua_runner.h"

namespace {

// Runs short Lua scripts and compares the text they return with what command-line tools print for
// the same bytes. Data() joins the two sides: it puts the bytes in one file, which Lua loads into
// the global data and the tools open by path. The runner gives back several results joined by a
// bar, with nil spelled out. Each test gets a new Lua state.
class TovuCodec : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    lua_.Run("tovu = require 'tovu'");
  }

  // Writes bytes to a file and makes it the global "data" of the state.
  std::string Data(const std::string &bytes) {
    std::string path = dir_ + "/data";
    std::ofstream(path, std::ios::binary) << bytes;
    lua_.Run("local f = io.open('" + path + "', 'rb') data = f:read('*a') f:close()");
    return path;
  }
  static std::string FirstWord(const std::string &s) { return s.substr(0, s.find_first_of(" \n")); }

  LuaRunner lua_;
  qsktest::TempDir tmp_;
  // Must stay below tmp_: members are initialised in declaration order, and this one reads tmp_.
  const std::string dir_ = tmp_.path();
};

TEST_F(TovuCodec, DigestsEqualCoreutilsAndOpenssl) {
  std::string binary;
  for (int i = 0; i < 1000; ++i) binary += static_cast<char>((i * 37 + i / 7) & 0xff);
  // Lengths around the 64-byte block: padding takes one byte plus an 8-byte length, so 55 bytes
  // just fit one block (55 + 1 + 8 = 64), while 56 and 64 spill into a second.
  const std::string inputs[] = {"", "abc", std::string(55, 'x'), std::string(56, 'y'), std::string(64, 'z'),
                                "The quick brown fox jumps over the lazy dog", binary};
  for (const std::string &in : inputs) {
    std::string path = Data(in);
    EXPECT_EQ(lua_.Run("return tovu.md5(data)"), FirstWord(CommandOutput("md5sum " + path))) << in.size();
    EXPECT_EQ(lua_.Run("return tovu.sha1(data)"), FirstWord(CommandOutput("sha1sum " + path))) << in.size();
    EXPECT_EQ(lua_.Run("return tovu.md5_bin(data) == tovu.decode_base64(tovu.encode_base64(tovu.md5_bin(data)))"),
              "true");
    // With -r openssl prints the digest first, as sha1sum does, so FirstWord can pick it out.
    std::string hmac = CommandOutput("openssl dgst -sha1 -hmac secretkey -r " + path);
    EXPECT_EQ(lua_.Run("return tovu.hmac_sha1('secretkey', data)"), FirstWord(hmac)) << in.size();
  }
  // Published vectors, and a key longer than one block replaced by its digest.
  EXPECT_EQ(lua_.Run("return tovu.sha1('abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq')"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(lua_.Run("return tovu.md5('message digest')"), "f96b697d7cb7938d525a2f31aaf161d0");
  // sha1 returns 40 hex digits, but HMAC wants the 20 raw bytes, hence unhex; the parentheses
  // around gsub drop its second result, the count.
  EXPECT_EQ(lua_.Run("local k = string.rep('k', 100) "
                     "local function unhex(h) return (h:gsub('..', function(x) return string.char(tonumber(x, 16)) end)) end "
                     "return tovu.hmac_sha1(k, 'd') == tovu.hmac_sha1(unhex(tovu.sha1(k)), 'd')"),
            "true");
  // sha1 and hmac_sha1 answer nil to missing or non-string arguments, whereas md5 raises an error.
  EXPECT_EQ(lua_.Run("return tovu.sha1(), tovu.sha1(5), tovu.hmac_sha1('k')"), "nil|nil|nil");
  EXPECT_NE(lua_.Run("return tovu.md5()").find("ERROR: "), std::string::npos);
}

TEST_F(TovuCodec, Base64MatchesCoreutilsAndDecodesLongInput) {
  std::string in;
  // 765 = 3 * 255 bytes encode to 1020 characters without padding; one byte more is refused with
  // nil below.
  for (int i = 0; i < 765; ++i) in += static_cast<char>((i * 91) & 0xff);
  std::string path = Data(in);
  std::string expected = CommandOutput("base64 -w0 " + path);
  EXPECT_EQ(lua_.Run("return tovu.encode_base64(data)"), expected);
  EXPECT_EQ(expected.size(), 1020u);
  EXPECT_EQ(lua_.Run("return tovu.encode_base64(data .. 'x')"), "nil");
  // Decoding keeps every byte, zero bytes and runs past 63 bytes included.
  EXPECT_EQ(lua_.Run("return tovu.decode_base64(tovu.encode_base64(data)) == data"), "true");
  struct Case {
    const char *code;
    const char *result;
  };
  // Blanks and line breaks are skipped, the first = ends the data (QQ==QUJD gives only A), and
  // input that yields no bytes gives nil, not an empty string.
  const Case cases[] = {
      {"return tovu.decode_base64('QQ==')", "A"},
      {"return tovu.decode_base64('aGVs\\nbG8g\\r\\nd29y bGQ=')", "hello world"},
      {"return tovu.decode_base64('')", "nil"},
      {"return tovu.decode_base64('====')", "nil"},
      {"return tovu.decode_base64('QUJD')", "ABC"},
      {"return tovu.decode_base64('QQ==QUJD')", "A"},
      {"return #tovu.decode_base64(string.rep('QUJD', 40))", "120"},
  };
  for (const Case &c : cases) EXPECT_EQ(lua_.Run(c.code), c.result) << c.code;
}

TEST_F(TovuCodec, IdsAndClocks) {
  std::string out = lua_.Run("local a, b = tovu.uuid(), tovu.uuid() return a, b, #a, a:match('^%x+$') ~= nil");
  // The reply is a|b|24|true: a fills positions 0 to 23, b 25 to 48, and the rest starts at 50.
  std::string a = out.substr(0, 24), b = out.substr(25, 24);
  EXPECT_NE(a, b);
  EXPECT_EQ(out.substr(50), "24|true");
  // The first 8 hex digits are the Unix time in seconds.
  long secs = strtol(a.substr(0, 8).c_str(), nullptr, 16);
  EXPECT_LE(std::labs(secs - static_cast<long>(time(nullptr))), 2);
  EXPECT_EQ(lua_.Run("local n = tovu.now() return math.abs(n - os.time()) < 2, n * 1000 == math.floor(n * 1000 + 0.5)"),
            "true|true");
  EXPECT_EQ(lua_.Run("local a = tovu.monotonictime() local b = tovu.monotonictime() return b >= a and a > 0"), "true");
}

}  // namespace
