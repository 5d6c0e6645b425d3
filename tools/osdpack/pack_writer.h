// Writes an overlay resource pack: bitmaps and resolution sets in the
// layout osd/cfg_source.h reads, names scrambled with the reader's table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PackBitmap {
  std::string name;  // at most 16 bytes
  uint8_t character;
  uint16_t width, height;
  std::vector<uint16_t> pixels;  // ARGB1555, rows from the top
};

struct PackResolutionSet {
  std::string name;
  uint32_t picSize;
  std::vector<std::string> items;   // bitmap names: logo, model badge (at most 2)
  std::vector<std::string> glyphs;  // bitmap names of the time font (at most 21)
};

// Entries in the order given: all bitmaps, then all sets. Empty string on
// success, else what is wrong.
std::string WritePack(const std::string& path, const std::vector<PackBitmap>& bitmaps,
                      const std::vector<PackResolutionSet>& sets);
