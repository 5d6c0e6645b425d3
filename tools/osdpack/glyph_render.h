// Renders text with FreeType into ARGB1555 bitmaps for the overlay: white
// letters with a one-pixel black outline on a transparent background (the
// alpha bit set on letter and outline only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RenderedText {
  uint16_t width = 0, height = 0;
  std::vector<uint16_t> pixels;
};

class GlyphRenderer {
 public:
  // Empty error() when the font loaded.
  explicit GlyphRenderer(const std::string& fontPath);
  ~GlyphRenderer();
  GlyphRenderer(const GlyphRenderer&) = delete;
  GlyphRenderer& operator=(const GlyphRenderer&) = delete;

  const std::string& error() const { return error_; }
  // The text at a pixel size. With cellWidth > 0 every character takes
  // that many pixels (a time font cell); the height is the font's line
  // height at that size. Both include the outline's border.
  RenderedText Render(const std::string& text, unsigned pixelSize, unsigned cellWidth = 0);
  // The advance of the widest of chars at a pixel size.
  unsigned MaxAdvance(const std::string& chars, unsigned pixelSize);

 private:
  void* lib_ = nullptr;
  void* face_ = nullptr;
  std::string error_;
};
