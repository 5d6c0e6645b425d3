// Script loading for engine and worker states: search paths, the two extra
// module loaders (script bundle, built-in native modules) and the main
// module run. Log lines carry the location of util_load_lub, where a failed
// main module is reported.
#include "speech/src/libs/olx_loader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "speech/src/libs/olx_log.h"
#include "speech/src/libs/olx_modules.h"
#include "speech/third/luabin/luabin.h"
#include "speech/src/libs/olx_guard.h"

namespace {

constexpr size_t kPathSize = 4096;
const char kLoaderSource[] = "src/libs/olx_loader";
char kBundleKeyKey;  // registry key of the state's bundle key

struct Chunk {
  const char *text;
  size_t len;
};

// Hands the whole chunk to lua_load in one piece.
const char *ReadWhole(lua_State *, void *data, size_t *size) {
  Chunk *chunk = static_cast<Chunk *>(data);
  *size = chunk->len;
  chunk->len = 0;
  return *size ? chunk->text : nullptr;
}

struct FreeDeleter {
  void operator()(char *p) const { free(p); }
};

// Loader: a module out of the bundle at the script place.
int BundleLoader(lua_State *L) {
  const char *name = luaL_checkstring(L, 1);
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "path");
  size_t plen = 0;
  luaL_checklstring(L, -1, &plen);
  lua_pop(L, 2);
  char dir[kPathSize];
  if (plen >= kPathSize - 1 || olx_script_place(L, dir, sizeof dir) != 0) {
    lua_pushstring(L, "get package path failed!");
    return 1;
  }
  FILE *fp = fopen(dir, "rb");
  if (fp != nullptr) {
    fclose(fp);
    int len = 0;
    std::unique_ptr<char, FreeDeleter> text(luabin_tolua_key(dir, name, olx_bundle_key(L), &len));
    if (text && len > 0 && olx_load_chunk(L, text.get(), static_cast<size_t>(len), name) == 0)
      return 1;
    if (text && len > 0) lua_pop(L, 1);  // the load error
  }
  lua_pushstring(L, "open lub error");
  return 1;
}

// Loader: the library's built-in native module of that exact name.
int BuiltinLoader(lua_State *L) {
  const char *name = luaL_checkstring(L, 1);
  lua_CFunction open = olx_builtin_find(name);
  if (open == nullptr) return 0;
  lua_pushcfunction(L, open);
  return 1;
}

// Reads a whole file; false when it cannot be read.
bool ReadFile(FILE *fp, std::string *out) {
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out->append(buf, n);
  return ferror(fp) == 0;
}

}  // namespace

void olx_open_stdlibs(lua_State *L) {
  static const luaL_Reg kLibs[] = {
      {"", luaopen_base},          {LUA_LOADLIBNAME, luaopen_package}, {LUA_TABLIBNAME, luaopen_table},
      {LUA_IOLIBNAME, luaopen_io}, {LUA_OSLIBNAME, luaopen_os},        {LUA_STRLIBNAME, luaopen_string},
      {LUA_MATHLIBNAME, luaopen_math}, {LUA_DBLIBNAME, luaopen_debug},
  };
  for (const luaL_Reg &lib : kLibs) {
    lua_pushcfunction(L, lib.func);
    lua_pushstring(L, lib.name);
    lua_call(L, 1, 0);
  }
}

int olx_set_lua_path(lua_State *L, const char *dir) {
  char path[kPathSize];
  snprintf(path, sizeof path, "%s/?.lua", dir ? dir : "");
  lua_getglobal(L, "package");
  lua_pushstring(L, path);
  lua_setfield(L, -2, "path");
  lua_pushstring(L, "");
  lua_setfield(L, -2, "cpath");
  lua_pop(L, 1);
  return 0;
}

void olx_install_loaders(lua_State *L) {
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "loaders");
  int n = static_cast<int>(lua_objlen(L, -1));
  lua_pushcfunction(L, olx_guarded<BundleLoader>);
  lua_rawseti(L, -2, n + 1);
  lua_pushcfunction(L, olx_guarded<BuiltinLoader>);
  lua_rawseti(L, -2, n + 2);
  lua_pop(L, 2);
}

void olx_set_bundle_key(lua_State *L, const char *key) {
  lua_pushlightuserdata(L, &kBundleKeyKey);
  if (key != nullptr)
    lua_pushstring(L, key);
  else
    lua_pushnil(L);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

const char *olx_bundle_key(lua_State *L) {
  lua_pushlightuserdata(L, &kBundleKeyKey);
  lua_rawget(L, LUA_REGISTRYINDEX);
  const char *key = lua_tostring(L, -1);  // the registry keeps the text alive
  lua_pop(L, 1);
  return key;
}

int olx_load_chunk(lua_State *L, const char *text, size_t len, const char *name) {
  Chunk chunk{text, len};
  return lua_load(L, ReadWhole, &chunk, name);
}

int olx_script_place(lua_State *L, char *out, size_t size) {
  lua_getglobal(L, "package");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return -1;
  }
  lua_getfield(L, -1, "path");
  size_t len = 0;
  const char *path = lua_tolstring(L, -1, &len);
  int rc = -1;
  if (path != nullptr && len < kPathSize - 1 && len < size) {
    memcpy(out, path, len);
    out[len] = '\0';
    char *mark = strrchr(out, '?');
    if (mark != nullptr) {
      if (mark == out)
        out[0] = '\0';
      else
        mark[-1] = '\0';
    }
    rc = 0;
  }
  lua_pop(L, 2);
  return rc;
}

int util_load_lub(lua_State *L, const char *module) {
  char dir[kPathSize];
  if (olx_script_place(L, dir, sizeof dir) != 0) {
    olx_log(kLoaderSource, __LINE__, "util_load_lub", " open luabin failed, module:%s", module);
    return -1;
  }
  int base = lua_gettop(L);
  bool have_chunk = false;
  std::string file = std::string(dir) + "/" + module + ".lua";
  FILE *fp = fopen(file.c_str(), "rb");
  if (fp != nullptr) {
    std::string text;
    bool ok = ReadFile(fp, &text);
    fclose(fp);
    if (ok && !text.empty()) {
      if (olx_load_chunk(L, text.data(), text.size(), module) != 0) {
        olx_log(kLoaderSource, __LINE__, "util_load_lub", " local file error, %s!\n", module);
        lua_settop(L, base);
        return -1;
      }
      have_chunk = true;
    }
  } else {
    fp = fopen(dir, "rb");
    if (fp == nullptr) {
      olx_log(kLoaderSource, __LINE__, "util_load_lub", " open luabin failed, module:%s", module);
      return -1;
    }
    fclose(fp);
    lua_pushstring(L, dir);
    lua_setglobal(L, "luabinPath");
    int len = 0;
    std::unique_ptr<char, FreeDeleter> text(luabin_tolua_key(dir, module, olx_bundle_key(L), &len));
    if (text && len > 0) {
      if (olx_load_chunk(L, text.get(), static_cast<size_t>(len), module) != 0) {
        olx_log(kLoaderSource, __LINE__, "util_load_lub", " call error: %s\n", lua_tostring(L, -1));
        lua_settop(L, base);
        return -1;
      }
      have_chunk = true;
    }
  }
  // An empty file or a module the bundle does not hold leaves nothing to run:
  // the protected call of nil then fails with Lua's own message.
  if (!have_chunk) lua_pushnil(L);
  if (lua_pcall(L, 0, 0, 0) != 0) {
    const char *msg = lua_tostring(L, -1);
    olx_log(kLoaderSource, __LINE__, "util_load_lub", " call error: %s\n", msg ? msg : "(error object)");
    lua_settop(L, base);
    return -1;
  }
  lua_settop(L, base);
  return 0;
}
