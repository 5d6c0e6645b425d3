// The table of built-in native modules, in search order. A module joins the
// table when its opening function exists in the library.
#include "speech/src/libs/olx_modules.h"

#include "speech/src/tovu/tovu.h"
#include "speech/src/libs/olx_guard.h"

#include <string.h>

extern "C" {
#include <lua-bitop.h>
#include <lfs.h>
}

namespace {

// LuaFileSystem, offered to the scripts under the name "orlfs" only.
int OpenOrlfs(lua_State *L) {
  luaopen_lfs(L);
  int table = lua_gettop(L);
  lua_getglobal(L, "lfs");
  if (lua_rawequal(L, -1, table)) {
    lua_pushnil(L);
    lua_setglobal(L, "lfs");
  }
  lua_pop(L, 1);
  lua_getglobal(L, "package");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "loaded");
    if (lua_istable(L, -1)) {
      lua_getfield(L, -1, "lfs");
      bool same = lua_rawequal(L, -1, table) != 0;
      lua_pop(L, 1);
      if (same) {
        lua_pushnil(L);
        lua_setfield(L, -2, "lfs");
      }
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  lua_pushvalue(L, table);
  lua_setglobal(L, "orlfs");
  lua_settop(L, table);
  return 1;
}

struct Builtin {
  const char *name;
  lua_CFunction open;
};

const Builtin kBuiltins[] = {
    {"tovu", olx_guarded<tovu_open>},
    {"process", olx_guarded<olx_process_open>},
    {"bit", luaopen_bit},
    {"util", olx_guarded<olx_util_open>},
    {"orlfs", olx_guarded<OpenOrlfs>},
    {"audioenc", olx_guarded<olx_audioenc_open>},
    {"clog", olx_guarded<olx_clog_open>},
    {"wakeup", olx_guarded<olx_wakeup_open>},
};

}  // namespace

lua_CFunction olx_builtin_find(const char *name) {
  if (name == nullptr) return nullptr;
  for (const Builtin &b : kBuiltins)
    if (strcmp(b.name, name) == 0) return b.open;
  return nullptr;
}
