// The overlay pack reader against packs of the project's writer: by index
// and by name, the reader's edge cases, and damaged packs that must fail
// their read instead of being trusted.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "osd/cfg_source.h"
#include "pack_writer.h"
#include "support/command_output.h"
#include "support/test_paths.h"

namespace {

// The tests build small overlay packs in the temporary directory and read them back through the
// CFG_ reader, intact, patched or cut short. SmallPack writes the usual pack, Slurp and Spit carry
// raw bytes for the damaged ones, and Pack holds the open handle for a scope. A bitmap read hands
// its pixel bytes to the test, which frees them; expected failures run inside StdoutOf, so the
// reader's messages can be checked or swallowed. File names carry the process id, which keeps test
// processes running at once apart.
std::string TempPath(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/osdpack-" + std::to_string(getpid()) + "-" + name;
}

// A file that cannot be opened gives an empty string rather than an error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// opened right after.
void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A pixel takes two bytes, so 3 x 2 pixels become the 12 data bytes expected below. The size_t
// cast keeps w * h from overflowing int.
PackBitmap PackItemBitmap(const std::string& name, char c, uint16_t w, uint16_t h, uint16_t fill) {
  return PackBitmap{name, static_cast<uint8_t>(c), w, h, std::vector<uint16_t>(size_t(w) * h, fill)};
}

// Two bitmaps (the second with a name of exactly 16 bytes), a third that
// repeats the first one's name, and one resolution set naming them.
std::string SmallPack(const std::string& name) {
  const std::string path = TempPath(name);
  // Entries are numbered with the bitmaps first, in this order: 0 to 2 here, and the resolution
  // set is 3. The tests below rely on these indexes.
  std::vector<PackBitmap> b = {PackItemBitmap("zero", '0', 3, 2, 0x8001),
                               PackItemBitmap("abcdefghijklmnop", '1', 2, 2, 0xFFFF),
                               PackItemBitmap("zero", '9', 1, 1, 0x1234)};
  std::vector<PackResolutionSet> s = {{"res17", 17, {"zero"}, {"zero", "abcdefghijklmnop"}}};
  // ASSERT macros need a function returning void, so a failed write is recorded here and the path
  // is still returned.
  EXPECT_EQ("", WritePack(path, b, s));
  return path;
}

// Closing in the destructor covers the early return of a failed ASSERT too. Pixel data from a read
// is not covered and needs its own free.
struct Pack {
  explicit Pack(const std::string& path) { EXPECT_EQ(0, CFG_initSource(&h, path.c_str(), 0)); }
  ~Pack() { CFG_closeSource(h); }
  CFG_S_HANDLE* h = nullptr;
};

}  // namespace

TEST(CfgSource, WrittenPackReadsBackByIndexAndByName) {
  const std::string path = SmallPack("small");
  Pack p(path);
  // The repeated name counts as an entry of its own: three bitmaps and one set.
  EXPECT_EQ(4, CFG_getSourceNum(p.h));
  EXPECT_EQ(3, CFG_getSourceNumByType(p.h, CFG_TYPE_BMP));
  EXPECT_EQ(1, CFG_getSourceNumByType(p.h, CFG_TYPE_RESOLUTION));

  CFG_S_SOURCE s{};
  ASSERT_EQ(0, CFG_getSourceByIndex(p.h, 1, &s));
  EXPECT_STREQ("abcdefghijklmnop", s.acName);  // 16 bytes unscrambled in full
  EXPECT_EQ(16u, s.ulNameLen);
  EXPECT_EQ(8u, s.ulDataLen);
  EXPECT_EQ(0xFF, s.pData[0]);
  // Each successful bitmap read must be freed before s is reused, or the only pointer to the block
  // is lost.
  std::free(s.pData);

  // By name: the first of two equal names; the 16-byte name is found.
  ASSERT_EQ(0, CFG_getSourceByName(p.h, "zero", &s));
  // The CFG_OFF_ offsets count from the start of an entry, but aucPayload starts at
  // CFG_OFF_PAYLOAD, hence the subtraction. The character '0' proves that entry 0 was found and
  // not entry 2, which has '9'.
  EXPECT_EQ('0', s.aucPayload[CFG_OFF_BMP_CHAR - CFG_OFF_PAYLOAD]);
  EXPECT_EQ(12u, s.ulDataLen);
  // Pixels are stored low byte first: 0x8001 reads as 0x01, 0x80.
  EXPECT_EQ(0x01, s.pData[0]);
  EXPECT_EQ(0x80, s.pData[1]);
  std::free(s.pData);
  ASSERT_EQ(0, CFG_getSourceByName(p.h, "abcdefghijklmnop", &s));
  std::free(s.pData);

  ASSERT_EQ(0, CFG_getSourceByIndex(p.h, 3, &s));
  EXPECT_EQ(CFG_TYPE_RESOLUTION, s.ulType);
  EXPECT_EQ(nullptr, s.pData);
  EXPECT_EQ(17u, CFG_GetU32(s.aucPayload + CFG_OFF_RES_PICSIZE - CFG_OFF_PAYLOAD));

  // A set has no data: found by name, it fails.
  EXPECT_NE(std::string::npos, StdoutOf([&] { EXPECT_EQ(-1, CFG_getSourceByName(p.h, "res17", &s)); })
                                   .find("source.len 0!"));
  // The preset 7 shows that the call itself sets CFG_errno; 1 means the name was not found.
  CFG_errno = 7;
  EXPECT_EQ(-1, CFG_getSourceByName(p.h, "absent", &s));
  EXPECT_EQ(1, CFG_errno);
  // The handle stays usable after failures.
  ASSERT_EQ(0, CFG_getSourceByIndex(p.h, 0, &s));
  std::free(s.pData);
  std::remove(path.c_str());
}

TEST(CfgSource, CreatedPackIsEmptyAndUnopenedHandlesFail) {
  const std::string path = TempPath("empty");
  CFG_S_HANDLE* h = nullptr;
  // A last argument of 1 creates the pack, where 0 opens an existing one.
  ASSERT_EQ(0, CFG_initSource(&h, path.c_str(), 1));
  CFG_closeSource(h);
  const std::string bytes = Slurp(path);
  ASSERT_EQ(32u, bytes.size());
  EXPECT_EQ(256u, CFG_GetU32(reinterpret_cast<const u8*>(bytes.data()) + 16));
  {
    Pack p(path);
    EXPECT_EQ(0, CFG_getSourceNum(p.h));
    CFG_S_SOURCE s{};
    EXPECT_EQ(-1, CFG_getSourceByName(p.h, "zero", &s));
    EXPECT_EQ(1, CFG_errno);
  }
  // A zeroed handle stands for one never opened. Here CFG_errno must go from 5 to 0, which tells
  // this failure from an absent name.
  CFG_S_HANDLE closed{};
  CFG_S_SOURCE s{};
  CFG_errno = 5;
  StdoutOf([&] { EXPECT_EQ(-1, CFG_getSourceByIndex(&closed, 0, &s)); });
  EXPECT_EQ(0, CFG_errno);
  CFG_errno = 5;
  StdoutOf([&] { EXPECT_EQ(-1, CFG_getSourceByName(&closed, "zero", &s)); });
  EXPECT_EQ(0, CFG_errno);
  EXPECT_EQ(-1, CFG_getSourceNum(nullptr));
  StdoutOf([&] { EXPECT_EQ(-1, CFG_initSource(&h, (path + ".absent/x").c_str(), 0)); });
  std::remove(path.c_str());
}

TEST(CfgSource, DamagedEntriesFailTheirRead) {
  const std::string good = Slurp(SmallPack("damaged"));
  // Entry n starts at CFG_HEAD_SIZE + n * CFG_ENTRY_SIZE; entry 3 is the set.
  const u32 e0 = CFG_HEAD_SIZE, e3 = CFG_HEAD_SIZE + 3 * CFG_ENTRY_SIZE;
  // Each case breaks one 32-bit word. A data offset of size - 4, for instance, leaves 4 bytes for
  // a block of 12, and 9 x 3 pixels would need 54 bytes.
  struct Case {
    const char* what;
    u32 at;  // byte offset of the patched word
    u32 value;
    u32 index;  // entry read by index
  } cases[] = {
      {"name longer than its field", e0 + CFG_OFF_NAMELEN, 17, 0},
      {"data block past the end", e0 + CFG_OFF_DATA, static_cast<u32>(good.size()) - 4, 0},
      {"data length past the end", e0 + CFG_OFF_LEN, 0x7FFFFFF0, 0},
      {"bitmap larger than its data", e0 + CFG_OFF_BMP_W, 0x00030009, 0},  // 9 x 3 pixels in 12 bytes
      {"more glyph names than the table holds", e3 + CFG_OFF_RES_GLYPHCNT, 22, 3},
      {"more item names than the table holds", e3 + CFG_OFF_RES_ITEMCNT, 3, 3},
  };
  const std::string path = TempPath("patched");
  for (const Case& c : cases) {
    // Starting from the good bytes each time keeps the damage of one case out of the next.
    std::string bytes = good;
    CFG_PutU32(reinterpret_cast<u8*>(&bytes[c.at]), c.value);
    Spit(path, bytes);
    // Opening must still succeed; the damage shows only when the entry is read.
    Pack p(path);
    CFG_S_SOURCE s{};
    std::string out = StdoutOf([&] { EXPECT_EQ(-1, CFG_getSourceByIndex(p.h, c.index, &s)) << c.what; });
    EXPECT_NE(std::string::npos, out.find("failed!")) << c.what << ": " << out;
    EXPECT_EQ(nullptr, s.pData) << c.what;
  }
  // A table cut short: the entries past the cut fail, the ones before read.
  Spit(path, good.substr(0, CFG_HEAD_SIZE + 2 * CFG_ENTRY_SIZE + 10));
  {
    Pack p(path);
    CFG_S_SOURCE s{};
    // The cut keeps entries 0 and 1 and ten bytes of entry 2, while the header still counts four.
    // Index 9 is beyond even that count.
    StdoutOf([&] { EXPECT_EQ(-1, CFG_getSourceByIndex(p.h, 2, &s)); });
    StdoutOf([&] { EXPECT_EQ(-1, CFG_getSourceByIndex(p.h, 9, &s)); });
    // Entry 0's data lay beyond the cut as well.
    StdoutOf([&] { EXPECT_EQ(-1, CFG_getSourceByIndex(p.h, 0, &s)); });
  }
  std::remove(path.c_str());
}

TEST(CfgSource, PackWriterToolRendersAndListsEveryTimeCharacter) {
  const std::string path = TempPath("rendered");
  const std::string tool = CamTestBuildFile("tools/osdpack/osdpack");
  const std::string fonts = "/usr/share/fonts/truetype/dejavu/";
  // The exit status is appended to the output, so comparing with "0" also demands that the tool
  // printed nothing.
  ASSERT_EQ("0", CommandOutput(tool + " render --out " + path + " --time-font " + fonts +
                               "DejaVuSansMono-Bold.ttf --label-font " + fonts +
                               "DejaVuSans-Bold.ttf --logo ZOLVA --badge Tarn2 --sizes 12:12,17:20 2>&1; echo -n $?"));
  const std::string list = CommandOutput(tool + " list " + path + "; echo rc=$?");
  // Two sizes of 21 characters plus logo and badge make 46 bitmaps; with one set per size, 48
  // entries.
  EXPECT_NE(std::string::npos, list.find("entries 48 bitmaps 46 sets 2\n")) << list;
  EXPECT_NE(std::string::npos, list.find("rc=0")) << list;
  for (char c : std::string("0123456789 -:/.aApPsk")) {
    char want[32];
    // For '0' this looks for "bitmap t17_30 char 0 ".
    std::snprintf(want, sizeof want, "bitmap t17_%02x char %c ", static_cast<unsigned char>(c), c);
    EXPECT_NE(std::string::npos, list.find(want)) << want;
  }
  // A refused pack makes the lister fail.
  std::string bytes = Slurp(path);
  CFG_PutU32(reinterpret_cast<u8*>(&bytes[CFG_HEAD_SIZE + CFG_OFF_NAMELEN]), 40);
  Spit(path, bytes);
  EXPECT_NE(std::string::npos, CommandOutput(tool + " list " + path + "; echo rc=$?").find("rc=1"));
  EXPECT_EQ("2", CommandOutput(tool + " render --out " + path + " --sizes 17:0 2>/dev/null; echo -n $?"));
  std::remove(path.c_str());
}
