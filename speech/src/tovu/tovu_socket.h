/* The socket part of tovu: TCP, UDP and unix-domain stream sockets as Lua
 * tables whose array slots hold the socket's state. Inside the event loop
 * every wait yields the calling coroutine; outside it the calls block. */
#ifndef TOVU_SOCKET_H
#define TOVU_SOCKET_H

#include <stddef.h>

#include <string>

#include <lua.hpp>

/* Pushes the socket table of the module (tcp, udp, connect). */
void tovu_socket_open(lua_State *L);

/* Fills the address of a unix-domain name (an optional "unix:" prefix is
 * dropped): a socket file of that name in the process owner's private
 * folder, created 0700 when missing. Returns 0, or -1 for a name that is
 * empty, holds "/" or does not fit, or a folder that is not private. */
int tovu_unix_path(const char *name, std::string *path);

#endif /* TOVU_SOCKET_H */
