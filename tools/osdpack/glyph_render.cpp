// FreeType text rendering for the overlay pack (see glyph_render.h).
#include "glyph_render.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

namespace {

// Turns a string into an ARGB1555 bitmap in three passes: pen positions are laid out first, each
// glyph's coverage is then thresholded into a one-byte-per-pixel ink mask, and the mask is finally
// coloured and outlined. Both public methods set the pixel size on the one shared face, so neither
// relies on the size an earlier call left. When loading failed the face stays null, and they
// return an empty bitmap or 0.
constexpr uint16_t kWhite = 0xFFFF;  // alpha bit, 31/31/31
constexpr uint16_t kBlack = 0x8000;  // alpha bit, 0/0/0
constexpr unsigned kBorder = 1;      // outline width
// One alpha bit cannot hold soft edges, so coverage (0 to 255) is cut here: 95 is dropped, 96 is
// ink.
constexpr unsigned kInk = 96;        // coverage from which a pixel is letter

}  // namespace

GlyphRenderer::GlyphRenderer(const std::string& fontPath) {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&lib) != 0) {
    error_ = "FreeType did not start";
    return;
  }
  // Stored before the font is opened, so the destructor releases the library even when the font
  // fails to load.
  lib_ = lib;
  if (FT_New_Face(lib, fontPath.c_str(), 0, &face) != 0) {
    error_ = "cannot load font '" + fontPath + "'";
    return;
  }
  face_ = face;
}

GlyphRenderer::~GlyphRenderer() {
  // The face goes first, because closing the library destroys its faces too.
  if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
  if (lib_) FT_Done_FreeType(static_cast<FT_Library>(lib_));
}

unsigned GlyphRenderer::MaxAdvance(const std::string& chars, unsigned pixelSize) {
  FT_Face face = static_cast<FT_Face>(face_);
  if (!face || FT_Set_Pixel_Sizes(face, 0, pixelSize) != 0) return 0;
  unsigned widest = 0;
  for (unsigned char c : chars)
    if (FT_Load_Char(face, c, FT_LOAD_DEFAULT) == 0)
      widest = std::max<unsigned>(widest, static_cast<unsigned>((face->glyph->advance.x + 63) >> 6));
  return widest;
}

RenderedText GlyphRenderer::Render(const std::string& text, unsigned pixelSize, unsigned cellWidth) {
  RenderedText out;
  FT_Face face = static_cast<FT_Face>(face_);
  if (!face || FT_Set_Pixel_Sizes(face, 0, pixelSize) != 0) return out;
  const int ascender = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
  // The shift rounds down, away from the baseline: -208 (-3.25 pixels) gives -4, so descending
  // parts keep a full row.
  const int descender = static_cast<int>(face->size->metrics.descender >> 6);  // negative
  const int inkH = ascender - descender;
  // Layout pass: pen positions of the characters.
  std::vector<int> pen;
  int x = 0;
  for (unsigned char c : text) {
    pen.push_back(x);
    // In a fixed cell even a character that fails to load keeps its place; otherwise it takes no
    // width.
    if (cellWidth) {
      x += static_cast<int>(cellWidth);
    } else if (FT_Load_Char(face, c, FT_LOAD_DEFAULT) == 0) {
      x += static_cast<int>((face->glyph->advance.x + 63) >> 6);
    }
  }
  const int W = x + 2 * kBorder, H = inkH + 2 * kBorder;
  std::vector<uint8_t> ink(size_t(W) * H, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    if (FT_Load_Char(face, static_cast<unsigned char>(text[i]), FT_LOAD_RENDER) != 0) continue;
    const FT_Bitmap& bm = face->glyph->bitmap;
    // Centre a glyph in a fixed cell; otherwise place it at its bearing.
    const int adv = static_cast<int>((face->glyph->advance.x + 63) >> 6);
    // A cell of 10 and an advance of 6 shift the glyph by 2.
    const int shift = cellWidth ? (static_cast<int>(cellWidth) - adv) / 2 : 0;
    const int left = static_cast<int>(kBorder) + pen[i] + shift + face->glyph->bitmap_left;
    // bitmap_top counts up from the baseline: with ascender 16 and bitmap_top 12 the glyph starts
    // at row 5.
    const int top = static_cast<int>(kBorder) + ascender - face->glyph->bitmap_top;
    for (unsigned r = 0; r < bm.rows; ++r) {
      for (unsigned c = 0; c < bm.width; ++c) {
        const int px = left + static_cast<int>(c), py = top + static_cast<int>(r);
        // Bearings can push a glyph past the bitmap, so stray pixels are clipped.
        if (px < 0 || py < 0 || px >= W || py >= H) continue;
        if (bm.buffer[r * bm.pitch + c] >= kInk) ink[size_t(py) * W + px] = 1;
      }
    }
  }
  out.width = static_cast<uint16_t>(W);
  out.height = static_cast<uint16_t>(H);
  out.pixels.assign(size_t(W) * H, 0);
  for (int py = 0; py < H; ++py) {
    for (int px = 0; px < W; ++px) {
      if (ink[size_t(py) * W + px]) {
        out.pixels[size_t(py) * W + px] = kWhite;
        continue;
      }
      // The mask is complete by now, so an outline never covers a neighbouring letter. Diagonal
      // neighbours count too; the reach of 1 is fixed in these loops and must match kBorder.
      bool edge = false;
      for (int dy = -1; dy <= 1 && !edge; ++dy)
        for (int dx = -1; dx <= 1 && !edge; ++dx) {
          const int nx = px + dx, ny = py + dy;
          edge = nx >= 0 && ny >= 0 && nx < W && ny < H && ink[size_t(ny) * W + nx];
        }
      if (edge) out.pixels[size_t(py) * W + px] = kBlack;
    }
  }
  return out;
}
