// AES cipher and inverse cipher of FIPS-197, and the hex-in, hex-out ECB
// calls used for the identity files. All working data lives in the call.
#include "middleware/aes/aes.h"

#include <cstring>
#include <mutex>

namespace {

// Computes AES byte by byte and wraps it in text calls that handle each 16-byte block
// independently. AES_ExpandKey has to run first, because the block functions read their round
// count and round keys from its result. Encryption walks the round keys upwards, decryption walks
// them downwards with the inverse steps. The changeable state kept between calls is the identity
// key and its flag, both accessed here under one mutex.
const u8 kSbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76, 0xca, 0x82,
    0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0, 0xb7, 0xfd, 0x93, 0x26,
    0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15, 0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96,
    0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75, 0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0,
    0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84, 0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb,
    0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf, 0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f,
    0x50, 0x3c, 0x9f, 0xa8, 0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff,
    0xf3, 0xd2, 0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb, 0xe0, 0x32,
    0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79, 0xe7, 0xc8, 0x37, 0x6d,
    0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08, 0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6,
    0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a, 0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e,
    0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e, 0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e,
    0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf, 0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f,
    0xb0, 0x54, 0xbb, 0x16};

// Indexed by i / nk in the key expansion, which starts at 1, so entry 0 is a filler. A 128-bit key
// reaches furthest: 40 / 4 = 10.
const u8 kRcon[11] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// The inverse S-box, derived from the S-box at first use.
struct InvSbox {
  u8 t[256];
  InvSbox() {
    for (int i = 0; i < 256; ++i) t[kSbox[i]] = static_cast<u8>(i);
  }
};
const InvSbox kInv;

// Doubles x in the AES field: a bit shifted out at the top is folded back with 0x1b, so 0x40 gives
// 0x80 and 0x80 gives 0x1b.
inline u8 XTime(u8 x) { return static_cast<u8>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// Multiplies by shift and XOR: a is doubled for each bit of b, taken from the low end. For b = 3
// the result is a ^ XTime(a).
u8 Mul(u8 a, u8 b) {
  u8 r = 0;
  while (b != 0) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

void AddRoundKey(u8 s[16], const u8* rk) {
  for (int i = 0; i < 16; ++i) s[i] ^= rk[i];
}

// The state is kept column by column: byte r + 4c is row r of column c.
void ShiftRows(u8 s[16]) {
  // Row r moves left by r columns, so byte 1 takes byte 5. Without the copy, bytes would be
  // overwritten before they are read.
  u8 t[16];
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) t[r + 4 * c] = s[r + 4 * ((c + r) % 4)];
  }
  memcpy(s, t, 16);
}

void InvShiftRows(u8 s[16]) {
  u8 t[16];
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) t[r + 4 * ((c + r) % 4)] = s[r + 4 * c];
  }
  memcpy(s, t, 16);
}

void MixColumns(u8 s[16]) {
  for (int c = 0; c < 4; ++c) {
    u8* p = s + 4 * c;
    u8 a0 = p[0], a1 = p[1], a2 = p[2], a3 = p[3];
    p[0] = static_cast<u8>(Mul(a0, 2) ^ Mul(a1, 3) ^ a2 ^ a3);
    p[1] = static_cast<u8>(a0 ^ Mul(a1, 2) ^ Mul(a2, 3) ^ a3);
    p[2] = static_cast<u8>(a0 ^ a1 ^ Mul(a2, 2) ^ Mul(a3, 3));
    p[3] = static_cast<u8>(Mul(a0, 3) ^ a1 ^ a2 ^ Mul(a3, 2));
  }
}

// The factors 14, 11, 13 and 9 form the inverse of the matrix in MixColumns, so the two functions
// undo each other.
void InvMixColumns(u8 s[16]) {
  for (int c = 0; c < 4; ++c) {
    u8* p = s + 4 * c;
    u8 a0 = p[0], a1 = p[1], a2 = p[2], a3 = p[3];
    p[0] = static_cast<u8>(Mul(a0, 14) ^ Mul(a1, 11) ^ Mul(a2, 13) ^ Mul(a3, 9));
    p[1] = static_cast<u8>(Mul(a0, 9) ^ Mul(a1, 14) ^ Mul(a2, 11) ^ Mul(a3, 13));
    p[2] = static_cast<u8>(Mul(a0, 13) ^ Mul(a1, 9) ^ Mul(a2, 14) ^ Mul(a3, 11));
    p[3] = static_cast<u8>(Mul(a0, 11) ^ Mul(a1, 13) ^ Mul(a2, 9) ^ Mul(a3, 14));
  }
}

bool KeyBitsOk(u32 bits) { return bits == 128 || bits == 192 || bits == 256; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char kDefaultIdentityKey[] = "PlumeGrid KEY_64";
std::mutex m_stKeyLock;
u8 m_aucIdentityKey[16];
bool m_bKeySet = false;

}  // namespace

i32 AES_ExpandKey(const u8* pucKey, u32 ulKeyBits, AES_S_KEY* pstKey) {
  if (pucKey == nullptr || pstKey == nullptr || !KeyBitsOk(ulKeyBits)) return -1;
  // A 128-bit key gives nk 4, nr 10 and 44 words; a 256-bit key gives 8, 14 and 60 words, which
  // exactly fill the 240-byte array.
  u32 nk = ulKeyBits / 32;
  u32 nr = nk + 6;
  u32 words = 4 * (nr + 1);
  u8* w = pstKey->aucRoundKeys;
  memcpy(w, pucKey, nk * 4);
  for (u32 i = nk; i < words; ++i) {
    u8 t[4];
    memcpy(t, w + 4 * (i - 1), 4);
    if (i % nk == 0) {
      // Rotation and substitution happen in one pass: t[0] is overwritten first but needed last,
      // so it is kept aside.
      u8 first = t[0];
      t[0] = static_cast<u8>(kSbox[t[1]] ^ kRcon[i / nk]);
      t[1] = kSbox[t[2]];
      t[2] = kSbox[t[3]];
      t[3] = kSbox[first];
    } else if (nk > 6 && i % nk == 4) {
      // Reached only with 256-bit keys, where nk is 8.
      for (u8& b : t) b = kSbox[b];
    }
    for (int j = 0; j < 4; ++j) w[4 * i + j] = static_cast<u8>(w[4 * (i - nk) + j] ^ t[j]);
  }
  pstKey->ulRounds = nr;
  return 0;
}

void AES_EncryptBlock(const AES_S_KEY* pstKey, u8 aucBlock[16]) {
  const u8* rk = pstKey->aucRoundKeys;
  AddRoundKey(aucBlock, rk);
  for (u32 round = 1; round <= pstKey->ulRounds; ++round) {
    for (int i = 0; i < 16; ++i) aucBlock[i] = kSbox[aucBlock[i]];
    ShiftRows(aucBlock);
    // The last round has no column mix; AES_DecryptBlock mirrors this by skipping the inverse at
    // round 0.
    if (round != pstKey->ulRounds) MixColumns(aucBlock);
    AddRoundKey(aucBlock, rk + 16 * round);
  }
}

void AES_DecryptBlock(const AES_S_KEY* pstKey, u8 aucBlock[16]) {
  const u8* rk = pstKey->aucRoundKeys;
  AddRoundKey(aucBlock, rk + 16 * pstKey->ulRounds);
  // The decrement sits in the test, so the body sees ulRounds - 1 down to 0, and the wrapped
  // unsigned value is never used.
  for (u32 round = pstKey->ulRounds; round-- > 0;) {
    InvShiftRows(aucBlock);
    for (int i = 0; i < 16; ++i) aucBlock[i] = kInv.t[aucBlock[i]];
    AddRoundKey(aucBlock, rk + 16 * round);
    // The round key comes off before the column mix is undone, the reverse of encryption; swapping
    // the two would need transformed round keys.
    if (round != 0) InvMixColumns(aucBlock);
  }
}

const u8* AES_GetIdentityKey() {
  std::lock_guard<std::mutex> lock(m_stKeyLock);
  // The default is filled in on first demand, unless AES_SetIdentityKey has already stored a key.
  // Copying 16 bytes leaves out the literal's terminator.
  if (!m_bKeySet) {
    memcpy(m_aucIdentityKey, kDefaultIdentityKey, 16);
    m_bKeySet = true;
  }
  return m_aucIdentityKey;
}

i32 AES_SetIdentityKey(const char* pszKey) {
  if (pszKey == nullptr || strlen(pszKey) != 16) return -1;
  std::lock_guard<std::mutex> lock(m_stKeyLock);
  memcpy(m_aucIdentityKey, pszKey, 16);
  // Without the flag, the next AES_GetIdentityKey would copy the default over this key.
  m_bKeySet = true;
  return 0;
}

i32 AES_Aes128Encrypts(const u8* pucKey, u32 ulKeyLen, const char* pszText, u32 ulKeyBits, char* pszOut,
                       u32* pulOutLen) {
  (void)ulKeyLen;
  if (pucKey == nullptr || pszText == nullptr || pszOut == nullptr || pulOutLen == nullptr) return -1;
  *pulOutLen = 0;
  AES_S_KEY key;
  if (AES_ExpandKey(pucKey, ulKeyBits, &key) != 0) return -1;
  size_t n = strlen(pszText);
  // Rounds up to whole blocks: 16 characters give 1 block without extra padding, 17 give 2, and an
  // empty text still gives one block of zeros.
  size_t blocks = n == 0 ? 1 : (n + AES_BLOCK_BYTES - 1) / AES_BLOCK_BYTES;
  // The callers' buffers hold 4 blocks; anything longer would overrun them.
  if (blocks > AES_MAX_BLOCKS) return -1;
  static const char kHex[] = "0123456789abcdef";
  for (size_t b = 0; b < blocks; ++b) {
    u8 block[AES_BLOCK_BYTES] = {0};
    size_t off = b * AES_BLOCK_BYTES;
    // With 20 characters the second block takes 4 and keeps 12 zero bytes. The comparison covers
    // the empty text, where nothing is left to take.
    size_t take = n > off ? n - off : 0;
    if (take > AES_BLOCK_BYTES) take = AES_BLOCK_BYTES;
    memcpy(block, pszText + off, take);
    AES_EncryptBlock(&key, block);
    for (int i = 0; i < 16; ++i) {
      pszOut[b * 32 + i * 2] = kHex[block[i] >> 4];
      pszOut[b * 32 + i * 2 + 1] = kHex[block[i] & 15];
    }
  }
  pszOut[blocks * 32] = '\0';
  *pulOutLen = static_cast<u32>(blocks * 32);
  return 0;
}

i32 AES_Aes128Decrypts(const u8* pucKey, u32 ulKeyLen, const char* pszHex, u32 ulKeyBits, u8* pucOut,
                       u32* pulOutLen) {
  (void)ulKeyLen;
  if (pucKey == nullptr || pszHex == nullptr || pucOut == nullptr || pulOutLen == nullptr) return -1;
  size_t n = strlen(pszHex);
  *pulOutLen = 0;
  AES_S_KEY key;
  if (AES_ExpandKey(pucKey, ulKeyBits, &key) != 0) return -1;
  // A bad length counts as success with *pulOutLen at 0, so callers must test the length as well
  // as the result.
  if (n % 32 != 0 || n == 0) return 0;
  size_t blocks = n / 32;
  if (blocks > AES_MAX_BLOCKS) return -1;
  u8 data[AES_MAX_BLOCKS * AES_BLOCK_BYTES] = {0};
  for (size_t i = 0; i < n / 2; ++i) {
    int hi = HexDigit(pszHex[2 * i]);
    if (hi < 0) break;
    int lo = HexDigit(pszHex[2 * i + 1]);
    if (lo < 0) {
      // A lone high digit is kept: the pair "4g" leaves 0x40 here and zeros after it.
      data[i] = static_cast<u8>(hi << 4);
      break;
    }
    data[i] = static_cast<u8>(hi << 4 | lo);
  }
  // Every block is deciphered even when decoding stopped early, so the output length follows the
  // hex length, not the number of valid digits.
  for (size_t b = 0; b < blocks; ++b) {
    AES_DecryptBlock(&key, data + b * AES_BLOCK_BYTES);
    memcpy(pucOut + b * AES_BLOCK_BYTES, data + b * AES_BLOCK_BYTES, AES_BLOCK_BYTES);
  }
  *pulOutLen = static_cast<u32>(blocks * AES_BLOCK_BYTES);
  return 0;
}
