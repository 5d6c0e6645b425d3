// Frames per second of each DNN engine of the speech library at wake-word
// size (11 frames of 40 values in, 4 x 256 hidden units, 20 outputs), through
// the DNN stage as the front end drives it; the float paths also in GFLOP/s
// (one multiply-add counts as two) beside a rough single-core peak.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_peak.h"
#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk/vite/dnn/qsk_dnn.h"

namespace {

constexpr int kDim = 40, kWin = 5, kHidden = 256, kLayers = 4, kOut = 20;
constexpr int kIn = (2 * kWin + 1) * kDim;

double FlopsPerFrame() {
  return 2.0 * (double(kIn) * kHidden + double(kLayers - 1) * kHidden * kHidden + double(kHidden) * kOut);
}

std::vector<int> Shape() {
  std::vector<int> s{kIn};
  for (int i = 0; i < kLayers; ++i) s.push_back(kHidden);
  s.push_back(kOut);
  return s;
}

// Writers of the model files (binary float form, the 8-bit files).
void Put(std::string &s, const void *p, size_t n) { s.append(static_cast<const char *>(p), n); }
template <typename T>
void Put(std::string &s, T v) { Put(s, &v, sizeof v); }

std::string FloatNet(std::mt19937 &rng) {
  std::normal_distribution<float> g(0, 1);
  std::string s;
  const auto sh = Shape();
  for (size_t l = 0; l + 1 < sh.size(); ++l) {
    const int32_t I = sh[l], O = sh[l + 1];
    s += "<biasedlinearity> ";
    Put(s, O), Put(s, I);
    s += " m ";
    Put(s, O), Put(s, I);
    for (int k = 0; k < O * I; ++k) Put(s, g(rng) / std::sqrt(float(I)));
    s += " v ";
    Put(s, O);
    for (int k = 0; k < O; ++k) Put(s, g(rng) * 0.1f);
    s += l + 2 == sh.size() ? " <softmax> " : " <sigmoid> ";
    Put(s, O), Put(s, O);
    s += "\n";
  }
  return s;
}

std::string FloatTrans() {
  std::string s;
  for (const char *tag : {"<bias> ", "<window> "}) {
    s += tag;
    Put(s, int32_t(kIn)), Put(s, int32_t(kIn));
    s += " v ";
    Put(s, int32_t(kIn));
    for (int k = 0; k < kIn; ++k) Put(s, tag[1] == 'b' ? 0.0f : 1.0f);
    s += "\n";
  }
  return s;
}

std::string Padded(const std::string &t, size_t n) {
  std::string s = t;
  s.resize(n, '\0');
  return s;
}

std::string Int8Net(std::mt19937 &rng) {
  std::uniform_int_distribution<int> q(-127, 127);
  const auto sh = Shape();
  std::string s = Padded("DNN_NNET VER=1.I8 [BEGIN]", 32);
  Put(s, int16_t(sh[1])), Put(s, int16_t(0)), Put(s, uint8_t(sh.size() - 1)), Put(s, uint8_t(0));
  for (size_t l = 0; l + 1 < sh.size(); ++l) {
    const int16_t I = static_cast<int16_t>(sh[l]), O = static_cast<int16_t>(sh[l + 1]);
    Put(s, O), Put(s, I);
    for (int k = 0; k < O; ++k) Put(s, 0.02f);
    for (int k = 0; k < O * I; ++k) Put(s, int8_t(q(rng)));
    Put(s, int16_t(0)), Put(s, O);
    for (int k = 0; k < O; ++k) Put(s, 0.0f);
    s += Padded(l + 2 == sh.size() ? "<softmax>" : "<sigmoid>", 16);
  }
  return s + Padded("[END]", 16);
}

std::string Int8Trans() {
  std::string s = Padded("DNN_TRANS VER=1.F [BEGIN]", 32);
  for (float v : {0.0f, 1.0f}) {
    Put(s, int16_t(0)), Put(s, int16_t(kIn));
    for (int k = 0; k < kIn; ++k) Put(s, v);
  }
  return s;
}

struct Files {
  std::string dir;
  Files() {
    char tmpl[] = "/tmp/bench_nets_XXXXXX";
    dir = ::mkdtemp(tmpl);
    std::mt19937 rng(5);
    Write("net.f", FloatNet(rng));
    Write("trans.f", FloatTrans());
    Write("net.i8", Int8Net(rng));
    Write("trans.i8", Int8Trans());
  }
  ~Files() { std::system(("rm -rf '" + dir + "'").c_str()); }
  void Write(const char *name, const std::string &data) { std::ofstream(dir + "/" + name, std::ios::binary) << data; }
  std::string operator/(const char *name) const { return dir + "/" + name; }
};

const Files &TheFiles() {
  static Files f;
  return f;
}

void Run(benchmark::State &st, const std::string &engine_keys, bool float_path) {
  const std::string keys = "win=" + std::to_string(kWin) + ";" + engine_keys;
  qsk_cfg_file *pfile = qsk_cfg_file_new(), *dfile = qsk_cfg_file_new();
  const std::string ptext = "TARGETKIND=FBANK;NUMCHANS=" + std::to_string(kDim) + ";";
  qsk_cfg_file_feed(pfile, ptext.data(), static_cast<int>(ptext.size()));
  qsk_parm_cfg pcfg;
  qsk_parm_cfg_init(&pcfg);
  qsk_parm_cfg_update_local(&pcfg, pfile->main);
  qsk_parm_cfg_update(&pcfg);
  qsk_parm *p = qsk_parm_new(&pcfg, nullptr);
  qsk_queue q;
  std::memset(&q, 0, sizeof q);
  qsk_parm_set_output_queue(p, &q);
  qsk_dnn_cfg cfg;
  qsk_dnn_cfg_init(&cfg);
  qsk_cfg_file_feed(dfile, keys.data(), static_cast<int>(keys.size()));
  qsk_dnn_cfg_update_local(&cfg, dfile->main);
  qsk_dnn *dnn = qsk_dnn_cfg_update(&cfg) == 0 ? qsk_dnn_new2(&cfg, p, kDim) : nullptr;
  if (!dnn) {
    st.SkipWithError("network did not load");
  } else {
    std::mt19937 rng(1);
    std::normal_distribution<float> g(0, 1);
    std::vector<float> frame(kDim);
    for (auto _ : st) {
      for (float &x : frame) x = g(rng);
      qsk_feature *f = qsk_parm_pop_feature(p);
      std::memcpy(f->v + 1, frame.data(), sizeof(float) * kDim);
      qsk_dnn_feed(dnn, f);
      qsk_queue_node *n;
      while ((n = qsk_queue_pop(&q)) != nullptr) {
        qsk_feature *o = qsk_feature_of_q(n);
        if (o->shared) qsk_feature_push_back(o->shared);
        qsk_feature_push_back(o);
      }
    }
    st.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    if (float_path)
      st.counters["GFLOP/s"] = benchmark::Counter(FlopsPerFrame() * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
  }
  qsk_dnn_delete(dnn);
  qsk_parm_delete(p);
  qsk_dnn_cfg_clean(&cfg);
  qsk_parm_cfg_clean(&pcfg);
  qsk_cfg_file_delete(dfile);
  qsk_cfg_file_delete(pfile);
}

std::string Names(const char *net, const char *trans) {
  return std::string("net_fn=\"") + (TheFiles() / net) + "\";trans_fn=\"" + (TheFiles() / trans) + "\";";
}

void BM_FloatDnn(benchmark::State &st) {
  Run(st, "use_blas=1;blas={" + Names("net.f", "trans.f") + "is_bin=1;cache_size=" + std::to_string(st.range(0)) + ";};",
      true);
}

void BM_Int8Dnn(benchmark::State &st) {
  Run(st, "use_cblas=1;cblas={" + Names("net.i8", "trans.i8") + "data_type=2;cache_size=" +
              std::to_string(st.range(0)) + ";};",
      false);
}

void BM_FlatFloat(benchmark::State &st) {
  Run(st, "flat={" + Names("net.f", "trans.f") + "is_bin=1;cache_size=" + std::to_string(st.range(0)) + ";};", true);
}

void BM_FlatFixed(benchmark::State &st) {
  Run(st, "flat={" + Names("net.f", "trans.f") + "is_bin=1;use_fix_float=1;data_type=" + std::to_string(st.range(1)) +
              ";cache_size=" + std::to_string(st.range(0)) + ";};",
      false);
}

BENCHMARK(BM_FloatDnn)->Arg(1)->Arg(10);
BENCHMARK(BM_Int8Dnn)->Arg(1)->Arg(10);
BENCHMARK(BM_FlatFloat)->Arg(1)->Arg(10);
BENCHMARK(BM_FlatFixed)->Args({10, 0})->Args({10, 1})->Args({10, 2});

} // namespace

int main(int argc, char **argv) {
  char peak[64];
  std::snprintf(peak, sizeof peak, "%.1f GFLOP/s", PeakGflops());
  benchmark::AddCustomContext("rough single-core peak (SP)", peak);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
