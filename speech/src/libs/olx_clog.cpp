// The scripts' "clog" module: write to the engine log and ask whether it is
// on. Lines carry the time stamp only; the script supplies any line feed.
#include "speech/src/libs/olx_log.h"
#include "speech/src/libs/olx_modules.h"
#include "speech/src/libs/olx_guard.h"

namespace {

// clog.log(text): a text (or number) is written after the time stamp.
int ClogLog(lua_State *L) {
  if (!lua_isstring(L, 1)) return 0;
  size_t len = 0;
  const char *text = lua_tolstring(L, 1, &len);
  olx_log_raw(text, len);
  return 0;
}

// clog.enable(): 1 when the log's enabled value is non-zero, else nil.
int ClogEnable(lua_State *L) {
  if (olx_log_enabled() != 0)
    lua_pushinteger(L, 1);
  else
    lua_pushnil(L);
  return 1;
}

const luaL_Reg kClog[] = {
    {"log", olx_guarded<ClogLog>},
    {"enable", olx_guarded<ClogEnable>},
    {nullptr, nullptr},
};

}  // namespace

int olx_clog_open(lua_State *L) {
  luaL_register(L, "clog", kClog);
  return 1;
}
