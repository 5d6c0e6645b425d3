// Counted strings, byte buffers, heap arrays, UTF helpers and string hashes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qsk/core/qsk_array.h"
#include "qsk/core/qsk_strbuf.h"
#include "qsk_test_util.h"

namespace {

using qsktest::Str;

// With factor 1.0 a full buffer grows by its own size: 5 bytes into 4 give 4 + 4 * 1.0 = 8. If
// that is still too small, as for 20 bytes, the capacity becomes just what is needed. Data that
// fits exactly causes no growth, and factor 0 allocates exactly the need.
TEST(QskStrbuf, GrowthFollowsTheFactorOrTheNeed) {
  struct {
    int push;
    int cap;
  } cases[] = {{5, 8}, {20, 20}, {4, 4}};
  for (auto c : cases) {
    qsk_strbuf *b = qsk_strbuf_new(4, 1.0f);
    std::string data(static_cast<size_t>(c.push), 'x');
    qsk_strbuf_push(b, data.data(), c.push);
    EXPECT_EQ(b->capacity, c.cap) << c.push;
    EXPECT_EQ(Str(b), data);
    qsk_strbuf_delete(b);
  }
  qsk_strbuf *exact = qsk_strbuf_new(4, 0.0f);
  qsk_strbuf_push(exact, "12345", 5);
  EXPECT_EQ(exact->capacity, 5);
  EXPECT_EQ(qsk_strbuf_bytes(exact), 5 + static_cast<int>(sizeof(qsk_strbuf)));
  qsk_strbuf_delete(exact);
}

// Pop takes bytes from the front, and takes none when fewer are stored than asked for. A push with
// a null pointer or a negative length leaves the content alone.
TEST(QskStrbuf, PushPopAndGuards) {
  qsk_strbuf *b = qsk_strbuf_new(2, 1.0f);
  qsk_strbuf_push(b, "ab", 2);
  char out[4] = {0};
  EXPECT_EQ(qsk_strbuf_pop(b, out, 3), -1);
  EXPECT_EQ(Str(b), "ab");
  qsk_strbuf_push(b, nullptr, 3);
  qsk_strbuf_push(b, "zz", -1);
  EXPECT_EQ(Str(b), "ab");
  qsk_strbuf_push_front(b, "xy", 2);
  EXPECT_EQ(Str(b), "xyab");
  EXPECT_EQ(qsk_strbuf_pop(b, out, 3), 0);
  EXPECT_EQ(std::string(out, 3), "xya");
  EXPECT_EQ(Str(b), "b");
  qsk_strbuf_push_f(b, "%d-%s", 42, "q");
  // Both merge calls read arguments up to the closing nullptr, so it must not be left out. merge2
  // takes C strings, merge takes pointers to counted strings.
  qsk_strbuf_merge2(b, "m", "n", nullptr);
  qsk_string s1 = {const_cast<char *>("S"), 1};
  qsk_strbuf_merge(b, &s1, &s1, nullptr);
  EXPECT_EQ(Str(b), "b42-qmnSS");
  // The copy ends in a zero and belongs to the caller, who releases it with free.
  char *z = qsk_strbuf_to_str(b);
  EXPECT_STREQ(z, "b42-qmnSS");
  std::free(z);
  // Formatted text is limited to 4095 bytes.
  b->used = 0;
  std::string big(5000, 'k');
  qsk_strbuf_push_f(b, "%s", big.c_str());
  EXPECT_EQ(b->used, 4095);
  qsk_strbuf_delete(b);
}

TEST(QskStrbuf, TextTransforms) {
  qsk_strbuf *b = qsk_strbuf_new(8, 1.0f);
  // Each call replaces the old content of b, so no reset is needed between cases. The outer quotes
  // go and escapes are resolved; text without quotes passes unchanged, and a missing closing quote
  // is tolerated.
  struct {
    std::string in, out;
  } quote[] = {{"\"a\\\"b\"", "a\"b"}, {"abc", "abc"}, {"\"", ""}, {"'x y", "x y"}};
  for (auto &c : quote) {
    qsk_strbuf_parse_quote(b, c.in.data(), static_cast<int>(c.in.size()));
    EXPECT_EQ(Str(b), c.out) << c.in;
  }
  // A single space stays after an ASCII letter but is dropped after a Chinese character. A run of
  // two spaces shrinks to one, even after a Chinese character.
  struct {
    std::string in, out;
  } ws[] = {{"a  b", "a b"}, {" a", " a"}, {"\xe4\xb8\xad a", "\xe4\xb8\xad" "a"}, {"\xe4\xb8\xad  a", "\xe4\xb8\xad a"}};
  for (auto &c : ws) {
    b->used = 0;
    qsk_strbuf_push_skip_utf8_ws(b, c.in.data(), static_cast<int>(c.in.size()));
    EXPECT_EQ(Str(b), c.out) << c.in;
  }
  b->used = 0;
  qsk_strbuf_push(b, " \t\n x y \r\v\f", 11);
  qsk_strbuf_strip(b);
  EXPECT_EQ(Str(b), "x y");
  // Replace overwrites the "x y" left in b. Each X is replaced separately, so the two neighbours
  // give four dashes.
  qsk_strbuf_replace(b, "aXbXXc", 6, "X", 1, "--", 2);
  EXPECT_EQ(Str(b), "a--b----c");
  b->used = 0;
  qsk_strbuf_push_add_escape_str(b, "a'b\"c", 5);
  EXPECT_EQ(Str(b), "a\\'b\\\"c");
  b->used = 0;
  qsk_strbuf_push_skip_ws(b, " a\tb c", 6);
  EXPECT_EQ(Str(b), "abc");
  // The returned 3 counts the closing zero, and the memcmp over three bytes checks that it was
  // written.
  EXPECT_EQ(qsk_strbuf_string_to_str(b, "hi", 2), 3);
  EXPECT_EQ(std::memcmp(b->data, "hi", 3), 0);
  qsk_strbuf_delete(b);
}

TEST(QskStrbuf, ReadsWholeFiles) {
  qsktest::TempDir dir;
  std::string data(10000, '\0');
  // The factor 7 is odd, so the low byte of i * 7 runs through all 256 values, zero included. The
  // 16-byte start capacity makes the buffer grow while reading.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  qsktest::WriteFile(dir / "f.bin", data);
  qsk_strbuf *b = qsk_strbuf_new(16, 1.0f);
  EXPECT_EQ(qsk_strbuf_read(b, (dir / "f.bin").c_str()), 0);
  EXPECT_EQ(Str(b), data);
  // Reading again into the same buffer replaces the content; appending would give 20000 bytes.
  EXPECT_EQ(qsk_strbuf_read2(b, (dir / "f.bin").c_str()), 0);
  EXPECT_EQ(Str(b), data);
  EXPECT_EQ(qsk_strbuf_read(b, (dir / "missing").c_str()), -1);
  EXPECT_EQ(qsk_strbuf_read2(b, (dir / "missing").c_str()), -1);
  qsk_strbuf_delete(b);
}

TEST(QskString, CountedStringsAndComparisons) {
  qsk_string *s = qsk_string_dup_data("ab", 2);
  // The duplicate counts its closing zero in len, so it does not compare equal to the two bytes
  // "ab".
  EXPECT_EQ(s->len, 3);
  EXPECT_EQ(std::memcmp(s->data, "ab", 3), 0);
  EXPECT_EQ(qsk_string_cmp(s, "ab", 2), 1);
  // This string borrows a literal, so it must not go to qsk_string_delete, which is called just
  // for s and e.
  qsk_string v = {const_cast<char *>("hello"), 5};
  EXPECT_EQ(qsk_string_cmp(&v, "hello", 5), 0);
  EXPECT_EQ(qsk_string_cmp_withstart(&v, "he", 2), 0);
  EXPECT_EQ(qsk_string_cmp_withstart(&v, "hello!!", 7), -2);
  EXPECT_EQ(qsk_string_cmp2(&v, &v), 0);
  EXPECT_EQ(qsk_string_cmp2(&v, nullptr), -1);
  EXPECT_EQ(qsk_string_char_count(&v, 'l'), 2);
  EXPECT_EQ(qsk_string_is_char_in(&v, 'z'), 0);
  qsk_string *arr[] = {s, &v};
  EXPECT_EQ(qsk_string_array_has(arr, 2, &v), 1);
  qsk_string ord = {const_cast<char *>("\x01\xff"), 2};
  // Bytes as signed values: 1 + (-1 << 8).
  EXPECT_EQ(qsk_string_to_ord(&ord), 1 - 256);
  qsk_string_delete(s);
  qsk_string *e = qsk_string_new(0);
  EXPECT_EQ(e->data, nullptr);
  qsk_string_delete(e);
}

TEST(QskString, SearchSplitAndNumbers) {
  // Unlike the search in a source, this one starts again one byte further on after a partial
  // match: offset 0 fails at the third byte and offset 1 matches.
  EXPECT_EQ(qsk_str_str("aaab", 4, "aab", 3), 1);
  EXPECT_EQ(qsk_str_found("aaab", "aab", 3), nullptr);
  // The result points just past the match, not at its start.
  EXPECT_STREQ(qsk_str_found("xaby", "ab", 2), "y");
  EXPECT_EQ(qsk_str_found("xab", "ab", 2), nullptr);  // the match ends the text
  EXPECT_EQ(qsk_str_str("abc", 0, "a", 1), -1);

  // Blanks are skipped and a minus is accepted, but a plus sign ends the number before it begins
  // and gives 0. Text without digits gives 0 too, so the result alone does not tell a bad number
  // from a zero.
  struct {
    std::string text;
    int64_t v;
  } atoi_cases[] = {{" -42x", -42}, {"+5", 0}, {"   ", 0}, {"9223372036854775807", INT64_MAX}, {"", 0}};
  for (auto &c : atoi_cases) EXPECT_EQ(qsk_str_atoi(c.text.data(), static_cast<int>(c.text.size())), c.v) << c.text;
  EXPECT_DOUBLE_EQ(qsk_str_atof(" 2.5e-3", 7), 0.0025);

  std::vector<std::pair<std::string, int>> pieces;
  // Empty pieces are left out and use up no index, so b gets index 1 although a gap lies before
  // it. The return value is the number of pieces reported.
  int n = qsk_str_split("a,,b,", 5, ',', &pieces, [](void *u, char *p, int len, int idx) {
    static_cast<std::vector<std::pair<std::string, int>> *>(u)->emplace_back(std::string(p, len), idx);
    return 0;
  });
  EXPECT_EQ(n, 2);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], std::make_pair(std::string("a"), 0));
  EXPECT_EQ(pieces[1], std::make_pair(std::string("b"), 1));
  char *m = str_merge("ab", "", "c", nullptr);
  EXPECT_STREQ(m, "abc");
  std::free(m);
  // When all parts are empty there is no allocated string, and the caller gets a null pointer
  // rather than "".
  EXPECT_EQ(str_merge("", nullptr), nullptr);
  EXPECT_EQ(qsk_str_dup_len("abc", 3), nullptr);  // no room for the zero
  // The number is an upper limit that includes the closing zero, so 8 is enough for the four bytes
  // of "abc".
  char *d = qsk_str_dup_len("abc", 8);
  EXPECT_STREQ(d, "abc");
  std::free(d);
  EXPECT_EQ(qsk_char_to_hex('f'), 15);
  EXPECT_EQ(qsk_char_to_hex('g'), -1);
}

TEST(QskString, AttributeListsReportKeysAndValues) {
  struct Kv {
    std::string k, v;
    bool has_v;
  };
  auto parse = [](const std::string &text, int *consumed) {
    std::vector<Kv> out;
    qsk_str_attr_parse2(text.data(), static_cast<int>(text.size()), &out,
                        [](void *u, qsk_string *k, qsk_string *v) {
                          static_cast<std::vector<Kv> *>(u)->push_back(
                              {std::string(k->data, k->len), v ? std::string(v->data, v->len) : "", v != nullptr});
                          return 0;
                        },
                        consumed);
    return out;
  };
  int consumed = 0;
  auto r = parse("xx [a=1, b, c = x] tail", &consumed);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].k, "a");
  EXPECT_EQ(r[0].v, "1");
  EXPECT_EQ(r[1].k, "b");
  EXPECT_FALSE(r[1].has_v);
  EXPECT_EQ(r[2].k, "c");
  EXPECT_EQ(r[2].v, "x");
  // Counted from the start of the text, with the skipped "xx " included, up to just past the
  // closing bracket: 3 + 15 = 18.
  EXPECT_EQ(consumed, 18);
  EXPECT_EQ(parse("{k=v}", nullptr).size(), 1u);
  EXPECT_TRUE(parse("[abc", nullptr).empty());  // cut inside a key
}

TEST(QskUtf8, FirstByteLengthsAndWellFormedness) {
  // For lead bytes from 0xC3 up, the length is the number of leading one bits: 0xE4 is 11100100,
  // so 3. Continuation bytes get a length as well, 2 or 3 in the samples here.
  struct {
    int byte, len;
  } lens[] = {{0x41, 1}, {0x80, 2}, {0x9F, 2}, {0xA0, 3}, {0xAF, 3}, {0xC3, 2}, {0xE4, 3},
              {0xF0, 4}, {0xF8, 5}, {0xFC, 6}, {0xFE, 7}, {0xFF, 8}};
  for (auto c : lens) EXPECT_EQ(qsk_utf8_bytes(static_cast<qsk_s8>(c.byte)), c.len) << c.byte;
  // A character cut off by the end of the text still passes, while a wrong byte where a
  // continuation is due fails.
  EXPECT_EQ(str_is_utf8("\xe4", 1), 1);
  EXPECT_EQ(str_is_utf8("\xe4\x41", 2), 0);
  EXPECT_EQ(str_is_utf8("", 0), 1);
  EXPECT_EQ(qsk_utf8_len("a\xe4\xb8\xad" "b", 5), 3);
  char up[] = "AbC\xe4\xb8\xad";
  qsk_utf8_tolower(up, 6);
  EXPECT_STREQ(up, "abc\xe4\xb8\xad");
}

// Our UTF-16 -> UTF-8 encoder agrees with iconv over the BMP (no
// surrogates), and decoding gives the code units back.
TEST(QskUtf8, ConversionsAgreeWithIconv) {
  qsktest::TempDir dir;
  std::string utf16, ours;
  std::vector<int> units;
  // Step 1 up to 0x900 covers both places where the encoded length changes, 0x80 and 0x800. Above
  // that, steps of 97 sample the rest.
  for (int c = 1; c < 0x10000; c += (c < 0x900 ? 1 : 97)) {
    if (c >= 0xD800 && c < 0xE000) continue;
    units.push_back(c);
    // Low byte first, to match the UTF-16LE that iconv is told to read.
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
    // Three bytes hold any BMP character. There is no room for a closing zero, so the returned
    // length must be used when appending.
    char out[3];
    int n = qsk_utf16_to_utf8(c, out);
    ours.append(out, static_cast<size_t>(n));
    EXPECT_EQ(qsk_utf8_to_utf16(out), c);
  }
  qsktest::WriteFile(dir / "in.u16", utf16);
  int rc = 0;
  std::string ref = qsktest::Run("iconv -f UTF-16LE -t UTF-8 " + (dir / "in.u16"), &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(ours, ref);
  char zh[3];
  ASSERT_EQ(qsk_utf16_to_utf8(0x4E2D, zh), 3);
  EXPECT_EQ(std::string(zh, 3), "\xe4\xb8\xad");
}

// The hashes against an independent computation in python3.
TEST(QskHash, MatchesIndependentComputation) {
  const std::vector<std::string> keys = {"ab", "first", "x", std::string("\xff\x80 z\x7f", 5), "a longer key 0123"};
  // The keys travel as hex because raw bytes such as 0xFF, or the spaces inside keys, would not
  // survive the command line as single arguments.
  std::string hex;
  for (auto &k : keys) {
    for (unsigned char c : k) {
      char h[3];
      std::snprintf(h, sizeof h, "%02x", c);
      hex += h;
    }
    hex += " ";
  }
  // Here h multiplies by 131 and adds unsigned bytes, then keeps 31 bits before the modulus. In g
  // the step is times 16 plus the signed byte minus 1, so 0xFF adds -2. Both wrap at 32 bits; "ab"
  // gives g = 96 * 16 + 97 = 1633.
  const char *py =
      "import sys\n"
      "for hx in sys.argv[1:]:\n"
      "  b=bytes.fromhex(hx); h=0; g=0\n"
      "  for c in b: h=(h*131+c)&0xffffffff; g=(g*16+(c-256 if c>127 else c)-1)&0xffffffff\n"
      "  print((h&0x7fffffff)%1009, g, g%97)\n";
  qsktest::TempDir dir;
  qsktest::WriteFile(dir / "h.py", py);
  int rc = 0;
  std::string out = qsktest::Run("python3 " + (dir / "h.py") + " " + hex, &rc);
  ASSERT_EQ(rc, 0);
  std::string ours;
  for (auto &k : keys) {
    int len = static_cast<int>(k.size());
    // The last argument acts as the modulus. hash_string_value gets no length, so the keys must
    // not contain a zero byte.
    ours += std::to_string(hash_string_value_len_seed(k.data(), len, 1009)) + " " +
            std::to_string(hash_string_value(k.c_str())) + " " + std::to_string(hash_string_value_len2(k.data(), len, 97)) +
            "\n";
  }
  EXPECT_EQ(ours, out);
  // 97 * 131 + 98 = 12805, which is below the modulus and so comes out unchanged.
  EXPECT_EQ(hash_string_value_len_seed("ab", 2, 100000), 12805u);
  EXPECT_EQ(hash_string_value_len_seed("ab", 0, 7), 0u);
  EXPECT_EQ(hash_string_value(nullptr), 0u);
}

TEST(QskArray, GrowsInPlaceWhileLastAndCopiesOtherwise) {
  qsk_heap *h = qsk_heap_new(4096);
  qsk_array *a = qsk_array_new_h(h, 2, sizeof(int));
  void *first = a->data;
  for (int i = 0; i < 10; ++i) *static_cast<int *>(qsk_array_push(a)) = i;
  EXPECT_EQ(a->data, first);  // nothing else was allocated: grown in place
  // Growth in place ends with exactly as many slots as were pushed, while the later move to a new
  // place doubles 10 to 20.
  EXPECT_EQ(a->nalloc, 10u);
  qsk_heap_malloc(h, 8);  // now the slots are no longer the last allocation
  *static_cast<int *>(qsk_array_push(a)) = 10;
  EXPECT_NE(a->data, first);
  EXPECT_EQ(a->nalloc, 20u);
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(static_cast<int *>(a->data)[i], i);

  qsk_array *words = qsk_str_to_array2(h, "  one two\tthree  ", 17);
  ASSERT_EQ(words->used, 3u);
  EXPECT_STREQ(static_cast<qsk_string **>(words->data)[2]->data, "three");
  // Six of the seven bytes are passed, so the last character is cut to its first byte.
  qsk_array *chars = qsk_str_to_chars(h, "a\xe4\xb8\xad" "b\xe4\xb8", 6);
  ASSERT_EQ(chars->used, 3u);  // the cut last character is dropped
  EXPECT_EQ(static_cast<qsk_string **>(chars->data)[1]->len, 3);

  // The position is noted before the temporary array is made. Dispose can give the space back
  // because nothing else is allocated from the heap in between; the check allows one alignment
  // step of slack.
  qsk_heap_block *b = h->cur;
  qsk_u8 *before = b->cur;
  qsk_array *tmp = qsk_array_new_h(h, 4, 8);
  qsk_array_dispose(tmp);
  EXPECT_LE(b->cur, before + QSK_HEAP_ALIGN);  // record and slots given back
  // The arrays and their strings live in the heap, so this one call releases them together, and
  // none may be used afterwards.
  qsk_heap_delete(h);
}

}  // namespace
