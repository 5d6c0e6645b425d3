// The exported engine interface, driven through liborlix.so as a host would.
#include <string.h>

#include <cstdint>

#include "speech/src/libs/olx_engine.h"
#include "speech/engine_host.h"

namespace {

// Runs the engine's exported functions against small Lua scripts and checks the codes, texts and
// buffers that a host gets back. A test writes orlix.lua into its scratch folder before it creates
// an engine, because creation loads that file from the folder named in the configuration.
// MainScript puts the test's text after its default functions, so a redefinition there wins.
// Values held in Lua globals are read back through orlix_opt, which serves as the window into the
// script's state. The last test needs no engine and calls the pointer-text conversions directly.
class EngineInterface : public EngineTest {};

TEST_F(EngineInterface, CreationSucceedsOnlyWhenTheScriptsAgree) {
  struct Case {
    const char *name;
    std::string main;  // contents of orlix.lua; nullptr-like "" means no file
    bool created;
    const char *log_text;
  };
  // A script accepts creation by returning nothing, 0 or text that reads as 0; a return of 5, a
  // raised error or a missing orlix_new refuses it. Each refusal leaves its own wording in the
  // log, so the text tells a file that cannot be parsed from one that fails while running.
  const Case cases[] = {
      {"returns nothing", MainScript("function orlix_new() end"), true, " orlix_new ret : 0"},
      {"returns numeric text", MainScript("function orlix_new() return '0' end"), true, "ret : 0"},
      {"returns non-zero", MainScript("function orlix_new() return 5 end"), false, " orlix_new ret : 5"},
      {"raises", MainScript("function orlix_new() error('bad cfg') end"), false, " Error: "},
      {"no script function", "x = 1", false, " orlix_new ret : -10006"},
      {"empty main file", "", false, " call error: "},
      {"syntax error", "function (", false, " local file error, orlix!"},
      {"main raises", "error('top level')", false, " call error: "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string log = dir_ + "/log.txt";
    // Each round overwrites the same script, so it has to be written before the create call below.
    Put("orlix.lua", c.main);
    orlix_engine *e = api().create(Cfg(log).c_str());
    EXPECT_EQ(e != nullptr, c.created);
    // In the refused cases e is null, and deleting null answers 0, so both outcomes can share this
    // line.
    EXPECT_EQ(api().destroy(e), 0);
    EXPECT_NE(Slurp(log).find(c.log_text), std::string::npos) << Slurp(log);
  }
}

TEST_F(EngineInterface, BadConfigurationGivesNullAndReleasesTheLog) {
  Put("orlix.lua", MainScript(""));
  std::string first = dir_ + "/first.txt";
  // Not JSON: nothing at all happens, the log is not even opened.
  EXPECT_EQ(api().create("{not json"), nullptr);
  // Null is refused in the same way as text that is not JSON.
  EXPECT_EQ(api().create(nullptr), nullptr);
  // Without luaPath, or with a luaPath that is not a text: -1 is logged.
  std::string prof = "\"prof\":{\"enable\":1,\"output\":\"" + first + "\"}";
  // The configuration holds a valid prof and nothing else, so the log is already open when the
  // missing luaPath is noticed.
  EXPECT_EQ(api().create(("{" + prof + "}").c_str()), nullptr);
  EXPECT_NE(Slurp(first).find(" orlix_new ret : -1"), std::string::npos);
  // The failed creations gave their log references back, so the next first
  // engine configures the log afresh.
  std::string second = dir_ + "/second.txt";
  EXPECT_EQ(api().create(("{\"luaPath\":7,\"prof\":{\"enable\":1,\"output\":\"" + second + "\"}}").c_str()),
            nullptr);
  // Finding the line in second.txt proves the release: had the earlier failure kept its reference,
  // the first sink would still be in use and this file would not exist.
  EXPECT_NE(Slurp(second).find(" orlix_new ret : -1"), std::string::npos);
  std::string text = Slurp(first);
  // The inner find gives the first match and the outer one starts a character later, so npos means
  // that first.txt holds exactly one such line.
  EXPECT_EQ(text.find("ret : -1", text.find("ret : -1") + 1), std::string::npos) << text;
}

// The script counts its own starts and orlix_opt reports the count, which shows whether a refused
// call got as far as Lua.
TEST_F(EngineInterface, StartChecksArgumentsBeforeTheScriptRuns) {
  Put("orlix.lua", MainScript("starts = 0\n"
                              "function orlix_start(cb, usr, p) starts = starts + 1 return 'rid' end\n"
                              "function orlix_opt() return tostring(starts) end"));
  orlix_engine *e = api().create(Cfg().c_str());
  ASSERT_NE(e, nullptr);
  Recorder rec;
  char id[64] = "untouched";
  // Each of the four calls spoils one argument and keeps the others valid, so a single missing
  // check would show up as a result other than -1.
  EXPECT_EQ(api().start(nullptr, "{}", id, Recorder::Callback, &rec), -1);
  EXPECT_EQ(api().start(e, nullptr, id, Recorder::Callback, &rec), -1);
  EXPECT_EQ(api().start(e, "{}", nullptr, Recorder::Callback, &rec), -1);
  EXPECT_EQ(api().start(e, "{}", id, nullptr, &rec), -1);
  EXPECT_STREQ(id, "untouched");
  // Still "0" after four refused calls: they were turned away before orlix_start ran.
  EXPECT_EQ(Opt(e), "0");
  // Null user data is legal, unlike a null callback, because the engine merely hands it back to
  // the host.
  EXPECT_EQ(api().start(e, "{}", id, Recorder::Callback, nullptr), 0);
  EXPECT_EQ(Opt(e), "1");
  EXPECT_EQ(api().destroy(e), 0);
}

TEST_F(EngineInterface, StartResultSetsTheRecordId) {
  struct Case {
    const char *ret;
    int result;
    std::string id;  // expected field contents afterwards
  };
  const std::string seventy(70, 'r');
  // Both the number -1 and the text '-1' mean failure and leave the field alone. Other numbers
  // become text, so 42 gives "42", while a table or nil counts as success without an id. Seventy
  // characters are cut to 63, which leaves room for the terminator in the 64-byte field.
  const Case cases[] = {
      {"'turn-7'", 0, "turn-7"},
      {"'-1'", -1, "untouched"},
      {"-1", -1, "untouched"},
      {"42", 0, "42"},
      {"string.rep('r', 70)", 0, seventy.substr(0, 63)},
      {"{}", 0, "untouched"},
      {"nil", 0, "untouched"},
      {"error('no turn')", -10007, "untouched"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ret);
    Put("orlix.lua", MainScript(std::string("function orlix_start() return ") + c.ret + " end"));
    orlix_engine *e = api().create(Cfg().c_str());
    ASSERT_NE(e, nullptr);
    char id[64];
    // Filling with 'x' removes stray zero bytes, so the 70-character case reads back as 63
    // characters only if the engine itself writes a terminator at id[63].
    memset(id, 'x', sizeof id);
    strcpy(id, "untouched");
    EXPECT_EQ(api().start(e, "{}", id, Recorder::Callback, nullptr), c.result);
    EXPECT_EQ(std::string(id), c.id);
    EXPECT_EQ(api().destroy(e), 0);
  }
}

// The script keeps its arguments in globals: E is the engine text, S the state text, U the user
// data and P the parameters. Its orlix_new returns nothing, which counts as success.
TEST_F(EngineInterface, ScriptsGetPointerTextsThatDecodeToTheHostPointers) {
  Put("orlix.lua", MainScript("function orlix_new(cfg, state, engine) E = engine S = state end\n"
                              "function orlix_start(cb, usr, p) U = usr P = p return 'r' end\n"
                              "function orlix_opt(opt) if opt == 1 then return E elseif opt == 2 then return '[' .. U .. ']' "
                              "elseif opt == 3 then return P else return S end end"));
  orlix_engine *e = api().create(Cfg().c_str());
  ASSERT_NE(e, nullptr);
  // The engine text is a decimal number with its digits reversed, so it must be decoded before it
  // can be compared with e.
  EXPECT_EQ(olx_ptr_from_text(Opt(e, 1).c_str(), Opt(e, 1).size()), reinterpret_cast<uintptr_t>(e));
  EXPECT_EQ(Opt(e, 0).substr(0, 2), "0x");  // the "%p" text of the Lua state
  char id[64];
  EXPECT_EQ(api().start(e, "{\"request\":{}}", id, Recorder::Callback, nullptr), 0);
  // The script adds the brackets so that an empty U can be told from a failed call, since Opt
  // answers an empty string for both. A nil U would raise in the concatenation.
  EXPECT_EQ(Opt(e, 2), "[]");  // NULL user data travels as the empty text
  EXPECT_EQ(Opt(e, 3), "{\"request\":{}}");
  EXPECT_EQ(api().destroy(e), 0);
}

// The script answers by name: a pcm that matches a key of its table returns that value, and other
// input returns its length plus 1000 for each NUL byte. The key none needs its own test because a
// nil entry looks the same as an absent one.
TEST_F(EngineInterface, FeedPassesTheBytesAndReturnsTheScriptInteger) {
  Put("orlix.lua", MainScript("function orlix_feed(pcm)\n"
                              "  if pcm == 'raise' then error('feed failed') end\n"
                              "  local answers = { text = '7', real = 3.9, none = nil, tbl = {}, neg = -2.5 }\n"
                              "  if answers[pcm] ~= nil or pcm == 'none' then return answers[pcm] end\n"
                              "  return #pcm + 1000 * select(2, pcm:gsub('%z', ''))\n"
                              "end"));
  orlix_engine *e = api().create(Cfg().c_str());
  ASSERT_NE(e, nullptr);
  const char binary[6] = {'a', 0, 'b', 0, 0, 'c'};
  // Worked out as 6 + 1000 * 3 = 3006; a copy that stopped at the first NUL would give 1.
  EXPECT_EQ(api().feed(e, binary, 6), 3006);  // six bytes, three of them NUL
  // A null pointer is accepted together with size 0 and reaches the script as an empty text; with
  // size 4, further down, it is refused.
  EXPECT_EQ(api().feed(e, nullptr, 0), 0);
  struct Case {
    const char *pcm;
    int result;
  };
  // Numeric text is converted, fractions are cut towards zero (3.9 gives 3, -2.5 gives -2), and
  // nil or a table counts as 0.
  for (const Case &c : {Case{"text", 7}, Case{"real", 3}, Case{"neg", -2}, Case{"none", 0}, Case{"tbl", 0},
                        Case{"raise", -10008}}) {
    SCOPED_TRACE(c.pcm);
    EXPECT_EQ(api().feed(e, c.pcm, static_cast<int>(strlen(c.pcm))), c.result);
  }
  // The engine stays usable after a script error; bad arguments never reach it.
  EXPECT_EQ(api().feed(e, "abc", 3), 3);
  EXPECT_EQ(api().feed(e, nullptr, 4), -1);
  EXPECT_EQ(api().feed(e, "abc", -1), -1);
  EXPECT_EQ(api().feed(nullptr, "abc", 3), -1);
  EXPECT_EQ(api().destroy(e), 0);
}

// Feeding once switches the script to raising for the rest of the engine's life, so the normal
// results have to be checked first.
TEST_F(EngineInterface, StopAndCancelReportScriptErrors) {
  Put("orlix.lua", MainScript("mode = 'ok'\n"
                              "function orlix_stop() if mode == 'raise' then error('x') end return 9 end\n"
                              "function orlix_cancel() if mode == 'raise' then error('x') end return 9 end\n"
                              "function orlix_feed() mode = 'raise' return 0 end"));
  orlix_engine *e = api().create(Cfg().c_str());
  ASSERT_NE(e, nullptr);
  // Unlike cancel below, stop hands the script's 9 through to the host.
  EXPECT_EQ(api().stop(e), 9);
  EXPECT_EQ(api().cancel(e), 0);  // the script's value is ignored
  // Called for its side effect on mode; an empty feed is enough to run the script function.
  api().feed(e, "", 0);
  // Stop and cancel have different error codes, so the host can tell which script function failed.
  EXPECT_EQ(api().stop(e), -10009);
  EXPECT_EQ(api().cancel(e), -10010);
  EXPECT_EQ(api().stop(nullptr), -1);
  EXPECT_EQ(api().cancel(nullptr), -1);
  EXPECT_EQ(api().destroy(e), 0);
}

TEST_F(EngineInterface, OptCopiesTheAnswerIntoTheBuffer) {
  Put("orlix.lua", MainScript("function orlix_opt(opt, buf)\n"
                              "  if opt == 1 then return 'abcdefgh' elseif opt == 2 then return 'ab'\n"
                              "  elseif opt == 3 then return '' elseif opt == 4 then return 12345\n"
                              "  elseif opt == 5 then error('opt') end\n"
                              "  return opt .. ':' .. buf\n"
                              "end"));
  orlix_engine *e = api().create(Cfg().c_str());
  ASSERT_NE(e, nullptr);
  char buf[8];
  // The '#' filler shows which bytes the engine wrote and, above all, that nothing beyond the
  // given size changed.
  auto fill = [&] { memset(buf, '#', sizeof buf); };
  fill();
  EXPECT_EQ(api().opt(e, 1, buf, 4), 4);  // longer answer: exactly size bytes, no terminator
  EXPECT_EQ(std::string(buf, 8), "abcd####");
  fill();
  EXPECT_EQ(api().opt(e, 2, buf, 6), 2);  // shorter answer: the rest of size is zeroed
  // The expected text needs an explicit length of 8, as building it from a plain C string would
  // stop at the first zero byte.
  EXPECT_EQ(std::string(buf, 8), std::string("ab\0\0\0\0##", 8));
  fill();
  EXPECT_EQ(api().opt(e, 3, buf, 8), 0);  // empty answer: buffer untouched
  EXPECT_EQ(std::string(buf, 8), "########");
  // A numeric answer is turned into text, and the result is the length of that text.
  EXPECT_EQ(api().opt(e, 4, buf, 8), 5);
  EXPECT_EQ(std::string(buf, 5), "12345");
  EXPECT_EQ(api().opt(e, 5, buf, 8), -10011);
  memcpy(buf, "in\0put", 6);
  // The full answer is "7:in\0put", 8 bytes long; 6 of them fit, which leaves "7:in\0p".
  EXPECT_EQ(api().opt(e, 7, buf, 6), 6);  // the script sees opt and all size bytes
  EXPECT_EQ(std::string(buf, 6), std::string("7:in\0p", 6));
  // Size must be positive, whatever the script would have answered.
  for (int size : {0, -1}) EXPECT_EQ(api().opt(e, 1, buf, size), -1);
  EXPECT_EQ(api().opt(e, 1, nullptr, 8), -1);
  EXPECT_EQ(api().opt(nullptr, 1, buf, 8), -1);
  EXPECT_EQ(api().destroy(e), 0);
}

TEST_F(EngineInterface, DeleteFreesTheEngineEvenWhenTheScriptRaises) {
  EXPECT_EQ(api().destroy(nullptr), 0);
  // The global keep in the script holds the proxy alive, so an ordinary garbage collection cannot
  // run its finaliser early. This file can therefore appear only when the Lua state is closed.
  std::string marker = dir_ + "/collected";
  // A native object's finaliser runs when the state closes.
  Put("orlix.lua", MainScript("local p = newproxy(true)\n"
                              "getmetatable(p).__gc = function() io.open('" + marker + "', 'w'):close() end\n"
                              "keep = p\n"
                              "function orlix_delete() error('cleanup failed') end"));
  std::string log = dir_ + "/log.txt";
  orlix_engine *e = api().create(Cfg(log).c_str());
  ASSERT_NE(e, nullptr);
  // The error code reports the failed script cleanup, but the engine is gone all the same and e
  // must not be used again.
  EXPECT_EQ(api().destroy(e), -10012);
  EXPECT_TRUE(Exists(marker));
  EXPECT_NE(Slurp(log).find("orlix_delete() Error: "), std::string::npos);
}

TEST_F(EngineInterface, CallbackReturnsBeforeFeedReturnsOnTheFeedingThread) {
  Put("orlix.lua", MainScript("function orlix_start(cb, usr) CB, USR = cb, usr return 'turn-1' end\n"
                              "function orlix_feed(pcm) util.callback(CB, USR, 'turn-1', 1, pcm) return 0 end\n"
                              "require 'util'"));
  orlix_engine *e = api().create(Cfg().c_str());
  ASSERT_NE(e, nullptr);
  Recorder rec;
  char id[64];
  ASSERT_EQ(api().start(e, "{}", id, Recorder::Callback, &rec), 0);
  // The zero bytes check that the payload travels by length and not as a C string.
  const char pcm[5] = {1, 0, 2, 0, 3};
  EXPECT_EQ(api().feed(e, pcm, 5), 0);
  // Checked straight after feed with no waiting, so a delivery queued for later would fail here.
  // The same-thread rule also lets Recorder do without a lock.
  ASSERT_EQ(rec.got.size(), 1u);
  EXPECT_EQ(rec.got[0].record_id, "turn-1");
  EXPECT_EQ(rec.got[0].type, 1);
  EXPECT_EQ(rec.got[0].size, 5);
  EXPECT_EQ(rec.got[0].data, std::string(pcm, 5));
  EXPECT_EQ(rec.got[0].thread, std::this_thread::get_id());
  EXPECT_EQ(api().destroy(e), 0);
}

// Feed uses its pcm as the key into a table of pointer pairs, each of which, apart from own,
// spoils one half of the stored pair. The entry number passes the right digits as a Lua number
// instead of text.
TEST_F(EngineInterface, CallbackOnlyReachesTheEnginesOwnCallback) {
  // Forged or stale pointer texts are refused; only the stored pair is called.
  Put("orlix.lua", MainScript("require 'util'\n"
                              "function orlix_start(cb, usr) CB, USR = cb, usr return 'r' end\n"
                              "function orlix_feed(pcm)\n"
                              "  local forged = { ['cb'] = {'8463', USR}, ['usr'] = {CB, '1'}, ['empty'] = {'', USR},\n"
                              "                   ['number'] = {tonumber(CB), USR}, ['own'] = {CB, USR} }\n"
                              "  util.callback(forged[pcm][1], forged[pcm][2], 'r', 1, pcm)\n"
                              "  return 0\n"
                              "end"));
  std::string log = dir_ + "/log.txt";
  orlix_engine *e = api().create(Cfg(log).c_str());
  ASSERT_NE(e, nullptr);
  Recorder rec;
  char id[64];
  ASSERT_EQ(api().start(e, "{}", id, Recorder::Callback, &rec), 0);
  // Feed still answers 0, so a refused callback does not raise in the script; an error would have
  // given -10008.
  for (const char *pcm : {"cb", "usr", "empty", "number"}) EXPECT_EQ(api().feed(e, pcm, static_cast<int>(strlen(pcm))), 0);
  EXPECT_TRUE(rec.got.empty());
  EXPECT_NE(Slurp(log).find("callback refused"), std::string::npos);
  // The genuine pair goes last, to show that the refusals have not disabled the callback.
  EXPECT_EQ(api().feed(e, "own", 3), 0);
  ASSERT_EQ(rec.got.size(), 1u);
  EXPECT_EQ(rec.got[0].data, "own");
  EXPECT_EQ(api().destroy(e), 0);
}

TEST(PointerText, DecodesDigitsLeastSignificantFirst) {
  // 8 + 4 * 10 + 6 * 100 + 3 * 1000 = 3648.
  EXPECT_EQ(olx_ptr_from_text("8463", 4), 3648u);
  EXPECT_EQ(olx_ptr_from_text("", 0), 0u);
  EXPECT_EQ(olx_ptr_from_text(nullptr, 0), 0u);
  // A 32-bit device's pointer 0x80000000 as its sign-extended 20-digit text.
  const std::string forward = "18446744071562067968";
  const std::string text(forward.rbegin(), forward.rend());
  // The text stands for 2^64 - 2^31; the cast keeps the low 32 bits, which are the device's
  // original pointer.
  EXPECT_EQ(static_cast<uint32_t>(olx_ptr_from_text(text.c_str(), text.size())), 0x80000000u);
  // The values cover a single digit, a set bit 31, the top of the range, a sign-extended address
  // and a typical 64-bit one. The last does not fit a 32-bit uintptr_t, and the braces reject
  // narrowing, so this list needs a 64-bit build.
  for (uintptr_t value : {uintptr_t{1}, uintptr_t{0x80000000u}, ~uintptr_t{0} - 5,
                          static_cast<uintptr_t>(intptr_t{-2147483647 - 1}), uintptr_t{0x7fff12345678u}}) {
    char out[OLX_PTR_TEXT_SIZE];
    olx_ptr_to_text(reinterpret_cast<const void *>(value), out);
    EXPECT_EQ(olx_ptr_from_text(out, strlen(out)), value) << out;
  }
  char zero[OLX_PTR_TEXT_SIZE];
  olx_ptr_to_text(nullptr, zero);
  // Null becomes the empty text and not "0", which matches the decoder's answer of 0 for empty
  // input.
  EXPECT_STREQ(zero, "");
}

}  // namespace
