// Script loading: script files, built-in native modules and script bundles.
#include <stdint.h>

#include <map>

#include "speech/engine_host.h"
#include "speech/third/luabin/luabin.h"
#include "speech/third/luabin/luabin_codec.h"
#include "speech/third/luabin/luabin_writer.h"

namespace {

// Checks where the engine finds Lua modules: script files in a folder, native modules built into
// the library, and packed bundles. Most engine tests load a main script that evaluates any
// expression sent through orlix_opt, so that Eval can ask the running state what require returned.
// Bundles are built in memory with the project's own writer, saved to the scratch folder and named
// as luaPath. The closing tests call the codec and the bundle reader directly, without an engine.
class EngineLoader : public EngineTest {};

// opt 1 evaluates "return <buf>" in the engine state and answers its value
// as text, so a test can ask the state anything.
const char kEval[] =
    "function orlix_opt(opt, buf)\n"
    "  local f = assert(loadstring('return ' .. buf:gsub('%z.*', '')))\n"
    "  return tostring(f())\n"
    "end\n";

// The zeroed buffer carries the expression in and the answer out; the script cuts the input at its
// first NUL before compiling it. expr must be shorter than 4096 bytes. A script error gives a
// negative result, which comes back as an empty string, while a nil value comes back as "nil".
std::string Eval(const OrlixApi &api, orlix_engine *e, const std::string &expr) {
  std::vector<char> buf(4096, 0);
  std::copy(expr.begin(), expr.end(), buf.begin());
  int n = api.opt(e, 1, buf.data(), static_cast<int>(buf.size()));
  return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

TEST_F(EngineLoader, ScriptFilesAndBuiltinsAreFoundByName) {
  Put("orlix.lua", MainScript(kEval));
  // A dot in a module name becomes a folder separator, so this file answers to 'a.b' under the
  // pattern "<folder>/?.lua".
  Put("a/b.lua", "return { name = 'a.b from file' }");
  orlix_engine *e = api().create(Cfg().c_str());
  ASSERT_NE(e, nullptr);
  struct Case {
    const char *expr;
    const char *value;
  };
  // With a plain folder luabinPath stays nil, as it is set for bundles. The bit case is 110 and
  // 011 in binary, giving 010. The lfs case is wrapped in a function because it needs a statement
  // before its return, and it shows that loading orlfs sets the global orlfs but not lfs.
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
  // Kept out of the table because the expected value depends on this run's scratch folder.
  EXPECT_EQ(Eval(api(), e, "package.path"), dir_ + "/?.lua");
  EXPECT_EQ(api().destroy(e), 0);
}

// Files are searched before built-ins, so a script folder can replace a native module by name.
TEST_F(EngineLoader, ScriptFileShadowsBuiltinModule) {
  Put("orlix.lua", MainScript(kEval));
  Put("bit.lua", "return { shadow = 'bit from file' }");
  Put("wakeup.lua", "return { shadow = 'wakeup from file' }");
  orlix_engine *e = api().create(Cfg().c_str());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Eval(api(), e, "require('bit').shadow"), "bit from file");
  EXPECT_EQ(Eval(api(), e, "require('wakeup').shadow"), "wakeup from file");
  // No util.lua was written, so the built-in still answers: shadowing works name by name.
  EXPECT_EQ(Eval(api(), e, "require('util').version()"), "2.9.4");
  EXPECT_EQ(api().destroy(e), 0);
}

// The require runs inside orlix_new, so its failure becomes a raised error and a null engine. The
// message has to show the traces of the search: the file path tried, with the dot turned into a
// slash, and the failed bundle lookup.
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
  // Spelled out by hand because Cfg names the scratch folder itself, which exists.
  std::string cfg = "{\"luaPath\":\"" + dir_ + "/absent\",\"prof\":{\"enable\":1,\"output\":\"" + log + "\"}}";
  EXPECT_EQ(api().create(cfg.c_str()), nullptr);
  EXPECT_NE(Slurp(log).find("src/libs/olx_loader#"), std::string::npos);
  EXPECT_NE(Slurp(log).find("util_load_lub() open luabin failed, module:orlix"), std::string::npos);
}

// Bundles made by the project's writer, under the default key unless told.
class BundleWriter {
 public:
  // Modules are handed to the writer in the order they were added, and the order matters when two
  // names answer the same require.
  void Add(const std::string &path, const std::string &chunk) { modules_.push_back({path, chunk}); }
  // A failed build is recorded as a test failure with the writer's message and does not stop the
  // test.
  std::string Build(const char *key = LUABIN_DEFAULT_KEY) const {
    std::string out, error;
    EXPECT_TRUE(luabin_build(modules_, key, &out, &error)) << error;
    return out;
  }

 private:
  std::vector<luabin_module> modules_;
};

// Both a/b/init and a/b can answer require('a.b'). The init entry is added first and wins, so the
// position in the bundle decides and not the form of the name.
TEST_F(EngineLoader, MainModuleAndRequiresComeFromABundle) {
  BundleWriter w;
  w.Add("orlix", MainScript(kEval));
  w.Add("a/b/init", "return { name = 'a.b init' }");
  w.Add("a/b", "return { name = 'a.b plain' }");
  w.Add("c", "return { name = 'c' }");
  std::string bundle = Put("scripts.lub", w.Build());
  // luaPath names the bundle file itself here, not a folder.
  std::string cfg = "{\"luaPath\":\"" + bundle + "\"}";
  orlix_engine *e = api().create(cfg.c_str());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Eval(api(), e, "luabinPath"), bundle);
  EXPECT_EQ(Eval(api(), e, "require('a.b').name"), "a.b init");  // listed first
  EXPECT_EQ(Eval(api(), e, "require('c').name"), "c");
  // pcall turns the failed require into a message, select(2, ...) picks that message, and the true
  // argument makes find search for plain text instead of a pattern.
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
      // The tag over the whole bundle is checked before any block is decoded.
      {"module block", good.size() - 2, " bundle tag check failed."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Every round starts from a fresh copy, so exactly one byte is wrong at a time and the logged
    // reason belongs to that byte.
    std::string bad = good;
    // XOR with a non-zero mask always changes the byte, whatever it held before.
    bad[c.offset] = static_cast<char>(bad[c.offset] ^ 0x5a);
    std::string bundle = Put("bad.lub", bad);
    std::string log = dir_ + "/log.txt";
    std::string cfg = "{\"luaPath\":\"" + bundle + "\",\"prof\":{\"enable\":1,\"output\":\"" + log + "\"}}";
    EXPECT_EQ(api().create(cfg.c_str()), nullptr);
    EXPECT_NE(Slurp(log).find(c.log_text), std::string::npos) << Slurp(log);
    // Whatever the reason, creation ends with the same -1; only the line before it tells the
    // damaged parts apart.
    EXPECT_NE(Slurp(log).find(" orlix_new ret : -1"), std::string::npos);
  }
}

TEST_F(EngineLoader, BundleKeyComesFromTheConfiguration) {
  // 32 characters long, in contrast to the 5 of the unusable key below.
  const char kOther[] = "0123456789abcdefghijklmnopqrstuv";
  BundleWriter w;
  w.Add("orlix", MainScript(kEval));
  w.Add("m", "return 'from the bundle'");
  std::string bundle = Put("keyed.lub", w.Build(kOther));
  std::string log = dir_ + "/log.txt";
  std::string prof = ",\"prof\":{\"enable\":1,\"output\":\"" + log + "\"}";
  struct Case {
    const char *key_item;
    bool opens;
  };
  const Case cases[] = {
      {"", false},                                                    // default key
      {",\"luabinKey\":\"0123456789abcdefghijklmnopqrstuv\"", true},  // the bundle's key
      {",\"luabinKey\":\"short\"", false},                          // unusable: default key
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key_item);
    // key_item and prof each bring their own leading comma, so an empty key_item still leaves
    // valid JSON.
    std::string cfg = "{\"luaPath\":\"" + bundle + "\"" + c.key_item + prof + "}";
    orlix_engine *e = api().create(cfg.c_str());
    EXPECT_EQ(e != nullptr, c.opens);
    if (e != nullptr) {
      // Reading a second module shows that the configured key also serves a later require, not
      // just the main script.
      EXPECT_EQ(Eval(api(), e, "require('m')"), "from the bundle");
      EXPECT_EQ(api().destroy(e), 0);
    }
  }
  EXPECT_EQ(Slurp(log).find(kOther), std::string::npos);  // the key is never logged
}

TEST(LuabinCodec, PacketsRoundTripAndBadOnesAreRefused) {
  std::string text;
  // The two remainders repeat together after 97 * 13 = 1261 lines, so 3000 lines contain long
  // repeats for the packer to find.
  for (int i = 0; i < 3000; ++i) text += "local x" + std::to_string(i % 97) + " = " + std::to_string(i * 7 % 13) + "\n";
  std::string noise;
  for (uint32_t i = 0, x = 2463534242u; i < 5000; ++i) {  // xorshift: nothing to pack
    // The fixed seed makes the noise the same in each run, so the expectation that it stays
    // unpacked cannot vary.
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    noise += static_cast<char>(x >> 24);
  }
  for (const std::string &in : {text, noise, std::string("a"), std::string(100000, 'z')}) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(in.data());
    std::vector<uint8_t> packet = luabin_pack(p, in.size());
    std::vector<uint8_t> back;
    ASSERT_TRUE(luabin_unpack(packet.data(), packet.size(), &back)) << in.size();
    EXPECT_EQ(std::string(back.begin(), back.end()), in);
    // Bit 0 of the first byte marks packed content: set for the repetitive text and the run of
    // 'z', clear for the noise and the single character.
    EXPECT_EQ(packet[0] & 1, in.size() > 1000 && in != noise ? 1 : 0) << in.size();
    std::vector<uint8_t> block = luabin_encode_block(p, in.size(), LUABIN_DEFAULT_KEY);
    ASSERT_TRUE(luabin_decode_block(block.data(), block.size(), LUABIN_DEFAULT_KEY, &back));
    EXPECT_EQ(std::string(back.begin(), back.end()), in);
    // A wrong key must be reported as a failure, not answered with garbled output.
    EXPECT_FALSE(luabin_decode_block(block.data(), block.size(), "0123456789abcdefghijklmnopqrstuv", &back));
  }
  std::vector<uint8_t> packet = luabin_pack(reinterpret_cast<const uint8_t *>(text.data()), text.size());
  std::vector<uint8_t> back;
  EXPECT_FALSE(luabin_unpack(packet.data(), packet.size() / 2, &back));  // cut short
  packet[9] = 0xff;  // the first control word now claims a match before any output
  EXPECT_FALSE(luabin_unpack(packet.data(), packet.size(), &back));
  const uint8_t digits[4] = {1, 1, 0, 0};
  // Digits run from the least significant up in base 255: 1 + 1 * 255 = 256.
  EXPECT_EQ(luabin_base255(digits), 256u);
}

TEST(LuabinReader, LooksUpOnlyNamesThatFit) {
  int len = -1;
  EXPECT_EQ(luabin_tolua(nullptr, "a", &len), nullptr);
  EXPECT_EQ(luabin_tolua("/tmp", nullptr, &len), nullptr);
  // A 27-character module name is refused as too long, before the path could matter.
  EXPECT_EQ(luabin_tolua("/tmp", std::string(27, 'm').c_str(), &len), nullptr);
  EXPECT_EQ(luabin_tolua("/tmp", "a", &len), nullptr);  // a directory holds no bundle header
  // No failed lookup may touch the length, so it still holds the value set at the start.
  EXPECT_EQ(len, -1);
}

}  // namespace
