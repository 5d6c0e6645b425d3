/* tovu: the engine scripts' asynchronous runtime. One event loop per Lua
 * state (kept in the module table as "evtloop"), timers on the monotonic
 * clock, coroutine-based async/sleep/timer.at, non-blocking sockets and the
 * stateless digests, encodings and clocks. Everything runs on the thread
 * that calls tovu.__loop; no locks are taken here.
 *
 * The internal operations below are what the socket part uses; each looks up
 * the loop of the calling state and returns -1 when there is none. */
#ifndef TOVU_H
#define TOVU_H

#include <lua.hpp>

/* Event and timer callbacks get their data pointer; non-zero stops the loop. */
typedef int (*tovu_callback)(void *data);

enum { TOVU_READ = 1, TOVU_WRITE = 2 };

/* Opening function of the module (the built-in loader's "tovu"). */
int tovu_open(lua_State *L);

/* 1 while the calling state's loop runs (tovu.is_async), else 0. */
int tovu_is_async(lua_State *L);
int tovu_add_fd(lua_State *L, int fd, int mask, void *data, tovu_callback cb);
int tovu_del_fd(lua_State *L, int fd, int mask);
/* Returns the timer slot, or -1. */
int tovu_add_timer(lua_State *L, long delay_ms, void *data, tovu_callback cb);
int tovu_del_timer(lua_State *L, int slot);

/* Resumes a coroutine waiting on an event with the nargs values on its
 * stack. A finished coroutine has its timer handle cleaned up; an error is
 * kept and leaves tovu.__loop as a Lua error. Returns the callback answer
 * (non-zero stops the loop). */
int tovu_resume(lua_State *co, int nargs);

/* The state running the loop of L (valid inside event callbacks), or NULL. */
lua_State *tovu_loop_state(lua_State *L);

/* Monotonic clock in seconds (the timers' clock). */
double tovu_monotonic();

/* The digest, encoding and clock functions of the module table. */
extern const luaL_Reg tovu_codec_funcs[];

#endif /* TOVU_H */
