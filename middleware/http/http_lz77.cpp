// LZ77 codec of the HTTP module (format in http_lz77.h).
//
// The compressor finds matches through hash chains over the first four bytes
// of every position: one head per hash value and, per position, a link to the
// previous position with the same hash. The links live in a ring larger than
// the window, so the working memory is fixed whatever the input size.
#include "middleware/http/http_lz77.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr u32 kHashBits = 16;
constexpr u32 kHashSize = 1u << kHashBits;
constexpr u32 kRingSize = 1u << 17;  // above the window: a live link is never overwritten
constexpr u32 kRingMask = kRingSize - 1;
constexpr u32 kMaxCandidates = 4096;
constexpr u32 kTailLiterals = 3;
static_assert(kRingSize > HTTP_LZ77_WINDOW, "links within the window must survive");

u32 Hash4(const u8* p) {
  u32 v = static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
          static_cast<u32>(p[3]) << 24;
  return (v * 2654435761u) >> (32 - kHashBits);
}

// A match of this length and offset is worth coding: it must come out
// shorter than the bytes it replaces.
bool Codable(u32 len, u32 off) {
  if (len >= 8) return true;
  if (len < HTTP_LZ77_MIN_MATCH) return false;
  return static_cast<u64>(off) < (1ull << (7 * (len - 3)));
}

// Bounded writer over the caller's buffer.
struct Writer {
  u8* p;
  u32 cap;
  u32 len = 0;

  bool Put(u8 b) {
    if (len >= cap) return false;
    p[len++] = b;
    return true;
  }
  // 7-bit groups, most significant first, top bit on all but the last.
  bool PutNumber(u32 v) {
    int groups = 1;
    while (groups < 5 && (v >> (7 * groups)) != 0) ++groups;
    for (int i = groups - 1; i >= 0; --i) {
      u8 b = static_cast<u8>((v >> (7 * i)) & 0x7F);
      if (!Put(i != 0 ? static_cast<u8>(b | 0x80) : b)) return false;
    }
    return true;
  }
};

// The least frequent byte value, the lowest on a tie.
u8 PickMarker(const u8* in, u32 n) {
  u32 counts[256] = {0};
  for (u32 i = 0; i < n; ++i) counts[in[i]]++;
  u32 best = 0;
  for (u32 v = 1; v < 256; ++v) {
    if (counts[v] < counts[best]) best = v;
  }
  return static_cast<u8>(best);
}

class MatchFinder {
 public:
  bool Init() {
    m_head.reset(new (std::nothrow) u32[kHashSize]);
    m_link.reset(new (std::nothrow) u32[kRingSize]);
    if (!m_head || !m_link) return false;
    memset(m_head.get(), 0, kHashSize * sizeof(u32));  // 0: no position (entries hold position + 1)
    return true;
  }

  // Records position pos (which has at least four bytes after it).
  void Insert(const u8* in, u32 pos) {
    u32 h = Hash4(in + pos);
    m_link[pos & kRingMask] = m_head[h];
    m_head[h] = pos + 1;
  }

  // Longest codable match for in[pos..pos+maxLen), maxLen >= 4; length 0 for
  // none. Every position before pos has been inserted.
  void Find(const u8* in, u32 pos, u32 maxLen, u32* pulLen, u32* pulOff) const {
    u32 bestLen = 0, bestOff = 0;
    const u8* cur = in + pos;
    u32 entry = m_head[Hash4(cur)];
    for (u32 steps = 0; entry != 0 && steps < kMaxCandidates; ++steps) {
      u32 cand = entry - 1;
      u32 off = pos - cand;
      if (off > HTTP_LZ77_WINDOW) break;
      const u8* ref = in + cand;
      if (ref[bestLen] == cur[bestLen]) {
        u32 len = 0;
        while (len < maxLen && ref[len] == cur[len]) ++len;
        if (len > bestLen && Codable(len, off)) {
          bestLen = len;
          bestOff = off;
          if (len == maxLen) break;
        }
      }
      entry = m_link[cand & kRingMask];
    }
    *pulLen = bestLen;
    *pulOff = bestOff;
  }

 private:
  std::unique_ptr<u32[]> m_head;
  std::unique_ptr<u32[]> m_link;
};

// Reads one number; false when truncated or wider than 32 bits.
bool GetNumber(const u8* in, u32 n, u32* pos, u32* value) {
  u32 v = 0;
  for (;;) {
    if (*pos >= n) return false;
    u8 b = in[(*pos)++];
    if (v > (0xFFFFFFFFu >> 7)) return false;
    v = (v << 7) | (b & 0x7Fu);
    if ((b & 0x80) == 0) break;
  }
  *value = v;
  return true;
}

}  // namespace

u32 HTTP_Lz77CompressBound(u32 ulInSize) {
  u64 bound = 1ull + ulInSize + ulInSize / 256;
  return bound > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(bound);
}

u32 HTTP_Lz77Compress(const u8* pucIn, u32 ulInSize, u8* pucOut, u32 ulOutSize, u32* pulOutLen) {
  if (pulOutLen == nullptr) return HTTP_LZ77_ERR_ARG;
  *pulOutLen = 0;
  if (ulInSize == 0) return HTTP_LZ77_OK;
  if (pucIn == nullptr || (pucOut == nullptr && ulOutSize != 0)) return HTTP_LZ77_ERR_ARG;

  const u8 marker = PickMarker(pucIn, ulInSize);
  Writer w{pucOut, ulOutSize};
  if (!w.Put(marker)) return HTTP_LZ77_ERR_SPACE;

  // Positions before this one may start a match; the tail stays literal.
  const u32 matchEnd = ulInSize > kTailLiterals ? ulInSize - kTailLiterals : 0;
  MatchFinder finder;
  const bool search = matchEnd >= HTTP_LZ77_MIN_MATCH;
  if (search && !finder.Init()) return HTTP_LZ77_ERR_SPACE;
  // Hashing reads four bytes, so only positions with four bytes left are recorded.
  auto record = [&](u32 p) {
    if (search && ulInSize - p >= 4) finder.Insert(pucIn, p);
  };

  u32 pos = 0;
  while (pos < ulInSize) {
    u32 len = 0, off = 0;
    if (search && pos + HTTP_LZ77_MIN_MATCH <= matchEnd) finder.Find(pucIn, pos, matchEnd - pos, &len, &off);
    if (len != 0) {
      if (!w.Put(marker) || !w.PutNumber(len) || !w.PutNumber(off)) return HTTP_LZ77_ERR_SPACE;
      for (u32 i = 0; i < len; ++i) record(pos + i);
      pos += len;
      continue;
    }
    u8 b = pucIn[pos];
    if (!w.Put(b) || (b == marker && !w.Put(0))) return HTTP_LZ77_ERR_SPACE;
    record(pos);
    ++pos;
  }
  *pulOutLen = w.len;
  return HTTP_LZ77_OK;
}

u32 HTTP_Lz77Decompress(const u8* pucIn, u32 ulInSize, u8* pucOut, u32 ulOutSize, u32* pulOutLen) {
  if (pulOutLen == nullptr) return HTTP_LZ77_ERR_ARG;
  *pulOutLen = 0;
  if (ulInSize == 0) return HTTP_LZ77_OK;
  if (pucIn == nullptr) return HTTP_LZ77_ERR_ARG;

  const u8 marker = pucIn[0];
  u32 in = 1;
  u32 out = 0;
  while (in < ulInSize) {
    u8 b = pucIn[in++];
    if (b != marker) {
      if (out >= ulOutSize) return HTTP_LZ77_ERR_SPACE;
      if (pucOut != nullptr) pucOut[out] = b;
      ++out;
      continue;
    }
    if (in >= ulInSize) return HTTP_LZ77_ERR_DATA;
    if (pucIn[in] == 0) {  // a literal marker byte
      ++in;
      if (out >= ulOutSize) return HTTP_LZ77_ERR_SPACE;
      if (pucOut != nullptr) pucOut[out] = marker;
      ++out;
      continue;
    }
    u32 len = 0, off = 0;
    if (!GetNumber(pucIn, ulInSize, &in, &len) || !GetNumber(pucIn, ulInSize, &in, &off)) return HTTP_LZ77_ERR_DATA;
    if (len < HTTP_LZ77_MIN_MATCH || off == 0 || off > HTTP_LZ77_WINDOW || off > out) return HTTP_LZ77_ERR_DATA;
    if (len > ulOutSize - out) return HTTP_LZ77_ERR_SPACE;
    if (pucOut != nullptr) {
      u8* dst = pucOut + out;
      const u8* src = dst - off;
      if (off >= len) {
        memcpy(dst, src, len);
      } else {
        for (u32 i = 0; i < len; ++i) dst[i] = src[i];  // overlapping: repeats the last off bytes
      }
    }
    out += len;
  }
  *pulOutLen = out;
  return HTTP_LZ77_OK;
}
