// The app's socket channels and the discovery answer (web_channels.h).
#include "web/web_channels.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "device/devm_router.h"
#include "media/media_info.h"
#include "middleware/web/qmw_web.h"
#include "platform/board.h"
#include "runtime/bsp_word.h"
#include "web/web_session.h"
#include "web/web_trace.h"

namespace {

// Set by the web task's start-up while the preview's threads already look.
BSP_Word<WEB_SOCKET_HANDLE> m_ahTcpServerInstance[WEB_SVR_SLOTS];
// No function in this file locks the mutex: callers take it through WEB_TcpMsgMutex() around
// WEB_SendTcpMsgData(), so the pieces of two messages cannot mix on one connection.
std::mutex m_stTcpMsgMutex;

const char kDiscoveryAsk[] = "zolva|facrouter";

struct ServerRow {
  u32 slot;
  u16 port;
  u32 udp;
  u32 recv, send, maxCnnt, idle;
  u32 equipOnly;
};
// The row order is the start order, while slot picks the place in m_ahTcpServerInstance, and the
// two differ: audio is the third row but slot 4, discovery the fourth row but slot 3.
const ServerRow kServers[] = {
    {WEB_SVR_MSG, BOARD_PORT_MSG, 0, 2048, 16384, 6, 0, 0},
    {WEB_SVR_VIDEO, BOARD_PORT_VIDEO, 0, 2048, 16384, 5, 40, 0},
    {WEB_SVR_AUDIO, BOARD_PORT_AUDIO, 0, 2048, 16384, 5, 40, 1},
    {WEB_SVR_DISCOVERY, BOARD_PORT_DISCOVERY, 1, 1024, 1024, 0, 40, 0},
};

}  // namespace

// Walks the list of session IDs and stops at the first logged-in session whose stored address
// equals remoteIp. When the IDs cannot be listed the result is false, so the peer counts as not
// logged in.
bool WEB_PeerHasLogin(u32 remoteIp) {
  char** ids = nullptr;
  u32 count = 0;
  if (QMW_WEB_SessionGetIDs(&ids, &count) != 0) return false;
  bool found = false;
  for (u32 i = 0; i < count && !found; ++i) {
    QMW_WEB_S_SESSION* s = QMW_WEB_SessionFind(ids[i]);
    if (s == nullptr) continue;
    u32 state = WEB_AUTH_ANONYMOUS;
    UPTR addr = 0;
    // The session keeps its peer address in network order.
    if (WEB_GetSessionAuthState(s, &state) == 0 && state != WEB_AUTH_ANONYMOUS &&
        QMW_WEB_SessionGetValue(s, WEB_SV_REMOTE_IP, &addr) == 0 && static_cast<u32>(addr) == htonl(remoteIp))
      found = true;
    QMW_WEB_SessionRelease(s);
  }
  QMW_WEB_SessionFreeIDs(ids, count);
  return found;
}

void WEBHandleTcpSocketEventCallback(u32 id, u32 event) {
  if (event != WEB_TCP_EVENT_DATA) return;
  u8* buf = nullptr;
  u32 len = 0, port = 0;
  if (WEB_GetTcpRecvBufAndPort(id, &buf, &len, &port) != 0 || buf == nullptr) {
    WEB_TRACE_ERROR("[%s]:%d addr is null!\n", __func__, __LINE__);
    return;
  }
  if (len == 0) WEB_TRACE_ERROR("cannot find buf.");
}

void WEBHandleUdpSocketEventCallback(WEB_S_UDP_PACKET* pkt) {
  if (pkt == nullptr || pkt->pBuf == nullptr) return;
  // The datagram need not end in a NUL, so the count stops at ulLen. The ask is 15 characters
  // long: 15 bytes match, and so do 16 with a final NUL, but 16 with a final newline do not.
  const size_t len = strnlen(reinterpret_cast<const char*>(pkt->pBuf), pkt->ulLen);
  if (len != sizeof kDiscoveryAsk - 1 || std::memcmp(pkt->pBuf, kDiscoveryAsk, len) != 0) return;
  char id[32] = {0};
  char ip[32] = {0};
  if (DEVM_GetDeviceID(id, sizeof id) != 0 || id[0] == '\0') return;
  if (DEVM_GetWlanIpAddr(ip, sizeof ip) != 0 || ip[0] == '\0') return;
  // The longest reply just fits 63 characters: 15 of the ask, a colon, 31 of the ID, a colon and
  // 15 of a dotted IPv4 address.
  const std::string reply = (std::string(kDiscoveryAsk) + ":" + id + ":" + ip).substr(0, 63);
  std::printf("[WEBHandleUdpSocketEventCallback] fac router reply:  %s\n", reply.c_str());
  WEB_SendUdpData(pkt, reinterpret_cast<const u8*>(reply.data()), static_cast<u32>(reply.size()));
}

u32 WEBInitSocketServer() {
  for (const ServerRow& row : kServers) {
    // A skipped row leaves its slot at 0, which WEB_GetActiveCnntNum() takes as no server.
    if (row.equipOnly && MEDIA_GetEquiptestFlag() != 1) continue;
    WEB_S_SOCKET_CFG cfg{0, BOARD_Port(row.port), row.recv, row.send, row.maxCnnt, row.idle};
    WEB_SOCKET_HANDLE h = 0;
    const u32 rc = row.udp ? WEB_SocketUdpServerCreate(&h, WEBHandleUdpSocketEventCallback, &cfg)
                           : WEB_SocketTcpServerCreate(&h, WEBHandleTcpSocketEventCallback, &cfg);
    if (rc != 0) {
      std::printf("[%s]:%d Assert Failed !\n", __func__, __LINE__);
      return 1;
    }
    // The login check and the slot are set before the server starts, so the first client is
    // already checked and its server can already be found by slot.
    if (!row.udp) WEB_SocketSetAcceptCheck(h, WEB_PeerHasLogin);
    m_ahTcpServerInstance[row.slot] = h;
    WEB_SocketServerStart(h);
  }
  return 0;
}

WEB_SOCKET_HANDLE WEB_GetTcpServer(u32 slot) {
  if (slot >= WEB_SVR_SLOTS) return 0;
  return m_ahTcpServerInstance[slot];
}

u32 WEB_GetActiveCnntNum(u32 slot) {
  if (slot >= WEB_SVR_SLOTS || m_ahTcpServerInstance[slot] == 0) return 0;
  u32 ids[10];
  u32 n = 10;
  return WEB_GetActiveCnntId(m_ahTcpServerInstance[slot], ids, &n) == 0 ? n : 0;
}

std::mutex& WEB_TcpMsgMutex() { return m_stTcpMsgMutex; }

u32 WEB_SendTcpMsgData(const char* text, i32 len) {
  u32 ids[10];
  u32 n = 10;
  if (text == nullptr || len <= 0) return 1;
  if (WEB_GetActiveCnntId(m_ahTcpServerInstance[WEB_SVR_MSG], ids, &n) != 0) {
    WEB_TRACE_ERROR("[WEB_SendTcpMsgData] Send Video data fail. WEB_GetActiveCnntId err");
    return 1;
  }
  for (u32 i = 0; i < n; ++i) {
    // A send may take only a part: when 600 of 1000 bytes are taken, the next call starts at text
    // + 600 with 400 left.
    i32 done = 0;
    while (done < len) {
      const i32 sent = WEB_SendTcpData(ids[i], reinterpret_cast<const u8*>(text) + done, len - done, 0);
      // A negative result ends the sending to this client alone: the loop goes on with the next
      // one and the function still returns 0. Only -2 also closes the connection.
      if (sent < 0) {
        WEB_TRACE_ERROR("[%s] WEB_SendTcpData fail slSent(%d) i(%d)\n", __func__, static_cast<int>(sent),
                        static_cast<int>(i));
        if (sent == -2) WEB_SocketCloseConnection(ids[i]);
        break;
      }
      done += sent;
    }
  }
  return 0;
}
