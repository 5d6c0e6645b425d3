// Socket helpers for tests that talk to the program as a client would.
#pragma once

#include <cstdint>
#include <string>

// Everything the peer sends until it has been quiet for quietMs (or closed).
std::string DrainSocket(int fd, int quietMs);

// A TCP port free on loopback now (the system picks it).
uint16_t FreeLoopbackPort();
// A TCP connection to 127.0.0.1:port, or -1.
int ConnectLoopback(uint16_t port);
// True when the peer ended the connection (close or reset) within ms and
// sent nothing before.
bool ClosedByPeer(int fd, int ms);
