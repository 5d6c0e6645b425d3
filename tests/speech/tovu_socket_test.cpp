// tovu sockets against nc (TCP, UDP, unix) and against each other inside one
// event loop (line and size reads, timeouts, close while waiting).
#include <unistd.h>

#include <future>
#include <string>

#include "speech/lua_runner.h"
#include "support/socket_util.h"

namespace {

// Exercises tovu sockets from Lua, with either nc or a second coroutine as the other end. Peer()
// runs nc on its own thread, since a script holds the test thread until it returns; get() then
// waits for nc to exit and yields what it printed. Inside the loop a socket call that must wait
// suspends its coroutine, which lets both ends live in one script. Sockets kept in Lua globals
// carry over between the Run calls of a test.
class TovuSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    lua_.Run("tovu = require 'tovu' socket = tovu.socket");
    port_ = std::to_string(FreeLoopbackPort());
    lua_.Run("PORT = " + port_);
  }
  // Runs a shell command (nc) on another thread while the script runs here.
  std::future<std::string> Peer(const std::string &cmd) {
    // Without launch::async the command could be put off until get(), and an accept() waiting for
    // nc would never end. cmd is copied because the caller's string may be gone before the thread
    // uses it.
    return std::async(std::launch::async, [cmd] { return CommandOutput(cmd); });
  }
  LuaRunner lua_;
  std::string port_;
};

TEST_F(TovuSocket, TcpServerServesNcInsideTheLoop) {
  ASSERT_EQ(lua_.Run("srv = socket.tcp() assert(srv:bind('127.0.0.1', PORT)) return srv:listen()"), "true");
  // The server already listens, so nc is not refused. -N makes nc shut down its sending side at
  // the end of its input, which turns the last receive() into closed.
  auto nc = Peer("printf 'hello\\r\\nworld' | timeout 20 nc -N 127.0.0.1 " + port_);
  // receive('*l') drops the line ending, and send joins a table's strings and returns the byte
  // count: got: + hello + CR LF is 4 + 5 + 2 = 11.
  std::string out = lua_.Run(R"(
    local got = {}
    tovu.__init()
    tovu.async(function()
      local c = assert(srv:accept())
      got[#got + 1] = c:receive('*l')
      got[#got + 1] = c:send({'got:', got[1], '\r\n'})
      got[#got + 1] = c:receive(5)
      local data, err = c:receive()
      got[#got + 1] = err
      c:close()
      srv:close()
    end)
    tovu.__loop()
    return table.concat(got, ',')
  )");
  EXPECT_EQ(out, "hello,11,world,closed");
  EXPECT_EQ(nc.get(), "got:hello\r\n");
}

TEST_F(TovuSocket, TcpClientTalksToNcListenerBlockingAndAsync) {
  for (const char *mode : {"blocking", "async"}) {
    auto nc = Peer("printf 'reply' | timeout 20 nc -N -l 127.0.0.1 " + port_);
    // nc may not be listening yet, so connecting is tried up to 200 times, 0.02 s apart. result is
    // a global because in async mode the body runs inside a coroutine and cannot return it.
    std::string body = R"(
      local s, err
      for i = 1, 200 do
        s, err = socket.connect('127.0.0.1', PORT)
        if s then break end
        tovu.sleep(0.02)
      end
      assert(s, err)
      local n = s:send({'ab', 'cd'})
      local all, how = s:receive('*a')
      s:close()
      result = n .. ',' .. tostring(all) .. ',' .. how
    )";
    std::string code = std::string(mode) == "async" ? "tovu.__init() tovu.async(function() " + body + " end) tovu.__loop()"
                                                    : body;
    EXPECT_EQ(lua_.Run(code + " return result"), "4,reply,closed") << mode;
    EXPECT_EQ(nc.get(), "abcd") << mode;
  }
}

TEST_F(TovuSocket, UdpReceivesFromNcAndTimesOut) {
  ASSERT_EQ(lua_.Run("u = socket.udp() return u:setsockname('127.0.0.1', PORT)"), "true");
  // The socket is bound before nc starts, and the first timeout outlasts nc's 0.2 s delay; nothing
  // follows the one datagram, so the second receive() ends in Timeout.
  auto nc = Peer("sleep 0.2; printf 'dgram' | timeout 20 nc -u -w1 127.0.0.1 " + port_);
  std::string out = lua_.Run(R"(
    local r = {}
    tovu.__init()
    tovu.async(function()
      u:settimeout(10000)
      r[1] = u:receive()
      u:settimeout(100)
      local data, err = u:receive()
      r[2] = err
      u:close()
    end)
    tovu.__loop()
    return table.concat(r, ',')
  )");
  EXPECT_EQ(out, "dgram,Timeout");
  nc.get();
}

TEST_F(TovuSocket, UnixNamesReachTheServerAndOnlyThroughThePrivateFolder) {
  std::string name = "nscm-server" + std::to_string(getpid());
  ASSERT_EQ(lua_.Run("us = socket.tcp() assert(us:bind('" + name + "')) return us:listen()"), "true");
  // ls prints the path only if the file exists, so an empty result means bind made none; the
  // newline is cut so that the path fits into later commands.
  std::string path = CommandOutput("ls -d ${TMPDIR:-/tmp}/orlix-$(id -u)/" + name + " | tr -d '\\n'");
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(CommandOutput("stat -c %a $(dirname " + path + ")"), "700\n");
  auto nc = Peer("printf 'ping\\r\\n' | timeout 20 nc -N -U " + path);
  std::string out = lua_.Run(R"(
    local r = {}
    tovu.__init()
    tovu.async(function()
      local c = assert(us:accept())
      r[1] = c:receive('*l')
      c:send('pong')
      c:close()
      -- a second client by name, with the prefix, from this same loop
      tovu.async(function()
        local s = socket.tcp()
        r[2] = tostring(s:connect('unix:)" + name + R"('))
        s:send('x\r\n')
        s:close()
      end)
      local c2 = assert(us:accept())
      r[3] = c2:receive('*l')
      c2:close()
      us:close()
    end)
    tovu.__loop()
    return table.concat(r, ',')
  )");
  EXPECT_EQ(out, "ping,true,x");
  EXPECT_EQ(nc.get(), "pong");
  EXPECT_EQ(lua_.Run("return socket.tcp():bind('../x')"), "nil|invalid bind address");
  // The socket file went with the close.
  EXPECT_NE(access(path.c_str(), F_OK), 0) << path;
}

// A unix socket's file goes when the socket closes, or with the script
// state when the socket is left open; a later bind's file of the same name
// is not taken by the older socket's close.
TEST_F(TovuSocket, UnixSocketFilesAreRemovedAtClose) {
  const std::string name = "orlix-files-" + std::to_string(getpid());
  const std::string path = CommandOutput("printf %s ${TMPDIR:-/tmp}/orlix-$(id -u)/") + name;
  {
    // The socket s is never closed here; the end of the block destroys this Lua state, and that
    // must remove the file.
    LuaRunner other;
    ASSERT_EQ(other.Run("s = require('tovu').socket.tcp() return s:bind('" + name + "')"), "true");
    EXPECT_EQ(access(path.c_str(), F_OK), 0) << path;
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0) << path;
  ASSERT_EQ(lua_.Run("old = socket.tcp() return old:bind('" + name + "')"), "true");
  // This bind succeeds while old is still open and puts new's file at the same path, so
  // old:close() must leave it and only new:close() removes it.
  ASSERT_EQ(lua_.Run("new = socket.tcp() return new:bind('" + name + "')"), "true");
  EXPECT_EQ(lua_.Run("return old:close()"), "true|nil");
  EXPECT_EQ(access(path.c_str(), F_OK), 0) << path;
  EXPECT_EQ(lua_.Run("return new:close()"), "true|nil");
  EXPECT_NE(access(path.c_str(), F_OK), 0) << path;
}

// Reads inside one loop: a writer coroutine feeds a reader coroutine.
TEST_F(TovuSocket, ReadsLinesSizesAndPatternsWithTimeouts) {
  // The reads split the stream into the line abc, 6400 of the 7000 z, then the other 600 z and
  // body up to the pattern. receive(4) times out during the writer's 0.4 s sleep and hands over xy
  // as its third result; those bytes are consumed, so receive(2) gets zw. The timeout covers one
  // read only, so receive(2) can wait out the sleep.
  std::string out = lua_.Run(R"(
    local r = {}
    local srv = socket.tcp()
    assert(srv:bind('127.0.0.1', PORT)) srv:listen()
    tovu.__init()
    tovu.async(function()
      local c = assert(srv:accept())
      r[#r + 1] = c:receive('*l')                         -- abc
      r[#r + 1] = #c:receive(10000)                        -- at most 6400
      local it = c:receiveuntil('--END')
      r[#r + 1] = it()                                     -- body before the pattern
      c:settimeout(150)
      local t0 = tovu.monotonictime()
      local d, err, part = c:receive(4)                    -- only 'xy' comes
      r[#r + 1] = err .. ':' .. part
      local late = c:receive(2)                            -- no timeout this time
      r[#r + 1] = late
      local d2, err2, part2 = c:receive('*l')
      r[#r + 1] = tostring(d2) .. ':' .. err2 .. ':' .. part2:gsub('\n', 'LF')
      c:close()
      srv:close()
    end)
    tovu.async(function()
      local s = assert(socket.connect('127.0.0.1', PORT))
      s:send('abc\r\n' .. string.rep('z', 7000))
      s:send('body--END')
      s:send('xy')
      tovu.sleep(0.4)
      s:send('zw')
      tovu.sleep(0.05)
      s:send('abc\n')
      s:close()
    end)
    tovu.__loop()
    return table.concat(r, ',')
  )");
  // The last field shows that '*l' wants CR LF: abc with a bare LF is no finished line, so the
  // close returns it as the partial result, LF kept.
  EXPECT_EQ(out, "abc,6400,"
                 // the rest of the 7000 bytes lies before the pattern
                 + std::string(600, 'z') + "body,Timeout:xy,zw,nil:closed:abcLF");
}

TEST_F(TovuSocket, CloseLeavesTheWaitingCoroutineSuspended) {
  // Closing srv does not wake the coroutine waiting in accept(): the loop still ends, state stays
  // start and the coroutine is left suspended.
  std::string out = lua_.Run(R"(
    local srv = socket.tcp()
    assert(srv:bind('127.0.0.1', PORT)) srv:listen()
    local state = 'start'
    tovu.__init()
    local waiter = tovu.async(function()
      local c = srv:accept()
      state = 'accepted'
    end)
    tovu.async(function() tovu.sleep(0.05) srv:close() end)
    tovu.__loop()
    return state, coroutine.status(waiter.__co)
  )");
  EXPECT_EQ(out, "start|suspended");
  EXPECT_EQ(lua_.Run("local s = socket.tcp() return s:receive()"), "nil|Input error.");
  // The colon call passes the socket itself as the first argument, so close(1) counts as 2.
  EXPECT_EQ(lua_.Run("return socket.tcp():close(1)"), "nil|expecting 1 arguments, but got 2");
  EXPECT_EQ(lua_.Run("return socket.connect('127.0.0.1', 1)"), "nil|connect: Connection refused");
}

}  // namespace
