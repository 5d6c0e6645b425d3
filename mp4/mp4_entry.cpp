// Start-up initialiser of the MP4 reader. The writer's MP4_EncInit is in
// mp4_enc.cpp.
#include "mp4/mp4_entry.h"

u32 MP4_DecInit() {
  // The MP4 reader is not built yet: nothing to allocate.
  return 0;
}
