// Overlay resource pack writer (see pack_writer.h). The header starts as
// the reader's create mode writes it; the entry table and the data blocks
// follow, and the counts go into the header last.
#include "pack_writer.h"

#include <cstring>

#include "osd/cfg_source.h"

namespace {

// Builds the whole pack in memory, one zero-filled fixed-size record per bitmap or set plus a
// single run of pixel bytes, and only then opens the file. Names, pixel counts and set sizes are
// checked while building, so refused input returns its message before the path is touched. File
// offsets can be worked out early because the number of entries fixes where the pixel data begins.
typedef std::vector<uint8_t> Entry;

// The entry's own name is stored scrambled with its length beside it, so a name may fill all
// CFG_NAME_SIZE bytes.
bool PutName(Entry& e, const std::string& name) {
  if (name.empty() || name.size() > CFG_NAME_SIZE) return false;
  CFG_ScrambleName(reinterpret_cast<const u8*>(name.data()), static_cast<u32>(name.size()), e.data() + CFG_OFF_NAME);
  CFG_PutU32(e.data() + CFG_OFF_NAMELEN, static_cast<u32>(name.size()));
  return true;
}

// Names inside a set are stored unscrambled and without a length. The entry's zero fill ends a
// shorter name; one of full size has no terminator.
bool PutPlainName(Entry& e, u32 off, const std::string& name) {
  if (name.empty() || name.size() > CFG_NAME_SIZE) return false;
  std::memcpy(e.data() + off, name.data(), name.size());
  return true;
}

}  // namespace

std::string WritePack(const std::string& path, const std::vector<PackBitmap>& bitmaps,
                      const std::vector<PackResolutionSet>& sets) {
  const u32 count = static_cast<u32>(bitmaps.size() + sets.size());
  // Six sizes with 23 bitmaps each make 138 bitmaps and 6 sets, so the data starts after 144
  // entries.
  u32 dataAt = CFG_HEAD_SIZE + CFG_ENTRY_SIZE * count;
  std::vector<Entry> table;
  std::vector<uint8_t> data;
  for (const PackBitmap& b : bitmaps) {
    Entry e(CFG_ENTRY_SIZE, 0);
    if (!PutName(e, b.name)) return "bad bitmap name '" + b.name + "'";
    if (b.pixels.size() != size_t(b.width) * b.height) return "bitmap '" + b.name + "' has the wrong pixel count";
    const u32 len = static_cast<u32>(b.pixels.size() * 2);
    // The offset counts from the start of the file and must be taken before this bitmap's pixels
    // are appended. After a first bitmap of 10x22 (440 bytes) the second gets dataAt + 440. A
    // bitmap without pixels gets 0.
    CFG_PutU32(e.data() + CFG_OFF_DATA, len ? dataAt + static_cast<u32>(data.size()) : 0);
    CFG_PutU32(e.data() + CFG_OFF_LEN, len);
    CFG_PutU32(e.data() + CFG_OFF_TYPE, CFG_TYPE_BMP);
    CFG_PutU16(e.data() + CFG_OFF_BMP_W, b.width);
    CFG_PutU16(e.data() + CFG_OFF_BMP_H, b.height);
    e[CFG_OFF_BMP_CHAR] = b.character;
    for (uint16_t px : b.pixels) {
      // Low byte first: 0x8000 is stored as 00 80.
      data.push_back(static_cast<uint8_t>(px));
      data.push_back(static_cast<uint8_t>(px >> 8));
    }
    table.push_back(std::move(e));
  }
  for (const PackResolutionSet& s : sets) {
    Entry e(CFG_ENTRY_SIZE, 0);
    if (!PutName(e, s.name)) return "bad set name '" + s.name + "'";
    // Checked before the loops below, which place names by index and would otherwise run past
    // their slots.
    if (s.items.size() > CFG_MAX_ITEMS || s.glyphs.size() > CFG_MAX_GLYPHS) return "set '" + s.name + "' too large";
    CFG_PutU32(e.data() + CFG_OFF_TYPE, CFG_TYPE_RESOLUTION);
    for (size_t i = 0; i < s.items.size(); ++i)
      if (!PutPlainName(e, CFG_OFF_RES_ITEMS + static_cast<u32>(i) * CFG_NAME_SIZE, s.items[i]))
        return "bad item name '" + s.items[i] + "'";
    for (size_t i = 0; i < s.glyphs.size(); ++i)
      if (!PutPlainName(e, CFG_OFF_RES_GLYPHS + static_cast<u32>(i) * CFG_NAME_SIZE, s.glyphs[i]))
        return "bad glyph name '" + s.glyphs[i] + "'";
    CFG_PutU32(e.data() + CFG_OFF_RES_ITEMCNT, static_cast<u32>(s.items.size()));
    CFG_PutU32(e.data() + CFG_OFF_RES_GLYPHCNT, static_cast<u32>(s.glyphs.size()));
    CFG_PutU32(e.data() + CFG_OFF_RES_PICSIZE, s.picSize);
    table.push_back(std::move(e));
  }

  CFG_S_HANDLE* h = nullptr;
  if (CFG_initSource(&h, path.c_str(), 1) != 0) return "cannot create '" + path + "'";
  bool ok = true;
  // Bitmaps and then sets were each pushed once, so table holds exactly count entries in file
  // order.
  for (u32 i = 0; ok && i < count; ++i)
    ok = CFG_fileSeekWrite(h->pFile, CFG_HEAD_SIZE + CFG_ENTRY_SIZE * i, table[i].data(), CFG_ENTRY_SIZE) == 1;
  if (ok && !data.empty()) ok = CFG_fileSeekWrite(h->pFile, dataAt, data.data(), static_cast<u32>(data.size())) == 1;
  // Three consecutive values from offset 20: all entries, bitmaps, sets; 144, 138 and 6 in the
  // example above.
  u8 counts[12];
  CFG_PutU32(counts, count);
  CFG_PutU32(counts + 4, static_cast<u32>(bitmaps.size()));
  CFG_PutU32(counts + 8, static_cast<u32>(sets.size()));
  if (ok) ok = CFG_fileSeekWrite(h->pFile, 20, counts, sizeof counts) == 1;
  // Flushing here lets a failed buffered write reach the result before the handle is closed.
  if (ok) ok = std::fflush(h->pFile) == 0;
  CFG_closeSource(h);
  return ok ? "" : "cannot write '" + path + "'";
}
