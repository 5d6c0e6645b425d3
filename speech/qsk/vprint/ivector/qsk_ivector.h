/* i-vector extractor: accumulates the zeroth- and first-order statistics of
 * an utterance's frames against the UBM (all mixtures, uncentred) and gives
 * the posterior mean of the utterance's factor in the total-variability
 * model, with the prior offset on its first dimension:
 *   precision = I + sum_c n_c T_c' S_c T_c,
 *   ivector = precision^-1 (sum_c T_c' S_c f_c + offset e1) - offset e1,
 * S_c the inverse variances. The per-mixture products are made once at
 * construction, so a frame costs M x D work and an utterance one R x R
 * inversion. */
#ifndef QSK_IVECTOR_H
#define QSK_IVECTOR_H

#include "qsk/vprint/ivector/qsk_ivct_cfg.h"

#ifdef __cplusplus

#include <vector>

class ivector {
 public:
  /* Builds the products of an updated model (shared, must outlive the
   * extractor); valid() is false when memory ran out. */
  explicit ivector(qsk_ivct *model);
  ~ivector();
  ivector(const ivector &) = delete;
  ivector &operator=(const ivector &) = delete;

  bool valid() const { return ok_; }
  int get_ivct_size() const { return R_; }
  int get_feature_dim() const { return D_; }
  /* Zeroes the statistics. */
  void reset();
  /* Adds one frame x (a qsk_vector of D values); 0. */
  int feed(const float *x);
  /* Writes the i-vector of the statistics so far into out (a qsk_vector of
   * R values); 0, the inversion's error, or -1 when normalisation meets a
   * zero vector. The statistics stay. */
  int get_result(float *out);

 private:
  qsk_ivct *model_;
  int M_ = 0, D_ = 0, R_ = 0;
  bool ok_ = false;
  qsk_matrix linear_map_ = nullptr;   /* R x (M D): T' S stacked */
  std::vector<qsk_matrix> quad_;      /* M of R x R: T_c' S_c T_c */
  qsk_vector loglike_ = nullptr;      /* M */
  qsk_vector n_stats_ = nullptr;      /* M */
  qsk_vector f_stats_ = nullptr;      /* M D */
  qsk_matrix precision_ = nullptr;    /* R x R */
  qsk_matrix covariance_ = nullptr;   /* R x R */
  qsk_vector linear_ = nullptr;       /* R */
};

#endif /* __cplusplus */

#endif /* QSK_IVECTOR_H */
