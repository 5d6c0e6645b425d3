// The app's plain socket channels: the message channel (TCP 6100), live
// video (TCP 6200), live audio (TCP 6201, equipment-test mode only) and the
// factory discovery answer (UDP 3702), created by the web task at start-up.
#pragma once

#include <mutex>

#include "runtime/bsp_types.h"
#include "web/web_socket.h"

// Slots of m_ahTcpServerInstance.
enum : u32 {
  WEB_SVR_MSG = 0,
  WEB_SVR_VIDEO = 2,
  WEB_SVR_DISCOVERY = 3,
  WEB_SVR_AUDIO = 4,
  WEB_SVR_SLOTS = 5,
};

// Creates and starts the servers in the order 6100, 6200, [6201], 3702:
// 0, or 1 when a creation failed. The TCP channels accept only a peer that
// has a logged-in app session from the same address.
u32 WEBInitSocketServer();
// The server handle of a slot (0 in an unused or bad slot).
WEB_SOCKET_HANDLE WEB_GetTcpServer(u32 slot);
// Active connections of the server in a slot; 0 for a bad slot or an error.
u32 WEB_GetActiveCnntNum(u32 ulSlot);
// Sends the bytes whole to every client of the message channel; a client
// that has no room in time is closed. 0, or 1 when the clients cannot be
// listed. Callers hold WEB_TcpMsgMutex().
u32 WEB_SendTcpMsgData(const char* pszText, i32 slLen);
std::mutex& WEB_TcpMsgMutex();
// The discovery answer to one datagram (UDP 3702).
void WEBHandleUdpSocketEventCallback(WEB_S_UDP_PACKET* pstPacket);
// The TCP channels' data event: the data is read and dropped.
void WEBHandleTcpSocketEventCallback(u32 ulCnntId, u32 ulEvent);
// True when a logged-in app session came from this address (host order).
bool WEB_PeerHasLogin(u32 ulRemoteIp);
