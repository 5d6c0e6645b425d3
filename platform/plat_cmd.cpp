// Command lines and environments of the board's child processes.
#include "platform/plat_cmd.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/board.h"

// Rewrites command words, command lines and the environment so that a child process works on the
// board's folder instead of the host's. Whole lines are scanned for absolute paths, and each path
// goes through the same mapping as a single word. When the board is not simulated, or its root is
// "/", words and lines come back unchanged.
extern char** environ;

namespace {

// A simulated board rooted at "/" counts as false here, so nothing is mapped; PLAT_CommandsAllowed
// is what refuses that case.
bool Simulated() { return BOARD_IsSimulated() && BOARD_Root() != "/"; }

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Host character devices a command line may name without harm.
bool HostDevice(const std::string& path) {
  static const char* const kHost[] = {"/dev/null", "/dev/zero",   "/dev/random", "/dev/urandom",
                                      "/dev/tty",  "/dev/stdin",  "/dev/stdout", "/dev/stderr"};
  for (const char* h : kHost)
    if (path == h) return true;
  return path.compare(0, 8, "/dev/fd/") == 0;
}

std::string MapPath(const std::string& path) {
  if (path.size() < 2 || path[0] != '/') return path;
  const std::string& root = BOARD_Root();
  // Makes mapping repeatable: a resolved program path can pass through again without gaining a
  // second root. The slash test keeps root "/tmp/b" from matching "/tmp/bc".
  if (path.compare(0, root.size(), root) == 0 &&
      (path.size() == root.size() || path[root.size()] == '/'))
    return path;  // already on the board
  size_t slash = path.find('/', 1);
  std::string first = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  static const char* const kDeviceFolders[] = {"usr", "mnt", "dev", "sys", "proc", "etc", "var"};
  for (const char* f : kDeviceFolders)
    if (first == f) return HostDevice(path) ? path : BOARD_Path(path);
  if (first == "bin" || first == "sbin" || first == "lib") {
    if (Exists(root + path)) return root + path;
    // Only a name directly in the folder qualifies: "/sbin/reboot" may become
    // "<root>/board/bin/reboot", but "/sbin/x/reboot" stays as it is.
    if (first != "lib" && slash != std::string::npos) {
      std::string tool = root + "/board/bin/" + path.substr(slash + 1);
      if (path.find('/', slash + 1) == std::string::npos && Exists(tool)) return tool;
    }
  }
  return path;
}

bool StartsWord(char c) { return std::strchr(" \t\n\"'=;|&()<>`", c) != nullptr; }
// Unlike StartsWord, '=' is absent: "of=/mnt/a=b" maps "/mnt/a=b" as one path.
bool EndsWord(char c) { return std::strchr(" \t\n\"';|&()<>`", c) != nullptr; }

}  // namespace

bool PLAT_CommandsAllowed() { return !BOARD_IsSimulated() || BOARD_Root() != "/"; }

std::string PLAT_MapCommandWord(const std::string& word) {
  return Simulated() ? MapPath(word) : word;
}

std::string PLAT_MapCommandLine(const std::string& line) {
  if (!Simulated()) return line;
  std::string out;
  out.reserve(line.size() + 64);
  size_t i = 0;
  while (i < line.size()) {
    // A slash inside a word, as in "a/mnt", starts no path and is copied unchanged.
    if (line[i] == '/' && (i == 0 || StartsWord(line[i - 1]))) {
      size_t end = i;
      while (end < line.size() && !EndsWord(line[end])) ++end;
      out += MapPath(line.substr(i, end - i));
      i = end;
    } else {
      out += line[i++];
    }
  }
  return out;
}

std::vector<std::string> PLAT_CommandEnv() {
  std::vector<std::string> env;
  bool sim = Simulated();
  std::string hostPath = "/usr/local/bin:/usr/bin:/bin";
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "PATH=", 5) == 0) {
      hostPath = *e + 5;
      if (sim) continue;
    }
    if (sim && std::strncmp(*e, "CAMAPP_ROOT=", 12) == 0) continue;
    // An inherited mark is dropped in both modes; the '=' test spares longer names that merely
    // begin with it.
    if (std::strncmp(*e, PLAT_CHILD_MARK, sizeof PLAT_CHILD_MARK - 1) == 0 &&
        (*e)[sizeof PLAT_CHILD_MARK - 1] == '=')
      continue;
    env.emplace_back(*e);
  }
  if (sim) {
    env.push_back("PATH=" + BOARD_Root() + "/board/bin:" + hostPath);
    env.push_back("CAMAPP_ROOT=" + BOARD_Root());
    env.push_back(std::string(PLAT_CHILD_MARK) + "=" + BOARD_Root());
  }
  return env;
}
