/* The built-in native modules the scripts reach through require, searched by
 * exact name. A script file of the same name in the script place wins. */
#ifndef OLX_MODULES_H
#define OLX_MODULES_H

#include <lua.hpp>

/* The opening function of the built-in module of that exact name, or NULL. */
lua_CFunction olx_builtin_find(const char *name);

/* Opening functions of the modules kept in src/libs. Each registers its
 * global table and returns it. */
int olx_util_open(lua_State *L);
int olx_clog_open(lua_State *L);
int olx_audioenc_open(lua_State *L);
int olx_process_open(lua_State *L);
int olx_wakeup_open(lua_State *L);

#endif /* OLX_MODULES_H */
