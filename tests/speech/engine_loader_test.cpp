// Script loading: script files, built-in native modules and script bundles.
#include <stdint.h>

#include <map>

#include "speech/engine_host.h"
#include "speech/third/luabin/luabin.h"

namespace {

class EngineLoader : public EngineTest {};

// opt 1 evaluates "return <buf>" in the engine state and answers its value
// as text, so a test can ask the state anything.
const char kEval[] =
    "function orlix_opt(opt, buf)\n"
    "  local f = assert(loadstring('return ' .. buf:gsub('%z.*', '')))\n"
    "  return tostring(f())\n"
    "end\n";

std::string Eval(const OrlixApi &api, orlix_engine *e, const std::string &expr) {
  std::vector<char> buf(4096, 0);
  std::copy(expr.begin(), expr.end(), buf.begin());
  int n = api.opt(e, 1, buf.data(), static_cast<int>(buf.size()));
  return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

TEST_F(EngineLoader, ScriptFilesAndBuiltinsAreFoundByName) {
  Put("orlix.lua", MainScript(kEval));
  Put("a/b.lua", "return { name = 'a.b from file' }");
  orlix_engine *e = api().create(Cfg().c_str());
  ASSERT_NE(e, nullptr);
  struct Case {
    const char *expr;
    const char *value;
  };
  const Case cases[] = {
      {"require('a.b').name", "a.b from file"},
      {"luabinPath", "nil"},
      {"package.cpath", ""},
      {"require('bit').band(6, 3)", "2"},
      {"require('orlfs').attributes('/tmp').mode", "directory"},
      {"(function() require('orlfs') return tostring(lfs) .. type(orlfs) end)()", "niltable"},
      {"require('util').version()", "2.9.4"},
      {"require('util').get_version()", "{\"version\": \"2.9.4\"}"},
      {"#require('util').gettime()", "24"},
      {"type(require('clog').log)", "function"},
      {"require('tovu').md5('abc')", "900150983cd24fb0d6963f7d28e17f72"},
      {"type(require('tovu').socket.tcp()) .. type(require('audioenc').new)", "tablefunction"},
      {"type(jit) .. type(utf8)", "nilnil"},
  };
  for (const Case &c : cases) EXPECT_EQ(Eval(api(), e, c.expr), c.value) << c.expr;
  EXPECT_EQ(Eval(api(), e, "package.path"), dir_ + "/?.lua");
  EXPECT_EQ(api().destroy(e), 0);
}

TEST_F(EngineLoader, ScriptFileShadowsBuiltinModule) {
  Put("orlix.lua", MainScript(kEval));
  Put("bit.lua", "return { shadow = 'bit from file' }");
  Put("wakeup.lua", "return { shadow = 'wakeup from file' }");
  orlix_engine *e = api().create(Cfg().c_str());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Eval(api(), e, "require('bit').shadow"), "bit from file");
  EXPECT_EQ(Eval(api(), e, "require('wakeup').shadow"), "wakeup from file");
  EXPECT_EQ(Eval(api(), e, "require('util').version()"), "2.9.4");
  EXPECT_EQ(api().destroy(e), 0);
}

TEST_F(EngineLoader, UnknownModuleNamesItselfInTheError) {
  Put("orlix.lua", MainScript("function orlix_new() require 'no.such_mod' end"));
  std::string log = dir_ + "/log.txt";
  EXPECT_EQ(api().create(Cfg(log).c_str()), nullptr);
  std::string text = Slurp(log);
  EXPECT_NE(text.find("orlix_new() Error: "), std::string::npos) << text;
  EXPECT_NE(text.find("module 'no.such_mod' not found"), std::string::npos) << text;
  EXPECT_NE(text.find("/no/such_mod.lua"), std::string::npos);
  EXPECT_NE(text.find("open lub error"), std::string::npos);
}

TEST_F(EngineLoader, MissingScriptPlaceIsReported) {
  std::string log = dir_ + "/log.txt";
  std::string cfg = "{\"luaPath\":\"" + dir_ + "/absent\",\"prof\":{\"enable\":1,\"output\":\"" + log + "\"}}";
  EXPECT_EQ(api().create(cfg.c_str()), nullptr);
  EXPECT_NE(Slurp(log).find("src/libs/olx_loader#"), std::string::npos);
  EXPECT_NE(Slurp(log).find("util_load_lub() open luabin failed, module:orlix"), std::string::npos);
}

// Writes bundles the way the reader expects: complemented prehead, an
// enciphered module table and enciphered stored packets.
class BundleWriter {
 public:
  void Add(const std::string &path, const std::string &chunk) { modules_.push_back({path, chunk}); }
  std::string Build() const {
    std::string blocks, table;
    for (const auto &m : modules_) {
      std::string block = Encode(m.second);
      table += m.first + "=" + Base255(static_cast<uint32_t>(block.size())) +
               Base255(static_cast<uint32_t>(blocks.size())) + static_cast<char>(Xor(block)) + '\0';
      blocks += block;
    }
    std::string header = Encode(table);
    header += static_cast<char>(Xor(header));
    std::string pre(20, '\0');
    pre.replace(6, 4, Base255(static_cast<uint32_t>(header.size())));
    pre.replace(10, 4, Base255(static_cast<uint32_t>(modules_.size())));
    pre[19] = static_cast<char>(Xor(pre.substr(0, 19)));
    for (char &c : pre) c = static_cast<char>(~c);
    return pre + header + blocks;
  }

 private:
  static std::string Base255(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i, v /= 255) s += static_cast<char>(v % 255);
    return s;
  }
  static uint8_t Xor(const std::string &s) {
    uint8_t x = 0;
    for (char c : s) x ^= static_cast<uint8_t>(c);
    return x;
  }
  // A stored packet with a 9-byte header, then XXTEA with the plain length
  // as the last word.
  static std::string Encode(const std::string &chunk) {
    std::string plain(1, '\x02');
    for (uint32_t v : {static_cast<uint32_t>(chunk.size() + 9), static_cast<uint32_t>(chunk.size())})
      for (int i = 0; i < 4; ++i) plain += static_cast<char>((v >> (8 * i)) & 0xff);
    plain += chunk;
    size_t k = (plain.size() + 3) / 4 + 1;
    std::vector<uint32_t> w(k, 0);
    for (size_t i = 0; i < plain.size(); ++i) w[i / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(plain[i])) << (8 * (i % 4));
    w[k - 1] = static_cast<uint32_t>(plain.size());
    const char *key_text = ORLIX_LUABIN_KEY;
    uint32_t key[4];
    for (int i = 0; i < 4; ++i) {
      key[i] = 0;
      for (int j = 0; j < 4; ++j) key[i] |= static_cast<uint32_t>(static_cast<uint8_t>(key_text[4 * i + j])) << (8 * j);
    }
    uint32_t n = static_cast<uint32_t>(k), rounds = 6 + 52 / n, sum = 0, z = w[n - 1], y;
    while (rounds-- > 0) {
      sum += 0x9e3779b9u;
      uint32_t e = (sum >> 2) & 3, p;
      for (p = 0; p < n - 1; ++p) {
        y = w[p + 1];
        z = w[p] += (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
      }
      y = w[0];
      z = w[n - 1] += (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
    }
    std::string out;
    for (uint32_t v : w)
      for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
  }
  std::vector<std::pair<std::string, std::string>> modules_;
};

TEST_F(EngineLoader, MainModuleAndRequiresComeFromABundle) {
  BundleWriter w;
  w.Add("orlix", MainScript(kEval));
  w.Add("a/b/init", "return { name = 'a.b init' }");
  w.Add("a/b", "return { name = 'a.b plain' }");
  w.Add("c", "return { name = 'c' }");
  std::string bundle = Put("scripts.lub", w.Build());
  std::string cfg = "{\"luaPath\":\"" + bundle + "\"}";
  orlix_engine *e = api().create(cfg.c_str());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Eval(api(), e, "luabinPath"), bundle);
  EXPECT_EQ(Eval(api(), e, "require('a.b').name"), "a.b init");  // listed first
  EXPECT_EQ(Eval(api(), e, "require('c').name"), "c");
  EXPECT_EQ(Eval(api(), e, "select(2, pcall(require, 'd')):find('open lub error', 1, true) ~= nil"), "true");
  EXPECT_EQ(api().destroy(e), 0);
}

TEST_F(EngineLoader, DamagedBundleIsRefusedWithItsReason) {
  BundleWriter w;
  w.Add("orlix", MainScript(""));
  std::string good = w.Build();
  struct Case {
    const char *name;
    size_t offset;  // byte to flip
    const char *log_text;
  };
  const Case cases[] = {
      {"prehead", 3, " prehead bcc failed."},
      {"header", 25, " header bcc failed. bcc: "},
      {"module block", good.size() - 2, " get data error."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = good;
    bad[c.offset] = static_cast<char>(bad[c.offset] ^ 0x5a);
    std::string bundle = Put("bad.lub", bad);
    std::string log = dir_ + "/log.txt";
    std::string cfg = "{\"luaPath\":\"" + bundle + "\",\"prof\":{\"enable\":1,\"output\":\"" + log + "\"}}";
    EXPECT_EQ(api().create(cfg.c_str()), nullptr);
    EXPECT_NE(Slurp(log).find(c.log_text), std::string::npos) << Slurp(log);
    EXPECT_NE(Slurp(log).find(" orlix_new ret : -1"), std::string::npos);
  }
}

TEST(LuabinReader, LooksUpOnlyNamesThatFit) {
  int len = -1;
  EXPECT_EQ(luabin_tolua(nullptr, "a", &len), nullptr);
  EXPECT_EQ(luabin_tolua("/tmp", nullptr, &len), nullptr);
  EXPECT_EQ(luabin_tolua("/tmp", std::string(27, 'm').c_str(), &len), nullptr);
  EXPECT_EQ(luabin_tolua("/tmp", "a", &len), nullptr);  // a directory holds no bundle header
  EXPECT_EQ(len, -1);
}

}  // namespace
