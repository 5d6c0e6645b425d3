// SHA-256 (FIPS 180-4).
#include "runtime/bsp_sha256.h"

#include <cstdio>
#include <cstring>

namespace {
// Computes SHA-256 over a memory block or a file fed in pieces of any size. Update gathers bytes
// in buf_ and passes each full 64 bytes to Block, which folds them into the eight words of h_;
// Final pads the message, appends its length and writes out h_. Final leaves the padding mixed
// into the state, so an object serves one message only.
const u32 kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline u32 Rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }
}  // namespace

BSP_Sha256::BSP_Sha256()
    : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}, buf_{} {}

void BSP_Sha256::Block(const u8* p) {
  u32 w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = (u32(p[4 * i]) << 24) | (u32(p[4 * i + 1]) << 16) | (u32(p[4 * i + 2]) << 8) | u32(p[4 * i + 3]);
  for (int i = 16; i < 64; ++i) {
    u32 s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    u32 s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // The rounds work on copies, because the old h_ must still be there to be added to the result at
  // the end.
  u32 a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
  for (int i = 0; i < 64; ++i) {
    u32 t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
    u32 t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
  h_[5] += f;
  h_[6] += g;
  h_[7] += h;
}

void BSP_Sha256::Update(const void* data, size_t len) {
  const u8* p = static_cast<const u8*>(data);
  total_ += len;
  while (len > 0) {
    // Takes what fits in the block: with used_ 60 and len 10, n is 4, Block runs, and the next
    // pass stores the other 6 bytes.
    size_t n = 64 - used_ < len ? 64 - used_ : len;
    std::memcpy(buf_ + used_, p, n);
    used_ += n;
    p += n;
    len -= n;
    if (used_ == 64) {
      Block(buf_);
      used_ = 0;
    }
  }
}

void BSP_Sha256::Final(u8 digest[32]) {
  // Taken before the padding, since Update also adds the padding bytes to total_.
  u64 bits = total_ * 8;
  // A 3-byte message gets 0x80, then 52 zeros up to 56, then the 8 length bytes that complete the
  // block. After 60 bytes the zeros first fill that block and then run to 56 in a new one.
  u8 pad = 0x80;
  Update(&pad, 1);
  u8 zero = 0;
  while (used_ != 56) Update(&zero, 1);
  u8 len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<u8>(bits >> (56 - 8 * i));
  Update(len, 8);
  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<u8>(h_[i] >> 24);
    digest[4 * i + 1] = static_cast<u8>(h_[i] >> 16);
    digest[4 * i + 2] = static_cast<u8>(h_[i] >> 8);
    digest[4 * i + 3] = static_cast<u8>(h_[i]);
  }
}

namespace {
std::string Hex(const u8 d[32]) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) {
    s += kHex[d[i] >> 4];
    s += kHex[d[i] & 15];
  }
  return s;
}
}  // namespace

std::string BSP_Sha256Hex(const void* data, size_t len) {
  BSP_Sha256 h;
  h.Update(data, len);
  u8 d[32];
  h.Final(d);
  return Hex(d);
}

bool BSP_Sha256File(const std::string& hostPath, std::string* hex) {
  FILE* f = std::fopen(hostPath.c_str(), "rb");
  if (f == nullptr) return false;
  BSP_Sha256 h;
  u8 buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) h.Update(buf, n);
  // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart, so
  // a partly read file yields no digest.
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) return false;
  u8 d[32];
  h.Final(d);
  if (hex) *hex = Hex(d);
  return true;
}
