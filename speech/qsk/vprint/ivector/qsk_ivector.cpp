/* i-vector extractor (see qsk_ivector.h). */
#include "qsk/vprint/ivector/qsk_ivector.h"

#include <cstdlib>

// Turns the frames of an utterance into one i-vector. Construction combines the model's T matrices
// and inverse variances into tables that later calls only read. Each frame is shared out over the
// mixtures by its posteriors and added to running statistics, from which the result is solved on
// demand. Callers check valid() first, since feeding and solving do not, and reset between
// utterances.
ivector::ivector(qsk_ivct *model) : model_(model) {
  M_ = model->nmix;
  D_ = model->dim;
  R_ = model->cols;
  if (M_ < 1 || D_ < 1 || R_ < 1) return;
  linear_map_ = qsk_matrix_new(R_, M_ * D_);
  loglike_ = qsk_vector_new(M_);
  n_stats_ = qsk_vector_new(M_);
  f_stats_ = qsk_vector_new(M_ * D_);
  precision_ = qsk_matrix_new(R_, R_);
  covariance_ = qsk_matrix_new(R_, R_);
  linear_ = qsk_vector_new(R_);
  quad_.assign(static_cast<size_t>(M_), nullptr);
  ok_ = linear_map_ && loglike_ && n_stats_ && f_stats_ && precision_ && covariance_ && linear_;
  for (int c = 0; c < M_ && ok_; ++c) {
    qsk_matrix t = model->t[c];
    const float *s = model->sigma_inv[c];
    qsk_matrix q = quad_[static_cast<size_t>(c)] = qsk_matrix_new(R_, R_);
    if (!q) {
      ok_ = false;
      break;
    }
    // Row r of T_c' S_c is column r of T_c scaled by S_c; it fills block c
    // of linear_map row r and, times T_c, row r of quad[c].
    for (int r = 1; r <= R_; ++r) {
      // Block c starts after c x D cells: with D = 40 and c = 2, lm[1] is column 81.
      float *lm = linear_map_[r] + c * D_;
      for (int d = 1; d <= D_; ++d) lm[d] = t[d][r] * s[d];
      for (int k = 1; k <= R_; ++k) {
        float sum = 0;
        for (int d = 1; d <= D_; ++d) sum += lm[d] * t[d][k];
        q[r][k] = sum;
      }
    }
  }
}

ivector::~ivector() {
  for (qsk_matrix q : quad_) std::free(q);
  std::free(linear_map_);
  std::free(loglike_);
  std::free(n_stats_);
  std::free(f_stats_);
  std::free(precision_);
  std::free(covariance_);
  std::free(linear_);
}

void ivector::reset() {
  if (!ok_) return;
  qsk_vector_zero(n_stats_);
  qsk_vector_zero(f_stats_);
}

int ivector::feed(const float *x) {
  const qsk_gmm &ubm = model_->ubm;
  for (int c = 1; c <= M_; ++c) {
    const qsk_gmm_mix &mix = ubm.mix[c - 1];
    loglike_[c] = qsk_vector_calc_dia_prob_kaldi(mix.means_invvars, mix.inv_vars, x, mix.gconst);
  }
  // The log-likelihoods become posteriors in place, so loglike_ holds weights from here on.
  qsk_vector_softmax(loglike_);
  for (int c = 1; c <= M_; ++c) {
    const float g = loglike_[c];
    n_stats_[c] += g;
    float *f = f_stats_ + (c - 1) * D_;
    for (int d = 1; d <= D_; ++d) f[d] += g * x[d];
  }
  return 0;
}

int ivector::get_result(float *out) {
  // The precision is rebuilt on every call, so results can be taken repeatedly while frames keep
  // coming.
  qsk_matrix_zero(precision_);
  for (int c = 1; c <= M_; ++c) qsk_matrix_scale_sum(precision_, quad_[static_cast<size_t>(c - 1)], n_stats_[c]);
  for (int r = 1; r <= R_; ++r) precision_[r][r] += 1.0f;
  qsk_matrix_mul_vector(linear_, linear_map_, f_stats_);
  linear_[1] += model_->prior_offset;
  const int rc = qsk_matrix_invert(covariance_, precision_);
  if (rc != 0) return rc;
  qsk_matrix_mul_vector(out, covariance_, linear_);
  // The offset comes off before normalising, so the length is that of the centred vector.
  out[1] -= model_->prior_offset;
  if (model_->use_norm) return qsk_vector_normalizing(out) == 0 ? 0 : -1;
  return 0;
}
