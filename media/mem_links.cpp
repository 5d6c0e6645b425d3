// The pool's links to the media records and the parameter bus.
#include "media/mem_links.h"

namespace {

volatile u32 s_ownPicSize = 0;
volatile u32 s_ownProcessMode = 0;
volatile u32* s_picSize = &s_ownPicSize;
volatile u32* s_processMode = &s_ownProcessMode;
MEM_PF_UPDATE_MODE s_updater = nullptr;

}  // namespace

void MEM_LinkBindMediaInfo(volatile u32* picSize, volatile u32* processMode) {
  s_picSize = picSize ? picSize : &s_ownPicSize;
  s_processMode = processMode ? processMode : &s_ownProcessMode;
}

void MEM_LinkSetModeUpdater(MEM_PF_UPDATE_MODE fn) { s_updater = fn; }

u32 MEM_LinkGetPicSize() { return *s_picSize; }
void MEM_LinkSetPicSize(u32 picSize) { *s_picSize = picSize; }
u32 MEM_LinkGetProcessMode() { return *s_processMode; }
void MEM_LinkSetProcessMode(u32 mode) { *s_processMode = mode; }

u32 MEM_LinkUpdateProcessMode(u32 mode) {
  if (s_updater) return s_updater(mode);
  // The bus range-checks media.processmode (0..3); keep that rule here.
  if (mode > 3) return 1;
  *s_processMode = mode;
  return 0;
}
