/* Voiceprint scorer: decides which registered speaker, if any, produced a
 * test i-vector, and scores anti-speakers for a new enrolment.
 *
 * "MI" is the two-covariance PLDA log-likelihood ratio (without its
 * constant): with a = m - mu, b = x - mu, score = a'Qa + b'Qb + 2 b'Pa, where
 * Sb = V V', St = Sb + Sigma, S = St - Sb St^-1 Sb, Q = St^-1 - S^-1,
 * P = St^-1 Sb S^-1. The best speaker is accepted when its score is above
 * thresh (and above the threshold of the nearest energy class when the
 * lead-in energy was measured) and above every one of its anti-speakers.
 * "YC" and "YO" measure distances in the PLDA latent space,
 * d = |B^-1 A (x - m)| with A = V' Sigma^-1, B = A V + I; the nearest speaker
 * is accepted when d < thresh ("YC" also against its anti-speakers). "ML"
 * scores nothing. An accepted speaker may follow the user: with
 * use_online_train and a score beyond identity_thresh its mean moves toward
 * the test i-vector and "train_ivct.txt" is rewritten.
 * A scorer whose model is missing or whose matrices could not be inverted
 * refuses to score. */
#ifndef QSK_PLDA_H
#define QSK_PLDA_H

#include "qsk/vprint/qsk_vprint_cfg.h"

QSK_BEGIN_DECLS

#define QSK_VPRINT_RESULT_SIZE 100
#define QSK_VPRINT_ADAPT_MAX 1000

typedef struct qsk_plda {
  qsk_vprint_cfg *vcfg;
  qsk_plda_cfg *cfg;
  int dim;
  int ready;        /* 1 when the matrices of the configured method are complete */
  qsk_matrix q, p;  /* "MI" */
  qsk_matrix proj;  /* "YC"/"YO": B^-1 A */
  qsk_vector a, b, t;
} qsk_plda;

/* Precomputes the matrices of the configured method; 0, or -1 when the
 * model is missing, has another size than dim, or an inversion fails (the
 * scorer then refuses to score). */
int qsk_plda_init(qsk_plda *s, qsk_vprint_cfg *vcfg, int dim);
void qsk_plda_delete(qsk_plda *s);
/* Sets the "MI" score of each node's mean against x (a qsk_vector of dim);
 * 0, or -1 when the scorer is not ready. */
int qsk_plda_score_mi(qsk_plda *s, const float *x, speaker_node **nodes, int n);
/* "MI" score of two i-vectors (0 when not ready). */
float qsk_plda_score2(qsk_plda *s, const float *a, const float *b);
/* Identifies the speaker of x: result (QSK_VPRINT_RESULT_SIZE bytes)
 * receives a registered name or "others" ("ML": empty). 0, or -1 when the
 * scorer is not ready (result "others"). */
int qsk_plda_score(qsk_plda *s, const float *x, char *result);

QSK_END_DECLS

#endif /* QSK_PLDA_H */
