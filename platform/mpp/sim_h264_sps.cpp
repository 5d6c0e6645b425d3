#include "platform/mpp/sim_h264_sps.h"

#include <cstddef>

namespace {

using Bytes = std::vector<uint8_t>;

// Bit reader over an RBSP (emulation-prevention bytes removed).
struct BitReader {
  const Bytes& b;
  size_t pos = 0;
  uint32_t Bit() {
    const uint32_t v = (pos / 8 < b.size()) ? (b[pos / 8] >> (7 - pos % 8)) & 1 : 0;
    ++pos;
    return v;
  }
  uint32_t Bits(int n) {
    uint32_t v = 0;
    while (n-- > 0) v = (v << 1) | Bit();
    return v;
  }
  uint32_t Ue() {
    int zeros = 0;
    while (Bit() == 0 && zeros < 32) ++zeros;
    return ((1u << zeros) - 1) + Bits(zeros);
  }
};

Bytes Unescape(const Bytes& nal) {
  Bytes out;
  for (size_t i = 0; i < nal.size(); ++i) {
    const size_t n = out.size();
    if (nal[i] == 3 && n >= 2 && out[n - 1] == 0 && out[n - 2] == 0) continue;
    out.push_back(nal[i]);
  }
  return out;
}

Bytes Escape(const Bytes& rbsp) {
  Bytes out;
  int zeros = 0;
  for (uint8_t c : rbsp) {
    if (zeros >= 2 && c <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(c);
    zeros = (c == 0) ? zeros + 1 : 0;
  }
  return out;
}

}  // namespace

Bytes SIM_H264CompactSps(const Bytes& sps) {
  const Bytes rbsp = Unescape(sps);
  BitReader r{rbsp};
  r.Bits(8);  // NAL header
  const uint32_t profile = r.Bits(8);
  r.Bits(16);  // constraint flags, level
  r.Ue();      // sps id
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44) {
    if (r.Ue() == 3) r.Bit();  // chroma format, separate planes
    r.Ue();                    // luma bit depth
    r.Ue();                    // chroma bit depth
    r.Bit();                   // transform bypass
    if (r.Bit()) return sps;   // scaling matrices: leave as it is
  }
  r.Ue();  // log2_max_frame_num_minus4
  const uint32_t poc = r.Ue();
  if (poc == 0) {
    r.Ue();
  } else if (poc == 1) {
    r.Bit();
    r.Ue();
    r.Ue();
    for (uint32_t n = r.Ue(); n > 0 && r.pos < rbsp.size() * 8; --n) r.Ue();
  }
  r.Ue();  // max reference frames
  r.Bit();
  r.Ue();  // width in macroblocks
  r.Ue();  // height in map units
  if (!r.Bit()) r.Bit();  // frame_mbs_only, mb_adaptive
  r.Bit();                // direct_8x8_inference
  if (r.Bit()) {          // cropping
    r.Ue();
    r.Ue();
    r.Ue();
    r.Ue();
  }
  const size_t vuiFlag = r.pos;
  if (vuiFlag >= rbsp.size() * 8) return sps;
  // The bits before the VUI flag, then the flag cleared, the stop bit and
  // byte alignment.
  Bytes out((vuiFlag + 2 + 7) / 8, 0);
  for (size_t i = 0; i < vuiFlag; ++i)
    if ((rbsp[i / 8] >> (7 - i % 8)) & 1) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  const size_t stop = vuiFlag + 1;
  out[stop / 8] |= static_cast<uint8_t>(0x80 >> (stop % 8));
  return Escape(out);
}
