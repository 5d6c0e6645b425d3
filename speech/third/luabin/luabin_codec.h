/* The pieces of the script bundle format shared by the reader and the
 * project's bundle writer: base-255 numbers, XOR checks, the bundle key,
 * XXTEA blocks carrying their plain length, the packets of the bundle's
 * compression (QuickLZ 1.5, level 3) and the bundle's authentication tag. */
#ifndef LUABIN_CODEC_H
#define LUABIN_CODEC_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

/* The default bundle key: 32 printable characters. The engine configuration
 * may name another ("luabinKey"); the bundle writer takes it with -k. */
#define LUABIN_DEFAULT_KEY "q7Rv2LmX9cTa4WpZ8nKd3HfJ6sYb1GeU"
#define LUABIN_KEY_LEN 32

constexpr size_t kLuabinPrehead = 20;
constexpr size_t kLuabinTableMax = 4096;
constexpr size_t kLuabinTagLen = 11;  /* prehead bytes 0-5 and 14-18 */

uint32_t luabin_base255(const uint8_t *d);
void luabin_put_base255(uint8_t *d, uint32_t v); /* v below 255^4 */
uint8_t luabin_xor(const uint8_t *p, size_t n);

/* True for a usable key: exactly 32 printable ASCII characters. */
bool luabin_key_valid(const char *key);

/* An encoded block: the plain bytes packed as one packet, followed by
 * XXTEA under the key's first 16 bytes. Decoding fails (false) on any
 * inconsistency: length word, packet header, sizes, match offsets. */
std::vector<uint8_t> luabin_encode_block(const uint8_t *plain, size_t len, const char *key);
bool luabin_decode_block(const uint8_t *data, size_t len, const char *key, std::vector<uint8_t> *out);

/* One packet of the compression format (level 3, 9-byte header); stored
 * instead of packed when packing would not make it smaller. */
std::vector<uint8_t> luabin_pack(const uint8_t *src, size_t len);
bool luabin_unpack(const uint8_t *packet, size_t len, std::vector<uint8_t> *out);

/* The authentication tag of a bundle: the first 11 bytes of HMAC-SHA1
 * under the whole key over the plain prehead bytes 6-13 (header length and
 * module count) and every byte from file position 20 to the end. */
void luabin_tag(const char *key, const uint8_t counts[8], const uint8_t *rest, size_t rest_len,
                uint8_t tag[kLuabinTagLen]);

#endif /* LUABIN_CODEC_H */
