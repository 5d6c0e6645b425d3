// The overlay's glyph store (see qv_osd_glyph.h). A pack is trusted only as
// far as its own sizes go: counts that exceed the file, entries that are
// not where the header says, or a set naming a missing bitmap refuse the
// whole pack, and the overlay runs without glyphs.
#include "osd/qv_osd_glyph.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell/trace.h"

u32 g_osdLogoMaxW = 0, g_osdLogoMaxH = 0, g_osdTimeMaxW = 0, g_osdTimeMaxH = 0;
CFG_S_HANDLE* g_sourceHandle = nullptr;

namespace {

// Kept for the life of the process (never destroyed, so the pixel blocks
// they point to stay reachable to the end).
std::vector<QV_OSD_S_BMP_INFO>& aBmpInfo = *new std::vector<QV_OSD_S_BMP_INFO>;
std::vector<QV_OSD_S_RESOLUTION_ATTR>& s_resAttrs = *new std::vector<QV_OSD_S_RESOLUTION_ATTR>;

// A name of a resolution set's table, NUL-terminated even when it fills
// its 16 bytes.
std::string SetName(const u8* payload, u32 entryOffset) {
  const char* p = reinterpret_cast<const char*>(payload + entryOffset - CFG_OFF_PAYLOAD);
  return std::string(p, strnlen(p, CFG_NAME_SIZE));
}

// Looks a set's name up in the pack and stores its character and size.
bool NamedItem(const std::string& name, QV_OSD_S_ITEM* item, u32* maxW, u32* maxH) {
  CFG_S_SOURCE src{};
  if (CFG_getSourceByName(g_sourceHandle, name.c_str(), &src) != 0) {
    TRACE_ALWAYS("overlay pack: no bitmap \"%s\"\n", name.c_str());
    return false;
  }
  std::free(src.pData);
  if (src.ulType != CFG_TYPE_BMP) {
    TRACE_ALWAYS("overlay pack: \"%s\" is not a bitmap\n", name.c_str());
    return false;
  }
  item->ucChar = src.aucPayload[CFG_OFF_BMP_CHAR - CFG_OFF_PAYLOAD];
  item->ulWidth = CFG_GetU16(src.aucPayload + CFG_OFF_BMP_W - CFG_OFF_PAYLOAD);
  item->ulHeight = CFG_GetU16(src.aucPayload + CFG_OFF_BMP_H - CFG_OFF_PAYLOAD);
  if (item->ulWidth > *maxW) *maxW = item->ulWidth;
  if (item->ulHeight > *maxH) *maxH = item->ulHeight;
  return true;
}

bool AddSet(const CFG_S_SOURCE& src) {
  QV_OSD_S_RESOLUTION_ATTR set{};
  const u8* pl = src.aucPayload;
  set.ulPicSize = CFG_GetU32(pl + CFG_OFF_RES_PICSIZE - CFG_OFF_PAYLOAD);
  set.ulItemNum = CFG_GetU32(pl + CFG_OFF_RES_ITEMCNT - CFG_OFF_PAYLOAD);
  set.ulGlyphNum = CFG_GetU32(pl + CFG_OFF_RES_GLYPHCNT - CFG_OFF_PAYLOAD);
  if (set.ulItemNum > CFG_MAX_ITEMS || set.ulGlyphNum > CFG_MAX_GLYPHS) return false;
  for (u32 i = 0; i < set.ulItemNum; ++i)
    if (!NamedItem(SetName(pl, CFG_OFF_RES_ITEMS + i * CFG_NAME_SIZE), &set.astItem[i], &g_osdLogoMaxW, &g_osdLogoMaxH))
      return false;
  for (u32 i = 0; i < set.ulGlyphNum; ++i)
    if (!NamedItem(SetName(pl, CFG_OFF_RES_GLYPHS + i * CFG_NAME_SIZE), &set.astGlyph[i], &g_osdTimeMaxW,
                   &g_osdTimeMaxH))
      return false;
  s_resAttrs.push_back(set);
  return true;
}

// Reads every entry of the open pack; false refuses the pack.
bool ReadEntries(const std::string& path) {
  const i32 count = CFG_getSourceNum(g_sourceHandle);
  std::printf("CFG_getSourceNum %d\n", count);
  if (count < 0) {
    std::printf("[%d]:CFG_getSourceNum failed!\n", __LINE__);
    return false;
  }
  const i32 bmpNum = CFG_getSourceNumByType(g_sourceHandle, CFG_TYPE_BMP);
  const i32 resNum = CFG_getSourceNumByType(g_sourceHandle, CFG_TYPE_RESOLUTION);
  struct stat st {};
  const u64 fileSize = fstat(fileno(g_sourceHandle->pFile), &st) == 0 ? static_cast<u64>(st.st_size) : 0;
  // The counts size the arrays: they must fit the entry table, which must
  // fit the file.
  if (bmpNum < 0 || resNum < 0 || u64(bmpNum) + u64(resNum) > u64(count) ||
      u64(CFG_HEAD_SIZE) + u64(CFG_ENTRY_SIZE) * u64(count) > fileSize) {
    TRACE_ALWAYS("overlay pack %s refused: counts %d/%d/%d do not fit its %llu bytes\n", path.c_str(), count, bmpNum,
                 resNum, static_cast<unsigned long long>(fileSize));
    return false;
  }
  aBmpInfo.reserve(static_cast<size_t>(bmpNum));
  s_resAttrs.reserve(static_cast<size_t>(resNum));
  for (i32 i = 0; i < count; ++i) {
    CFG_S_SOURCE src{};
    if (CFG_getSourceByIndex(g_sourceHandle, static_cast<u32>(i), &src) != 0) {
      TRACE_ALWAYS("overlay pack %s refused: entry %d unreadable\n", path.c_str(), i);
      return false;
    }
    if (src.ulType == CFG_TYPE_BMP) {
      if (aBmpInfo.size() >= static_cast<size_t>(bmpNum)) {
        std::free(src.pData);
        TRACE_ALWAYS("overlay pack %s refused: more bitmaps than its header counts\n", path.c_str());
        return false;
      }
      const u8* pl = src.aucPayload;
      aBmpInfo.push_back(QV_OSD_S_BMP_INFO{CFG_GetU16(pl + CFG_OFF_BMP_W - CFG_OFF_PAYLOAD),
                                           CFG_GetU16(pl + CFG_OFF_BMP_H - CFG_OFF_PAYLOAD),
                                           pl[CFG_OFF_BMP_CHAR - CFG_OFF_PAYLOAD], src.pData});
    } else {
      std::free(src.pData);
      if (src.ulType != CFG_TYPE_RESOLUTION) continue;
      if (s_resAttrs.size() >= static_cast<size_t>(resNum) || !AddSet(src)) {
        TRACE_ALWAYS("overlay pack %s refused: resolution set %d bad\n", path.c_str(), i);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

void qv_osd_FreeGlyphs() {
  for (QV_OSD_S_BMP_INFO& b : aBmpInfo) std::free(b.pData);
  aBmpInfo.clear();
  s_resAttrs.clear();
  g_osdLogoMaxW = g_osdLogoMaxH = g_osdTimeMaxW = g_osdTimeMaxH = 0;
}

i32 qv_osd_LoadPack(const std::string& path) {
  qv_osd_FreeGlyphs();
  if (CFG_initSource(&g_sourceHandle, path.c_str(), 0) != 0) {
    g_sourceHandle = nullptr;
    return 1;
  }
  const bool ok = ReadEntries(path);
  CFG_closeSource(g_sourceHandle);
  g_sourceHandle = nullptr;
  if (!ok) {
    qv_osd_FreeGlyphs();
    return 1;
  }
  return 0;
}

i32 qv_osd_GetItemWH(u32 picSize, u32 kind, u8 c, u32* w, u32* h) {
  for (const QV_OSD_S_RESOLUTION_ATTR& set : s_resAttrs) {
    if (set.ulPicSize != picSize) continue;
    const QV_OSD_S_ITEM* items = set.astGlyph;
    u32 n = set.ulGlyphNum;
    if (kind != 2) {
      // Logo: item 0; model badge: item 1.
      if (set.ulItemNum <= kind) continue;
      items = &set.astItem[kind];
      n = 1;
    }
    for (u32 i = 0; i < n; ++i) {
      if (items[i].ucChar == c) {
        *w = items[i].ulWidth;
        *h = items[i].ulHeight;
        return 0;
      }
    }
  }
  return -1;
}

const QV_OSD_S_BMP_INFO* qv_osd_GetBMPInfo(u8 c, u32 w, u32 h) {
  for (const QV_OSD_S_BMP_INFO& b : aBmpInfo)
    if (b.ucChar == c && b.ulWidth == w && b.ulHeight == h) return &b;
  return nullptr;
}
