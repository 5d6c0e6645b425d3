// Network post-processors (the DNN stage with its three engines, the GRU)
// against a numpy reference of their arithmetic: random models written by the
// project's writers (nets/netfiles.py), random frames, odd shapes; windows,
// batches, skipping, and damaged model files.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk/vite/dnn/qsk_dnn.h"
#include "qsk/vite/gru/qsk_gru.h"
#include "qsk/vite/lstm/qsk_lstm.h"
#include "qsk_test_frontend.h"
#include "qsk_test_util.h"

namespace {

// Debian's interpreter, which has numpy.
const char kPython[] = "/usr/bin/python3";

std::string NetCase(const std::string &name, const std::string &dir, int seed = 7) {
  int rc = -1;
  const std::string out = qsktest::Run(std::string(kPython) + " " + CAM_SOURCE_DIR + "/tests/speech/nets/netcase.py " +
                                           name + " " + dir + " " + std::to_string(seed) + " 2>&1",
                                       &rc);
  EXPECT_EQ(rc, 0) << out;
  return qsktest::ReadFile(dir + "/cfg.txt");
}

template <typename T>
T Take(const std::string &s, size_t *at) {
  T v{};
  if (*at + sizeof v <= s.size()) std::memcpy(&v, s.data() + *at, sizeof v);
  *at += sizeof v;
  return v;
}

// A front end whose frames hold d values, delivering to a queue.
struct Front {
  qsk_cfg_file *pfile = qsk_cfg_file_new();
  qsk_parm_cfg pcfg;
  qsk_parm *p = nullptr;
  qsk_queue q;
  explicit Front(int d) {
    std::memset(&q, 0, sizeof q);
    qsk_parm_cfg_init(&pcfg);
    const std::string ptext = "TARGETKIND=FBANK;NUMCHANS=" + std::to_string(d) + ";";
    EXPECT_EQ(qsk_cfg_file_feed(pfile, ptext.data(), static_cast<int>(ptext.size())), 0);
    EXPECT_EQ(qsk_parm_cfg_update_local(&pcfg, pfile->main), 0);
    EXPECT_EQ(qsk_parm_cfg_update(&pcfg), 0);
    p = qsk_parm_new(&pcfg, nullptr);
    qsk_parm_set_output_queue(p, &q);
  }
  ~Front() {
    qsk_parm_delete(p);
    qsk_parm_cfg_clean(&pcfg);
    qsk_cfg_file_delete(pfile);
  }
  // A pooled frame holding v.
  qsk_feature *Frame(const float *v, int d) {
    qsk_feature *f = qsk_parm_pop_feature(p);
    std::memcpy(f->v + 1, v, sizeof(float) * static_cast<size_t>(d));
    return f;
  }
};

// A front end of d-value frames feeding a DNN stage built from a "dnn"
// section text.
struct Stage : Front {
  qsk_cfg_file *dfile = qsk_cfg_file_new();
  qsk_dnn_cfg cfg;
  qsk_dnn *dnn = nullptr;
  int load_rc = -1;
  Stage(const std::string &dnn_text, int d) : Front(d) {
    qsk_dnn_cfg_init(&cfg);
    EXPECT_EQ(qsk_cfg_file_feed(dfile, dnn_text.data(), static_cast<int>(dnn_text.size())), 0);
    EXPECT_EQ(qsk_dnn_cfg_update_local(&cfg, dfile->main), 0);
    load_rc = qsk_dnn_cfg_update(&cfg);
    if (load_rc == 0) dnn = qsk_dnn_new2(&cfg, p, d);
  }
  ~Stage() {
    Drain();
    qsk_dnn_delete(dnn);
    qsk_dnn_cfg_clean(&cfg);
    qsk_cfg_file_delete(dfile);
  }
  void Feed(const float *v, int d) { qsk_dnn_feed(dnn, Frame(v, d)); }
  struct Out {
    int index;
    int shared;
    std::vector<float> v;
  };
  // Every delivered frame, released as a consumer does.
  std::vector<Out> Drain() {
    std::vector<Out> out;
    qsk_queue_node *n;
    while ((n = qsk_queue_pop(&q)) != nullptr) {
      qsk_feature *f = qsk_feature_of_q(n);
      Out o{f->index, f->shared ? f->shared->index : 0, {}};
      if (!f->shared && f->net_v) o.v.assign(f->net_v + 1, f->net_v + 1 + qsk_vector_len(f->net_v));
      out.push_back(o);
      qsk_feature_push_back(f);
    }
    return out;
  }
  int InUse() const { return p->feature_hoard.use_length; }
};

struct CaseResult {
  std::vector<Stage::Out> got;
  std::string expect;
  std::string lazy;
  std::vector<float> lazy_values;
};

// Runs a generated case through the library; frames are kept in the queue
// until compared.
void RunCase(const std::string &name, double tol) {
  qsktest::TempDir dir;
  const std::string text = NetCase(name, dir.path());
  const std::string frames = qsktest::ReadFile(dir / "frames.bin");
  const std::string expect = qsktest::ReadFile(dir / "expect.bin");
  size_t at = 0;
  const int N = Take<int32_t>(frames, &at), d = Take<int32_t>(frames, &at);
  ASSERT_EQ(frames.size(), 8 + sizeof(float) * N * d);
  Stage s(text, d);
  ASSERT_EQ(s.load_rc, 0) << name;
  ASSERT_NE(s.dnn, nullptr) << name;
  for (int i = 0; i < N; ++i) s.Feed(reinterpret_cast<const float *>(frames.data() + 8) + i * d, d);
  qsk_dnn_flush(s.dnn);
  // Codes of a lazy hand-back, checked through per-output evaluation before
  // the frames are released.
  std::vector<float> lazy_got;
  if (s.cfg.use_lazy_out && s.dnn->flat) {
    for (qsk_queue_node *n = s.q.head; n; n = n->next) {
      qsk_feature *f = qsk_feature_of_q(n);
      if (f->shared) continue;
      for (int o = 1; o <= s.cfg.out_cols; ++o) lazy_got.push_back(qsk_flat_get_dnn_value(s.dnn->flat, f, o));
    }
  }
  const auto got = s.Drain();
  at = 0;
  ASSERT_EQ(Take<int32_t>(expect, &at), N);
  const int codes = Take<int32_t>(expect, &at);
  ASSERT_EQ(static_cast<int>(got.size()), N) << name;
  double worst = 0;
  for (int i = 0; i < N; ++i) {
    const int shared = Take<int32_t>(expect, &at), n = Take<int32_t>(expect, &at);
    EXPECT_EQ(got[i].index, i + 1) << name;
    EXPECT_EQ(got[i].shared, shared) << name << " frame " << i + 1;
    if (shared) continue;
    ASSERT_GE(static_cast<int>(got[i].v.size()), n) << name;
    for (int k = 0; k < n; ++k) {
      if (codes) {
        int32_t want = Take<int32_t>(expect, &at), have;
        std::memcpy(&have, &got[i].v[k], 4);
        EXPECT_EQ(have, want) << name << " frame " << i + 1 << " code " << k;
        continue;
      }
      const float want = Take<float>(expect, &at), have = got[i].v[k];
      const double err = std::fabs(static_cast<double>(have) - want) / (1.0 + std::fabs(want));
      worst = std::max(worst, err);
      if (tol == 0) EXPECT_EQ(have, want) << name << " frame " << i + 1 << " value " << k;
      else EXPECT_LE(err, tol) << name << " frame " << i + 1 << " value " << k << ": " << have << " vs " << want;
    }
  }
  EXPECT_EQ(at, expect.size()) << name;
  if (!lazy_got.empty()) {
    const std::string lazy = qsktest::ReadFile(dir / "lazy.bin");
    ASSERT_EQ(lazy.size(), lazy_got.size() * 4);
    for (size_t k = 0; k < lazy_got.size(); ++k) {
      float want;
      std::memcpy(&want, lazy.data() + 4 * k, 4);
      EXPECT_EQ(lazy_got[k], want) << name << " lazy value " << k;
    }
  }
  EXPECT_EQ(s.InUse(), 0) << name << ": frames left out of the pool";
}

TEST(QskDnn, FloatEngineMatchesReference) {
  for (const char *c : {"blas_text", "blas_bin_skip", "blas_linear_output"}) RunCase(c, 2e-6);
}

TEST(QskDnn, EightBitEngineMatchesReference) {
  // 16-bit lanes of paired rows wrap exactly as the reference's.
  RunCase("cblas_wrap", 0);
  for (const char *c : {"cblas", "cblas_skip"}) RunCase(c, 2e-6);
}

TEST(QskDnn, FlatFloatPathMatchesReference) {
  for (const char *c : {"flat_float_text", "flat_float_bin_notranspose", "flat_float_skip"}) RunCase(c, 2e-6);
}

TEST(QskDnn, FlatFixedPathsMatchReference) {
  for (const char *c : {"flat_fix8", "flat_fix8_part", "flat_fix16_file", "flat_fix32_linear"}) RunCase(c, 2e-6);
  // Lazy output: the hidden layer's codes bit for bit, and each output's
  // affine value from them.
  RunCase("flat_fix16_lazy", 0);
}

} // namespace

namespace {

struct Damage {
  const char *what;
  const char *file;   // "net" or "trans"
  const char *from;   // bytes replaced (first occurrence), or null for a raw edit
  std::string to;
  size_t at;          // raw edit offset when from is null
};

std::string Replace(std::string s, const Damage &d) {
  if (d.from) {
    const size_t p = s.find(d.from);
    EXPECT_NE(p, std::string::npos) << d.what;
    if (p != std::string::npos) s.replace(p, std::strlen(d.from), d.to);
  } else if (d.at + d.to.size() <= s.size()) {
    s.replace(d.at, d.to.size(), d.to);
  }
  return s;
}

// Overwrites an existing file (the folder is there: no shell).
void Overwrite(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Loads a "dnn" section with one file replaced by bytes; the load's result
// and the layers loaded.
int LoadWith(const std::string &text, const std::string &path, const std::string &bytes, int *layers) {
  const std::string keep = qsktest::ReadFile(path);
  Overwrite(path, bytes);
  qsk_cfg_file *file = qsk_cfg_file_new();
  qsk_cfg_file_feed(file, text.data(), static_cast<int>(text.size()));
  qsk_dnn_cfg cfg;
  qsk_dnn_cfg_init(&cfg);
  qsk_dnn_cfg_update_local(&cfg, file->main);
  const int rc = qsk_dnn_cfg_update(&cfg);
  *layers = static_cast<int>(cfg.blas.layers.size() + cfg.cblas.layers.size() + cfg.flat.layers.size());
  qsk_dnn_cfg_clean(&cfg);
  qsk_cfg_file_delete(file);
  Overwrite(path, keep);
  return rc;
}

} // namespace

TEST(QskDnn, DamagedModelFilesAreRefused) {
  const std::string big = std::string("\xff\x7f\xff\x7f", 4); // 32767 x 32767 with no data behind
  const struct {
    const char *name;
    int d;
    std::vector<Damage> damage;
  } cases[] = {
      {"blas_text", 3,
       {{"unknown activation", "net", "<relu>", "<tanh>", 0},
        {"column count", "net", "m 9 17", "m 9 16", 0},
        {"missing m", "net", "m 9 17", "x 9 17", 0},
        {"bias count", "net", "v 9", "v 8", 0},
        {"huge matrix", "net", "<biasedlinearity> 9 17\nm 9 17", "<biasedlinearity> 8000 8000\nm 8000 8000", 0},
        {"layers do not chain", "net", "<biasedlinearity> 7 9\nm 7 9", "<biasedlinearity> 7 8\nm 7 8", 0},
        {"transform tag", "trans", "<window>", "<windoo>", 0},
        {"transform shorter than the input", "trans", "<bias> 17 17 v 17", "<bias> 17 17 v 3", 0}}},
      {"cblas", 5,
       {{"magic", "net", "DNN_NNET", "DNN_NNEX", 0},
        {"16-bit version", "net", "VER=1.I8 ", "VER=1.I16", 0},
        {"space in version", "net", "VER=1.I8 [BEGIN]", "VER=1.I 8 [BEGIN]", 0},
        {"trailer", "net", "[END]", "[ENX]", 0},
        {"activation tag", "net", "<relu>", "<relx>", 0},
        {"huge layer", "net", nullptr, big, 38},
        {"transform kind", "trans", "VER=1.F", "VER=1.I", 0},
        {"transform magic", "trans", "DNN_TRANS", "DNN_TRANX", 0}}},
      {"flat_fix16_file", 3,
       {{"fixed tag", "net", "<relu>", "<relx>", 0},
        {"layer count", "net", nullptr, std::string("\x00\x00\x00\x00", 4), 0},
        {"transform spacing", "trans", "<bias> ", "<bias>\x01", 0}}},
  };
  for (const auto &c : cases) {
    qsktest::TempDir dir;
    const std::string text = NetCase(c.name, dir.path());
    for (const Damage &dm : c.damage) {
      const std::string path = dir / dm.file;
      int layers = 0;
      EXPECT_NE(LoadWith(text, path, Replace(qsktest::ReadFile(path), dm), &layers), 0) << c.name << ": " << dm.what;
    }
  }
}

TEST(QskDnn, TruncatedModelFilesAreRefused) {
  // Binary forms fail at every cut; a float network cut between two layers is
  // a shorter network, any other cut fails.
  const struct {
    const char *name;
    int d;
    const char *file;
    int full_layers;
    bool strict;
    size_t slack; // closing white space that may go
  } cases[] = {
      {"cblas", 5, "net", 3, true, 0},          {"cblas", 5, "trans", 3, true, 0},
      {"flat_fix16_file", 3, "net", 3, true, 0}, {"blas_bin_skip", 4, "net", 2, false, 1},
      {"blas_text", 3, "net", 3, false, 1},      {"blas_bin_skip", 4, "trans", 2, true, 1},
  };
  for (const auto &c : cases) {
    qsktest::TempDir dir;
    const std::string text = NetCase(c.name, dir.path());
    const std::string path = dir / c.file;
    const std::string whole = qsktest::ReadFile(path);
    const size_t step = std::max<size_t>(1, whole.size() / 200);
    for (size_t cut = 0; cut + c.slack < whole.size(); cut += step) {
      int layers = 0;
      const int rc = LoadWith(text, path, whole.substr(0, cut), &layers);
      if (c.strict || layers == 0) {
        EXPECT_NE(rc, 0) << c.name << " " << c.file << " cut at " << cut;
      } else if (rc == 0) {
        EXPECT_LT(layers, c.full_layers) << c.name << " cut at " << cut;
      }
    }
  }
}

namespace {

// One float-format layer in text: O x I weights row-major (output-major).
std::string TextLayer(int O, int I, const std::vector<float> &w, const std::vector<float> &b, const char *tag) {
  std::string s = "<biasedlinearity> " + std::to_string(O) + " " + std::to_string(I) + "\nm " + std::to_string(O) +
                  " " + std::to_string(I) + "\n";
  for (float x : w) s += std::to_string(x) + " ";
  s += "\nv " + std::to_string(O) + "\n";
  for (float x : b) s += std::to_string(x) + " ";
  return s + "\n" + tag + " " + std::to_string(O) + " " + std::to_string(O) + "\n";
}

std::string TextTrans(int n) {
  std::string zeros, ones;
  for (int i = 0; i < n; ++i) {
    zeros += "0 ";
    ones += "1 ";
  }
  const std::string c = std::to_string(n);
  return "<bias> " + c + " " + c + " v " + c + " " + zeros + "\n<window> " + c + " " + c + " v " + c + " " + ones + "\n";
}

// A float-engine stage whose network copies its input row (identity, linear).
struct IdentityStage {
  qsktest::TempDir dir;
  std::unique_ptr<Stage> s;
  IdentityStage(const std::string &keys, int nslot, int d = 1) {
    const int I = nslot * d;
    std::vector<float> w(static_cast<size_t>(I) * I, 0.0f), b(static_cast<size_t>(I), 0.0f);
    for (int i = 0; i < I; ++i) w[static_cast<size_t>(i) * I + i] = 1.0f;
    qsktest::WriteFile(dir / "net", TextLayer(I, I, w, b, "<linear>"));
    qsktest::WriteFile(dir / "trans", TextTrans(I));
    s.reset(new Stage(keys + "use_blas=1;blas={net_fn=\"" + dir / "net" + "\";trans_fn=\"" + dir / "trans" + "\";};", d));
    EXPECT_EQ(s->load_rc, 0);
    EXPECT_NE(s->dnn, nullptr);
  }
  void Feed(float x) { s->Feed(&x, 1); }
};

std::vector<float> V(std::initializer_list<float> x) { return x; }

} // namespace

TEST(QskDnn, WindowsPadTheStreamEdges) {
  {
    IdentityStage st("win=5;", 11);
    for (int i = 1; i <= 5; ++i) st.Feed(static_cast<float>(i));
    EXPECT_TRUE(st.s->Drain().empty());
    st.Feed(6);
    auto out = st.s->Drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].v, V({1, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6}));
    st.Feed(7);
    out = st.s->Drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].v, V({1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 7}));
    qsk_dnn_flush(st.s->dnn);
    out = st.s->Drain();
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out.back().index, 7);
    EXPECT_EQ(out.back().v, V({2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7}));
  }
  {
    // A stream shorter than the right context: everything comes at the flush.
    IdentityStage st("win=5;", 11);
    for (int i = 1; i <= 3; ++i) st.Feed(static_cast<float>(i));
    EXPECT_TRUE(st.s->Drain().empty());
    qsk_dnn_flush(st.s->dnn);
    const auto out = st.s->Drain();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].v, V({1, 1, 1, 1, 1, 2, 3, 3, 3, 3, 3}));
    EXPECT_EQ(st.s->InUse(), 0);
    // After a reset the next frame is the first of a stream again.
    qsk_dnn_reset(st.s->dnn);
    qsk_parm_reset(st.s->p);
    for (int i = 1; i <= 6; ++i) st.Feed(static_cast<float>(10 + i));
    const auto again = st.s->Drain();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].v, V({11, 11, 11, 11, 11, 11, 12, 13, 14, 15, 16}));
  }
  {
    IdentityStage st("use_custom_win=1;left_win=10;right_win=2;", 13);
    for (int i = 1; i <= 3; ++i) st.Feed(static_cast<float>(i));
    const auto out = st.s->Drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].v, V({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 3}));
  }
}

TEST(QskDnn, SkippedFramesShareTheLastComputedFrame) {
  IdentityStage st("win=0;skip_frame=2;", 1);
  for (int i = 1; i <= 3; ++i) st.Feed(static_cast<float>(i));
  qsk_feature *first = qsk_feature_of_q(st.s->q.head);
  auto out = st.s->Drain();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].shared, 0);
  EXPECT_EQ(out[1].shared, 1);
  EXPECT_EQ(out[2].shared, 1);
  // Frame 1 serves later skipped frames until frame 4 is computed.
  EXPECT_EQ(first->used, 1);
  st.Feed(4);
  out = st.s->Drain();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].shared, 0);
  EXPECT_EQ(out[0].v, V({4}));
  EXPECT_EQ(first->used, 0);
  qsk_dnn_flush(st.s->dnn);
  EXPECT_EQ(st.s->InUse(), 0);
}

// A reset while skipped frames still wait in the output queue: each gives
// back the use it holds on its computed frame, so every record returns to
// the pool and resets do not grow it.
TEST(QskDnn, ResetReturnsTheFramesThatSkippedFramesShare) {
  IdentityStage st("win=0;skip_frame=2;", 1);
  for (int round = 0; round < 5; ++round) {
    for (int i = 1; i <= 7; ++i) st.Feed(static_cast<float>(i));
    qsk_parm_reset(st.s->p);
    qsk_dnn_reset(st.s->dnn);
    EXPECT_EQ(st.s->InUse(), 0) << round;
  }
}

TEST(QskDnn, LogAdjustmentAndExpandVector) {
  qsktest::TempDir dir;
  // Two outputs from bias only: softmax gives log 0.5 each.
  qsktest::WriteFile(dir / "net", TextLayer(2, 1, {0, 0}, {0, 0}, "<softmax>"));
  qsktest::WriteFile(dir / "trans", TextTrans(1));
  {
    Stage s("win=0;attach_htk_log=1;use_blas=1;blas={net_fn=\"" + dir / "net" + "\";trans_fn=\"" + dir / "trans" +
                "\";};",
            1);
    const float x = 3;
    s.Feed(&x, 1);
    const auto out = s.Drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].v[0], std::sqrt(2 * std::log(2.0)), 1e-6);
  }
  // Silence output (0.9, 0.1): the first half of the expand vector becomes
  // the block means of the frame's 20 channels.
  std::vector<float> w(2 * 24, 0.0f);
  qsktest::WriteFile(dir / "net2", TextLayer(2, 24, w, {0.9f, 0.1f}, "<linear>"));
  qsktest::WriteFile(dir / "trans2", TextTrans(24));
  Stage s("win=0;padding_frame=4;use_expand_vector=1;flat={net_fn=\"" + dir / "net2" + "\";trans_fn=\"" +
              dir / "trans2" + "\";cache_size=1;};",
          20);
  ASSERT_NE(s.dnn, nullptr);
  std::vector<float> v(20);
  for (int i = 0; i < 20; ++i) v[i] = static_cast<float>(i);
  s.Feed(v.data(), 20);
  EXPECT_EQ(s.dnn->expand, V({4.5f, 14.5f, 0, 0}));
}

TEST(QskDnn, RowWidthMustMatchTheNetwork) {
  qsktest::TempDir dir;
  qsktest::WriteFile(dir / "net", TextLayer(1, 3, {1, 1, 1}, {0}, "<linear>"));
  qsktest::WriteFile(dir / "trans", TextTrans(3));
  // win 2 with one value per frame makes rows of 5.
  Stage s("win=2;use_blas=1;blas={net_fn=\"" + dir / "net" + "\";trans_fn=\"" + dir / "trans" + "\";};", 1);
  EXPECT_EQ(s.load_rc, 0);
  EXPECT_EQ(s.dnn, nullptr);
}

namespace {

// The calls of a recurrent post-processor (GRU or LSTM), for the shared
// stage below.
struct GruOps {
  typedef qsk_gru_cfg Cfg;
  typedef qsk_gru Obj;
  static int Init(Cfg *c) { return qsk_gru_cfg_init(c); }
  static int Local(Cfg *c, qsk_local_cfg *lc) { return qsk_gru_cfg_update_local(c, lc); }
  static int Update(Cfg *c) { return qsk_gru_cfg_update(c); }
  static int Clean(Cfg *c) { return qsk_gru_cfg_clean(c); }
  static Obj *New(Cfg *c, qsk_parm *p) { return qsk_gru_new(c, p); }
  static void Delete(Obj *o) { qsk_gru_delete(o); }
  static void Feed(Obj *o, qsk_feature *f) { qsk_gru_feed2(o, f); }
  static void Flush(Obj *o) { qsk_gru_flush(o); }
  static void Reset(Obj *o) { qsk_gru_reset(o); }
};

struct LstmOps {
  typedef qsk_lstm_cfg Cfg;
  typedef qsk_lstm Obj;
  static int Init(Cfg *c) { return qsk_lstm_cfg_init(c); }
  static int Local(Cfg *c, qsk_local_cfg *lc) { return qsk_lstm_cfg_update_local(c, lc); }
  static int Update(Cfg *c) { return qsk_lstm_cfg_update(c); }
  static int Clean(Cfg *c) { return qsk_lstm_cfg_clean(c); }
  static Obj *New(Cfg *c, qsk_parm *p) { return qsk_lstm_new(c, p); }
  static void Delete(Obj *o) { qsk_lstm_delete(o); }
  static void Feed(Obj *o, qsk_feature *f) { qsk_lstm_feed2(o, f); }
  static void Flush(Obj *o) { qsk_lstm_flush(o); }
  static void Reset(Obj *o) { qsk_lstm_reset(o); }
};

// A front end of d-value frames feeding a recurrent post-processor.
template <typename Ops>
struct PostStage : Front {
  qsk_cfg_file *file = qsk_cfg_file_new();
  typename Ops::Cfg cfg;
  typename Ops::Obj *obj = nullptr;
  int load_rc = -1;
  // earlier: a section the configuration is updated with first.
  PostStage(const std::string &text, int d, const std::string &earlier = "") : Front(d) {
    Ops::Init(&cfg);
    if (!earlier.empty()) {
      qsk_cfg_file *first = qsk_cfg_file_new();
      EXPECT_EQ(qsk_cfg_file_feed(first, earlier.data(), static_cast<int>(earlier.size())), 0);
      EXPECT_EQ(Ops::Local(&cfg, first->main), 0);
      EXPECT_EQ(Ops::Update(&cfg), 0);
      qsk_cfg_file_delete(first);
    }
    EXPECT_EQ(qsk_cfg_file_feed(file, text.data(), static_cast<int>(text.size())), 0);
    EXPECT_EQ(Ops::Local(&cfg, file->main), 0);
    load_rc = Ops::Update(&cfg);
    if (load_rc == 0) obj = Ops::New(&cfg, p);
  }
  ~PostStage() {
    if (obj) Ops::Reset(obj);
    qsk_queue_node *n;
    while ((n = qsk_queue_pop(&q)) != nullptr) qsk_feature_push_back(qsk_feature_of_q(n));
    EXPECT_EQ(p->feature_hoard.use_length, 0) << "frames left out of the pool";
    Ops::Delete(obj);
    Ops::Clean(&cfg);
    qsk_cfg_file_delete(file);
  }
};

// Loads a configuration section; the load's result.
template <typename Ops>
int LoadPost(const std::string &text) {
  qsk_cfg_file *file = qsk_cfg_file_new();
  qsk_cfg_file_feed(file, text.data(), static_cast<int>(text.size()));
  typename Ops::Cfg cfg;
  Ops::Init(&cfg);
  Ops::Local(&cfg, file->main);
  const int rc = Ops::Update(&cfg);
  Ops::Clean(&cfg);
  qsk_cfg_file_delete(file);
  return rc;
}

int LoadGru(const std::string &text) { return LoadPost<GruOps>(text); }

// Runs a generated case; tol 0 asks for the reference's values exactly.
// earlier: a case whose section the configuration is updated with first.
template <typename Ops>
void RunPostCase(const std::string &name, double tol, const std::string &earlier = "") {
  qsktest::TempDir dir, earlier_dir;
  const std::string text = NetCase(name, dir.path());
  const std::string first = earlier.empty() ? "" : NetCase(earlier, earlier_dir.path());
  const std::string frames = qsktest::ReadFile(dir / "frames.bin");
  const std::string expect = qsktest::ReadFile(dir / "expect.bin");
  size_t at = 0;
  const int N = Take<int32_t>(frames, &at), d = Take<int32_t>(frames, &at);
  PostStage<Ops> s(text, d, first);
  ASSERT_EQ(s.load_rc, 0) << name;
  ASSERT_NE(s.obj, nullptr) << name;
  for (int i = 0; i < N; ++i) Ops::Feed(s.obj, s.Frame(reinterpret_cast<const float *>(frames.data() + 8) + i * d, d));
  Ops::Flush(s.obj);
  at = 0;
  const int outs = Take<int32_t>(expect, &at);
  Take<int32_t>(expect, &at);
  ASSERT_EQ(static_cast<int>(s.q.length), outs) << name;
  for (qsk_queue_node *n = s.q.head; n; n = n->next) {
    qsk_feature *f = qsk_feature_of_q(n);
    const int index = Take<int32_t>(expect, &at), k = Take<int32_t>(expect, &at);
    EXPECT_EQ(f->index, index) << name;
    ASSERT_NE(f->net_v, nullptr);
    ASSERT_EQ(qsk_vector_len(f->net_v), k);
    for (int j = 0; j < k; ++j) {
      const float want = Take<float>(expect, &at), have = f->net_v[j + 1];
      if (tol == 0) EXPECT_EQ(have, want) << name << " frame " << index << " value " << j;
      else EXPECT_LE(std::fabs(have - want) / (1.0 + std::fabs(want)), tol)
          << name << " frame " << index << " value " << j << ": " << have << " vs " << want;
    }
  }
  EXPECT_EQ(at, expect.size());
}

void RunGruCase(const std::string &name, double tol) { RunPostCase<GruOps>(name, tol); }

} // namespace

TEST(QskGru, FloatAndFixed8NetworksMatchReference) {
  // Text network with <Skipframe>, label priors, inner skipping past the first
  // layer; binary fixed8 network with input and inner skipping; one frame a
  // batch.
  for (const char *c : {"gru_text", "gru_fixed8", "gru_fixed8_plain"}) RunGruCase(c, 1e-5);
}

TEST(QskGru, DamagedModelFilesAreRefused) {
  qsktest::TempDir dir;
  const std::string text = NetCase("gru_fixed8_plain", dir.path());
  const std::string net = qsktest::ReadFile(dir / "net"), trans = qsktest::ReadFile(dir / "trans");
  auto refused = [&](const std::string &file, const std::string &bytes) {
    Overwrite(dir / file, bytes);
    const int rc = LoadGru(text);
    Overwrite(dir / "net", net);
    Overwrite(dir / "trans", trans);
    return rc != 0;
  };
  for (size_t cut = 0; cut < net.size(); cut += std::max<size_t>(1, net.size() / 150)) EXPECT_TRUE(refused("net", net.substr(0, cut))) << "net cut " << cut;
  for (size_t cut = 0; cut < trans.size(); ++cut) EXPECT_TRUE(refused("trans", trans.substr(0, cut))) << cut;
  std::string bad = net;
  bad.replace(bad.size() - 16, 5, "[ENX]");
  EXPECT_TRUE(refused("net", bad)) << "trailer other than [END]";
  bad = net;
  bad.replace(0, 8, "GRU_NNEX");
  EXPECT_TRUE(refused("net", bad)) << "magic";
  bad = net;
  bad.replace(32, 2, std::string("\x05\x00", 2));
  EXPECT_TRUE(refused("net", bad)) << "input size of the first layer";
  // A text network refused by the binary reader.
  qsktest::TempDir tdir;
  const std::string ttext = NetCase("gru_text", tdir.path());
  const std::string tnet = qsktest::ReadFile(tdir / "net");
  std::string swapped = ttext;
  swapped.replace(swapped.find("is_bin=0"), 8, "is_bin=1");
  Overwrite(tdir / "trans", qsktest::ReadFile(dir / "trans"));
  EXPECT_NE(LoadGru(swapped), 0);
  for (size_t cut = 0; cut + 1 < tnet.size(); cut += 97) {
    Overwrite(tdir / "net", tnet.substr(0, cut));
    EXPECT_NE(LoadGru(ttext), 0) << "text cut " << cut;
  }
}

TEST(QskLstm, EveryKindMatchesReference) {
  // Integer kinds with linear outputs are compared bit for bit (their float
  // outputs are the codes scaled by a power of two), so is the 8-bit kind
  // without softmax; the others within float rounding (the order of float
  // additions in the products is free).
  const struct {
    const char *name;
    double tol;
  } cases[] = {
      {"lstm_text", 1e-6},           // text files, two layers, batches of 3, label priors
      {"lstm_float_bin_skip", 1e-6}, // binary float, input skipping, clipping bound from -0.4
      {"lstm_nolayer", 1e-6},        // output layer only
      {"lstm_q20", 0},               // Q20, vector and scalar dot terms
      {"lstm_q20_softmax", 1e-6},    // Q20 softmax: no log, no priors
      {"lstm_q12", 0},               // Q12 with post_scale 2
      {"lstm_q12_softmax", 1e-6},
      {"lstm_i8", 1e-6},             // 8-bit, inner skipping after the flagged first layer
      {"lstm_i8_plain", 0},
      {"lstm_wide", 1e-5},           // products of more than sixteen terms
      {"lstm_q12_wide", 0},
      {"lstm_i8_wide", 0},
  };
  for (const auto &c : cases) RunPostCase<LstmOps>(c.name, c.tol);
}

namespace {

// The network outputs of the queued frames, which go back to their pool.
std::vector<std::vector<float>> DrainNetOutputs(qsk_queue *q) {
  std::vector<std::vector<float>> out;
  qsk_queue_node *n;
  while ((n = qsk_queue_pop(q)) != nullptr) {
    qsk_feature *f = qsk_feature_of_q(n);
    out.emplace_back(f->net_v + 1, f->net_v + 1 + qsk_vector_len(f->net_v));
    qsk_feature_push_back(f);
  }
  return out;
}

// The outputs of a post-processor section run over the frames of a case.
template <typename Ops>
std::vector<std::vector<float>> PostOutputs(const std::string &text, const std::string &frames) {
  size_t at = 0;
  const int N = Take<int32_t>(frames, &at), d = Take<int32_t>(frames, &at);
  PostStage<Ops> s(text, d);
  if (!s.obj) return {};
  for (int i = 0; i < N; ++i) Ops::Feed(s.obj, s.Frame(reinterpret_cast<const float *>(frames.data() + 8) + i * d, d));
  Ops::Flush(s.obj);
  return DrainNetOutputs(&s.q);
}

// The case's outputs with cache_size 1 and the same with larger batches.
template <typename Ops>
void ExpectBatchSizeFree(const std::string &name) {
  qsktest::TempDir dir;
  const std::string text = NetCase(name, dir.path());  // cache_size=1
  const std::string frames = qsktest::ReadFile(dir / "frames.bin");
  const auto one = PostOutputs<Ops>(text, frames);
  ASSERT_FALSE(one.empty()) << name;
  for (int cache : {2, 3, 5}) {
    const std::string batched = text + "cache_size=" + std::to_string(cache) + ";";
    EXPECT_EQ(PostOutputs<Ops>(batched, frames), one) << name << " " << cache;
  }
}

} // namespace

// Batching is a speed setting: the 8-bit networks give the same outputs, bit
// for bit, whatever cache_size is. (The LSTM's r(t-1) used to be quantised
// in the batch buffer itself, so every row but a batch's last reached the
// output layer at 1/16 resolution.)
TEST(QskLstm, EightBitOutputsDoNotDependOnTheBatchSize) {
  ExpectBatchSizeFree<LstmOps>("lstm_i8_plain");
  ExpectBatchSizeFree<GruOps>("gru_fixed8_plain");
}

// A configuration updated a second time runs the second section's network
// exactly as a fresh one: the update replaces the output layer, transform
// and priors that the first loaded.
TEST(QskLstm, SecondUpdateReplacesWhatTheFirstLoaded) {
  RunPostCase<LstmOps>("lstm_text", 1e-6, "lstm_nolayer");
  RunPostCase<LstmOps>("lstm_i8_plain", 0, "lstm_i8_wide");
}

TEST(QskGru, SecondUpdateReplacesWhatTheFirstLoaded) {
  RunPostCase<GruOps>("gru_fixed8_plain", 1e-5, "gru_fixed8");
}

namespace {

// Loads an "lstm" section with one file replaced by bytes; the load's result.
int LoadLstmWith(const std::string &text, const std::string &path, const std::string &bytes) {
  const std::string keep = qsktest::ReadFile(path);
  Overwrite(path, bytes);
  const int rc = LoadPost<LstmOps>(text);
  Overwrite(path, keep);
  return rc;
}

} // namespace

TEST(QskLstm, DamagedModelFilesAreRefused) {
  // Offsets in the binary network: the first layer's dimensions at 38, its
  // input-weight block at 44.
  const struct {
    const char *name;
    std::vector<Damage> damage;
  } cases[] = {
      {"lstm_i8_plain",
       {{"magic", "net", "LSTM_NNET", "LSTM_NNEX", 0},
        {"space in version", "net", "VER=1.I8 [BEGIN]", "VER=1.I 8 [BEGIN]", 0},
        {"bits not accepted", "net", "VER=1.I8 ", "VER=1.I4 ", 0},
        {"block shape", "net", nullptr, std::string("\x07\x00", 2), 44},
        {"block larger than the file", "net", nullptr, std::string("\x10\x00\x00\x7f", 4), 42},
        {"shift out of range", "net", nullptr, std::string("\x40\x00", 2), 52},
        {"transform magic", "trans", "LSTM_TRANS", "LSTM_TRANX", 0},
        {"8-bit transform", "trans", "VER=1.F", "VER=1.I8", 0}}},
      {"lstm_q12",
       {{"transform lengths differ", "trans", nullptr, std::string("\x05\x00", 2), 48}}},
      {"lstm_text",
       {{"component tag", "net", "<LstmProjectedStreamsFast>", "<LstmProjectedStreamsSlow>", 0},
        {"cell tag", "net", "<CellDim>", "<CellDin>", 0},
        {"layers do not chain", "net", "<LstmProjectedStreamsFast> 3 3", "<LstmProjectedStreamsFast> 3 2", 0},
        {"bracket", "net", "]\n[", "]\n(", 0},
        {"end right after the output layer", "net", "<Softmax> 4 4\n", "", 0},
        {"transform tag", "trans", "<Rescale>", "<Rescaled>", 0},
        {"transform end", "trans", "</Nnet>", "</Nnex>", 0}}},
  };
  for (const auto &c : cases) {
    qsktest::TempDir dir;
    const std::string text = NetCase(c.name, dir.path());
    for (const Damage &dm : c.damage) {
      const std::string path = dir / dm.file;
      EXPECT_NE(LoadLstmWith(text, path, Replace(qsktest::ReadFile(path), dm)), 0) << c.name << ": " << dm.what;
    }
    // Every cut short of the end fails (a text file may lose its last new-line).
    for (const char *file : {"net", "trans"}) {
      const std::string path = dir / file, whole = qsktest::ReadFile(path);
      const size_t step = std::max<size_t>(1, whole.size() / 200);
      for (size_t cut = 0; cut + 1 < whole.size(); cut += step)
        EXPECT_NE(LoadLstmWith(text, path, whole.substr(0, cut)), 0) << c.name << " " << file << " cut at " << cut;
    }
  }
  // The Q12 output layer's input dimension (61 bytes from the end: trailer,
  // flag, 4 x 3 weights and 4 bias values in blocks, class count) off the last layer's 3.
  qsktest::TempDir dir;
  {
    const std::string text = NetCase("lstm_q12", dir.path());
    std::string net = qsktest::ReadFile(dir / "net");
    ASSERT_EQ(net[net.size() - 61], 3);
    net[net.size() - 61] = 4;
    EXPECT_NE(LoadLstmWith(text, dir / "net", net), 0) << "output layer does not follow the last layer";
  }
  // A text network given to the binary reader.
  std::string text = NetCase("lstm_text", dir.path());
  text.replace(text.find("is_bin=0"), 8, "is_bin=1");
  EXPECT_NE(LoadPost<LstmOps>(text), 0);
}

TEST(QskLstm, HeaderPaddingAndTrailerTextAreFree) {
  qsktest::TempDir dir;
  const std::string text = NetCase("lstm_i8_plain", dir.path());
  const std::string net = qsktest::ReadFile(dir / "net");
  std::string spaced = net;
  for (size_t k = std::string("LSTM_NNET VER=1.I8 [BEGIN]").size(); k < 32; ++k) spaced[k] = ' ';
  EXPECT_EQ(LoadLstmWith(text, dir / "net", spaced), 0) << "header padded with spaces";
  std::string trailer = net;
  trailer.replace(net.size() - 16, 5, "[XYZ]");
  EXPECT_EQ(LoadLstmWith(text, dir / "net", trailer), 0) << "any trailer text";
}

TEST(QskLstm, BatchesWaitForCacheSizeAndResetStartsAfresh) {
  qsktest::TempDir dir;
  const std::string text = NetCase("lstm_text", dir.path()); // cache_size=3
  const std::string frames = qsktest::ReadFile(dir / "frames.bin");
  size_t at = 0;
  const int N = Take<int32_t>(frames, &at), d = Take<int32_t>(frames, &at);
  PostStage<LstmOps> s(text, d);
  ASSERT_NE(s.obj, nullptr);
  auto run = [&]() {
    for (int i = 0; i < N; ++i) {
      qsk_lstm_feed2(s.obj, s.Frame(reinterpret_cast<const float *>(frames.data() + 8) + i * d, d));
      EXPECT_EQ(static_cast<int>(s.q.length), (i + 1) / 3 * 3) << "after frame " << i + 1;
    }
    qsk_lstm_flush(s.obj);
    qsk_lstm_flush(s.obj); // nothing pending: no effect
    EXPECT_EQ(static_cast<int>(s.q.length), N);
    return DrainNetOutputs(&s.q);
  };
  const auto first = run();
  qsk_lstm_reset(s.obj);
  qsk_parm_reset(s.p);
  EXPECT_EQ(run(), first) << "a stream after reset starts from zero state";
}

namespace {

// The outputs of a network section run on frames of d values outside a front
// end, as the front end's own stage must give them.
qsktest::Frames Standalone(const std::string &section, const std::string &text, int d, const qsktest::Frames &in) {
  qsktest::Frames out;
  auto frame = [&](Front &f, const std::vector<double> &v) {
    std::vector<float> x(v.begin(), v.end());
    return f.Frame(x.data(), d);
  };
  auto drain = [&](qsk_queue *q) {
    qsk_queue_node *n;
    while ((n = qsk_queue_pop(q)) != nullptr) {
      qsk_feature *f = qsk_feature_of_q(n);
      out.emplace_back(f->rv + 1, f->rv + 1 + qsk_vector_len(f->rv));
      qsk_feature_push_back(f);
    }
  };
  if (section == "dnn") {
    Stage s(text, d);
    for (const auto &v : in) qsk_dnn_feed(s.dnn, frame(s, v));
    qsk_dnn_flush(s.dnn);
    drain(&s.q);
  } else if (section == "lstm") {
    PostStage<LstmOps> s(text, d);
    for (const auto &v : in) qsk_lstm_feed2(s.obj, frame(s, v));
    qsk_lstm_flush(s.obj);
    drain(&s.q);
  } else {
    PostStage<GruOps> s(text, d);
    for (const auto &v : in) qsk_gru_feed2(s.obj, frame(s, v));
    qsk_gru_flush(s.obj);
    drain(&s.q);
  }
  return out;
}

} // namespace

TEST(QskParmNetworks, FrontEndRunsItsConfiguredNetwork) {
  const struct {
    const char *name, *section;
  } cases[] = {
      {"blas_text", "dnn"}, {"flat_fix8", "dnn"}, {"lstm_q12", "lstm"}, {"lstm_i8", "lstm"}, {"gru_fixed8", "gru"},
  };
  const std::vector<short> pcm = qsktest::NoisyTones(8000);
  for (const auto &c : cases) {
    qsktest::TempDir dir;
    const std::string text = NetCase(c.name, dir.path());
    const std::string frames = qsktest::ReadFile(dir / "frames.bin");
    size_t at = 4;
    const int d = Take<int32_t>(frames, &at);
    const std::string base = "TARGETKIND=FBANK;NUMCHANS=" + std::to_string(d) + ";";
    qsktest::ConfiguredFrontEnd plain(base);
    qsktest::ConfiguredFrontEnd net(base + "use_" + c.section + "=1;" + c.section + "={" + text + "};");
    ASSERT_NE(net.p, nullptr) << c.name;
    plain.Feed(pcm, 1);
    net.Feed(pcm, 1);
    const qsktest::Frames features = plain.Take(), got = net.Take();
    ASSERT_GT(features.size(), 20u);
    const qsktest::Frames want = Standalone(c.section, text, d, features);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(QskParmNetworks, NetworksThatCannotServeTheFrontEndAreRefused) {
  qsktest::TempDir dir;
  const std::string lstm = NetCase("lstm_text", dir.path()); // 5 inputs
  const struct {
    const char *what, *text;
    bool loads;
  } cases[] = {
      {"switched on without a section", "use_lstm=1;", false},
      {"input wider than the frames", "NUMCHANS=4;use_lstm=1;lstm={%};", true},
  };
  for (const auto &c : cases) {
    std::string text = std::string("TARGETKIND=FBANK;NUMCHANS=5;") + c.text;
    const size_t p = text.find('%');
    if (p != std::string::npos) text.replace(p, 1, lstm);
    qsktest::ConfiguredFrontEnd fe(text);
    EXPECT_EQ(fe.rc_update == 0, c.loads) << c.what;
    EXPECT_EQ(fe.p, nullptr) << c.what;
  }
}
