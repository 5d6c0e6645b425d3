// tovu's event loop: timers, coroutines, sleep, async and __exec.
#include "speech/lua_runner.h"

namespace {

// Runs Lua scripts against tovu's event loop and checks, among other things, the order in which
// callbacks and coroutines log their steps. A script calls __init() to create the loop, registers
// timers or coroutines, then calls __loop(), which runs them and leaves tovu.evtloop nil when it
// returns. A further run starts with __init() again.
class TovuLoop : public ::testing::Test {
 protected:
  void SetUp() override { lua_.Run("tovu = require 'tovu'"); }
  LuaRunner lua_;
};

TEST_F(TovuLoop, EmptyLoopReturnsAtOnceAndResets) {
  // t is read before __loop() because evtloop is nil once the loop has ended.
  EXPECT_EQ(lua_.Run("tovu.__init() local t = type(tovu.evtloop) tovu.__loop() "
                     "return t, tovu.evtloop, tovu.is_async, package.loaded.tovu == tovu"),
            "userdata|nil|false|true");
  EXPECT_EQ(lua_.Run("return type(tovu.timer.at), type(_G['tovu.global.state'])"), "function|userdata");
}

TEST_F(TovuLoop, TimersFireWithArgumentsAndClearedOnesDoNot) {
  // h is due at 0.1 s but the 0.05 s callback clears it first, so it never logs. Each pending
  // timer holds a global whose name starts with "timer.", and both firing and clearing must remove
  // it: 3 before the loop, 0 after.
  const char *script = R"(
    local log = {}
    tovu.__init()
    local t0 = tovu.monotonictime()
    tovu.timer.at(0.3, function(a, b) log[#log + 1] = 'late' .. a .. b
      elapsed = tovu.monotonictime() - t0 end, 1, 2)
    local h = tovu.timer.at(0.1, function() log[#log + 1] = 'cleared' end)
    tovu.timer.at(0.05, function() log[#log + 1] = 'early' h:clr() end)
    local before = 0
    for k in pairs(_G) do if type(k) == 'string' and k:match('^timer%.') then before = before + 1 end end
    tovu.__loop()
    local after = 0
    for k in pairs(_G) do if type(k) == 'string' and k:match('^timer%.') then after = after + 1 end end
    return table.concat(log, ','), elapsed >= 0.29, before, after
  )";
  EXPECT_EQ(lua_.Run(script), "early,late12|true|3|0");
  EXPECT_EQ(lua_.Run("return tovu.timer.at(1)"), "nil|arg need at least: timeout and callback");
}

TEST_F(TovuLoop, SleepYieldsInsideTheLoopAndBlocksOutside) {
  // The ticks fall at about 0.05, 0.10 and 0.15 s, before slow at 0.3 s; a sleep that blocked the
  // thread would let slow in first. The last sleep runs after the loop and must block, with 1 ms
  // allowed for the clock.
  const char *script = R"(
    local log = {}
    tovu.__init()
    tovu.async(function() tovu.sleep(0.3) log[#log + 1] = 'slow' end)
    tovu.async(function()
      for i = 1, 3 do tovu.sleep(0.05) log[#log + 1] = 'tick' .. i end
    end)
    local runs = 0
    tovu.async(function() runs = runs + 1 end)
    tovu.__loop()
    local t = tovu.monotonictime()
    tovu.sleep(0.1)
    return table.concat(log, ','), runs, tovu.monotonictime() - t >= 0.099
  )";
  EXPECT_EQ(lua_.Run(script), "tick1,tick2,tick3,slow|1|true");
}

TEST_F(TovuLoop, CoroutineErrorLeavesTheLoopAndTheRuntimeStartsAfresh) {
  std::string out = lua_.Run(R"(
    tovu.__init()
    tovu.async(function() tovu.sleep(0.01) error('boom') end)
    local ok, err = pcall(tovu.__loop)
    tovu.__init()
    local ran = false
    tovu.async(function() ran = true end)
    tovu.__loop()
    return ok, err, ran, tovu.is_async
  )");
  EXPECT_EQ(out.substr(0, 6), "false|");
  EXPECT_NE(out.find("boom"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 10), "true|false");
}

TEST_F(TovuLoop, ExecWrapsTheCodeInALoop) {
  testing::internal::CaptureStdout();
  // __exec echoes the wrapped source to stdout, hence the capture. The chunk's own return 1 stays
  // in the coroutine; the caller gets 0 and success.
  EXPECT_EQ(lua_.Run("return tovu.__exec('x = 41 + 1 return 1')"), "0|success");
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed,
            "\t\ttovu.__init()\n\t\t\ttovu.async(function ()\n\t\t\t\tx = 41 + 1 return 1\n\t\t\tend)\n"
            "\t\ttovu.__loop()\n");
  EXPECT_EQ(lua_.Run("return x, tovu.evtloop"), "42|nil");
  std::string empty = lua_.Run("return tovu.__exec('')");
  EXPECT_EQ(empty.substr(0, 10), "nil|code: ");
  EXPECT_EQ(empty.substr(empty.size() - 8), ", len: 0");
  EXPECT_EQ(lua_.Run("return tovu.__exec()"), "nil|expecting 1 arguments, but seen: 0");
  testing::internal::CaptureStdout();
  EXPECT_EQ(lua_.Run("return tovu.__exec('error(\"bad\")')").substr(0, 4), "nil|");
  testing::internal::GetCapturedStdout();
}

}  // namespace
