/* Readers of the i-vector extractor's model files (formats in
 * qsk_ivct_load.h). */
#include "qsk/vprint/ivector/qsk_ivct_load.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qsk/vite/math/qsk_math.h"
#include "qsk/vprint/qsk_vprint_text.h"

using qsk_vp::Token;

namespace {

// Reads an opening token, n numbers into dst and a closing token.
bool ReadBracketed(qsk_source *src, Token &tok, float *dst, int n) {
  return tok.Next(src) && qsk_source_read_float(src, dst, n, 0) == 0 && tok.Next(src);
}

// Accepts only 1 .. max, so no zero, negative or oversized count reaches an allocation.
bool ReadSize(qsk_source *src, int *v, int max) {
  return qsk_source_read_int(src, v, 1, 0) == 0 && *v >= 1 && *v <= max;
}

}  // namespace

// Works on a half-built record too: mix comes from calloc, so rows not yet allocated are null and
// free ignores them. The closing memset lets the record be deleted twice or read into again.
void qsk_delete_gmm(qsk_gmm *g) {
  if (g->mix) {
    for (int i = 0; i < g->nmix; ++i) {
      std::free(g->mix[i].means_invvars);
      std::free(g->mix[i].inv_vars);
    }
    std::free(g->mix);
  }
  std::memset(g, 0, sizeof *g);
}

int qsk_source_read_gmm(void *target, qsk_source *src) {
  auto *g = static_cast<qsk_gmm *>(target);
  Token tok;
  int m = 0, d = 0;
  bool ok = tok.b != nullptr;
  // Zero stands for "not read yet", which works because ReadSize rejects 0. Tokens other than the
  // two tags are passed over.
  while (ok && (m == 0 || d == 0)) {
    if (!tok.Next(src)) {
      QSK_LOG("gmm res format error.\n");
      return -1;
    }
    if (tok.Is("<mixtures>")) ok = ReadSize(src, &m, QSK_IVCT_MAX_MIX);
    else if (tok.Is("<dim>")) ok = ReadSize(src, &d, QSK_IVCT_MAX_DIM);
  }
  if (!ok) {
    QSK_LOG("gmm res format error.\n");
    return -1;
  }
  g->mix = static_cast<qsk_gmm_mix *>(std::calloc(static_cast<size_t>(m), sizeof(qsk_gmm_mix)));
  if (!g->mix) {
    QSK_LOG("calloc mixture failed,\n");
    return -1;
  }
  // nmix is set before the rows are allocated because qsk_delete_gmm needs it to free them after a
  // failure.
  g->nmix = m;
  g->dim = d;
  for (int i = 0; i < m && ok; ++i)
    ok = (g->mix[i].means_invvars = qsk_vector_new(d)) && (g->mix[i].inv_vars = qsk_vector_new(d));
  if (!ok) {
    QSK_LOG("calloc mixpdf failed,\n");
    qsk_delete_gmm(g);
    return -1;
  }
  std::vector<float> scratch(static_cast<size_t>(m));
  unsigned seen = 0;  // one bit per block
  for (;;) {
    if (!tok.Next(src)) break;
    if (tok.Is("</DiagGMM>")) {
      // The bits are 1 constants, 2 weights, 4 means, 8 variances, so a full set is 15; a file
      // without weights reaches 13 and is refused. A repeated block just overwrites the earlier
      // one.
      if (seen == 15) return 0;
      QSK_LOG("gmm res misses a block.\n");
      break;
    }
    if (tok.Is("<GCONSTS>") || tok.Is("<WEIGHTS>")) {
      const bool gconst = tok.Is("<GCONSTS>");
      if (!ReadBracketed(src, tok, scratch.data(), m)) break;
      // Constants are kept as read, weights as natural logs: 0.25 becomes about -1.386.
      for (int i = 0; i < m; ++i) {
        if (gconst) g->mix[i].gconst = scratch[static_cast<size_t>(i)];
        else g->mix[i].weight = std::log(scratch[static_cast<size_t>(i)]);
      }
      seen |= gconst ? 1u : 2u;
    } else if (tok.Is("<MEANS_INVVARS>") || tok.Is("<INV_VARS>")) {
      const bool means = tok.Is("<MEANS_INVVARS>");
      // Steps over the opening token; the rows then go straight into the vectors, where + 1 skips
      // cell 0 because values start at index 1.
      if (!tok.Next(src)) break;
      bool rows_ok = true;
      for (int i = 0; i < m && rows_ok; ++i)
        rows_ok = qsk_source_read_float(src, (means ? g->mix[i].means_invvars : g->mix[i].inv_vars) + 1, d, 0) == 0;
      if (!rows_ok || !tok.Next(src)) break;
      seen |= means ? 4u : 8u;
    }
  }
  // Each break above ends here, so a partly filled model is freed and never returned.
  QSK_LOG("gmm res format error.\n");
  qsk_delete_gmm(g);
  return -1;
}

// Both outer arrays are tested inside the loop because the reader sets nmix even when one of their
// callocs failed.
void qsk_delete_tmat(qsk_tmat *t) {
  for (int i = 0; i < t->nmix; ++i) {
    if (t->t) std::free(t->t[i]);
    if (t->sigma_inv) std::free(t->sigma_inv[i]);
  }
  std::free(t->t);
  std::free(t->sigma_inv);
  std::memset(t, 0, sizeof *t);
}

int qsk_source_read_tmat(void *target, qsk_source *src) {
  auto *t = static_cast<qsk_tmat *>(target);
  Token tok;
  int d = 0, r = 0, m = 0;
  bool ok = tok.b != nullptr;
  while (ok) {
    if (!tok.Next(src)) {
      ok = false;
      break;
    }
    if (tok.Is("<M>")) break;
    if (tok.Is("<fea_dim>")) ok = ReadSize(src, &d, QSK_IVCT_MAX_DIM);
    else if (tok.Is("<cols>")) ok = ReadSize(src, &r, QSK_IVCT_MAX_COLS);
    else if (tok.Is("<nmixture>")) ok = ReadSize(src, &m, QSK_IVCT_MAX_MIX);
  }
  // The product is taken in long long because the single limits allow 4096 x 1024 x 1024 = 2^32,
  // too much for a 32-bit int. For example, 512 x 60 x 400 = 12288000 passes, while 2048 x 60 x
  // 400 = 49152000 is refused.
  if (!ok || d == 0 || r == 0 || m == 0 || static_cast<long long>(m) * d * r > QSK_IVCT_MAX_VALUES) {
    QSK_LOG("load t matrix failed.\n");
    return -1;
  }
  t->t = static_cast<qsk_matrix *>(std::calloc(static_cast<size_t>(m), sizeof(qsk_matrix)));
  t->sigma_inv = static_cast<qsk_vector *>(std::calloc(static_cast<size_t>(m), sizeof(qsk_vector)));
  t->nmix = m;
  t->dim = d;
  t->cols = r;
  ok = t->t && t->sigma_inv;
  // The first failure in the chain stops the loop; entries not reached stay null from calloc,
  // which the deleter accepts.
  for (int i = 0; i < m && ok; ++i)
    ok = (t->t[i] = qsk_matrix_new(d, r)) && (t->sigma_inv[i] = qsk_vector_new(d)) && tok.Next(src) &&
         qsk_source_read_matrix(src, t->t[i], 0) == 0 && tok.Next(src);
  if (ok && (!tok.Next(src) || !tok.Is("<SigmaInv>"))) {
    QSK_LOG("error load %.*s\n", tok.len(), tok.data());
    ok = false;
  }
  ok = ok && tok.Next(src);
  for (int i = 0; i < m && ok; ++i) ok = qsk_source_read_float(src, t->sigma_inv[i] + 1, d, 0) == 0;
  ok = ok && tok.Next(src);
  // Running out of tokens here is no error, as the offset is optional. prior_offset is then left
  // untouched, so the caller has to pass a zeroed target.
  if (ok && tok.Next(src) && tok.Is("<IvectorOffset>")) {
    ok = qsk_source_read_float(src, &t->prior_offset, 1, 0) == 0;
  }
  if (!ok) {
    QSK_LOG("load t matrix failed.\n");
    qsk_delete_tmat(t);
    return -1;
  }
  return 0;
}

int qsk_source_read_gmm_bin(void *, qsk_source *) { return qsk_vp::RefuseBinary("ubm"); }

int qsk_source_read_tmat_bin(void *, qsk_source *) { return qsk_vp::RefuseBinary("t matrix"); }
