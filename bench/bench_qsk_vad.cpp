// Real-time factor of each voice-activity detector of the speech library on
// one core: audio seconds labelled per CPU second of the calling thread, for
// the energy/HMM, MLP, DNN and multi-layer detectors behind the VAD front.
// The input is a 10 s synthetic utterance (700 ms voiced, 300 ms pause per
// second) fed in 320-byte blocks as the wake-up engine feeds it; every frame
// is taken from the output queue and given back. Pin the run to one CPU
// (taskset -c N) for steady numbers.
//
// Networks have the sizes a device would run, with fixed pseudo-random
// weights (the cost does not depend on them), except the first layer of the
// multi-layer detector: its four frame features go through a network that
// calls speech what comes within 20 dB of the loudest window, so the second
// layer runs on the voiced parts as it would on speech. The energy detector's
// three HMM states are alike, so its candidates are scored and then dropped.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_speech_audio.h"
#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk/vad/qsk_vad2.h"

namespace {

constexpr int kSeconds = 10;
constexpr int kBlockBytes = 320;

std::string Folder() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/bench_qsk_vad_XXXXXX";
    const char *d = ::mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

void Write(const std::string &name, const std::string &text) { std::ofstream(Folder() + "/" + name) << text; }

std::string Values(const std::vector<float> &v) {
  std::ostringstream s;
  for (float x : v) s << x << ' ';
  return s.str();
}

std::vector<float> Random(size_t n, float scale, std::mt19937 *rng) {
  std::normal_distribution<float> d(0.0f, scale);
  std::vector<float> v(n);
  for (auto &x : v) x = d(*rng);
  return v;
}

struct Layer {
  int out;
  const char *tag;
  std::vector<float> w, b;  // empty: pseudo-random
};

// A float network file of the layers from in inputs.
void Net(const std::string &name, int in, const std::vector<Layer> &layers) {
  std::mt19937 rng(7);
  std::string text;
  for (const Layer &l : layers) {
    const std::string o = std::to_string(l.out), i = std::to_string(in);
    const std::vector<float> w = l.w.empty() ? Random(static_cast<size_t>(l.out) * in, 1.0f / std::sqrt(float(in)), &rng) : l.w;
    const std::vector<float> b = l.b.empty() ? Random(l.out, 0.1f, &rng) : l.b;
    text += "<biasedlinearity> " + o + " " + i + "\nm " + o + " " + i + "\n" + Values(w) + "\nv " + o + "\n" +
            Values(b) + "\n" + l.tag + " " + o + " " + o + "\n";
    in = l.out;
  }
  Write(name + ".net", text);
}

void Trans(const std::string &name, int n) {
  const std::string zeros = Values(std::vector<float>(n, 0.0f)), ones = Values(std::vector<float>(n, 1.0f));
  const std::string len = std::to_string(n);
  Write(name + ".trans", "<bias> " + len + " " + len + " v " + len + " " + zeros + "\n<window> " + len + " " + len +
                             " v " + len + " " + ones + "\n");
}

std::string Blas(const std::string &name, int win) {
  const std::string p = Folder() + "/" + name;
  return "use_dnn=1;dnn={win=" + std::to_string(win) + ";use_blas=1;blas={net_fn=\"" + p + ".net\";trans_fn=\"" + p +
         ".trans\";cache_size=4;is_bin=0;};};";
}

// Configuration texts of the four detectors, with their files written.
std::string Config(int type) {
  const std::string front = "left_margin=5;right_margin=10;min_speech=3;use_margin_check=0;";
  switch (type) {
    case 0: {
      std::string state = "<MEAN> 13", var = "<VARIANCE> 13";
      for (int i = 0; i < 13; ++i) state += " 0", var += " 1";
      const std::string s = state + "\n" + var + "\n<GCONST> 23.89\n";
      std::string mmf = "~o <STREAMINFO> 1 13 <VECSIZE> 13 <MFCC_0> <DIAGC>\n";
      for (const char *name : {"sil", "noise", "speech"})
        mmf += std::string("~h \"") + name + "\" <BEGINHMM> <NUMSTATES> 3 <STATE> 2\n" + s +
               "<TRANSP> 3\n0 1 0\n0 0.5 0.5\n0 0 0\n<ENDHMM>\n";
      Write("hmm.mmf", mmf);
      Write("hmm.list", "sil\nnoise\nspeech\n");
      return front + "vad={hmmlist_fn=\"" + Folder() + "/hmm.list\";hmm_fn=\"" + Folder() +
             "/hmm.mmf\";parm={TARGETKIND=MFCC_0;};};";
    }
    case 1: {
      // 51 frames of 13 static and 13 delta values, 64 hidden units.
      std::mt19937 rng(5);
      const int rows = 2 * 13 * 51, hidden = 64;
      Write("mlp.norm", "mean 26 " + Values(std::vector<float>(26, 0.0f)) + "\nscale 26 " +
                            Values(std::vector<float>(26, 0.1f)) + "\n");
      Write("mlp.weight", "weigvec " + std::to_string(rows * hidden) + " " +
                              Values(Random(static_cast<size_t>(rows) * hidden, 0.03f, &rng)) + "\nweigvec " +
                              std::to_string(hidden * 2) + " " + Values(Random(hidden * 2, 0.1f, &rng)) + "\nbiasvec " +
                              std::to_string(hidden) + " " + Values(Random(hidden, 0.1f, &rng)) + "\nbiasvec 2 0 0\n");
      return front + "use_ann=1;annvad={left_win=25;right_win=25;norm_fn=\"" + Folder() + "/mlp.norm\";weight_fn=\"" +
             Folder() + "/mlp.weight\";parm={TARGETKIND=MFCC_0_D;};};";
    }
    case 2:
      // 11 frames of 13 values, two hidden layers of 128.
      Net("dnn", 143, {{128, "<sigmoid>", {}, {}}, {128, "<sigmoid>", {}, {}}, {2, "<softmax>", {}, {}}});
      Trans("dnn", 143);
      return front + "use_dnn=1;dnnvad={parm={TARGETKIND=MFCC_0;" + Blas("dnn", 5) + "};};";
    default: {
      Net("dnn", 143, {{128, "<sigmoid>", {}, {}}, {128, "<sigmoid>", {}, {}}, {2, "<softmax>", {}, {}}});
      Trans("dnn", 143);
      // One hidden unit on the centre frame's energy against the loudest
      // window (row position: feature 4 of frame 6 of 11, dimension-major):
      // speech down to 20 dB below it.
      std::vector<float> w(44, 0.0f);
      w[3 * 11 + 5] = 4.0f;
      Net("user", 44, {{1, "<sigmoid>", w, {8.0f}}, {2, "<softmax>", {-8.0f, 8.0f}, {4.0f, -4.0f}}});
      Trans("user", 44);
      return front + "use_mul=1;mulvad={layer_num=2;out_layer=1;layer0={speech_th=0.5;parm={TARGETKIND=USER;" +
             Blas("user", 5) + "};};layer1={speech_th=0.5;parm={TARGETKIND=MFCC_0;" + Blas("dnn", 5) + "};};};";
    }
  }
}

void BM_VadRealTimeFactor(benchmark::State &state) {
  static const std::vector<short> pcm = benchspeech::Utterance(kSeconds);
  const int type = static_cast<int>(state.range(0));
  const std::string text = Config(type);
  qsk_cfg_file *file = qsk_cfg_file_new();
  qsk_vad2_cfg cfg;
  qsk_vad2_cfg_init(&cfg);
  qsk_queue out{};
  qsk_vad2 *v = nullptr;
  if (qsk_cfg_file_feed(file, text.data(), static_cast<int>(text.size())) == 0 &&
      qsk_vad2_cfg_update_local(&cfg, file->main) == 0 && qsk_vad2_cfg_update(&cfg) == 0)
    v = qsk_vad2_new(&cfg, &out);
  if (!v) {
    state.SkipWithError("detector could not be configured");
  } else {
    const char *bytes = reinterpret_cast<const char *>(pcm.data());
    const int total = static_cast<int>(pcm.size() * sizeof(short));
    long frames = 0, speech = 0;
    double cpu = 0.0;
    auto drain = [&]() {
      while (qsk_queue_node *n = qsk_queue_pop(&out)) {
        auto *f = static_cast<qsk_vframe *>(qsk_queue_data(n, offsetof(qsk_vframe, q)));
        speech += f->state;
        ++frames;
        qsk_vad2_push_vframe(v, f);
      }
    };
    for (auto _ : state) {
      const double t0 = benchspeech::ThreadCpuSeconds();
      qsk_vad2_start(v);
      for (int off = 0; off < total; off += kBlockBytes) {
        qsk_vad2_feed(v, off + kBlockBytes >= total, bytes + off, std::min(kBlockBytes, total - off));
        drain();
      }
      qsk_vad2_reset(v);
      cpu += benchspeech::ThreadCpuSeconds() - t0;
    }
    const double audio = static_cast<double>(state.iterations()) * kSeconds;
    state.counters["rtf"] = cpu > 0.0 ? audio / cpu : 0.0;  // audio seconds per CPU second
    state.counters["speech"] = frames ? static_cast<double>(speech) / static_cast<double>(frames) : 0.0;
    static const char *const kNames[] = {"energy/HMM", "MLP 51x26 -> 64 -> 2", "DNN 11x13 -> 128 -> 128 -> 2",
                                         "multi-layer: USER 11x4 -> 1 -> 2, then the DNN on speech"};
    state.SetLabel(kNames[type]);
  }
  qsk_vad2_delete(v);
  qsk_vad2_cfg_clean(&cfg);
  qsk_cfg_file_delete(file);
}
BENCHMARK(BM_VadRealTimeFactor)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
