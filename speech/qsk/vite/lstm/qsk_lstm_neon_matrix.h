/* Matrix kernels of the LSTM forward pass, one family per numeric kind:
 * float, 32-bit fixed point Q20 (q / 2^20), 16-bit fixed point Q12 (q / 2^12)
 * and 8-bit (int8 or int16 codes with a float scale and a power-of-two
 * multiplier: value = q x scale / multiplier, computed into float).
 *
 * Matrices are row-major with a row stride. Every operation that reads or
 * writes a matrix takes a selector per matrix: set means the view pointer
 * (a row range made by rowRange), clear the matrix's own values (for the
 * 8-bit kind its float values). No operation checks shapes.
 *
 * Fixed-point rules: the Q20 product P(a, b) is (a b + 2^30) >> 31 in 64
 * bits, saturated to int32, shifted left by 11 in 32 bits; rounding is half
 * away from zero; 16-bit results saturate where said. Sums wrap in 32 bits. */
#ifndef QSK_LSTM_NEON_MATRIX_H
#define QSK_LSTM_NEON_MATRIX_H

#include <cstdint>

template <typename T>
struct qsk_lstm_mat {
  int rows = 0, cols = 0, stride = 0;
  int bytes = 0;          // rows x cols x element size
  T *view = nullptr;      // set by rowRange
  float *fcopy = nullptr; // 16-bit kind: a float copy of the same shape (the owner's)
  T *values = nullptr;    // behind the header, zeroed when made
  T *data(int sel) const { return sel ? view : values; }
};

typedef qsk_lstm_mat<float> qsk_lstm_neon_matrix;
typedef qsk_lstm_mat<int32_t> qsk_lstm_neon_matrix_i32;
typedef qsk_lstm_mat<int16_t> qsk_lstm_neon_matrix_i16;

struct qsk_lstm_neon_matrix_i8 {
  int rows = 0, cols = 0, stride = 0;
  float scale = 1.0f;
  int16_t shift = 0;
  int32_t multiplier = 1;
  int bytes = 0;              // rows x cols x 4
  int8_t *i8 = nullptr;       // arrays attached by the owner (malloc)
  int16_t *i16 = nullptr;
  float *fview = nullptr;
  float *fvalues = nullptr;
  float *data(int sel) const { return sel ? fview : fvalues; }
};

// Q20 product of two int32.
int32_t qsk_lstm_q20_mul(int32_t a, int32_t b);

// ---- float ----
qsk_lstm_neon_matrix *qsk_lstm_neon_matrix_new(int rows, int cols);
void qsk_lstm_neon_matrix_delete(qsk_lstm_neon_matrix *m);
void qsk_lstm_neon_matrix_rowRange(const qsk_lstm_neon_matrix *src, int sel, qsk_lstm_neon_matrix *dst, int first, int n);
void qsk_lstm_neon_matrix_CopyFromMat(const qsk_lstm_neon_matrix *src, int ssel, qsk_lstm_neon_matrix *dst, int dsel, int reshape);
void qsk_lstm_neon_matrix_mul_rowmajor_ABT(const qsk_lstm_neon_matrix *A, int asel, const qsk_lstm_neon_matrix *B, int bsel,
                                           float alpha, qsk_lstm_neon_matrix *Y, int ysel, float beta);
void qsk_lstm_neon_matrix_rowmajor_add_vector(qsk_lstm_neon_matrix *M, int sel, const float *v, float alpha);
void qsk_lstm_neon_matrix_add_diag_vector(float *D, const float *S, int rows, int cols, int stride, const float *v,
                                          float alpha, float beta);
void qsk_lstm_neon_matrix_mul_vector2(float *D, const float *A, const float *B, int n, float alpha, float beta);
void qsk_lstm_neon_matrix_sigmoid_vector(float *D, const float *S, int rows, int cols, int stride);
void qsk_lstm_neon_matrix_tanh_vector(float *D, const float *S, int rows, int cols, int stride);
void qsk_lstm_neon_matrix_apply_limit(float *x, int rows, int cols, int stride, float lo, float hi);
void qsk_lstm_neon_matrix_apple_ceiling(float *x, int rows, int cols, int stride, float c);
void qsk_lstm_neon_matrix_apple_floor(float *x, int rows, int cols, int stride, float f);
// Counts to prior offsets -ln(c / sum c), in place over n values.
void qsk_lstm_neon_matrix_get_gconst(float *v, int n);

// ---- Q20 ----
qsk_lstm_neon_matrix_i32 *qsk_lstm_neon_matrix_i32_new(int rows, int cols);
void qsk_lstm_neon_matrix_i32_delete(qsk_lstm_neon_matrix_i32 *m);
void qsk_lstm_neon_matrix_i32_rowRange(const qsk_lstm_neon_matrix_i32 *src, int sel, qsk_lstm_neon_matrix_i32 *dst, int first, int n);
void qsk_lstm_neon_matrix_i32_CopyFromMat(const qsk_lstm_neon_matrix_i32 *src, int ssel, qsk_lstm_neon_matrix_i32 *dst,
                                          int dsel, int reshape);
// The Q20 dot product of a and b over k values (vector blocks of eight, then
// exact scalar terms).
int32_t qsk_lstm_neon_matrix_i32_dot(const int32_t *a, const int32_t *b, int k);
void qsk_lstm_neon_matrix_i32_mul_rowmajor_ABT(const qsk_lstm_neon_matrix_i32 *A, int asel, const qsk_lstm_neon_matrix_i32 *B,
                                               int bsel, int32_t alpha, qsk_lstm_neon_matrix_i32 *Y, int ysel, int32_t beta);
void qsk_lstm_neon_matrix_i32_rowmajor_add_vector(qsk_lstm_neon_matrix_i32 *M, int sel, const int32_t *v, int32_t alpha);
void qsk_lstm_neon_matrix_i32_add_diag_vector(int32_t *D, const int32_t *S, int rows, int cols, int stride,
                                              const int32_t *v, int32_t alpha, int32_t beta);
void qsk_lstm_neon_matrix_i32_mul_vector2(int32_t *D, const int32_t *A, const int32_t *B, int n, int32_t alpha, int32_t beta);
void qsk_lstm_neon_matrix_i32_sigmoid_vector(int32_t *D, const int32_t *S, int rows, int cols, int stride);
void qsk_lstm_neon_matrix_i32_tanh_vector(int32_t *D, const int32_t *S, int rows, int cols, int stride);
void qsk_lstm_neon_matrix_i32_apply_limit(int32_t *x, int rows, int cols, int stride, int32_t lo, int32_t hi);
void qsk_lstm_neon_matrix_i32_apple_ceiling(int32_t *x, int rows, int cols, int stride, int32_t c);
void qsk_lstm_neon_matrix_i32_apple_floor(int32_t *x, int rows, int cols, int stride, int32_t f);

// ---- Q12 ----
qsk_lstm_neon_matrix_i16 *qsk_lstm_neon_matrix_i16_new(int rows, int cols);
void qsk_lstm_neon_matrix_i16_delete(qsk_lstm_neon_matrix_i16 *m);
void qsk_lstm_neon_matrix_i16_rowRange(const qsk_lstm_neon_matrix_i16 *src, int sel, qsk_lstm_neon_matrix_i16 *dst, int first, int n);
void qsk_lstm_neon_matrix_i16_CopyFromMat(const qsk_lstm_neon_matrix_i16 *src, int ssel, qsk_lstm_neon_matrix_i16 *dst,
                                          int dsel, int reshape);
void qsk_lstm_neon_matrix_i16_mul_rowmajor_ABT(const qsk_lstm_neon_matrix_i16 *A, int asel, const qsk_lstm_neon_matrix_i16 *B,
                                               int bsel, int16_t alpha, qsk_lstm_neon_matrix_i16 *Y, int ysel, int16_t beta);
void qsk_lstm_neon_matrix_i16_rowmajor_add_vector(qsk_lstm_neon_matrix_i16 *M, int sel, const int16_t *v, int16_t alpha);
void qsk_lstm_neon_matrix_i16_add_diag_vector(int16_t *D, const int16_t *S, int rows, int cols, int stride,
                                              const int16_t *v, int16_t alpha, int16_t beta);
void qsk_lstm_neon_matrix_i16_mul_vector2(int16_t *D, const int16_t *A, const int16_t *B, int n, int16_t alpha, int16_t beta);
void qsk_lstm_neon_matrix_i16_sigmoid_vector(int16_t *D, const int16_t *S, int rows, int cols, int stride);
void qsk_lstm_neon_matrix_i16_tanh_vector(int16_t *D, const int16_t *S, int rows, int cols, int stride);
void qsk_lstm_neon_matrix_i16_apple_ceiling(int16_t *x, int rows, int cols, int stride, int16_t c);
void qsk_lstm_neon_matrix_i16_apple_floor(int16_t *x, int rows, int cols, int stride, int16_t f);

// ---- 8-bit ----
qsk_lstm_neon_matrix_i8 *qsk_lstm_neon_matrix_i8_new(int rows, int cols);
// Frees the float, int16 and int8 arrays and the header.
void qsk_lstm_neon_matrix_i8_delete(qsk_lstm_neon_matrix_i8 *m);
void qsk_lstm_neon_matrix_i8_rowRange(const qsk_lstm_neon_matrix_i8 *src, int sel, qsk_lstm_neon_matrix_i8 *dst, int first, int n);
void qsk_lstm_neon_matrix_i8_CopyFromMat(const qsk_lstm_neon_matrix_i8 *src, int ssel, qsk_lstm_neon_matrix_i8 *dst,
                                         int dsel, int reshape);
// Y (float) = beta Y + alpha x dot x (scale_A scale_B) / (multiplier_A multiplier_B), dot over the int8 (or, for _i16,
// int16) codes of A's and B's rows.
void qsk_lstm_neon_matrix_i8_mul_rowmajor_ABT(const qsk_lstm_neon_matrix_i8 *A, int asel, const qsk_lstm_neon_matrix_i8 *B,
                                              int bsel, float alpha, qsk_lstm_neon_matrix_i8 *Y, int ysel, float beta);
void qsk_lstm_neon_matrix_i8_mul_rowmajor_ABT_i16(const qsk_lstm_neon_matrix_i8 *A, int asel,
                                                  const qsk_lstm_neon_matrix_i8 *B, int bsel, float alpha,
                                                  qsk_lstm_neon_matrix_i8 *Y, int ysel, float beta);
void qsk_lstm_neon_matrix_i8_rowmajor_add_vector(qsk_lstm_neon_matrix_i8 *M, int sel, const float *v, float alpha);
void qsk_lstm_neon_matrix_i8_add_diag_vector(float *D, const int16_t *S, int rows, int cols, int stride, const int16_t *v,
                                             float alpha, float beta);
void qsk_lstm_neon_matrix_i8_mul_vector(float *D, const int8_t *A, const int8_t *B, int n, float alpha, float beta,
                                        float c, float d);
void qsk_lstm_neon_matrix_i8_scale(qsk_lstm_neon_matrix_i8 *M, int sel, float s);
float qsk_lstm_neon_matrix_i8_absmax(const qsk_lstm_neon_matrix_i8 *M, int sel);
void qsk_lstm_neon_matrix_i8_applyfixed_i8(qsk_lstm_neon_matrix_i8 *M, int sel, int shift, float scale);
void qsk_lstm_neon_matrix_i8_applyfixed_i16(qsk_lstm_neon_matrix_i8 *M, int sel, int shift, float scale);

#endif /* QSK_LSTM_NEON_MATRIX_H */
