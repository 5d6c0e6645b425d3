// Driver state shared by the sensor driver's files (not for callers).
#pragma once

#include "runtime/bsp_types.h"

namespace ov4689 {

constexpr u32 kFullLinesInit = 1632;
constexpr u32 kFullLinesMax = 32767;

struct State {
  u32 fullLinesStd = kFullLinesInit;  // standard vertical total
  u32 fullLines = kFullLinesInit;     // current vertical total
  u32 fullLinesPre = kFullLinesInit;  // at the last list hand-over
  bool alternate = true;              // WDR integration-time alternation
  u32 wdrExp[2] = {0, 0};             // remembered first- and second-group exposures
  bool regsInitialised = false;
};
State& St();

// The register-update list's entry indexes of the full lines by WDR mode.
u32 FullLinesEntry();
// Puts the current full lines into the list's full-lines entries.
void SetFullLinesEntries(u32 lines);

// The start sequence of the current image and WDR mode (sensor_init).
void RunStartSequence();

}  // namespace ov4689
