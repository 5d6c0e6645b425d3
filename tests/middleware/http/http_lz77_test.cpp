// The LZ77 codec: round trips, exact streams of small inputs, the rules for
// which matches are coded, and refusal of corrupt streams.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "middleware/http/http_lz77.h"

namespace {

using Bytes = std::vector<u8>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Random(size_t n, u32 seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<u8>(rng());
  return b;
}

// Compresses into a buffer of exactly the bound, so ASan sees any overrun.
Bytes Compress(const Bytes& in) {
  Bytes out(HTTP_Lz77CompressBound(static_cast<u32>(in.size())));
  u32 len = 0;
  EXPECT_EQ(HTTP_LZ77_OK, HTTP_Lz77Compress(in.data(), static_cast<u32>(in.size()), out.data(),
                                            static_cast<u32>(out.size()), &len));
  out.resize(len);
  return out;
}

// Decodes into a heap buffer of exactly `limit` bytes; returns the code.
u32 Decompress(const Bytes& in, u32 limit, Bytes* out) {
  out->assign(limit, 0);
  u32 len = 0;
  u32 rc = HTTP_Lz77Decompress(in.data(), static_cast<u32>(in.size()), limit ? out->data() : nullptr, limit, &len);
  out->resize(rc == HTTP_LZ77_OK ? len : 0);
  return rc;
}

// The length of a coded number.
u32 NumberBytes(u32 v) {
  u32 n = 1;
  while (v >>= 7) ++n;
  return n;
}

u32 CountOf(const Bytes& b, u8 v) {
  u32 n = 0;
  for (u8 x : b) n += x == v;
  return n;
}

}  // namespace

TEST(HttpLz77Test, RoundTripsAndStaysWithinBound) {
  Bytes all256(256);
  for (int i = 0; i < 256; ++i) all256[i] = static_cast<u8>(i);
  Bytes text;
  for (int i = 0; i < 2000; ++i) {
    std::string line = "<val name=\"web.param" + std::to_string(i % 97) + "\" type=\"UINT32\">" +
                       std::to_string(i * 7919 % 1000) + "</val>\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  Bytes flat(256 * 40);  // every value equally often: the marker must be escaped 40 times
  for (size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<u8>(i * 37 + i / 256);
  // Random data repeated once beyond the window (not found) and once within it.
  Bytes mixed = Random(150000, 7);
  mixed.insert(mixed.end(), mixed.begin(), mixed.begin() + 50000);
  mixed.insert(mixed.end(), mixed.begin() + 110000, mixed.begin() + 150000);

  struct Case {
    const char* name;
    Bytes in;
    double maxRatio;  // compressed size / input size must not exceed this
  } cases[] = {
      {"empty", {}, 0},
      {"one", {0x41}, 2},
      {"two", {0, 0}, 2},
      {"three", B("abc"), 2},
      {"seven", B("aaaaaaa"), 2},
      {"eight", B("aaaaaaaa"), 1},
      {"all256", all256, 1.01},
      {"zeros", Bytes(1 << 20, 0), 0.001},
      {"text", text, 0.2},
      {"flat", flat, 1.01},
      {"random", Random(300000, 1), 1.004},
      {"random+repeat", mixed, 0.9},
      {"period3", Bytes(), 0.01},
  };
  for (u32 i = 0; i < 30000; ++i) cases[12].in.push_back(static_cast<u8>("xyz"[i % 3]));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes z = Compress(c.in);
    EXPECT_LE(z.size(), HTTP_Lz77CompressBound(static_cast<u32>(c.in.size())));
    if (c.in.empty()) {
      EXPECT_TRUE(z.empty());
    } else {
      EXPECT_LE(static_cast<double>(z.size()), c.maxRatio * c.in.size() + 1);
    }
    Bytes back;
    ASSERT_EQ(HTTP_LZ77_OK, Decompress(z, static_cast<u32>(c.in.size()), &back));
    EXPECT_EQ(c.in, back);
  }
}

TEST(HttpLz77Test, ExactStreamsOfSmallInputs) {
  Bytes all256 = {0x00, 0x00, 0x00};  // marker 0, then the literal 0 escaped
  Bytes in256(256);
  for (int i = 0; i < 256; ++i) in256[i] = static_cast<u8>(i);
  for (int i = 1; i < 256; ++i) all256.push_back(static_cast<u8>(i));

  struct Case {
    const char* name;
    Bytes in;
    Bytes out;
  } cases[] = {
      // Every value but 'a' is absent: the marker is the lowest, 0.
      {"short run stays literal", B("aaaaaaa"), {0, 'a', 'a', 'a', 'a', 'a', 'a', 'a'}},
      // An overlapping match of 4 at offset 1; the last three bytes literal.
      {"run of eight", B("aaaaaaaa"), {0, 'a', 0, 4, 1, 'a', 'a', 'a'}},
      {"period three", B("abcabcabcabc"), {0, 'a', 'b', 'c', 0, 6, 3, 'a', 'b', 'c'}},
      {"four at offset four", B("abcdabcdQQQ"), {0, 'a', 'b', 'c', 'd', 0, 4, 4, 'Q', 'Q', 'Q'}},
      // 0 occurs twice, 1 once, 2 never: marker 2.
      {"marker is the rarest value", {0, 0, 1}, {2, 0, 0, 1}},
      // 0, 1 and 2 three times each, every other value never: marker 3.
      {"lowest of the rarest", {1, 0, 2, 1, 2, 0, 1, 2, 0}, {3, 1, 0, 2, 1, 2, 0, 1, 2, 0}},
      {"all values once", in256, all256},
      // A long match: length 200 needs two groups, 0x81 0x48.
      {"two-group length", [] {
         Bytes b = B("wxyz");
         for (int i = 0; i < 203; ++i) b.push_back("wxyz"[i % 4]);
         return b;
       }(),
       {0, 'w', 'x', 'y', 'z', 0, 0x81, 0x48, 4, 'w', 'x', 'y'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.out, Compress(c.in));
    Bytes back;
    ASSERT_EQ(HTTP_LZ77_OK, Decompress(c.out, static_cast<u32>(c.in.size()), &back));
    EXPECT_EQ(c.in, back);
  }
  // The 256-value case fills the bound exactly.
  EXPECT_EQ(all256.size(), HTTP_Lz77CompressBound(256));
}

// A repeat of `len` bytes planted `off` bytes back in random filler is coded
// only when the rules allow: 4 below 2^7, 5 below 2^14, and nothing beyond
// the window whatever its length.
TEST(HttpLz77Test, ShortMatchesAreCodedOnlyAtSmallOffsets) {
  struct Case {
    u32 len, off;
    bool coded;
  } cases[] = {
      {4, 127, true},      {4, 128, false},   {5, 16383, true},  {5, 16384, false},
      {6, 16384, true},    {7, 100000, true}, {8, 100000, true}, {40, 100001, false},
      {3, 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "len " << c.len << " off " << c.off);
    Bytes pattern = Random(c.len, 99);
    Bytes in = pattern;
    Bytes filler = Random(c.off - c.len, 1000 + c.off);
    in.insert(in.end(), filler.begin(), filler.end());
    in.insert(in.end(), pattern.begin(), pattern.end());
    in.push_back(static_cast<u8>(filler[0] ^ 0xFF));  // the repeat ends here
    in.push_back(1);
    in.push_back(2);
    in.push_back(3);

    Bytes z = Compress(in);
    Bytes back;
    ASSERT_EQ(HTTP_LZ77_OK, Decompress(z, static_cast<u32>(in.size()), &back));
    ASSERT_EQ(in, back);
    u32 marker = z[0];
    u32 plain = 1 + static_cast<u32>(in.size()) + CountOf(in, static_cast<u8>(marker));
    if (c.coded) {
      u32 covered = CountOf(pattern, static_cast<u8>(marker));
      EXPECT_EQ(plain - c.len - covered + 1 + NumberBytes(c.len) + NumberBytes(c.off), z.size());
    } else {
      EXPECT_EQ(plain, z.size());
    }
  }
}

TEST(HttpLz77Test, CorruptStreamsAreRefused) {
  Bytes farBack(1 + 100001, 0);  // marker 0, then 100001 literals
  for (size_t i = 1; i < farBack.size(); ++i) farBack[i] = static_cast<u8>(1 + i % 200);
  Bytes beyondWindow = farBack;
  beyondWindow.insert(beyondWindow.end(), {0, 4, 0x86, 0x8D, 0x21});  // offset 100001
  Bytes atWindow = farBack;
  atWindow.insert(atWindow.end(), {0, 4, 0x86, 0x8D, 0x20});  // offset 100000

  struct Case {
    const char* name;
    Bytes in;
    u32 rc;
  } cases[] = {
      {"marker at the end", {0, 'a', 0}, HTTP_LZ77_ERR_DATA},
      {"length cut short", {0, 'a', 0, 0x81}, HTTP_LZ77_ERR_DATA},
      {"offset missing", {0, 'a', 'b', 'c', 'd', 0, 4}, HTTP_LZ77_ERR_DATA},
      {"offset cut short", {0, 'a', 'b', 'c', 'd', 0, 4, 0x80}, HTTP_LZ77_ERR_DATA},
      {"offset zero", {0, 'a', 'b', 'c', 'd', 0, 4, 0}, HTTP_LZ77_ERR_DATA},
      {"offset before the start", {0, 'a', 'b', 'c', 0, 4, 4}, HTTP_LZ77_ERR_DATA},
      {"length below four", {0, 'a', 'b', 'c', 'd', 0, 3, 1}, HTTP_LZ77_ERR_DATA},
      {"padded zero length", {0, 'a', 0, 0x80, 0x00, 1}, HTTP_LZ77_ERR_DATA},
      {"length over 32 bits", {0, 'a', 0, 0x90, 0x80, 0x80, 0x80, 0x00, 1}, HTTP_LZ77_ERR_DATA},
      {"endless groups", {0, 'a', 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, HTTP_LZ77_ERR_DATA},
      {"offset beyond the window", beyondWindow, HTTP_LZ77_ERR_DATA},
      {"offset at the window", atWindow, HTTP_LZ77_OK},
      {"huge length", {0, 'a', 0, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 1}, HTTP_LZ77_ERR_SPACE},
      {"marker only", {7}, HTTP_LZ77_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_EQ(c.rc, Decompress(c.in, 200000, &out));
  }
}

TEST(HttpLz77Test, OutputLimitsAreKept) {
  Bytes in = B("the quick brown fox jumps over the quick brown fox jumps over the lazy dog");
  Bytes z = Compress(in);
  const u32 n = static_cast<u32>(in.size());
  Bytes out;
  EXPECT_EQ(HTTP_LZ77_OK, Decompress(z, n, &out));
  EXPECT_EQ(in, out);
  EXPECT_EQ(HTTP_LZ77_ERR_SPACE, Decompress(z, n - 1, &out));  // the match would cross the end
  EXPECT_EQ(HTTP_LZ77_ERR_SPACE, Decompress(z, 5, &out));      // a literal would
  EXPECT_EQ(HTTP_LZ77_ERR_SPACE, Decompress(z, 0, &out));

  // Without an output buffer the call measures the stream against the limit.
  u32 len = 0;
  EXPECT_EQ(HTTP_LZ77_OK, HTTP_Lz77Decompress(z.data(), static_cast<u32>(z.size()), nullptr, 0xFFFFFFFFu, &len));
  EXPECT_EQ(n, len);
  EXPECT_EQ(HTTP_LZ77_ERR_SPACE, HTTP_Lz77Decompress(z.data(), static_cast<u32>(z.size()), nullptr, n - 1, &len));

  // The compressor fits exactly its own size and refuses one byte less.
  Bytes buf(z.size());
  EXPECT_EQ(HTTP_LZ77_OK, HTTP_Lz77Compress(in.data(), n, buf.data(), static_cast<u32>(buf.size()), &len));
  EXPECT_EQ(z, buf);
  Bytes small(z.size() - 1);
  EXPECT_EQ(HTTP_LZ77_ERR_SPACE, HTTP_Lz77Compress(in.data(), n, small.data(), static_cast<u32>(small.size()), &len));
  EXPECT_EQ(HTTP_LZ77_ERR_SPACE, HTTP_Lz77Compress(in.data(), n, nullptr, 0, &len));

  // Bad arguments.
  EXPECT_EQ(HTTP_LZ77_ERR_ARG, HTTP_Lz77Compress(in.data(), n, buf.data(), 10, nullptr));
  EXPECT_EQ(HTTP_LZ77_ERR_ARG, HTTP_Lz77Compress(nullptr, n, buf.data(), 10, &len));
  EXPECT_EQ(HTTP_LZ77_ERR_ARG, HTTP_Lz77Decompress(nullptr, 3, buf.data(), 10, &len));
  EXPECT_EQ(HTTP_LZ77_ERR_ARG, HTTP_Lz77Decompress(z.data(), 3, buf.data(), 10, nullptr));
  EXPECT_EQ(HTTP_LZ77_OK, HTTP_Lz77Compress(nullptr, 0, nullptr, 0, &len));
  EXPECT_EQ(0u, len);
  EXPECT_EQ(0xFFFFFFFFu, HTTP_Lz77CompressBound(0xFFFFFFFFu));
}

// Random damage to valid streams: every result is a code or the right size,
// nothing is read or written outside the buffers (exactly sized for ASan),
// and measuring agrees with decoding.
TEST(HttpLz77Test, MutatedStreamsNeverOverrun) {
  Bytes text;
  for (int i = 0; i < 300; ++i) {
    std::string s = "GET /file/" + std::to_string(i % 17) + " HTTP/1.1\r\nHost: cam\r\n";
    text.insert(text.end(), s.begin(), s.end());
  }
  const Bytes seeds[] = {Compress(text), Compress(Bytes(3000, 9)), Compress(Random(2000, 5))};
  std::mt19937 rng(2024);
  for (int iter = 0; iter < 3000; ++iter) {
    Bytes z = seeds[iter % 3];
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !z.empty(); ++e) {
      size_t at = rng() % z.size();
      switch (rng() % 4) {
        case 0: z[at] = static_cast<u8>(rng()); break;
        case 1: z[at] ^= static_cast<u8>(1u << (rng() % 8)); break;
        case 2: z.insert(z.begin() + static_cast<long>(at), static_cast<u8>(rng())); break;
        default: z.resize(at); break;
      }
    }
    const u32 limit = 1 + rng() % 20000;
    Bytes out;
    u32 rc = Decompress(z, limit, &out);
    u32 measured = 0;
    u32 rc2 = HTTP_Lz77Decompress(z.data(), static_cast<u32>(z.size()), nullptr, limit, &measured);
    ASSERT_EQ(rc, rc2) << "iteration " << iter;
    ASSERT_TRUE(rc == HTTP_LZ77_OK || rc == HTTP_LZ77_ERR_DATA || rc == HTTP_LZ77_ERR_SPACE);
    if (rc == HTTP_LZ77_OK) {
      ASSERT_EQ(out.size(), measured);
      ASSERT_LE(measured, limit);
    }
  }
}
