// The decode pool (chunk sizes, growth, one free for everything), allocation
// failures, and hostile input: every refusal frees what it took.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "middleware/data/data_fixtures.h"

using namespace datatest;

namespace {

// Tests how the JSON decoder takes and returns memory: a decode draws on chunks, and one free of
// the record must give every block back. The counting hooks supply the evidence, so a test that
// needs them creates them before decoding, then reads the live count or the logged calloc sizes,
// or arms a refusal. Further tests feed in oversized, deep and randomly damaged texts, and run
// round trips on several threads. The text below is spelled exactly as the encoder writes it, keys
// in table order and no spaces, so round trips can be compared byte for byte.
const char kAllText[] =
    "{\"basics\":{\"flag\":true,\"i8\":-1,\"u8\":200,\"i16\":-300,\"u16\":60000,\"rate\":30,\"u32\":4000000000,"
    "\"text\":\"hello/world\",\"when\":\"20190305123005-0530\",\"name\":\"cam\"},"
    "\"arrays\":{\"counted\":[1,2],\"fixed\":[1,2,3,4],\"words\":[\"a\",\"b\"],\"tags\":[\"red\"]},"
    "\"pick\":{\"reply\":{\"errcode\":1,\"data\":\"x\"}},"
    "\"files\":{\"num\":2,\"file\":[{\"name\":\"a\",\"path\":\"/p/a\"},{\"name\":\"b\",\"path\":\"/p/b\"}]}}";

// Uses the strictest fundamental alignment, whatever the pointer's own type, so that even a char
// string has to start on such a boundary.
bool Aligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t) == 0; }

// A list of n strings of one character: "["a","a",...]".
std::string Words(size_t n) {
  // For n above 0 the result has 4n + 1 characters: two brackets, n quoted letters and n - 1
  // commas, so 300 words make 1201. For n = 0 it is "[]".
  std::string s = "[";
  for (size_t i = 0; i < n; ++i) s += i ? ",\"a\"" : "\"a\"";
  return s + "]";
}

TEST(DataPool, EveryKindRoundTripsAndLiesAligned) {
  void* rec = nullptr;
  ASSERT_EQ(QMW_DATA_JsonDecode(kAllText, &g_stAllDes, &rec), QMW_DATA_OK);
  All* all = static_cast<All*>(rec);
  EXPECT_TRUE(Aligned(all));
  EXPECT_TRUE(Aligned(all->pstArrays));
  EXPECT_TRUE(Aligned(all->stBasics.pcText));
  EXPECT_TRUE(Aligned(all->pstArrays->stCounted.pData));
  EXPECT_TRUE(Aligned(all->stFiles.pstFile->pstFirst));
  EXPECT_TRUE(Aligned(all->stFiles.pstFile->pstFirst->pData));
  // This value is above 2147483647, so it would come back wrong if the number passed through a
  // signed 32-bit type.
  EXPECT_EQ(all->stBasics.uiU32, 4000000000u);
  // The offset is kept in minutes with its sign: -0530 is -(5 * 60 + 30) = -330.
  EXPECT_EQ(all->stBasics.stWhen.iUtcOffset, -330);
  EXPECT_EQ(EncodeText(&g_stAllDes, rec), kAllText);
  QMW_DATA_FreeData(rec, &g_stAllDes);
}

TEST(DataPool, OneFreeReleasesEverything) {
  CountingHooks hooks;
  // Enough strings to need several chunks.
  std::string text = "[" + std::string("\"") + std::string(3000, 'x') + "\"," + Words(500).substr(1);
  void* rec = nullptr;
  ASSERT_EQ(QMW_DATA_JsonDecode(text.c_str(), &g_stWordListDes, &rec), QMW_DATA_OK);
  // More than one live block proves that the text really spread over several chunks; otherwise the
  // single free below would show nothing.
  EXPECT_GT(CountingHooks::Live(), 1);
  EXPECT_EQ(QMW_DATA_FreeData(rec, &g_stWordListDes), QMW_DATA_OK);
  EXPECT_EQ(CountingHooks::Live(), 0);
}

TEST(DataPool, FirstChunkIsSizedFromTheText) {
  CountingHooks hooks;
  // Returns the size of the one calloc that a decode of this length makes. The padding is only
  // spaces, so the list stays empty and the pool has no cause to grow. The length must be at least
  // 2, or the subtraction wraps around.
  auto firstChunk = [](size_t length) {
    // "[" + spaces + "]" is a text of exactly `length` characters.
    std::string text = "[" + std::string(length - 2, ' ') + "]";
    size_t before = CountingHooks::CallocLog().size();
    void* rec = nullptr;
    EXPECT_EQ(QMW_DATA_JsonDecode(text.c_str(), &g_stWordListDes, &rec), QMW_DATA_OK);
    QMW_DATA_FreeData(rec, &g_stWordListDes);
    EXPECT_EQ(CountingHooks::CallocLog().size(), before + 1);
    return CountingHooks::CallocLog()[before];
  };
  // The chunk header's size is measured, not assumed: a two-character text gets the minimum
  // payload of 2028 bytes, and whatever was requested beyond that is the header.
  size_t header = firstChunk(2) - 2028;
  EXPECT_EQ(firstChunk(2028), header + 2028);
  // Above 2028 characters the payload is twice the text length, so one more character makes it
  // jump from 2028 to 4058 bytes.
  EXPECT_EQ(firstChunk(2029), header + 2 * 2029);
  EXPECT_EQ(firstChunk(5000), header + 10000);
}

TEST(DataPool, FullChunksAreFollowedByDoubledOnes) {
  CountingHooks hooks;
  // A short text whose nodes and strings outgrow the first chunk twice.
  std::string text = Words(300);
  ASSERT_LT(text.size(), 2029u);
  void* rec = nullptr;
  ASSERT_EQ(QMW_DATA_JsonDecode(text.c_str(), &g_stWordListDes, &rec), QMW_DATA_OK);
  const std::vector<size_t>& log = CountingHooks::CallocLog();
  ASSERT_GE(log.size(), 3u);
  size_t header = log[0] - 2028;
  // The header is taken off before comparing because only the payload doubles: 2028, 4056, 8112
  // and so on.
  for (size_t i = 1; i < log.size(); ++i) EXPECT_EQ(log[i] - header, (log[i - 1] - header) * 2);
  // All 300 strings are there, in order, one list walk away.
  size_t n = 0;
  QMW_DATA_S_LIST* head = static_cast<QMW_DATA_S_LIST*>(rec);
  // The walk ends at the marker that QMW_DATA_ListEnd gives for this head, so the loop compares
  // with that and not with null.
  for (QMW_DATA_S_LIST_NODE* p = head->pstFirst; p != QMW_DATA_ListEnd(head); p = p->pstNext) ++n;
  EXPECT_EQ(n, 300u);
  QMW_DATA_FreeData(rec, &g_stWordListDes);
  EXPECT_EQ(CountingHooks::Live(), 0);
}

TEST(DataPool, RefusedMemoryGivesItsCodeAndLeavesNothing) {
  CountingHooks hooks;
  const std::string text = Words(300);
  struct {
    long failAt;
    u32 rc;
  } const cases[] = {
      {1, QMW_DATA_ERR_JSON_ADD},    // the pool cannot be created
      {2, QMW_DATA_ERR_POOL_GROW},   // the pool cannot grow
      {3, QMW_DATA_ERR_POOL_GROW},
  };
  for (const auto& c : cases) {
    // The count starts anew with each call, so the refusal is armed again for each case. The third
    // allocation is reached because this same text needs at least three chunks, as the growth test
    // asserts.
    CountingHooks::FailAt(c.failAt);
    void* rec = nullptr;
    EXPECT_EQ(QMW_DATA_JsonDecode(text.c_str(), &g_stWordListDes, &rec), c.rc) << c.failAt;
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(CountingHooks::Live(), 0) << c.failAt;
  }
}

TEST(DataHostile, OversizedAndDeepInputIsRefused) {
  CountingHooks hooks;
  // The number case replaces the second digit with a comma, giving 1 followed by a number of 19998
  // digits, so a valid element comes before the one out of range. The file list likewise has a
  // complete first row before the faulty one, so the refusal comes after part of the record is
  // built.
  struct {
    const QMW_DATA_S_TYPE* type;
    std::string text;
    u32 rc;
  } const cases[] = {
      {&g_stReplyDes, std::string(100000, '[') + std::string(100000, ']'), QMW_DATA_ERR_PARSE},
      {&g_stAllDes, "{\"basics\":" + std::string(5000, '{'), QMW_DATA_ERR_PARSE},
      {&g_stFileRowDes, "{\"name\":\"" + std::string(1 << 20, 'n') + "\",\"path\":\"\"}", QMW_DATA_ERR_LENGTH},
      {&g_stIntArrayDes, "[" + std::string(20000, '1').replace(1, 1, ",") + "]", QMW_DATA_ERR_RANGE},
      {&g_stArraysDes, "{\"counted\":[],\"fixed\":[],\"words\":[],\"tags\":" + Words(10000) + "}",
       QMW_DATA_ERR_TOO_MANY},
      {&g_stFileListDes, "{\"num\":1,\"file\":[{\"name\":\"a\",\"path\":\"b\"},{\"name\":1}]}",
       QMW_DATA_ERR_KEY_MISSING},
  };
  for (const auto& c : cases) {
    void* rec = nullptr;
    EXPECT_EQ(QMW_DATA_JsonDecode(c.text.c_str(), c.type, &rec), c.rc) << c.text.substr(0, 40);
    EXPECT_EQ(CountingHooks::Live(), 0);
  }
}

// Mutates valid texts at random (fixed seed) and decodes them: every result
// is success or one of the binding's codes, and nothing is left allocated.
TEST(DataHostile, MutatedTextsNeverCrashOrLeak) {
  CountingHooks hooks;
  const std::vector<std::string> seeds = {
      kAllText,
      "{\"count\":3,\"label\":\"L\",\"items\":[1,2,3]}",
  };
  // Runs parallel to the seeds: one index picks both the text and the type that describes it, so
  // the two lists must keep the same order and length.
  const std::vector<const QMW_DATA_S_TYPE*> types = {&g_stAllDes, &g_stVarDes};
  const char* const tokens[] = {"null", "[", "]", "{", "}", "\"", ",", ":", "-1", "99999999999", "\xff",
                                "1.5", "true", "\"\"", "{}", "[]", "\\u0000", "2147483648"};
  // A fixed seed makes each run produce the same texts, so a failure can be repeated.
  std::mt19937 rng(20190305);
  size_t decoded = 0;
  for (int iter = 0; iter < 4000; ++iter) {
    size_t which = rng() % seeds.size();
    std::string text = seeds[which];
    int edits = 1 + rng() % 3;
    // An erase can empty the text, and the next edit would then take a remainder by zero, hence
    // the check before each edit.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t pos = rng() % text.size();
      switch (rng() % 4) {
        // The byte may be zero. As the text is handed over as a C string, the decoder then sees
        // only what stands before it.
        case 0: text[pos] = (char)(rng() % 256); break;
        case 1: text.erase(pos, 1 + rng() % 8); break;
        case 2: text.insert(pos, tokens[rng() % (sizeof(tokens) / sizeof(tokens[0]))]); break;
        default: text.insert(pos, text.substr(pos, rng() % 16)); break;
      }
    }
    void* rec = nullptr;
    u32 rc = QMW_DATA_JsonDecode(text.c_str(), types[which], &rec);
    if (rc == QMW_DATA_OK) {
      ++decoded;
      char* json = nullptr;
      u32 erc = QMW_DATA_JsonEncode(types[which], rec, &json);
      // A text that decodes need not encode again, so a refusal is accepted here as long as the
      // code lies in the binding's own range.
      EXPECT_TRUE(erc == QMW_DATA_OK || (erc >= 0x77000001 && erc <= 0x7700001e)) << std::hex << erc;
      QMW_DATA_FreeJson(json);
      QMW_DATA_FreeData(rec, types[which]);
    } else {
      EXPECT_TRUE(rc >= 0x77000001 && rc <= 0x7700001e) << std::hex << rc << " " << text;
      EXPECT_EQ(rec, nullptr);
    }
    // Stops at the first leak, since blocks left over from one text would make the checks of all
    // later ones fail too.
    ASSERT_EQ(CountingHooks::Live(), 0) << text;
  }
  // The mutations must leave some texts decodable, or the test shows little.
  EXPECT_GT(decoded, 0u);
}

TEST(DataConcurrency, ThreadsEncodeAndDecodeAtOnce) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the elements are read after the joins, so the
  // counters need no lock.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        void* rec = nullptr;
        char* json = nullptr;
        // The order matters: the encoder runs only on a decoded record, and the string is built
        // only from a text the encoder delivered.
        if (QMW_DATA_JsonDecode(kAllText, &g_stAllDes, &rec) != QMW_DATA_OK ||
            QMW_DATA_JsonEncode(&g_stAllDes, rec, &json) != QMW_DATA_OK || std::string(json) != kAllText) {
          ++failures[t];
        }
        QMW_DATA_FreeJson(json);
        QMW_DATA_FreeData(rec, &g_stAllDes);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
