// The Lua face of tovu's event loop: __init, __loop, __exit, __exec, async,
// sleep and timer.at, plus the internal operations the sockets use. Script
// code runs in coroutines; the loop resumes them from timers and socket
// events. An error inside a resumed coroutine ends the loop, which is then
// freed (so a later __loop starts afresh), and leaves __loop as a Lua error
// of the state that called it.
#include "speech/src/tovu/tovu.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "speech/src/tovu/tovu_loop.h"
#include "speech/src/tovu/tovu_socket.h"
#include "speech/src/libs/olx_guard.h"

namespace {

// Keeps the event loop pointer and a running flag in the module table of each Lua state and looks
// them up there on demand. timer.at, and async through it, wraps a function in a new coroutine and
// leaves its start to a loop timer, while sleep parks a running coroutine on a timer of its own.
// Both timers come back through tovu_resume, which tidies up after a finished coroutine or stores
// its error in the loop. __init must come before timer.at or async, and __loop deletes the loop
// when the run ends, so a further run needs a new __init.
char kModuleKey;  // registry key of this state's module table
const char kTimerMeta[] = "tovu.timer";
constexpr size_t kExecMax = 40960;

// Pushes the module table of L's state (nil before the module was opened).
void PushModule(lua_State *L) {
  // The address of kModuleKey is the key, so no string key can clash with it; coroutines share the
  // registry and find the same table.
  lua_pushlightuserdata(L, &kModuleKey);
  lua_rawget(L, LUA_REGISTRYINDEX);
}

// Leaves the stack as it was. A nil evtloop reads as a null pointer, so callers get nullptr both
// before the module is opened and while no loop exists.
tovu_loop *LoopOf(lua_State *L) {
  PushModule(L);
  tovu_loop *loop = nullptr;
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "evtloop");
    loop = static_cast<tovu_loop *>(lua_touserdata(L, -1));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return loop;
}

bool IsAsync(lua_State *L) {
  PushModule(L);
  bool on = false;
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "is_async");
    on = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return on;
}

// Writes the pointer and the flag together. A null loop is stored as nil, so LoopOf never returns
// a deleted loop once this has run.
void SetState(lua_State *L, tovu_loop *loop, bool async) {
  PushModule(L);
  if (lua_istable(L, -1)) {
    if (loop)
      lua_pushlightuserdata(L, loop);
    else
      lua_pushnil(L);
    lua_setfield(L, -2, "evtloop");
    lua_pushboolean(L, async);
    lua_setfield(L, -2, "is_async");
  }
  lua_pop(L, 1);
}

// ---- timer handles --------------------------------------------------------

struct TimerUd {
  // Null once the handle is released; CleanupTimer and TimerFired test it. The pointer itself does
  // not keep the coroutine alive.
  lua_State *co;
  int ref;   // registry reference of the handle table, -1 when released
  int slot;  // loop timer slot, -1 when none
};

// Returns nullptr instead of raising for a foreign value. lua_getmetatable pushes nothing when it
// fails, so the early return leaves the stack balanced too.
TimerUd *ToTimer(lua_State *L, int index) {
  void *p = lua_touserdata(L, index);
  if (p == nullptr || !lua_getmetatable(L, index)) return nullptr;
  luaL_getmetatable(L, kTimerMeta);
  bool same = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return same ? static_cast<TimerUd *>(p) : nullptr;
}

// The name comes from the coroutine's address, so tovu_resume can find the handle again knowing
// only which coroutine finished.
void TimerGlobalName(const lua_State *co, char *out, size_t size) {
  snprintf(out, size, "timer.%p", static_cast<const void *>(co));
}

// Releases what a timer handle holds: its reference and its global.
void CleanupTimer(lua_State *L, TimerUd *ud) {
  // A second cleanup does nothing, so clr may follow a finished coroutine or be called twice.
  if (ud->co == nullptr) return;
  char name[64];
  TimerGlobalName(ud->co, name, sizeof name);
  if (ud->ref >= 0) luaL_unref(L, LUA_REGISTRYINDEX, ud->ref);
  lua_pushnil(L);
  lua_setfield(L, LUA_GLOBALSINDEX, name);
  ud->co = nullptr;
  ud->ref = -1;
  ud->slot = -1;
}

// Cleans up the timer handle stored for a finished coroutine, if any.
void CleanupTimerOf(lua_State *L, lua_State *co) {
  char name[64];
  TimerGlobalName(co, name, sizeof name);
  lua_getfield(L, LUA_GLOBALSINDEX, name);
  if (lua_istable(L, -1)) {
    // The handle and its userdata stay on the stack during the cleanup, so ud remains valid after
    // its reference and global are gone.
    lua_getfield(L, -1, "__tmr");
    if (TimerUd *ud = ToTimer(L, -1)) CleanupTimer(L, ud);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

int TimerClear(lua_State *L);

// Loop timer of a timer.at handle: starts (or goes on with) its coroutine.
int TimerFired(void *data) {
  TimerUd *ud = static_cast<TimerUd *>(data);
  if (ud->co == nullptr || ud->ref < 0 || ud->slot < 0) return 0;
  // The loop timer is spent, so the slot is forgotten before the coroutine runs; a clr called from
  // inside it then deletes no timer.
  ud->slot = -1;
  lua_State *co = ud->co;
  // Only a fresh coroutine is started: its status is 0 and the function sits at index 1 with the
  // arguments above it. For timer.at(1, f, "a", "b") the top is 3, so two arguments are passed.
  if (lua_status(co) != 0 || lua_gettop(co) == 0 || lua_isnil(co, 1)) return 0;
  return tovu_resume(co, lua_gettop(co) - 1);
}

// timer.at(delay, fn, ...)
int TimerAt(lua_State *L) {
  int n = lua_gettop(L);
  if (n < 2) {
    lua_pushnil(L);
    lua_pushstring(L, "arg need at least: timeout and callback");
    return 2;
  }
  double delay = luaL_checknumber(L, 1);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  tovu_loop *loop = LoopOf(L);
  if (loop == nullptr) return luaL_error(L, "tovu: no event loop (call tovu.__init first)");

  lua_State *co = lua_newthread(L);
  int co_index = lua_gettop(L);
  // Copies the function and its arguments, then moves them over. With four arguments to timer.at,
  // indexes 2 to 4 are copied and three values moved.
  for (int i = 2; i <= n; ++i) lua_pushvalue(L, i);
  lua_xmove(L, co, n - 1);

  lua_createtable(L, 0, 3);
  int handle = lua_gettop(L);
  TimerUd *ud = static_cast<TimerUd *>(lua_newuserdata(L, sizeof(TimerUd)));
  ud->co = co;
  ud->ref = -1;
  ud->slot = -1;
  luaL_getmetatable(L, kTimerMeta);
  lua_setmetatable(L, -2);
  lua_setfield(L, handle, "__tmr");
  lua_pushvalue(L, co_index);
  // This field anchors the coroutine: as long as the handle table lives, the raw pointer in ud
  // stays valid.
  lua_setfield(L, handle, "__co");
  lua_pushcfunction(L, olx_guarded<TimerClear>);
  lua_setfield(L, handle, "clr");

  lua_pushvalue(L, handle);
  // The loop keeps only the raw ud pointer, so this reference must hold the handle even when the
  // script drops the returned value.
  ud->ref = luaL_ref(L, LUA_REGISTRYINDEX);
  char name[64];
  TimerGlobalName(co, name, sizeof name);
  lua_pushvalue(L, handle);
  lua_setfield(L, LUA_GLOBALSINDEX, name);
  // Seconds become whole milliseconds with the fraction cut off: 0.25 gives 250, 0.0015 gives 1.
  ud->slot = tovu_loop_add_timer(loop, static_cast<long>(delay * 1000.0), ud, TimerFired);
  return 1;
}

// handle:clr()
int TimerClear(lua_State *L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_getfield(L, 1, "__tmr");
  TimerUd *ud = ToTimer(L, -1);
  if (ud == nullptr) return luaL_argerror(L, 1, "timer handle expected");
  // Cancels only a start that has not fired yet. A coroutine already asleep goes on, since its
  // sleep has its own timer and registry reference.
  if (ud->slot >= 0) {
    if (tovu_loop *loop = LoopOf(L)) tovu_loop_del_timer(loop, ud->slot);
  }
  CleanupTimer(L, ud);
  return 0;
}

// ---- sleep, async ---------------------------------------------------------

struct SleepWait {
  lua_State *co;
  int ref;  // keeps the sleeping coroutine alive
};

int SleepDone(void *data) {
  SleepWait *w = static_cast<SleepWait *>(data);
  lua_State *co = w->co;
  int ref = w->ref;
  // The fields are copied out first, so the wait record is gone before the coroutine runs and
  // perhaps sleeps again. The reference is dropped only after the resume, which keeps the
  // coroutine anchored while it executes.
  delete w;
  lua_State *runner = tovu_loop_state(co);
  int rc = tovu_resume(co, 0);
  if (runner) luaL_unref(runner, LUA_REGISTRYINDEX, ref);
  return rc;
}

int Sleep(lua_State *L) {
  double secs = luaL_checknumber(L, 1);
  if (secs < 0) secs = 0;
  tovu_loop *loop = LoopOf(L);
  // The pushed thread is what luaL_ref stores below; the blocking path pops it instead. The main
  // thread cannot yield, so it blocks in usleep even while the loop runs.
  bool main_thread = lua_pushthread(L) == 1;
  if (IsAsync(L) && loop && !main_thread) {
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    tovu_loop_add_timer(loop, static_cast<long>(secs * 1000.0), new SleepWait{L, ref}, SleepDone);
    return lua_yield(L, 0);
  }
  lua_pop(L, 1);
  usleep(static_cast<useconds_t>(secs * 1000000.0));
  return 0;
}

// Same as timer.at(0, fn), with further arguments dropped. Two results are requested, so a success
// returns the handle and nil.
int Async(lua_State *L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_settop(L, 1);
  lua_pushcfunction(L, olx_guarded<TimerAt>);
  lua_pushnumber(L, 0);
  lua_pushvalue(L, 1);
  if (lua_pcall(L, 2, 2, 0) != 0) return lua_error(L);
  return 2;
}

// ---- the loop -------------------------------------------------------------

int Init(lua_State *L) {
  // An existing loop and its flag are kept, so repeated calls lose no pending timers.
  if (LoopOf(L) == nullptr) SetState(L, tovu_loop_new(), IsAsync(L));
  return 0;
}

int Loop(lua_State *L) {
  // A nested call returns at once and leaves the work to the outer run. That lets __exec be used
  // from inside a coroutine: its code is just scheduled on the current loop.
  if (IsAsync(L)) return 0;
  tovu_loop *loop = LoopOf(L);
  SetState(L, loop, true);
  if (loop != nullptr) {
    lua_State *outer = loop->runner;
    loop->runner = L;
    tovu_loop_run(loop);
    loop->runner = outer;
    if (loop->failed) {  // no C++ object may live across lua_error
      // Lua copies the message before the loop that owns it is deleted, and the state is cleared
      // before lua_error because nothing after that call runs.
      lua_pushlstring(L, loop->error.data(), loop->error.size());
      delete loop;
      SetState(L, nullptr, false);
      return lua_error(L);
    }
    delete loop;
  }
  SetState(L, nullptr, false);
  return 0;
}

int Exit(lua_State *L) {
  tovu_loop *loop = LoopOf(L);
  if (loop == nullptr) return 0;
  loop->running = false;
  // Inside a run the loop is still in use, so only its flag is cleared and Loop does the deleting;
  // outside a run it is deleted here.
  if (!IsAsync(L)) {
    delete loop;
    SetState(L, nullptr, false);
  }
  return 0;
}

int Exec(lua_State *L) {
  int n = lua_gettop(L);
  if (n < 1) {
    lua_pushnil(L);
    lua_pushfstring(L, "expecting 1 arguments, but seen: %d", n);
    return 2;
  }
  size_t len = 0;
  const char *code = luaL_checklstring(L, 1, &len);
  if (len == 0 || len >= kExecMax - 1) {
    lua_pushnil(L);
    lua_pushfstring(L, "code: %p, len: %d", static_cast<const void *>(code), static_cast<int>(len));
    return 2;
  }
  // The newline before "end)" keeps a trailing line comment in the code from swallowing the
  // wrapper. The wrapper adds 70 bytes, so the longest accepted code is 40889 bytes, making a
  // chunk of 40959.
  std::string chunk = "\t\ttovu.__init()\n\t\t\ttovu.async(function ()\n\t\t\t\t" + std::string(code, len) +
                      "\n\t\t\tend)\n\t\ttovu.__loop()";
  if (chunk.size() >= kExecMax) {
    lua_pushnil(L);
    lua_pushfstring(L, "code: %p, len: %d", static_cast<const void *>(code), static_cast<int>(len));
    return 2;
  }
  printf("%s\n", chunk.c_str());
  fflush(stdout);
  if (luaL_loadbuffer(L, chunk.data(), chunk.size(), chunk.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    // Loading and running both leave their error on top; nil is slipped beneath it to return nil,
    // message.
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
  }
  lua_pushinteger(L, 0);
  lua_pushstring(L, "success");
  return 2;
}

const luaL_Reg kTovuFuncs[] = {
    {"__init", olx_guarded<Init>}, {"__loop", olx_guarded<Loop>},   {"__exit", olx_guarded<Exit>},
    {"__exec", olx_guarded<Exec>}, {"async", olx_guarded<Async>}, {"sleep", olx_guarded<Sleep>},
    {nullptr, nullptr},
};

}  // namespace

int tovu_is_async(lua_State *L) { return IsAsync(L) ? 1 : 0; }

int tovu_add_fd(lua_State *L, int fd, int mask, void *data, tovu_callback cb) {
  tovu_loop *loop = LoopOf(L);
  return loop ? tovu_loop_add_fd(loop, fd, mask, data, cb) : -1;
}

int tovu_del_fd(lua_State *L, int fd, int mask) {
  tovu_loop *loop = LoopOf(L);
  return loop ? tovu_loop_del_fd(loop, fd, mask) : -1;
}

int tovu_add_timer(lua_State *L, long delay_ms, void *data, tovu_callback cb) {
  tovu_loop *loop = LoopOf(L);
  return loop ? tovu_loop_add_timer(loop, delay_ms, data, cb) : -1;
}

int tovu_del_timer(lua_State *L, int slot) {
  tovu_loop *loop = LoopOf(L);
  return loop ? tovu_loop_del_timer(loop, slot) : -1;
}

lua_State *tovu_loop_state(lua_State *L) {
  tovu_loop *loop = LoopOf(L);
  return loop ? loop->runner : nullptr;
}

int tovu_resume(lua_State *co, int nargs) {
  // Loop and runner are read before the resume; the runner's stack then serves for the cleanup,
  // not the finished coroutine's.
  tovu_loop *loop = LoopOf(co);
  lua_State *runner = loop ? loop->runner : nullptr;
  int status = lua_resume(co, nargs);
  if (status == LUA_YIELD) return 0;
  if (status == 0) {
    if (runner) CleanupTimerOf(runner, co);
    // A finished coroutine has status 0 just like a fresh one. Emptying its stack lets TimerFired
    // tell them apart by the top being 0.
    lua_settop(co, 0);
    return 0;
  }
  if (loop == nullptr) return 1;
  const char *msg = lua_tostring(co, -1);
  loop->failed = true;
  // Copied into the loop, so the message outlives the coroutine. lua_tostring gives null for
  // tables and the like, hence the fixed text.
  loop->error = msg ? msg : "(error object is not a string)";
  return 1;
}

int tovu_open(lua_State *L) {
  luaL_newmetatable(L, kTimerMeta);
  lua_pop(L, 1);
  luaL_register(L, "tovu", kTovuFuncs);
  int module = lua_gettop(L);
  luaL_register(L, nullptr, tovu_codec_funcs);
  lua_pushlightuserdata(L, &kModuleKey);
  lua_pushvalue(L, module);
  lua_rawset(L, LUA_REGISTRYINDEX);
  lua_pushboolean(L, 0);
  lua_setfield(L, module, "is_async");
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, olx_guarded<TimerAt>);
  lua_setfield(L, -2, "at");
  lua_setfield(L, module, "timer");
  tovu_socket_open(L);
  lua_setfield(L, module, "socket");
  lua_pushlightuserdata(L, L);
  lua_setfield(L, LUA_GLOBALSINDEX, "tovu.global.state");
  static const char kLoaded[] = "package.loaded['tovu'] = tovu";
  if (luaL_loadbuffer(L, kLoaded, sizeof kLoaded - 1, "=tovu") == 0) lua_pcall(L, 0, 0, 0);
  // Drops whatever the steps above left, an error message included, so the module table is the
  // single return value.
  lua_settop(L, module);
  return 1;
}
