// Parameter kind texts and the 12-byte HTK header.
#include "qsk/vite/parm/qsk_htk_hdr.h"

#include <cstring>

namespace {

// Converts parameter kinds between text and code, and reads, writes and prints the 12-byte header.
// The table is indexed by base kind, so its order has to match the enum that starts at
// QSK_WAVEFORM. Qualifiers are separate bits above the base and are combined with it by OR.
const char *const kBaseNames[] = {"WAVEFORM", "LPC",      "LPREFC", "LPCEPSTRA", "LPDELCEP", "IREFC", "MFCC",
                                  "FBANK",    "MELSPEC",  "USER",   "DISCRETE",  "PLP",      "FDLP"};
constexpr int kNumBase = sizeof kBaseNames / sizeof kBaseNames[0];

// Bit of a qualifier letter; 0 for F (accepted, no effect); -1 unknown.
int QualifierBit(char c) {
  switch (c) {
    case 'E': return QSK_HASENERGY;
    case 'N': return QSK_HASNULLE;
    case 'D': return QSK_HASDELTA;
    case 'A': return QSK_HASACCS;
    case 'C': return QSK_HASCOMPX;
    case 'Z': return QSK_HASZEROM;
    case 'K': return QSK_HASCRCC;
    case '0': return QSK_HASZEROC;
    case 'V': return QSK_HASVQ;
    case 'T': return QSK_HASTHIRD;
    case 'F': return 0;
    default: return -1;
  }
}

void PutBE32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

}  // namespace

int qsk_parmkind_from_string(unsigned short *kind, const char *text, int len) {
  if (!text || len <= 0) return -1;
  int bits = 0;
  // Strips qualifiers from the right and always leaves at least one character for the base name.
  // "PLP_0_D_A_T" collects 0x8000, 0x200, 0x100 and 0x2000, leaves "PLP" (11) and gives 0xa30b.
  while (len > 2 && text[len - 2] == '_') {
    int b = QualifierBit(text[len - 1]);
    if (b < 0) return -1;
    bits |= b;
    len -= 2;
  }
  for (int i = 0; i < kNumBase; ++i) {
    // The lengths are compared as well, so "LPC" does not match the start of "LPCEPSTRA".
    if (static_cast<int>(std::strlen(kBaseNames[i])) == len && std::memcmp(kBaseNames[i], text, len) == 0) {
      // LPDELCEP is stored as LPCEPSTRA with the delta bit, 3 | 0x100 = 0x103, so it prints as
      // "LPCEPSTRA_D".
      int code = i == QSK_LPDELCEP ? (QSK_LPCEPSTRA | QSK_HASDELTA) : i;
      *kind = static_cast<unsigned short>(code | bits);
      return 0;
    }
  }
  return -1;
}

int qsk_base_parmkind(int kind) { return kind & 0x3f; }

char *qsk_parmkind_to_str(int kind, char *buf) {
  static const struct {
    int bit;
    const char *text;
  } kSuffix[] = {{QSK_HASENERGY, "_E"}, {QSK_HASDELTA, "_D"}, {QSK_HASNULLE, "_N"}, {QSK_HASACCS, "_A"},
                 {QSK_HASTHIRD, "_T"},  {QSK_HASCOMPX, "_C"}, {QSK_HASCRCC, "_K"},  {QSK_HASZEROM, "_Z"},
                 {QSK_HASZEROC, "_0"},  {QSK_HASVQ, "_V"}};
  int base = qsk_base_parmkind(kind);
  // The longest result is "LPCEPSTRA" with ten suffixes: 9 + 20 characters and the terminator fill
  // QSK_PARMKIND_STR_LEN exactly. A longer base name or another suffix needs a larger constant.
  std::strcpy(buf, base < kNumBase ? kBaseNames[base] : "UNKNOWN");
  for (const auto &s : kSuffix)
    if (kind & s.bit) std::strcat(buf, s.text);
  return buf;
}

int qsk_htk_hdr_read(qsk_htk_hdr *hdr, qsk_source *src) {
  int rc = qsk_source_read_int(src, &hdr->samples, 1, 1);
  if (rc) return rc;
  if ((rc = qsk_source_read_int(src, &hdr->period, 1, 1))) return rc;
  if ((rc = qsk_source_read_short(src, &hdr->size, 1, 1))) return rc;
  int16_t k = 0;
  if ((rc = qsk_source_read_short(src, &k, 1, 1))) return rc;
  // The field is read as signed; the cast brings a kind with _T (0x8000) back as 32768 instead of
  // -32768.
  hdr->kind = static_cast<uint16_t>(k);
  return 0;
}

int qsk_write_htk_hdr(FILE *f, int samples, int period, int size, int kind, int swap) {
  unsigned char b[12];
  if (swap) {
    // Shifts put the high byte first whatever the host's byte order, while the other branch copies
    // the host's own order. Size and kind keep only their low 16 bits.
    PutBE32(b, static_cast<uint32_t>(samples));
    PutBE32(b + 4, static_cast<uint32_t>(period));
    b[8] = static_cast<unsigned char>(static_cast<uint32_t>(size) >> 8);
    b[9] = static_cast<unsigned char>(size);
    b[10] = static_cast<unsigned char>(static_cast<uint32_t>(kind) >> 8);
    b[11] = static_cast<unsigned char>(kind);
  } else {
    int32_t s32 = samples, p32 = period;
    int16_t z16 = static_cast<int16_t>(size);
    uint16_t k16 = static_cast<uint16_t>(kind);
    std::memcpy(b, &s32, 4);
    std::memcpy(b + 4, &p32, 4);
    std::memcpy(b + 8, &z16, 2);
    std::memcpy(b + 10, &k16, 2);
  }
  return static_cast<int>(std::fwrite(b, 1, sizeof b, f));
}

void qsk_htk_hdr_print(const qsk_htk_hdr *hdr) {
  char buf[QSK_PARMKIND_STR_LEN];
  std::printf("%s:%s:%d:", "qsk/vite/parm/qsk_htk_hdr", __func__, __LINE__);
  std::printf("============== hdr ================\n");
  std::printf("samples: %d\n", hdr->samples);
  std::printf("period: %d\n", hdr->period);
  std::printf("size: %d\n", hdr->size);
  std::printf("kind: %#o[%s]\n", hdr->kind, qsk_parmkind_to_str(hdr->kind, buf));
  std::fflush(stdout);
}
