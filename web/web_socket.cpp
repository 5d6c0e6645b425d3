// Socket servers of the app interface (web_socket.h): one poll() worker per
// server; sends run on the callers' threads under a per-connection send lock
// that the closer also takes, so a closed descriptor is never written to.
#include "web/web_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "runtime/bsp_time.h"
#include "shell/debug_reply.h"
#include "web/web_trace.h"

namespace {

enum : u32 {
  kDefaultRecv = 2048,
  kDefaultSend = 8192,
  kDefaultMax = 9,
  // The ceiling keeps connection ids decodable: an id is server number * 100 + slot, so slots 1 to
  // 99 stay within their server's hundred.
  kMaxCnnt = 99,
  // Serves both as the worker's poll timeout, which bounds how late it notices stopFlag or an
  // expired connection, and as a sender's wait for room.
  kPollMs = 10,
  kStallLimit = 50,
  kBacklog = 6,
  // On a TCP server with this listen port, TcpAccept drops the older connections when a new one is
  // admitted.
  kKeepNewestPort = 6202,
};

// One client slot. Create builds a server's slots once; they then move between its active and free
// lists, keeping id and receive buffer, so a pointer to one stays valid until the server is
// deleted.
struct Connection {
  int socket = -1;
  u32 id = 0;
  u32 localIp = 0, localPort = 0;
  u32 remoteIp = 0, remotePort = 0;
  u32 recvSize = 0, sendSize = 0;
  // BSP_GetTime() value from which Expired() reports true. Received data pushes it forward, and so
  // does a send with refresh set; it has no effect while idleTimeout is 0.
  u32 expiry = 0;
  u32 idleTimeout = 0;
  u32 state = WEB_CNNT_IDLE;
  // Set when recv returns 0; the worker then closes the connection in the same pass.
  u32 peerClosed = 0;
  std::vector<u8> recvBuf;
  u32 recvLen = 0;
  u32 stalls = 0;       // writability waits in a row without room
  std::mutex sendLock;  // held while a sender uses the socket, and to close it
};

// One listening TCP server or one UDP socket, with its worker. Locks nest in the order s_regLock,
// then lock, then a connection's sendLock; taking them in another order can deadlock.
struct Server {
  u32 number = 0;
  u32 type = WEB_SOCKET_TCP;
  u32 maxCnnt = 0;
  u32 idleTimeout = 0;
  WEB_PF_TCP_EVENT tcpFn = nullptr;
  WEB_PF_UDP_DATA udpFn = nullptr;
  WEB_PF_ACCEPT_CHECK acceptCheck = nullptr;
  u32 udpIp = 0, udpPort = 0;
  int udpSocket = -1;
  u32 udpRecvSize = kDefaultRecv, udpSendSize = kDefaultSend;
  std::vector<u8> udpBuf;
  u32 lastLen = 0;
  u32 listenIp = 0, listenPort = 0;
  int listenSocket = -1;
  u32 tcpSendSize = kDefaultSend, tcpRecvSize = kDefaultRecv;
  // active and freeList hold plain pointers; records owns the connections, so moving one between
  // the lists allocates or frees no Connection.
  std::list<Connection*> active;
  std::list<Connection*> freeList;
  std::vector<std::unique_ptr<Connection>> records;
  std::thread worker;
  // Request to the worker to leave its loop, atomic because the worker reads it without a lock.
  // stopped, by contrast, records the state that Start and Destroy check.
  std::atomic<u32> stopFlag{1};
  bool hasWorker = false;
  u32 stopped = 1;
  std::mutex lock;  // active and free lists, connection fields
};

// Guards the server list, its count and the next number. Lookups release it before returning, so
// callers can take a server's lock afterwards.
std::mutex s_regLock;
std::list<Server*> m_stSvrList;
u32 m_ulListItemNum = 0;
u32 s_nextNumber = 0;

// A handle is the Server's address as an integer. It is compared with the listed servers before
// anything is read through it, so an unlisted value gives null instead of a bad access.
Server* Registered(WEB_SOCKET_HANDLE h) {
  std::lock_guard<std::mutex> g(s_regLock);
  for (Server* s : m_stSvrList)
    if (reinterpret_cast<UPTR>(s) == h) return s;
  return nullptr;
}

Server* ServerByNumber(u32 number) {
  std::lock_guard<std::mutex> g(s_regLock);
  for (Server* s : m_stSvrList)
    if (s->number == number) return s;
  return nullptr;
}

// Closes with SO_LINGER {1, 0}: the peer sees a reset.
void ResetClose(int fd) {
  if (fd < 0) return;
  // Linger on with zero seconds makes close() discard data still queued for sending, so whatever a
  // peer must receive has to be delivered before the connection is closed.
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  WEB_TRACE_DEBUG("[%s][%d]close socket id = %d\n", __func__, __LINE__, fd);
  close(fd);
}

// Unlinks an active connection, closes its socket and frees the record.
// Caller holds the server lock.
void CloseConnection(Server* s, Connection* c) {
  s->active.remove(c);
  {
    // Waits for a sender that is using this socket, which can take the length of its poll, up to
    // kPollMs. The descriptor is closed and set to -1 under the same lock.
    std::lock_guard<std::mutex> g(c->sendLock);
    ResetClose(c->socket);
    c->socket = -1;
  }
  c->state = WEB_CNNT_IDLE;
  c->peerClosed = 0;
  c->expiry = 0;
  c->remoteIp = c->remotePort = 0;
  c->stalls = 0;
  // Appending here while TcpAccept takes from the front delays the reuse of an id. With slots 1 to
  // 9 and just slot 1 in use, closing it leaves 2 to 9, then 1, so the next client gets 2.
  s->freeList.push_back(c);
}

// The active connection of an id; caller holds the server's lock.
Connection* FindActive(Server* s, u32 id) {
  for (Connection* c : s->active)
    if (c->id == id) return c;
  return nullptr;
}

// Undoes the numbering made in Create: id 205 gives server 2. Slots start at 1, so id 0 is not
// issued and can stand for no connection, even though the first server has number 0.
Server* ServerOfId(u32 id) { return id == 0 ? nullptr : ServerByNumber(id / 100); }

// Builds and registers a server without opening a socket; WEB_SocketServerStart does that. The two
// public wrappers pass null for the other kind's callback, so the check for two null pointers
// demands the one that matches the type. Returns 0 on success, 1 on bad parameters or lack of
// memory.
u32 Create(WEB_SOCKET_HANDLE* out, u32 type, WEB_PF_TCP_EVENT tcpFn, WEB_PF_UDP_DATA udpFn,
           const WEB_S_SOCKET_CFG* cfg) {
  if (out == nullptr || cfg == nullptr || (tcpFn == nullptr && udpFn == nullptr) || cfg->ulPort == 0 ||
      cfg->ulMaxConnections > kMaxCnnt) {
    WEB_TRACE_ERROR("[%s]:%d Assert Failed !\n", __func__, __LINE__);
    return 1;
  }
  auto* s = new (std::nothrow) Server();
  if (s == nullptr) return 1;
  const u32 recv = cfg->ulRecvBufSize ? cfg->ulRecvBufSize : kDefaultRecv;
  const u32 send = cfg->ulSendBufSize ? cfg->ulSendBufSize : kDefaultSend;
  s->type = type;
  s->idleTimeout = cfg->ulIdleTimeout;
  try {
    if (type == WEB_SOCKET_UDP) {
      s->udpFn = udpFn;
      s->udpIp = cfg->ulIp;
      s->udpPort = cfg->ulPort;
      s->udpRecvSize = recv;
      s->udpSendSize = send;
      s->udpBuf.assign(recv, 0);
    } else {
      s->tcpFn = tcpFn;
      s->listenIp = cfg->ulIp;
      s->listenPort = cfg->ulPort;
      s->tcpRecvSize = recv;
      s->tcpSendSize = send;
      // Zero selects the default of 9 slots. A UDP server leaves maxCnnt at 0, so the loop below
      // creates no connections for it.
      s->maxCnnt = cfg->ulMaxConnections ? cfg->ulMaxConnections : kDefaultMax;
    }
  } catch (const std::bad_alloc&) {
    std::printf("malloc recieve buf fail, ulTotalBufLen:%d\n", static_cast<int>(recv));
    delete s;
    return 1;
  }
  // Held from reading the number to advancing it, so two servers created at once cannot get the
  // same number and thus the same ids.
  std::lock_guard<std::mutex> g(s_regLock);
  s->number = s_nextNumber;
  try {
    for (u32 k = 1; k <= s->maxCnnt; ++k) {
      auto c = std::make_unique<Connection>();
      // Server 2 with the default 9 slots gets ids 201 to 209.
      c->id = s->number * 100 + k;
      c->recvSize = recv;
      c->sendSize = send;
      c->recvBuf.assign(recv, 0);
      s->freeList.push_back(c.get());
      s->records.push_back(std::move(c));
    }
    // Comes last in the try block, so a failed allocation leaves nothing half-built on the list
    // and the server can simply be deleted. The number is not used up either, as it advances after
    // this.
    m_stSvrList.push_back(s);
  } catch (const std::bad_alloc&) {
    delete s;
    return 1;
  }
  ++s_nextNumber;
  ++m_ulListItemNum;
  *out = reinterpret_cast<WEB_SOCKET_HANDLE>(s);
  return 0;
}

void PrintErr(const char* fn, int line, const char* what) {
  WEB_TRACE_ERROR("[%s][%d]%s errno:%d > %s\n", fn, line, what, errno, std::strerror(errno));
}

// Opens and binds the socket for the server's type. The descriptor is stored in the server once
// all required steps have worked; on failure it is closed here and the field stays -1, leaving
// WEB_SocketServerStop nothing to close.
u32 InitSocket(Server* s) {
  if (s->type == WEB_SOCKET_UDP) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // UDP listens on all local addresses; udpIp is kept for the info dump and does not narrow the
    // binding.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<u16>(s->udpPort));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      WEB_TRACE_ERROR("[%s][%d]bind udp Socket Error. close listen socket id = %d errno:%d > %s\n", __func__,
                      __LINE__, fd, errno, std::strerror(errno));
      close(fd);
      return 1;
    }
    s->udpSocket = fd;
    std::printf("create udp socket(%d) successfully.\n", fd);
    return 0;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 1;
  int one = 1;
  // A restarted program binds again while old connections linger.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Asks for the configured send buffer and steps down by 2048 until the system accepts a size:
  // 8192, 6144, 4096. Sizes of 2048 or less are not requested and leave the system default. The
  // upper bound keeps the cast to int positive.
  if (s->tcpSendSize > 2048 && s->tcpSendSize <= 0x7FFFFFFFu) {
    for (int size = static_cast<int>(s->tcpSendSize); size > 2048; size -= 2048)
      if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0) break;
  }
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    PrintErr(__func__, __LINE__, "Couldn't setsockopt(TCP_NODELAY)");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // listenIp is in host byte order; 0 means all local addresses.
  a.sin_addr.s_addr = htonl(s->listenIp);
  a.sin_port = htons(static_cast<u16>(s->listenPort));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, kBacklog) != 0) {
    PrintErr(__func__, __LINE__, "bind/listen tcp socket");
    close(fd);
    return 1;
  }
  s->listenSocket = fd;
  std::printf("create tcp socket(%d) successfully.\n", fd);
  return 0;
}

// Takes one waiting client and puts it in a free slot. Runs on the worker; the new connection is
// first polled in the next round, because this round's list was built earlier.
void TcpAccept(Server* s) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int fd = accept4(s->listenSocket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  if (fd < 0) {
    PrintErr(__func__, __LINE__, "Accept fail.");
    return;
  }
  const u32 remoteIp = ntohl(peer.sin_addr.s_addr);
  // Called before the server lock is taken, so the check may itself use functions that lock this
  // server. It receives the address in host byte order.
  if (s->acceptCheck != nullptr && !s->acceptCheck(remoteIp)) {
    WEB_TRACE_ERROR("[%s][%d]peer 0x%x on port %d has no logged-in session, refused\n", __func__, __LINE__,
                    remoteIp, static_cast<int>(s->listenPort));
    shutdown(fd, SHUT_RDWR);
    ResetClose(fd);
    return;
  }
  std::lock_guard<std::mutex> g(s->lock);
  if (s->freeList.empty()) {
    shutdown(fd, SHUT_RDWR);
    ResetClose(fd);
    WEB_TRACE_ERROR("[%s][%d]Tcp connection is max(%d)\n", __func__, __LINE__, static_cast<int>(s->maxCnnt));
    return;
  }
  // A new client replaces those already connected, so one connection at most is active on this
  // port. The closed slots go behind the free one taken below.
  if (s->listenPort == kKeepNewestPort)
    while (!s->active.empty()) CloseConnection(s, s->active.front());
  Connection* c = s->freeList.front();
  s->freeList.pop_front();
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  {
    std::lock_guard<std::mutex> sg(c->sendLock);
    c->socket = fd;
  }
  c->localIp = s->listenIp;
  c->localPort = s->listenPort;
  c->remoteIp = remoteIp;
  c->remotePort = ntohs(peer.sin_port);
  c->state = WEB_CNNT_CONNECTED;
  c->peerClosed = 0;
  c->stalls = 0;
  c->idleTimeout = s->idleTimeout;
  // The idle period starts at accept, so a client that connects and sends nothing is closed as
  // well.
  c->expiry = BSP_GetTime() + s->idleTimeout;
  s->active.push_back(c);
}

// An idleTimeout of 0 disables expiry. The timeout must be in the unit of BSP_GetTime(), as the
// two are added to form expiry.
bool Expired(const Connection* c) { return c->idleTimeout != 0 && BSP_GetTime() >= c->expiry; }

// Reads what a readable connection has; raises the data event outside the lock.
void TcpRead(Server* s, Connection* c, int fd) {
  std::unique_lock<std::mutex> g(s->lock);
  // fd is the descriptor that was polled. The slot may have been closed since then, or given to
  // another client by TcpAccept, and a mismatch shows that.
  if (c->socket != fd || c->state != WEB_CNNT_CONNECTED) return;
  // Clears the remains of the previous read. After a read of 100 bytes into 2048 the other 1948
  // are zero, but a read that fills the buffer has no zero after it, so handlers must go by the
  // length.
  std::fill(c->recvBuf.begin(), c->recvBuf.end(), 0);
  ssize_t n = recv(fd, c->recvBuf.data(), c->recvBuf.size(), MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    PrintErr(__func__, __LINE__, "recv error for socket!");
    // Marking is enough here: HandleThread closes connections in this state right after TcpRead
    // returns.
    c->state = WEB_CNNT_CLOSING;
    return;
  }
  if (n == 0) {
    WEB_TRACE_DEBUG("[%s][%d]client stop connect\n", __func__, __LINE__);
    c->recvLen = 0;
    c->peerClosed = 1;
    c->state = WEB_CNNT_CLOSING;
    return;
  }
  c->recvLen = static_cast<u32>(n);
  const u32 id = c->id;
  // The handler gets just the id and fetches the bytes with WEB_GetTcpRecvBufAndPort, which takes
  // this same non-recursive lock; calling it with the lock held would deadlock.
  g.unlock();
  if (s->tcpFn != nullptr) s->tcpFn(id, WEB_TCP_EVENT_DATA);
  g.lock();
  // The handler may have closed the connection, hence the comparison. The idle period restarts
  // when the handler is done, so its running time is not counted against the client.
  if (c->socket == fd) c->expiry = BSP_GetTime() + c->idleTimeout;
}

// Receives one datagram into the server's shared buffer and hands it to the callback on the worker
// thread. A datagram longer than the buffer is cut and the rest is lost. The packet and its data
// are overwritten or gone after the callback, so it must copy what it wants to keep.
void UdpRead(Server* s) {
  std::fill(s->udpBuf.begin(), s->udpBuf.end(), 0);
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n = recvfrom(s->udpSocket, s->udpBuf.data(), s->udpBuf.size(), MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) WEB_TRACE_ERROR("Rcv Udp data Err");
    return;
  }
  s->lastLen = static_cast<u32>(n);
  // The remote address stays in network byte order while the port is converted to host order.
  // WEB_SendUdpData expects the same mix, so a received packet can be passed back as the
  // destination of a reply.
  WEB_S_UDP_PACKET pkt{from.sin_addr.s_addr, ntohs(from.sin_port), s->udpPort, s->udpBuf.data(), s->lastLen};
  if (s->udpFn != nullptr) s->udpFn(&pkt);
}

// Worker loop, run until stopFlag is set. A TCP round copies the active list, polls without the
// lock, accepts, then reads and closes connections one by one.
void HandleThread(Server* s) {
  std::vector<pollfd> fds;
  std::vector<Connection*> conns;
  while (s->stopFlag.load() == 0) {
    fds.clear();
    conns.clear();
    if (s->type == WEB_SOCKET_UDP) {
      fds.push_back({s->udpSocket, POLLIN, 0});
    } else {
      // The descriptors are copied so that the lock is free during poll and other threads can send
      // or close. The copied pointers stay valid, since slots outlive their connections.
      std::lock_guard<std::mutex> g(s->lock);
      fds.push_back({s->listenSocket, POLLIN, 0});
      for (Connection* c : s->active) {
        fds.push_back({c->socket, POLLIN, 0});
        conns.push_back(c);
      }
    }
    int n = poll(fds.data(), fds.size(), kPollMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      PrintErr(__func__, __LINE__, "select Error.");
      // Keeps a lasting poll error from turning the loop into a busy spin.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    if (s->type == WEB_SOCKET_UDP) {
      if (n > 0 && (fds[0].revents & POLLIN) != 0) {
        UdpRead(s);
        // Limits a UDP server to about 50 datagrams a second, as one is read per round; further
        // ones wait in the socket's buffer.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      continue;
    }
    if ((fds[0].revents & POLLIN) != 0) TcpAccept(s);
    // fds[0] is the listening socket, so connection i belongs to fds[i + 1]. The loop also runs
    // when poll timed out, because idle connections must expire without any event.
    for (size_t i = 0; i < conns.size(); ++i) {
      Connection* c = conns[i];
      if ((fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) TcpRead(s, c, fds[i + 1].fd);
      std::lock_guard<std::mutex> g(s->lock);
      if (c->socket != fds[i + 1].fd || c->state == WEB_CNNT_IDLE) continue;  // closed meanwhile
      if (Expired(c) || c->peerClosed == 1 || c->state == WEB_CNNT_CLOSING) CloseConnection(s, c);
    }
  }
  WEB_TRACE_DEBUG("[%s][%d] out...\n", __func__, __LINE__);
  // The worker closes the remaining connections itself before it ends, so after the join in
  // WEB_SocketServerStop the active list is empty, which WEB_SocketServerDestroy requires.
  std::lock_guard<std::mutex> g(s->lock);
  while (!s->active.empty()) {
    s->active.front()->state = WEB_CNNT_CLOSING;
    CloseConnection(s, s->active.front());
  }
}

}  // namespace

u32 WEB_SocketTcpServerCreate(WEB_SOCKET_HANDLE* out, WEB_PF_TCP_EVENT fn, const WEB_S_SOCKET_CFG* cfg) {
  return Create(out, WEB_SOCKET_TCP, fn, nullptr, cfg);
}

u32 WEB_SocketUdpServerCreate(WEB_SOCKET_HANDLE* out, WEB_PF_UDP_DATA fn, const WEB_S_SOCKET_CFG* cfg) {
  return Create(out, WEB_SOCKET_UDP, nullptr, fn, cfg);
}

// The worker reads the pointer without a lock, so set it before WEB_SocketServerStart. Without a
// check, or with null, clients of any address are accepted.
void WEB_SocketSetAcceptCheck(WEB_SOCKET_HANDLE h, WEB_PF_ACCEPT_CHECK check) {
  Server* s = Registered(h);
  if (s != nullptr) s->acceptCheck = check;
}

// Opens the socket and starts the worker. Refuses a server that is already running; a stopped one
// can be started again. If either step fails, WEB_SocketServerStop releases what was opened.
u32 WEB_SocketServerStart(WEB_SOCKET_HANDLE h) {
  Server* s = Registered(h);
  if (s == nullptr) {
    WEB_TRACE_ERROR("Param is a invalid server instance.");
    return 1;
  }
  if (s->stopped != 1 || (s->type == WEB_SOCKET_TCP ? s->listenPort : s->udpPort) == 0) return 1;
  if (InitSocket(s) != 0) {
    std::printf("[%s][%d]stop socket server errno:%d > %s\n", __func__, __LINE__, errno, std::strerror(errno));
    WEB_SocketServerStop(h);
    return 1;
  }
  // Must be cleared before the thread exists, or the worker could see the old value 1 and leave at
  // once.
  s->stopFlag = 0;
  try {
    s->worker = std::thread(HandleThread, s);
  } catch (const std::system_error&) {
    std::printf("[%s][%d]stop socket server errno:%d > %s\n", __func__, __LINE__, errno, std::strerror(errno));
    s->stopFlag = 1;
    WEB_SocketServerStop(h);
    return 1;
  }
  s->hasWorker = true;
  s->stopped = 0;
  return 0;
}

// Ends the worker and closes the listening or UDP socket. Call it from another thread than the
// server's worker, so not from its callbacks, because it joins that thread. Stopping a stopped
// server does nothing and returns 0.
u32 WEB_SocketServerStop(WEB_SOCKET_HANDLE h) {
  Server* s = Registered(h);
  if (s == nullptr) return 1;
  if (s->hasWorker) {
    s->stopFlag = 1;
    WEB_TRACE_DEBUG("[%s][%d]stop socket worker thread\n", __func__, __LINE__);
    if (s->worker.joinable()) s->worker.join();
    s->hasWorker = false;
  }
  // Done after the join, since until then the worker still polls and accepts on this descriptor.
  if (s->listenSocket >= 0) {
    WEB_TRACE_DEBUG("[%s][%d]close listen socket id = %d\n", __func__, __LINE__, s->listenSocket);
    ResetClose(s->listenSocket);
    s->listenSocket = -1;
  }
  if (s->udpSocket >= 0) {
    close(s->udpSocket);
    s->udpSocket = -1;
  }
  s->stopped = 1;
  return 0;
}

// Removes a stopped server and frees it with its connections; buffers got from
// WEB_GetTcpRecvBufAndPort become invalid. A running server is refused with 1.
u32 WEB_SocketServerDestroy(WEB_SOCKET_HANDLE h) {
  Server* s = Registered(h);
  if (s == nullptr) return 1;
  if (s->stopped != 1) {
    WEB_TRACE_ERROR("Socket server is runing, can not destroy until it was stopped.");
    return 1;
  }
  {
    // The block ends the guard before the delete below, because the mutex is part of the server.
    std::lock_guard<std::mutex> g(s->lock);
    if (!s->active.empty()) return 1;
  }
  {
    // Unlinked before the delete, so functions that walk the list under s_regLock do not meet a
    // freed server.
    std::lock_guard<std::mutex> g(s_regLock);
    m_stSvrList.remove(s);
    --m_ulListItemNum;
  }
  delete s;
  return 0;
}

// num is the array's capacity on entry and the count of ids on return. The capacity must cover
// maxCnnt, not just the current connections: with 9 slots and 3 clients an array of 8 is refused.
u32 WEB_GetActiveCnntId(WEB_SOCKET_HANDLE h, u32 ids[], u32* num) {
  Server* s = Registered(h);
  if (s == nullptr || ids == nullptr || num == nullptr) return 1;
  if (*num < s->maxCnnt) {
    WEB_TRACE_ERROR("Param pulNum(%d) < MaxConnections(%d), please input bigger pulId[].\n", static_cast<int>(*num),
                    static_cast<int>(s->maxCnnt));
    return 1;
  }
  std::lock_guard<std::mutex> g(s->lock);
  u32 n = 0;
  for (Connection* c : s->active) ids[n++] = c->id;
  *num = n;
  return 0;
}

// Returns the bytes accepted, which may be fewer than len, so the caller must send the rest; -2 if
// there is no room now and the call can be repeated; -1 on failure. A failure does not close the
// connection here.
i32 WEB_SendTcpData(u32 id, const u8* data, i32 len, u32 refresh) {
  if (data == nullptr) {
    WEB_TRACE_ERROR("[%s]:%d addr is null!\n", __func__, __LINE__);
    return -1;
  }
  if (len <= 0) {
    WEB_TRACE_ERROR("[%s]:%d Assert Failed !\n", __func__, __LINE__);
    return -1;
  }
  Server* s = ServerOfId(id);
  if (s == nullptr) {
    WEB_TRACE_ERROR("[%s] Invalid Connection Id[%d]\n", __func__, static_cast<int>(id));
    return -1;
  }
  // Held until sendLock is taken. CloseConnection runs under this lock too, so it cannot close the
  // socket between finding the connection and locking it.
  std::unique_lock<std::mutex> g(s->lock);
  Connection* c = FindActive(s, id);
  if (c == nullptr) {
    WEB_TRACE_ERROR("[%s] Invalid Connection Id[%d]\n", __func__, static_cast<int>(id));
    return -1;
  }
  if (c->state != WEB_CNNT_CONNECTED) {
    WEB_TRACE_ERROR("[WEB_SendTcpData] Connection state is invalid[%d]\n", static_cast<int>(c->state));
    return -1;
  }
  // The send lock keeps the descriptor open for this send; the server lock
  // is not held while waiting for room.
  std::unique_lock<std::mutex> sg(c->sendLock);
  const int fd = c->socket;
  g.unlock();
  if (fd < 0) return -1;
  pollfd p{fd, POLLOUT, 0};
  int r = poll(&p, 1, kPollMs);
  if (r < 0) {
    WEB_TRACE_ERROR("[%s][%d]select slRet is [%d] errno(%d)>%s\n", __func__, __LINE__, r, errno,
                    std::strerror(errno));
    return -1;
  }
  if (r == 0 || (p.revents & POLLOUT) == 0) {
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return -1;
    // Stalls are counted per connection, so one slow client never turns
    // another client's wait into a failure.
    if (++c->stalls > kStallLimit) {
      WEB_TRACE_ERROR("[%s][%d]select write socket time out ulTimeOutCount%d\n", __func__, __LINE__,
                      static_cast<int>(c->stalls));
      c->stalls = 0;
      return -1;
    }
    return -2;
  }
  c->stalls = 0;
  // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE,
  // which would end the process by default.
  ssize_t sent = send(fd, data, static_cast<size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -2;
    WEB_TRACE_ERROR("[%s][%d]send data error! slOffset(%d), slSent(%d) errno(%d) > (%s)\n", __func__, __LINE__, 0,
                    static_cast<int>(sent), errno, std::strerror(errno));
    return -1;
  }
  // Released before the server lock is taken again: CloseConnection locks in the opposite order,
  // and holding both here could deadlock. The slot may change hands in between, so the descriptor
  // is compared before expiry is moved.
  sg.unlock();
  if (refresh != 0) {
    std::lock_guard<std::mutex> rg(s->lock);
    if (c->socket == fd) c->expiry = BSP_GetTime() + c->idleTimeout;
  }
  return static_cast<i32>(sent);
}

// Closes with a reset, from any thread including the data handler, which runs without the server
// lock. The worker notices the changed descriptor and skips the slot. Returns 1 if the id is not
// active.
u32 WEB_SocketCloseConnection(u32 id) {
  Server* s = ServerOfId(id);
  if (s == nullptr) return 1;
  std::lock_guard<std::mutex> g(s->lock);
  Connection* c = FindActive(s, id);
  if (c == nullptr) return 1;
  CloseConnection(s, c);
  return 0;
}

// Hands out a pointer into the connection's own buffer, not a copy. The next read on that slot
// overwrites it, so use it within the data handler, while the worker cannot read again.
u32 WEB_GetTcpRecvBufAndPort(u32 id, u8** buf, u32* len, u32* localPort) {
  if (buf == nullptr || len == nullptr || localPort == nullptr) return 1;
  Server* s = ServerOfId(id);
  if (s == nullptr) return 1;
  std::lock_guard<std::mutex> g(s->lock);
  Connection* c = FindActive(s, id);
  if (c == nullptr) return 1;
  *buf = c->recvBuf.data();
  *len = c->recvLen;
  *localPort = c->localPort;
  return 0;
}

// Gives the peer's address and port in host byte order, unlike the address in a UDP packet.
u32 WEB_GetCnntPeer(u32 id, u32* ip, u32* port) {
  Server* s = ServerOfId(id);
  if (s == nullptr || ip == nullptr || port == nullptr) return 1;
  std::lock_guard<std::mutex> g(s->lock);
  Connection* c = FindActive(s, id);
  if (c == nullptr) return 1;
  *ip = c->remoteIp;
  *port = c->remotePort;
  return 0;
}

// Sends from the socket of the UDP server whose port equals ulLocalPort, so the receiver sees that
// port as the source. A stopped server has descriptor -1 and counts as not found.
i32 WEB_SendUdpData(const WEB_S_UDP_PACKET* to, const u8* data, u32 len) {
  if (to == nullptr || data == nullptr) return -1;
  int fd = -1;
  {
    std::lock_guard<std::mutex> g(s_regLock);
    for (Server* s : m_stSvrList)
      if (s->type == WEB_SOCKET_UDP && s->udpPort == to->ulLocalPort) fd = s->udpSocket;
  }
  if (fd < 0) {
    WEB_TRACE_ERROR("Invalid param, cannot find local udp port.");
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = to->ulRemoteIp;
  a.sin_port = htons(static_cast<u16>(to->ulRemotePort));
  ssize_t n = sendto(fd, data, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (n < 0) {
    WEB_TRACE_ERROR("udp sendto() error:%d\n", errno);
    return -1;
  }
  return static_cast<i32>(n);
}

// Reports the worst connection, not a sum: counts of 3 and 7 give 7. Connections that found room
// at their last send contribute 0.
u32 WEB_GetStallCount() {
  u32 most = 0;
  std::lock_guard<std::mutex> rg(s_regLock);
  for (Server* s : m_stSvrList) {
    std::lock_guard<std::mutex> g(s->lock);
    for (Connection* c : s->active) most = std::max(most, c->stalls);
  }
  return most;
}

std::string WEB_PrintSocketSvrInfo() {
  std::string text = "\n+++++++++Socket Server Info+++++++++++++";
  // Held for the whole dump, so WEB_SocketServerDestroy cannot unlink and free a server while it
  // is being printed.
  std::lock_guard<std::mutex> rg(s_regLock);
  for (Server* s : m_stSvrList) {
    // The handle and both callbacks are cut to their low 32 bits to fit the format, so a printed
    // handle may not be usable as one on a 64-bit system.
    text += DEBUG_Format(
        "\n\n==SERVER== Id(%d) handle(%d); socketType(%x), maxcnnt(%d), ptcpfn(0x%x), ptcpfn(0x%x); udpIp(%d), "
        "udpPort(%d), udpSocket(%d), total(%d); tcpLstIp(%d), tcpLstPort(%d), tcpLstSocket(%d); bIsStop(%d)\n",
        static_cast<int>(s->number), static_cast<int>(reinterpret_cast<UPTR>(s)), s->type,
        static_cast<int>(s->maxCnnt), static_cast<unsigned>(reinterpret_cast<UPTR>(s->tcpFn)),
        static_cast<unsigned>(reinterpret_cast<UPTR>(s->udpFn)), static_cast<int>(s->udpIp),
        static_cast<int>(s->udpPort), s->udpSocket, static_cast<int>(s->udpBuf.size()),
        static_cast<int>(s->listenIp), static_cast<int>(s->listenPort), s->listenSocket,
        static_cast<int>(s->stopped));
    std::lock_guard<std::mutex> g(s->lock);
    for (Connection* c : s->active)
      text += DEBUG_Format(
          "\nSocket(%d) ConnectionId(%d); RemoteIp(0x%x), RemotePort(%d), RecvBufLen(%d), SendBufLen(%d); "
          "SocketState(%d)  IsPeerClosed(%d)\n",
          c->socket, static_cast<int>(c->id), c->remoteIp, static_cast<int>(c->remotePort),
          static_cast<int>(c->recvSize), static_cast<int>(c->sendSize), static_cast<int>(c->state),
          static_cast<int>(c->peerClosed));
  }
  return text;
}
