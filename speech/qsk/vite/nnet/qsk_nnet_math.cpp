// Arithmetic shared by the network kernels.
#include "qsk/vite/nnet/qsk_nnet_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Moves bits between float and integer by memcpy, which avoids aliasing trouble, and approximates
// exp on top of that. The input is clamped, then split into a power of two and a small remainder.
float qsk_float_of_bits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

uint32_t qsk_bits_of_float(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

float qsk_cephes_expf(float y) {
  y = std::min(std::max(y, -88.3762626647949f), 88.3762626647949f);
  float fx = y * 1.44269504088896341f;
  fx = fx + 0.5f;
  fx = std::floor(fx);
  const float t1 = fx * 0.693359375f;
  const float t2 = fx * -2.12194440e-4f;
  // Subtracting ln 2 in two parts preserves low bits of the remainder. For y = 1, fx is 1 and r
  // about 0.3069; e is then about 1.3591, and doubling gives 2.7183.
  float r = y - t1;
  r = r - t2;
  float p = 1.9875691500e-4f * r;
  p = p + 1.3981999507e-3f;
  p = p * r;
  p = p + 8.3334519073e-3f;
  p = p * r;
  p = p + 4.1665795894e-2f;
  p = p * r;
  p = p + 1.6666665459e-1f;
  p = p * r;
  p = p + 5.0000001201e-1f;
  const float r2 = r * r;
  float e = p * r2;
  e = e + r;
  e = e + 1.0f;
  const int k = static_cast<int>(fx) + 127;
  return e * qsk_float_of_bits(static_cast<uint32_t>(k) << 23);
}
