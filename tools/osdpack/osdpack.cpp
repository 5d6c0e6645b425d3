// osdpack: the project's overlay resource pack writer and lister.
//
//   osdpack render --out PACK --time-font TTF --label-font TTF --logo TEXT
//                  --badge TEXT [--sizes CODE:PX,...]
//       Renders the 21-glyph time font and the logo and model badge for each
//       picture size code at its pixel size and writes the pack.
//   osdpack list PACK
//       Reads a pack back with the camera's reader and prints its entries;
//       exit 1 when the pack does not read.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "glyph_render.h"
#include "osd/cfg_source.h"
#include "pack_writer.h"

namespace {

// Every character the time line can hold: the digits and separators of the
// twelve formats, the mark letters of every country, the blank speed text
// and the sizing text "1970-01-01 18:00:00 a s 80k".
const char kTimeChars[] = "0123456789 -:/.aApPsk";

// Picture size code: pixel size of the time font (sub stream 854 x 480,
// 720p, 1080p, 2304 x 1296, 1440p, snapshot 2592 x 1520).
const char kDefaultSizes[] = "12:12,16:16,17:20,18:22,22:24,19:26";

int Usage() {
  std::fprintf(stderr,
               "usage: osdpack render --out PACK --time-font TTF --label-font TTF --logo TEXT --badge TEXT "
               "[--sizes CODE:PX,...]\n       osdpack list PACK\n");
  return 2;
}

bool ParseSizes(const std::string& text, std::vector<std::pair<unsigned, unsigned>>* out) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    unsigned code = 0, px = 0;
    char tail = 0;
    if (std::sscanf(text.substr(at, end - at).c_str(), "%u:%u%c", &code, &px, &tail) != 2 || px < 6 || px > 200)
      return false;
    out->emplace_back(code, px);
    at = end + 1;
  }
  return !out->empty();
}

std::string Hex(unsigned char c) {
  char b[4];
  std::snprintf(b, sizeof b, "%02x", c);
  return b;
}

int Render(const std::map<std::string, std::string>& opt) {
  for (const char* k : {"--out", "--time-font", "--label-font", "--logo", "--badge"})
    if (!opt.count(k)) return Usage();
  std::vector<std::pair<unsigned, unsigned>> sizes;
  if (!ParseSizes(opt.count("--sizes") ? opt.at("--sizes") : kDefaultSizes, &sizes)) return Usage();
  GlyphRenderer timeFont(opt.at("--time-font")), labelFont(opt.at("--label-font"));
  for (const GlyphRenderer* r : {&timeFont, &labelFont}) {
    if (!r->error().empty()) {
      std::fprintf(stderr, "osdpack: %s\n", r->error().c_str());
      return 1;
    }
  }
  std::vector<PackBitmap> bitmaps;
  std::vector<PackResolutionSet> sets;
  for (auto [code, px] : sizes) {
    const std::string tag = std::to_string(code);
    PackResolutionSet set{"res" + tag, code, {}, {}};
    auto add = [&](const std::string& name, unsigned char c, const RenderedText& t) {
      bitmaps.push_back(PackBitmap{name, c, t.width, t.height, t.pixels});
      return name;
    };
    set.items.push_back(add("logo" + tag, 'l', labelFont.Render(opt.at("--logo"), px)));
    set.items.push_back(add("model" + tag, 'm', labelFont.Render(opt.at("--badge"), px * 3 / 4)));
    const unsigned cell = timeFont.MaxAdvance(kTimeChars, px);
    for (const char* c = kTimeChars; *c; ++c)
      set.glyphs.push_back(add("t" + tag + "_" + Hex(static_cast<unsigned char>(*c)), static_cast<unsigned char>(*c),
                               timeFont.Render(std::string(1, *c), px, cell)));
    sets.push_back(set);
  }
  const std::string err = WritePack(opt.at("--out"), bitmaps, sets);
  if (!err.empty()) {
    std::fprintf(stderr, "osdpack: %s\n", err.c_str());
    return 1;
  }
  return 0;
}

std::string PayloadName(const CFG_S_SOURCE& s, u32 entryOffset) {
  const char* p = reinterpret_cast<const char*>(s.aucPayload + entryOffset - CFG_OFF_PAYLOAD);
  return std::string(p, strnlen(p, CFG_NAME_SIZE));
}

int List(const std::string& path) {
  CFG_S_HANDLE* h = nullptr;
  if (CFG_initSource(&h, path.c_str(), 0) != 0) return 1;
  const i32 count = CFG_getSourceNum(h);
  std::printf("entries %d bitmaps %d sets %d\n", count, CFG_getSourceNumByType(h, CFG_TYPE_BMP),
              CFG_getSourceNumByType(h, CFG_TYPE_RESOLUTION));
  int rc = count < 0 ? 1 : 0;
  for (i32 i = 0; rc == 0 && i < count; ++i) {
    CFG_S_SOURCE s{};
    if (CFG_getSourceByIndex(h, static_cast<u32>(i), &s) != 0) {
      std::printf("\nentry %d unreadable\n", i);
      rc = 1;
      break;
    }
    const u8* pl = s.aucPayload;
    if (s.ulType == CFG_TYPE_BMP) {
      std::printf("bitmap %s char %c %ux%u bytes %u\n", s.acName, pl[CFG_OFF_BMP_CHAR - CFG_OFF_PAYLOAD],
                  CFG_GetU16(pl + CFG_OFF_BMP_W - CFG_OFF_PAYLOAD), CFG_GetU16(pl + CFG_OFF_BMP_H - CFG_OFF_PAYLOAD),
                  s.ulDataLen);
    } else if (s.ulType == CFG_TYPE_RESOLUTION) {
      std::printf("set %s size %u items", s.acName, CFG_GetU32(pl + CFG_OFF_RES_PICSIZE - CFG_OFF_PAYLOAD));
      const u32 items = CFG_GetU32(pl + CFG_OFF_RES_ITEMCNT - CFG_OFF_PAYLOAD);
      const u32 glyphs = CFG_GetU32(pl + CFG_OFF_RES_GLYPHCNT - CFG_OFF_PAYLOAD);
      std::vector<std::string> names;
      for (u32 k = 0; k < items; ++k) names.push_back(PayloadName(s, CFG_OFF_RES_ITEMS + k * CFG_NAME_SIZE));
      for (u32 k = 0; k < items; ++k) std::printf(" %s", names[k].c_str());
      std::printf(" glyphs");
      for (u32 k = 0; k < glyphs; ++k) {
        names.push_back(PayloadName(s, CFG_OFF_RES_GLYPHS + k * CFG_NAME_SIZE));
        std::printf(" %s", names.back().c_str());
      }
      std::printf("\n");
      // Every name a set uses must be found by name, as the camera finds it.
      for (const std::string& n : names) {
        CFG_S_SOURCE b{};
        if (CFG_getSourceByName(h, n.c_str(), &b) != 0) {
          std::printf("set %s: no bitmap %s\n", s.acName, n.c_str());
          rc = 1;
        }
        std::free(b.pData);
      }
    } else {
      std::printf("entry %s type %u\n", s.acName, s.ulType);
    }
    std::free(s.pData);
  }
  CFG_closeSource(h);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "list") == 0) return List(argv[2]);
  if (argc < 2 || std::strcmp(argv[1], "render") != 0 || argc % 2 != 0) return Usage();
  std::map<std::string, std::string> opt;
  for (int i = 2; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
  return Render(opt);
}
