// The exported engine interface. The script-driven engine is not part of the
// library yet: creation fails and every call on a handle reports a bad
// argument, so a host sees the documented error codes rather than a crash.
#include "speech/orlix.h"

extern "C" {

orlix_engine *orlix_new(const char *) { return nullptr; }

int orlix_delete(orlix_engine *engine) { return engine ? ORLIX_ERR_DELETE : 0; }

int orlix_start(orlix_engine *, const char *, char *, orlix_callback, const void *) {
  return ORLIX_ERR_ARG;
}

int orlix_feed(orlix_engine *, const void *, int) { return ORLIX_ERR_ARG; }

int orlix_stop(orlix_engine *) { return ORLIX_ERR_ARG; }

int orlix_cancel(orlix_engine *) { return ORLIX_ERR_ARG; }

int orlix_opt(orlix_engine *, int, void *, int) { return ORLIX_ERR_ARG; }

}  // extern "C"
