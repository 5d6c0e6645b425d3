// The overlay's glyph store: the bitmaps and resolution sets of the pack,
// loaded once at start-up, and the look-ups that compose texts from them.
#pragma once

#include <string>

#include "osd/cfg_source.h"
#include "runtime/bsp_types.h"

struct QV_OSD_S_BMP_INFO {
  u32 ulWidth;
  u32 ulHeight;
  u8 ucChar;
  u8* pData;  // width x height x 2 bytes, rows from the top
};

struct QV_OSD_S_ITEM {
  u8 ucChar;
  u32 ulWidth;
  u32 ulHeight;
};

struct QV_OSD_S_RESOLUTION_ATTR {
  u32 ulPicSize;
  u32 ulItemNum;   // items in use (item 0 logo, item 1 model badge)
  u32 ulGlyphNum;  // time-font glyphs in use
  QV_OSD_S_ITEM astItem[CFG_MAX_ITEMS];
  QV_OSD_S_ITEM astGlyph[CFG_MAX_GLYPHS];
};

extern u32 g_osdLogoMaxW, g_osdLogoMaxH, g_osdTimeMaxW, g_osdTimeMaxH;

// Reads the whole pack at path into the store (replacing what it held).
// 0, or 1 when the pack cannot be opened or is refused (the store is then
// empty); every refusal is printed or traced with its reason.
i32 qv_osd_LoadPack(const std::string& path);
// Empties the store.
void qv_osd_FreeGlyphs();
// Size of character c for an item kind (0 logo, 1 model, 2 time) at a
// picture size: the first set of that size holding it. 0 or -1.
i32 qv_osd_GetItemWH(u32 picSize, u32 kind, u8 c, u32* w, u32* h);
// First bitmap of character c with that size, or null.
const QV_OSD_S_BMP_INFO* qv_osd_GetBMPInfo(u8 c, u32 w, u32 h);
