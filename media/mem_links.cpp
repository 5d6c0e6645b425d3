// The pool's links to the media records and the parameter bus.
#include "media/mem_links.h"

#include "datm/datm_media.h"

namespace {

MEM_PF_UPDATE_MODE s_updater = nullptr;

}  // namespace

void MEM_LinkSetModeUpdater(MEM_PF_UPDATE_MODE fn) { s_updater = fn; }

u32 MEM_LinkGetPicSize() { return g_MediaInfo.ulPicSize; }
void MEM_LinkSetProcessMode(u32 mode) { g_MediaInfo.ulProcessMode = mode; }

u32 MEM_LinkUpdateProcessMode(u32 mode) {
  if (s_updater) return s_updater(mode);
  // The bus range-checks media.processmode (0..3); keep that rule here.
  if (mode > 3) return 1;
  g_MediaInfo.ulProcessMode = mode;
  return 0;
}
