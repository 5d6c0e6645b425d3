/* Parameter kinds and the HTK parameter-file header.
 *
 * A kind code is a base kind in the low 6 bits (WAVEFORM 0 ... PLP 11, and
 * this library's FDLP 12) plus qualifier bits (_E 0x40, _N 0x80, _D 0x100,
 * _A 0x200, _C 0x400, _Z 0x800, _K 0x1000, _0 0x2000, _V 0x4000, _T 0x8000).
 * The header is 12 bytes: sample count (int32), sample period in 100 ns
 * (int32), bytes per sample (int16), kind (uint16), in the stream's byte
 * order (big-endian for HTK files written on this host with swap). */
#ifndef QSK_HTK_HDR_H
#define QSK_HTK_HDR_H

#include "qsk/core/qsk_source.h"

QSK_BEGIN_DECLS

enum {
  QSK_WAVEFORM = 0, QSK_LPC, QSK_LPREFC, QSK_LPCEPSTRA, QSK_LPDELCEP, QSK_IREFC, QSK_MFCC,
  QSK_FBANK, QSK_MELSPEC, QSK_USER, QSK_DISCRETE, QSK_PLP, QSK_FDLP
};

enum {
  QSK_HASENERGY = 0x40, QSK_HASNULLE = 0x80, QSK_HASDELTA = 0x100, QSK_HASACCS = 0x200,
  QSK_HASCOMPX = 0x400, QSK_HASZEROM = 0x800, QSK_HASCRCC = 0x1000, QSK_HASZEROC = 0x2000,
  QSK_HASVQ = 0x4000, QSK_HASTHIRD = 0x8000
};

/* Room a kind text needs, terminator included. */
#define QSK_PARMKIND_STR_LEN 30

typedef struct qsk_htk_hdr {
  int32_t samples;
  int32_t period;
  int16_t size;
  uint16_t kind;
} qsk_htk_hdr;

/* Parses len bytes of text such as "PLP_0_D_A_T"; 0 with *kind set, or -1
 * (kind untouched) for an unknown base name or qualifier letter. */
int qsk_parmkind_from_string(unsigned short *kind, const char *text, int len);
/* kind & 0x3f. */
int qsk_base_parmkind(int kind);
/* Text of a code into buf (QSK_PARMKIND_STR_LEN bytes): base name, then the
 * suffixes present in the order _E _D _N _A _T _C _K _Z _0 _V; a base above
 * 12 is written "UNKNOWN". Returns buf. */
char *qsk_parmkind_to_str(int kind, char *buf);
/* Reads the four fields as binary numbers (swapped when the source says so);
 * 0 or the source's error of the first field that cannot be read. */
int qsk_htk_hdr_read(qsk_htk_hdr *hdr, qsk_source *src);
/* Writes the 12 header bytes with one fwrite, each field byte-swapped when
 * swap is set; the number of bytes written. */
int qsk_write_htk_hdr(FILE *f, int samples, int period, int size, int kind, int swap);
void qsk_htk_hdr_print(const qsk_htk_hdr *hdr);

QSK_END_DECLS

#endif /* QSK_HTK_HDR_H */
