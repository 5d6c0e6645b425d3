// The board driver model behind netlink protocol 31: it takes the program's
// register / leave messages, sends event messages to the registered program,
// and serves the board requests that camapp-board posts (shake, button,
// power switch) while camapp runs.
#include "platform/sim_board_events.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/board_files.h"
#include "platform/plat_netlink.h"
#include "platform/plat_sim.h"

namespace {

// A socket pair stands in for the netlink channel: the program holds one end, and events are sent
// into the other. Messages from the program do not travel through the pair; SIM_NlSendToKernel
// decodes them in place and only updates the registration. A watcher thread, alive from SIM_NlOpen
// to SIM_NlClose, polls the request folder and turns each file into a shake or an event. Calls go
// open, register, receive, close, and an event raised before registration is lost.
constexpr size_t kMsgSize = 16;
constexpr u32 kShakeMs = 500;

// m guards the descriptors and the registration. stop is atomic because the watcher polls it
// without taking m.
struct Channel {
  std::mutex m;
  int programFd = -1;
  int boardFd = -1;
  u32 boundPid = 0;
  u32 registeredPid = 0;
  bool registered = false;
  std::thread watcher;
  std::atomic<bool> stop{false};
};

Channel& C() {
  static Channel* c = new Channel;  // never destroyed: used by late threads
  return *c;
}

// The top byte is widened to u32 first, since shifting a byte of 0x80 or more by 24 would overflow
// int.
u32 Le32(const u8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); }
void PutLe32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

std::string RequestDir() { return PLAT_StateFile("requests"); }

// Runs on the watcher thread without the channel lock, because PLAT_BoardEvent takes it. A shake
// becomes event 0 only when the sensor model reports a threshold crossing.
void HandleRequest(const std::string& text) {
  double mg = 0;
  unsigned id = 0, value = 0;
  if (std::sscanf(text.c_str(), "shake %lf", &mg) == 1) {
    if (PLAT_GsensorShake(mg, kShakeMs) == 1) PLAT_BoardEvent(0, 0);
  } else if (std::sscanf(text.c_str(), "event %u %u", &id, &value) == 2) {
    PLAT_BoardEvent(id, value);
  } else {
    PLAT_BoardLog("board request ignored: %s", text.c_str());
  }
}

// Takes the posted requests, oldest first.
void ServeRequests() {
  std::string dir = RequestDir();
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  // Names containing ".tmp" are passed over, so such a file is neither read nor deleted here.
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.' && !std::strstr(e->d_name, ".tmp")) names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string path = dir + "/" + n, text;
    bool got = PLAT_ReadFile(path, &text);
    // Deleted before it is handled, so a request is served at most once, even when its event finds
    // no registered program.
    unlink(path.c_str());
    if (got) HandleRequest(text);
  }
}

// The driver serves requests while a program channel is open; closing the
// channel stops and joins it, so no thread outlives the channel.
void StartWatcher() {
  Channel& c = C();
  c.stop = false;
  c.watcher = std::thread([&c] {
    while (!c.stop.load()) {
      ServeRequests();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
}

}  // namespace

int SIM_NlOpen(int protocol) {
  if (protocol != PLAT_NETLINK_BOARD) return -1;
  Channel& c = C();
  {
    std::lock_guard<std::mutex> l(c.m);
    if (c.programFd >= 0) return -1;  // one program channel at a time
    int sv[2];
    // SOCK_SEQPACKET keeps message boundaries, so one receive yields one whole event.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    c.programFd = sv[0];
    c.boardFd = sv[1];
    c.boundPid = 0;
    c.registered = false;
    StartWatcher();
  }
  return c.programFd;
}

int SIM_NlBind(int fd, u32 pid) {
  Channel& c = C();
  std::lock_guard<std::mutex> l(c.m);
  if (fd < 0 || fd != c.programFd) return -1;
  c.boundPid = pid;
  return 0;
}

int SIM_NlSendToKernel(int fd, const void* data, size_t length) {
  Channel& c = C();
  std::lock_guard<std::mutex> l(c.m);
  if (fd < 0 || fd != c.programFd || !data) return -1;
  // A message of the wrong size is dropped, yet its full length is returned, so the sender sees a
  // normal send.
  if (length != kMsgSize) {
    PLAT_BoardLog("netlink: dropped a %zu-byte message", length);
    return static_cast<int>(length);
  }
  const u8* p = static_cast<const u8*>(data);
  // The type is the 16-bit little-endian word at byte 4 and the pid the 32-bit word at byte 12;
  // bytes 4 and 5 of 01 00 mean leave.
  u32 type = p[4] | (p[5] << 8), pid = Le32(p + 12);
  if (type == 0) {
    c.registered = true;
    c.registeredPid = pid;
    PLAT_BoardLog("netlink: register pid %u", pid);
  } else if (type == 1) {
    c.registered = false;
    PLAT_BoardLog("netlink: leave pid %u", pid);
  } else {
    PLAT_BoardLog("netlink: unknown message type %u", type);
  }
  return static_cast<int>(length);
}

int SIM_NlRecv(int fd, void* data, size_t length) {
  {
    Channel& c = C();
    std::lock_guard<std::mutex> l(c.m);
    if (fd < 0 || fd != c.programFd) return -1;
  }
  // Received outside the lock: this call can block, and PLAT_BoardEvent needs the lock to send the
  // message being waited for.
  ssize_t n = recv(fd, data, length, 0);
  return n < 0 ? -1 : static_cast<int>(n);
}

void SIM_NlClose(int fd) {
  Channel& c = C();
  {
    std::lock_guard<std::mutex> l(c.m);
    if (fd < 0 || fd != c.programFd) return;
    c.stop = true;
  }
  // The watcher may be sending an event under the lock: join outside it.
  if (c.watcher.joinable()) c.watcher.join();
  std::lock_guard<std::mutex> l(c.m);
  close(c.programFd);
  close(c.boardFd);
  c.programFd = c.boardFd = -1;
  c.registered = false;
}

int PLAT_BoardEvent(u32 eventId, u32 value) {
  Channel& c = C();
  std::lock_guard<std::mutex> l(c.m);
  if (!c.registered || c.boardFd < 0) {
    PLAT_BoardLog("netlink: event %u lost (no program registered)", eventId);
    return -1;
  }
  u8 msg[kMsgSize] = {};
  // The layout is total length, event id, value, then four zero bytes, so event 3 with value 1
  // starts 10 00 00 00 03 00 00 00 01.
  PutLe32(msg, kMsgSize);
  PutLe32(msg + 4, eventId);
  PutLe32(msg + 8, value);
  PLAT_BoardLog("netlink: event %u value %u", eventId, value);
  // MSG_DONTWAIT makes a full queue return -1 instead of blocking with the lock held.
  return send(c.boardFd, msg, sizeof msg, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof msg) ? 0 : -1;
}

int PLAT_BoardRegisteredPid(u32* pid) {
  Channel& c = C();
  std::lock_guard<std::mutex> l(c.m);
  // Written even when the result is -1; after a leave it still gives the last registered pid.
  if (pid) *pid = c.registeredPid;
  return c.registered ? 0 : -1;
}

int PLAT_PostBoardRequest(const std::string& text) {
  std::string dir = RequestDir();
  if (dir.empty()) return -1;
  mkdir(dir.c_str(), 0755);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch()).count();
  char name[64];
  // Zero padding to 20 digits makes name order equal time order, which the sort in ServeRequests
  // relies on. The pid keeps apart two processes posting in the same nanosecond.
  std::snprintf(name, sizeof name, "/%020lld-%d", static_cast<long long>(ns), static_cast<int>(getpid()));
  return PLAT_WriteFileAtomic(dir + name, text + "\n");
}
