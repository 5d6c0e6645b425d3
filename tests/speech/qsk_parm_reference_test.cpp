// Front-end features of spoken audio against independent double-precision
// computations of the same analysis (framing, pre-emphasis, Hamming window,
// DFT, triangular mel filters, DCT or PLP, liftering, regression deltas): one
// written here, one in numpy (frontend_reference.py) for the kinds made by
// linear prediction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk/vite/parm/qsk_parm.h"
#include "qsk_test_util.h"

namespace {

using Frames = std::vector<std::vector<double>>;

// Builds expected feature frames for a spoken utterance in double precision and holds the
// library's front end to them. Reference() turns samples into static cells per window and then
// appends delta and acceleration cells; NumpyReference() gets the same kind of frames from a
// script. RunFrontEnd() parses a configuration text, feeds the samples in small pieces and drains
// the output queue into the same Frames shape, so ExpectClose() can compare cell by cell.
// SpokenUtterance() has to run first, because it writes the raw file that the script reads.
struct RefCfg {
  bool plp = false;
  int win = 400, step = 160, chans = 26, ceps = 12, lifter = 22, order = 12;
  double preemph = 0.97, compress = 0.33, cepscale = 1.0;
  bool zero = false, energy = false;
  int delta_win = 2, acc_win = 2;
};

// Statics of every full window, then delta and acceleration blocks with the
// first and last frames repeated beyond the ends.
Frames Reference(const std::vector<short> &pcm, const RefCfg &c) {
  const double pi = std::acos(-1.0);
  const int nfft = 512, half = nfft / 2;
  // The sample period is 625 units of 100 ns, so 1e7 / 625 is 16000 Hz. One bin is 16000 / 512 =
  // 31.25 Hz, and dividing by 700 makes (k - 1) * fres the ratio f / 700 of the mel formula.
  const double fres = 1e7 / (625.0 * nfft * 700.0);
  auto mel = [&](int k) { return 1127.0 * std::log(1.0 + (k - 1) * fres); };
  const double mhi = 1127.0 * std::log(1.0 + fres * half);
  std::vector<double> cf(c.chans + 2);
  // cf[0] is 0 and cf[chans + 1] is the mel value of 8000 Hz. Filter j rises from cf[j - 1], peaks
  // at cf[j] and falls to zero at cf[j + 1], hence the two extra entries.
  for (int j = 0; j <= c.chans + 1; ++j) cf[j] = mhi * j / (c.chans + 1);
  Frames out;
  // The test adds to start instead of subtracting from the unsigned size, so input shorter than a
  // window gives no frames rather than wrapping around.
  for (size_t start = 0; start + c.win <= pcm.size(); start += c.step) {
    std::vector<double> x(c.win);
    for (int i = 0; i < c.win; ++i) x[i] = pcm[start + i];
    double energy = 0;
    // Energy is summed before pre-emphasis and windowing, so it is that of the raw samples.
    for (double v : x) energy += v * v;
    // Runs from the end down so that x[i - 1] is still the unfiltered sample when it is
    // subtracted.
    for (int i = c.win - 1; i >= 1; --i) x[i] -= c.preemph * x[i - 1];
    // The first sample has no predecessor and is treated as if preceded by itself: 0.97 leaves 3%
    // of it.
    x[0] *= 1 - c.preemph;
    for (int i = 0; i < c.win; ++i) x[i] *= 0.54 - 0.46 * std::cos(2 * pi * i / (c.win - 1));
    std::vector<double> fb(c.chans + 1, 0.0);
    // Summing only over the window equals zero-padding it to 512 points. Starting at k = 2 leaves
    // out the constant component.
    for (int k = 2; k <= half; ++k) {  // bin k is frequency k - 1
      double re = 0, im = 0;
      for (int i = 0; i < c.win; ++i) {
        re += x[i] * std::cos(2 * pi * (k - 1) * i / nfft);
        im -= x[i] * std::sin(2 * pi * (k - 1) * i / nfft);
      }
      const double mag = std::sqrt(re * re + im * im), m = mel(k);
      for (int j = 1; j <= c.chans; ++j) {
        // A bin between two centres is shared by the neighbouring filters with weights that add up
        // to 1. A bin exactly on cf[j] goes wholly to filter j.
        if (m > cf[j - 1] && m <= cf[j]) fb[j] += mag * (m - cf[j - 1]) / (cf[j] - cf[j - 1]);
        else if (m > cf[j] && m <= cf[j + 1]) fb[j] += mag * (cf[j + 1] - m) / (cf[j + 1] - cf[j]);
      }
    }
    std::vector<double> cep(c.ceps + 1);
    double c0;
    if (!c.plp) {
      // The floor of 1 keeps the logarithm finite and never negative, even for an empty filter.
      for (int j = 1; j <= c.chans; ++j) fb[j] = std::log(std::max(fb[j], 1.0));
      const double norm = std::sqrt(2.0 / c.chans);
      for (int i = 1; i <= c.ceps; ++i) {
        double s = 0;
        for (int j = 1; j <= c.chans; ++j) s += fb[j] * std::cos(pi * i * (j - 0.5) / c.chans);
        cep[i] = norm * s;
      }
      double s = 0;
      for (int j = 1; j <= c.chans; ++j) s += fb[j];
      c0 = norm * s;
    } else {
      // Equal loudness, cube-root compression, autocorrelation by the
      // inverse cosine transform of the edge-extended auditory spectrum.
      const int n = c.chans;
      std::vector<double> as(n + 2);
      for (int j = 1; j <= n; ++j) {
        // Maps the filter's centre from mel back to Hz, since the loudness weight is a function of
        // frequency.
        const double f = 700.0 * (std::exp(cf[j] / 1127.0) - 1.0), f2 = f * f;
        const double e = std::pow(f2 / (f2 + 1.6e5), 2) * (f2 + 1.44e6) / (f2 + 9.61e6);
        as[j] = std::pow(std::max(fb[j], 1.0) * e, c.compress);
      }
      as[0] = as[1];
      as[n + 1] = as[n];
      std::vector<double> r(c.order + 1);
      for (int i = 0; i <= c.order; ++i) {
        // The two edge values count once and the inner ones twice, as in a symmetric spectrum of 2
        // * (n + 1) points; 24 channels give a divisor of 50.
        double s = as[0] + as[n + 1] * std::cos(pi * i);
        for (int j = 1; j <= n; ++j) s += 2 * as[j] * std::cos(pi * i * j / (n + 1));
        r[i] = s / (2.0 * (n + 1));
      }
      // Textbook Levinson-Durbin for A(z) = 1 + sum a_i z^-i.
      std::vector<double> a(c.order + 1, 0.0), prev;
      a[0] = 1;
      double err = r[0];
      for (int i = 1; i <= c.order; ++i) {
        double acc = 0;
        // a[0] is 1, so the j = 0 term contributes r[i] itself.
        for (int j = 0; j < i; ++j) acc += a[j] * r[i - j];
        const double k = -acc / err;
        // Each new coefficient mixes a[j] and a[i - j] from the previous order, so both must be
        // read from a copy that this pass does not change.
        prev = a;
        for (int j = 1; j < i; ++j) a[j] = prev[j] + k * prev[i - j];
        a[i] = k;
        err *= 1 - k * k;
      }
      for (int m = 1; m <= c.ceps; ++m) {
        // Coefficients beyond the order count as zero. With order 8 and 12 cepstra, cep[9] to
        // cep[12] come from the recursion alone.
        double s = m <= c.order ? a[m] : 0.0;
        for (int i = 1; i < m; ++i) s += (i <= c.order ? a[i] : 0.0) * cep[m - i] * (m - i) / m;
        cep[m] = -s;
      }
      c0 = std::log(err);
    }
    std::vector<double> f;
    // With lifter 22 the weight at i = 11 is 1 + 11 * sin(pi / 2) = 12. The lifter must not be 0
    // here, as it is a divisor.
    for (int i = 1; i <= c.ceps; ++i)
      f.push_back(cep[i] * (1 + c.lifter / 2.0 * std::sin(pi * i / c.lifter)) * c.cepscale);
    if (c.zero) f.push_back(c0 * c.cepscale);
    // Total silence gets a large negative number instead of minus infinity. Unlike c0, energy is
    // not multiplied by cepscale.
    if (c.energy) f.push_back(energy > 0 ? std::log(energy) : -1e10);
    out.push_back(f);
  }
  // Regression blocks over edge-repeated neighbours.
  auto add_block = [&](int w, size_t from, size_t len) {
    const int t_n = static_cast<int>(out.size());
    double sigma = 0;
    // For w = 2 this is 2 * (1 + 4) = 10. A ramp rising by 1 per frame then sums to 1 * 2 + 2 * 4
    // = 10, giving a delta of 1.
    for (int i = 1; i <= w; ++i) sigma += 2.0 * i * i;
    Frames copy = out;
    for (int t = 0; t < t_n; ++t)
      for (size_t d = 0; d < len; ++d) {
        double s = 0;
        for (int i = 1; i <= w; ++i) {
          const int hi = std::min(t + i, t_n - 1), lo = std::max(t - i, 0);
          s += i * (copy[hi][from + d] - copy[lo][from + d]);
        }
        out[t].push_back(s / sigma);
      }
  };
  if (!out.empty()) {
    const size_t s = out[0].size();
    add_block(c.delta_win, 0, s);
    // Must follow the delta call: it reads cells s to 2s - 1, which that call has just appended.
    add_block(c.acc_win, s, s);
  }
  return out;
}

// Uses EXPECT because gtest's fatal assertions need a void function. If no analyser is created,
// the empty result fails the size check in ExpectClose().
Frames RunFrontEnd(const std::string &cfg_text, const std::vector<short> &pcm) {
  qsk_cfg_file *file = qsk_cfg_file_new();
  EXPECT_EQ(qsk_cfg_file_feed(file, cfg_text.data(), static_cast<int>(cfg_text.size())), 0);
  qsk_parm_cfg cfg;
  qsk_parm_cfg_init(&cfg);
  EXPECT_EQ(qsk_parm_cfg_update_local(&cfg, file->main), 0);
  EXPECT_EQ(qsk_parm_cfg_update(&cfg), 0);
  qsk_parm *p = qsk_parm_new(&cfg, nullptr);
  EXPECT_NE(p, nullptr);
  Frames out;
  if (p) {
    qsk_queue q;
    std::memset(&q, 0, sizeof q);
    qsk_parm_set_output_queue(p, &q);
    const char *bytes = reinterpret_cast<const char *>(pcm.data());
    const int total = static_cast<int>(pcm.size() * 2);
    // 320 bytes are 160 samples, less than a 400-sample window, so each window spans several
    // calls.
    for (int off = 0; off < total; off += 320) qsk_parm_feed2(p, 0, bytes + off, std::min(320, total - off));
    qsk_parm_feed2(p, 1, nullptr, 0);
    qsk_queue_node *n;
    while ((n = qsk_queue_pop(&q)) != nullptr) {
      qsk_feature *f = qsk_feature_of_q(n);
      EXPECT_EQ(f->index, static_cast<int>(out.size()) + 1);
      // Feature vectors are 1-based: the cells run from rv[1] to rv[len].
      out.emplace_back(f->rv + 1, f->rv + 1 + qsk_vector_len(f->rv));
      // Every feature goes back to its pool, which is what lets the use_length check below expect
      // 0.
      qsk_feature_push_back(f);
    }
    EXPECT_EQ(p->feature_hoard.use_length, 0);
    qsk_parm_delete(p);
  }
  qsk_parm_cfg_clean(&cfg);
  qsk_cfg_file_delete(file);
  return out;
}

// The utterance is left in dir/"u.raw".
std::vector<short> SpokenUtterance(const qsktest::TempDir &dir) {
  const std::string wav = dir / "u.wav", raw = dir / "u.raw";
  int rc = -1;
  qsktest::Run("espeak-ng -w '" + wav + "' 'hello, front end test' && sox '" + wav +
                   "' -r 16000 -c 1 -b 16 -e signed '" + raw + "'",
               &rc);
  EXPECT_EQ(rc, 0);
  const std::string data = qsktest::ReadFile(raw);
  std::vector<short> pcm(data.size() / 2);
  std::memcpy(pcm.data(), data.data(), pcm.size() * 2);
  return pcm;
}

// The tolerance is relative for values above 1 and absolute below: with rel 2e-3, a wanted 50
// allows 0.1 and a wanted 0.2 allows 0.002.
void ExpectClose(const Frames &got, const Frames &want, double rel) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t t = 0; t < got.size(); ++t) {
    ASSERT_EQ(got[t].size(), want[t].size()) << "frame " << t + 1;
    for (size_t d = 0; d < got[t].size(); ++d)
      ASSERT_NEAR(got[t][d], want[t][d], rel * std::max(1.0, std::fabs(want[t][d])))
          << "frame " << t + 1 << " cell " << d + 1;
  }
}

TEST(QskParmReference, SpokenUtteranceMatchesIndependentMfccAndPlp) {
  qsktest::TempDir dir;
  const std::vector<short> pcm = SpokenUtterance(dir);
  ASSERT_GT(pcm.size(), 16000u);
  struct Case {
    const char *cfg;
    RefCfg ref;
  } cases[] = {
      {"TARGETKIND=MFCC_0_E_D_A;NUMCHANS=26;NUMCEPS=12;", [] {
         RefCfg r;
         r.zero = r.energy = true;
         return r;
       }()},
      {"TARGETKIND=PLP_0_D_A;NUMCHANS=24;CEPSCALE=10;", [] {
         RefCfg r;
         r.plp = true;
         r.chans = 24;
         r.zero = true;
         r.cepscale = 10;
         return r;
       }()},
      {"TARGETKIND=PLP_E_D_A;NUMCHANS=20;LPCORDER=8;", [] {
         RefCfg r;
         r.plp = true;
         r.chans = 20;
         r.order = 8;
         r.energy = true;
         return r;
       }()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cfg);
    const Frames want = Reference(pcm, c.ref);
    // 16000 samples would give 15600 / 160 + 1 = 98 frames. The size check above also keeps the
    // unsigned subtraction from wrapping.
    ASSERT_EQ(want.size(), (pcm.size() - 400) / 160 + 1);
    ExpectClose(RunFrontEnd(c.cfg, pcm), want, 2e-3);
  }
}

// Features of the numpy reference for a configuration text.
Frames NumpyReference(const std::string &raw, const std::string &cfg_text) {
  // Debian's numpy belongs to the system interpreter.
  int rc = -1;
  // The configuration is quoted because the shell would otherwise end the command at its first
  // semicolon.
  const std::string text = qsktest::Run("/usr/bin/python3 '" + std::string(CAM_SOURCE_DIR) +
                                            "/tests/speech/frontend_reference.py' '" + raw + "' '" + cfg_text + "'",
                                        &rc);
  EXPECT_EQ(rc, 0);
  Frames out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream cells(line);
    out.emplace_back(std::istream_iterator<double>(cells), std::istream_iterator<double>());
  }
  return out;
}

// MELSPEC and the LPC kinds run the PLP analysis, MELSPEC on the filter bank
// itself and the others on its logs; each case also varies the settings.
TEST(QskParmReference, LinearPredictionKindsMatchNumpy) {
  qsktest::TempDir dir;
  const std::vector<short> pcm = SpokenUtterance(dir);
  ASSERT_GT(pcm.size(), 16000u);
  const char *cases[] = {
      "TARGETKIND=MELSPEC_0_E_D_A;NUMCHANS=24;CEPSCALE=10;",
      "TARGETKIND=LPC_0_D;LPCORDER=10;NUMCHANS=23;",
      "TARGETKIND=LPREFC_E;USEPOWER=1;ZMEANSOURCE=1;",
      "TARGETKIND=LPCEPSTRA_0_E_D_A_T;LOFREQ=300;HIFREQ=4000;NUMCHANS=18;",
      "TARGETKIND=LPDELCEP;CEPLIFTER=0;RAWENERGY=0;",
      "TARGETKIND=IREFC_E_D;NUMCEPS=14;feature_basic_cols=14;LPCORDER=8;RAWENERGY=0;",
      "TARGETKIND=USER_0;COMPRESSFACT=0.5;PREEMCOEF=0;",
      "TARGETKIND=DISCRETE_0_E;USEHAMMING=0;DOUBLEFFT=1;NUMCHANS=30;",
  };
  for (const char *c : cases) {
    SCOPED_TRACE(c);
    const Frames want = NumpyReference(dir / "u.raw", c);
    ASSERT_EQ(want.size(), (pcm.size() - 400) / 160 + 1);
    ExpectClose(RunFrontEnd(c, pcm), want, 5e-4);
  }
}

}  // namespace
