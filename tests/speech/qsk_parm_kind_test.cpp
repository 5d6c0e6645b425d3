// Parameter kind texts and the HTK header bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "qsk/vite/parm/qsk_htk_hdr.h"
#include "qsk_test_util.h"

namespace {

// A code is a base number in the low bits with qualifier bits ORed in: MFCC_E_D_A is 6 | 0x40 |
// 0x100 | 0x200 = 0x346. Hence a repeated _D changes nothing, _F is accepted but leaves no bit,
// and the text written back has a fixed qualifier order that may differ from the input.
TEST(QskParmKind, ParsesAndWritesKindTexts) {
  struct {
    const char *text;
    int rc;
    unsigned code;
    const char *back;
  } cases[] = {
      {"PLP_0_D_A_T", 0, 0xa30b, "PLP_D_A_T_0"},
      {"MFCC_E_D_A", 0, 0x346, "MFCC_E_D_A"},
      {"LPDELCEP", 0, 0x103, "LPCEPSTRA_D"},
      {"PLP_F", 0, 11, "PLP"},
      {"PLP", 0, 11, "PLP"},
      {"FDLP_Z", 0, 12 | 0x800, "FDLP_Z"},
      {"FBANK_D_D", 0, 7 | 0x100, "FBANK_D"},
      {"PLP_X", -1, 0, nullptr},
      {"PLPX", -1, 0, nullptr},
      {"_D", -1, 0, nullptr},
      {"", -1, 0, nullptr},
  };
  for (const auto &c : cases) {
    unsigned short kind = 0x7777;
    EXPECT_EQ(qsk_parmkind_from_string(&kind, c.text, static_cast<int>(std::string(c.text).size())), c.rc) << c.text;
    if (c.rc) {
      EXPECT_EQ(kind, 0x7777) << "kind must stay untouched: " << c.text;
      continue;
    }
    EXPECT_EQ(kind, c.code) << c.text;
    char buf[QSK_PARMKIND_STR_LEN];
    EXPECT_STREQ(qsk_parmkind_to_str(kind, buf), c.back);
  }
  char buf[QSK_PARMKIND_STR_LEN];
  // 13 is one past the last base; the writer names it UNKNOWN but still appends the qualifiers.
  EXPECT_STREQ(qsk_parmkind_to_str(13 | 0x40, buf), "UNKNOWN_E");
}

TEST(QskParmKind, EveryBaseAndQualifierRoundTrips) {
  const unsigned quals[] = {0x40, 0x80, 0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x8000};
  for (int base = 0; base <= 12; ++base) {
    if (base == 4) continue;  // LPDELCEP is written as LPCEPSTRA_D
    // A step of 37 samples 28 of the 1024 combinations, and each of the ten qualifiers is set in
    // at least one of them. Mask 37 has bits 0, 2 and 5, giving 0x40 | 0x100 | 0x800.
    for (unsigned mask = 0; mask < 1024; mask += 37) {
      unsigned code = static_cast<unsigned>(base);
      for (int q = 0; q < 10; ++q)
        if (mask & (1u << q)) code |= quals[q];
      char buf[QSK_PARMKIND_STR_LEN];
      qsk_parmkind_to_str(static_cast<int>(code), buf);
      unsigned short back = 0;
      ASSERT_EQ(qsk_parmkind_from_string(&back, buf, static_cast<int>(std::string(buf).size())), 0) << buf;
      EXPECT_EQ(back, code) << buf;
    }
  }
}

TEST(QskParmKind, SwappedHeaderIsBigEndianAndReadsBack) {
  qsktest::TempDir dir;
  const std::string path = dir / "h.htk";
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(qsk_write_htk_hdr(f, 98, 100000, 52, 0xa30b, 1), 12);
  // Closing flushes the stream's buffer; before that the 12 bytes may not be in the file yet.
  std::fclose(f);
  const std::string bytes = qsktest::ReadFile(path);
  const unsigned char want[] = {0, 0, 0, 0x62, 0, 1, 0x86, 0xa0, 0, 0x34, 0xa3, 0x0b};
  ASSERT_EQ(bytes.size(), 12u);
  // The length is given explicitly because the header begins with zero bytes, at which a plain C
  // string would end.
  EXPECT_EQ(bytes, std::string(reinterpret_cast<const char *>(want), 12));
  EXPECT_EQ(qsktest::Run("python3 -c \"import struct;print(struct.unpack('>iihH',open('" + path +
                         "','rb').read()))\""),
            "(98, 100000, 52, 41739)\n");
  qsk_source src;
  ASSERT_EQ(qsk_source_init_file(&src, path.c_str()), 0);
  qsk_htk_hdr h{};
  // Reading undoes the swap, so the fields come back as host values equal to those written.
  EXPECT_EQ(qsk_htk_hdr_read(&h, &src), 0);
  EXPECT_EQ(h.samples, 98);
  EXPECT_EQ(h.period, 100000);
  EXPECT_EQ(h.size, 52);
  EXPECT_EQ(h.kind, 0xa30b);
  EXPECT_NE(qsk_htk_hdr_read(&h, &src), 0);  // nothing left
  qsk_source_clean_file(&src);
}

}  // namespace
