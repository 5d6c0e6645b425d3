// HMM set writer: model texts in text or binary form and HMM lists, read
// back by qsk_hmmset_load.cpp.
#include "qsk/vite/model/qsk_hmmset_write.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "qsk/core/qsk_source.h"
#include "qsk/vite/parm/qsk_htk_hdr.h"

namespace {

// Turns an HMM set in memory back into model text or HMM lists on a stream that the caller opened
// and keeps. Writer formats each keyword, number and name for text or binary output and records a
// failed write in ok_, which the model and text list functions turn into their result at the end.
// A model passes Writable first, so a refused set produces no output; then come the options, the
// named states and the HMMs, with Gaussians going through WriteState and WriteVector. The binary
// list bypasses Writer and stops at its first failed write.
class Writer {
 public:
  Writer(FILE *f, bool binary, bool little_endian) : f_(f), bin_(binary), le_(little_endian) {}

  void Key(int code, const char *text) {
    if (bin_) {
      Put(":", 1);
      const char c = static_cast<char>(code);
      Put(&c, 1);
    } else {
      Text(" <%s>", text);
    }
  }
  // The header is plain text in binary files too. The same call defines a state and refers to one:
  // the only difference is whether WriteState follows it.
  void Macro(char letter, const qsk_string *name) {
    Text("\n~%c ", letter);
    Name(name->data, name->len);
    Text("\n");
  }
  void Short(int v) {
    if (bin_) Raw<int16_t>(static_cast<int16_t>(v));
    else Text(" %d", v);
  }
  void Float(float v) {
    // Nine significant digits are enough for a float to read back as the same value.
    if (bin_) Raw<float>(v);
    else Text(" %.9g", static_cast<double>(v));
  }
  void Line() {
    if (!bin_) Text("\n");
  }
  void Name(const char *data, int len) {
    std::string q = "\"";
    for (int i = 0; i < len; ++i) {
      // Quotes and backslashes get a backslash in front, so a name containing them does not end
      // early: a"b is written as "a\"b".
      if (data[i] == '"' || data[i] == '\\') q += '\\';
      q += data[i];
    }
    q += '"';
    Put(q.data(), q.size());
  }
  void Text(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    if (std::vfprintf(f_, fmt, ap) < 0) ok_ = false;
    va_end(ap);
  }
  bool ok() const { return ok_ && !std::ferror(f_); }

 private:
  template <class T>
  void Raw(T v) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof b);
    // Bytes are reversed only when host and file order differ: on a little-endian host the short 1
    // goes out as 00 01 for a big-endian file and as 01 00 otherwise.
    if ((qsk_is_little_endian() != 0) != le_)
      for (size_t i = 0; i < sizeof b / 2; ++i) std::swap(b[i], b[sizeof b - 1 - i]);
    Put(b, sizeof b);
  }
  void Put(const void *p, size_t n) {
    // ok_ is cleared here and never set again, so a later successful write cannot hide this one.
    if (std::fwrite(p, 1, n, f_) != n) ok_ = false;
  }
  FILE *f_;
  bool bin_, le_, ok_ = true;
};

qsk_hmm *HmmAt(qsk_hmmset *set, int i) { return *static_cast<qsk_hmm **>(qsk_larray_get(set->hmm_list, i)); }

void WriteVector(Writer &w, int code, const char *key, const float *v, bool variance) {
  const int n = qsk_vector_len(v);
  w.Key(code, key);
  w.Short(n);
  w.Line();
  // The set holds -1/(2 * variance), so a stored -0.125 is written as 1 / 0.25 = 4. Elements are
  // counted from 1.
  for (int i = 1; i <= n; ++i) w.Float(variance ? 1.0f / (-2.0f * v[i]) : v[i]);
  w.Line();
}

void WriteState(Writer &w, qsk_hmmset *set, const qsk_state *s) {
  const int S = set->swidth[0];
  w.Key(3, "NUMMIXES");
  for (int k = 0; k < S; ++k) w.Short(s->streams[k].nmix);
  if (S > 1) {
    w.Key(19, "SWEIGHTS");
    w.Short(S);
    // The weights vector counts from 1 while the streams array counts from 0, hence the different
    // loop bounds.
    for (int k = 1; k <= S; ++k) w.Float(s->weights[k]);
  }
  w.Line();
  for (int k = 0; k < S; ++k) {
    if (S > 1) {
      w.Key(18, "STREAM");
      w.Short(k + 1);
      w.Line();
    }
    const qsk_stream &st = s->streams[k];
    for (int m = 0; m < st.nmix; ++m) {
      const qsk_mixpdf *g = st.mix[m].pdf;
      w.Key(17, "MIXTURE");
      w.Short(m + 1);
      // Mixture weights are held as natural logs; about -0.693 becomes 0.5.
      w.Float(static_cast<float>(std::exp(static_cast<double>(st.mix[m].weight))));
      w.Line();
      WriteVector(w, 20, "MEAN", g->mean, false);
      WriteVector(w, 21, "VARIANCE", g->var, true);
      w.Key(24, "GCONST");
      // The constant is held multiplied by -0.5, so a stored -10 is written as 20.
      w.Float(-2.0f * g->gconst);
      w.Line();
    }
  }
}

void WriteTrans(Writer &w, const qsk_smatrix a) {
  const int n = qsk_matrix_rows(a);
  w.Key(27, "TRANSP");
  w.Short(n);
  w.Line();
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j)
      w.Float(i == n || a[i][j] <= QSK_LSMALL ? 0.0f : static_cast<float>(std::exp(static_cast<double>(a[i][j]))));
    w.Line();
  }
}

// Must pass before anything is written, since the writers below read the Gaussians as floats and
// index transitions as [from][to]. A nonzero hook on a matrix marks it as transposed. HMMs without
// states are not checked because no definition is written for them.
bool Writable(qsk_hmmset *set) {
  if (set->fix && set->fix->fixed) return false;
  if (set->swidth[0] < 1 || set->swidth[0] > 4 || set->vec_size <= 0) return false;
  for (int i = 0; i < set->hmm_list->used; ++i) {
    qsk_hmm *h = HmmAt(set, i);
    if (h->states && h->trans && qsk_get_hook(h->trans)) return false;
  }
  return true;
}

}  // namespace

int qsk_hmmset_write_model(qsk_hmmset *set, FILE *f, int binary, int little_endian) {
  if (!Writable(set)) return -1;
  Writer w(f, binary != 0, little_endian != 0);
  w.Text("~o\n");
  w.Key(5, "STREAMINFO");
  // Element 0 is the stream count and the widths follow, so the bound is inclusive: one stream of
  // width 39 gives 1 39.
  for (int i = 0; i <= set->swidth[0]; ++i) w.Short(set->swidth[i]);
  w.Key(6, "VECSIZE");
  w.Short(set->vec_size);
  if (set->pkind) {
    char kind[32];
    qsk_parmkind_to_str(static_cast<unsigned short>(set->pkind), kind);
    w.Text(" <%s>", kind);
  }
  w.Text("\n");
  // Shared states first, each once, as the HMMs reference them.
  std::vector<const qsk_state *> shared;
  for (int i = 0; i < set->hmm_list->used; ++i) {
    qsk_hmm *h = HmmAt(set, i);
    if (!h->states) continue;
    for (int j = 2; j < h->nstate; ++j) {
      const qsk_state *s = h->states[j];
      bool seen = false;
      // States are compared by address, not by name, so a state used by several HMMs is defined
      // once.
      for (const qsk_state *x : shared) seen = seen || x == s;
      // An unnamed state cannot be referred to, so it is left for the second pass to write inside
      // its HMM.
      if (!s->name || seen) continue;
      shared.push_back(s);
      w.Macro('s', s->name);
      WriteState(w, set, s);
    }
  }
  for (int i = 0; i < set->hmm_list->used; ++i) {
    qsk_hmm *h = HmmAt(set, i);
    if (!h->states || !h->trans) continue;
    w.Macro('h', h->name);
    w.Key(0, "BEGINHMM");
    w.Key(4, "NUMSTATES");
    w.Short(h->nstate);
    w.Line();
    // States 1 and nstate are the entry and exit states and have no output distribution; with
    // nstate 5, states 2, 3 and 4 are written.
    for (int j = 2; j < h->nstate; ++j) {
      w.Key(15, "STATE");
      w.Short(j);
      w.Line();
      const qsk_state *s = h->states[j];
      // The first pass has already defined every named state, so the reference resolves when the
      // text is read from top to bottom.
      if (s->name) w.Macro('s', s->name);
      else WriteState(w, set, s);
    }
    WriteTrans(w, h->trans);
    w.Key(2, "ENDHMM");
    w.Text("\n");
  }
  return w.ok() ? 0 : -1;
}

int qsk_hmmset_write_list(qsk_hmmset *set, FILE *f) {
  Writer w(f, false, false);
  // Table entries in HMM creation order keep the physical names numbered as
  // they were: each HMM first under its own name, then its other names.
  std::vector<std::vector<std::string>> aliases(static_cast<size_t>(set->hmm_list->used));
  qsk_str_hash_it it;
  qsk_str_hash_iterator(&it, set->hmm_hash);
  for (qsk_str_hash_node *n; (n = qsk_str_hash_it_next(&it));) {
    const auto *h = static_cast<const qsk_hmm *>(n->value);
    if (!h) continue;
    std::string name(n->key, static_cast<size_t>(n->key_len));
    // Only names that differ from the HMM's own are kept. h->index must equal the HMM's position
    // in hmm_list, because it selects the slot read back below.
    if (name != std::string(h->name->data, static_cast<size_t>(h->name->len)))
      aliases[static_cast<size_t>(h->index)].push_back(name);
  }
  for (int i = 0; i < set->hmm_list->used; ++i) {
    qsk_hmm *h = HmmAt(set, i);
    w.Name(h->name->data, h->name->len);
    w.Text("\n");
    // An HMM a that is also called b gives the line "a" and then "b" "a".
    for (const std::string &a : aliases[static_cast<size_t>(i)]) {
      w.Name(a.data(), static_cast<int>(a.size()));
      w.Text(" ");
      w.Name(h->name->data, h->name->len);
      w.Text("\n");
    }
  }
  return w.ok() ? 0 : -1;
}

int qsk_hmmset_write_list_bin(qsk_hmmset *set, FILE *f) {
  const int32_t count = set->hmm_list->used;
  if (std::fwrite(&count, 4, 1, f) != 1) return -1;
  for (int i = 0; i < count; ++i) {
    qsk_hmm *h = HmmAt(set, i);
    // The length must fit the signed length byte. A longer name fails the call after the count and
    // the earlier names have been written.
    if (h->name->len > 127) return -1;
    const qsk_s8 len = static_cast<qsk_s8>(h->name->len);
    if (std::fwrite(&len, 1, 1, f) != 1 || std::fwrite(h->name->data, 1, static_cast<size_t>(len), f) != static_cast<size_t>(len))
      return -1;
  }
  return std::ferror(f) ? -1 : 0;
}
