// MD5 (RFC 1321), hex, base64 and HMAC-MD5 for the HTTP engine.
#include "middleware/http/http_digest.h"

#include <cstring>

#include "middleware/http/qmw_http.h"

namespace {

// Computes MD5 over data given in pieces and builds a keyed MAC on it, with hex and base64
// conversions and a byte comparison beside it. A context goes through MD5Init, MD5Update calls as
// needed and one MD5Final, which wipes it, so reuse starts at MD5Init again. MD5Update gathers
// input in the context's 64-byte block and passes each full block to Transform. The base64
// functions return a length and hand over a new buffer through the out pointer, where null means
// that no result was made.
inline u32 Rotl(u32 x, u32 n) { return (x << n) | (x >> (32 - n)); }

const u32 kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// One row for each 16-step round of Transform, so step 17 takes the second entry of the second
// row, 9.
const u32 kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

void Transform(u32 state[4], const u8 block[64]) {
  u32 x[16];
  for (int i = 0; i < 16; ++i) {
    // Assembling each word from bytes, lowest first, gives the same digest on any host byte order
    // and needs no alignment of the block.
    x[i] = static_cast<u32>(block[i * 4]) | (static_cast<u32>(block[i * 4 + 1]) << 8) |
           (static_cast<u32>(block[i * 4 + 2]) << 16) | (static_cast<u32>(block[i * 4 + 3]) << 24);
  }
  u32 a = state[0], b = state[1], c = state[2], d = state[3];
  for (u32 i = 0; i < 64; ++i) {
    u32 f, g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each round visits all 16 words in its own order: here step 16 gives 81 % 16 = 1 and step
      // 17 gives 86 % 16 = 6.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The old d is saved because it becomes the next a. That assignment has to come last, since
    // the sum for b still needs the old a.
    u32 tmp = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kSine[i] + x[g], kShift[i]);
    a = tmp;
  }
  // Adding to the previous state instead of replacing it chains this block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for characters outside the alphabet, including '=', which the decoder then skips.
int Base64Value(char ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
  if (ch >= '0' && ch <= '9') return ch - '0' + 52;
  if (ch == '+') return 62;
  if (ch == '/') return 63;
  return -1;
}

}  // namespace

void MD5Init(HTTP_S_MD5_CTX* pstCtx) {
  pstCtx->aulState[0] = 0x67452301;
  pstCtx->aulState[1] = 0xefcdab89;
  pstCtx->aulState[2] = 0x98badcfe;
  pstCtx->aulState[3] = 0x10325476;
  pstCtx->ullBits = 0;
  memset(pstCtx->aucBlock, 0, sizeof(pstCtx->aucBlock));
}

void MD5Update(HTTP_S_MD5_CTX* pstCtx, const void* pData, u32 ulLength) {
  const u8* in = static_cast<const u8*>(pData);
  // The fill level is derived from the bit count and must be read before the count advances. After
  // 70 bytes the count is 560 bits, and 70 & 63 leaves 6 bytes waiting in the block.
  u32 have = static_cast<u32>((pstCtx->ullBits >> 3) & 63);
  pstCtx->ullBits += static_cast<u64>(ulLength) << 3;
  while (ulLength > 0) {
    // Takes what fits: with 60 bytes held and 10 arriving, 4 complete the block and the next pass
    // stores the other 6.
    u32 n = 64 - have < ulLength ? 64 - have : ulLength;
    memcpy(pstCtx->aucBlock + have, in, n);
    have += n;
    in += n;
    ulLength -= n;
    if (have == 64) {
      Transform(pstCtx->aulState, pstCtx->aucBlock);
      have = 0;
    }
  }
}

void MD5Final(u8 aucDigest[16], HTTP_S_MD5_CTX* pstCtx) {
  u8 lengthBytes[8];
  // The length is captured before padding, because the MD5Update calls below advance the count
  // themselves.
  u64 bits = pstCtx->ullBits;
  for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<u8>(bits >> (8 * i));
  static const u8 kPad[64] = {0x80};
  u32 have = static_cast<u32>((bits >> 3) & 63);
  // Padding ends 8 bytes short of a block boundary and is at least one byte long. With 10 bytes
  // held it is 46; with 60 it is 60, reaching 120, and the length then completes the second block.
  u32 padLen = have < 56 ? 56 - have : 120 - have;
  MD5Update(pstCtx, kPad, padLen);
  MD5Update(pstCtx, lengthBytes, 8);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) aucDigest[i * 4 + j] = static_cast<u8>(pstCtx->aulState[i] >> (8 * j));
  }
  // Writing through volatile keeps the compiler from dropping the wipe as a dead store.
  volatile u8* wipe = reinterpret_cast<volatile u8*>(pstCtx);
  for (size_t i = 0; i < sizeof(*pstCtx); ++i) wipe[i] = 0;
}

void HTTP_DigestToHex(const u8 aucDigest[16], char szHex[33]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    szHex[i * 2] = kHex[aucDigest[i] >> 4];
    szHex[i * 2 + 1] = kHex[aucDigest[i] & 15];
  }
  szHex[32] = '\0';
}

u32 HTTP_Base64Decode(const char* pszText, u32 ulLength, u8** ppucOut) {
  if (ppucOut != nullptr) *ppucOut = nullptr;
  if (pszText == nullptr || ulLength == 0 || ppucOut == nullptr) return 0;
  // Each full group of 4 characters yields 3 bytes. The spare 4 cover the at most 2 bytes of a
  // partial group and the terminator.
  u32 cap = ulLength / 4 * 3 + 4;
  u8* out = static_cast<u8*>(HttpMallocZero(cap));
  if (out == nullptr) return 0;
  u32 n = 0, acc = 0, group = 0;
  for (u32 i = 0; i < ulLength; ++i) {
    int v = Base64Value(pszText[i]);
    // Skipped characters do not count towards a group, so line breaks and '=' leave the grouping
    // unchanged.
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<u32>(v);
    if (++group == 4) {
      out[n++] = static_cast<u8>(acc >> 16);
      out[n++] = static_cast<u8>(acc >> 8);
      out[n++] = static_cast<u8>(acc);
      acc = 0;
      group = 0;
    }
  }
  // Two characters carry 12 bits, of which the top 8 make a byte: "TQ" gives 19 * 64 + 16 = 1232,
  // and 1232 >> 4 is 77, 'M'. A single leftover character holds just 6 bits and is dropped.
  if (group == 2) {
    out[n++] = static_cast<u8>(acc >> 4);
  } else if (group == 3) {
    out[n++] = static_cast<u8>(acc >> 10);
    out[n++] = static_cast<u8>(acc >> 2);
  }
  // The terminator is not counted in the returned length.
  out[n] = 0;
  *ppucOut = out;
  return n;
}

u32 HTTP_Base64Encode(const u8* pucData, u32 ulLength, char** ppszOut) {
  if (ppszOut != nullptr) *ppszOut = nullptr;
  if (ppszOut == nullptr || (pucData == nullptr && ulLength != 0)) return 0;
  u64 outLen = (static_cast<u64>(ulLength) + 2) / 3 * 4;
  // The 64-bit size is tested before it is narrowed. This limit also keeps i += 3 in the loop from
  // wrapping.
  if (outLen + 1 > 0xFFFFFFFFu) return 0;
  char* out = static_cast<char*>(HttpMalloc(static_cast<u32>(outLen + 1)));
  if (out == nullptr) return 0;
  u32 o = 0;
  for (u32 i = 0; i < ulLength; i += 3) {
    u32 rest = ulLength - i;
    // Missing bytes stay zero in v and their places become '='. The single byte 'M' (0x4D) gives
    // indices 19 and 16, hence "TQ==".
    u32 v = static_cast<u32>(pucData[i]) << 16;
    if (rest > 1) v |= static_cast<u32>(pucData[i + 1]) << 8;
    if (rest > 2) v |= pucData[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = rest > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = rest > 2 ? kAlphabet[v & 63] : '=';
  }
  out[o] = '\0';
  *ppszOut = out;
  return o;
}

void HTTP_HmacMd5(const u8* pucKey, u32 ulKeyLength, const u8* pucData, u32 ulLength, u8 aucMac[16]) {
  // The zero fill serves as the padding for short keys and also follows the 16-byte digest that
  // replaces a key longer than 64 bytes.
  u8 key[64] = {0};
  if (ulKeyLength > 64) {
    HTTP_S_MD5_CTX c;
    MD5Init(&c);
    MD5Update(&c, pucKey, ulKeyLength);
    MD5Final(key, &c);
  } else if (ulKeyLength > 0) {
    memcpy(key, pucKey, ulKeyLength);
  }
  u8 ipad[64], opad[64];
  for (int i = 0; i < 64; ++i) {
    ipad[i] = key[i] ^ 0x36;
    opad[i] = key[i] ^ 0x5c;
  }
  u8 inner[16];
  HTTP_S_MD5_CTX c;
  MD5Init(&c);
  MD5Update(&c, ipad, 64);
  MD5Update(&c, pucData, ulLength);
  MD5Final(inner, &c);
  // MD5Final has wiped the context, so the outer hash needs a fresh start before it takes the
  // inner digest.
  MD5Init(&c);
  MD5Update(&c, opad, 64);
  MD5Update(&c, inner, 16);
  MD5Final(aucMac, &c);
}

u32 HTTP_ConstTimeEqual(const void* pA, const void* pB, u32 ulLength) {
  const volatile u8* a = static_cast<const volatile u8*>(pA);
  const volatile u8* b = static_cast<const volatile u8*>(pB);
  u8 diff = 0;
  // Differences are gathered without an early exit, so the time does not show where the first
  // mismatch lies. Both buffers must hold ulLength bytes; a length of 0 compares equal.
  for (u32 i = 0; i < ulLength; ++i) diff |= static_cast<u8>(a[i] ^ b[i]);
  return diff == 0 ? 1 : 0;
}
