// Input and clock shared by the speech benchmarks: a synthetic 16 kHz
// utterance (voiced segments with a moving pitch and formant-like harmonics,
// pauses of low noise) and the calling thread's CPU time.
#pragma once

#include <algorithm>
#include <cmath>
#include <ctime>
#include <random>
#include <vector>

namespace benchspeech {

constexpr int kRate = 16000;

inline std::vector<short> Utterance(int seconds) {
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<short> pcm(static_cast<size_t>(kRate) * seconds);
  double phase = 0.0;
  for (size_t n = 0; n < pcm.size(); ++n) {
    const double t = static_cast<double>(n) / kRate;
    const bool voiced = std::fmod(t, 1.0) < 0.7;  // 700 ms of speech, 300 ms pause
    double v = 30.0 * noise(rng);
    if (voiced) {
      const double f0 = 120.0 + 30.0 * std::sin(2 * M_PI * 0.8 * t);
      phase += 2 * M_PI * f0 / kRate;
      const double formant = 500.0 + 400.0 * std::sin(2 * M_PI * 1.3 * t);
      for (int h = 1; h <= 20; ++h) {
        const double fh = f0 * h;
        const double gain = std::exp(-std::pow((fh - formant) / 350.0, 2)) + 0.2 / h;
        v += 3000.0 * gain * std::sin(h * phase);
      }
    }
    pcm[n] = static_cast<short>(std::max(-32768.0, std::min(32767.0, v)));
  }
  return pcm;
}

inline double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

}  // namespace benchspeech
