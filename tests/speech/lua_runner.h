// A bare script state for the native-module tests: the engine's standard
// libraries and loaders, with the script place given, and a way to run a
// chunk and read its results as text.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "speech/qsk_test_util.h"
#include "speech/src/libs/olx_loader.h"

class LuaRunner {
 public:
  explicit LuaRunner(const std::string &place = "/nonexistent") : L_(luaL_newstate()) {
    olx_open_stdlibs(L_);
    olx_set_lua_path(L_, place.c_str());
    olx_install_loaders(L_);
  }
  ~LuaRunner() { lua_close(L_); }
  LuaRunner(const LuaRunner &) = delete;
  LuaRunner &operator=(const LuaRunner &) = delete;

  // Runs the chunk; its results are joined with "|" (tostring of each), or
  // the text "ERROR: <message>" when it raises.
  std::string Run(const std::string &code) {
    int base = lua_gettop(L_);
    if (luaL_loadbuffer(L_, code.data(), code.size(), "=test") != 0 || lua_pcall(L_, 0, LUA_MULTRET, 0) != 0) {
      std::string msg = std::string("ERROR: ") + lua_tostring(L_, -1);
      lua_settop(L_, base);
      return msg;
    }
    std::string out;
    for (int i = base + 1; i <= lua_gettop(L_); ++i) {
      lua_getglobal(L_, "tostring");
      lua_pushvalue(L_, i);
      lua_call(L_, 1, 1);
      size_t len = 0;
      const char *s = lua_tolstring(L_, -1, &len);
      if (i > base + 1) out += "|";
      out.append(s, len);
      lua_pop(L_, 1);
    }
    lua_settop(L_, base);
    return out;
  }
  lua_State *state() { return L_; }

 private:
  lua_State *L_;
};

// Standard output of a shell command (for outside-tool oracles).
inline std::string CommandOutput(const std::string &cmd) { return qsktest::Run(cmd); }
