// The duration of a recorded file, read from the fixed header layout.
#include <cstdio>

#include "mp4/mp4_entry.h"
#include "runtime/bsp_file.h"
#include "shell/trace.h"

namespace {

// Reads a recording's length in whole seconds from four big-endian bytes at a fixed offset,
// without parsing boxes, so it relies on the writer's fixed header layout.
constexpr long kMvhdDurationOffset = 64;
constexpr u32 kTimeScale = 600;

}  // namespace

i32 MP4_GetFileDuration(const char* path) {
  if (!path) return -1;
  FILE* f = BSP_FopenRegular(path, "rb");
  if (!f) {
    TracePrintf("[%s] Error: open file fail !\n", __FUNCTION__);
    return -1;
  }
  unsigned char b[4];
  i32 rc = -1;
  if (std::fseek(f, kMvhdDurationOffset, SEEK_SET) != 0) {
    TracePrintf("[%s] fseek failed!\n", __FUNCTION__);
  } else if (std::fread(b, 1, 4, f) != 4) {
    TracePrintf("[%s] fread failed!\n", __FUNCTION__);
  } else {
    u32 duration = static_cast<u32>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
    // Zero is logged but still returned as 0, not as a failure.
    if (duration == 0) TracePrintf("[%s] slDuration=0!\n", __FUNCTION__);
    // Rounds down: 1500 units give 2 seconds.
    rc = static_cast<i32>(duration / kTimeScale);
  }
  std::fclose(f);
  return rc;
}
