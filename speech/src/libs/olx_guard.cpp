// The library's exception edge (see olx_guard.h).
#include "speech/src/libs/olx_guard.h"

#include <stdio.h>

#include <exception>
#include <new>

void olx_exception_text(char *out, size_t size) {
  try {
    throw;
  } catch (const std::bad_alloc &) {
    snprintf(out, size, "not enough memory");
  } catch (const std::exception &e) {
    snprintf(out, size, "%s", e.what());
  } catch (...) {
    snprintf(out, size, "unknown exception");
  }
}

int olx_guarded_call(lua_State *L, lua_CFunction fn) {
  char text[256];
  try {
    return fn(L);
  } catch (...) {
    olx_exception_text(text, sizeof text);
  }
  // Raised outside the handler: the error's long jump must not leave a
  // caught exception behind.
  return luaL_error(L, "%s", text);
}
