// The scripts' wake-up module on the tone model: one delivered result per
// run, audio held back after it, the status-0 text at a stop without a
// result, argument checks and the boundary report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/lua_runner.h"
#include "speech/wakeup_fixture.h"

namespace {

using wakeuptest::TonePack;

// A script state with one wake-up object `w` on the pack; every callback
// appends "number|text without its final NUL|kind|NUL count" to `got`.
struct Module {
  LuaRunner lua;
  explicit Module(const std::string &pack, int boundary = 0) {
    const std::string cfg = "{\"native\":{\"cn.wakeup\":{\"resBinPath\":\"" + pack +
                            "\",\"useOutputBoundary\":" + std::to_string(boundary) + "}}}";
    EXPECT_EQ(lua.Run("wakeup = require 'wakeup'\n"
                      "got = {}\n"
                      "w = wakeup.new('" + cfg + "', function(n, text, kind)\n"
                      "  local _, nul = text:gsub('%z', '')\n"
                      "  got[#got + 1] = n .. '|' .. text:gsub('%z$', '') .. '|' .. kind .. '|' .. nul\n"
                      "end)\n"
                      "return w ~= nil"),
              "true");
  }
  // Feeds a WAV file's PCM in pieces of the given size; the feed results
  // joined.
  std::string Feed(const std::string &wav, int piece = 3200) {
    const std::string n = std::to_string(piece);
    return lua.Run("local f = io.open('" + wav + "', 'rb'); local pcm = f:read('*a'):sub(45); f:close()\n"
                   "local r = {}\n"
                   "for at = 1, #pcm, " + n + " do r[#r + 1] = tostring(w:feed(pcm:sub(at, at + " + n +
                   " - 1))) end\n"
                   "return table.concat(r, ','):match('^true[true,]*$') and 'true' or table.concat(r, ',')");
  }
  std::string Got() { return lua.Run("return table.concat(got, '\\n')"); }
  std::string Count() { return lua.Run("return #got"); }
};

TEST(WakeupModule, OneResultPerRunThenAudioIsHeldBack) {
  TonePack pack;
  Module m(pack.Path());
  const std::string word = pack.Wav("sil:0.5,do,mi,so,sil:0.5");
  EXPECT_EQ(m.lua.Run("return w:start('{\"request\":{\"env\":\"\"}}')"), "true");
  EXPECT_EQ(m.Feed(word), "true");
  const std::string got = m.Got();
  EXPECT_EQ(got.substr(0, 2), "0|") << got;
  EXPECT_NE(got.find("\"status\":1,\"wakeupWord\":\"do mi so\""), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.size() - 21), "|result.json.wakeup|1") << got;
  // A second wake word and the stop reach nothing until the next start.
  EXPECT_EQ(m.Feed(word), "true");
  EXPECT_EQ(m.lua.Run("return w:stop()"), "true");
  EXPECT_EQ(m.lua.Run("return w:cancel()"), "true");
  EXPECT_EQ(m.Feed(word), "true");
  EXPECT_EQ(m.Count(), "1");
  EXPECT_EQ(m.lua.Run("return w:start('{\"request\":{}}')"), "true");
  EXPECT_EQ(m.Feed(word), "true");
  EXPECT_EQ(m.Count(), "2");
}

// The engine reports every word of a block, so one long feed of three
// words used to deliver three results in one run; pieces of 100 ms gave one.
// A run delivers its first result only, whatever the size of the feeds.
TEST(WakeupModule, OneResultPerRunWhateverTheFeedSize) {
  TonePack pack;
  const std::string words = pack.Wav("sil:0.5,do,mi,so,sil:0.5,do,mi,so,sil:0.5,do,mi,so,sil:0.5");
  std::string first;
  for (int piece : {3200, 1 << 30}) {
    SCOPED_TRACE(piece);
    Module m(pack.Path());
    EXPECT_EQ(m.lua.Run("return w:start('{\"request\":{\"env\":\"\"}}')"), "true");
    EXPECT_EQ(m.Feed(words, piece), "true");
    EXPECT_EQ(m.lua.Run("return w:stop()"), "true");
    EXPECT_EQ(m.Count(), "1");
    if (first.empty()) first = m.Got();
    EXPECT_EQ(m.Got(), first);
  }
}

// The host learns that a run without a wake word is over: the engine's
// status-0 text of the stop is delivered (once).
TEST(WakeupModule, StopWithoutAResultDeliversTheStatusZeroText) {
  TonePack pack;
  Module m(pack.Path());
  EXPECT_EQ(m.lua.Run("return w:start('{\"request\":{\"env\":\"\"}}')"), "true");
  EXPECT_EQ(m.Feed(pack.Wav("sil:1,noise:1")), "true");
  EXPECT_EQ(m.Count(), "0");
  EXPECT_EQ(m.lua.Run("return w:stop()"), "true");
  EXPECT_EQ(m.Got(),
            "0|{\"version\":\"tone.1\",\"lib_version\":\"1.4.6\",\"vad_version\":\"tone-vad.1\",\"status\":0,"
            "\"words\":{\"do mi so\":0.5000}}|result.json.wakeup|1");
  EXPECT_EQ(m.lua.Run("return w:stop()"), "true");
  EXPECT_EQ(m.Count(), "1");
}

TEST(WakeupModule, BoundaryModeDeliversTheBoundaryReport) {
  TonePack pack("s/thresh=0.5;/thresh=0.5;use_output_boundary=1;/");
  Module m(pack.Path(), 1);
  EXPECT_EQ(m.lua.Run("return w:start('{\"request\":{\"env\":\"\"}}')"), "true");
  EXPECT_EQ(m.Feed(pack.Wav("sil:0.5,do,mi,so,sil:0.5")), "true");
  EXPECT_EQ(m.Count(), "1");
  EXPECT_NE(m.Got().find("\"status\":2,"), std::string::npos) << m.Got();
}

TEST(WakeupModule, RefusalsAndArgumentChecks) {
  TonePack pack;
  Module m(pack.Path());
  EXPECT_EQ(m.lua.Run("return wakeup.version()"), "wakeup core version: 0.0.1");
  EXPECT_EQ(m.lua.Run("return tostring(w):match('^wakeup core: 0x%x+$') ~= nil"), "true");
  EXPECT_EQ(m.lua.Run("return w:start('nope')"), "false|wakeup param is not json string");
  EXPECT_EQ(m.lua.Run("return w:start('{}')"), "false|no 'request' field in wakeup param");
  EXPECT_EQ(m.lua.Run("return w:feed(5)"), "false|wakeup is NULL or data is NULL");
  EXPECT_NE(m.lua.Run("return w.feed({}, 'x')").find("bad argument #1"), std::string::npos);
  for (const std::string &cfg : std::vector<std::string>{"{}", "{\"native\":{\"cn.wakeup\":{}}}",
                                "{\"native\":{\"cn.wakeup\":{\"resBinPath\":\"" + pack.dir / "none.bin" + "\"}}}",
                                "{\"native\":{\"cn.wakeup\":{\"resBinPath\":\"" + pack.dir / "res" + "\"}}}"})
    EXPECT_EQ(m.lua.Run("return wakeup.new('" + cfg + "', function() end)"), "nil") << cfg;
  // A collected object's methods no longer reach an engine.
  EXPECT_EQ(m.lua.Run("local o = w; w = nil; getmetatable(o).__gc(o); return o:feed('ab')"),
            "false|wakeup is NULL or data is NULL");
}

}  // namespace
