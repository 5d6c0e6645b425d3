// The scripts' wake-up module: one wake-up object per script, made from the
// engine configuration JSON ("native"."cn.wakeup"."resBinPath" names the
// resource pack) and a script callback. A run is start, feed..., stop or
// cancel; detections come back synchronously, inside feed or stop, as
// callback(0, result_json, "result.json.wakeup") where result_json keeps the
// engine's terminating NUL byte.
//
// Only one result is delivered per run: the detection (status 1) or, with
// "useOutputBoundary" 1, the boundary report (status 2); after it the object
// holds back further audio until the next start. When a run stops without
// any delivered result, the engine's status-0 text of that stop is delivered
// too, so the host always learns that its turn is over.
#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "qsk/wakeup/api_wakeup.h"
#include "speech/src/libs/olx_log.h"
#include "speech/src/libs/olx_modules.h"
#include "speech/src/libs/olx_guard.h"

namespace {

const char kWakeupSource[] = "src/modules/wakeup/core_wakeup";
const char kMeta[] = "core.wakeup.meta";
const char kResultKind[] = "result.json.wakeup";

struct WakeupObject {
  wakeup *engine;
  int callback_ref;
  lua_State *L;
  int status;              // 0 until a result is delivered in the run, then its status
  int use_output_boundary; // 1: deliver the boundary report instead of the detection
  int stopping;            // inside stop: the end-of-turn status 0 may be delivered
  int closed;              // the run's status 0 was delivered
};

WakeupObject *CheckWakeup(lua_State *L) { return static_cast<WakeupObject *>(luaL_checkudata(L, 1, kMeta)); }

// Feed and stop reach the engine only until the run delivered its result.
bool Open(const WakeupObject *o) { return o->status == 0 || (o->status == 1 && o->use_output_boundary == 1); }

int Handler(void *user, int status, const char *json, int len) {
  WakeupObject *o = static_cast<WakeupObject *>(user);
  olx_log(kWakeupSource, __LINE__, "core_wakeup_callback", " wakeup status: %d\n", status);
  // The engine goes on after a detection inside the same block, so one feed
  // of several words reports each of them: only the run's first result is
  // delivered, whatever the size of the feed.
  const bool first = o->status == 0 && !o->closed;
  const bool wanted = (status == 1 && o->use_output_boundary == 0) || (status == 2 && o->use_output_boundary == 1) ||
                      (status == 0 && o->stopping);
  if (!first || !wanted) return 0;
  o->status = status;
  o->closed = status == 0;
  olx_log(kWakeupSource, __LINE__, "core_wakeup_callback", " wakeup handler: %d\n", status);
  lua_State *L = o->L;
  lua_rawgeti(L, LUA_REGISTRYINDEX, o->callback_ref);
  lua_pushinteger(L, 0);
  lua_pushlstring(L, json, static_cast<size_t>(len > 0 ? len : 0));
  lua_pushstring(L, kResultKind);
  if (lua_pcall(L, 3, 0, 0) != 0) {
    olx_log(kWakeupSource, __LINE__, "core_wakeup_callback", " ERROR: %s", lua_tostring(L, -1));
    lua_pop(L, 1);
  }
  return 0;
}

// A parsed JSON tree, freed however the function is left (an exception
// included).
using JsonTree = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

const cJSON *Member(const cJSON *obj, const char *key) {
  return cJSON_IsObject(obj) ? cJSON_GetObjectItemCaseSensitive(obj, key) : nullptr;
}

int NewWakeup(lua_State *L) {
  const char *cfg_json = luaL_checkstring(L, 1);
  luaL_checktype(L, lua_gettop(L), LUA_TFUNCTION);
  lua_pushvalue(L, lua_gettop(L));
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  JsonTree tree(cJSON_Parse(cfg_json), cJSON_Delete);
  const cJSON *native = Member(Member(tree.get(), "native"), "cn.wakeup");
  const cJSON *path = Member(native, "resBinPath");
  wakeup *engine = nullptr;
  int boundary = 0;
  if (cJSON_IsString(path) && path->valuestring) {
    if (FILE *f = std::fopen(path->valuestring, "rb")) {
      olx_log("src/modules/general/olx_native", __LINE__, "_is_file_exist", " %s is exist", path->valuestring);
      std::fclose(f);
      const cJSON *uob = Member(native, "useOutputBoundary");
      boundary = cJSON_IsNumber(uob) ? uob->valueint : 0;
      engine = wakeup_new(path->valuestring, nullptr);
    } else {
      olx_log("src/modules/general/olx_native", __LINE__, "_is_file_exist", " %s not exist", path->valuestring);
    }
  }
  tree.reset();
  if (!engine) {
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    olx_log(kWakeupSource, __LINE__, "core_wakeup_new", " wakeup new failed");
    lua_pushnil(L);
    return 1;
  }
  WakeupObject *o = static_cast<WakeupObject *>(lua_newuserdata(L, sizeof(WakeupObject)));
  std::memset(o, 0, sizeof *o);
  o->engine = engine;
  o->callback_ref = ref;
  o->L = L;
  o->use_output_boundary = boundary;
  luaL_getmetatable(L, kMeta);
  lua_setmetatable(L, -2);
  wakeup_register_handler(engine, o, Handler);
  olx_log(kWakeupSource, __LINE__, "core_wakeup_new", " wakeup new success: %p", static_cast<void *>(o));
  return 1;
}

int Fail(lua_State *L, const char *function, const char *message) {
  olx_log(kWakeupSource, __LINE__, function, " %s", message);
  lua_pushboolean(L, 0);
  lua_pushstring(L, message);
  return 2;
}

int StartWakeup(lua_State *L) {
  WakeupObject *o = CheckWakeup(L);
  const char *param = luaL_checkstring(L, 2);
  JsonTree tree(cJSON_Parse(param), cJSON_Delete);
  if (!tree) return Fail(L, "core_wakeup_start", "wakeup param is not json string");
  const cJSON *request = Member(tree.get(), "request");
  if (!request) {
    tree.reset();
    return Fail(L, "core_wakeup_start", "no 'request' field in wakeup param");
  }
  const cJSON *env = Member(request, "env");
  const char *text = cJSON_IsString(env) && env->valuestring ? env->valuestring : "";
  o->status = 0;
  o->closed = 0;
  wakeup_reset(o->engine);
  wakeup_start(o->engine, text, static_cast<int>(std::strlen(text)));
  tree.reset();
  olx_log(kWakeupSource, __LINE__, "core_wakeup_start", " wakeup start operation");
  lua_pushboolean(L, 1);
  return 1;
}

int Feed(lua_State *L) {
  WakeupObject *o = CheckWakeup(L);
  size_t len = 0;
  const char *pcm = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &len) : nullptr;
  if (!o->engine || !pcm) return Fail(L, "core_wakeup_feed", "wakeup is NULL or data is NULL");
  if (Open(o)) wakeup_feed(o->engine, pcm, static_cast<int>(len));
  lua_pushboolean(L, 1);
  return 1;
}

int StopWakeup(lua_State *L) {
  WakeupObject *o = CheckWakeup(L);
  if (Open(o)) {
    o->stopping = 1;
    wakeup_end(o->engine);
    o->stopping = 0;
  }
  lua_pushboolean(L, 1);
  return 1;
}

int Cancel(lua_State *L) {
  WakeupObject *o = CheckWakeup(L);
  wakeup_reset(o->engine);
  lua_pushboolean(L, 1);
  return 1;
}

int ToString(lua_State *L) {
  WakeupObject *o = CheckWakeup(L);
  lua_pushfstring(L, "wakeup core: %p", static_cast<void *>(o));
  return 1;
}

int Collect(lua_State *L) {
  WakeupObject *o = CheckWakeup(L);
  wakeup_delete(o->engine);
  o->engine = nullptr;
  return 0;
}

int Version(lua_State *L) {
  lua_pushfstring(L, "wakeup core version: %s", "0.0.1");
  return 1;
}

const luaL_Reg kWakeupMethods[] = {
    {"start", olx_guarded<StartWakeup>}, {"feed", olx_guarded<Feed>},         {"stop", olx_guarded<StopWakeup>},
    {"cancel", olx_guarded<Cancel>},     {"__tostring", olx_guarded<ToString>}, {"__gc", olx_guarded<Collect>},
    {nullptr, nullptr}};
const luaL_Reg kWakeupFuncs[] = {
    {"new", olx_guarded<NewWakeup>}, {"version", olx_guarded<Version>}, {nullptr, nullptr}};

}  // namespace

int olx_wakeup_open(lua_State *L) {
  if (luaL_newmetatable(L, kMeta)) {
    luaL_register(L, nullptr, kWakeupMethods);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
  }
  lua_pop(L, 1);
  luaL_register(L, "wakeup", kWakeupFuncs);
  return 1;
}
