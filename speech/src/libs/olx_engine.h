/* The engine handle behind the opaque orlix_engine of the exported interface,
 * and the helpers that tie a Lua state back to its engine and that carry host
 * pointers into the scripts as text. */
#ifndef OLX_ENGINE_H
#define OLX_ENGINE_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <lua.hpp>

#include "speech/orlix.h"

struct orlix_engine {
  lua_State *L;             /* the engine's script state; owned */
  pthread_mutex_t lock;     /* serialises every call on the handle; error-checking, not recursive */
  orlix_callback callback;  /* the host callback of the latest orlix_start */
  const void *usrdata;      /* the host user data of the latest orlix_start */
  int log_ref;              /* 1 while the engine holds a reference on the engine log */
  /* The list of live engines (orlix.cpp), under its lock: */
  struct orlix_engine *next;
  int pins;                 /* calls that hold the engine, waiting for its lock or running */
  int dying;                /* set by orlix_delete; later calls are refused */
};

/* Size of the field that holds a pointer text (with its NUL). */
#define OLX_PTR_TEXT_SIZE 64

/* Writes a host pointer as its pointer text: the value, sign-extended to 64
 * bits, in decimal with the least significant digit first, no sign. 0 gives
 * the empty text. out must hold OLX_PTR_TEXT_SIZE bytes. */
void olx_ptr_to_text(const void *ptr, char out[OLX_PTR_TEXT_SIZE]);

/* Reads a pointer text back: digits from the last to the first, value =
 * value * 10 + digit, wrapping at the pointer width, so every pointer of this
 * host survives the round trip. NULL or the empty text gives 0. */
uintptr_t olx_ptr_from_text(const char *text, size_t len);

/* The engine a Lua state (or any of its threads) belongs to; NULL for a state
 * that no engine owns (a worker's). */
orlix_engine *olx_engine_of(lua_State *L);

#endif /* OLX_ENGINE_H */
