/* The float products of the speech library's networks and matrices: every
 * result element sums its terms in input order (product rounded, then
 * added; never fused), so a result is the same to the bit on every vector
 * width. On x86-64 the widest vector unit the CPU has is used. */
#ifndef QSK_FLOAT_KERNEL_H
#define QSK_FLOAT_KERNEL_H

/* d (rows x n, row stride ds) from x (rows x k, row stride xs) and w (k x n,
 * row stride ws), for results many columns wide: with from_bias each element
 * starts from its d value (the bias written by the caller), else from the
 * first term x[r][0] x w[0][o]; then the terms of inputs 1, 2 ... (0, 1 ...
 * with from_bias) are added. With skip_zero a term whose input is 0 is left
 * out. k >= 1 unless from_bias. */
void qsk_float_row_products(float *d, int ds, const float *x, int xs, int rows, const float *w, int ws, int k, int n,
                            bool from_bias, bool skip_zero);

/* The same sums for results a few columns wide (a matrix times a frame or a
 * vector): d[r][j] for r < rows, j < n is the sum over t < k of
 * a[r][t] x b[t][j] in order t = 0, 1 ..., started from 0 (from_zero) or from
 * the first term (then k >= 1). Row strides ds, as, bs. */
void qsk_float_column_products(float *d, int ds, const float *a, int as, int rows, const float *b, int bs, int k,
                               int n, bool from_zero);

#endif /* QSK_FLOAT_KERNEL_H */
