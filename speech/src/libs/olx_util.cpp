// The scripts' "util" module: the way back to the host (util.callback), the
// time text and the library version.
//
// util.callback only ever calls the callback that orlix_start stored in the
// engine handle owning the calling state, with the stored user data; the
// pointer texts the script passes must name exactly that pair. A text that
// names anything else, or a state that no engine owns, is logged and
// refused, so no script can make the library call an arbitrary address.
#include <limits.h>
#include <stdio.h>
#include <time.h>

#include "speech/src/libs/olx_engine.h"
#include "speech/src/libs/olx_log.h"
#include "speech/src/libs/olx_modules.h"
#include "speech/src/libs/olx_guard.h"

namespace {

const char kUtilSource[] = "src/libs/olx_util";
const char kVersion[] = "2.9.4";

// A pointer text argument; 0 for the empty text or anything not a text.
uintptr_t PointerArg(lua_State *L, int index) {
  if (lua_type(L, index) != LUA_TSTRING) return 0;
  size_t len = 0;
  const char *text = lua_tolstring(L, index, &len);
  return olx_ptr_from_text(text, len);
}

// util.callback(cb_text, usrdata_text, record_id, type [, data])
int UtilCallback(lua_State *L) {
  uintptr_t cb = PointerArg(L, 1);
  uintptr_t usr = PointerArg(L, 2);
  const char *record_id = luaL_checkstring(L, 3);
  int type = static_cast<int>(luaL_checkinteger(L, 4));
  const char *data = nullptr;
  size_t len = 0;
  if (lua_type(L, 5) == LUA_TSTRING) data = lua_tolstring(L, 5, &len);

  olx_log(kUtilSource, __LINE__, "_callback", " usr: %p, %p", reinterpret_cast<void *>(cb),
          reinterpret_cast<void *>(usr));
  olx_log(kUtilSource, __LINE__, "_callback", " engine: %p, id: %s,  type: %d, data: %s, usrdata: %p",
          reinterpret_cast<void *>(cb), record_id, type, data ? data : "(null)",
          reinterpret_cast<void *>(usr));
  if (cb == 0) return 0;

  orlix_engine *engine = olx_engine_of(L);
  if (engine == nullptr || engine->callback == nullptr ||
      cb != reinterpret_cast<uintptr_t>(engine->callback) ||
      usr != reinterpret_cast<uintptr_t>(engine->usrdata)) {
    olx_log(kUtilSource, __LINE__, "_callback", " callback refused: not the engine's own callback");
    return 0;
  }
  int size = len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len);
  engine->callback(engine->usrdata, record_id, type, data, size);
  return 0;
}

int UtilGettime(lua_State *L) {
  char text[128];
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int n = olx_log_stamp(text, sizeof text, &now);
  lua_pushlstring(L, text, static_cast<size_t>(n));
  return 1;
}

int UtilGetVersion(lua_State *L) {
  char text[50];
  snprintf(text, sizeof text, "{\"version\": \"%s\"}", kVersion);
  lua_pushstring(L, text);
  return 1;
}

int UtilVersion(lua_State *L) {
  lua_pushstring(L, kVersion);
  return 1;
}

const luaL_Reg kUtil[] = {
    {"callback", olx_guarded<UtilCallback>},
    {"gettime", olx_guarded<UtilGettime>},
    {"get_version", olx_guarded<UtilGetVersion>},
    {"version", olx_guarded<UtilVersion>},
    {nullptr, nullptr},
};

}  // namespace

int olx_util_open(lua_State *L) {
  luaL_register(L, "util", kUtil);
  return 1;
}
