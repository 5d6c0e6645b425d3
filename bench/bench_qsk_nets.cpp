// Frames per second of each network of the speech library at wake-word size,
// through the stage as the front end drives it: the DNN engines (11 frames of
// 40 values in, 4 x 256 hidden units, 20 outputs), the LSTM of each numeric
// kind and the GRU (40 values in, 2 layers of 256 cells projected to 128, 20
// outputs). The float paths also in GFLOP/s (one multiply-add counts as two)
// beside a rough single-core peak. The process is pinned to one CPU and every
// benchmark runs three rounds (mean, median and spread printed); the float
// DNN's target is a quarter of the peak.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sched.h>
#include <unistd.h>

#include "bench_peak.h"
#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk/vite/dnn/qsk_dnn.h"
#include "qsk/vite/gru/qsk_gru.h"
#include "qsk/vite/lstm/qsk_lstm.h"

namespace {

constexpr int kDim = 40, kWin = 5, kHidden = 256, kLayers = 4, kOut = 20;
// The window is kWin frames on either side of the current one, so (2 * 5 + 1) * 40 = 440 inputs.
constexpr int kIn = (2 * kWin + 1) * kDim;

// Counts the weight products alone, a multiply-add as two: 2 * (440 * 256 + 3 * 256 * 256 + 256 *
// 20) = 628736 per frame. Biases and activation functions are left out.
double FlopsPerFrame() {
  return 2.0 * (double(kIn) * kHidden + double(kLayers - 1) * kHidden * kHidden + double(kHidden) * kOut);
}

// Layer widths from input to output: 440, 256, 256, 256, 256, 20. The model writers walk
// neighbouring pairs, so six widths give five weight layers, and the FLOP count above must change
// along with them.
std::vector<int> Shape() {
  std::vector<int> s{kIn};
  for (int i = 0; i < kLayers; ++i) s.push_back(kHidden);
  s.push_back(kOut);
  return s;
}

// Writers of the model files (binary float form, the 8-bit files).
void Put(std::string &s, const void *p, size_t n) { s.append(static_cast<const char *>(p), n); }
// The type of v decides how many bytes land in the file, in host byte order. The casts at the call
// sites are therefore part of the format: dropping an int16_t would write four bytes and shift
// everything after it.
template <typename T>
void Put(std::string &s, T v) { Put(s, &v, sizeof v); }

// Writes each layer as a text tag, the sizes (outputs before inputs), an " m " block of weights, a
// " v " block of biases, and an activation tag with its own pair of sizes. Tags are text, but
// sizes and values are raw 4-byte numbers.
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
    // Dividing by the square root of the input count keeps a unit's weighted sum at about unit
    // variance for inputs of unit variance, whether the layer is 440 or 256 wide.
    for (int k = 0; k < O * I; ++k) Put(s, g(rng) / std::sqrt(float(I)));
    s += " v ";
    Put(s, O);
    for (int k = 0; k < O; ++k) Put(s, g(rng) * 0.1f);
    // With six widths the last layer is l = 4, where l + 2 equals 6. It alone gets the softmax;
    // the four before it get sigmoids.
    s += l + 2 == sh.size() ? " <softmax> " : " <sigmoid> ";
    Put(s, O), Put(s, O);
    s += "\n";
  }
  return s;
}

// A neutral input transform over the whole 440-value window: zeros for the bias and ones for the
// window, told apart by the second character of the tag.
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

// Fills t up to n bytes with zero bytes for the fixed-width text fields. A text longer than n
// would be cut, so header strings must fit their field.
std::string Padded(const std::string &t, size_t n) {
  std::string s = t;
  s.resize(n, '\0');
  return s;
}

// Each layer holds its sizes as 16-bit numbers, one float per output, the 8-bit weights, a vector
// of zero floats with its own header, and a 16-byte activation name.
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

// The zero vector comes first, then the ones, each behind its own 16-bit sizes. Unlike the
// recurrent transform files, this one is written without an [END] field.
std::string Int8Trans() {
  std::string s = Padded("DNN_TRANS VER=1.F [BEGIN]", 32);
  for (float v : {0.0f, 1.0f}) {
    Put(s, int16_t(0)), Put(s, int16_t(kIn));
    for (int k = 0; k < kIn; ++k) Put(s, v);
  }
  return s;
}

// ---- recurrent networks ----

constexpr int kCells = 256, kProj = 128, kRecLayers = 2;

double RecurrentFlopsPerFrame(int gates) {
  double f = 0;
  for (int l = 0, in = kDim; l < kRecLayers; ++l, in = kProj)
    f += 2.0 * (double(gates) * kCells * (in + kProj) + double(kProj) * kCells);
  return f + 2.0 * kProj * kOut;
}

std::string Words(const std::string &t, size_t n) { return Padded(t, n); }

// One LSTM value block of the file's kind: F float, 3 Q20, 6 Q12, 8 8-bit
// weights (b 16-bit peepholes and output weights, f float biases).
void LstmBlock(std::string &s, char kind, int rows, int cols, std::mt19937 &rng) {
  std::normal_distribution<float> g(0, 1);
  const float sd = 1.0f / std::sqrt(float(cols));
  Put(s, int16_t(rows)), Put(s, int16_t(cols));
  const int n = rows * cols;
  // These two kinds carry extra fields between the sizes and the values. For 'b' the 12 agrees
  // with the factor 4096 = 2^12 used for its values below.
  if (kind == '8') Put(s, sd), Put(s, int16_t(6));
  if (kind == 'b') Put(s, int16_t(12));
  for (int k = 0; k < n; ++k) {
    // Single-row blocks, the biases and peepholes, get a fixed spread of 0.3. Scaling by width
    // would shrink a 1024-value bias row to 1/32.
    const float v = g(rng) * (rows == 1 ? 0.3f : sd);
    switch (kind) {
    case 'F': case 'f': Put(s, v); break;
    case '3': Put(s, int32_t(std::lround(v * 1048576.0f))); break;
    case '6': Put(s, int16_t(std::lround(v * 4096.0f))); break;
    // Clamped before the cast so that a rare large draw does not wrap: 3.5 * 40 = 140 is stored as
    // 127. This kind draws a second number for each value and leaves v unused.
    case '8': Put(s, int8_t(std::max(-127L, std::min(127L, std::lround(g(rng) * 40.0f))))); break;
    default: Put(s, int16_t(std::lround(v * 4096.0f)));
    }
  }
}

// One writer serves all four numeric kinds; they differ in the version text, the value type of
// each block and a few extra fields. Any kind other than 'F', '3' or '6' is written as I8.
std::string LstmNet(std::mt19937 &rng, char kind) {
  static const char *ver[] = {"F", "I32", "I16", "I8"};
  const int vi = kind == 'F' ? 0 : kind == '3' ? 1 : kind == '6' ? 2 : 3;
  std::string s = Words(std::string("LSTM_NNET VER=1.") + ver[vi] + " [BEGIN]", 32);
  Put(s, int16_t(kDim)), Put(s, int16_t(kOut)), Put(s, uint8_t(kRecLayers)), Put(s, uint8_t(0));
  // The 8-bit file is mixed: only the large matrices are 8-bit, while biases stay float and
  // peepholes are 16-bit. The other kinds use one value type throughout.
  const char w = kind, bias = kind == '8' ? 'f' : kind, peep = kind == '8' ? 'b' : kind;
  // The first layer reads the 40 input values and the next one the 128 projected values of the
  // layer before it, so in changes from kDim to kProj.
  for (int l = 0, in = kDim; l < kRecLayers; ++l, in = kProj) {
    if (kind == '6') Put(s, 0.0f);
    Put(s, int16_t(in)), Put(s, int16_t(kProj)), Put(s, int16_t(kCells));
    // The four gates' rows are stacked in one matrix of 1024 rows. The blocks must keep this
    // order: input weights, recurrent weights, biases, three peepholes, projection.
    LstmBlock(s, w, 4 * kCells, in, rng);
    LstmBlock(s, w, 4 * kCells, kProj, rng);
    LstmBlock(s, bias, 1, 4 * kCells, rng);
    for (int p = 0; p < 3; ++p) LstmBlock(s, peep, 1, kCells, rng);
    LstmBlock(s, w, kProj, kCells, rng);
    if (kind == '8') Put(s, int16_t(0));
  }
  if (kind == '6') Put(s, 0.0f);
  Put(s, int16_t(kProj)), Put(s, int16_t(kOut));
  // In the output layer the biases come before the weights, the reverse of the recurrent layers.
  // In the 8-bit file these weights are 16-bit.
  LstmBlock(s, bias, 1, kOut, rng);
  LstmBlock(s, kind == '8' ? 'b' : kind, kOut, kProj, rng);
  Put(s, uint8_t(1));
  return s + Words("[END]", 16);
}

std::string LstmTrans() {
  std::string s = Words("LSTM_TRANS VER=1.F [BEGIN]", 32);
  for (float v : {0.0f, 1.0f}) {
    Put(s, int16_t(1)), Put(s, int16_t(kDim));
    for (int k = 0; k < kDim; ++k) Put(s, v);
  }
  return s + Words("[END]", 16);
}

// Stores the recurrent layers with 8-bit weights and float biases, and the output layer entirely
// in float. The file header has one byte fewer than the LSTM's, with nothing after the layer
// count.
std::string GruNet(std::mt19937 &rng) {
  std::normal_distribution<float> g(0, 1);
  std::uniform_int_distribution<int> q(-127, 127);
  std::string s = Words("GRU_NNET VER=1.I8 [BEGIN]", 32);
  Put(s, int16_t(kDim)), Put(s, int16_t(0)), Put(s, uint8_t(kRecLayers));
  for (int l = 0, in = kDim; l < kRecLayers; ++l, in = kProj) {
    Put(s, int16_t(in)), Put(s, int16_t(kProj)), Put(s, int16_t(kCells));
    // Two input matrices, two recurrent ones and the projection back to 128 values. Unlike the
    // LSTM file, the gates are not stacked and the matrices carry no sizes of their own, so their
    // order and shapes follow from the layer header.
    const int shapes[5][2] = {{kCells, in}, {kCells, in}, {kCells, kProj}, {kCells, kProj}, {kProj, kCells}};
    for (const auto &m : shapes) {
      Put(s, 1.0f / std::sqrt(float(m[1]))), Put(s, int16_t(6));
      for (int k = 0; k < m[0] * m[1]; ++k) Put(s, int8_t(q(rng)));
    }
    for (int k = 0; k < 2 * kCells; ++k) Put(s, g(rng) * 0.2f);
    Put(s, int16_t(0));
  }
  Put(s, int16_t(kProj)), Put(s, int16_t(kOut)), Put(s, int16_t(1)), Put(s, int16_t(kOut));
  for (int k = 0; k < kOut; ++k) Put(s, g(rng) * 0.1f);
  Put(s, int16_t(kOut)), Put(s, int16_t(kProj));
  for (int k = 0; k < kOut * kProj; ++k) Put(s, g(rng) / std::sqrt(float(kProj)));
  Put(s, uint8_t(1));
  return s + Words("[END]", 16);
}

std::string GruTrans() {
  std::string s = Words("GRU_TRANS VER=1.F [BEGIN]", 32);
  for (float v : {0.0f, 1.0f}) {
    Put(s, int16_t(1)), Put(s, int16_t(kDim));
    for (int k = 0; k < kDim; ++k) Put(s, v);
  }
  return s + Words("[END]", 16);
}

// The float GRU's text files.
std::string Values(std::mt19937 &rng, int n, float sd) {
  std::normal_distribution<float> g(0, 1);
  std::string s;
  char buf[32];
  for (int k = 0; k < n; ++k) {
    // Six significant digits with sign, exponent and the trailing space take at most 13
    // characters, well within buf. The space separates the values.
    std::snprintf(buf, sizeof buf, "%.6g ", g(rng) * sd);
    s += buf;
  }
  return s;
}

// Has the same layer sizes as the binary network but freshly drawn values, and stacks the two
// gates' rows in one bracketed matrix of 2 * kCells rows.
std::string GruText(std::mt19937 &rng) {
  std::string s = "<Nnet>\n";
  for (int l = 0, in = kDim; l < kRecLayers; ++l, in = kProj) {
    const float si = 1.0f / std::sqrt(float(in)), sr = 1.0f / std::sqrt(float(kProj)), sn = 1.0f / std::sqrt(float(kCells));
    s += "<GruProjectMReluStreams> " + std::to_string(kProj) + " " + std::to_string(in) + "\n<CellDim> " +
         std::to_string(kCells) + " <LearnRateCoef> 1\n";
    s += "[ " + Values(rng, 2 * kCells * in, si) + "]\n[ " + Values(rng, 2 * kCells * kProj, sr) + "]\n[ " +
         Values(rng, kProj * kCells, sn) + "]\n[ " + Values(rng, 2 * kCells, 0.2f) + "]\n";
  }
  s += "<AffineTransform> " + std::to_string(kOut) + " " + std::to_string(kProj) + " a 1 b 1 c 0\n[ " +
       Values(rng, kOut * kProj, 1.0f / std::sqrt(float(kProj))) + "]\n[ " + Values(rng, kOut, 0.1f) + "]\n";
  return s + "<Softmax> " + std::to_string(kOut) + " " + std::to_string(kOut) + "\n</Nnet>\n";
}

std::string GruTextTrans() {
  std::string shift, scale;
  for (int k = 0; k < kDim; ++k) shift += "0 ", scale += "1 ";
  const std::string d = std::to_string(kDim) + " " + std::to_string(kDim);
  return "<Nnet>\n<AddShift> " + d + " <LearnRateCoef> 0 [ " + shift + "]\n<Rescale> " + d + " <LearnRateCoef> 0 [ " +
         scale + "]\n</Nnet>\n";
}

// Owns a temporary directory with every model file the benchmarks load; the destructor removes it
// with its contents.
struct Files {
  std::string dir;
  Files() {
    char tmpl[] = "/tmp/bench_nets_XXXXXX";
    dir = ::mkdtemp(tmpl);
    // One generator with a fixed seed runs through all the writers in turn, so runs of the same
    // build get the same networks. Inserting or reordering a writer that draws from it changes the
    // files written after it.
    std::mt19937 rng(5);
    Write("net.f", FloatNet(rng));
    Write("trans.f", FloatTrans());
    Write("net.i8", Int8Net(rng));
    Write("trans.i8", Int8Trans());
    for (char k : {'F', '3', '6', '8'}) Write((std::string("lstm.") + k).c_str(), LstmNet(rng, k));
    Write("lstm.trans", LstmTrans());
    Write("gru.net", GruNet(rng));
    Write("gru.trans", GruTrans());
    Write("gru.text", GruText(rng));
    Write("gru.ttrans", GruTextTrans());
  }
  ~Files() { std::system(("rm -rf '" + dir + "'").c_str()); }
  // The temporary stream closes at the end of the statement, so the data has been handed to the
  // system before a benchmark opens the file.
  void Write(const char *name, const std::string &data) { std::ofstream(dir + "/" + name, std::ios::binary) << data; }
  std::string operator/(const char *name) const { return dir + "/" + name; }
};

const Files &TheFiles() {
  // Created on the first call and shared by all benchmarks until the process exits. The calls come
  // while the configuration text is built, so writing the files falls outside the timed loops.
  static Files f;
  return f;
}

// A front end of kDim-value frames delivering to a queue, and the parsed
// section text of the network under test.
struct BenchFront {
  qsk_cfg_file *pfile = qsk_cfg_file_new(), *file = qsk_cfg_file_new();
  qsk_parm_cfg pcfg;
  qsk_parm *p = nullptr;
  qsk_queue q;
  explicit BenchFront(const std::string &keys) {
    const std::string ptext = "TARGETKIND=FBANK;NUMCHANS=" + std::to_string(kDim) + ";";
    qsk_cfg_file_feed(pfile, ptext.data(), static_cast<int>(ptext.size()));
    qsk_parm_cfg_init(&pcfg);
    qsk_parm_cfg_update_local(&pcfg, pfile->main);
    qsk_parm_cfg_update(&pcfg);
    p = qsk_parm_new(&pcfg, nullptr);
    // The queue starts out zeroed and is attached before any frame is fed, so the stage under test
    // has somewhere to deliver its outputs.
    std::memset(&q, 0, sizeof q);
    qsk_parm_set_output_queue(p, &q);
    qsk_cfg_file_feed(file, keys.data(), static_cast<int>(keys.size()));
  }
  ~BenchFront() {
    // Torn down in reverse: the parser before the configuration it was made from, and the parsed
    // texts last. Callers delete their network before this object goes out of scope.
    qsk_parm_delete(p);
    qsk_parm_cfg_clean(&pcfg);
    qsk_cfg_file_delete(file);
    qsk_cfg_file_delete(pfile);
  }
};

// Times one frame per iteration: take a feature from the front end, fill it, feed it to the engine
// and empty the output queue. Drawing the random values is inside the timed loop, so the rates
// include it.
void Run(benchmark::State &st, const std::string &engine_keys, bool float_path) {
  BenchFront fe("win=" + std::to_string(kWin) + ";" + engine_keys);
  qsk_parm *p = fe.p;
  qsk_queue &q = fe.q;
  qsk_dnn_cfg cfg;
  qsk_dnn_cfg_init(&cfg);
  qsk_dnn_cfg_update_local(&cfg, fe.file->main);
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
      // Feature values are indexed from 1, so the 40 values go to v[1] to v[40].
      std::memcpy(f->v + 1, frame.data(), sizeof(float) * kDim);
      qsk_dnn_feed(dnn, f);
      qsk_queue_node *n;
      // One fed frame may yield no output or several, so the queue is emptied each time. The
      // shared feature is handed back before its holder, because o must not be read once it has
      // been returned.
      while ((n = qsk_queue_pop(&q)) != nullptr) {
        qsk_feature *o = qsk_feature_of_q(n);
        if (o->shared) qsk_feature_push_back(o->shared);
        qsk_feature_push_back(o);
      }
    }
    // The library multiplies the 1 by the iteration count and divides by the time: 1000 iterations
    // in 0.5 s give 2000 frames/s. For the float network that is 2000 * 628736, about 1.26
    // GFLOP/s.
    st.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    if (float_path)
      st.counters["GFLOP/s"] = benchmark::Counter(FlopsPerFrame() * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
  }
  qsk_dnn_delete(dnn);
  qsk_dnn_cfg_clean(&cfg);
}

// Builds the two file settings for an engine's section; the callers wrap them in braces together
// with the remaining keys.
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
  // Loads the same float files as BM_FlatFloat and differs only in the use_fix_float and data_type
  // keys. Here the second argument is the data_type and the first the cache_size.
  Run(st, "flat={" + Names("net.f", "trans.f") + "is_bin=1;use_fix_float=1;data_type=" + std::to_string(st.range(1)) +
              ";cache_size=" + std::to_string(st.range(0)) + ";};",
      false);
}

// A recurrent post-processor (LSTM or GRU) fed frames of kDim values.
template <typename Cfg, typename Obj>
void RunRecurrent(benchmark::State &st, const std::string &keys, int (*init)(Cfg *),
                  int (*local)(Cfg *, qsk_local_cfg *), int (*update)(Cfg *), int (*clean)(Cfg *),
                  Obj *(*make)(Cfg *, qsk_parm *), void (*feed)(Obj *, qsk_feature *), void (*del)(Obj *),
                  double flops) {
  BenchFront fe(keys);
  qsk_parm *p = fe.p;
  qsk_queue &q = fe.q;
  Cfg cfg;
  init(&cfg);
  local(&cfg, fe.file->main);
  Obj *obj = update(&cfg) == 0 ? make(&cfg, p) : nullptr;
  if (!obj) {
    st.SkipWithError("network did not load");
  } else {
    std::mt19937 rng(1);
    std::normal_distribution<float> g(0, 1);
    for (auto _ : st) {
      qsk_feature *f = qsk_parm_pop_feature(p);
      for (int k = 1; k <= kDim; ++k) f->v[k] = g(rng);
      feed(obj, f);
      qsk_queue_node *n;
      while ((n = qsk_queue_pop(&q)) != nullptr) qsk_feature_push_back(qsk_feature_of_q(n));
    }
    st.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    // Zero marks a network whose products are not floating point, and no GFLOP/s figure is shown
    // for it.
    if (flops > 0) st.counters["GFLOP/s"] = benchmark::Counter(flops * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
  }
  del(obj);
  clean(&cfg);
}

void DeleteLstm(qsk_lstm *s) { qsk_lstm_delete(s); }
void DeleteGru(qsk_gru *s) { qsk_gru_delete(s); }

// Arg 0: kind (0 float, 1 Q20, 2 Q12, 3 8-bit).
void BM_Lstm(benchmark::State &st) {
  // The order must match the kind numbers of argument 0, which also index the file names; argument
  // 1 is the cache_size. The float network counts four gates, 1004544 FLOPs a frame.
  static const char *files[] = {"lstm.F", "lstm.3", "lstm.6", "lstm.8"};
  const int kind = static_cast<int>(st.range(0));
  const std::string keys = std::string("nnet_fn=\"") + (TheFiles() / files[kind]) + "\";trans_fn=\"" +
                           (TheFiles() / "lstm.trans") + "\";is_bin=1;cache_size=" + std::to_string(st.range(1)) + ";";
  RunRecurrent<qsk_lstm_cfg, qsk_lstm>(st, keys, qsk_lstm_cfg_init, qsk_lstm_cfg_update_local, qsk_lstm_cfg_update,
                                       qsk_lstm_cfg_clean, qsk_lstm_new, qsk_lstm_feed2, DeleteLstm,
                                       kind == 0 ? RecurrentFlopsPerFrame(4) : 0);
}

// Arg 0: 1 the fixed8 network (binary files), 0 the float one (text files).
void BM_Gru(benchmark::State &st) {
  const bool fixed8 = st.range(0) != 0;
  const std::string keys = std::string("nnet_fn=\"") + (TheFiles() / (fixed8 ? "gru.net" : "gru.text")) +
                           "\";trans_fn=\"" + (TheFiles() / (fixed8 ? "gru.trans" : "gru.ttrans")) +
                           "\";is_bin=" + (fixed8 ? "1" : "0") + ";cache_size=" + std::to_string(st.range(1)) + ";";
  // The float GRU counts two gates, as its file stacks two gates' rows, which gives 570368 FLOPs a
  // frame.
  RunRecurrent<qsk_gru_cfg, qsk_gru>(st, keys, qsk_gru_cfg_init, qsk_gru_cfg_update_local, qsk_gru_cfg_update,
                                     qsk_gru_cfg_clean, qsk_gru_new, qsk_gru_feed2, DeleteGru,
                                     fixed8 ? 0 : RecurrentFlopsPerFrame(2));
}

BENCHMARK(BM_FloatDnn)->Arg(1)->Arg(10)->Repetitions(3);
BENCHMARK(BM_Int8Dnn)->Arg(1)->Arg(10)->Repetitions(3);
BENCHMARK(BM_FlatFloat)->Arg(1)->Arg(10)->Repetitions(3);
// The cache_size comes first here, while the LSTM and GRU registrations below put it second, after
// the network kind.
BENCHMARK(BM_FlatFixed)->Args({10, 0})->Args({10, 1})->Args({10, 2})->Repetitions(3);
BENCHMARK(BM_Lstm)->Args({0, 10})->Args({1, 10})->Args({2, 10})->Args({3, 10})->Repetitions(3);
BENCHMARK(BM_Gru)->Args({0, 10})->Args({1, 10})->Repetitions(3);

// Says whether the float DNN (batches of 10) reached a quarter of the peak.
class TargetReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      // The median exists as a run of its own only because the benchmark is repeated. The name and
      // argument must match the registration exactly, or the verdict line silently disappears.
      if (r.aggregate_name != "median" || r.run_name.function_name != "BM_FloatDnn" || r.run_name.args != "10") continue;
      const auto it = r.counters.find("GFLOP/s");
      if (it == r.counters.end()) continue;
      // At 3000 MHz with FMA the estimate is 96 GFLOP/s, so the target is 24. The clock is read
      // again here and may differ a little from the one in the heading.
      const double pct = 100.0 * it->second.value / PeakGflops();
      std::printf("float DNN at wake-word size: %.1f GFLOP/s median = %.1f %% of the peak estimate (target 25 %%): %s\n",
                  double(it->second.value), pct, pct >= 25.0 ? "met" : "NOT met");
    }
  }
};

} // namespace

int main(int argc, char **argv) {
  char peak[64];
  std::snprintf(peak, sizeof peak, "%.1f GFLOP/s", PeakGflops());
  benchmark::AddCustomContext("rough single-core peak (SP)", peak);
  // One CPU, the one we start on, for every round.
  cpu_set_t one;
  CPU_ZERO(&one);
  // Done before the library starts, so any thread created later inherits the same single CPU and
  // the comparison with a one-core peak holds.
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TargetReporter reporter;
  // Passing a reporter replaces the library's own console output; this one prints the usual table
  // first and then adds the verdict, which does not affect the exit code.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
