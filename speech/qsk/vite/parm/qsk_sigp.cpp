// Filter bank, MFCC and PLP analysis of one window.
#include "qsk/vite/parm/qsk_sigp.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "qsk/vite/math/qsk_math.h"
#include "qsk/vite/parm/qsk_htk_hdr.h"

namespace {

// Turns one window of samples into filter-bank values or cepstra. Setup takes a configuration
// whose sizes are already derived and builds the mel bin-to-channel map, the Hamming window and
// the tables of the chosen kind. For each window, preparation yields the energy, a real FFT feeds
// the mel channels, and these go out directly or through a cosine transform or linear prediction.
// Vectors count from cell 1, the output array from 0. The work vectors belong to the shared
// record, so one record can process only one window at a time.
constexpr double kPi = 3.14159265358979323846;

// Bin k stands for frequency k - 1, and fres is the bin spacing already divided by 700, so the
// argument of the log is 1 + Hz / 700.
float Mel(int k, float fres) { return static_cast<float>(1127.0 * std::log(1.0 + (k - 1) * static_cast<double>(fres))); }

// Piece-wise linear vocal-tract-length warping of a frequency in Hz.
float WarpFreq(float fcl, float fcu, float freq, float minFreq, float maxFreq, float alpha) {
  if (alpha == 1.0f) return freq;
  const float scale = 1.0f / alpha;
  // The outer slopes are chosen so that the three pieces meet at cl and cu and the band edges stay
  // fixed. With alpha 1.25, fcu 2700 and maxFreq 8000, scale is 0.8, cu is 3000 and maps to 2400,
  // and au = 5600 / 5000 = 1.12 carries 8000 back to 8000. With both cut-offs 0, a positive
  // frequency takes the upper piece with slope 1 and is unchanged.
  const float cu = fcu * 2.0f / (1.0f + scale);
  const float cl = fcl * 2.0f / (1.0f + scale);
  const float au = (maxFreq - cu * scale) / (maxFreq - cu);
  const float al = (cl * scale - minFreq) / (cl - minFreq);
  if (freq > cu) return au * (freq - cu) + scale * cu;
  if (freq < cl) return al * (freq - minFreq) + minFreq;
  return scale * freq;
}

template <typename T>
void Free(T &p) {
  std::free(p);
  p = nullptr;
}

}  // namespace

int qsk_parm_init_fbankinfo(FBankInfo *fb, qsk_parm_cfg *cfg) {
  // Zeroing first leaves null pointers, so the clean function also works after an allocation fails
  // halfway.
  std::memset(fb, 0, sizeof *fb);
  fb->frameSize = cfg->frame_size;
  fb->numChans = cfg->fbank_num_chans;
  fb->sampPeriod = qsk_float_to_i32(cfg->src_sample_rate);
  fb->fftN = pow2roundup(fb->frameSize);
  if (fb->fftN < 2) fb->fftN = 2;
  if (cfg->double_fft) fb->fftN *= 2;
  fb->usePower = cfg->use_power;
  fb->takeLogs = cfg->base_kind != QSK_MELSPEC && cfg->base_kind != QSK_PLP;
  const int nby2 = fb->fftN / 2;
  // At a source period of 625 and a 400-sample frame, fftN is 512 and the spacing 31.25 Hz, stored
  // divided by 700.
  fb->fres = static_cast<float>(1e7 / (static_cast<double>(fb->sampPeriod) * fb->fftN * 700.0));
  // Bin 1 is the zero frequency and is left out of the channels.
  fb->klo = 2;
  fb->khi = nby2;
  fb->mlo = 0.0f;
  fb->mhi = static_cast<float>(1127.0 * std::log(1.0 + static_cast<double>(fb->fres) * nby2));
  const float lo = cfg->loFBankFreq, hi = cfg->hiFBankFreq;
  if (lo >= 0.0f) {
    fb->mlo = static_cast<float>(1127.0 * std::log(1.0 + lo / 700.0));
    // The cast truncates, so the added constants do the rounding and the shift to bins counted
    // from 1. With 31.25 Hz spacing, a low edge of 100 Hz gives 3.2 + 2.5, so bin 5 (125 Hz); a
    // high edge of 4000 Hz gives bin 128 (3968.75 Hz).
    fb->klo = static_cast<int>(lo * 1e-7 * fb->sampPeriod * fb->fftN + 2.5);
    if (fb->klo < 2) fb->klo = 2;
  }
  if (hi >= 0.0f) {
    fb->mhi = static_cast<float>(1127.0 * std::log(1.0 + hi / 700.0));
    fb->khi = static_cast<int>(hi * 1e-7 * fb->sampPeriod * fb->fftN + 0.5);
    if (fb->khi > nby2) fb->khi = nby2;
  }
  const int nc = fb->numChans;
  fb->cf = qsk_vector_new(nc + 1);
  fb->loChan = qsk_short_vector_new(nby2);
  fb->loWt = qsk_vector_new(nby2);
  fb->x = qsk_vector_new(fb->fftN);
  if (!fb->cf || !fb->loChan || !fb->loWt || !fb->x) return -1;
  const float ms = fb->mhi - fb->mlo;
  const float minHz = static_cast<float>(700.0 * (std::exp(fb->mlo / 1127.0) - 1.0));
  const float maxHz = static_cast<float>(700.0 * (std::exp(fb->mhi / 1127.0) - 1.0));
  // The extra entry nc + 1 is the upper edge of the band, where the weight of the last channel
  // falls to 0. Warping is done in Hz, hence the conversion from mel and back.
  for (int c = 1; c <= nc + 1; ++c) {
    float m = static_cast<float>(c) / static_cast<float>(nc + 1) * ms + fb->mlo;
    if (cfg->warpFreq != 1.0f) {
      float hz = static_cast<float>(700.0 * (std::exp(m / 1127.0) - 1.0));
      hz = WarpFreq(cfg->warpLowerCutOff, cfg->warpUpperCutOff, hz, minHz, maxHz, cfg->warpFreq);
      m = static_cast<float>(1127.0 * std::log(1.0 + hz / 700.0));
    }
    fb->cf[c] = m;
  }
  // Mel values rise with k, so chan only moves forward and one pass over the bins is enough.
  for (int k = 1, chan = 1; k <= nby2; ++k) {
    const float melk = Mel(k, fb->fres);
    fb->loChan[k] = -1;
    fb->loWt[k] = 0.0f;
    if (k < fb->klo || k > fb->khi) continue;
    while (chan <= nc + 1 && fb->cf[chan] < melk) ++chan;
    const int c = chan - 1;
    // A bin above the last centre belongs to no channel.
    if (c > nc) continue;
    fb->loChan[k] = static_cast<short>(c);
    // The weight falls linearly from 1 at the lower centre to 0 at the next: centres 100 and 200
    // with a bin at 130 give 0.7. Below the first centre (c = 0) the band edge mlo takes the place
    // of the lower centre.
    fb->loWt[k] = c > 0 ? (fb->cf[c + 1] - melk) / (fb->cf[c + 1] - fb->cf[c]) : (fb->cf[1] - melk) / (fb->cf[1] - fb->mlo);
  }
  return 0;
}

void qsk_param_clean_fbankinfo(FBankInfo *fb) {
  Free(fb->cf);
  Free(fb->loChan);
  Free(fb->loWt);
  Free(fb->x);
}

void FBankInfo_print(FBankInfo *fb) {
  std::printf("frameSize: %d\nnumChans: %d\nsampPeriod: %d\nfftN: %d\nklo: %d\nkhi: %d\nfres: %f\n", fb->frameSize,
              fb->numChans, fb->sampPeriod, fb->fftN, fb->klo, fb->khi, fb->fres);
  std::printf("usePower: %d\n", fb->usePower);
  std::fflush(stdout);
}

// Needs the finished centre frequencies, so it must run after the filter-bank setup, and it
// follows any warping applied there. At 1000 Hz the loudness weight comes to about 0.17.
void qsk_sigp_init_plp(FBankInfo *fb, int lpc_order, qsk_vector eql, qsk_double_matrix cm) {
  const int nc = fb->numChans;
  for (int i = 1; i <= nc; ++i) {
    const double f = 700.0 * (std::exp(fb->cf[i] / 1127.0) - 1.0);
    const double f2 = f * f;
    const double a = f2 / (f2 + 160000.0);
    eql[i] = static_cast<float>(a * a * (f2 + 1440000.0) / (f2 + 9610000.0));
  }
  for (int i = 0; i <= lpc_order; ++i) {
    // The nc + 2 points are half of an even spectrum of length 2(nc + 1). Inner points occur twice
    // in it and get factor 2; the two end points occur once.
    const double base = kPi * i / (nc + 1);
    double *row = cm[i + 1];
    row[1] = 1.0;
    for (int j = 1; j <= nc; ++j) row[j + 1] = 2.0 * std::cos(base * j);
    row[nc + 2] = std::cos(base * (nc + 1));
  }
}

int qsk_sigp_create_cepwin(qsk_sigp *s, int lifter, int count) {
  // A stored window is kept while the lifter is the same and it is long enough, so the call made
  // for each window normally costs only this test. The lifter must not be 0, as it divides below;
  // callers here check for at least 1.
  if (!s->cepwin || s->cepwin_lifter != lifter || qsk_vector_len(s->cepwin) < count) {
    Free(s->cepwin);
    s->cepwin = qsk_vector_new(count);
    if (!s->cepwin) return -1;
    s->cepwin_lifter = lifter;
    // With lifter 22 the weight is about 2.57 at i = 1 and peaks at 12 for i = 11.
    const float half = static_cast<float>(lifter) / 2.0f;
    for (int i = 1; i <= count; ++i)
      s->cepwin[i] = static_cast<float>(1.0 + half * std::sin(kPi * i / lifter));
  }
  return 0;
}

// Needs a window of at least numCepCoef cells. The 0th coefficient, kept in the cell after the
// cepstra, is not weighted.
void qsk_sigp_WeightCepstrum(qsk_sigp *s, qsk_vector cep) {
  const int n = s->cfg->numCepCoef;
  for (int i = 1; i <= n; ++i) cep[i] *= s->cepwin[i];
}

int qsk_sigp_init(qsk_sigp *s, qsk_parm_cfg *cfg) {
  // Earlier contents are overwritten without being freed, so a record in use must be cleaned
  // before it is set up again. The configuration is kept by pointer and must outlive the record.
  std::memset(s, 0, sizeof *s);
  s->cfg = cfg;
  if (qsk_parm_init_fbankinfo(&s->info, cfg)) return -1;
  const int nc = cfg->fbank_num_chans, ncep = cfg->numCepCoef;
  s->ham = qsk_math_create_ham_window(cfg->frame_size);
  s->fbank = qsk_vector_new(nc);
  if (!s->ham || !s->fbank) return -1;
  if (cfg->base_kind == QSK_FBANK) return 0;
  s->cep = qsk_vector_new(ncep + 1);
  if (!s->cep) return -1;
  if (cfg->cepLifter >= 1 && qsk_sigp_create_cepwin(s, cfg->cepLifter, ncep)) return -1;
  if (cfg->base_kind == QSK_MFCC) {
    s->dct = qsk_vector_new(ncep * nc);
    if (!s->dct) return -1;
    // The row for i = 0 is left out because its cosines are all 1; the 0th coefficient is a plain
    // sum.
    for (int i = 1; i <= ncep; ++i)
      for (int j = 1; j <= nc; ++j)
        s->dct[(i - 1) * nc + j] = static_cast<float>(std::cos(kPi * i * (j - 0.5) / nc));
    return 0;
  }
  const int p = cfg->lpc_order;
  s->as = qsk_vector_new(nc + 2);
  s->eql = qsk_vector_new(nc);
  s->ac = qsk_vector_new(p + 1);
  s->lp = qsk_vector_new(p);
  s->work = qsk_vector_new(p + 1);
  s->cm = qsk_double_matrix_new(p + 1, nc + 2);
  if (!s->as || !s->eql || !s->ac || !s->lp || !s->work || !s->cm) return -1;
  qsk_sigp_init_plp(&s->info, p, s->eql, s->cm);
  return 0;
}

int qsk_sigp_clean(qsk_sigp *s) {
  qsk_param_clean_fbankinfo(&s->info);
  Free(s->ham);
  Free(s->fbank);
  Free(s->cep);
  Free(s->cepwin);
  Free(s->dct);
  Free(s->as);
  Free(s->eql);
  Free(s->ac);
  Free(s->lp);
  Free(s->work);
  Free(s->cm);
  return 0;
}

void qsk_sigp_ham(qsk_sigp *s, qsk_vector w) {
  const int n = qsk_vector_len(w);
  if (!s->ham || qsk_vector_len(s->ham) < n) {
    // A longer window than the stored one forces a new table; if memory runs out, the samples stay
    // unweighted.
    Free(s->ham);
    s->ham = qsk_math_create_ham_window(n);
    if (!s->ham) return;
  }
  for (int i = 1; i <= n; ++i) w[i] *= s->ham[i];
}

double qsk_sigp_pre(qsk_sigp *s, qsk_vector w) {
  const qsk_parm_cfg *c = s->cfg;
  const int n = qsk_vector_len(w);
  auto energy = [&]() {
    double e = 0.0;
    for (int i = 1; i <= n; ++i) e += static_cast<double>(w[i]) * w[i];
    return e;
  };
  double e = 0.0;
  // The order decides what the energy means: the offset is removed before either measurement, raw
  // energy is taken before pre-emphasis and the Hamming window, and the other kind after both.
  // Without the ENERGY flag the result is 0.
  if (c->zMeanSrc) qsk_vector_zero_mean_frame(w);
  if (c->ENERGY && c->rawEnergy) e = energy();
  if (c->preEmph != 0.0f) qsk_vector_pre_emphasise(w, c->preEmph);
  if (c->useHam) qsk_sigp_ham(s, w);
  if (c->ENERGY && !c->rawEnergy) e = energy();
  return e;
}

void qsk_sigp_procss(qsk_sigp *s, qsk_vector w, float *out) {
  const qsk_parm_cfg *c = s->cfg;
  FBankInfo *fb = &s->info;
  const double energy = qsk_sigp_pre(s, w);
  const int n = qsk_vector_len(w);
  float *x = fb->x;
  for (int i = 1; i <= n && i <= fb->fftN; ++i) x[i] = w[i];
  // The work area still holds the previous transform, so the tail must be cleared.
  for (int i = n + 1; i <= fb->fftN; ++i) x[i] = 0.0f;
  qsk_realft(x);
  const int nc = fb->numChans;
  float *fbank = s->fbank;
  for (int i = 1; i <= nc; ++i) fbank[i] = 0.0f;
  for (int k = fb->klo; k <= fb->khi; ++k) {
    const int ch = fb->loChan[k];
    if (ch < 0) continue;
    // After the in-place transform, bin k has its real part in cell 2k - 1 and its imaginary part
    // in cell 2k.
    const float re = x[2 * k - 1], im = x[2 * k];
    float e = re * re + im * im;
    if (!fb->usePower) e = std::sqrt(e);
    // Each bin is shared between two neighbouring channels: e = 10 with weight 0.7 adds 7 to the
    // lower and 3 to the upper. At the outer slopes the share without a channel is dropped.
    const float t = fb->loWt[k] * e;
    if (ch > 0) fbank[ch] += t;
    if (ch < nc) fbank[ch + 1] += e - t;
  }
  // The floor of 1 keeps the logs at 0 or above and avoids the log of 0.
  if (fb->takeLogs)
    for (int i = 1; i <= nc; ++i) fbank[i] = std::log(fbank[i] < 1.0f ? 1.0f : fbank[i]);

  int o = 0;
  float c0 = 0.0f;
  if (c->base_kind == QSK_FBANK) {
    for (int i = 1; i <= nc; ++i) out[o++] = fbank[i] * c->cepScale;
  } else {
    const int ncep = c->numCepCoef;
    float *cep = s->cep;
    if (c->base_kind == QSK_MFCC) {
      const float mfnorm = static_cast<float>(std::sqrt(2.0 / nc));
      for (int i = 1; i <= ncep; ++i) {
        const float *row = s->dct + (i - 1) * nc;
        float sum = 0.0f;
        for (int j = 1; j <= nc; ++j) sum += fbank[j] * row[j];
        cep[i] = sum * mfnorm;
      }
      float sum = 0.0f;
      for (int j = 1; j <= nc; ++j) sum += fbank[j];
      c0 = sum * mfnorm;
    } else {
      // PLP analysis, shared by every kind other than MFCC and FBANK.
      const int p = c->lpc_order;
      float *as = s->as, *ac = s->ac, *lp = s->lp, *prev = s->work;
      // Values go one cell up to leave room for both band edges, which have no channel and copy
      // their neighbours below.
      for (int i = 1; i <= nc; ++i) {
        if (fbank[i] < 1.0f) fbank[i] = 1.0f;
        as[i + 1] = static_cast<float>(std::pow(static_cast<double>(fbank[i]) * s->eql[i], c->compressFact));
      }
      as[1] = as[2];
      as[nc + 2] = as[nc + 1];
      // Dividing by the full length completes the inverse transform: a flat spectrum of value v
      // gives ac[1] = v.
      const double norm = 2.0 * (nc + 1);
      for (int i = 0; i <= p; ++i) {
        const double *row = s->cm[i + 1];
        double sum = 0.0;
        for (int j = 1; j <= nc + 2; ++j) sum += row[j] * as[j];
        ac[i + 1] = static_cast<float>(sum / norm);
      }
      // Levinson-Durbin: predictor of 1 + sum lp[i] z^-i.
      double err = ac[1];
      // Both lp[j] and lp[i - j] need the values of the previous order, hence the copy in prev.
      // Autocorrelations 1 and 0.5 at order 1 give k = 0.5, lp[1] = -0.5 and err = 0.75.
      for (int i = 1; i <= p; ++i) {
        double sum = ac[i + 1];
        for (int j = 1; j < i; ++j) sum += static_cast<double>(lp[j]) * ac[i - j + 1];
        const double k = err != 0.0 ? sum / err : 0.0;
        for (int j = 1; j < i; ++j) prev[j] = lp[j];
        for (int j = 1; j < i; ++j) lp[j] = static_cast<float>(prev[j] - k * prev[i - j]);
        lp[i] = static_cast<float>(-k);
        err *= 1.0 - k * k;
      }
      // LPC to cepstrum; predictor terms above the order are 0.
      for (int m = 1; m <= ncep; ++m) {
        double sum = 0.0;
        for (int i = 1; i < m; ++i)
          if (i <= p) sum += static_cast<double>(m - i) * lp[i] * cep[m - i];
        cep[m] = static_cast<float>(-((m <= p ? lp[m] : 0.0) + sum / m));
      }
      // The log of the remaining prediction error serves as the 0th coefficient.
      cep[ncep + 1] = static_cast<float>(std::log(err));
      c0 = cep[ncep + 1];
    }
    if (c->cepLifter >= 1) {
      if (qsk_sigp_create_cepwin(s, c->cepLifter, ncep) == 0) qsk_sigp_WeightCepstrum(s, cep);
    }
    for (int i = 1; i <= ncep; ++i) out[o++] = cep[i] * c->cepScale;
  }
  if (c->ZERO) out[o++] = c0 * c->cepScale;
  // Unlike the other outputs, log energy is not multiplied by cepScale.
  if (c->ENERGY) out[o++] = energy < 2.45e-308 ? -1.0e10f : static_cast<float>(std::log(energy));
}
