// The scripts' process module: workers and the shared daemon, each with its
// own Lua state, reached over the daemon's unix socket.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "speech/lua_runner.h"
#include "support/command_output.h"

namespace {

class Process : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    // A worker writes what it sees of itself.
    Put("worker.lua",
        "local f = io.open(processInfo.luapath .. '/seen.' .. processInfo.id, 'w')\n"
        "f:write(tostring(processInfo.id), ' ', tostring(processInfo.udsServerName), ' ',\n"
        "        tostring(processInfo.luapath == '" + dir_ + "'))\n"
        "f:close()\n");
    // The daemon serves one line to one client over its unix socket.
    Put("daemon.lua",
        "local tovu = require 'tovu'\n"
        "local srv = tovu.socket.tcp()\n"
        "assert(srv:bind(processInfo.udsServerName))\n"
        "srv:listen()\n"
        "tovu.__init()\n"
        "tovu.async(function()\n"
        "  local c = assert(srv:accept())\n"
        "  local line = c:receive('*l')\n"
        "  c:send('echo:' .. line .. '\\r\\n')\n"
        "  c:close() srv:close()\n"
        "end)\n"
        "tovu.__loop()\n");
    lua_.Run("process = require 'process' tovu = require 'tovu' DIR = '" + dir_ + "'");
  }
  void Put(const std::string &name, const std::string &text) { std::ofstream(dir_ + "/" + name) << text; }
  std::string Slurp(const std::string &name) {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  LuaRunner lua_;
  qsktest::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

TEST_F(Process, SpawnChecksItsArguments) {
  EXPECT_EQ(lua_.Run("return process.spawn('w', DIR)"), "nil|process spawn arguments error");
  EXPECT_EQ(lua_.Run("return process.spawn('w', 5, 'worker')"), "nil|process spawn check the lua path and file name");
  EXPECT_EQ(lua_.Run("return process.spawn(5, DIR, 'worker')"), "nil|process spawn id should be string");
}

TEST_F(Process, WorkerRunsInItsOwnStateAndIsJoinedWhenCollected) {
  EXPECT_EQ(lua_.Run("local h, id = process.spawn('w1', DIR, 'worker') "
                     "local t = type(h) h = nil collectgarbage() collectgarbage() return t, id"),
            "userdata|w1");
  EXPECT_EQ(Slurp("seen.w1"), "w1 nil true");
}

TEST_F(Process, OneDaemonServesEveryStateOverItsSocket) {
  LuaRunner other;
  other.Run("process = require 'process'");
  std::string name = "nscm-server" + std::to_string(getpid());
  EXPECT_EQ(lua_.Run("d1, n1 = process.spawn(nil, DIR, 'daemon') return type(d1), n1"), "userdata|" + name);
  // A second engine's request shares the running daemon; its settings are not used.
  EXPECT_EQ(other.Run("d2, n2 = process.spawn(nil, '/nowhere', 'nothing') return n2"), name);
  EXPECT_EQ(lua_.Run("local w = process.spawn('w2', DIR, 'worker') w = nil collectgarbage() collectgarbage()"), "");
  EXPECT_EQ(Slurp("seen.w2"), "w2 " + name + " true");
  std::string reply = lua_.Run(R"(
    local s, err
    for i = 1, 250 do
      s = tovu.socket.tcp()
      if s:connect('unix:' .. n1) then break end
      s:close() s = nil
      tovu.sleep(0.02)
    end
    assert(s, 'the daemon never listened')
    s:send('hello\r\n')
    local line = s:receive('*l')
    s:close()
    return line
  )");
  EXPECT_EQ(reply, "echo:hello");
  // The last handle collected joins the daemon; a later request starts a new one.
  other.Run("d2 = nil collectgarbage() collectgarbage()");
  lua_.Run("d1 = nil collectgarbage() collectgarbage()");
  // The daemon's socket file went with its socket.
  EXPECT_EQ(CommandOutput("ls ${TMPDIR:-/tmp}/orlix-$(id -u)/ | grep -cx " + name), "0\n");
  Put("quick.lua", "local f = io.open(processInfo.luapath .. '/seen.daemon', 'w') f:write(tostring(processInfo.id)) f:close()");
  lua_.Run("local d = process.spawn(nil, DIR, 'quick') d = nil collectgarbage() collectgarbage()");
  EXPECT_EQ(Slurp("seen.daemon"), "nil");
}

}  // namespace
