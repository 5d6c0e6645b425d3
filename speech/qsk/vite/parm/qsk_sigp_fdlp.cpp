// Frequency-domain linear prediction analysis of a block of samples.
#include "qsk/vite/parm/qsk_sigp_fdlp.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qsk/vite/math/qsk_math.h"

namespace {

// Turns a block of 16-bit samples into a matrix of cepstra by linear prediction along frequency
// instead of time. The block is dithered, pre-emphasised if configured, mirrored at both ends and
// cosine transformed. Gaussian mel bands cut the transform, and the poles predicted for a band
// give its energy envelope over time. The envelopes are cut into overlapping frames, summed under
// a Hamming window, logged, cosine transformed and weighted. The sample buffer is reused in place
// and loses its contents, and the band count is written back to the configuration.
constexpr double kPi = 3.14159265358979323846;
constexpr float kBandThreshold = 0.003981071f;
// Tiny next to one step of a 16-bit sample, but enough to keep a block of digital silence from
// being all zeros.
constexpr float kDither = 0.0001f;
// Band energies are floored before the log so a silent band gives a very
// small log energy instead of -inf (which would turn the cepstra into NaN).
constexpr float kEnergyFloor = 1e-30f;

// Real FFT of n (even) points; false when the transform cannot be made.
bool RealFft(std::vector<float> &in, std::vector<kiss_fft_cpx> &out) {
  const int n = static_cast<int>(in.size());
  // The plan is made and freed on each call. A real transform of n points has n / 2 + 1 distinct
  // bins, which sets the output size.
  kiss_fftr_cfg cfg = kiss_fftr_alloc(n, 0, nullptr, nullptr);
  if (!cfg) return false;
  out.assign(static_cast<size_t>(n / 2 + 1), kiss_fft_cpx{0.0f, 0.0f});
  kiss_fftr(cfg, in.data(), out.data());
  kiss_fftr_free(cfg);
  return true;
}

// Linear autocorrelation of x (n points) scaled by 1/n, lags 0 .. n-1, through
// a zero-padded real FFT.
std::vector<float> Autocorrelation(const float *x, int n) {
  // At least 2n - 1 points are needed so that the circular correlation does not wrap onto the
  // wanted lags: n = 100 gives 199, rounded up to 256. The minimum of 2 covers n = 1, as the real
  // transform needs an even length.
  const int size = std::max(2, pow2roundup(2 * n - 1));
  std::vector<float> buf(static_cast<size_t>(size), 0.0f);
  std::copy(x, x + n, buf.begin());
  std::vector<kiss_fft_cpx> spec;
  if (!RealFft(buf, spec)) return {};
  std::vector<float> pw(2 * spec.size());
  for (size_t k = 0; k < spec.size(); ++k) {
    pw[2 * k] = spec[k].r;
    pw[2 * k + 1] = spec[k].i;
  }
  qsk_sigp_power_spectrum(pw.data(), static_cast<int>(spec.size()));
  for (size_t k = 0; k < spec.size(); ++k) spec[k] = kiss_fft_cpx{pw[2 * k] / n, 0.0f};
  kiss_fftr_cfg inv = kiss_fftr_alloc(size, 1, nullptr, nullptr);
  if (!inv) return {};
  kiss_fftri(inv, spec.data(), buf.data());
  kiss_fftr_free(inv);
  std::vector<float> r(static_cast<size_t>(n));
  // The inverse transform of kiss_fft is not normalised, so its length is divided out here; the
  // 1/n scaling was applied to the spectrum.
  for (int j = 0; j < n; ++j) r[j] = buf[j] / size;
  return r;
}

}  // namespace

void qsk_sigp_add_ditherit(qsk_random_state *rs, float *x, int n, float amplitude) {
  // Random values from 0 to 1 become offsets from -amplitude to +amplitude.
  for (int i = 0; i < n; ++i) x[i] += (2.0f * qsk_random_value_r(rs) - 1.0f) * amplitude;
}

void qsk_sigp_pad_boundary_image(float *x, int pad, int n) {
  // The buffer must hold n + 2 x pad values, with the samples at its front. They move to the
  // middle first, because the mirror copies read them there. With pad 2, the samples 1 2 3 4
  // become 2 1 1 2 3 4 4 3; the image is exact for pad up to n.
  std::memmove(x + pad, x, sizeof(float) * static_cast<size_t>(n));
  for (int j = 0; j < pad; ++j) {
    x[pad - 1 - j] = x[pad + j];
    x[pad + n + j] = x[pad + n - 1 - j];
  }
}

int qsk_sigp_melweights(int n, float fs, qsk_fdlp_bands *t) {
  t->w.clear();
  t->range.clear();
  t->len.clear();
  if (n < 2) return 0;
  const float top = qsk_math_hz2mel(std::trunc(fs) / 2.0f);
  // Rounding up keeps the centres at most one mel unit of qsk_math_hz2mel apart: a top of 19.7
  // gives 21 bands spaced 0.985.
  const int nb = static_cast<int>(std::ceil(top)) + 1;
  std::vector<float> mel(static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) mel[j] = qsk_math_hz2mel(static_cast<float>(j) * (fs / 2.0f) / (n - 1));
  int prev_start = 0;
  for (int i = 0; i < nb; ++i) {
    const float c = static_cast<float>(i) * top / (nb - 1);
    std::vector<float> w;
    int first = -1, last = -1;
    for (int j = 0; j < n; ++j) {
      const float d = mel[j] - c;
      const float v = std::exp(-0.5f * d * d);
      // A weight passes when the bin lies within about 3.32 units of the centre. With mel values
      // rising over j the kept bins form one run, which the pole estimation relies on when it
      // pairs weight j with bin start + j.
      if (v >= kBandThreshold) {
        if (first < 0) first = j;
        last = j;
        w.push_back(v);
      }
    }
    // A band that caught no bin repeats the previous start and has length 0, so the band numbering
    // stays intact.
    if (first < 0) first = last = prev_start;
    prev_start = first;
    t->range.push_back(static_cast<float>(first));
    t->range.push_back(static_cast<float>(last));
    t->len.push_back(static_cast<int>(w.size()));
    t->w.push_back(std::move(w));
  }
  return nb;
}

float qsk_sigp_levinson(const float *r, int order, float *a) {
  std::fill(a, a + order + 1, 0.0f);
  // A zero, negative or NaN energy leaves all coefficients 0, a[0] included, and the envelope made
  // from them is then 0 as well. Otherwise a[0] is 1.
  if (!(r[0] > 0.0f)) return 0.0f;
  std::vector<double> c(static_cast<size_t>(order) + 1, 0.0);
  c[0] = 1.0;
  double e = r[0];
  for (int i = 1; i <= order && e > 0.0; ++i) {
    double acc = 0.0;
    for (int j = 0; j < i; ++j) acc += c[j] * r[i - j];
    const double k = -acc / e;
    // Updates the coefficients in mirrored pairs, so no copy of the previous order is needed; a
    // middle one is its own partner and is written once. The new c[i] starts at 0 and becomes k.
    // For r = 1, 0.5 this gives k = -0.5, c[1] = -0.5 and an error of 0.75.
    for (int j = 0; j <= i / 2; ++j) {
      const double lo = c[j], hi = c[i - j];
      c[j] = lo + k * hi;
      if (i - j != j) c[i - j] = hi + k * lo;
    }
    e *= 1.0 - k * k;
  }
  for (int j = 0; j <= order; ++j) a[j] = static_cast<float>(c[j]);
  return static_cast<float>(e);
}

void qsk_sigp_power_spectrum(float *v, int bins) {
  for (int k = 0; k < bins; ++k) {
    // The power goes into the real cell of each pair, so the layout stays that of a complex
    // spectrum.
    v[2 * k] = v[2 * k] * v[2 * k] + v[2 * k + 1] * v[2 * k + 1];
    v[2 * k + 1] = 0.0f;
  }
}

std::vector<float> qsk_sigp_lpc(const float *x, int n, int order) {
  std::vector<float> a(static_cast<size_t>(order) + 1, 0.0f);
  if (n < 1) return a;
  std::vector<float> r = Autocorrelation(x, n);
  if (r.empty()) return a;
  // The order comes from the block length and may exceed the number of lags in a narrow band;
  // without the padding the recursion would read past the end.
  r.resize(std::max(r.size(), a.size()), 0.0f);  // lags beyond the band are 0
  qsk_sigp_levinson(r.data(), order, a.data());
  return a;
}

std::vector<std::vector<float>> qsk_sigp_pole_estimation(const qsk_parm_cfg *cfg, const float *dct, int n,
                                                         const qsk_fdlp_bands &bands) {
  // The order grows with the number of transform points, so the pole count follows the duration of
  // the block. It is the same for each band.
  const int order = static_cast<int>(std::lround(static_cast<double>(n) * cfg->fdlp_pole_rate / cfg->sample_rate));
  std::vector<std::vector<float>> out;
  for (size_t i = 0; i < bands.w.size(); ++i) {
    const int start = static_cast<int>(bands.range[2 * i]);
    const std::vector<float> &w = bands.w[i];
    std::vector<float> r(w.size());
    for (size_t j = 0; j < w.size(); ++j) r[j] = w[j] * dct[start + j];
    out.push_back(qsk_sigp_lpc(r.data(), static_cast<int>(r.size()), order));
  }
  return out;
}

std::vector<float> qsk_sigp_fdlp_env(const float *a, int na, int q) {
  std::vector<float> env(static_cast<size_t>(std::max(q, 0)), 0.0f);
  // A transform of 2q - 2 points has exactly q bins, and the coefficients must fit into it: q =
  // 101 uses 200 points. If they do not fit, the envelope stays 0.
  if (q < 2 || na > 2 * q - 2) return env;
  std::vector<float> buf(static_cast<size_t>(2 * q - 2), 0.0f);
  std::copy(a, a + na, buf.begin());
  std::vector<kiss_fft_cpx> spec;
  if (!RealFft(buf, spec)) return env;
  for (int k = 0; k < q; ++k) {
    const float p = spec[k].r * spec[k].r + spec[k].i * spec[k].i;
    // The envelope is the inverse of the predictor's power response; a response of 0 gives 0
    // instead of infinity.
    env[k] = p > 0.0f ? 2.0f / p : 0.0f;
  }
  return env;
}

std::vector<std::vector<float>> qsk_sigp_fdlp_ar(qsk_parm_cfg *cfg, float *x, int n, int step) {
  const float fs = cfg->sample_rate;
  // The caller must provide room for two steps of mirrored samples on each side.
  const int big_n = n + 4 * step;
  std::vector<std::vector<float>> env;
  qsk_sigp_pad_boundary_image(x, 2 * step, n);
  if (qsk_math_dct(x, big_n)) return env;
  // Transform bin b lies near b x fs / (2 x big_n) Hz. With 16000 points at 16 kHz, limits of 20
  // and 7600 Hz become bins 40 and 15200, so 15160 are kept.
  const int lo = static_cast<int>(cfg->dct_low * 2.0 * big_n / fs);
  const int hi = std::min(big_n, static_cast<int>(cfg->dct_high * 2.0 * big_n / fs + 0.5));
  const int k = hi - lo;
  if (lo < 0 || k < 2) return env;
  std::memmove(x, x + lo, sizeof(float) * static_cast<size_t>(k));
  qsk_fdlp_bands bands;
  cfg->fdlp_bands = qsk_sigp_melweights(k, fs, &bands);
  const std::vector<std::vector<float>> poles = qsk_sigp_pole_estimation(cfg, x, k, bands);
  // Samples per envelope point, 40 at 16 kHz. The caller uses the same formula to convert its
  // window and step, so both must change together.
  const double g = fs * 20.0 / 8000.0;
  const int h = static_cast<int>(std::floor(big_n / g));
  for (const std::vector<float> &a : poles) {
    // The length is raised to the coefficient count where needed so that these fit. As the order
    // is shared, the envelopes all have the same length.
    const int q = std::max(static_cast<int>(a.size()), h);
    env.push_back(qsk_sigp_fdlp_env(a.data(), static_cast<int>(a.size()), q));
  }
  return env;
}

int qsk_sigp_buffer(const float *src, int len, float *frames, int win, int overlap) {
  const int hop = win - overlap;
  if (hop < 1 || win < 1) return 0;
  // With len 400, win 10 and overlap 6 the hop is 4 and the count 99. The last frame starts at 392
  // and needs two points past the end, which are read as 0. A null frames pointer asks for the
  // count alone.
  const int count = std::max(0, len / hop - 1);
  if (frames)
    for (int t = 0; t < count; ++t)
      for (int j = 0; j < win; ++j) {
        const int at = t * hop + j;
        frames[t * win + j] = at < len ? src[at] : 0.0f;
      }
  return count;
}

qsk_mat *qsk_sigp_spec2cep(float *bands, int nbands, int frames, int nceps) {
  qsk_mat *m = qsk_mat_new(nceps, frames);
  if (!m) return nullptr;
  // The energies are replaced by their logs in the caller's buffer. Band j at frame t is at j x
  // frames + t.
  for (int i = 0; i < nbands * frames; ++i) bands[i] = std::log(std::max(bands[i], kEnergyFloor));
  const double norm = std::sqrt(2.0 / nbands);
  for (int i = 0; i < nceps; ++i)
    for (int j = 0; j < nbands; ++j) {
      double c = norm * std::cos(kPi * i * (2 * j + 1) / (2.0 * nbands));
      // The extra factor for row 0 makes the cosine transform orthonormal: with 20 bands the scale
      // is about 0.316, and 0.224 for row 0.
      if (i == 0) c /= std::sqrt(2.0);
      const float cf = static_cast<float>(c);
      // The sums build up in place, which relies on the new matrix starting at zero.
      for (int t = 0; t < frames; ++t) m->data[i * frames + t] += cf * bands[j * frames + t];
    }
  return m;
}

void qsk_sigp_lifter(qsk_mat *m) {
  for (int i = 1; i <= m->rows; ++i) {
    // Row 2 gets about 1.52 and row 3 about 1.93, while the last row is cleared. The first test
    // wins, so a matrix of one row keeps its values.
    const float w = i == 1 ? 1.0f : i == m->rows ? 0.0f : static_cast<float>(std::pow(i, 0.6));
    for (int t = 0; t < m->cols; ++t) m->data[(i - 1) * m->cols + t] *= w;
  }
}

qsk_mat *qsk_sigp_fdlp(qsk_parm_cfg *cfg, qsk_random_state *rs, const char *data, int bytes) {
  const double fs = cfg->sample_rate;
  const int m = bytes / 2;
  const int win = static_cast<int>(cfg->window_size / 1e7 * fs);
  const int step = static_cast<int>(fs * cfg->window_step / 1e7);
  if (win < 1 || step < 1 || m < win) return nullptr;
  // Samples that do not fill a whole step are dropped: 16000 samples with a window of 400 and a
  // step of 160 give n = 400 + 97 x 160 = 15920.
  const int n = win + step * ((m - win) / step);
  std::vector<float> x(static_cast<size_t>(n) + 4 * static_cast<size_t>(step), 0.0f);
  for (int i = 0; i < n; ++i) {
    // Samples are read low byte first whatever the host's byte order; the unsigned casts keep a
    // low byte of 128 or more from spreading its sign into the high byte.
    const auto lo = static_cast<unsigned char>(data[2 * i]), hi = static_cast<unsigned char>(data[2 * i + 1]);
    x[i] = static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(lo | hi << 8)));
  }
  qsk_sigp_add_ditherit(rs, x.data(), n, kDither);
  if (cfg->preEmph != 0.0f) qsk_pre_emphasise(x.data(), n, cfg->preEmph);
  const std::vector<std::vector<float>> env = qsk_sigp_fdlp_ar(cfg, x.data(), n, step);
  if (env.empty()) return nullptr;
  const double g = fs * 20.0 / 8000.0;
  const int w = static_cast<int>(std::floor(cfg->fdlp_win / g));
  const int overlap = static_cast<int>(std::floor((cfg->fdlp_win - cfg->fdlp_step) / g));
  const int nb = static_cast<int>(env.size());
  // The first envelope sets the frame count for all bands, which holds because their lengths are
  // equal.
  const int frames = qsk_sigp_buffer(env[0].data(), static_cast<int>(env[0].size()), nullptr, w, overlap);
  if (frames < 1) return nullptr;
  qsk_vector ham = qsk_math_create_ham_window(w);
  if (!ham) return nullptr;
  std::vector<float> energy(static_cast<size_t>(nb) * frames), cut(static_cast<size_t>(frames) * w);
  for (int b = 0; b < nb; ++b) {
    qsk_sigp_buffer(env[b].data(), static_cast<int>(env[b].size()), cut.data(), w, overlap);
    for (int t = 0; t < frames; ++t) {
      float e = 0.0f;
      // The Hamming vector counts from 1 and the frame from 0, hence the shift by one.
      for (int j = 0; j < w; ++j) e += ham[j + 1] * cut[t * w + j];
      energy[static_cast<size_t>(b) * frames + t] = e;
    }
  }
  std::free(ham);
  // The result belongs to the caller and is null if the matrix could not be made.
  qsk_mat *cep = qsk_sigp_spec2cep(energy.data(), nb, frames, cfg->fdlp_ceps);
  if (cep) qsk_sigp_lifter(cep);
  return cep;
}
