// The scripts' process module: runs a script module on a thread of its own,
// in a Lua state of its own. A worker is started per spawn call with an id;
// one shared daemon per process is started by the first spawn without an id
// and kept while any script holds a handle to it. Workers find the daemon
// by its unix-socket name "nscm-server<pid>" (a socket file in the owner's
// private folder, see tovu sockets) through their global processInfo.
// Collecting a handle joins its thread: the collector waits until that
// worker's script has returned.
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "speech/src/libs/olx_loader.h"
#include "speech/src/libs/olx_modules.h"
#include "speech/src/libs/olx_guard.h"

namespace {

const char kSpawnMeta[] = "olx.process.spawn.meta";
const char kDaemonMeta[] = "olx.process.daemon.meta";

// What a worker thread needs; owned by the handle (or the daemon record).
struct WorkerSpec {
  std::string luapath;
  std::string module;
  std::string id;  // empty for the daemon
  bool is_daemon = false;
  bool has_key = false;
  std::string key;  // the spawning state's bundle key
};

struct WorkerHandle {
  pthread_t thread;
  bool started;
  WorkerSpec *spec;
};

struct Daemon {
  pthread_t thread;
  WorkerSpec *spec = nullptr;  // owned; freed once the thread is joined
  std::string server_name;
  int handles = 0;
};

std::mutex g_daemon_lock;
Daemon g_daemon;

// The worker's state: its globals, loaders and module, run inside a
// protected call so that neither a script error, a memory failure nor an
// exception leaves the thread.
int RunWorker(lua_State *L) {
  const WorkerSpec *spec = static_cast<const WorkerSpec *>(lua_touserdata(L, 1));
  char server[512] = "";
  bool has_daemon = false;
  {
    std::lock_guard<std::mutex> hold(g_daemon_lock);
    has_daemon = g_daemon.handles > 0;
    if (has_daemon) snprintf(server, sizeof server, "%s", g_daemon.server_name.c_str());
  }
  lua_settop(L, 0);
  olx_open_stdlibs(L);
  lua_createtable(L, 0, 3);
  if (has_daemon) {
    lua_pushstring(L, server);
    lua_setfield(L, -2, "udsServerName");
  }
  if (!spec->is_daemon) {
    lua_pushstring(L, spec->id.c_str());
    lua_setfield(L, -2, "id");
  }
  lua_pushstring(L, spec->luapath.c_str());
  lua_setfield(L, -2, "luapath");
  lua_setglobal(L, "processInfo");
  char path[1024];
  snprintf(path, sizeof path, "%s", spec->luapath.c_str());
  olx_set_lua_path(L, path);
  olx_install_loaders(L);
  olx_set_bundle_key(L, spec->has_key ? spec->key.c_str() : nullptr);
  util_load_lub(L, spec->module.c_str());
  return 0;
}

void *WorkerMain(void *arg) {
  lua_State *L = luaL_newstate();
  if (L == nullptr) return nullptr;
  lua_cpcall(L, olx_guarded<RunWorker>, arg);
  lua_close(L);
  return nullptr;
}

WorkerSpec *NewSpec(lua_State *L, const char *id) {
  WorkerSpec *spec = new WorkerSpec;
  spec->luapath = lua_tostring(L, 2);
  spec->module = lua_tostring(L, 3);
  spec->id = id ? id : "";
  spec->is_daemon = id == nullptr;
  const char *key = olx_bundle_key(L);
  spec->has_key = key != nullptr;
  if (key) spec->key = key;
  return spec;
}

int SpawnGc(lua_State *L) {
  WorkerHandle *h = static_cast<WorkerHandle *>(luaL_checkudata(L, 1, kSpawnMeta));
  if (h->started) pthread_join(h->thread, nullptr);
  h->started = false;
  delete h->spec;
  h->spec = nullptr;
  return 0;
}

int DaemonGc(lua_State *L) {
  luaL_checkudata(L, 1, kDaemonMeta);
  bool last = false;
  pthread_t thread{};
  WorkerSpec *spec = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_daemon_lock);
    last = g_daemon.handles > 0 && --g_daemon.handles == 0;
    thread = g_daemon.thread;
    if (last) std::swap(spec, g_daemon.spec);
  }
  if (last) {
    pthread_join(thread, nullptr);
    delete spec;
  }
  return 0;
}

void SetMeta(lua_State *L, const char *name, lua_CFunction gc) {
  if (luaL_newmetatable(L, name)) {
    lua_pushcfunction(L, gc);
    lua_setfield(L, -2, "__gc");
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
  }
  lua_setmetatable(L, -2);
}

// process.spawn(id, luapath, module)
int Spawn(lua_State *L) {
  if (lua_gettop(L) != 3) {
    lua_pushnil(L);
    lua_pushstring(L, "process spawn arguments error");
    return 2;
  }
  if (lua_type(L, 2) != LUA_TSTRING || lua_type(L, 3) != LUA_TSTRING) {
    lua_pushnil(L);
    lua_pushstring(L, "process spawn check the lua path and file name");
    return 2;
  }
  if (!lua_isnil(L, 1) && lua_type(L, 1) != LUA_TSTRING) {
    lua_pushnil(L);
    lua_pushstring(L, "process spawn id should be string");
    return 2;
  }
  if (lua_type(L, 1) == LUA_TSTRING) {
    WorkerHandle *h = static_cast<WorkerHandle *>(lua_newuserdata(L, sizeof(WorkerHandle)));
    h->started = false;
    h->spec = nullptr;
    SetMeta(L, kSpawnMeta, olx_guarded<SpawnGc>);
    h->spec = NewSpec(L, lua_tostring(L, 1));
    h->started = pthread_create(&h->thread, nullptr, WorkerMain, h->spec) == 0;
    lua_pushvalue(L, 1);
    return 2;
  }

  lua_newuserdata(L, 1);
  std::unique_ptr<WorkerSpec> spec(NewSpec(L, nullptr));
  char name[512];
  snprintf(name, sizeof name, "nscm-server%d", static_cast<int>(getpid()));
  bool ok = true;
  std::string server_name;
  {
    std::lock_guard<std::mutex> hold(g_daemon_lock);
    if (g_daemon.handles == 0) {
      g_daemon.server_name = name;
      ok = pthread_create(&g_daemon.thread, nullptr, WorkerMain, spec.get()) == 0;
      if (ok) g_daemon.spec = spec.release();
    }
    if (ok) ++g_daemon.handles;
    server_name = g_daemon.server_name;
  }
  // A later request's settings are not used while the daemon runs.
  spec.reset();
  if (!ok) {
    lua_pushnil(L);
    lua_pushstring(L, "process spawn failed to start the daemon");
    return 2;
  }
  SetMeta(L, kDaemonMeta, olx_guarded<DaemonGc>);
  lua_pushstring(L, server_name.c_str());
  return 2;
}

const luaL_Reg kProcessFuncs[] = {{"spawn", olx_guarded<Spawn>}, {nullptr, nullptr}};

}  // namespace

int olx_process_open(lua_State *L) {
  luaL_register(L, "process", kProcessFuncs);
  return 1;
}
