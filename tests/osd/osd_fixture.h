// Overlay test helpers: a time line as a pack's own glyphs draw it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/bsp_types.h"

struct Bitmap {
  u32 w = 0, h = 0;
  std::vector<uint16_t> px;  // ARGB1555
};

// The text composed from the glyphs of a pack written by the project's
// writer, looked up with the reader by the writer's names ("t<size>_<hex>"):
// an oracle apart from the overlay's composing code.
Bitmap ComposeFromPack(const std::string& pack, u32 size, const std::string& text);
// A time text padded to the 27 characters of the time line.
inline std::string Line(const std::string& time) { return time + std::string(27 - time.size(), ' '); }
