/* The float product of the DNN engines: rows of inputs times input-major
 * weights, every output element summing its terms in input order (product
 * rounded, then added; never fused), so the result is the same on every
 * vector width. On x86-64 the widest vector unit the CPU has is used. */
#ifndef QSK_DNN_KERNEL_H
#define QSK_DNN_KERNEL_H

// d (rows x n, row stride ds) from x (rows x k, row stride xs) and w (k x n):
// with from_bias each element starts from its d value (the bias written by
// the caller), else from the first term x[r][0] x w[0][o]; then the terms of
// inputs 1, 2 ... (0, 1 ... with from_bias) are added. With skip_zero a term
// whose input is 0 is left out.
void qsk_dnn_row_products(float *d, int ds, const float *x, int xs, int rows, const float *w, int k, int n,
                          bool from_bias, bool skip_zero);

#endif /* QSK_DNN_KERNEL_H */
