// Script bundle reader. Layout: a 20-byte prehead stored complemented
// (header length and module count as base-255 numbers, an XOR check byte,
// and in the bytes the format leaves free the bundle's authentication tag),
// the header block (an encoded module table plus an XOR byte), then one
// encoded block per module (luabin_codec.h). Every count read from the file
// is checked against what is really there, and the tag is checked before
// anything of the bundle is decoded or run.
#include "speech/third/luabin/luabin.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "speech/src/libs/olx_log.h"
#include "speech/third/luabin/luabin_codec.h"

namespace {

const char kSource[] = "third/luabin/luabin";
constexpr size_t kNameMax = 26;
constexpr long kBundleMax = 64l << 20;

struct File {
  FILE *fp = nullptr;
  ~File() {
    if (fp) fclose(fp);
  }
};

bool ReadAll(FILE *fp, std::vector<uint8_t> *out) {
  uint8_t buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) {
    out->insert(out->end(), buf, buf + n);
    if (out->size() > static_cast<size_t>(kBundleMax)) return false;
  }
  return ferror(fp) == 0;
}

// The tag kept in prehead bytes 0-5 and 14-18 (after complementing).
bool TagMatches(const uint8_t pre[kLuabinPrehead], const std::vector<uint8_t> &rest, const char *key) {
  uint8_t tag[kLuabinTagLen];
  luabin_tag(key, pre + 6, rest.data(), rest.size(), tag);
  uint8_t stored[kLuabinTagLen];
  memcpy(stored, pre, 6);
  memcpy(stored + 6, pre + 14, 5);
  uint8_t diff = 0;
  for (size_t i = 0; i < kLuabinTagLen; ++i) diff |= static_cast<uint8_t>(tag[i] ^ stored[i]);
  return diff == 0;
}

}  // namespace

char *luabin_tolua(const char *bundle_path, const char *module_name, int *out_length) {
  return luabin_tolua_key(bundle_path, module_name, nullptr, out_length);
}

char *luabin_tolua_key(const char *bundle_path, const char *module_name, const char *key, int *out_length) {
  if (bundle_path == nullptr || module_name == nullptr || out_length == nullptr) return nullptr;
  if (key == nullptr) key = LUABIN_DEFAULT_KEY;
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
  uint8_t pre[kLuabinPrehead];
  if (fread(pre, 1, kLuabinPrehead, f.fp) != kLuabinPrehead) return nullptr;
  for (uint8_t &b : pre) b = static_cast<uint8_t>(~b);
  if (luabin_xor(pre, 19) != pre[19]) {
    olx_log(kSource, __LINE__, "luabin_tolua", " prehead bcc failed.");
    return nullptr;
  }
  uint32_t header_len = luabin_base255(pre + 6);
  uint32_t count = luabin_base255(pre + 10);
  if (header_len < 2 || header_len > kLuabinTableMax) return nullptr;
  std::vector<uint8_t> rest;  // everything after the prehead
  if (!ReadAll(f.fp, &rest) || rest.size() < header_len) return nullptr;
  const uint8_t *header = rest.data();
  uint8_t bcc = luabin_xor(header, header_len - 1);
  if (bcc != header[header_len - 1]) {
    olx_log(kSource, __LINE__, "luabin_tolua", " header bcc failed. bcc: %d", static_cast<int8_t>(bcc));
    return nullptr;
  }
  if (!TagMatches(pre, rest, key)) {
    olx_log(kSource, __LINE__, "luabin_tolua", " bundle tag check failed.");
    return nullptr;
  }
  std::vector<uint8_t> table;
  if (!luabin_decode_block(header, header_len - 1, key, &table)) {
    olx_log(kSource, __LINE__, "luabin_tolua", " decode header error.");
    return nullptr;
  }
  if (table.size() >= kLuabinTableMax) return nullptr;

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

    uint32_t size = luabin_base255(table.data() + field);
    uint32_t offset = luabin_base255(table.data() + field + 4);
    uint8_t check = table[field + 8];
    size_t avail = rest.size() - header_len;
    std::vector<uint8_t> chunk;
    bool ok = size > 0 && offset <= avail && size <= avail - offset &&
              luabin_xor(rest.data() + header_len + offset, size) == check &&
              luabin_decode_block(rest.data() + header_len + offset, size, key, &chunk);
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
