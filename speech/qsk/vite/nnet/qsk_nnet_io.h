/* Readers shared by the network model files of the speech library (the DNN,
 * LSTM and GRU loaders).
 *
 * Binary files: a 32-byte header of three words (magic, "VER=<major>.<kind>
 * <bits>", "[BEGIN]"), a body of little-endian values and a 16-byte trailer
 * holding "[END]". Text files: white-space separated tokens.
 *
 * Every count read from a file is staged: values are read in bounded chunks
 * and stored as they arrive, so a count larger than what the file holds fails
 * at the end of the input instead of allocating its size first. */
#ifndef QSK_NNET_IO_H
#define QSK_NNET_IO_H

#include <cstdint>
#include <string>
#include <vector>

#include "qsk/core/qsk_source.h"

struct qsk_feature;

namespace qsk_nnet {

// Largest element count of one text block (a sanity bound; binary blocks are
// bounded by their int16 dimensions).
constexpr int64_t kMaxTextValues = int64_t(1) << 26;

// Reads little-endian binary values from here on, whatever the host.
void SetLittleEndian(qsk_source *s);

struct Version {
  int major = 0;
  char kind = 0; // 'F' or 'I'
  int bits = 0;  // 8, 16, 32, or 0 when none is written
};

// Reads the 32-byte header; 0 when the magic word is magic, the version word
// parses and the third word is "[BEGIN]". -2 for a wrong magic word (the
// caller prints its own message), -1 for anything else.
int ReadHeader(qsk_source *s, const char *magic, Version *v);
// Reads the 16-byte trailer; 0, or -1 for a short read or, with check_end,
// a first word other than "[END]".
int ReadTrailer(qsk_source *s, bool check_end);

// Runs a reader on a named file through the loader (null: a plain file); the
// reader's result.
int Load(qsk_source_loader *l, void *target, qsk_source_load_f fn, const char *name);

// The files of a recurrent network (LSTM, GRU), in this order: the transform,
// the network and, when named, the label counts, each with its reader; a
// failure says which file could not be loaded. 0, or the failing reader's code.
int LoadNetFiles(qsk_source_loader *l, void *target, const char *trans_fn, qsk_source_load_f trans,
                 const char *nnet_fn, qsk_source_load_f nnet, const char *label_count_fn, qsk_source_load_f labels);

// Binary scalars; 0 or -1.
int ReadI16(qsk_source *s, int *v);
int ReadI32(qsk_source *s, int *v);
int ReadU8(qsk_source *s, int *v);
int ReadF32(qsk_source *s, float *v);

// n values into out, replacing what it held; bin selects binary or text
// numbers. 0, or -1 (out empty) when the input ends first, a number is
// malformed or n is negative or too large.
int ReadFloats(qsk_source *s, int64_t n, int bin, std::vector<float> *out);
int ReadInts(qsk_source *s, int64_t n, std::vector<int32_t> *out);     // binary
int ReadShorts(qsk_source *s, int64_t n, std::vector<int16_t> *out);   // binary
int ReadBytes(qsk_source *s, int64_t n, std::vector<int8_t> *out);     // binary

// Token reader with its own buffer.
class Tokens {
 public:
  Tokens();
  ~Tokens();
  Tokens(const Tokens &) = delete;
  Tokens &operator=(const Tokens &) = delete;
  // Next token into text(); false at the end of input.
  bool Next(qsk_source *s);
  // Next token equals want.
  bool Expect(qsk_source *s, const char *want);
  bool Is(const char *want) const;
  const char *data() const;
  int size() const;

 private:
  struct qsk_strbuf *buf_;
};

// "[", n text numbers, "]"; 0 or -1.
int ReadBracketed(qsk_source *s, Tokens *t, int64_t n, std::vector<float> *out);

// Skips n tokens; 0, or -1 at the end of input.
int SkipTokens(qsk_source *s, Tokens *t, int n);

// Text integer (an optional minus sign, then decimal digits); 0 or -1.
int ReadTextInt(qsk_source *s, int *v);

// The body of a text transform component after its tag ("<AddShift>" or
// "<Rescale>"): two sizes, two tokens, then the bracketed vector. Its size
// must match *dim when that is set already; sets *dim. 0 or -1.
int ReadTextTransformVector(qsk_source *s, Tokens *t, int *dim, std::vector<float> *out);

// Label-count file: "[", one count per class, "]". The counts become the
// prior offsets -ln(c_j / sum c) in class order. 0, or -1 for a malformed
// file or no positive total.
int LoadLabelCounts(qsk_source *s, std::vector<float> *offsets);

// Gives a frame a network-output vector of at least n values as its final
// vector. Pooled records keep theirs, so this allocates only while a pool
// grows. false when memory runs out.
bool EnsureNetOutput(::qsk_feature *f, int n);

} // namespace qsk_nnet

#endif /* QSK_NNET_IO_H */
