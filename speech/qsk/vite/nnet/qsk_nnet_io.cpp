// Readers shared by the network model files.
#include "qsk/vite/nnet/qsk_nnet_io.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qsk/core/qsk_strbuf.h"
#include "qsk/vite/parm/qsk_feature.h"

namespace qsk_nnet {

// Reads the building blocks of network model files: headers, trailers, binary scalars and arrays,
// text tokens and label counts. The readers share the source's position, so they must be called in
// file order, and SetLittleEndian must come before multi-byte binary values. Array readers go
// through Staged, which bounds how far memory runs ahead of the input. Text readers use a Tokens
// object that holds one token at a time.
void SetLittleEndian(qsk_source *s) {
  if (qsk_is_little_endian()) s->flags &= ~QSK_SOURCE_SWAP;
  else s->flags |= QSK_SOURCE_SWAP;
}

int ReadHeader(qsk_source *s, const char *magic, Version *v) {
  char head[33] = {0};
  // The 33rd byte stays zero, so sscanf finds an end even when all 32 bytes are filled.
  if (qsk_source_fill(s, head, 32) != 0) return -1;
  char w1[17] = {0}, w2[17] = {0}, w3[17] = {0};
  if (std::sscanf(head, "%16s %16s %16s", w1, w2, w3) != 3) return -1;
  if (std::strcmp(w1, magic) != 0) return -2;
  *v = Version();
  char kind = 0;
  int bits = 0;
  // VER=1.F32 converts three fields, giving major 1, kind F and 32 bits. VER=1.F converts two and
  // leaves bits at 0, which is still accepted.
  const int n = std::sscanf(w2, "VER=%d.%c%2d", &v->major, &kind, &bits);
  if (n < 2) return -1;
  v->kind = kind;
  v->bits = n == 3 ? bits : 0;
  // A fourth word (a space inside the version word) shifts "[BEGIN]" away.
  if (std::strcmp(w3, "[BEGIN]") != 0) return -1;
  return 0;
}

int ReadTrailer(qsk_source *s, bool check_end) {
  char tail[17] = {0};
  if (qsk_source_fill(s, tail, 16) != 0) return -1;
  // The 16 bytes are consumed even when their content is not checked.
  if (!check_end) return 0;
  char w[17] = {0};
  if (std::sscanf(tail, "%16s", w) != 1) return -1;
  return std::strcmp(w, "[END]") == 0 ? 0 : -1;
}

int Load(qsk_source_loader *l, void *target, qsk_source_load_f fn, const char *name) {
  return l ? qsk_source_loader_load(l, target, fn, name) : qsk_source_load_file(target, fn, name);
}

int LoadNetFiles(qsk_source_loader *l, void *target, const char *trans_fn, qsk_source_load_f trans,
                 const char *nnet_fn, qsk_source_load_f nnet, const char *label_count_fn, qsk_source_load_f labels) {
  int rc = Load(l, target, trans, trans_fn);
  if (rc != 0) {
    QSK_LOG("Cannot load transf file. %s\n", trans_fn);
    return rc;
  }
  if ((rc = Load(l, target, nnet, nnet_fn)) != 0) {
    QSK_LOG("Cannot load nnet file. %s\n", nnet_fn);
    return rc;
  }
  if (label_count_fn && (rc = Load(l, target, labels, label_count_fn)) != 0) {
    QSK_LOG("Cannot load label_count file. %s\n", label_count_fn);
    return rc;
  }
  return 0;
}

int ReadI16(qsk_source *s, int *v) {
  int16_t x;
  // The value goes through a local of the file's width, which sign-extends it and leaves *v
  // untouched on a failed read.
  if (qsk_source_read_short(s, &x, 1, 1) != 0) return -1;
  *v = x;
  return 0;
}

int ReadI32(qsk_source *s, int *v) {
  int32_t x;
  if (qsk_source_read_int(s, &x, 1, 1) != 0) return -1;
  *v = x;
  return 0;
}

int ReadU8(qsk_source *s, int *v) {
  uint8_t x;
  if (qsk_source_fill(s, &x, 1) != 0) return -1;
  *v = x;
  return 0;
}

int ReadF32(qsk_source *s, float *v) { return qsk_source_read_float(s, v, 1, 1); }

namespace {

constexpr int64_t kChunk = 16384;

// Reads n values into out in chunks, so a count that the input cannot back
// never allocates more than one chunk ahead of what was read. out holds
// exactly the n values afterwards (a configuration updated again replaces
// what it held), or nothing after a failure.
template <typename T, typename Fn>
int Staged(int64_t n, std::vector<T> *out, Fn read) {
  out->clear();
  if (n < 0 || n > kMaxTextValues * 4) return -1;
  for (int64_t done = 0; done < n;) {
    // A count of 40000 is read as 16384, 16384 and 7232 values. A count of 0 succeeds with out
    // empty.
    const int64_t k = n - done < kChunk ? n - done : kChunk;
    out->resize(static_cast<size_t>(done + k));
    if (read(out->data() + done, static_cast<int>(k)) != 0) {
      out->clear();
      return -1;
    }
    done += k;
  }
  return 0;
}

} // namespace

int ReadFloats(qsk_source *s, int64_t n, int bin, std::vector<float> *out) {
  // Text blocks have a tighter limit than binary ones: kMaxTextValues here, four times that in
  // Staged.
  if (!bin && n > kMaxTextValues) return -1;
  return Staged(n, out, [&](float *d, int k) { return qsk_source_read_float(s, d, k, bin); });
}

int ReadInts(qsk_source *s, int64_t n, std::vector<int32_t> *out) {
  return Staged(n, out, [&](int32_t *d, int k) { return qsk_source_read_int(s, d, k, 1); });
}

int ReadShorts(qsk_source *s, int64_t n, std::vector<int16_t> *out) {
  return Staged(n, out, [&](int16_t *d, int k) { return qsk_source_read_short(s, d, k, 1); });
}

int ReadBytes(qsk_source *s, int64_t n, std::vector<int8_t> *out) {
  return Staged(n, out, [&](int8_t *d, int k) { return qsk_source_fill(s, d, k); });
}

Tokens::Tokens() : buf_(qsk_strbuf_new(64, 1.0f)) {}
Tokens::~Tokens() { qsk_strbuf_delete(buf_); }

bool Tokens::Next(qsk_source *s) { return buf_ && qsk_source_read_string(s, buf_) == 0; }

bool Tokens::Expect(qsk_source *s, const char *want) { return Next(s) && Is(want); }

bool Tokens::Is(const char *want) const {
  const size_t n = std::strlen(want);
  // Lengths are compared first, so a token that merely starts with want does not match.
  return buf_ && static_cast<size_t>(buf_->used) == n && std::memcmp(buf_->data, want, n) == 0;
}

const char *Tokens::data() const { return buf_ ? buf_->data : ""; }
int Tokens::size() const { return buf_ ? buf_->used : 0; }

int ReadTextInt(qsk_source *s, int *v) {
  int c;
  do {
    c = qsk_source_read_char(s);
  } while (c == ' ' || (c >= 9 && c <= 13));
  const bool neg = c == '-';
  if (neg || c == '+') c = qsk_source_read_char(s);
  if (c < '0' || c > '9') return -1;
  int64_t acc = 0;
  for (; c >= '0' && c <= '9'; c = qsk_source_read_char(s)) {
    acc = acc * 10 + (c - '0');
    // Checking after each digit keeps acc far from int64 overflow. The limit applies before the
    // sign, so -2147483647 is the lowest value accepted.
    if (acc > INT32_MAX) return -1;
  }
  // The character that ended the number goes back to the source, so in 40[ the bracket is still
  // there for the next token. A negative c is the end of input and is not returned.
  if (c >= 0 && s->unget) s->unget(s->data, c);
  *v = static_cast<int>(neg ? -acc : acc);
  return 0;
}

int ReadBracketed(qsk_source *s, Tokens *t, int64_t n, std::vector<float> *out) {
  if (n < 0 || n > kMaxTextValues || !t->Expect(s, "[")) return -1;
  if (ReadFloats(s, n, 0, out) != 0) return -1;
  return t->Expect(s, "]") ? 0 : -1;
}

int ReadTextTransformVector(qsk_source *s, Tokens *t, int *dim, std::vector<float> *out) {
  int a = 0, d = 0;
  // The second size sets the vector length; the first only has to parse. A *dim of 0 means not set
  // yet, so the first component fixes the size and later ones must agree with it.
  if (ReadTextInt(s, &a) || ReadTextInt(s, &d) || d <= 0 || d > kMaxTextValues || (*dim && d != *dim) ||
      SkipTokens(s, t, 2))
    return -1;
  *dim = d;
  out->clear();
  return ReadBracketed(s, t, d, out);
}

int SkipTokens(qsk_source *s, Tokens *t, int n) {
  for (int i = 0; i < n; ++i)
    if (!t->Next(s)) return -1;
  return 0;
}

bool EnsureNetOutput(qsk_feature *f, int n) {
  // With no output requested, the frame's current final vector stays in place.
  if (n <= 0) return true;
  // A vector that is already long enough is reused, so its length may exceed n. Growing it does
  // not carry the old contents over.
  if (!f->net_v || qsk_vector_len(f->net_v) < n) {
    std::free(f->net_v);
    f->net_v = qsk_vector_new(n);
    if (!f->net_v) return false;
  }
  f->rv = f->net_v;
  return true;
}

int LoadLabelCounts(qsk_source *s, std::vector<float> *offsets) {
  Tokens t;
  if (!t.Expect(s, "[")) return -1;
  std::vector<double> counts;
  for (;;) {
    if (!t.Next(s)) return -1;
    if (t.Is("]")) break;
    // strtod needs terminated text, and the copy also allows the check that the whole token was a
    // number.
    std::string text(t.data(), static_cast<size_t>(t.size()));
    char *end = nullptr;
    const double c = std::strtod(text.c_str(), &end);
    if (!end || *end != '\0' || !std::isfinite(c) || c < 0) return -1;
    counts.push_back(c);
    if (static_cast<int64_t>(counts.size()) > kMaxTextValues) return -1;
  }
  double sum = 0;
  for (double c : counts) sum += c;
  // An empty list or all-zero counts would leave nothing to divide by.
  if (counts.empty() || !(sum > 0)) return -1;
  // Offsets are replaced only once the whole file has been accepted. Counts 1 and 3 give -ln(0.25)
  // = 1.386 and -ln(0.75) = 0.288.
  offsets->clear();
  for (double c : counts) offsets->push_back(static_cast<float>(-std::log(c / sum)));
  return 0;
}

} // namespace qsk_nnet
