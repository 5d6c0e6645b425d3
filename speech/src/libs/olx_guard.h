/* No C++ exception may leave the library through a C frame: liblua is C, so
 * an exception unwinding through its frames (or out of a thread or an
 * exported call) ends the host process. Every function the scripts can call
 * is registered through olx_guarded, which turns an escaping exception into
 * a Lua error carrying its text; the exported calls and the worker threads
 * catch at their own edge. */
#ifndef OLX_GUARD_H
#define OLX_GUARD_H

#include <stddef.h>

#include <lua.hpp>

/* Calls fn(L); an exception it throws becomes a Lua error raised on L. */
int olx_guarded_call(lua_State *L, lua_CFunction fn);

/* The guarded form of a Lua-callable function, for registration tables. */
template <lua_CFunction Fn>
int olx_guarded(lua_State *L) {
  return olx_guarded_call(L, Fn);
}

/* The text of the exception being handled (call inside a catch block):
 * "not enough memory" for a failed allocation. */
void olx_exception_text(char *out, size_t size);

#endif /* OLX_GUARD_H */
