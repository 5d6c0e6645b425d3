// Board root and port table.
#include "platform/board.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/plat_process.h"

namespace {
std::mutex g_lock;
std::string g_root = "/";
int g_offset = 0;
bool g_rootSet = false;

std::string Normalize(std::string root) {
  if (root.empty()) return "/";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// Removes argv[i .. i+n-1].
void DropArgs(int* argc, char** argv, int i, int n) {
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
#endif
  if (root && *root) BOARD_SetRoot(root);
  if (BOARD_IsSimulated() && PLAT_StartProcess() != 0)
    std::fprintf(stderr, "camapp: board directory %s is not prepared (no board/state)\n",
                 BOARD_Root().c_str());
  return 0;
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

std::string BOARD_Path(const std::string& devicePath) {
  std::lock_guard<std::mutex> l(g_lock);
  if (!g_rootSet || devicePath.empty() || devicePath[0] != '/') return devicePath;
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
