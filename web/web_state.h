// The SD-card state the app interface keeps for the app. Readers test the
// words without a lock; each word is written whole.
#pragma once

#include <atomic>

#include "runtime/bsp_types.h"

enum : u32 { WEB_SD_NORMAL = 0, WEB_SD_FULL = 1, WEB_SD_PULLED_OUT = 2, WEB_SD_FAULTY = 3 };

struct WEB_S_SD_CARD_STATE {
  std::atomic<u32> ulState;       // WEB_SD_*
  std::atomic<u32> ulFormatting;  // 1 while a format asked by the app runs
  std::atomic<u32> ulBusy;        // 1 while the disk agent reports the card busy or a format runs
};
extern WEB_S_SD_CARD_STATE g_stSdCardState;

// 1 while an app deletion or an app format runs: the file lists refuse to
// run meanwhile.
extern std::atomic<u32> m_bIsDeleting;
