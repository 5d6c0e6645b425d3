// The "web" debug-shell group.
#pragma once

#include "web/web_socket.h"

// Registers the group "web" (22 commands).
void WEB_RegisterDebugCmd();
// Datagram callback of the test UDP server (NewUdp): prints the datagram.
void WEBRcvUdpDataHandle(WEB_S_UDP_PACKET* pstPacket);
