// Bundle codec shared by the reader (luabin.cpp) and the bundle writer tool.
//
// The compression is QuickLZ 1.5 at level 3, written from the format's
// description. A packet starts with a flags byte (bit 0 packed, bit 1 the
// 9-byte header holding the packet size and the unpacked size as 32-bit
// little-endian numbers, else a 3-byte header with one byte each; bits 2-3
// the level). Packed data is a run of 32-bit little-endian control words,
// each followed by the items it describes: bit 0 first, 1 for a match and 0
// for a literal byte, 31 items per word (bit 31 is the end marker). A match
// copies from earlier output; at level 3 its first byte's low bits choose
// one of five forms:
//   ..00           1 byte:  offset 6 bits, length 3
//   ..01           2 bytes: offset 14 bits, length 3
//   ..10           2 bytes: offset 10 bits, length 3-18 (4 bits)
//   ..11 (not 0000011) 3 bytes: offset 17 bits, length 2-33 (5 bits)
//   0000011        4 bytes: offset 17 bits, length 3-258 (8 bits)
// The last bytes of a packet are always literals, so a reader may copy the
// tail without looking at the control bits.
#include "speech/third/luabin/luabin_codec.h"

#include <string.h>

#include "speech/src/tovu/tovu_digest.h"

namespace {

constexpr uint32_t kDelta = 0x9e3779b9u;
constexpr size_t kTailLiterals = 16;
constexpr uint32_t kMaxOffset = 131071;
constexpr size_t kMaxMatch = 258;
constexpr uint32_t kUnpackedMax = 16u << 20;  // no script module comes near this

void Key128(const char *key, uint32_t k[4]) {
  for (int i = 0; i < 4; ++i)
    k[i] = static_cast<uint32_t>(static_cast<uint8_t>(key[4 * i])) |
           static_cast<uint32_t>(static_cast<uint8_t>(key[4 * i + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(key[4 * i + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(key[4 * i + 3])) << 24;
}

inline uint32_t Mx(uint32_t y, uint32_t z, uint32_t sum, uint32_t p, uint32_t e, const uint32_t k[4]) {
  return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

void Encipher(uint32_t *v, uint32_t n, const uint32_t k[4]) {
  uint32_t rounds = 6 + 52 / n, sum = 0, z = v[n - 1], y;
  while (rounds-- > 0) {
    sum += kDelta;
    uint32_t e = (sum >> 2) & 3, p;
    for (p = 0; p < n - 1; ++p) {
      y = v[p + 1];
      z = v[p] += Mx(y, z, sum, p, e, k);
    }
    y = v[0];
    z = v[n - 1] += Mx(y, z, sum, p, e, k);
  }
}

void Decipher(uint32_t *v, uint32_t n, const uint32_t k[4]) {
  uint32_t rounds = 6 + 52 / n, sum = rounds * kDelta, y = v[0], z;
  while (rounds-- > 0) {
    uint32_t e = (sum >> 2) & 3, p;
    for (p = n - 1; p > 0; --p) {
      z = v[p - 1];
      y = v[p] -= Mx(y, z, sum, p, e, k);
    }
    z = v[n - 1];
    y = v[0] -= Mx(y, z, sum, p, e, k);
    sum -= kDelta;
  }
}

uint32_t Read32(const uint8_t *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutBytes(std::vector<uint8_t> *out, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Appends the shortest level-3 form for the match.
void PutMatch(std::vector<uint8_t> *out, uint32_t offset, size_t len) {
  uint32_t l = static_cast<uint32_t>(len);
  if (l == 3 && offset < 64)
    PutBytes(out, offset << 2, 1);
  else if (l == 3 && offset < 16384)
    PutBytes(out, offset << 2 | 1, 2);
  else if (l <= 18 && offset < 1024)
    PutBytes(out, offset << 6 | (l - 3) << 2 | 2, 2);
  else if (l <= 33)
    PutBytes(out, offset << 7 | (l - 2) << 2 | 3, 3);
  else
    PutBytes(out, offset << 15 | (l - 3) << 7 | 3, 4);
}

uint32_t Hash3(const uint8_t *p) { return ((p[0] << 16 | p[1] << 8 | p[2]) * 2654435761u) >> 20; }

}  // namespace

uint32_t luabin_base255(const uint8_t *d) { return d[0] + 255u * d[1] + 65025u * d[2] + 16581375u * d[3]; }

void luabin_put_base255(uint8_t *d, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    d[i] = static_cast<uint8_t>(v % 255);
    v /= 255;
  }
}

uint8_t luabin_xor(const uint8_t *p, size_t n) {
  uint8_t x = 0;
  for (size_t i = 0; i < n; ++i) x ^= p[i];
  return x;
}

bool luabin_key_valid(const char *key) {
  if (key == nullptr || strlen(key) != LUABIN_KEY_LEN) return false;
  for (const char *c = key; *c; ++c)
    if (*c < 0x20 || *c > 0x7e) return false;
  return true;
}

std::vector<uint8_t> luabin_pack(const uint8_t *src, size_t n) {
  std::vector<uint8_t> out(9);
  size_t cword_pos = out.size();
  out.resize(out.size() + 4);
  uint32_t cword = 1u << 31;
  std::vector<int64_t> head(4096, -1);
  size_t i = 0;
  while (i < n) {
    if (cword & 1) {
      Put32(out.data() + cword_pos, (cword >> 1) | (1u << 31));
      cword_pos = out.size();
      out.resize(out.size() + 4);
      cword = 1u << 31;
    }
    size_t len = 0;
    int64_t cand = -1;
    if (i + kTailLiterals + 3 <= n) {
      uint32_t h = Hash3(src + i);
      cand = head[h];
      head[h] = static_cast<int64_t>(i);
      if (cand >= 0 && i - static_cast<size_t>(cand) <= kMaxOffset) {
        size_t limit = std::min(kMaxMatch, n - kTailLiterals - i);
        while (len < limit && src[static_cast<size_t>(cand) + len] == src[i + len]) ++len;
      }
    }
    if (len >= 3) {
      PutMatch(&out, static_cast<uint32_t>(i - static_cast<size_t>(cand)), len);
      cword = (cword >> 1) | (1u << 31);
      i += len;
    } else {
      out.push_back(src[i++]);
      cword >>= 1;
    }
  }
  while ((cword & 1) != 1) cword >>= 1;
  Put32(out.data() + cword_pos, (cword >> 1) | (1u << 31));

  bool packed = out.size() < 9 + n;
  if (!packed) {
    out.assign(9, 0);
    out.insert(out.end(), src, src + n);
  }
  out[0] = static_cast<uint8_t>((packed ? 1 : 0) | 2 | 3 << 2 | 1 << 6);
  Put32(out.data() + 1, static_cast<uint32_t>(out.size()));
  Put32(out.data() + 5, static_cast<uint32_t>(n));
  return out;
}

bool luabin_unpack(const uint8_t *p, size_t len, std::vector<uint8_t> *out) {
  if (len < 3) return false;
  size_t header = (p[0] & 2) ? 9 : 3;
  if (len < header) return false;
  uint32_t size = header == 9 ? Read32(p + 5) : p[2];
  if (size == 0 || size > kUnpackedMax) return false;
  out->clear();
  if ((p[0] & 1) == 0) {
    if (len - header < size) return false;
    out->assign(p + header, p + header + size);
    return true;
  }
  out->reserve(size);
  size_t s = header;
  uint32_t cword = 1;
  while (out->size() < size) {
    if (cword == 1) {
      if (len - s < 4) return false;
      cword = Read32(p + s) | (1u << 31);
      s += 4;
    }
    bool match = cword & 1;
    cword >>= 1;
    if (!match) {
      if (s >= len) return false;
      out->push_back(p[s++]);
      continue;
    }
    uint8_t b[4] = {0, 0, 0, 0};
    memcpy(b, p + s, std::min<size_t>(4, len - s));
    uint32_t fetch = Read32(b);
    uint32_t offset;
    size_t mlen, used;
    if ((fetch & 3) == 0) {
      offset = (fetch & 0xff) >> 2, mlen = 3, used = 1;
    } else if ((fetch & 2) == 0) {
      offset = (fetch & 0xffff) >> 2, mlen = 3, used = 2;
    } else if ((fetch & 1) == 0) {
      offset = (fetch & 0xffff) >> 6, mlen = ((fetch >> 2) & 15) + 3, used = 2;
    } else if ((fetch & 127) != 3) {
      offset = (fetch >> 7) & 0x1ffff, mlen = ((fetch >> 2) & 0x1f) + 2, used = 3;
    } else {
      offset = fetch >> 15, mlen = ((fetch >> 7) & 255) + 3, used = 4;
    }
    if (len - s < used || offset == 0 || offset > out->size() || size - out->size() < mlen) return false;
    s += used;
    size_t from = out->size() - offset;
    for (size_t k = 0; k < mlen; ++k) out->push_back((*out)[from + k]);
  }
  return true;
}

std::vector<uint8_t> luabin_encode_block(const uint8_t *plain, size_t len, const char *key) {
  std::vector<uint8_t> packet = luabin_pack(plain, len);
  size_t m = packet.size();
  size_t k = (m + 3) / 4 + 1;
  std::vector<uint32_t> words(k, 0);
  for (size_t i = 0; i < m; ++i) words[i / 4] |= static_cast<uint32_t>(packet[i]) << (8 * (i % 4));
  words[k - 1] = static_cast<uint32_t>(m);
  uint32_t kk[4];
  Key128(key, kk);
  Encipher(words.data(), static_cast<uint32_t>(k), kk);
  std::vector<uint8_t> out(4 * k);
  for (size_t i = 0; i < k; ++i) Put32(out.data() + 4 * i, words[i]);
  return out;
}

bool luabin_decode_block(const uint8_t *data, size_t len, const char *key, std::vector<uint8_t> *out) {
  if (len == 0) return false;
  size_t k = (len + 3) / 4;
  std::vector<uint32_t> words(k, 0);
  for (size_t i = 0; i < len; ++i) words[i / 4] |= static_cast<uint32_t>(data[i]) << (8 * (i % 4));
  if (k >= 2) {
    uint32_t kk[4];
    Key128(key, kk);
    Decipher(words.data(), static_cast<uint32_t>(k), kk);
  }
  int64_t m = words[k - 1];
  if (m <= 0 || m < static_cast<int64_t>(4 * k) - 7 || m > static_cast<int64_t>(4 * k) - 4) return false;
  std::vector<uint8_t> plain(static_cast<size_t>(m));
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
  return luabin_unpack(plain.data(), plain.size(), out);
}

void luabin_tag(const char *key, const uint8_t counts[8], const uint8_t *rest, size_t rest_len,
                uint8_t tag[kLuabinTagLen]) {
  std::vector<uint8_t> msg(counts, counts + 8);
  msg.insert(msg.end(), rest, rest + rest_len);
  uint8_t mac[20];
  tovu_hmac_sha1(key, strlen(key), msg.data(), msg.size(), mac);
  memcpy(tag, mac, kLuabinTagLen);
}
