// Real-time factor of the speech feature front end on one core: audio
// seconds processed per CPU second, for the default 25 ms window / 10 ms step
// MFCC configuration with energy and differentials. The input is a 10 s
// synthetic 16 kHz utterance (voiced segments with a moving pitch and
// formant-like harmonics, pauses of low noise), fed in 320-byte blocks as a
// recorder delivers it; every frame is taken from the output queue and
// released.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench_speech_audio.h"
#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk/vite/parm/qsk_parm.h"

namespace {

constexpr int kSeconds = 10;
constexpr int kBlockBytes = 320;

using benchspeech::ThreadCpuSeconds;

void BM_FrontEndRealTimeFactor(benchmark::State &state) {
  static const std::vector<short> pcm = benchspeech::Utterance(kSeconds);
  const std::string text = "TARGETKIND=MFCC_0_D_A;";  // WINDOWSIZE 250000, TARGETRATE 100000 by default
  qsk_cfg_file *file = qsk_cfg_file_new();
  qsk_parm_cfg cfg;
  qsk_parm_cfg_init(&cfg);
  qsk_parm *p = nullptr;
  if (qsk_cfg_file_feed(file, text.data(), static_cast<int>(text.size())) == 0 &&
      qsk_parm_cfg_update_local(&cfg, file->main) == 0 && qsk_parm_cfg_update(&cfg) == 0)
    p = qsk_parm_new2(&cfg, nullptr);
  if (!p) {
    state.SkipWithError("front end could not be configured");
    qsk_parm_cfg_clean(&cfg);
    qsk_cfg_file_delete(file);
    return;
  }
  qsk_queue q;
  std::memset(&q, 0, sizeof q);
  qsk_parm_set_output_queue(p, &q);

  const char *bytes = reinterpret_cast<const char *>(pcm.data());
  const int total = static_cast<int>(pcm.size() * sizeof(short));
  long frames = 0;
  double cpu = 0.0;
  for (auto _ : state) {
    const double t0 = ThreadCpuSeconds();
    for (int off = 0; off < total; off += kBlockBytes) {
      qsk_parm_feed2(p, 0, bytes + off, std::min(kBlockBytes, total - off));
      while (qsk_queue_node *n = qsk_queue_pop(&q)) {
        benchmark::DoNotOptimize(qsk_feature_of_q(n)->rv);
        qsk_feature_push_back(qsk_feature_of_q(n));
        ++frames;
      }
    }
    qsk_parm_feed_end(p);
    while (qsk_queue_node *n = qsk_queue_pop(&q)) {
      qsk_feature_push_back(qsk_feature_of_q(n));
      ++frames;
    }
    qsk_parm_reset(p);
    cpu += ThreadCpuSeconds() - t0;
  }
  const double audio = static_cast<double>(state.iterations()) * kSeconds;
  state.counters["rtf"] = cpu > 0.0 ? audio / cpu : 0.0;  // audio seconds per CPU second
  state.counters["frames_per_utt"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
  state.SetLabel("MFCC_0_D_A 25ms/10ms, 10 s at 16 kHz");

  qsk_parm_delete(p);
  qsk_parm_cfg_clean(&cfg);
  qsk_cfg_file_delete(file);
}
BENCHMARK(BM_FrontEndRealTimeFactor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
