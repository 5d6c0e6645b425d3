// The HTTP engine side by side with nginx on loopback, both measured by wrk
// in the same run over the same files: requests per second for a small JSON
// reply on keep-alive connections, and download throughput of a large file.
// nginx runs as its own one-worker instance (never as root) with its config,
// pid, logs and temp folders in a private temp directory. The program prints
// both figures, their ratio and whether the targets (half of nginx's request
// rate, 80% of its download throughput) are met; it never fails on a target.
//
//   bench_http [--seconds N] [--connections N] [--threads N] [--file-mb N]
//              [--download-connections N] [--keep]
//
// The engine is driven the way the app drives it: it answers in the event
// callback on the worker thread, queues the file in pieces by reference and
// refills the queue when the engine reports it drained (event 6).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "middleware/http/qmw_http.h"
#include "support/socket_util.h"

// Serves the same two files from an in-process engine and a spawned nginx, loads each in turn with
// wrk and compares the figures. main writes the files and a Lua report script, starts both
// servers, checks every URL with curl, then turns the line the script prints into rates. On the
// engine side, OnEvent hands a finished request to Answer, which sends a small reply at once or
// opens a Transfer that Feed advances on each drained event. The file descriptor, its size and the
// transfer table are globals that Engine::Start fills before the server runs and that must outlive
// its worker thread.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Options {
  int seconds = 5;
  int connections = 16;
  int threads = 2;
  int fileMb = 100;
  int downloadConnections = 1;
  bool keep = false;  // keep the temp directory
};

// sizeof counts the terminating NUL, so the body length is sizeof(kJson) - 1 wherever it is
// announced, sent or checked.
const char kJson[] =
    "{\"result\":0,\"info\":{\"model\":\"CAM\",\"version\":\"1.0.0\",\"recording\":1,\"sd\":\"ok\"}}";

// ------------------------------------------------------------ processes

// Runs argv and returns its exit status (-1 when it cannot start); the
// standard output goes to *out when given.
int Run(const std::vector<std::string>& argv, std::string* out) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its own write end, or the read loop below would never see end of file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  char buf[4096];
  ssize_t n;
  // Output is drained before waitpid, because a child that fills the pipe would otherwise block
  // while the parent waits for it to exit. It is read even when out is null.
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
    if (out != nullptr) out->append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "command -v" is a shell builtin, hence the sh. The name goes into the command line unquoted, so
// pass plain literals only.
bool HaveTool(const char* name) {
  std::string out;
  return Run({"sh", "-c", std::string("command -v ") + name}, &out) == 0 && !out.empty();
}

// Probes by making a real connection and dropping it at once. On loopback a port without a
// listener refuses immediately, so polling costs little.
bool Accepts(u16 port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

// ------------------------------------------------------------ the engine

struct Transfer {
  bool active = false;
  bool keep = false;
  u64 offset = 0;
};

int g_fileFd = -1;
u64 g_fileSize = 0;
std::vector<Transfer> g_transfers;  // by connection id; touched on the worker thread only

constexpr u32 kPieceBytes = 512 * 1024;
// Feed stops adding at four queued nodes of 512 KiB, so a connection holds about 2 MiB of file
// data in memory however large the file is.
constexpr u32 kPiecesQueued = 4;

void Finish(u32 conn, bool keep) {
  if (keep) {
    QMW_HTTP_ServerKeepConnection(conn);
  } else {
    QMW_HTTP_ServerStopConnection(conn);
  }
}

// Queues body bytes by reference; false when the engine refused them.
bool Queue(u32 conn, const void* data, u32 len) {
  void* p = HttpMalloc(len);
  if (p == nullptr) return false;
  memcpy(p, data, len);
  u32 queued = 0;
  if (QMW_HTTP_ServerSendBody(conn, p, len, &queued) != QMW_HTTP_OK) {
    HttpFree(p);
    return false;
  }
  return true;
}

// Tops the connection's queue up with file pieces read straight into engine
// memory; ends the request after the last one.
void Feed(u32 conn) {
  Transfer& t = g_transfers[conn];
  if (!t.active) return;
  u32 nodes = 0;
  // Leaving the loop because the queue is full or its count is unavailable keeps the transfer
  // active, and the next drained event continues it.
  while (t.offset < g_fileSize && QMW_HTTP_ServerGetOutNodeCount(conn, &nodes) == QMW_HTTP_OK &&
         nodes < kPiecesQueued) {
    u32 len = static_cast<u32>(std::min<u64>(kPieceBytes, g_fileSize - t.offset));
    u8* p = static_cast<u8*>(HttpMalloc(len));
    u32 queued = 0;
    // pread takes an explicit position, so several downloads share one descriptor without
    // disturbing each other. A short read counts as a failure, since len never reaches past the
    // size taken at start.
    if (p == nullptr || pread(g_fileFd, p, len, static_cast<off_t>(t.offset)) != static_cast<ssize_t>(len) ||
        QMW_HTTP_ServerSendBody(conn, p, len, &queued) != QMW_HTTP_OK) {
      HttpFree(p);
      t.active = false;
      // Content-Length has already been set, so the reply can't turn into an error status. Closing
      // early is how the client learns that the body is incomplete.
      QMW_HTTP_ServerStopConnection(conn);
      return;
    }
    t.offset += len;
  }
  if (t.offset >= g_fileSize) {
    // Cleared before the request is ended, so that a later drained event can't finish the same
    // request twice.
    t.active = false;
    Finish(conn, t.keep);
  }
}

// Picks the reply by exact URI; the method is read but not looked at. Each branch sets the status
// line and headers before any body is queued.
void Answer(u32 conn) {
  char uri[256] = {0}, version[16] = {0}, connection[32] = {0};
  u32 method = 0;
  if (QMW_HTTP_ServerGetRequestLine(conn, &method, uri, sizeof(uri), version, sizeof(version)) != QMW_HTTP_OK) {
    QMW_HTTP_ServerStopConnection(conn);
    return;
  }
  // HTTP/1.1 connections persist unless the client says close, while older versions close unless
  // it says keep-alive. The header is compared as a whole value, so a list of several tokens
  // leaves the version's default in force.
  bool keep = strcmp(version, "HTTP/1.1") == 0;
  if (QMW_HTTP_ServerGetHeader(conn, "Connection", connection, sizeof(connection)) == QMW_HTTP_OK) {
    if (strcasecmp(connection, "close") == 0) keep = false;
    if (strcasecmp(connection, "keep-alive") == 0) keep = true;
  }
  const char* conn_hdr = keep ? "Keep-Alive" : "Close";
  if (strcmp(uri, "/hello.json") == 0) {
    QMW_HTTP_ServerSetStatusLine(conn, "HTTP/1.1", 200, "OK");
    QMW_HTTP_ServerSetHeader(conn, "Connection", conn_hdr);
    QMW_HTTP_ServerSetHeader(conn, "Content-Type", "application/json");
    QMW_HTTP_ServerSetHeader(conn, "Content-Length", std::to_string(sizeof(kJson) - 1).c_str());
    // The announced length can't be honoured once the body is refused, so the connection is closed
    // even if the client asked to keep it.
    if (!Queue(conn, kJson, sizeof(kJson) - 1)) keep = false;
    Finish(conn, keep);
  } else if (strcmp(uri, "/big.bin") == 0) {
    QMW_HTTP_ServerSetStatusLine(conn, "HTTP/1.1", 200, "OK");
    QMW_HTTP_ServerSetHeader(conn, "Connection", conn_hdr);
    QMW_HTTP_ServerSetHeader(conn, "Content-Type", "application/octet-stream");
    QMW_HTTP_ServerSetHeader(conn, "Content-Length", std::to_string(g_fileSize).c_str());
    // The slot is overwritten whole, so nothing left by an earlier request on this id survives. It
    // must be set before Feed, which returns at once on an inactive slot.
    g_transfers[conn] = Transfer{true, keep, 0};
    Feed(conn);
  } else {
    QMW_HTTP_ServerSetStatusLine(conn, "HTTP/1.1", 404, "Not Found");
    QMW_HTTP_ServerSetHeader(conn, "Connection", conn_hdr);
    // An explicit zero length tells the client that the reply is over, so a kept connection can
    // carry the next request.
    QMW_HTTP_ServerSetHeader(conn, "Content-Length", "0");
    u32 queued = 0;
    QMW_HTTP_ServerSendBody(conn, nullptr, 0, &queued);
    Finish(conn, keep);
  }
}

void OnEvent(u32 conn, u32 event) {
  // Ids index g_transfers directly in the handlers below, so one beyond the table is dropped here.
  if (conn >= g_transfers.size()) return;
  switch (event) {
    case QMW_HTTP_EVENT_DATA_COMPLETE:
      Answer(conn);
      break;
    case QMW_HTTP_EVENT_OUTPUT_DRAINED:
      Feed(conn);
      break;
    case QMW_HTTP_EVENT_CONNECTION_CLOSE:
      // Stops a late drained event from feeding a connection that has gone.
      g_transfers[conn].active = false;
      break;
    default:
      break;
  }
}

struct Engine {
  QMW_HTTP_S_SERVER* server = nullptr;
  u16 port = 0;

  // On failure it may leave the file open or the server created; Stop copes with either, and main
  // calls it in every case.
  bool Start(const std::string& file) {
    g_fileFd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (g_fileFd < 0 || fstat(g_fileFd, &st) != 0) return false;
    g_fileSize = static_cast<u64>(st.st_size);
    const u32 maxConnections = 50;  // as in the app
    // The table is sized before the server exists, because callbacks on the worker thread index
    // it. One extra slot makes ids 0 to 50 valid; resizing it later would race with that thread.
    g_transfers.assign(maxConnections + 1, Transfer{});
    if (QMW_HTTP_ServerCreate(&server, nullptr, OnEvent, maxConnections) != QMW_HTTP_OK) return false;
    // A port found free can be taken by another process before the server binds it, so each
    // attempt picks a new one. The address is passed in network byte order, the port in host
    // order.
    for (int attempt = 0; attempt < 20; ++attempt) {
      port = FreeLoopbackPort();
      QMW_HTTP_ServerSetHttpParameters(server, htonl(INADDR_LOOPBACK), port);
      if (QMW_HTTP_ServerStart(server) == QMW_HTTP_OK) return true;
    }
    return false;
  }

  void Stop() {
    if (server != nullptr) {
      // The server stops before the descriptor closes, since the worker may still be reading the
      // file for a download.
      QMW_HTTP_ServerStop(server);
      QMW_HTTP_ServerDestroy(server);
      server = nullptr;
    }
    if (g_fileFd >= 0) close(g_fileFd);
    g_fileFd = -1;
  }
};

// ------------------------------------------------------------ nginx

struct Nginx {
  pid_t pid = -1;
  u16 port = 0;
  std::string dir;

  // Writes the configuration, spawns nginx and polls until the port accepts. "daemon off" keeps
  // nginx as our direct child, so pid can be waited for and signalled. The very high
  // keepalive_requests keeps nginx from closing connections in the middle of a run.
  bool Start(const std::string& root, const std::string& www) {
    dir = root + "/nginx";
    fs::create_directories(dir);
    port = FreeLoopbackPort();
    std::string conf = dir + "/nginx.conf";
    std::ofstream f(conf);
    f << "worker_processes 1;\n"
         "daemon off;\n"
         "master_process on;\n"
         "pid " << dir << "/nginx.pid;\n"
         "error_log " << dir << "/error.log warn;\n"
         "events { worker_connections 1024; }\n"
         "http {\n"
         "  access_log off;\n"
         "  client_body_temp_path " << dir << "/body;\n"
         "  proxy_temp_path " << dir << "/proxy;\n"
         "  fastcgi_temp_path " << dir << "/fastcgi;\n"
         "  uwsgi_temp_path " << dir << "/uwsgi;\n"
         "  scgi_temp_path " << dir << "/scgi;\n"
         "  types { application/json json; application/octet-stream bin; }\n"
         "  sendfile on;\n"
         "  tcp_nopush on;\n"
         "  tcp_nodelay on;\n"
         "  keepalive_requests 1000000000;\n"
         "  open_file_cache max=16;\n"
         "  server {\n"
         "    listen 127.0.0.1:" << port << ";\n"
         "    root " << www << ";\n"
         "  }\n"
         "}\n";
    // Closing flushes the configuration to disk before nginx reads it, and before the ownership
    // change below.
    f.close();

    std::vector<std::string> argv;
    if (geteuid() == 0) {
      // Never run the server as root: the whole instance drops to nobody,
      // which owns only its own folder.
      const uid_t nobody = 65534;
      for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (lchown(e.path().c_str(), nobody, nobody) != 0) return false;
      }
      if (chown(dir.c_str(), nobody, nobody) != 0) return false;
      // setpriv replaces itself with nginx, so the spawned pid is still the server's own.
      argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    // "-e" and "-p" point the error log and the prefix into the private directory from the first
    // moment, before the configuration is parsed.
    for (const char* a : {"nginx", "-e"}) argv.emplace_back(a);
    argv.push_back(dir + "/error.log");
    argv.emplace_back("-p");
    argv.push_back(dir + "/");
    argv.emplace_back("-c");
    argv.push_back(conf);

    std::vector<char*> args;
    // These pointers refer to the strings inside argv, which must not change until the spawn is
    // done.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
      pid = -1;
      return false;
    }
    // Waits up to about 5 s, 500 tries 10 ms apart. On a timeout pid stays set, so Stop still ends
    // the process.
    for (int i = 0; i < 500; ++i) {
      if (Accepts(port)) return true;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        // The child has been reaped and its number may be reused, so forgetting it keeps Stop from
        // signalling an unrelated process.
        pid = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Does nothing if nginx never started. Otherwise it asks politely, waits up to about 5 s, then
  // kills; either way the child is reaped.
  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

  std::string ErrorLog() const {
    std::ifstream f(dir + "/error.log");
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
};

// ------------------------------------------------------------ measuring

struct WrkResult {
  bool ok = false;
  double requestsPerSecond = 0;
  double bytesPerSecond = 0;
  u64 errors = 0;
};

// Any failure returns the default result, whose ok is false, so callers must test ok before using
// the rates.
WrkResult RunWrk(const std::string& script, u16 port, const std::string& path, int threads, int connections,
                 int seconds) {
  std::string out;
  WrkResult r;
  // The long timeout keeps slow downloads of a large file from being counted as errors.
  int rc = Run({"wrk", "-t", std::to_string(threads), "-c", std::to_string(connections), "-d",
                std::to_string(seconds) + "s", "--timeout", "30s", "-s", script,
                "http://127.0.0.1:" + std::to_string(port) + path},
               &out);
  // wrk prints its own report to the same output, so parsing starts at the marker written by the
  // Lua script.
  size_t at = out.find("BENCH ");
  if (rc != 0 || at == std::string::npos) return r;
  unsigned long long requests = 0, bytes = 0, micros = 0, errors = 0;
  // All four fields must parse, and a zero duration is rejected because it is the divisor. For
  // example, 250000 requests in 5000000 us give 50000 per second.
  if (sscanf(out.c_str() + at, "BENCH requests=%llu bytes=%llu duration_us=%llu errors=%llu", &requests, &bytes,
             &micros, &errors) != 4 ||
      micros == 0) {
    return r;
  }
  r.ok = true;
  r.requestsPerSecond = requests * 1e6 / static_cast<double>(micros);
  r.bytesPerSecond = bytes * 1e6 / static_cast<double>(micros);
  r.errors = errors;
  return r;
}

// One request with curl: status and size must be right before anything is timed.
bool Check(u16 port, const std::string& path, u64 size) {
  std::string out;
  int rc = Run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}",
                "http://127.0.0.1:" + std::to_string(port) + path},
               &out);
  // The comparison is exact: for a 100 MB file curl must print "200 104857600". The body goes to
  // /dev/null, so only the -w text reaches out.
  return rc == 0 && out == "200 " + std::to_string(size);
}

// scale affects only the printed figures; the ratio uses the raw rates. With 60000 against 100000
// and a target of 0.5 the ratio is 0.60 and the target is met. A zero nginx rate gives ratio 0.
// Errors are printed but don't change the verdict.
void Report(const char* what, const char* unit, double scale, double ours, double theirs, double target,
            u64 errorsOurs, u64 errorsTheirs) {
  double ratio = theirs > 0 ? ours / theirs : 0;
  printf("%-28s engine %10.1f %-5s  nginx %10.1f %-5s  ratio %.2f  target >= %.2f: %s\n", what, ours / scale, unit,
         theirs / scale, unit, ratio, target, ratio >= target ? "met" : "NOT met");
  if (errorsOurs != 0 || errorsTheirs != 0) {
    printf("%-28s errors: engine %llu, nginx %llu\n", "", static_cast<unsigned long long>(errorsOurs),
           static_cast<unsigned long long>(errorsTheirs));
  }
}

bool WriteFiles(const std::string& www, int fileMb) {
  fs::create_directories(www);
  // The temporary stream closes at the end of this statement. Text output stops at the NUL, so the
  // file holds exactly the bytes the engine sends.
  std::ofstream(www + "/hello.json", std::ios::binary) << kJson;
  std::ofstream f(www + "/big.bin", std::ios::binary);
  std::vector<u64> block(1 << 17);  // 1 MiB of pseudo-random words
  // The xorshift state must not be zero, or every word would be zero. A fixed seed gives the same
  // content on every run.
  u64 x = 0x9E3779B97F4A7C15ull;
  for (int mb = 0; mb < fileMb && f; ++mb) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
  return static_cast<bool>(f);
}

// Each option except --keep needs a positive number after it; a missing value, zero, a negative or
// a word fails the parse. On failure *o may be partly changed.
bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    int* target = nullptr;
    if (a == "--keep") {
      o->keep = true;
      continue;
    }
    if (a == "--seconds") target = &o->seconds;
    if (a == "--connections") target = &o->connections;
    if (a == "--threads") target = &o->threads;
    if (a == "--file-mb") target = &o->fileMb;
    if (a == "--download-connections") target = &o->downloadConnections;
    if (target == nullptr || i + 1 >= argc || atoi(argv[i + 1]) <= 0) return false;
    *target = atoi(argv[++i]);
  }
  // The limit matches maxConnections in Engine::Start, so wrk never opens more connections than
  // the engine is created for. Raise both together.
  return o->connections <= 50 && o->downloadConnections <= 50;
}

}  // namespace

// Returns 2 for bad usage or failed set-up, 1 when a server answers wrongly or a wrk run fails,
// and 0 once the figures are printed.
int main(int argc, char** argv) {
  Options opt;
  if (!ParseOptions(argc, argv, &opt)) {
    fprintf(stderr,
            "usage: %s [--seconds N] [--connections N<=50] [--threads N] [--file-mb N] "
            "[--download-connections N<=50] [--keep]\n",
            argv[0]);
    return 2;
  }
  for (const char* tool : {"wrk", "nginx", "curl"}) {
    if (!HaveTool(tool)) {
      fprintf(stderr, "bench_http: %s is not installed (scripts/install-deps)\n", tool);
      return 2;
    }
  }
  if (geteuid() == 0 && !HaveTool("setpriv")) {
    fprintf(stderr, "bench_http: running as root needs setpriv to start nginx as nobody\n");
    return 2;
  }
  // A client may close while the engine is still writing, as wrk can when its time is up; the
  // default action of SIGPIPE would then end the whole benchmark.
  signal(SIGPIPE, SIG_IGN);

  std::string tmpl = (fs::temp_directory_path() / "camhttpbench.XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    perror("mkdtemp");
    return 2;
  }
  // mkdtemp fills in the XXXXXX in place, so the path is copied only afterwards.
  const std::string root = tmpl;
  chmod(root.c_str(), 0755);  // nginx's own user must reach the files
  const std::string www = root + "/www";
  const std::string script = root + "/report.lua";
  std::ofstream(script) << "done = function(summary, latency, requests)\n"
                           "  local e = summary.errors\n"
                           "  io.write(string.format(\"BENCH requests=%d bytes=%d duration_us=%d errors=%d\\n\",\n"
                           "    summary.requests, summary.bytes, summary.duration,\n"
                           "    e.connect + e.read + e.write + e.status + e.timeout))\n"
                           "end\n";

  int rc = 0;
  Engine engine;
  Nginx nginx;
  // Widened before the shift, so that sizes of 2048 MB and more don't overflow an int.
  const u64 fileBytes = static_cast<u64>(opt.fileMb) << 20;
  printf("preparing %d MB in %s ...\n", opt.fileMb, root.c_str());
  fflush(stdout);
  // Each step of this chain runs only if the one before succeeded, and every outcome falls through
  // to the common clean-up at the end.
  if (!WriteFiles(www, opt.fileMb)) {
    fprintf(stderr, "bench_http: cannot write the files\n");
    rc = 2;
  } else if (!engine.Start(www + "/big.bin")) {
    fprintf(stderr, "bench_http: the engine did not start\n");
    rc = 2;
  } else if (!nginx.Start(root, www)) {
    fprintf(stderr, "bench_http: nginx did not start\n%s", nginx.ErrorLog().c_str());
    rc = 2;
  } else if (!Check(engine.port, "/hello.json", sizeof(kJson) - 1) || !Check(engine.port, "/big.bin", fileBytes) ||
             !Check(nginx.port, "/hello.json", sizeof(kJson) - 1) || !Check(nginx.port, "/big.bin", fileBytes)) {
    fprintf(stderr, "bench_http: a server answered wrongly\n");
    rc = 1;
  } else {
    // A short warm-up of both, then the measured runs in turn.
    RunWrk(script, engine.port, "/hello.json", opt.threads, opt.connections, 1);
    RunWrk(script, nginx.port, "/hello.json", opt.threads, opt.connections, 1);
    // RunWrk blocks until wrk exits, so the two servers are never under load at the same time.
    WrkResult jsonOurs = RunWrk(script, engine.port, "/hello.json", opt.threads, opt.connections, opt.seconds);
    WrkResult jsonNginx = RunWrk(script, nginx.port, "/hello.json", opt.threads, opt.connections, opt.seconds);
    // wrk refuses to run with more threads than connections; the defaults of 2 threads and 1
    // download connection give 1 thread.
    int dlThreads = std::min(opt.threads, opt.downloadConnections);
    WrkResult fileOurs = RunWrk(script, engine.port, "/big.bin", dlThreads, opt.downloadConnections, opt.seconds);
    WrkResult fileNginx = RunWrk(script, nginx.port, "/big.bin", dlThreads, opt.downloadConnections, opt.seconds);
    if (!jsonOurs.ok || !jsonNginx.ok || !fileOurs.ok || !fileNginx.ok) {
      fprintf(stderr, "bench_http: a wrk run failed\n");
      rc = 1;
    } else {
      char version[32] = {0};
      QMW_HTTP_ServerGetVersion(version, sizeof(version));
      printf("%s vs nginx, one worker each, loopback, wrk %d s per figure\n", version, opt.seconds);
      char what[64];
      snprintf(what, sizeof(what), "JSON %zu B, %d conn:", sizeof(kJson) - 1, opt.connections);
      Report(what, "req/s", 1, jsonOurs.requestsPerSecond, jsonNginx.requestsPerSecond, 0.5, jsonOurs.errors,
             jsonNginx.errors);
      snprintf(what, sizeof(what), "download %d MB, %d conn:", opt.fileMb, opt.downloadConnections);
      // A megabyte here is 2^20 bytes, as in --file-mb.
      Report(what, "MB/s", 1 << 20, fileOurs.bytesPerSecond, fileNginx.bytesPerSecond, 0.8, fileOurs.errors,
             fileNginx.errors);
    }
  }
  // Both servers stop before the directory goes, since nginx keeps its logs and pid file there.
  nginx.Stop();
  engine.Stop();
  if (opt.keep) {
    printf("kept %s\n", root.c_str());
  } else {
    // With an error_code, remove_all reports failure without throwing, so a leftover file doesn't
    // change the exit status.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  return rc;
}
