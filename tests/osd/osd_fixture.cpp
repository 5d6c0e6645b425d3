// Overlay test helpers (see osd_fixture.h).
#include "osd_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "osd/cfg_source.h"

// Draws a text by looking up each character's glyph in the pack and copying the glyphs side by
// side. The first pass reads them and sums the widths, the second copies and frees them. A pack
// that cannot be opened gives an empty bitmap.
Bitmap ComposeFromPack(const std::string& pack, u32 size, const std::string& text) {
  Bitmap out;
  CFG_S_HANDLE* h = nullptr;
  if (CFG_initSource(&h, pack.c_str(), 0) != 0) return out;
  std::vector<CFG_S_SOURCE> glyphs;
  for (unsigned char c : text) {
    char name[17];
    // Size 17 and '0' give "t17_30".
    std::snprintf(name, sizeof name, "t%u_%02x", size, c);
    CFG_S_SOURCE s{};
    EXPECT_EQ(0, CFG_getSourceByName(h, name, &s)) << name;
    glyphs.push_back(s);
    out.w += CFG_GetU16(s.aucPayload + CFG_OFF_BMP_W - CFG_OFF_PAYLOAD);
    out.h = std::max<u32>(out.h, CFG_GetU16(s.aucPayload + CFG_OFF_BMP_H - CFG_OFF_PAYLOAD));
  }
  // Zero pixels remain below glyphs shorter than the tallest.
  out.px.assign(size_t(out.w) * out.h, 0);
  u32 x = 0;
  for (CFG_S_SOURCE& s : glyphs) {
    const u32 gw = CFG_GetU16(s.aucPayload + CFG_OFF_BMP_W - CFG_OFF_PAYLOAD);
    const u32 gh = CFG_GetU16(s.aucPayload + CFG_OFF_BMP_H - CFG_OFF_PAYLOAD);
    for (u32 r = 0; r < gh; ++r)
      for (u32 c = 0; c < gw; ++c)
        out.px[size_t(r) * out.w + x + c] = static_cast<uint16_t>(s.pData[(r * gw + c) * 2] | s.pData[(r * gw + c) * 2 + 1] << 8);
    x += gw;
    std::free(s.pData);
  }
  CFG_closeSource(h);
  return out;
}

