// The app interface's own small socket servers for its plain TCP and UDP
// channels (message channel, live video and audio, factory discovery).
//
// A server owns one socket, a fixed set of connection records made at
// creation and one worker thread that polls the sockets every 10 ms, accepts,
// reads and closes. Other code addresses a connection by its id (server
// number x 100 + k, k = 1..max connections) and sends on its own thread; the
// active and free lists of a server are kept under one lock per server, and a
// connection is never written to once closed.
#pragma once

#include <string>

#include "runtime/bsp_types.h"

enum WEB_E_SOCKET_TYPE : u32 { WEB_SOCKET_TCP = 0, WEB_SOCKET_UDP = 1 };
enum WEB_E_CNNT_STATE : u32 { WEB_CNNT_IDLE = 0, WEB_CNNT_CONNECTED = 2, WEB_CNNT_CLOSING = 3 };
enum : u32 { WEB_TCP_EVENT_DATA = 2 };

struct WEB_S_SOCKET_CFG {
  u32 ulIp;              // TCP: address to bind, host order (0 any)
  u32 ulPort;            // not 0
  u32 ulRecvBufSize;     // 0 means 2048
  u32 ulSendBufSize;     // 0 means 8192 (TCP: SO_SNDBUF asked for)
  u32 ulMaxConnections;  // TCP: 0 means 9, more than 99 refused
  u32 ulIdleTimeout;     // seconds, 0 never
};

// One datagram, valid during the callback; also the address of a reply.
struct WEB_S_UDP_PACKET {
  u32 ulRemoteIp;    // network order, as received
  u32 ulRemotePort;  // host order
  u32 ulLocalPort;
  u8* pBuf;
  u32 ulLen;
};

typedef void (*WEB_PF_TCP_EVENT)(u32 ulCnntId, u32 ulEvent);
typedef void (*WEB_PF_UDP_DATA)(WEB_S_UDP_PACKET* pstPacket);
// Asked on every accept with the peer's address (host order): false closes
// the new connection at once.
typedef bool (*WEB_PF_ACCEPT_CHECK)(u32 ulRemoteIp);

typedef UPTR WEB_SOCKET_HANDLE;

// 0 / 1 (null argument, port 0, more than 99 connections, no memory).
u32 WEB_SocketTcpServerCreate(WEB_SOCKET_HANDLE* phServer, WEB_PF_TCP_EVENT pfEvent, const WEB_S_SOCKET_CFG* pstCfg);
u32 WEB_SocketUdpServerCreate(WEB_SOCKET_HANDLE* phServer, WEB_PF_UDP_DATA pfData, const WEB_S_SOCKET_CFG* pstCfg);
// Sets the accept check of a TCP server (before it starts).
void WEB_SocketSetAcceptCheck(WEB_SOCKET_HANDLE hServer, WEB_PF_ACCEPT_CHECK pfCheck);
// Opens the socket and starts the worker: 0 / 1 (the server is stopped again).
u32 WEB_SocketServerStart(WEB_SOCKET_HANDLE hServer);
u32 WEB_SocketServerStop(WEB_SOCKET_HANDLE hServer);
// Refuses a running server and one with active connections.
u32 WEB_SocketServerDestroy(WEB_SOCKET_HANDLE hServer);

// *pulNum holds the capacity of paulId (at least the server's maximum); on
// return the number of active connections, their ids in order of acceptance.
u32 WEB_GetActiveCnntId(WEB_SOCKET_HANDLE hServer, u32 paulId[], u32* pulNum);

// One send of up to ulLen bytes after waiting at most 10 ms for room: bytes
// sent, -2 no room in time (try again), -1 failure (also after 50 waits in a
// row without room on that connection). bRefresh renews the idle expiry.
i32 WEB_SendTcpData(u32 ulCnntId, const u8* pData, i32 slLen, u32 bRefresh);
// Closes an active connection now (peer sees a reset): 0 / 1 unknown id.
u32 WEB_SocketCloseConnection(u32 ulCnntId);
// The receive buffer of a connection, the bytes of its last read and the
// local port: 0 / 1.
u32 WEB_GetTcpRecvBufAndPort(u32 ulCnntId, u8** ppBuf, u32* pulLen, u32* pulLocalPort);
// A datagram from the UDP server whose port is pstTo->ulLocalPort: bytes or -1.
i32 WEB_SendUdpData(const WEB_S_UDP_PACKET* pstTo, const u8* pData, u32 ulLen);
// The remote address (host order) and port of an active connection: 0 / 1.
u32 WEB_GetCnntPeer(u32 ulCnntId, u32* pulIp, u32* pulPort);

// The most waits in a row without room of any active connection.
u32 WEB_GetStallCount();
// The report of every server and its active connections.
std::string WEB_PrintSocketSvrInfo();
