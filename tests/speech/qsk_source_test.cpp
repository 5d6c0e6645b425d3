// Byte sources: text numbers, tokens, lines, binary arrays (checked against
// python3 struct) and the buffered file source across refills.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "qsk/core/qsk_source.h"
#include "qsk_test_util.h"

namespace {

// Holds the text next to the source, so the bytes handed to qsk_source_init_str live as long as
// the source does. The destructor body runs before members are destroyed, so the source is cleaned
// while text still exists.
struct StrSource {
  qsk_source s;
  std::string text;
  explicit StrSource(std::string t) : text(std::move(t)) {
    qsk_source_init_str(&s, text.data(), static_cast<int>(text.size()));
  }
  ~StrSource() { qsk_source_clean_str(&s); }
};

using qsktest::Str;

// Leading blanks are skipped and reading stops at the first byte after the digits, which stays in
// the source. A minus sign is refused here, unlike in qsk_str_atoi.
TEST(QskSource, TextIntegers) {
  StrSource a(" 12 ");
  int v = 0;
  EXPECT_EQ(qsk_source_atoi(&a.s, &v), 0);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(qsk_source_read_char(&a.s), ' ');
  StrSource b("-1");
  EXPECT_EQ(qsk_source_atoi(&b.s, &v), -1);
  StrSource c("4294967297");  // wraps in 32 bits
  EXPECT_EQ(qsk_source_atoi(&c.s, &v), 0);
  EXPECT_EQ(v, 1);
}

// Expected values are written as the digits without the point, divided by a power of ten:
// "-2.5e-3" has digits 25 and exponent -3 - 1 = -4, hence -25.0 / 10000. An exponent too large for
// a double is an error, while one too small gives 0.0 and succeeds.
TEST(QskSource, TextRealsByExactDecimalScaling) {
  struct {
    const char *text;
    int rc;
    double v;
  } cases[] = {{"1.5", 0, 15.0 / 10}, {".5", 0, 0.5}, {"5.", 0, 5}, {"e5", -1, 0}, {"1e400", -1, 0},
               {"-2.5e-3", 0, -25.0 / 10000}, {"+7E2", 0, 700}, {"1e-330", 0, 0.0}, {"3.25x", 0, 3.25}};
  for (auto &c : cases) {
    StrSource s(c.text);
    double v = 0;
    EXPECT_EQ(qsk_source_atof(&s.s, &v), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(v, c.v) << c.text;  // bit-exact
    }
  }
  // The number ends at the first byte that cannot belong to it, and that byte is still there to be
  // read.
  StrSource tail("3.25x");
  double v;
  qsk_source_atof(&tail.s, &v);
  EXPECT_EQ(qsk_source_read_char(&tail.s), 'x');
}

// The same binary powering done in python3 doubles gives the same bits.
TEST(QskSource, TextRealsMatchPython) {
  const char *texts[] = {"0.1", "123.456e-7", "9.99999e300", "2.2250738585072014e-305", "17.0e+12", "6.02214076e23"};
  std::string args, ours;
  for (const char *t : texts) {
    args += std::string(" ") + t;
    StrSource s(t);
    double v = 0;
    ASSERT_EQ(qsk_source_atof(&s.s, &v), 0) << t;
    char hex[32];
    // Comparing the bit pattern as hex shows a difference in the last place that decimal output
    // could hide. Printed as one 64-bit number, it has the same digit order as struct.pack('>d')
    // in the script.
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
    ours += std::string(t) + " " + hex + "\n";
  }
  // The script gathers the digits as a whole number and lowers the exponent by the number of
  // fraction digits. For "123.456e-7" that is 123456 with exponent -10; the set bits of 10 then
  // divide by 1e2 and by 1e8. The order of these roundings decides the final bits.
  const char *py =
      "import sys,struct,re\n"
      "for t in sys.argv[1:]:\n"
      "  m=re.match(r'([+-]?)(\\d*)(?:\\.(\\d*))?(?:[eE]([+-]?\\d+))?$',t)\n"
      "  s=0.0\n"
      "  for d in (m.group(2) or '')+(m.group(3) or ''): s=s*10+int(d)\n"
      "  e=int(m.group(4) or 0)-len(m.group(3) or '')\n"
      "  v=-s if m.group(1)=='-' else s; p=10.0; k=abs(e)\n"
      "  while k:\n"
      "    if k&1: v = v*p if e>0 else v/p\n"
      "    p=p*p if p<1e200 else float('inf'); k>>=1\n"
      "  print(t, struct.pack('>d',v).hex())\n";
  qsktest::TempDir dir;
  qsktest::WriteFile(dir / "f.py", py);
  int rc = 0;
  std::string ref = qsktest::Run("python3 " + (dir / "f.py") + args, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(ours, ref);
}

// Quotes of either kind keep blanks inside a token, \101 is octal for 65, the letter A, and an
// escaped quote does not close the token. Once the input is used up, the next read returns -1.
TEST(QskSource, Tokens) {
  StrSource s("  first 'sec ond'\t\\101x \"q\\\"\"");
  qsk_strbuf *b = qsk_strbuf_new(8, 1.0f);
  const char *want[] = {"first", "sec ond", "Ax", "q\""};
  for (const char *w : want) {
    ASSERT_EQ(qsk_source_read_string(&s.s, b), 0);
    EXPECT_EQ(Str(b), w);
  }
  EXPECT_EQ(qsk_source_read_string(&s.s, b), -1);
  // A backslash with nothing after it and an octal escape with a 9 in it are errors, but a quote
  // left open at the end of input is accepted.
  struct {
    const char *text;
    int rc;
  } bad[] = {{"ab\\", -1}, {"\\19x", -1}, {"'", 0}};
  for (auto &c : bad) {
    StrSource t(c.text);
    EXPECT_EQ(qsk_source_read_string(&t.s, b), c.rc) << c.text;
  }
  qsk_strbuf_delete(b);
}

TEST(QskSource, LinesKeepEveryByteValue) {
  StrSource s(std::string("one\nt\xffo\n\nlast", 13));
  qsk_strbuf *b = qsk_strbuf_new(8, 1.0f);
  int eof = 0;
  qsk_source_read_line2(&s.s, b, &eof);
  EXPECT_EQ(Str(b), "one");
  qsk_source_read_line2(&s.s, b, &eof);
  EXPECT_EQ(Str(b), "t\xffo");  // 0xFF is a byte, not the end
  qsk_source_read_line2(&s.s, b, &eof);
  EXPECT_EQ(Str(b), "");
  qsk_source_read_line2(&s.s, b, &eof);
  EXPECT_EQ(Str(b), "last");
  // The last line has no newline after it, so it is the end of input that finishes it and sets
  // eof.
  EXPECT_EQ(eof, 1);
  // The 0xFF line stands before the last one, so a reader that took this byte for the end would
  // count too few lines.
  StrSource l(std::string("a\n\n\xff\nb", 6));
  int lines = 0;
  qsk_source_get_lines(&lines, &l.s);
  EXPECT_EQ(lines, 3);
  StrSource f(std::string("x\xffy", 3));
  qsk_string *all = qsk_source_read_file(&f.s);
  // The length is one more than the three bytes read, which is why the next check compares just
  // the first three.
  EXPECT_EQ(all->len, 4);
  EXPECT_EQ(std::string(all->data, 3), "x\xffy");
  qsk_string_delete(all);
  qsk_strbuf_delete(b);
}

// The search in a source does not back up: in "aab" the second a breaks the partial match and is
// used up, so the "ab" that starts there is not found. After a match the source stands just past
// the mark.
TEST(QskSource, SeekToAndSkip) {
  StrSource a("aab");
  EXPECT_EQ(qsk_source_seek_to(&a.s, "ab", 2), -1);
  StrSource x("xab!");
  EXPECT_EQ(qsk_source_seek_to(&x.s, "ab", 2), 0);
  EXPECT_EQ(qsk_source_read_char(&x.s), '!');
  StrSource y("hello<END>rest");
  qsk_strbuf *b = qsk_strbuf_new(8, 1.0f);
  // The bytes before the mark are collected in b, without the mark itself.
  EXPECT_EQ(qsk_source_seek_to2(&y.s, "<END>", 5, b), 0);
  EXPECT_EQ(Str(b), "hello");
  StrSource sp(" \t\n z");
  int nl = 0;
  qsk_source_skip_sp(&sp.s, &nl);
  EXPECT_EQ(nl, 1);
  EXPECT_EQ(qsk_source_peek(&sp.s), 'z');
  // The literal is split because a hex escape takes in all hex digits that follow, and the letter
  // a is one. The final 0xE4 announces three bytes but stands alone.
  StrSource u("\xe4\xb8\xad" "a\xe4");
  EXPECT_EQ(qsk_source_read_utf8_char(&u.s, b), 0);
  EXPECT_EQ(Str(b), "\xe4\xb8\xad");
  EXPECT_EQ(qsk_source_read_utf8_char(&u.s, b), 0);
  EXPECT_EQ(qsk_source_read_utf8_char(&u.s, b), -1);  // cut character
  qsk_strbuf_delete(b);
}

TEST(QskSource, ShortInputIsAnError) {
  StrSource s("ab");
  qsk_s8 dst[3];
  EXPECT_EQ(qsk_source_read_i8(&s.s, dst, 3), -1);
  StrSource t("\x80");
  EXPECT_EQ(qsk_source_read_i8(&t.s, dst, 1), 0);
  EXPECT_EQ(dst[0], -128);
  StrSource f("abc");
  char buf[4];
  EXPECT_EQ(qsk_source_fill(&f.s, buf, 4), -1);
  EXPECT_EQ(qsk_source_seek(&f.s, 0), -1);  // string sources have no seek
  // With a last argument of 0 the numbers are read as text; two are present and three are wanted.
  StrSource n("1 2");
  int32_t ints[3];
  EXPECT_EQ(qsk_source_read_int(&n.s, ints, 3, 0), -1);
}

// Big-endian numbers written by python3 struct, read through a file source
// whose 4096-byte buffer is refilled in the middle of the arrays.
TEST(QskSource, BinaryArraysFromPythonStruct) {
  qsktest::TempDir dir;
  std::string path = dir / "nums.bin";
  int rc = 0;
  // The 4093 filler bytes put the first float at offsets 4093 to 4096, so three of its bytes lie
  // in one buffer load and the fourth in the next.
  qsktest::Run("python3 -c \"import struct,sys;sys.stdout.buffer.write(b'P'*4093+struct.pack('>3f',1.0,2.5,-3.0)"
               "+struct.pack('>2i',-7,123456789)+struct.pack('>2h',-2,300)+struct.pack('<i',5))\" > " + path,
               &rc);
  ASSERT_EQ(rc, 0);
  qsk_source s;
  ASSERT_EQ(qsk_source_init_file(&s, path.c_str()), 0);
  EXPECT_EQ(s.flags & QSK_SOURCE_SWAP, 1u);
  char skip[4093];
  ASSERT_EQ(qsk_source_fill(&s, skip, 4093), 0);
  float f[3];
  ASSERT_EQ(qsk_source_read_float(&s, f, 3, 1), 0);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[1], 2.5f);
  EXPECT_EQ(f[2], -3.0f);
  int32_t i[2];
  ASSERT_EQ(qsk_source_read_int(&s, i, 2, 1), 0);
  EXPECT_EQ(i[0], -7);
  EXPECT_EQ(i[1], 123456789);
  int16_t h[2];
  ASSERT_EQ(qsk_source_read_short(&s, h, 2, 1), 0);
  EXPECT_EQ(h[0], -2);
  EXPECT_EQ(h[1], 300);
  // The last integer was packed with '<i', so it must be read without swapping. The flag can
  // change between reads because the earlier arrays are already converted.
  s.flags &= ~QSK_SOURCE_SWAP;  // a little-endian tail
  ASSERT_EQ(qsk_source_read_int(&s, i, 1, 1), 0);
  EXPECT_EQ(i[0], 5);
  EXPECT_EQ(qsk_source_read_char(&s), -1);
  // Seek back and unget across the refilled buffer.
  ASSERT_EQ(qsk_source_seek(&s, 4092), 0);
  // Offset 4092 holds the last filler byte. After it comes 0x3F, the first byte of 1.0f in
  // big-endian form (3F 80 00 00).
  EXPECT_EQ(qsk_source_read_char(&s), 'P');
  EXPECT_EQ(s.unget(s.data, 'P'), 0);
  EXPECT_EQ(qsk_source_read_char(&s), 'P');
  EXPECT_EQ(qsk_source_read_char(&s), 0x3F);
  qsk_source_clean_file(&s);
  EXPECT_EQ(qsk_source_init_file(&s, (dir / "missing").c_str()), -1);
}

TEST(QskSource, WrittenFloatsReadBack) {
  qsktest::TempDir dir;
  std::string path = dir / "w.bin";
  const float vals[] = {1.0f, -0.5f, 3.14159f};
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_EQ(qsk_file_write_float(f, vals, 3, 1, 1), 0);
  // Closing flushes the stream; without it python3 could find an empty file.
  std::fclose(f);
  int rc = 0;
  std::string out = qsktest::Run("python3 -c \"import struct;print(struct.unpack('>3f',open('" + path +
                                     "','rb').read()))\"",
                                 &rc);
  // Python widens each float to a double before printing, so 3.14159f appears as the nearest
  // float, 3.141590118408203.
  EXPECT_EQ(out, "(1.0, -0.5, 3.141590118408203)\n");
}

TEST(QskSource, LoadFileReportsFailures) {
  qsktest::TempDir dir;
  // The empty middle line is not counted, hence 2 lines and not 3.
  qsktest::WriteFile(dir / "a.txt", "l1\n\nl2\n");
  qsk_source_loader loader = {nullptr, qsk_source_load_file_v};
  EXPECT_EQ(qsk_source_loader_file_lines(&loader, (dir / "a.txt").c_str()), 2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(qsk_source_loader_file_lines(&loader, (dir / "none").c_str()), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("qsk_source:qsk_source_load_file:"), std::string::npos) << out;
  EXPECT_NE(out.find("load " + (dir / "none") + " failed."), std::string::npos) << out;
}

}  // namespace
