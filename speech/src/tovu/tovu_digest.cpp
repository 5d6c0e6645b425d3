// MD5, SHA-1 and HMAC-SHA1 over whole byte runs. Both digests share the
// Merkle-Damgard padding (64-byte blocks, bit length in the last 8 bytes);
// they differ in the compression step and in the byte order of the length.
#include "speech/src/tovu/tovu_digest.h"

#include <string.h>

#include <vector>

namespace {

// Hashes a complete buffer in one call, with no incremental state. The public functions set the
// starting words and pass a block function to Digest, which feeds it the whole blocks in place and
// then a padded copy of the rest; the words are finally written out in the byte order of the
// algorithm. HMAC is built from two SHA-1 passes over one buffer. Rotation counts must lie between
// 1 and 31, because 0 would shift a 32-bit value by 32.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Md5Block(uint32_t h[4], const uint8_t *p) {
  static const uint32_t kK[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static const int kS[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
  uint32_t m[16];
  // Words are little-endian: bytes 01 02 03 04 become 0x04030201. The top byte is widened to
  // unsigned first, so its shift cannot reach the sign bit of an int.
  for (int i = 0; i < 16; ++i)
    m[i] = p[4 * i] | p[4 * i + 1] << 8 | p[4 * i + 2] << 16 | static_cast<uint32_t>(p[4 * i + 3]) << 24;
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each round of 16 steps visits all 16 words in another order; this one starts at word 1 (i
      // = 16, 81 % 16) and moves on by 5.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t t = d;
    d = c;
    c = b;
    // The right side still reads the old b, already saved in c. The shift index takes four counts
    // per round: i = 21 gives 4 + 1, so kS[5] = 9.
    b = b + Rol(a + f + kK[i] + m[g], kS[(i / 16) * 4 + i % 4]);
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
}

void Sha1Block(uint32_t h[5], const uint8_t *p) {
  uint32_t w[80];
  // Big-endian here, unlike MD5: bytes 01 02 03 04 become 0x01020304.
  for (int i = 0; i < 16; ++i)
    w[i] = static_cast<uint32_t>(p[4 * i]) << 24 | p[4 * i + 1] << 16 | p[4 * i + 2] << 8 | p[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    // Computed from all five old values before they move down; the moves run from e to a so that
    // none is overwritten before it is copied.
    uint32_t t = Rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = t;
  }
  // Added to the previous state, not stored over it, which chains each block to those before it.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

// Runs the block function over the data and its padding; big_endian selects
// the byte order of the bit length (SHA-1) or not (MD5).
template <typename State, typename Block>
void Digest(State *h, Block block, const void *data, size_t len, bool big_endian) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  size_t full = len / 64 * 64;
  for (size_t i = 0; i < full; i += 64) block(h, p + i);
  uint8_t tail[128] = {0};
  size_t rest = len - full;
  // Skipped when nothing is left, so an empty input with a null pointer never reaches memcpy.
  if (rest) memcpy(tail, p + full, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the 8 length bytes need 9 bytes: a rest of 55 just fills one block, 56 needs
  // a second.
  size_t tail_len = rest < 56 ? 64 : 128;
  uint64_t bits = static_cast<uint64_t>(len) * 8;
  // For 3 input bytes the length is 24 bits: big-endian puts 0x18 in the last byte, little-endian
  // in the first of the eight.
  for (int i = 0; i < 8; ++i)
    tail[tail_len - 8 + i] = static_cast<uint8_t>(bits >> (big_endian ? 8 * (7 - i) : 8 * i));
  for (size_t i = 0; i < tail_len; i += 64) block(h, tail + i);
}

}  // namespace

void tovu_md5(const void *data, size_t len, uint8_t out[16]) {
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  Digest(h, Md5Block, data, len, false);
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(h[i / 4] >> (8 * (i % 4)));
}

void tovu_sha1(const void *data, size_t len, uint8_t out[20]) {
  uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  Digest(h, Sha1Block, data, len, true);
  for (int i = 0; i < 20; ++i) out[i] = static_cast<uint8_t>(h[i / 4] >> (8 * (3 - i % 4)));
}

void tovu_hmac_sha1(const void *key, size_t key_len, const void *data, size_t len, uint8_t out[20]) {
  // A key over 64 bytes is replaced by its 20-byte SHA-1; shorter keys, and that digest, are
  // followed by zeros up to 64.
  uint8_t k[64] = {0};
  if (key_len > 64)
    tovu_sha1(key, key_len, k);
  else if (key_len)
    memcpy(k, key, key_len);
  // One buffer serves both passes, so behind the 64 key bytes it needs room for the data or the
  // 20-byte inner digest, whichever is longer: 5 data bytes still give 84.
  std::vector<uint8_t> buf(64 + (len > 20 ? len : 20));
  for (int i = 0; i < 64; ++i) buf[i] = k[i] ^ 0x36;
  if (len) memcpy(buf.data() + 64, data, len);
  uint8_t inner[20];
  tovu_sha1(buf.data(), 64 + len, inner);
  for (int i = 0; i < 64; ++i) buf[i] = k[i] ^ 0x5c;
  memcpy(buf.data() + 64, inner, 20);
  // Exactly 84 bytes are hashed, so leftovers of longer data behind the inner digest do not count.
  tovu_sha1(buf.data(), 64 + 20, out);
}

std::string tovu_hex(const uint8_t *data, size_t len) {
  static const char kHex[] = "0123456789abcdef";
  std::string s(2 * len, '0');
  for (size_t i = 0; i < len; ++i) {
    // High half first: 0x4D becomes "4d".
    s[2 * i] = kHex[data[i] >> 4];
    s[2 * i + 1] = kHex[data[i] & 15];
  }
  return s;
}
