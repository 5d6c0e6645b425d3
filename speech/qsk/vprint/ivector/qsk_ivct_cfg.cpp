/* Model of the i-vector extractor: keys, loading and clean-up. */
#include "qsk/vprint/ivector/qsk_ivct_cfg.h"

#include <cstdlib>
#include <cstring>

#include "qsk/vite/parm/qsk_cfg_read.h"
#include "qsk/vprint/qsk_vprint_text.h"

// Fills the extractor's model from the configuration and releases it again. A record goes through
// init, then the local update, which keeps the item names and switches, then the loading update,
// which reads the UBM and the T file and checks them against each other. From then on the record
// owns the loaded arrays until it is cleaned. Loading cleans first, so it can be repeated on the
// same record.
int qsk_ivct_init(qsk_ivct *m) {
  std::memset(m, 0, sizeof *m);
  return 0;
}

int qsk_ivct_clean(qsk_ivct *m) {
  qsk_delete_gmm(&m->ubm);
  // A temporary qsk_tmat lends the arrays to the common deleter; nmix must still hold M here,
  // since it bounds the loop that frees the matrices.
  qsk_tmat t{};
  t.nmix = m->nmix;
  t.t = m->t;
  t.sigma_inv = m->sigma_inv;
  qsk_delete_tmat(&t);
  m->t = nullptr;
  m->sigma_inv = nullptr;
  m->nmix = m->dim = m->cols = 0;
  return 0;
}

int qsk_ivct_update_local(qsk_ivct *m, qsk_local_cfg *lc) {
  int len, flag;
  if (const char *t = qsk_cfg_read_text(lc, "ubm_fn", 0, &len)) m->ubm_fn = t;
  if (const char *t = qsk_cfg_read_text(lc, "t_fn", 0, &len)) m->t_fn = t;
  if (qsk_cfg_read_flag(lc, "use_stream_bin", 0, &flag)) m->use_stream_bin = flag;
  if (qsk_cfg_read_flag(lc, "use_mat_bin", 0, &flag)) m->use_mat_bin = flag;
  if (qsk_cfg_read_flag(lc, "use_norm", 0, &flag)) m->use_norm = flag;
  return 0;
}

int qsk_ivct_update2(qsk_ivct *m, qsk_source_loader *loader) {
  if (!m->ubm_fn || !m->t_fn) {
    QSK_LOG("qsk_ivct_update2::ubm_fn or t_fn is NULL.\n");
    return -1;
  }
  // The item names and flags survive the clean, so after a failed load the record can be updated
  // again.
  qsk_ivct_clean(m);
  int rc = qsk_vp::LoadItem(loader, &m->ubm, m->use_stream_bin ? qsk_source_read_gmm_bin : qsk_source_read_gmm,
                            m->ubm_fn);
  if (rc != 0) {
    QSK_LOG("qsk_ivct_update2::read ubm res failed.\n");
    return rc;
  }
  qsk_tmat t{};
  rc = qsk_vp::LoadItem(loader, &t, m->use_mat_bin ? qsk_source_read_tmat_bin : qsk_source_read_tmat, m->t_fn);
  if (rc != 0) {
    QSK_LOG("qsk_ivct_update2::read T res failed.\n");
    qsk_delete_gmm(&m->ubm);
    return rc;
  }
  // The extractor walks both models with the same M and D.
  if (t.nmix != m->ubm.nmix || t.dim != m->ubm.dim) {
    QSK_LOG("ubm has %d mixtures of %d, t matrix %d of %d.\n", m->ubm.nmix, m->ubm.dim, t.nmix, t.dim);
    qsk_delete_tmat(&t);
    qsk_delete_gmm(&m->ubm);
    return -1;
  }
  // From here the arrays belong to m, so t is dropped without a delete.
  m->prior_offset = t.prior_offset;
  m->nmix = t.nmix;
  m->t = t.t;
  m->sigma_inv = t.sigma_inv;
  m->dim = t.dim;
  m->cols = t.cols;
  return 0;
}

int qsk_ivct_update(qsk_ivct *m) { return qsk_ivct_update2(m, nullptr); }
