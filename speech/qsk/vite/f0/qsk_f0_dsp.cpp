// Pitch tracker signal helpers: the low-pass design, windows, LPC
// (autocorrelation, Levinson-Durbin), the Itakura ratio and the parabolic
// peak. Plain functions over arrays; the tracker (qsk_f0.cpp) holds the
// buffers.
#include <cmath>

#include "qsk/vite/f0/qsk_f0.h"

// An even taps is rounded up in the caller's variable, so coef needs room for the rounded count: 4
// becomes 5 and 3 values are written.
int lc_lin_fir(float fc, int *taps, float *coef) {
  if (*taps % 2 == 0) ++*taps;
  const int n = (*taps + 1) / 2;
  const double two_pi = 2.0 * M_PI;
  coef[0] = 2.0f * fc;
  for (int i = 1; i < n; ++i) coef[i] = static_cast<float>(std::sin(two_pi * fc * i) / (M_PI * i));
  // The taper runs from the outer end inward at half steps, which leaves the centre at full
  // weight: with 5 taps, i = 2 gives cos(pi) and weight 1, i = 0 about 0.095.
  for (int i = 0; i < n; ++i)
    coef[n - 1 - i] *= static_cast<float>(0.5 - 0.5 * std::cos(two_pi * (i + 0.5) / *taps));
  return n;
}

void peak(const float *y, float *xp, float *yp) {
  // a is the quadratic coefficient; a nearly straight triple keeps the middle point, as the
  // division would blow up. For y = 1, 3, 2, a is -1.5, the offset 1/6 and the height about 3.04.
  const float a = (y[2] - y[1]) + 0.5f * (y[0] - y[2]);
  if (std::fabs(a) > 1e-6f) {
    const float off = (y[0] - y[2]) / (4.0f * a);
    *xp = off;
    *yp = y[1] - a * off * off;
  } else {
    *xp = 0.0f;
    *yp = y[1];
  }
}

void qsk_f0_window_fill(float *w, int n, int type) {
  const float two_pi = static_cast<float>(2.0 * M_PI);
  for (int i = 0; i < n; ++i) {
    const double u = static_cast<double>(two_pi) * (i + 0.5) / n;
    switch (type) {
      case 1: w[i] = static_cast<float>(0.54 - 0.46 * std::cos(u)); break;
      case 2: w[i] = static_cast<float>(std::pow(0.5 * (1.0 - std::cos(u)), 4.0)); break;
      case 3: w[i] = static_cast<float>(0.5 - 0.5 * std::cos(u)); break;
      default: w[i] = 1.0f; break;
    }
  }
}

float xautoc(int n, const float *x, int p, float *r) {
  double e = 0;
  for (int i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  r[0] = 1.0f;
  if (e <= 0) {
    for (int k = 1; k <= p; ++k) r[k] = 0.0f;
    return 0.0f;
  }
  for (int k = 1; k <= p; ++k) {
    double s = 0;
    for (int i = 0; i + k < n; ++i) s += static_cast<double>(x[i]) * x[i + k];
    r[k] = static_cast<float>(s / e);
  }
  return static_cast<float>(e);
}

float xdurbin(const float *r, int p, float *a) {
  float tmp[101];
  double e = r[0];
  for (int i = 0; i < p; ++i) a[i] = 0.0f;
  for (int i = 0; i < p; ++i) {
    // With no error left to predict, the remaining coefficients stay 0.
    if (e <= 0) break;
    double s = r[i + 1];
    for (int j = 0; j < i; ++j) s -= static_cast<double>(a[j]) * r[i - j];
    const double k = s / e;
    // Both a[j] and a[i - 1 - j] must be values of the previous order, so the new ones wait in
    // tmp, whose 101 entries limit p to 102.
    for (int j = 0; j < i; ++j) tmp[j] = static_cast<float>(a[j] - k * a[i - 1 - j]);
    for (int j = 0; j < i; ++j) a[j] = tmp[j];
    a[i] = static_cast<float>(k);
    e *= 1.0 - k * k;
  }
  // The predictor is x[t] ~ sum a[i] x[t-1-i]; the error filter's taps are
  // 1, -a[0], ..., stored negated so that xa_to_aca sees 1 + sum a z^-k.
  for (int i = 0; i < p; ++i) a[i] = -a[i];
  return static_cast<float>(e);
}

void xa_to_aca(const float *a, int p, float *b, float *c) {
  double s = 1.0;
  for (int k = 0; k < p; ++k) s += static_cast<double>(a[k]) * a[k];
  *c = static_cast<float>(s);
  for (int i = 1; i <= p; ++i) {
    double t = a[i - 1];  // a_0 x a_i with a_0 = 1
    for (int k = 0; k + i < p; ++k) t += static_cast<double>(a[k]) * a[k + i];
    b[i - 1] = static_cast<float>(2.0 * t);
  }
}

float xitakura(int p, const float *b, const float *c, const float *r, float gain) {
  // For r = 1, 0.5 and p = 1, xdurbin gives a = -0.5 and error 0.75, xa_to_aca gives c = 1.25 and
  // b = -1, and the ratio is (1.25 - 0.5) / 0.75 = 1: a predictor matched to its own data.
  double s = *c;
  for (int i = 1; i <= p; ++i) s += static_cast<double>(r[i]) * b[i - 1];
  return static_cast<float>(s / gain);
}
