// The stateless functions of the tovu module: digests, base64, unique ids
// and the two clocks. Hex output is lower case.
//
// Unique ids keep their 12-byte shape (seconds first, so they still sort by
// time) but the other 8 bytes come from the kernel's random source: an id
// made of host name, process id and a counter is easy to guess.
#include <string.h>
#include <sys/random.h>
#include <time.h>

#include <string>

#include "speech/src/tovu/tovu.h"
#include "speech/src/tovu/tovu_digest.h"
#include "speech/src/libs/olx_guard.h"

namespace {

// Turns Lua strings into digests, base64 text or ids and hands the result back as a Lua string,
// keeping no state between calls. The digest functions pass the bytes to the tovu_digest routines
// and mostly return through PushHex, while base64 is coded here on 24-bit groups that both
// directions share. Bad input is answered in two ways: some functions raise a Lua error for a
// wrong argument type, others return nil. The monotonic clock is also exported to C++ callers.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kBase64Max = 1023;

int PushNil(lua_State *L) {
  lua_pushnil(L);
  return 1;
}

int PushHex(lua_State *L, const uint8_t *d, size_t n) {
  std::string hex = tovu_hex(d, n);
  lua_pushlstring(L, hex.data(), hex.size());
  return 1;
}

int Md5(lua_State *L) {
  size_t len = 0;
  const char *s = luaL_checklstring(L, 1, &len);
  uint8_t d[16];
  tovu_md5(s, len, d);
  return PushHex(L, d, sizeof d);
}

// Returns the 16 raw bytes, which may include zeros, so the length is passed explicitly.
int Md5Bin(lua_State *L) {
  size_t len = 0;
  const char *s = luaL_checklstring(L, 1, &len);
  uint8_t d[16];
  tovu_md5(s, len, d);
  lua_pushlstring(L, reinterpret_cast<const char *>(d), sizeof d);
  return 1;
}

int Sha1(lua_State *L) {
  // Stricter than Md5: a number gives nil here, where luaL_checklstring would convert it.
  if (lua_type(L, 1) != LUA_TSTRING) return PushNil(L);
  size_t len = 0;
  const char *s = lua_tolstring(L, 1, &len);
  uint8_t d[20];
  tovu_sha1(s, len, d);
  return PushHex(L, d, sizeof d);
}

int HmacSha1(lua_State *L) {
  if (lua_type(L, 1) != LUA_TSTRING || lua_type(L, 2) != LUA_TSTRING) return PushNil(L);
  size_t klen = 0, dlen = 0;
  const char *key = lua_tolstring(L, 1, &klen);
  const char *data = lua_tolstring(L, 2, &dlen);
  uint8_t d[20];
  tovu_hmac_sha1(key, klen, data, dlen, d);
  return PushHex(L, d, sizeof d);
}

int EncodeBase64(lua_State *L) {
  size_t len = 0;
  const uint8_t *s = reinterpret_cast<const uint8_t *>(luaL_checklstring(L, 1, &len));
  // Output comes in fours, so 1020 characters is the real maximum. 765 input bytes give 1020 and
  // pass; 766 give 1024 and return nil.
  if ((len + 2) / 3 * 4 > kBase64Max) return PushNil(L);
  std::string out;
  out.reserve((len + 2) / 3 * 4);
  for (size_t i = 0; i < len; i += 3) {
    // Three bytes fill 24 bits from the top, and missing ones count as zero. "M" (0x4D) gives
    // 0x4D0000, whose sextets 19 and 16 are "TQ", followed by "==".
    uint32_t v = static_cast<uint32_t>(s[i]) << 16;
    if (i + 1 < len) v |= static_cast<uint32_t>(s[i + 1]) << 8;
    if (i + 2 < len) v |= s[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < len ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < len ? kAlphabet[v & 63] : '=';
  }
  lua_pushlstring(L, out.data(), out.size());
  return 1;
}

int Sextet(char c) {
  // strchr also finds the terminating NUL, so a zero character must be excluded first or it would
  // count as index 64.
  const char *p = c ? strchr(kAlphabet, c) : nullptr;
  return p ? static_cast<int>(p - kAlphabet) : -1;
}

// Groups of four alphabet characters, skipping everything else; "=" ends a
// group and the decoding. The whole decoded run is returned, zero bytes
// included.
int DecodeBase64(lua_State *L) {
  luaL_checkstring(L, 1);
  // The extra pads complete a last group that came without padding: "TQ" is read as "TQ==". The
  // conversion to std::string stops at the first zero byte of the input.
  std::string text = std::string(lua_tostring(L, 1)) + "====";
  std::string out;
  size_t pos = 0;
  bool done = false;
  while (!done && pos < text.size()) {
    int group[4];
    int n = 0;
    int pads = 0;
    while (n + pads < 4 && pos < text.size()) {
      char c = text[pos++];
      if (c == '=') {
        ++pads;
        continue;
      }
      int v = Sextet(c);
      if (v < 0) continue;
      if (pads) {  // a data character after "=" in the same group
        // The whole group is dropped, but bytes from earlier groups stay in the result.
        done = true;
        n = 0;
        break;
      }
      group[n++] = v;
    }
    if (done || n + pads < 4) break;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(group[i]) << (18 - 6 * i);
    // Each missing character costs one byte, and a lone character yields none. "TQ==" has n = 2
    // and v = 0x4D0000, so the single byte is 0x4D, "M".
    int bytes = n == 4 ? 3 : n == 3 ? 2 : n == 2 ? 1 : 0;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (16 - 8 * i));
    if (pads) done = true;
  }
  // Input that yields no bytes, the empty string included, gives nil and not an empty string.
  if (out.empty()) return PushNil(L);
  lua_pushlstring(L, out.data(), out.size());
  return 1;
}

int Uuid(lua_State *L) {
  uint8_t id[12];
  uint32_t secs = static_cast<uint32_t>(time(nullptr));
  // High byte first, so comparing the hex strings compares the seconds.
  for (int i = 0; i < 4; ++i) id[i] = static_cast<uint8_t>(secs >> (24 - 8 * i));
  size_t got = 0;
  while (got < 8) {
    // getrandom may deliver fewer bytes than asked, so the loop continues behind those it has; an
    // interrupted call is repeated and another error is raised to Lua.
    ssize_t n = getrandom(id + 4 + got, 8 - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
    else if (errno != EINTR) return luaL_error(L, "uuid: no random source");
  }
  return PushHex(L, id, sizeof id);
}

int Now(lua_State *L) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Cuts to whole milliseconds: 1999999 ns counts as 1 ms.
  long ms = ts.tv_nsec / 1000 / 1000;
  lua_pushnumber(L, static_cast<double>(ts.tv_sec) + (ms < 0 ? 0 : ms) / 1000.0);
  return 1;
}

int MonotonicTime(lua_State *L) {
  lua_pushnumber(L, tovu_monotonic());
  return 1;
}

}  // namespace

// Keeps the nanosecond part as a fraction. The starting point is arbitrary, so only differences
// between two readings mean something; setting the wall clock does not make it jump.
double tovu_monotonic() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

const luaL_Reg tovu_codec_funcs[] = {
    {"now", olx_guarded<Now>},
    {"monotonictime", olx_guarded<MonotonicTime>},
    {"md5", olx_guarded<Md5>},
    {"md5_bin", olx_guarded<Md5Bin>},
    {"sha1", olx_guarded<Sha1>},
    {"hmac_sha1", olx_guarded<HmacSha1>},
    {"encode_base64", olx_guarded<EncodeBase64>},
    {"decode_base64", olx_guarded<DecodeBase64>},
    {"uuid", olx_guarded<Uuid>},
    {nullptr, nullptr},
};
