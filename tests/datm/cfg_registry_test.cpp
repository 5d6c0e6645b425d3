// The parameter registry: its rows and the value checks before an update.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cfg_fixture.h"
#include "datm/datm_param.h"

namespace {

// Tests the whole span, not just its start. The end may touch the record's end: 4 bytes at offset
// 60 of a 64-byte record give 64 and pass, at offset 61 they give 65 and fail.
bool Inside(const void* p, size_t n, const void* rec, size_t recSize) {
  const u8* a = static_cast<const u8*>(p);
  const u8* r = static_cast<const u8*>(rec);
  return a >= r && a + n <= r + recSize;
}

}  // namespace

TEST(CfgRegistry, RowsAreConsistentWithTheirFields) {
  // The 65 rows are the 18 volatile and 47 persistent ones checked at the end, so adding a row
  // means changing this number and one of those.
  ASSERT_EQ(65u, DATM_GetProviderNum());
  const DATM_S_PROVIDER_ENTRY* t = DATM_GetProviderTable();
  std::set<u32> ids;
  std::set<std::string> keys;
  std::set<u32> statusIds;
  u32 persistent = 0;
  for (u32 i = 0; i < DATM_GetProviderNum(); ++i) {
    const DATM_S_PROVIDER_ENTRY& r = t[i];
    SCOPED_TRACE(r.szKey);
    EXPECT_TRUE(ids.insert(r.ulId).second) << "duplicate id";
    // The key names the item in the configuration file, so two rows sharing one could not be told
    // apart on a load.
    EXPECT_TRUE(keys.insert(r.szKey).second) << "duplicate key";
    EXPECT_TRUE(r.ulId <= 100 || r.ulId == DATM_ID_MEDIA_EVENTTIME);
    // ulSize is the size of one element; the clip rectangle, for example, takes 4 times 4, or 16
    // bytes.
    const size_t bytes = static_cast<size_t>(r.ulSize) * r.ulCount;
    const std::string key = r.szKey;
    // A match at position 0 means the key starts with "media.", and that prefix decides which of
    // the two records must contain the field.
    if (key.rfind("media.", 0) == 0)
      EXPECT_TRUE(Inside(r.pvAddress, bytes, &g_MediaInfo, sizeof g_MediaInfo));
    else
      EXPECT_TRUE(Inside(r.pvAddress, bytes, &g_stDatmCfgInfo, sizeof g_stDatmCfgInfo));
    if (r.ulType == DATM_TYPE_STRING) {
      EXPECT_EQ(0u, r.ulMin);
      // The limit counts the terminator, so a 64-byte text field takes at most 63 characters.
      EXPECT_EQ(r.ulSize, r.ulMax);
    }
    if (r.ulType == DATM_TYPE_BOOL) {
      EXPECT_EQ(0u, r.ulMin);
      EXPECT_EQ(1u, r.ulMax);
    }
    if (r.ulVolatile)
      statusIds.insert(r.ulId);
    else
      ++persistent;
  }
  EXPECT_EQ((std::set<u32>{2, 3, 4, 5, 24, 27, 28, 29, 30, 49, 72, 73, 74, 75, 76, 77, 78, 79}), statusIds);
  EXPECT_EQ(47u, persistent);
  // The two bit rates are words 2 and 5 of the capture record.
  EXPECT_EQ(&g_MediaInfo.stCapInfo.ulBigBitRate, DATM_FindProviderRow(DATM_ID_MEDIA_BIGRATE)->pvAddress);
  EXPECT_EQ(&g_MediaInfo.stCapInfo.ulSmallBitRate, DATM_FindProviderRow(DATM_ID_MEDIA_SMALLRATE)->pvAddress);
  // Counted from zero these are words 1 and 4, at byte offsets 4 and 16. A field inserted before
  // them would move them and break the record's layout.
  EXPECT_EQ(1u * 4, offsetof(MEDIA_S_CAP_INFO, ulBigBitRate));
  EXPECT_EQ(4u * 4, offsetof(MEDIA_S_CAP_INFO, ulSmallBitRate));
}

struct CheckCase {
  const char* name;
  u32 id;
  std::vector<u8> value;
  u32 len;  // bytes handed over (<= value.size())
  // The code tells why a value was refused: 0x170042 for its length, 0x170043 below the minimum,
  // 0x170044 above the maximum, and 1 for text that is unterminated or holds a control character.
  u32 expect;
  const char* printed;  // a part of the printed line, or ""
};

// Packs each number as a 32-bit word in the machine's byte order, the form a caller's u32 or i32
// has in memory. The cast keeps the bits of negatives, so -1 becomes four bytes of 0xff.
std::vector<u8> Words(std::initializer_list<i64> w) {
  std::vector<u8> b;
  for (i64 v : w) {
    u32 x = static_cast<u32>(v);
    b.resize(b.size() + 4);
    std::memcpy(b.data() + b.size() - 4, &x, 4);
  }
  return b;
}

// Pads with zeros up to the field size but never cuts. A text that fills the field therefore has
// no terminator: "11.8" in 5 bytes has one, "11.85" does not.
std::vector<u8> Text(const std::string& s, size_t field) {
  std::vector<u8> b(field > s.size() ? field : s.size(), 0);
  std::copy(s.begin(), s.end(), b.begin());
  return b;
}

TEST(CfgRegistry, ValueChecksFollowTheRowTypeAndLimits) {
  const std::string full64(64, 'a');
  // Limits are tried on both sides, such as 86400 and 86401 for the zone. A number must have
  // exactly its row's length, so 12 bytes for the 16-byte rectangle fail. A text may come in a
  // shorter buffer, but its terminator must lie within the bytes handed over: "abc" in 3 bytes
  // gives 1, not the length error.
  const CheckCase cases[] = {
      {"clip rect in range", 58, Words({0, 0, 10000, 10000}), 16, 0, ""},
      {"clip rect short", 58, Words({0, 0, 10000, 10000}), 12, 0x170042, "media.vidcliprect: argument length invalid  ulLen=12 4 4"},
      {"clip rect third above", 58, Words({0, 0, 10001, 10000}), 16, 0x170044, "media.vidcliprect: argument[2] big than maximum 0x2711 > 0x2710"},
      {"zone lowest", 21, Words({-86400}), 4, 0, ""},
      {"zone highest", 21, Words({86400}), 4, 0, ""},
      {"zone below", 21, Words({-86401}), 4, 0x170043, "web.timezone: argument[0] less than minimum 0xfffeae7f < 0xfffeae80"},
      {"zone above", 21, Words({86401}), 4, 0x170044, "big than maximum"},
      {"standby level -1", 64, Words({-1}), 4, 0, ""},
      {"standby level -2", 64, Words({-2}), 4, 0x170043, ""},
      {"picsize above", 28, Words({2}), 4, 0x170044, "media.picsize: argument[0] big than maximum 0x2 > 0x1"},
      {"uint too long", 28, Words({1, 0}), 8, 0x170042, ""},
      {"on/off 1", 35, Words({1}), 4, 0, ""},
      {"on/off 2 refused", 35, Words({2}), 4, 0x170044, ""},
      {"empty name", 6, Text("", 64), 64, 0, ""},
      {"name of 0 bytes", 6, Text("", 64), 0, 0x170042, "web.username: argument length invalid"},
      {"name of 63", 6, Text(std::string(63, 'b'), 64), 64, 0, ""},
      {"name of 64", 6, Text(full64, 64), 64, 1, "web.username: argument[0] length invalid ulStrlen=64 max=64 min=0 "},
      {"name longer than field", 6, Text("x", 65), 65, 0x170042, ""},
      {"name short buffer unterminated", 10, Text("abc", 3), 3, 1, ""},
      {"name with line feed", 6, Text("cam\nwpa=0", 64), 64, 1, "control character"},
      {"password with escape", 7, Text("pass\x1bword", 64), 64, 1, ""},
      {"other text with control", 22, Text("yyyy\x01", 32), 32, 1, ""},
      {"power guard 4 chars", 57, Text("11.8", 5), 5, 0, ""},
      {"power guard 5 chars", 57, Text("11.85", 5), 5, 1, ""},
      {"capture record", 27, std::vector<u8>(44, 7), 44, 0, ""},
      {"capture record too long", 27, std::vector<u8>(48, 7), 48, 0x170042, ""},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the row from the real registry, so a changed limit there shows up as a failed case
    // here.
    const DATM_S_PROVIDER_ENTRY* row = DATM_FindProviderRow(c.id);
    ASSERT_NE(nullptr, row);
    u32 rc = 0;
    std::string out = cfgtest::Captured([&] { rc = DATMCheckValue(row, c.value.data(), c.len); });
    EXPECT_EQ(c.expect, rc);
    // An empty string is found in any output, so cases without an expected message pass this check
    // whatever is printed.
    EXPECT_NE(std::string::npos, out.find(c.printed)) << out;
  }
}

TEST(CfgRegistry, RefusedTypeAndUncheckedFileTypes) {
  // A copy, so that changing the type below leaves the registry itself as it was for other tests.
  DATM_S_PROVIDER_ENTRY row = *DATM_FindProviderRow(DATM_ID_MEDIA_GPSSTATE);
  u32 v = 99;
  row.ulType = DATM_TYPE_REFUSED;
  EXPECT_EQ(0x170041u, DATMCheckValue(&row, &v, 4));
  // The same row and value pass once the type is UINT16, which shows that the refusal above came
  // from the type alone.
  row.ulType = DATM_TYPE_UINT16;
  EXPECT_EQ(0u, DATMCheckValue(&row, &v, 4));
}
