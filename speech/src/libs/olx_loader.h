/* Script loading: how an engine's (or a worker's) Lua state finds its script
 * modules and the library's built-in native modules, and how its main module
 * is run. The script place is a directory of "<module>.lua" files or the path
 * of one script bundle. */
#ifndef OLX_LOADER_H
#define OLX_LOADER_H

#include <stddef.h>

#include <lua.hpp>

/* Opens the standard libraries every engine and worker state gets, in this
 * order: base, package, table, io, os, string, math, debug. */
void olx_open_stdlibs(lua_State *L);

/* Sets package.path to "<dir>/?.lua" (at most 4095 characters) and
 * package.cpath to the empty text, so no shared object is ever loaded as a
 * module. Returns 0. */
int olx_set_lua_path(lua_State *L, const char *dir);

/* Appends the bundle loader and then the built-in loader to package.loaders,
 * behind the standard ones: a script file of a built-in module's name wins
 * over the built-in module. */
void olx_install_loaders(lua_State *L);

/* Keeps the state's bundle key (32 printable characters; NULL keeps the
 * default). Worker states get the key of the state that starts them. */
void olx_set_bundle_key(lua_State *L, const char *key);

/* The state's bundle key, or NULL for the default. */
const char *olx_bundle_key(lua_State *L);

/* Loads a chunk held in memory (len bytes, the whole text handed over in one
 * piece) under the chunk name; pushes the function or the error message and
 * returns the lua_load status. */
int olx_load_chunk(lua_State *L, const char *text, size_t len, const char *name);

/* Loads and runs the main module: the file "<dir>/<module>.lua" of the script
 * place when it opens, else the module from the bundle at the script place
 * (setting the global luabinPath to the bundle path). Runs it protected with
 * no arguments. Returns 0, or -1 after logging the cause. */
int util_load_lub(lua_State *L, const char *module);

/* The script place of a state: package.path cut before its last "?" (the
 * separator in front of it ends the text); a path without "?" is used whole.
 * Returns 0, or -1 when package.path is missing or 4095 characters or more. */
int olx_script_place(lua_State *L, char *out, size_t size);

#endif /* OLX_LOADER_H */
