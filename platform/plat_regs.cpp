// Physical-register access: the simulated register space on the PC build,
// "/dev/mem" pages mapped once and kept on the camera.
#include "platform/plat_regs.h"

#if CAM_SIM_BOARD

#include "platform/sim_regs.h"

u32 PLAT_RegRead(u32 physAddr) { return SIM_RegRead(physAddr); }
void PLAT_RegWrite(u32 physAddr, u32 value) { SIM_RegWrite(physAddr, value); }

#else

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "platform/board.h"

namespace {

// The register's address in a page mapped from "/dev/mem"; the device file
// stays open and every page stays mapped for the life of the process.
// Returns null when the page cannot be mapped.
volatile u32* MapRegister(u32 physAddr) {
  static std::mutex m;
  static int fd = -1;
  static std::unordered_map<u32, char*> pages;
  const u32 pageSize = static_cast<u32>(sysconf(_SC_PAGESIZE));
  const u32 base = physAddr & ~(pageSize - 1);
  std::lock_guard<std::mutex> l(m);
  auto it = pages.find(base);
  if (it == pages.end()) {
    if (fd < 0) fd = open(BOARD_Path("/dev/mem").c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void* p = mmap(nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, base);
    if (p == MAP_FAILED) return nullptr;
    it = pages.emplace(base, static_cast<char*>(p)).first;
  }
  return reinterpret_cast<volatile u32*>(it->second + (physAddr - base));
}

}  // namespace

u32 PLAT_RegRead(u32 physAddr) {
  volatile u32* r = MapRegister(physAddr);
  return r ? *r : 0;
}

void PLAT_RegWrite(u32 physAddr, u32 value) {
  volatile u32* r = MapRegister(physAddr);
  if (r) *r = value;
}

bool PLAT_WdgFeedHeld() { return false; }

#endif
