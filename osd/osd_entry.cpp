// Start-up initialiser of the on-screen overlay.
#include "osd/osd_entry.h"

u32 QV_OSD_Init() {
  // The overlay is not built yet: nothing to set up.
  return 0;
}
