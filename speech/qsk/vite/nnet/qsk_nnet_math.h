/* Arithmetic shared by the network kernels. */
#ifndef QSK_NNET_MATH_H
#define QSK_NNET_MATH_H

#include <cstdint>

// exp(y) by the Cephes single-precision method of the vector unit's math
// functions: y clamped to +-88.3762626647949, n = floor(y log2(e) + 0.5),
// a degree-5 polynomial on the remainder, and 2^n built from its exponent
// bits (n = 128 gives infinity, n = -127 gives 0). All in float.
float qsk_cephes_expf(float y);

// The 32-bit float with the given bits, and back.
float qsk_float_of_bits(uint32_t u);
uint32_t qsk_bits_of_float(float f);

#endif /* QSK_NNET_MATH_H */
