// Live preview of camapp on a fresh simulated board, measured from outside
// as the phone app sees it:
//  - the time from a new viewer's connect on the live-video port to the end
//    of its first I frame, with the camera in Normal (the viewer switches it
//    to Preview) and with another viewer already watching;
//  - frames per second delivered to each of 5 viewers at once.
// camapp runs pinned to SERVER_CPUS, the viewers to CLIENT_CPUS; ROUNDS
// rounds (at least 3), cold and warm connects alternating; median, min and
// max are printed. It reports figures only and never fails on them.
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/board.h"
#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/command_output.h"
#include "support/shell_client.h"
#include "support/socket_util.h"

namespace {

using Clock = std::chrono::steady_clock;

void Pin(const char* env, const char* fallback) {
  const char* spec = std::getenv(env);
  std::string s = spec ? spec : fallback;
  cpu_set_t set;
  CPU_ZERO(&set);
  int lo = 0, hi = 0;
  if (std::sscanf(s.c_str(), "%d-%d", &lo, &hi) != 2) hi = lo = std::atoi(s.c_str());
  const int n = static_cast<int>(std::thread::hardware_concurrency());
  for (int c = lo; c <= hi; ++c) CPU_SET(c % (n > 0 ? n : 1), &set);
  sched_setaffinity(0, sizeof set, &set);
}

// Reads frames behind their 8-byte headers until the deadline; calls
// onFrame(first NAL type) per complete frame and stops when it returns false.
template <typename F>
void ReadFrames(int fd, Clock::time_point deadline, F onFrame) {
  std::string buf;
  char chunk[65536];
  timeval tv{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  while (Clock::now() < deadline) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n == 0) return;
    if (n < 0) continue;
    buf.append(chunk, static_cast<size_t>(n));
    size_t at = 0;
    while (buf.size() - at >= 8) {
      const auto* h = reinterpret_cast<const unsigned char*>(buf.data() + at);
      const size_t len = (size_t{h[4]} << 24) | (size_t{h[5]} << 16) | (size_t{h[6]} << 8) | h[7];
      if (buf.size() - at < 8 + len) break;
      const int nal = len > 4 ? buf[at + 12] & 0x1F : -1;
      at += 8 + len;
      if (!onFrame(nal)) return;
    }
    buf.erase(0, at);
  }
}

// Milliseconds from connect to the end of the first I frame (-1: none in 10 s).
double FirstIFrameMs(int port) {
  const auto start = Clock::now();
  int fd = ConnectLoopback(static_cast<uint16_t>(port));
  if (fd < 0) return -1;
  double ms = -1;
  ReadFrames(fd, start + std::chrono::seconds(10), [&](int nal) {
    if (nal != 7 && nal != 5) return true;
    ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return false;
  });
  close(fd);
  return ms;
}

struct Stats {
  double median, min, max;
};
Stats Summary(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {0, 0, 0};
  return {v[v.size() / 2], v.front(), v.back()};
}

void WaitMode(CamappProcess& app, const std::string& text, size_t* from) {
  for (int i = 0; i < 200; ++i) {
    app.WaitFor("\x01", 50);
    size_t at = app.Output().find(text, *from);
    if (at != std::string::npos) {
      *from = at + text.size();
      return;
    }
  }
}

}  // namespace

int main() {
  const int rounds = std::max(3, std::getenv("ROUNDS") ? std::atoi(std::getenv("ROUNDS")) : 3);
  Pin("SERVER_CPUS", "0-1");
  const std::string root = MakeTestBoard();
  BOARD_SetRoot(root);
  CommandOutput(std::string(CAM_BINARY_DIR) + "/camapp-board --root " + root + " sensor on");
  CamappProcess app;
  if (!app.Start(root) || !app.WaitFor("create udp socket", 30000) ||
      !app.WaitFor("[WEB_NetAdaptTaskMain] start !", 30000)) {
    std::fprintf(stderr, "bench_preview: camapp did not come up\n%s\n", app.Output().c_str());
    return 1;
  }
  Pin("CLIENT_CPUS", "2-3");
  const int off = app.PortOffset();
  const std::string jar = root + "/jar";
  const std::string http = "http://127.0.0.1:" + std::to_string(80 + off) + "/cmd.cgi?cmd=";
  CommandOutput("curl -s -c " + jar + " '" + http + "API_RequestSessionID' >/dev/null; curl -s -b " + jar + " -c " +
                jar + " -d '{\"user\":\"admin\",\"password\":\"tovek\",\"uid\":\"pc\",\"level\":0}' '" + http +
                "API_RequestCertificate' >/dev/null");
  ShellClient shell(static_cast<uint16_t>(BOARD_PORT_TELNET + off));
  if (!shell.Logon()) return 1;
  shell.Send("memnode MEMSkipMemNode 1 1\r\n");
  shell.WaitFor("Ok", 0, 5000);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const int video = BOARD_PORT_VIDEO + off;

  std::vector<double> cold, warm, perClient, total;
  size_t seen = 0;
  for (int r = 0; r < rounds; ++r) {
    for (int order = 0; order < 2; ++order) {
      const bool coldFirst = (r % 2 == 0) == (order == 0);
      if (coldFirst) {
        WaitMode(app, "Preview to  Normal", &seen);  // no viewer left from before
        cold.push_back(FirstIFrameMs(video));
      } else {
        int other = ConnectLoopback(static_cast<uint16_t>(video));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        warm.push_back(FirstIFrameMs(video));
        close(other);
      }
    }
    // Five viewers for 10 s.
    std::vector<std::atomic<int>> frames(5);
    std::vector<std::thread> viewers;
    const auto end = Clock::now() + std::chrono::seconds(10);
    for (int c = 0; c < 5; ++c)
      viewers.emplace_back([&, c] {
        int fd = ConnectLoopback(static_cast<uint16_t>(video));
        if (fd < 0) return;
        ReadFrames(fd, end, [&](int) {
          ++frames[c];
          return true;
        });
        close(fd);
      });
    double sum = 0;
    for (auto& t : viewers) t.join();
    for (auto& f : frames) {
      perClient.push_back(f / 10.0);
      sum += f / 10.0;
    }
    total.push_back(sum);
  }
  app.Stop();
  RemoveTree(root);

  auto print = [](const char* what, const char* unit, const std::vector<double>& v) {
    Stats s = Summary(v);
    std::printf("%-46s median %8.1f %s  (min %.1f, max %.1f, n=%zu)\n", what, s.median, unit, s.min, s.max, v.size());
  };
  std::printf("live preview of camapp, %d rounds (sub stream 854x480, 30 fps sensor)\n", rounds);
  print("connect to first I frame, camera in Normal", "ms", cold);
  print("connect to first I frame, another viewer on", "ms", warm);
  print("frames per second per viewer, 5 viewers", "fps", perClient);
  print("frames per second to all 5 viewers", "fps", total);
  return 0;
}
