/* Layer kinds shared by every DNN engine, and the activation tags of the
 * network files. */
#ifndef QSK_DNN_TYPES_H
#define QSK_DNN_TYPES_H

#include <cstddef>

enum qsk_dnn_post_type { QSK_DNN_SIGMOID = 0, QSK_DNN_SOFTMAX = 1, QSK_DNN_RELU = 2, QSK_DNN_LINEAR = 3 };

// Kind of an activation tag ("<sigmoid>", "<softmax>", "<relu>", "<linear>")
// of len bytes; -1 for another text.
int qsk_dnn_post_type_of(const char *tag, size_t len);

// The float activation of a layer on one row of n values: sigmoid
// 1 / (1 + expf(-x)) with the addition and division in double, relu, linear,
// or softmax followed by the natural log (unless linear_output). Another kind
// is logged and leaves the row as it is.
void qsk_dnn_float_activation(float *row, int n, int kind, int linear_output);

// Natural logarithm of each value, computed in double precision.
void qsk_dnn_log(float *values, int n);

#endif /* QSK_DNN_TYPES_H */
