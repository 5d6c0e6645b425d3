/* Frequency-domain linear prediction (FDLP) analysis: a whole block of
 * samples is turned into cepstral frames. The block's orthonormal DCT is cut
 * into overlapping mel-spaced Gaussian sub-bands; an all-pole model of each
 * sub-band gives a smooth Hilbert envelope of that band over time; the
 * envelopes are integrated into 10 ms band energies whose logs become
 * liftered cepstra.
 *
 * The steps can be used alone. Vectors here are plain 0-based arrays. */
#ifndef QSK_SIGP_FDLP_H
#define QSK_SIGP_FDLP_H

#include <vector>

#include "qsk/vite/ann/qsk_ann.h"
#include "qsk/vite/parm/qsk_parm_cfg.h"

/* Sub-band tables of one analysis. */
struct qsk_fdlp_bands {
  std::vector<std::vector<float>> w; /* fdlp_w: each band's weights above the threshold */
  std::vector<float> range;          /* fdlp_range: first and last coefficient index per band */
  std::vector<int> len;              /* fdlp_len: number of weights per band */
};

/* x[i] += (2r - 1) x amplitude for i < n, r uniform in [0, 1) from rs. */
void qsk_sigp_add_ditherit(qsk_random_state *rs, float *x, int n, float amplitude);
/* x holds n samples followed by 2 pad free cells: the samples move up by pad,
 * the first pad cells take the first pad samples reversed and the pad cells
 * after the signal its last pad samples reversed. Needs pad <= n. */
void qsk_sigp_pad_boundary_image(float *x, int pad, int n);
/* Gaussian mel sub-bands over n coefficients spanning 0 .. fs/2; the number
 * of bands (0 for n < 2). */
int qsk_sigp_melweights(int n, float fs, qsk_fdlp_bands *tables);
/* Levinson-Durbin: a[0 .. order] from r[0 .. order]; returns the final
 * prediction error. An autocorrelation with r[0] <= 0 gives all-zero a. */
float qsk_sigp_levinson(const float *r, int order, float *a);
/* Interleaved (re, im) pairs of `bins` bins become (re^2 + im^2, 0). */
void qsk_sigp_power_spectrum(float *v, int bins);
/* Predictor of order `order` of x[0 .. n-1] from its FFT autocorrelation
 * (scaled by 1/n); order + 1 values, a[0] = 1 (all zero for a silent x). */
std::vector<float> qsk_sigp_lpc(const float *x, int n, int order);
/* Predictors of every band of the n DCT coefficients. */
std::vector<std::vector<float>> qsk_sigp_pole_estimation(const qsk_parm_cfg *cfg, const float *dct, int n,
                                                         const qsk_fdlp_bands &bands);
/* Envelope of q points, 2 / |A(k)|^2, from a real FFT of a (na values)
 * zero-padded to 2q - 2 points; a point where A(k) = 0 (a silent band) is 0. */
std::vector<float> qsk_sigp_fdlp_env(const float *a, int na, int q);
/* Envelopes of every sub-band of the n (even) samples in x, which must hold
 * at least n + 4 x step cells (used as work space); empty when the block
 * gives no band. Sets cfg->fdlp_bands. */
std::vector<std::vector<float>> qsk_sigp_fdlp_ar(qsk_parm_cfg *cfg, float *x, int n, int step);
/* Frames of win points advancing by win - overlap over src (len points):
 * trunc(len / (win - overlap)) - 1 of them (0 if none), points past the end
 * read as 0. Copies them to frames (count x win) when frames is not null. */
int qsk_sigp_buffer(const float *src, int len, float *frames, int win, int overlap);
/* Natural log of each band energy (in place, floored) and the orthonormal
 * DCT-II to nceps rows: nceps x frames matrix; energies are nbands x frames,
 * row-major. Null when memory runs out. */
qsk_mat *qsk_sigp_spec2cep(float *bands, int nbands, int frames, int nceps);
/* Row 1 x 1, rows 2 .. nceps-1 x i^0.6, the last row x 0 (rows from 1). */
void qsk_sigp_lifter(qsk_mat *m);

/* The whole analysis of one block of little-endian 16-bit samples (bytes / 2
 * of them, dithered from rs): a fdlp_ceps x T matrix of liftered cepstra, one
 * column per 10 ms frame, or null when the block is shorter than one window
 * or gives no frame. Sets cfg->fdlp_bands. */
qsk_mat *qsk_sigp_fdlp(qsk_parm_cfg *cfg, qsk_random_state *rs, const char *data, int bytes);

#endif /* QSK_SIGP_FDLP_H */
