// Running commands: the shell runner (Nelo_system), the argument-vector runner
// (BSP_RunArgv), the pipe-stream runner (BSP_vpopen/BSP_vpclose), and file
// sizes.
//
// Children are started with posix_spawn, which shares the caller's memory
// until the child executes, like vfork, and touches nothing in between. The
// board decides whether a command may run, how its line is mapped and what
// environment the child gets (platform/plat_cmd.h).
#include "runtime/bsp_system.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/board.h"
#include "platform/plat_cmd.h"
#include "platform/plat_process.h"
#include "shell/trace.h"

u8 g_ucBspSystemTrace = TRACE_LEVEL_ERROR;

namespace {

// Wait status of a child that ended with exit status 127: what the shell
// gives for a command it cannot find, and what a child gives when its
// program cannot be executed.
constexpr int kStatusNotRun = 127 << 8;

// "NAME=value" strings kept alive while a child is spawned.
struct Env {
  std::vector<std::string> entries = PLAT_CommandEnv();
  std::vector<char*> ptrs;
  char** get() {
    ptrs.clear();
    for (std::string& e : entries) ptrs.push_back(e.data());
    ptrs.push_back(nullptr);
    return ptrs.data();
  }
  std::string value(const char* name) const {
    size_t n = std::strlen(name);
    for (const std::string& e : entries)
      if (e.compare(0, n, name) == 0 && e.size() > n && e[n] == '=') return e.substr(n + 1);
    return std::string();
  }
};

// Starts a child. On the simulated board it leads a process group of its
// own, which the board's exit clean-up ends as a whole (plat_process.h).
int Spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, char* const argv[],
          char* const envp[]) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  PLAT_SetChildSpawnAttr(&attr);
  int err = posix_spawn(pid, path, actions, &attr, argv, envp);
  posix_spawnattr_destroy(&attr);
  if (err == 0) PLAT_ChildStarted(*pid);
  return err;
}

// Waits for a child, retrying when a signal interrupts the wait. Returns the
// wait status, or -1 on any other wait error.
int WaitChild(pid_t pid) {
  int status = 0;
  int rc;
  while ((rc = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  PLAT_ChildEnded(pid);
  return rc < 0 ? -1 : status;
}

// posix_spawn reports an exec failure as an error after the child has ended
// with 127; only a failure to create the child is a spawn failure.
bool CreationFailed(int err) { return err == EAGAIN || err == ENOMEM || err == ENOSYS; }

// The line the board runs for a command; false (traced) when the board
// refuses it because it names a program the board does not have.
bool BoardLine(const char* command, std::string* line) {
  std::string why;
  if (PLAT_CheckCommandLine(command, line, &why)) return true;
  TRACE_ERROR(g_ucBspSystemTrace, "command refused (%s): %s\n", why.c_str(), command);
  return false;
}

// The program to execute for argv[0]: the board's own (PLAT_ResolveProgram),
// and on the camera a name without '/' found on the child's PATH. Empty when
// there is none.
std::string FindProgram(const std::string& name, const Env& env) {
  std::string program = PLAT_ResolveProgram(name);
  if (program.empty() || program.find('/') != std::string::npos) return program;
  std::string path = env.value("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::string();
}

// The table of BSP_vpopen children, indexed by the stream's descriptor.
class PipeTable {
 public:
  static PipeTable& Get() {
    static PipeTable* t = new PipeTable;  // never destroyed: streams may outlive main
    return *t;
  }
  std::mutex lock;
  std::vector<pid_t> pids;  // 0 = no stream of ours

 private:
  PipeTable() {
    errno = 0;
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0) {
      if (errno != 0) std::printf("sysconf error for _SC_OPEN_MAX");
      max = 1024;
    }
    pids.assign(static_cast<size_t>(max), 0);
  }
};

}  // namespace

int Nelo_system(const char* command) {
  if (!command) {
    std::printf("%s parameter error\n", "Nelo_system");
    return -1;
  }
  std::printf("%s pCmd:%s\n", "Nelo_system", command);
  if (!PLAT_CommandsAllowed()) {
    TRACE_ERROR(g_ucBspSystemTrace, "board refuses commands (no board root): %s\n", command);
    return -1;
  }
  std::string line;
  if (!BoardLine(command, &line)) return kStatusNotRun;
  Env env;
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), line.data(), nullptr};
  pid_t pid = 0;
  int err = Spawn(&pid, "/bin/sh", nullptr, argv, env.get());
  if (err != 0) {
    if (!CreationFailed(err)) return kStatusNotRun;
    std::printf("vfork error");
    return -1;
  }
  return WaitChild(pid);
}

int BSP_RunArgv(const std::vector<std::string>& args, std::string* output) {
  if (args.empty() || args[0].empty()) {
    TRACE_ERROR(g_ucBspSystemTrace, "empty argument vector\n");
    return -1;
  }
  if (!PLAT_CommandsAllowed()) {
    TRACE_ERROR(g_ucBspSystemTrace, "board refuses commands (no board root): %s\n",
                args[0].c_str());
    return -1;
  }
  Env env;
  std::string program = FindProgram(args[0], env);
  if (program.empty()) {
    TRACE_ERROR(g_ucBspSystemTrace, "command refused (the board has no program %s)\n", args[0].c_str());
    return kStatusNotRun;
  }
  std::vector<std::string> words;
  words.reserve(args.size());
  words.push_back(args[0]);
  for (size_t i = 1; i < args.size(); ++i) words.push_back(PLAT_MapCommandWord(args[i]));
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) {
    if (pipe2(fds, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return -1;
    }
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  }
  pid_t pid = 0;
  int err = Spawn(&pid, program.c_str(), &actions, argv.data(), env.get());
  posix_spawn_file_actions_destroy(&actions);
  if (output) close(fds[1]);
  if (err != 0) {
    if (output) close(fds[0]);
    TRACE_ERROR(g_ucBspSystemTrace, "%s: cannot run (%s)\n", program.c_str(), std::strerror(err));
    return CreationFailed(err) ? -1 : kStatusNotRun;
  }
  if (output) {
    output->clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) != 0) {
      if (n > 0)
        output->append(buf, static_cast<size_t>(n));
      else if (errno != EINTR)
        break;
    }
    close(fds[0]);
  }
  return WaitChild(pid);
}

FILE* BSP_vpopen(const char* command, const char* mode) {
  if (!command || !mode || (std::strcmp(mode, "r") != 0 && std::strcmp(mode, "w") != 0)) {
    errno = EINVAL;
    return nullptr;
  }
  if (!PLAT_CommandsAllowed()) {
    TRACE_ERROR(g_ucBspSystemTrace, "board refuses commands (no board root): %s\n", command);
    errno = EPERM;
    return nullptr;
  }
  const bool reading = mode[0] == 'r';
  std::string line;
  if (!BoardLine(command, &line)) {
    errno = ENOENT;
    return nullptr;
  }
  Env env;
  PipeTable& table = PipeTable::Get();

  // Every stream's pipe is close-on-exec, so no child (of this runner or any
  // other) keeps another stream's pipe open; only the duplicate on the
  // child's own standard input or output survives its exec.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  int mine = reading ? fds[0] : fds[1];
  int theirs = reading ? fds[1] : fds[0];
  if (static_cast<size_t>(mine) >= table.pids.size()) {
    close(fds[0]);
    close(fds[1]);
    errno = EMFILE;
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs, reading ? STDOUT_FILENO : STDIN_FILENO);
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), line.data(), nullptr};
  pid_t pid = 0;
  int err = Spawn(&pid, "/bin/sh", &actions, argv, env.get());
  posix_spawn_file_actions_destroy(&actions);
  close(theirs);
  if (err != 0) {
    close(mine);
    errno = err;
    return nullptr;
  }
  FILE* stream = fdopen(mine, mode);
  if (!stream) {
    close(mine);
    WaitChild(pid);
    return nullptr;
  }
  std::lock_guard<std::mutex> l(table.lock);
  table.pids[static_cast<size_t>(mine)] = pid;
  return stream;
}

int BSP_vpclose(FILE* stream) {
  if (!stream) return -1;
  PipeTable& table = PipeTable::Get();
  pid_t pid = 0;
  {
    std::lock_guard<std::mutex> l(table.lock);
    int fd = fileno(stream);
    if (fd < 0 || static_cast<size_t>(fd) >= table.pids.size()) return -1;
    pid_t& slot = table.pids[static_cast<size_t>(fd)];
    if (slot == 0) return -1;  // not a stream of ours
    pid = slot;
    slot = 0;
  }
  if (fclose(stream) == EOF) {
    WaitChild(pid);
    return -1;
  }
  return WaitChild(pid);
}

u32 get_file_size(const char* path) {
  if (!path) return 0;
  struct stat st {};
  if (stat(BOARD_Path(path).c_str(), &st) != 0) return 0;
  return static_cast<u32>(st.st_size);
}
