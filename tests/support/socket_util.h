// Socket helpers for tests that talk to the program as a client would.
#pragma once

#include <cstdint>
#include <string>

// Everything the peer sends until it has been quiet for quietMs (or closed).
std::string DrainSocket(int fd, int quietMs);

// A port offset for one camapp: all its ports free on loopback now and below
// the ephemeral range, and claimed for this process, so that no other test
// process picks an offset that shares a port with it.
int FreeBoardPortOffset();
// A TCP port free on loopback for a test's server, claimed for this process
// as camapp's ports are (FreeBoardPortOffset): no other test process is
// given it, and it lies below the ephemeral range, where a client socket
// could take it before the server binds it.
uint16_t FreeLoopbackPort();
// A TCP connection to 127.0.0.1:port, or -1.
int ConnectLoopback(uint16_t port);
// True when the peer ended the connection (close or reset) within ms and
// sent nothing before.
bool ClosedByPeer(int fd, int ms);
