/* Signal mathematics of the speech front end: frame pre-processing, the
 * Hamming window, float and fixed-point FFTs, the fixed-point logarithm,
 * regression deltas, the orthonormal DCT, the mel scale, small vector and
 * matrix helpers, readers of vectors, matrices and HLDA transforms from a
 * byte source, and a Gaussian random generator.
 *
 * Vectors and matrices are those of qsk_vector.h / qsk_matrix.h (1-based,
 * cell 0 holds the length). Every function is stateless except the Gaussian
 * generator, whose state lives in the caller's record. The arithmetic of each
 * function (single or double precision, order of terms, rounding) is fixed so
 * results are the same to the bit on every host. */
#ifndef QSK_MATH_H
#define QSK_MATH_H

#include "qsk/core/qsk_source.h"
#include "qsk/vite/math/qsk_matrix.h"

QSK_BEGIN_DECLS

/* One Q15 complex value. */
typedef struct qsk_q15 {
  short r;
  short i;
} qsk_q15;

/* forward_twiddles[k] = Q15 e^(-2 pi i k / 256), k = 0..255. */
extern const qsk_q15 forward_twiddles[256];
/* forward_super_twiddles[k] = Q15 -i e^(-i pi k / 256), k = 0..255: the
 * split factor of the 512-point real transform. */
extern const qsk_q15 forward_super_twiddles[256];
/* "0123456789" with its terminating zero: the digits of ftostr. */
extern const char table[11];

/* ---- frames ---- */
/* Subtracts the single-precision mean of v's elements from each. */
void qsk_vector_zero_mean_frame(float *v);
/* x[i] -= k x[i-1] for i = n..2, then x[1] *= 1 - k. */
void qsk_vector_pre_emphasise(float *v, float k);
/* The same on a plain array of n floats. */
void qsk_pre_emphasise(float *x, int n, float k);
/* New Hamming window of n points (free(), or in the heap): 0.54 - 0.46
 * cos(2 pi (i-1) / (n-1)); a window of one point is 1; null for n < 1. */
qsk_vector qsk_math_create_ham_window(int n);
qsk_vector qsk_math_create_ham_window_h(qsk_heap *heap, int n);

/* ---- float FFTs ---- */
/* In-place radix-2 complex FFT of the len/2 complex values interleaved in
 * v[1..len]: inverse 0 computes sum x[m] e^(+2 pi i m k / N); otherwise the
 * opposite sign, divided by N. Lengths that are not twice a power of two
 * leave v unchanged. */
void qsk_fft(float *v, int inverse);
/* In-place forward real FFT of v's n values (n a power of two, at least 4):
 * v[1] = the zero-frequency term, v[2] = 0, v[3..n] bins 1..n/2-1 as
 * interleaved real/imaginary pairs. Other lengths leave v unchanged. */
void qsk_realft(float *v);

/* ---- fixed-point real FFTs (n a power of two, 4..512; the system uses 512)
 * out holds n + 2 values: real and imaginary parts of bins 0..n/2. ---- */
/* Block-scaled transform: the input is shifted left by s (at most 7) while
 * its peak stays below 16000, transformed with a halving at every stage and
 * shifted back (the caller's buffer ends unchanged); out is X[k] / n of the
 * shifted input. Returns s, or -1 (nothing written) for an unsupported n. */
int qsk_fb_fftr(short *out, short *in, int n);
/* Unscaled transform into 32 bits: out is X[k], rounded at every stage; the
 * input is not changed. Unsupported n writes nothing. */
void qsk_fb_fftr32(int *out, short *in, int n);

/* ---- scalar functions ---- */
/* About 1024 ln x for x >= 1, as a sign-extended 16-bit value. */
int qsk_fxlog(int x);
/* Mel value of a frequency (Slaney's scale). */
float qsk_math_hz2mel(float hz);
/* Fractional bits of a `bits`-bit fixed-point format holding [min, max]. */
int qsk_floatfix_q(float max, float min, int bits);
/* Smallest power of two >= n; 0 for n <= 0 or when none fits an int. */
int pow2roundup(int n);
/* Decimal text of x: "-" when negative, "0" below 1, the integer digits,
 * ".", then len - (integer digits) - 1 fraction digits (at most 10). No
 * terminator is written: out is a zeroed buffer of at least len + 3 bytes,
 * and at most len + 2 are written. Integer parts beyond the int32 range are
 * clamped to it. */
void ftostr(char *out, int len, float x);

/* ---- deltas, DCT, helpers ---- */
/* Regression deltas: frames[0 .. 2 win] around frames[win]; statics at
 * offsets start-n .. start-1, deltas to start .. start+n-1 of the centre;
 * d = sum k (c[win+k] - c[win-k]) / sigma. */
void qsk_math_do_diff(float **frames, int win, double sigma, int start, int n);
/* (frames[2 win] - frames[0]) / (2 win) into the same cells. */
void qsk_math_do_simple_diff(float **frames, int win, int start, int n);
/* In-place orthonormal DCT-II of n values through KISS FFT's real transform;
 * 0, or -1 (x unchanged) for odd or non-positive n or when memory runs out. */
int qsk_math_dct(float *x, int n);
/* out = a x b for n floats holding n/2 interleaved complex values. */
void qsk_math_complex_mul(const float *a, const float *b, float *out, int n);
/* Multiplies v[1], v[1 + step], ... (within v) by s; nothing for step < 1. */
void qsk_math_vector_scale(float *v, float s, int step);
/* dst[i] = sum over j of m[i][j] x v[j]; j over row 1's columns. */
void qsk_matrix_multiply_vector(float *dst, qsk_matrix m, const float *v);
/* dst = a x b for row-major float matrices (dst row stride b's cols). */
void qsk_mat_mul(const qsk_mat *a, const qsk_mat *b, qsk_mat *dst);

/* ---- readers ---- */
/* v's n elements as floats (binary or text); 0 or the reader's error. */
int qsk_source_read_vector(qsk_source *src, float *v, int bin);
/* m's rows one by one; 0 or the first failing row's error (logged). */
int qsk_source_read_matrix(qsk_source *src, qsk_matrix m, int bin);
/* Text HLDA transform: skips tokens up to "<XFORM>", reads rows and cols and
 * then the matrix. 0 with *out a new matrix (free()), or an error (-1 also
 * for sizes that are not positive or too large). */
int qsk_source_read_hlda(qsk_source *src, qsk_matrix *out);
int qsk_hlda_read(qsk_matrix *out, qsk_source *src);
/* Binary HLDA transform in native byte order (clears the swap flag): rows,
 * cols as int32, then the rows; 0 with *out a new 16-byte matrix (free()),
 * or an error with *out unchanged. */
int qsk_source_read_hlda_bin(qsk_matrix *out, qsk_source *src);

/* ---- Gaussian random numbers (Marsaglia polar method) ----
 * The uniform draws come from a private copy of the C library's additive
 * generator seeded with 1264122275, so the process-wide rand() sequence is
 * neither reseeded nor consumed. The record may be embedded and copied. */
typedef struct qsk_guassrand {
  float x1;
  float x2;
  float s;
  int phase;
  uint32_t rs[31]; /* the additive generator's state words */
  int rf;          /* front index into rs */
  int rr;          /* rear index into rs */
} qsk_guassrand;

void qsk_guassrand_init(qsk_guassrand *g);
void qsk_guassrand_reset(qsk_guassrand *g);
void qsk_guassrand_clean(qsk_guassrand *g);
/* Next uniform integer 0 .. 2^31 - 1 of the private generator. */
int qsk_guassrand_uniform(qsk_guassrand *g);
/* mean + z x sqrt(var), z standard normal; the second value of each
 * accepted pair serves the next call. */
float qsk_guassrand_rand(qsk_guassrand *g, float mean, float var);

QSK_END_DECLS

#endif /* QSK_MATH_H */
