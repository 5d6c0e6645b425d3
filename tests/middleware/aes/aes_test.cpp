// AES identity cipher: FIPS-197 vectors, the hex-text calls and their edge
// cases, and agreement with the openssl command-line tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "middleware/aes/aes.h"

namespace {

// Writes the high half of each byte first, in lower case, because the results are compared as text
// with lower-case digits.
std::string Hex(const u8* p, size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[p[i] >> 4];
    s += k[p[i] & 15];
  }
  return s;
}

// Takes two digits per byte; the loop condition drops a single digit left at the end. std::stoul
// throws if a pair does not start with a hex digit.
std::vector<u8> Bytes(const std::string& hex) {
  std::vector<u8> v;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) v.push_back(static_cast<u8>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return v;
}

std::string Encrypt(const std::string& text, const u8* key = AES_IDENTITY_KEY, u32 bits = 128) {
  // Each 16-byte block becomes 32 hex digits, and one more place holds the terminator.
  char out[AES_MAX_BLOCKS * 32 + 1];
  // Output lengths are multiples of 32, so 99 could not pass the strlen check if the call left the
  // length unwritten.
  u32 len = 99;
  EXPECT_EQ(0, AES_Aes128Encrypts(key, 16, text.c_str(), bits, out, &len));
  EXPECT_EQ(strlen(out), len);
  return std::string(out, len);
}

// An empty result can also mean that the command did not start or printed nothing; the exit status
// is not looked at.
std::string RunCapture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace

TEST(AesTest, Fips197VectorsForAllKeySizes) {
  struct Case {
    u32 bits;
    const char* key;
    const char* cipher;
  } cases[] = {
      {128, "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {192, "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    std::vector<u8> key = Bytes(c.key);
    AES_S_KEY k;
    ASSERT_EQ(0, AES_ExpandKey(key.data(), c.bits, &k));
    // This plain text begins with a zero byte, which would end a C string at once. It therefore
    // goes through the block call, which encrypts in place.
    std::vector<u8> block = Bytes("00112233445566778899aabbccddeeff");
    AES_EncryptBlock(&k, block.data());
    EXPECT_EQ(c.cipher, Hex(block.data(), 16));
    // The hex call decrypts the same vector (upper-case digits accepted).
    std::string upper = c.cipher;
    for (char& ch : upper) ch = static_cast<char>(toupper(ch));
    u8 plain[64];
    u32 len = 0;
    ASSERT_EQ(0, AES_Aes128Decrypts(key.data(), 16, upper.c_str(), c.bits, plain, &len));
    EXPECT_EQ(16u, len);
    EXPECT_EQ("00112233445566778899aabbccddeeff", Hex(plain, 16));
  }
  // Appendix B through the text call: its plain bytes hold no zero.
  std::vector<u8> key = Bytes("2b7e151628aed2a6abf7158809cf4f3c");
  std::vector<u8> plain = Bytes("3243f6a8885a308d313198a2e0370734");
  EXPECT_EQ("3925841d02dc09fbdc118597196a0b32",
            Encrypt(std::string(plain.begin(), plain.end()), key.data()));
}

TEST(AesTest, LengthsPaddingAndEcbBlocks) {
  // Text is filled with zeros to whole blocks. Even an empty text yields one block, 16 characters
  // need no extra one, and 17 need two, which is 64 digits.
  EXPECT_EQ(32u, Encrypt("").size());
  EXPECT_EQ(Encrypt(""), Encrypt(std::string()));
  EXPECT_EQ(32u, Encrypt(std::string(16, 'a')).size());
  EXPECT_EQ(64u, Encrypt(std::string(17, 'a')).size());
  std::string twin = Encrypt(std::string(32, 'q'));
  // Blocks are encrypted independently, as in ECB, so equal plain blocks give equal cipher blocks.
  EXPECT_EQ(twin.substr(0, 32), twin.substr(32, 32));

  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  std::string hex = Encrypt(uuid);
  // 36 characters are filled up to 48 bytes, three blocks, which makes 96 hex digits.
  ASSERT_EQ(96u, hex.size());
  u8 plain[64];
  u32 len = 0;
  ASSERT_EQ(0, AES_Aes128Decrypts(AES_IDENTITY_KEY, 16, hex.c_str(), 128, plain, &len));
  ASSERT_EQ(48u, len);
  EXPECT_EQ(uuid, std::string(reinterpret_cast<char*>(plain), 36));
  // Decryption leaves the zero fill in place and counts it in the length, so a caller finds the
  // end of the text at the first zero.
  for (int i = 36; i < 48; ++i) EXPECT_EQ(0, plain[i]);
}

TEST(AesTest, ArgumentAndLengthErrors) {
  char out[160];
  u8 plain[64];
  // Preset to a value other than 0, so the checks below can tell that a refused call reset the
  // length.
  u32 len = 7;
  EXPECT_EQ(-1, AES_Aes128Encrypts(AES_IDENTITY_KEY, 16, "abc", 64, out, &len));
  EXPECT_EQ(0u, len);
  len = 7;
  EXPECT_EQ(-1, AES_Aes128Decrypts(AES_IDENTITY_KEY, 16, std::string(32, '0').c_str(), 64, plain, &len));
  EXPECT_EQ(0u, len);
  EXPECT_EQ(-1, AES_Aes128Encrypts(nullptr, 16, "abc", 128, out, &len));
  EXPECT_EQ(-1, AES_Aes128Encrypts(AES_IDENTITY_KEY, 16, nullptr, 128, out, &len));
  EXPECT_EQ(-1, AES_Aes128Decrypts(AES_IDENTITY_KEY, 16, "00", 128, nullptr, &len));
  // Wrong hex lengths decrypt to nothing.
  for (size_t n : {31u, 33u}) {
    // Wrong hex lengths are the quiet case: the call returns 0 and only the length 0 says that
    // nothing was decrypted. A caller has to look at both.
    len = 7;
    EXPECT_EQ(0, AES_Aes128Decrypts(AES_IDENTITY_KEY, 16, std::string(n, 'a').c_str(), 128, plain, &len));
    EXPECT_EQ(0u, len);
  }
  // Beyond four blocks the call refuses instead of overrunning the buffer.
  len = 7;
  EXPECT_EQ(0, AES_Aes128Encrypts(AES_IDENTITY_KEY, 16, std::string(64, 'x').c_str(), 128, out, &len));
  EXPECT_EQ(128u, len);
  EXPECT_EQ(-1, AES_Aes128Encrypts(AES_IDENTITY_KEY, 16, std::string(65, 'x').c_str(), 128, out, &len));
  EXPECT_EQ(0u, len);
  // 160 digits are five blocks or 80 bytes, more than the 64 that plain can take.
  EXPECT_EQ(-1, AES_Aes128Decrypts(AES_IDENTITY_KEY, 16, std::string(160, 'a').c_str(), 128, plain, &len));
}

TEST(AesTest, BadHexDigitZeroesTheRest) {
  std::string hex = Encrypt("serial-0001");
  std::string good(hex);
  // A bad digit in the first byte's low half keeps the high half and zeroes
  // everything after it: the result equals decrypting that zeroed block.
  std::string broken = hex.substr(0, 1) + "g" + std::string(30, 'z');
  // The reference keeps the one good digit and puts zeros everywhere else, which is the block that
  // the broken text should be read as.
  std::string zeroed = hex.substr(0, 1) + std::string(31, '0');
  u8 a[16], b[16];
  u32 la = 0, lb = 0;
  ASSERT_EQ(0, AES_Aes128Decrypts(AES_IDENTITY_KEY, 16, broken.c_str(), 128, a, &la));
  ASSERT_EQ(0, AES_Aes128Decrypts(AES_IDENTITY_KEY, 16, zeroed.c_str(), 128, b, &lb));
  EXPECT_EQ(16u, la);
  EXPECT_EQ(Hex(a, 16), Hex(b, 16));
}

TEST(AesTest, IdentityKeyIsASettingWithTheDefault) {
  std::string before = Encrypt("SN123456789");
  EXPECT_EQ(-1, AES_SetIdentityKey("short"));
  ASSERT_EQ(0, AES_SetIdentityKey("0123456789abcdef"));
  EXPECT_NE(before, Encrypt("SN123456789"));
  // The key is global, so it has to be put back for the other tests. The comparison with the first
  // result proves that the default is in force again.
  ASSERT_EQ(0, AES_SetIdentityKey("PlumeGrid KEY_64"));
  EXPECT_EQ(before, Encrypt("SN123456789"));
}

TEST(AesTest, MatchesOpensslOnZeroPaddedText) {
  const char* texts[] = {"", "A1B2C3D4E5F6", "0f8fad5b-d9cb-469f-a165-70867728950e", "exactly sixteen!"};
  char path[] = "/tmp/aes_plainXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // mkstemp is needed only for a unique name; the file is opened anew for every text, and "wb"
  // empties it each time.
  close(fd);
  std::string keyHex = Hex(AES_IDENTITY_KEY, 16);
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    std::string padded(t);
    // Rounds up to whole blocks as the cipher does: 12 becomes 16, 36 becomes 48, 16 stays 16. The
    // empty text needs its own case because the formula would give 0.
    padded.resize(padded.empty() ? 16 : (padded.size() + 15) / 16 * 16, '\0');
    FILE* f = fopen(path, "wb");
    ASSERT_NE(nullptr, f);
    fwrite(padded.data(), 1, padded.size(), f);
    fclose(f);
    // The -nopad option stops openssl from adding its own padding to the filled text. xxd breaks
    // long output into lines, so tr removes the line ends before the comparison.
    std::string out = RunCapture("openssl enc -aes-128-ecb -nopad -K " + keyHex + " -in " + path + " | xxd -p | tr -d '\\n'");
    EXPECT_EQ(out, Encrypt(t));
  }
  unlink(path);
}
