// Bundle writer: module table and blocks encoded with the shared codec, the
// authentication tag in the prehead's free bytes, the prehead complemented.
#include "speech/third/luabin/luabin_writer.h"

#include <stdint.h>
#include <string.h>

#include "speech/third/luabin/luabin_codec.h"

namespace {

// The reader takes names of up to 26 characters and also tries them with "/init" added, so the
// longest entry it can look up is 26 + 5 = 31.
constexpr size_t kPathMax = 31;

void Append(std::string *s, const std::vector<uint8_t> &bytes) {
  s->append(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

void AppendBase255(std::string *s, uint32_t v) {
  uint8_t d[4];
  luabin_put_base255(d, v);
  s->append(reinterpret_cast<const char *>(d), 4);
}

const uint8_t *Bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

}  // namespace

bool luabin_build(const std::vector<luabin_module> &modules, const char *key, std::string *out,
                  std::string *error) {
  if (!luabin_key_valid(key)) {
    *error = "the bundle key must be 32 printable characters";
    return false;
  }
  std::string table, blocks;
  for (const luabin_module &m : modules) {
    // The reader ends an entry's name at the first "=", so a path holding one would be cut short
    // there.
    if (m.first.empty() || m.first.size() > kPathMax || m.first.find('=') != std::string::npos) {
      *error = "bad module path: " + m.first;
      return false;
    }
    if (m.second.empty()) {
      *error = "empty module: " + m.first;
      return false;
    }
    std::vector<uint8_t> block = luabin_encode_block(Bytes(m.second), m.second.size(), key);
    table += m.first + "=";
    AppendBase255(&table, static_cast<uint32_t>(block.size()));
    // The offset counts from the end of the header and is taken before the block is appended, so
    // the first module gets 0.
    AppendBase255(&table, static_cast<uint32_t>(blocks.size()));
    table += static_cast<char>(luabin_xor(block.data(), block.size()));
    // Fills the entry to the 10 bytes the reader steps over after "=": 4 + 4 + 1 + 1.
    table += '\0';
    Append(&blocks, block);
  }
  if (table.empty() || table.size() >= kLuabinTableMax) {
    *error = table.empty() ? "no modules" : "the module table does not fit 4096 bytes";
    return false;
  }
  std::string header;
  Append(&header, luabin_encode_block(Bytes(table), table.size(), key));
  header += static_cast<char>(luabin_xor(Bytes(header), header.size()));
  // Encoding can outgrow the table: 4090 bytes that do not pack make a 4099-byte packet, 4104
  // enciphered bytes and, with the XOR byte, 4105.
  if (header.size() > kLuabinTableMax) {
    *error = "the module table does not fit 4096 bytes";
    return false;
  }
  std::string rest = header + blocks;

  uint8_t pre[kLuabinPrehead] = {0};
  luabin_put_base255(pre + 6, static_cast<uint32_t>(header.size()));
  luabin_put_base255(pre + 10, static_cast<uint32_t>(modules.size()));
  uint8_t tag[kLuabinTagLen];
  luabin_tag(key, pre + 6, Bytes(rest), rest.size(), tag);
  memcpy(pre, tag, 6);
  memcpy(pre + 14, tag + 6, 5);
  // The check byte covers the tag, so it follows both copies; complementing comes last because the
  // reader undoes it first.
  pre[19] = luabin_xor(pre, 19);
  for (uint8_t &b : pre) b = static_cast<uint8_t>(~b);
  out->assign(reinterpret_cast<const char *>(pre), kLuabinPrehead);
  *out += rest;
  return true;
}
