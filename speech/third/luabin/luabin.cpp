// Script bundle reader. Layout: a 20-byte prehead stored complemented
// (header length and module count as base-255 numbers, an XOR check byte),
// the header block (an encoded module table plus an XOR byte), then one
// encoded block per module. An encoded block is XXTEA-enciphered under the
// bundle key, its last word giving the plain length; the plain is one packet
// whose first byte says stored or packed and whether a 3- or 9-byte header
// carries its sizes. This reader accepts stored packets, the form the
// project's bundle writer produces; a packed packet makes the block invalid.
// Every count read from the file is checked against what is really there.
#include "speech/third/luabin/luabin.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "speech/src/libs/olx_log.h"

namespace {

const char kSource[] = "third/luabin/luabin";
constexpr size_t kPrehead = 20;
constexpr size_t kTableMax = 4096;
constexpr size_t kNameMax = 26;
constexpr uint32_t kBlockMax = 16u << 20;  // no script module comes near this

uint32_t Base255(const uint8_t *d) {
  return d[0] + 255u * d[1] + 65025u * d[2] + 16581375u * d[3];
}

uint8_t XorOf(const uint8_t *p, size_t n) {
  uint8_t x = 0;
  for (size_t i = 0; i < n; ++i) x ^= p[i];
  return x;
}

void LoadKey(uint32_t key[4]) {
  static const char kKey[] = ORLIX_LUABIN_KEY;
  static_assert(sizeof kKey > 16, "the bundle key needs at least 16 characters");
  for (int i = 0; i < 4; ++i)
    key[i] = static_cast<uint32_t>(static_cast<uint8_t>(kKey[4 * i])) |
             static_cast<uint32_t>(static_cast<uint8_t>(kKey[4 * i + 1])) << 8 |
             static_cast<uint32_t>(static_cast<uint8_t>(kKey[4 * i + 2])) << 16 |
             static_cast<uint32_t>(static_cast<uint8_t>(kKey[4 * i + 3])) << 24;
}

// XXTEA (Corrected Block TEA) deciphering of n >= 2 words.
void Decipher(uint32_t *v, uint32_t n, const uint32_t key[4]) {
  const uint32_t delta = 0x9e3779b9u;
  uint32_t rounds = 6 + 52 / n;
  uint32_t sum = rounds * delta;
  uint32_t y = v[0], z;
  while (rounds-- > 0) {
    uint32_t e = (sum >> 2) & 3;
    uint32_t p;
    for (p = n - 1; p > 0; --p) {
      z = v[p - 1];
      v[p] -= (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
      y = v[p];
    }
    z = v[n - 1];
    v[0] -= (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
    y = v[0];
    sum -= delta;
  }
}

// Decodes one encoded block into its chunk bytes; false when it is invalid.
bool DecodeBlock(const uint8_t *data, size_t len, std::vector<uint8_t> *out) {
  if (len == 0) return false;
  size_t k = (len + 3) / 4;
  std::vector<uint32_t> words(k, 0);
  for (size_t i = 0; i < len; ++i) words[i / 4] |= static_cast<uint32_t>(data[i]) << (8 * (i % 4));
  if (k >= 2) {
    uint32_t key[4];
    LoadKey(key);
    Decipher(words.data(), static_cast<uint32_t>(k), key);
  }
  int64_t m = words[k - 1];
  if (m < static_cast<int64_t>(4 * k) - 7 || m > static_cast<int64_t>(4 * k) - 4 || m <= 0) return false;
  std::vector<uint8_t> plain(static_cast<size_t>(m));
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));

  uint8_t flags = plain[0];
  size_t header = (flags & 2) ? 9 : 3;
  if (plain.size() < header) return false;
  uint32_t size = 0;
  if (header == 9)
    size = plain[5] | plain[6] << 8 | plain[7] << 16 | static_cast<uint32_t>(plain[8]) << 24;
  else
    size = plain[2];
  if (size == 0 || size > kBlockMax || static_cast<int32_t>(size) <= 0) return false;
  if (flags & 1) return false;  // packed packets are not produced by our writer
  if (plain.size() - header < size) return false;
  out->assign(plain.begin() + static_cast<std::ptrdiff_t>(header),
              plain.begin() + static_cast<std::ptrdiff_t>(header + size));
  return true;
}

struct File {
  FILE *fp = nullptr;
  ~File() {
    if (fp) fclose(fp);
  }
};

}  // namespace

char *luabin_tolua(const char *bundle_path, const char *module_name, int *out_length) {
  if (bundle_path == nullptr || module_name == nullptr || out_length == nullptr) return nullptr;
  if (strlen(module_name) > kNameMax) return nullptr;
  std::string path = module_name;
  for (char &c : path)
    if (c == '.') c = '/';
  std::string init_path = path + "/init";

  File f;
  f.fp = fopen(bundle_path, "rb");
  if (f.fp == nullptr) {
    olx_log(kSource, __LINE__, "luabin_tolua", " open file %s failed.", bundle_path);
    return nullptr;
  }
  uint8_t pre[kPrehead];
  if (fread(pre, 1, kPrehead, f.fp) != kPrehead) return nullptr;
  for (uint8_t &b : pre) b = static_cast<uint8_t>(~b);
  if (XorOf(pre, 19) != pre[19]) {
    olx_log(kSource, __LINE__, "luabin_tolua", " prehead bcc failed.");
    return nullptr;
  }
  uint32_t header_len = Base255(pre + 6);
  uint32_t count = Base255(pre + 10);
  if (header_len < 2 || header_len > kTableMax) return nullptr;
  std::vector<uint8_t> header(header_len);
  if (fread(header.data(), 1, header_len, f.fp) != header_len) return nullptr;
  uint8_t bcc = XorOf(header.data(), header_len - 1);
  if (bcc != header[header_len - 1]) {
    olx_log(kSource, __LINE__, "luabin_tolua", " header bcc failed. bcc: %d", static_cast<int8_t>(bcc));
    return nullptr;
  }
  std::vector<uint8_t> table;
  if (!DecodeBlock(header.data(), header_len - 1, &table)) {
    olx_log(kSource, __LINE__, "luabin_tolua", " decode header error.");
    return nullptr;
  }
  if (table.size() >= kTableMax) return nullptr;

  size_t pos = 0;
  for (uint32_t i = 0; i < count && pos < table.size(); ++i) {
    const uint8_t *start = table.data() + pos;
    const uint8_t *eq = static_cast<const uint8_t *>(memchr(start, '=', table.size() - pos));
    if (eq == nullptr) break;
    size_t name_len = static_cast<size_t>(eq - start);
    size_t field = static_cast<size_t>(eq - table.data()) + 1;
    if (table.size() - field < 10) break;  // an entry cut short ends the walk
    std::string entry(reinterpret_cast<const char *>(start), name_len);
    pos = field + 10;
    if (entry != path && entry != init_path) continue;

    uint32_t size = Base255(table.data() + field);
    uint32_t offset = Base255(table.data() + field + 4);
    uint8_t check = table[field + 8];
    std::vector<uint8_t> block(size);
    std::vector<uint8_t> chunk;
    bool ok = size > 0 && size <= kBlockMax &&
              fseek(f.fp, static_cast<long>(kPrehead + header_len + offset), SEEK_SET) == 0 &&
              fread(block.data(), 1, size, f.fp) == size && XorOf(block.data(), size) == check &&
              DecodeBlock(block.data(), size, &chunk);
    if (!ok) {
      olx_log(kSource, __LINE__, "luabin_tolua", " get data error.");
      return nullptr;
    }
    char *bytes = static_cast<char *>(malloc(chunk.size()));
    if (bytes == nullptr) return nullptr;
    memcpy(bytes, chunk.data(), chunk.size());
    *out_length = static_cast<int>(chunk.size());
    return bytes;
  }
  return nullptr;
}
