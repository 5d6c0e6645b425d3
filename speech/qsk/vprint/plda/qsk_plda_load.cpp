/* Readers of the scorer's model files: the PLDA model and the energy
 * classes (formats in qsk_plda_cfg.h). */
#include <cstdlib>
#include <cstring>

#include "qsk/vite/math/qsk_math.h"
#include "qsk/vprint/plda/qsk_plda_cfg.h"
#include "qsk/vprint/qsk_vprint_load.h"
#include "qsk/vprint/qsk_vprint_text.h"

using qsk_vp::Token;

namespace {

// The next token must be tag; else the mismatch is logged.
bool Expect(qsk_source *src, Token &tok, const char *tag) {
  if (tok.Next(src) && tok.Is(tag)) return true;
  // A null token buffer is printed as length 0 and "", so the log call gets no null pointer.
  QSK_LOG("[%s]!=[%.*s]\n", tag, tok.b ? tok.len() : 0, tok.b ? tok.data() : "");
  return false;
}

// "tag rows cols" and the numbers into a new matrix; rows and cols must be
// what the caller expects (0: anything up to the limit).
int ReadTagged(qsk_source *src, Token &tok, const char *tag, int want_rows, int want_cols, qsk_matrix *out) {
  // Here rc holds rows and columns, not a return code.
  int rc[2];
  if (!Expect(src, tok, tag)) return -1;
  if (qsk_source_read_int(src, rc, 2, 0) != 0) return -1;
  // The size is checked before anything is allocated. After a Mu of 1 x 3, a Sigma of 3 x 2 is
  // refused because want_cols is 3.
  if (rc[0] < 1 || rc[1] < 1 || rc[0] > QSK_VPRINT_MAX_DIM || rc[1] > QSK_VPRINT_MAX_DIM ||
      (want_rows && rc[0] != want_rows) || (want_cols && rc[1] != want_cols)) {
    QSK_LOG("%s has size %dx%d.\n", tag, rc[0], rc[1]);
    return -1;
  }
  qsk_matrix m = qsk_matrix_new(rc[0], rc[1]);
  if (!m) return -1;
  if (qsk_source_read_matrix(src, m, 0) != 0) {
    std::free(m);
    return -1;
  }
  // The old matrix is released only once the new one is completely read, so a failed read leaves
  // *out as it was.
  std::free(*out);
  *out = m;
  return 0;
}

}  // namespace

int qsk_plda_load_resource(void *target, qsk_source *src) {
  auto *c = static_cast<qsk_plda_cfg *>(target);
  Token tok;
  if (!tok.b || ReadTagged(src, tok, "Mu", 1, 0, &c->mu) != 0) return -1;
  // The column count of Mu is the one free size in the file. It becomes the side of both square
  // matrices, so Mu has to be read first.
  const int dim = qsk_matrix_cols(c->mu);
  if (ReadTagged(src, tok, "Sigma", dim, dim, &c->sigma) != 0) return -1;
  return ReadTagged(src, tok, "V", dim, dim, &c->v);
}

int qsk_plda_load_energy_resource(void *target, qsk_source *src) {
  static const char *const kNames[] = {"LCW", "HCW", "LM", "RNE", "RE", "LOW", "HM"};
  auto *c = static_cast<qsk_plda_cfg *>(target);
  Token tok;
  int n;
  if (!tok.b || !Expect(src, tok, "total") || qsk_source_read_int(src, &n, 1, 0) != 0) return -1;
  if (n < 0 || n > QSK_PLDA_MAX_ENERGY_CLASSES) {
    QSK_LOG("energy class count %d out of range.\n", n);
    return -1;
  }
  // The extra element keeps the request above zero bytes: for n = 0, calloc could otherwise return
  // null and pass for a lack of memory.
  auto *classes = static_cast<qsk_plda_energy_class *>(std::calloc(static_cast<size_t>(n) + 1, sizeof(qsk_plda_energy_class)));
  if (!classes) return -1;
  for (int i = 0; i < n; ++i) {
    double v[3];
    if (!tok.Next(src)) {
      std::free(classes);
      return -1;
    }
    // The kind is the index in kNames, so "LM" gives 2. A record with an unknown name stays in the
    // array as -1 and its three numbers are still read, which keeps the next record in step.
    classes[i].kind = -1;
    for (int k = 0; k < 7; ++k)
      if (tok.Is(kNames[k])) classes[i].kind = k;
    if (classes[i].kind < 0) QSK_LOG("unsupport comp type:%.*s\n", tok.len(), tok.data());
    if (qsk_source_read_double(src, v, 3) != 0) {
      std::free(classes);
      return -1;
    }
    classes[i].mean = v[0];
    classes[i].variance = v[1];
    classes[i].thresh = v[2];
  }
  // Array and count are replaced together, after the last record was read, so an error above
  // leaves the former classes in use.
  std::free(c->energy_classes);
  c->energy_classes = classes;
  c->energy_class_count = n;
  return 0;
}
