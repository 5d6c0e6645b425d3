// Board root and port table.
#include "platform/board.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/plat_cmd.h"
#include "platform/plat_process.h"

namespace {
// Settles where on-device paths and ports land. BOARD_Init takes the root and offset from the
// environment, lets command-line options override them, and stores them through the two setters;
// BOARD_Path, BOARD_Port and BOARD_StateDir then apply them. The simulated build also insists on a
// prepared directory before it starts the process. g_lock covers the setters and the functions
// that build a path from g_root.
std::mutex g_lock;
std::string g_root = "/";
int g_offset = 0;
bool g_rootSet = false;

// The result has no trailing slash unless it is "/" itself: "/tmp/b//" becomes "/tmp/b".
// BOARD_Path relies on this when it appends a path that begins with a slash.
std::string Normalize(std::string root) {
  if (root.empty()) return "/";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// A board directory that scripts/board-prepare has made: the board's tools,
// its state folder and the camera's configuration folder are there.
bool Prepared(const std::string& root) {
  for (const char* dir : {"/board/bin", "/board/state", "/board/log", "/usr/cfg"}) {
    struct stat st {};
    if (stat((root + dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

// Removes argv[i .. i+n-1].
void DropArgs(int* argc, char** argv, int i, int n) {
  // The bound lets the copy include the null pointer at argv[argc]: with argc 5, i 1 and n 2,
  // argv[5] moves to argv[3].
  for (int k = i; k + n <= *argc; ++k) argv[k] = argv[k + n];
  *argc -= n;
}
}  // namespace

int BOARD_Init(int* argc, char** argv) {
  const char* root = std::getenv("CAMAPP_ROOT");
  const char* off = std::getenv("CAMAPP_PORT_OFFSET");
  for (int i = 1; argc && i < *argc;) {
    if (std::strcmp(argv[i], "--root") == 0 && i + 1 < *argc) {
      root = argv[i + 1];
      // i stays put, since the next argument has moved into this slot.
      DropArgs(argc, argv, i, 2);
    } else if (std::strcmp(argv[i], "--port-offset") == 0 && i + 1 < *argc) {
      off = argv[i + 1];
      DropArgs(argc, argv, i, 2);
    } else {
      ++i;
    }
  }
  if (off && *off) {
    char* end = nullptr;
    long v = std::strtol(off, &end, 10);
    // Trailing text, as in "80x", leaves end short of the terminator; a number too large for long
    // comes back as LONG_MAX and fails the range test.
    if (*end != '\0' || v < 0 || v > 60000) {
      std::fprintf(stderr, "camapp: bad port offset '%s'\n", off);
      return -1;
    }
    BOARD_SetPortOffset(static_cast<int>(v));
  }
#if CAM_SIM_BOARD
  if (!root || !*root || std::strcmp(root, "/") == 0) {
    std::fprintf(stderr,
                 "camapp: this is the simulated-board build; give a board "
                 "directory with --root DIR or CAMAPP_ROOT\n");
    return -1;
  }
  // Only a prepared board: on any other directory a command would find none
  // of the board's tools.
  const std::string dir = BOARD_RealRoot(root);
  // The empty test comes first because Prepared("") would look at the PC's own /board and
  // /usr/cfg.
  if (dir.empty() || !Prepared(dir)) {
    std::fprintf(stderr, "camapp: board directory %s is not prepared: run scripts/board-prepare %s\n", root,
                 root);
    return -1;
  }
  if (!PLAT_PlainPath(dir)) {  // board paths go into command lines unquoted
    std::fprintf(stderr, "camapp: board directory %s: use a path without blanks or shell characters\n",
                 dir.c_str());
    return -1;
  }
  // Set before the process starts, as BOARD_StateDir is empty without a root.
  BOARD_SetRoot(dir);
  return PLAT_StartProcess();
#else
  if (root && *root) BOARD_SetRoot(root);
  return 0;
#endif
}

std::string BOARD_RealRoot(const char* root) {
  char* full = root ? realpath(root, nullptr) : nullptr;
  std::string dir = full ? full : "";
  std::free(full);
  return dir;
}

void BOARD_SetRoot(const std::string& root) {
  std::lock_guard<std::mutex> l(g_lock);
  g_root = Normalize(root);
  g_rootSet = g_root != "/";
}

void BOARD_SetPortOffset(int offset) {
  std::lock_guard<std::mutex> l(g_lock);
  g_offset = offset;
}

const std::string& BOARD_Root() { return g_root; }

int BOARD_PortOffset() { return g_offset; }

bool BOARD_IsSimulated() {
#if CAM_SIM_BOARD
  return true;
#else
  return false;
#endif
}

const char* BOARD_DefaultListenAddress() { return BOARD_IsSimulated() ? "127.0.0.1" : "0.0.0.0"; }

std::string BOARD_Path(const std::string& devicePath) {
  std::lock_guard<std::mutex> l(g_lock);
  if (!g_rootSet || devicePath.empty() || devicePath[0] != '/') return devicePath;
  // The character after the prefix must be a slash or the end. With root "/tmp/b", "/tmp/b/x" is
  // returned as it is, while "/tmp/bc" becomes "/tmp/b/tmp/bc".
  if (devicePath.compare(0, g_root.size(), g_root) == 0 &&
      (devicePath.size() == g_root.size() || devicePath[g_root.size()] == '/'))
    return devicePath;
  return g_root + devicePath;
}

uint16_t BOARD_Port(uint16_t devicePort) {
  return static_cast<uint16_t>(devicePort + g_offset);
}

std::string BOARD_StateDir() {
  std::lock_guard<std::mutex> l(g_lock);
  if (!g_rootSet) return std::string();
  return g_root + "/board";
}
