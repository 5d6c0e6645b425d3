// The library's exported interface: seven plain C functions. Each call on a
// handle takes the handle's lock, calls the script global of the same name in
// the engine's own Lua state and turns the script's answer or error into an
// integer result. Every use of the Lua state happens inside a protected call
// whose functions are guarded (olx_guard.h), so neither a script error, a
// memory failure nor a C++ exception can end the host process. Handles are
// checked against the list of live engines before any use, so a deleted
// handle gets an error code instead of being read.
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>

#include "speech/orlix.h"
#include "speech/src/libs/olx_engine.h"
#include "speech/src/libs/olx_guard.h"
#include "speech/src/libs/olx_loader.h"
#include "speech/third/luabin/luabin_codec.h"
#include "speech/src/libs/olx_log.h"

namespace {

const char kSource[] = "src/libs/orlix";
const char kMainModule[] = "orlix";
constexpr int kRecordIdMax = 63;  // the host's field holds 64 bytes

// Registry key under which a state keeps its engine (a light userdata).
const char kEngineKey = 0;

// How a script's answer becomes the exported call's result.
enum class Answer { kInteger, kIgnored, kRecordId, kOptText };

// One script call: the function name (also the log's function name), its
// arguments and where its answer goes. Plain data only: it crosses lua_cpcall.
struct Invocation {
  const char *name;
  int error_code;
  Answer answer;
  bool has_number;  // a leading number argument (orlix_opt's opt)
  lua_Number number;
  int nstrings;
  const char *strings[3];
  size_t lengths[3];
  char *out;     // record-id field or option buffer
  int out_size;  // option buffer size
  int result;
};

// The script's integer: a number truncated, a numeric text converted,
// anything else 0.
int ScriptInteger(lua_State *L, int index) {
  if (!lua_isnumber(L, index)) return 0;
  lua_Number d = lua_tonumber(L, index);
  if (d != d) return 0;
  if (d >= static_cast<lua_Number>(INT_MAX)) return INT_MAX;
  if (d <= static_cast<lua_Number>(INT_MIN)) return INT_MIN;
  return static_cast<int>(d);
}

// Runs protected (lua_cpcall): pushes the script function and its arguments,
// calls it with one result and reads that result as the invocation asks.
int CallScript(lua_State *L) {
  Invocation *inv = static_cast<Invocation *>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  lua_getglobal(L, inv->name);
  int nargs = 0;
  if (inv->has_number) {
    lua_pushnumber(L, inv->number);
    ++nargs;
  }
  for (int i = 0; i < inv->nstrings; ++i, ++nargs) lua_pushlstring(L, inv->strings[i], inv->lengths[i]);
  lua_call(L, nargs, 1);

  int type = lua_type(L, -1);
  bool text = type == LUA_TSTRING || type == LUA_TNUMBER;
  switch (inv->answer) {
    case Answer::kInteger:
      inv->result = ScriptInteger(L, -1);
      break;
    case Answer::kIgnored:
      inv->result = 0;
      break;
    case Answer::kRecordId: {
      inv->result = 0;
      if (!text) break;
      const char *id = lua_tostring(L, -1);
      olx_log(kSource, __LINE__, inv->name, " recordId: %s", id);
      if (strcmp(id, "-1") == 0) {
        inv->result = -1;
        break;
      }
      size_t n = strnlen(id, kRecordIdMax);
      memcpy(inv->out, id, n);
      inv->out[n] = '\0';
      break;
    }
    case Answer::kOptText: {
      inv->result = 0;
      if (!text) break;
      size_t n = 0;
      const char *s = lua_tolstring(L, -1, &n);
      if (n == 0) break;
      size_t size = static_cast<size_t>(inv->out_size);
      memset(inv->out, 0, size);
      if (n > size) n = size;
      memcpy(inv->out, s, n);
      inv->result = static_cast<int>(n);
      break;
    }
  }
  return 0;
}

// ---- live engines ----
// Every engine from orlix_new to orlix_delete is on g_live. A call pins its
// engine (under g_live_lock) before it waits for the engine's lock, and a
// delete frees the engine only once every pin is gone: a call that was
// waiting finds the engine dying and leaves it untouched.
pthread_mutex_t g_live_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_unpinned = PTHREAD_COND_INITIALIZER;
orlix_engine *g_live = nullptr;

bool IsLive(const orlix_engine *e) {
  for (const orlix_engine *x = g_live; x != nullptr; x = x->next)
    if (x == e) return !x->dying;
  return false;
}

void Unpin(orlix_engine *e) {
  pthread_mutex_lock(&g_live_lock);
  if (--e->pins == 0) pthread_cond_broadcast(&g_unpinned);
  pthread_mutex_unlock(&g_live_lock);
}

// Pins a live engine and takes its lock: 0, ORLIX_ERR_ARG for a handle that
// is not a live engine, or the lock's error number (nothing held then).
int Enter(orlix_engine *e) {
  pthread_mutex_lock(&g_live_lock);
  const bool live = IsLive(e);
  if (live) ++e->pins;
  pthread_mutex_unlock(&g_live_lock);
  if (!live) return ORLIX_ERR_ARG;
  int rc = pthread_mutex_lock(&e->lock);
  if (rc == 0 && e->dying) {
    pthread_mutex_unlock(&e->lock);
    rc = ORLIX_ERR_ARG;
  }
  if (rc != 0) Unpin(e);
  return rc;
}

void Leave(orlix_engine *e) {
  pthread_mutex_unlock(&e->lock);
  Unpin(e);
}

// Calls the script with the handle's lock already held; the stack is left as
// it was. A script error is logged and gives the invocation's error code.
int InvokeLocked(orlix_engine *e, Invocation *inv) {
  lua_State *L = e->L;
  int top = lua_gettop(L);
  if (lua_cpcall(L, olx_guarded<CallScript>, inv) != 0) {
    const char *msg = lua_tostring(L, -1);
    olx_log(kSource, __LINE__, inv->name, " Error: %s", msg ? msg : "(error object is not a string)");
    inv->result = inv->error_code;
  }
  lua_settop(L, top);
  return inv->result;
}

// Enters the handle, calls the script, leaves. A handle that is not live
// gives ORLIX_ERR_ARG, a failed lock its error number.
int Invoke(orlix_engine *e, Invocation *inv) {
  const int rc = Enter(e);
  if (rc != 0) return rc;
  InvokeLocked(e, inv);
  Leave(e);
  return inv->result;
}

Invocation MakeInvocation(const char *name, int error_code, Answer answer) {
  Invocation inv;
  memset(&inv, 0, sizeof inv);
  inv.name = name;
  inv.error_code = error_code;
  inv.answer = answer;
  return inv;
}

void AddString(Invocation *inv, const char *s, size_t len) {
  inv->strings[inv->nstrings] = s ? s : "";
  inv->lengths[inv->nstrings] = s ? len : 0;
  ++inv->nstrings;
}

// Engine set-up inside a protected call: libraries, loaders, search path,
// the main module, then the script's orlix_new.
struct Setup {
  orlix_engine *engine;
  const char *cfg_json;
  const char *lua_path;
  const char *bundle_key;  // NULL: the default key
  int code;
};

int SetUpState(lua_State *L) {
  Setup *s = static_cast<Setup *>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  olx_open_stdlibs(L);
  lua_pushlightuserdata(L, const_cast<char *>(&kEngineKey));
  lua_pushlightuserdata(L, s->engine);
  lua_rawset(L, LUA_REGISTRYINDEX);
  olx_install_loaders(L);
  olx_set_bundle_key(L, s->bundle_key);
  olx_set_lua_path(L, s->lua_path);
  if (util_load_lub(L, kMainModule) != 0) {
    s->code = ORLIX_ERR_ARG;
    return 0;
  }
  s->code = 0;
  return 0;
}

// The integer value of "prof"."enable": a number's integer part, true as 1.
int EnableValue(const cJSON *item) {
  if (cJSON_IsTrue(item)) return 1;
  if (cJSON_IsNumber(item)) return item->valueint;
  return 0;
}

// The bundle key setting "luabinKey": a text of 32 printable characters; a
// missing or unusable one keeps the default key (the value is never logged).
const char *BundleKey(const cJSON *root) {
  const cJSON *key = cJSON_GetObjectItemCaseSensitive(root, "luabinKey");
  if (key == nullptr) return nullptr;
  if (cJSON_IsString(key) && luabin_key_valid(key->valuestring)) return key->valuestring;
  olx_log(kSource, __LINE__, "orlix_new", " luabinKey is not 32 printable characters: default key used");
  return nullptr;
}

}  // namespace

orlix_engine *olx_engine_of(lua_State *L) {
  lua_pushlightuserdata(L, const_cast<char *>(&kEngineKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  orlix_engine *e = static_cast<orlix_engine *>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return e;
}

extern "C" {

orlix_engine *orlix_new(const char *cfg_json) {
  signal(SIGPIPE, SIG_IGN);
  if (cfg_json == nullptr) return nullptr;
  cJSON *root = cJSON_Parse(cfg_json);
  if (root == nullptr) return nullptr;
  bool log_ref = false;
  const cJSON *prof = cJSON_GetObjectItemCaseSensitive(root, "prof");
  if (cJSON_IsObject(prof)) {
    const cJSON *enable = cJSON_GetObjectItemCaseSensitive(prof, "enable");
    const cJSON *output = cJSON_GetObjectItemCaseSensitive(prof, "output");
    if (enable != nullptr && output != nullptr) {
      olx_log_open(EnableValue(enable), cJSON_IsString(output) ? output->valuestring : nullptr);
      log_ref = true;
    }
  }
  cJSON_Delete(root);

  int code = ORLIX_ERR_ARG;
  bool locked_init = false;
  orlix_engine *e = static_cast<orlix_engine *>(calloc(1, sizeof(orlix_engine)));
  if (e != nullptr) {
    e->log_ref = log_ref ? 1 : 0;
    e->L = luaL_newstate();
    // Error-checking: a call on the handle from inside its own callback gets
    // EDEADLK instead of hanging the host's thread.
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    locked_init = pthread_mutex_init(&e->lock, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    if (e->L != nullptr && locked_init) {
      root = cJSON_Parse(cfg_json);
      const cJSON *path = root ? cJSON_GetObjectItemCaseSensitive(root, "luaPath") : nullptr;
      if (root == nullptr) {
        code = ORLIX_ERR_CFG;
      } else if (cJSON_IsString(path) && path->valuestring != nullptr) {
        Setup setup{e, cfg_json, path->valuestring, BundleKey(root), ORLIX_ERR_ARG};
        if (lua_cpcall(e->L, olx_guarded<SetUpState>, &setup) != 0) {
          const char *msg = lua_tostring(e->L, -1);
          olx_log(kSource, __LINE__, "orlix_new", " Error: %s", msg ? msg : "(error object)");
          lua_settop(e->L, 0);
        }
        code = setup.code;
      }
      cJSON_Delete(root);
    }
    if (code == 0) {
      char state_text[128];
      char engine_text[OLX_PTR_TEXT_SIZE];
      snprintf(state_text, sizeof state_text, "%p", static_cast<void *>(e->L));
      olx_ptr_to_text(e, engine_text);
      Invocation inv = MakeInvocation("orlix_new", ORLIX_ERR_NEW, Answer::kInteger);
      AddString(&inv, cfg_json, strlen(cfg_json));
      AddString(&inv, state_text, strlen(state_text));
      AddString(&inv, engine_text, strlen(engine_text));
      code = InvokeLocked(e, &inv);  // no other thread knows the handle yet
    }
  }
  olx_log(kSource, __LINE__, "orlix_new", " orlix_new ret : %d", code);
  if (code == 0) {
    pthread_mutex_lock(&g_live_lock);
    e->next = g_live;
    g_live = e;
    pthread_mutex_unlock(&g_live_lock);
    return e;
  }

  if (e != nullptr) {
    if (e->L != nullptr) lua_close(e->L);
    if (locked_init) pthread_mutex_destroy(&e->lock);
    free(e);
  }
  if (log_ref) olx_log_close();
  return nullptr;
}

int orlix_delete(orlix_engine *engine) {
  if (engine == nullptr) return 0;
  olx_log(kSource, __LINE__, "orlix_delete", " ");
  const int rc = Enter(engine);
  if (rc != 0) return rc;
  // Off the list first: from now on every call with this handle is refused.
  pthread_mutex_lock(&g_live_lock);
  engine->dying = 1;
  for (orlix_engine **at = &g_live; *at != nullptr; at = &(*at)->next) {
    if (*at != engine) continue;
    *at = engine->next;
    break;
  }
  pthread_mutex_unlock(&g_live_lock);
  Invocation inv = MakeInvocation("orlix_delete", ORLIX_ERR_DELETE, Answer::kIgnored);
  int result = InvokeLocked(engine, &inv);
  lua_close(engine->L);  // runs the finalisers of every native object still alive
  engine->L = nullptr;
  if (engine->log_ref) olx_log_close();
  pthread_mutex_unlock(&engine->lock);
  // Calls that pinned the engine before it was taken off the list find it
  // dying once they hold its lock; the record goes when the last has left.
  pthread_mutex_lock(&g_live_lock);
  --engine->pins;
  while (engine->pins > 0) pthread_cond_wait(&g_unpinned, &g_live_lock);
  pthread_mutex_unlock(&g_live_lock);
  pthread_mutex_destroy(&engine->lock);
  free(engine);
  return result;
}

int orlix_start(orlix_engine *engine, const char *param_json, char *record_id_out, orlix_callback cb,
                const void *usrdata) {
  if (engine == nullptr || param_json == nullptr || record_id_out == nullptr || cb == nullptr)
    return ORLIX_ERR_ARG;
  const int rc = Enter(engine);
  if (rc != 0) return rc;
  engine->callback = cb;
  engine->usrdata = usrdata;
  char cb_text[OLX_PTR_TEXT_SIZE];
  char usr_text[OLX_PTR_TEXT_SIZE];
  olx_ptr_to_text(reinterpret_cast<const void *>(cb), cb_text);
  olx_ptr_to_text(usrdata, usr_text);
  olx_log(kSource, __LINE__, "orlix_start", " Params:%p, cb: %s, %p,  usrdata: %s, %p",
          static_cast<const void *>(param_json), cb_text, reinterpret_cast<const void *>(cb), usr_text,
          usrdata);
  Invocation inv = MakeInvocation("orlix_start", ORLIX_ERR_START, Answer::kRecordId);
  AddString(&inv, cb_text, strlen(cb_text));
  AddString(&inv, usr_text, strlen(usr_text));
  AddString(&inv, param_json, strlen(param_json));
  inv.out = record_id_out;
  int result = InvokeLocked(engine, &inv);
  Leave(engine);
  return result;
}

int orlix_feed(orlix_engine *engine, const void *data, int size) {
  if (engine == nullptr || size < 0 || (data == nullptr && size > 0)) return ORLIX_ERR_ARG;
  Invocation inv = MakeInvocation("orlix_feed", ORLIX_ERR_FEED, Answer::kInteger);
  AddString(&inv, static_cast<const char *>(data), static_cast<size_t>(size));
  return Invoke(engine, &inv);
}

int orlix_stop(orlix_engine *engine) {
  if (engine == nullptr) return ORLIX_ERR_ARG;
  Invocation inv = MakeInvocation("orlix_stop", ORLIX_ERR_STOP, Answer::kInteger);
  return Invoke(engine, &inv);
}

int orlix_cancel(orlix_engine *engine) {
  if (engine == nullptr) return ORLIX_ERR_ARG;
  Invocation inv = MakeInvocation("orlix_cancel", ORLIX_ERR_CANCEL, Answer::kIgnored);
  return Invoke(engine, &inv);
}

int orlix_opt(orlix_engine *engine, int opt, void *buf, int size) {
  if (engine == nullptr || buf == nullptr || size <= 0) return ORLIX_ERR_ARG;
  Invocation inv = MakeInvocation("orlix_opt", ORLIX_ERR_OPT, Answer::kOptText);
  inv.has_number = true;
  inv.number = opt;
  AddString(&inv, static_cast<const char *>(buf), static_cast<size_t>(size));
  inv.out = static_cast<char *>(buf);
  inv.out_size = size;
  return Invoke(engine, &inv);
}

}  // extern "C"
