// The SD-card writer task's loop over the MP4 writer, for tests that run the
// record and writer sides on their own threads.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "mp4/mp4_enc.h"

// Serves the channels until done() holds: closes what is finished, writes
// the chosen ring, paced like the writer task (1 ms per pass, 20 ms when
// there is nothing to do).
inline void RunWriterTask(const std::function<bool()>& done) {
  u32 preferred = 65535;
  while (!done()) {
    u32 idx = 0;
    const u32 r = MP4_FindNeedWriteChannel(preferred, &idx);
    if (r == 0) {
      MP4_CloseFileByIndex(idx);
      preferred = 65535;
    } else if (r == 1 || r == 2) {
      MP4_WriteDataToSdCardByIndex(idx);
      preferred = idx;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(r == 3 ? 20 : 1));
  }
}
