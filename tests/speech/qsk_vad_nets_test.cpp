// The network detectors of the VAD front (DNN, MLP, multi-layer): small
// speech/silence networks trained here (nets/vadnet.py) on front-end frames
// of espeak-ng speech over noise, written by the project's model writers
// and packed; labels of other speech against its known span through the
// qsk_vad tool; the detectors' vote and trap rules on scripted network
// outputs; and frame delivery over random audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk/vad/qsk_vad2.h"
#include "qsk_test_frontend.h"
#include "qsk_test_util.h"
#include "qsk_vad_audio.h"

namespace {

using qsktest::Espeak;
using qsktest::Noise;

constexpr int kStep = 160, kWin = 400;
const char kPython[] = "/usr/bin/python3";
const char kMfcc[] = "TARGETKIND=MFCC_0;";
const char kMfccD[] = "TARGETKIND=MFCC_0_D;";

// Training audio: sentences over backgrounds of several levels, and per
// frame whether the clean speech in its window is louder than rms 200.
struct Training {
  std::vector<short> pcm;
  std::vector<unsigned char> speech;
  Training() {
    const char *texts[] = {"record the road ahead and keep the video safe", "turn on the parking guard",
                           "take a photo of this street", "how much space is left on the card"};
    const int levels[] = {10, 40, 120, 25};
    std::vector<short> clean;
    for (int i = 0; i < 4; ++i) {
      const std::vector<short> talk = Espeak(texts[i]);
      const std::vector<short> gap(8000 + 2000 * i, 0);
      clean.insert(clean.end(), gap.begin(), gap.end());
      const size_t at = pcm.size() + gap.size();
      std::vector<short> bg = Noise(static_cast<int>(gap.size() + talk.size()), levels[i], 17 + i);
      qsktest::Mix(&bg, talk, gap.size());
      pcm.insert(pcm.end(), bg.begin(), bg.end());
      clean.insert(clean.end(), talk.begin(), talk.end());
      (void)at;
    }
    for (size_t i = 0; i + kWin <= clean.size(); i += kStep) {
      double e = 0;
      for (int k = 0; k < kWin; ++k) e += double(clean[i + k]) * clean[i + k];
      speech.push_back(std::sqrt(e / kWin) > 200 ? 1 : 0);
    }
  }
};

const Training &TrainingSet() {
  static const Training t;
  return t;
}

// Trains a network of kind ("dnn", "mlp", "user") with ctx frames of
// context on frames (the training windows' front-end features, or their
// samples) into dir.
void TrainOn(const std::string &kind, const qsktest::Frames &frames, int ctx, const std::string &dir) {
  const Training &t = TrainingSet();
  ASSERT_EQ(frames.size(), t.speech.size());
  const int n = static_cast<int>(frames.size()), d = static_cast<int>(frames[0].size());
  std::string data(reinterpret_cast<const char *>(&n), 4);
  data.append(reinterpret_cast<const char *>(&d), 4);
  for (const auto &f : frames)
    for (double v : f) {
      const float x = static_cast<float>(v);
      data.append(reinterpret_cast<const char *>(&x), 4);
    }
  data.append(reinterpret_cast<const char *>(t.speech.data()), t.speech.size());
  qsktest::WriteFile(dir + "/train.bin", data);
  int rc = -1;
  const std::string out = qsktest::Run("OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 " + std::string(kPython) + " " +
                                           CAM_SOURCE_DIR + "/tests/speech/nets/vadnet.py " +
                                           kind + " '" + dir + "/train.bin' '" + dir + "' " + std::to_string(ctx) +
                                           " 2>&1",
                                       &rc);
  ASSERT_EQ(rc, 0) << out;
  // The classes separate well on this audio; a weak fit means broken data.
  ASSERT_GT(std::atof(out.c_str() + out.find(' ')), 0.9) << out;
}

void Train(const std::string &kind, const std::string &parm_text, int ctx, const std::string &dir) {
  qsktest::ConfiguredFrontEnd fe(parm_text);
  ASSERT_NE(fe.p, nullptr);
  fe.Feed(TrainingSet().pcm, 1);
  TrainOn(kind, fe.Take(), ctx, dir);
}

// The samples of every window of the training audio.
qsktest::Frames TrainingWindows() {
  const std::vector<short> &pcm = TrainingSet().pcm;
  qsktest::Frames out;
  for (size_t i = 0; i + kWin <= pcm.size(); i += kStep) out.emplace_back(pcm.begin() + i, pcm.begin() + i + kWin);
  return out;
}

// The folder of the trained models: dir/dnn/{net,trans},
// dir/mlp/{norm,weight} and dir/user/{net,trans}, each trained the first
// time a test of this process asks for it (Model).
const qsktest::TempDir &Models() {
  static const qsktest::TempDir dir;
  return dir;
}

// The folder of one trained model, with a trailing "/".
std::string Model(const std::string &kind) {
  static std::vector<std::string> made;
  const std::string dir = Models() / kind;
  if (std::find(made.begin(), made.end(), kind) == made.end()) {
    made.push_back(kind);
    if (kind == "dnn") Train("dnn", kMfcc, 1, dir);
    else if (kind == "mlp") Train("mlp", kMfccD, 5, dir);
    else TrainOn("user", TrainingWindows(), 1, dir);
  }
  return dir + "/";
}

// The DNN stage of a front end over the trained network, its files named
// prefix + "net" and prefix + "trans".
std::string DnnParm(const std::string &prefix) {
  return std::string("parm={") + kMfcc + "use_dnn=1;dnn={win=1;use_blas=1;blas={net_fn=\"" + prefix +
         "net\";trans_fn=\"" + prefix + "trans\";cache_size=4;is_bin=0;};};};";
}

// A configuration of the front from text, with files under the models.
struct FrontCfg {
  qsk_cfg_file *file = qsk_cfg_file_new();
  qsk_vad2_cfg cfg;
  int rc = -1;
  explicit FrontCfg(const std::string &text) {
    qsk_cfg_file_feed(file, text.data(), static_cast<int>(text.size()));
    qsk_vad2_cfg_init(&cfg);
    rc = qsk_vad2_cfg_update_local(&cfg, file->main);
    if (rc == 0) rc = qsk_vad2_cfg_update(&cfg);
  }
  ~FrontCfg() {
    qsk_vad2_cfg_clean(&cfg);
    qsk_cfg_file_delete(file);
  }
};

std::string DnnCfgText(const std::string &keys, const std::string &front = "", const std::string &prefix = "") {
  return front + "use_dnn=1;dnnvad={" + keys + DnnParm(prefix.empty() ? Model("dnn") : prefix) + "};";
}

// ---- labels of speech against its known span ----

// Speech at 1.2 s in a 5 s recording over quiet noise, and a pack holding
// the configuration item "vad.cfg" and the files it names.
struct Scene {
  qsktest::TempDir dir;
  std::vector<short> pcm;
  int on = 0, off = 0;  // first and last loud sample of the speech
  // files: (model file, name in the pack)
  Scene(const std::string &cfg_text, const std::vector<std::pair<std::string, std::string>> &files) {
    const std::vector<short> talk = Espeak("open the front camera now please");
    int first, last;
    qsktest::Span(talk, 100, &first, &last);
    pcm = Noise(16000 * 5, 40, 7);
    qsktest::Mix(&pcm, talk, 19200);
    on = 19200 + first;
    off = 19200 + last;
    qsktest::WriteFile(dir / "res/vad.cfg", cfg_text);
    for (const auto &f : files) {
      const size_t slash = f.first.find('/');
      qsktest::WriteFile(dir / ("res/" + f.second),
                         qsktest::ReadFile(Model(f.first.substr(0, slash)) + f.first.substr(slash + 1)));
    }
    int rc = -1;
    qsktest::Run(qsktest::PackTool() + " write1 '" + dir / "res" + "' '" + dir / "vad.bin" + "'", &rc);
    EXPECT_EQ(rc, 0);
    qsktest::WriteWav(dir, "in.wav", pcm);
  }
  std::string Labels(int *rc) const {
    const std::string mlf = qsktest::Run(std::string(CAM_BINARY_DIR) + "/speech/qsk_vad '" + dir / "vad.bin" +
                                             "' vad.cfg '" + dir / "in.wav" + "'",
                                         rc);
    int parse = -1;
    const std::string labels = qsktest::LabelsOfMlf(mlf, &parse);
    EXPECT_EQ(parse, 0) << mlf;
    return labels;
  }
  // One speech segment from the first frame that holds speech less the left
  // margin to the last one plus the right margin, within tol frames (the
  // end up to early_end frames earlier).
  void ExpectSegment(const std::string &labels, int left, int right, int tol, int early_end = 0) const {
    EXPECT_EQ(static_cast<int>(labels.size()), (static_cast<int>(pcm.size()) - kWin) / kStep + 1);
    const size_t b = labels.find('1'), e = labels.rfind('1');
    ASSERT_NE(b, std::string::npos) << labels;
    const int first = (on - kWin) / kStep + 1, last = off / kStep;
    EXPECT_NEAR(static_cast<int>(b), first - left, tol) << labels;
    EXPECT_NEAR(static_cast<int>(e), last + right - early_end / 2, tol + (early_end + 1) / 2) << labels;
    EXPECT_EQ(labels.find('0', b), e + 1) << labels;
  }
};

TEST(QskDnnVad, ToolLabelsSpeechWithMargins) {
  Scene scene(DnnCfgText("win=2;siltrap=8;speechtrap=8;", "left_margin=5;right_margin=10;min_speech=3;", "dnn."),
              {{"dnn/net", "dnn.net"}, {"dnn/trans", "dnn.trans"}});
  int rc = -1;
  const std::string labels = scene.Labels(&rc);
  ASSERT_EQ(rc, 0);
  scene.ExpectSegment(labels, 5, 10, 4);
}

// ---- vote and traps on scripted scores ----

// A DNN detector whose features are scripted: each frame gets a feature
// with outputs (a, b); raised frames are collected in order.
struct Scripted {
  FrontCfg front;
  qsk_dnnvad *d = nullptr;
  std::vector<qsk_vframe *> raised;
  explicit Scripted(const std::string &keys) : front(DnnCfgText(keys)) {
    EXPECT_EQ(front.rc, 0);
    d = qsk_dnnvad_new(&front.cfg.dnnvad, this, [](void *t, qsk_vframe *f) {
      static_cast<Scripted *>(t)->raised.push_back(f);
    });
  }
  ~Scripted() {
    for (qsk_vframe *f : raised) qsk_dnnvad_push_vframe(d, f);
    qsk_dnnvad_reset(d);
    EXPECT_EQ(d->frame_hoard.use_length, 0);
    qsk_dnnvad_delete(d);
  }
  void Frame(float a, float b) {
    qsk_vframe *f = qsk_dnnvad_pop_vframe(d);
    qsk_queue_push(&d->frame_q, &f->q);
    qsk_feature *x = qsk_parm_pop_feature(d->parm);
    x->rv[1] = a;
    x->rv[2] = b;
    ++x->used;
    qsk_queue_push(&d->feature_q, &x->q_n);
    qsk_dnnvad_flush(d);
  }
  // Scores from a pattern: '1' silent (ln 0.9, ln 0.1), '0' not silent.
  std::string Run(const std::string &silent) {
    for (char c : silent) Frame(std::log(c == '1' ? 0.9f : 0.1f), std::log(c == '1' ? 0.1f : 0.9f));
    EXPECT_EQ(qsk_dnnvad_feed(d, 1, nullptr, 0), 0);
    return Labels();
  }
  std::string Labels() {
    std::string s;
    for (size_t i = 0; i < raised.size(); ++i) {
      EXPECT_EQ(raised[i]->index, static_cast<int>(i) + 1);
      s += static_cast<char>('0' + raised[i]->state);
    }
    return s;
  }
};

TEST(QskDnnVad, VoteStartFrameAndTraps) {
  const struct {
    const char *keys;
    const char *silent;  // per frame: 1 when the network says silence
    const char *labels;
  } cases[] = {
      // win 1: speech when at most one of the three verdicts around is silent
      {"win=1;siltrap=1;speechtrap=1;", "1101100100", "0000011111"},
      {"win=1;siltrap=1;speechtrap=1;", "00100", "11111"},
      {"win=1;siltrap=1;speechtrap=1;", "001100", "110011"},
      // win 2: at most two of five (fewer at the edges, the missing count as not silent)
      {"win=2;siltrap=1;speechtrap=1;", "0111000", "1000111"},
      {"win=2;siltrap=1;speechtrap=1;", "1100011", "1111111"},
      // frames up to startfrm stay silence
      {"win=0;siltrap=1;speechtrap=1;startfrm=10;", "000000000000", "000000000011"},
      // seven speech decisions inside silence stay silence, eight switch;
      // three silence decisions inside speech stay speech; the offset trap
      // leaves as silence once full
      {"win=0;siltrap=8;speechtrap=8;", "1111111100000001111100000000111000000001111111111",
       "0000000000000000000011111111111111111110000000000"},
      // end of input: a pending onset leaves as silence, a pending offset as speech
      {"win=0;siltrap=8;speechtrap=8;", "111000", "000000"},
      {"win=0;siltrap=2;speechtrap=8;", "00111", "11111"},
      // a stream shorter than win + 1 frames is decided at the end
      {"win=2;siltrap=1;speechtrap=1;", "01", "11"},
      {"win=3;siltrap=1;speechtrap=1;", "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.keys) + " " + c.silent);
    Scripted s(c.keys);
    ASSERT_NE(s.d, nullptr);
    EXPECT_EQ(s.Run(c.silent), c.labels);
  }
}

TEST(QskDnnVad, CustomScoreSumsTheTwoNonSpeechClasses) {
  const struct {
    float p;
    const char *labels;
  } cases[] = {{0.25f, "1"}, {0.3f, "0"}};  // ln 0.5 is just below -0.693; ln 0.6 is above
  for (const auto &c : cases) {
    Scripted s("win=0;siltrap=1;speechtrap=1;use_custom_vad=1;");
    s.Frame(std::log(c.p), std::log(c.p));
    EXPECT_EQ(qsk_dnnvad_feed(s.d, 1, nullptr, 0), 0);
    EXPECT_EQ(s.Labels(), c.labels) << c.p;
  }
  // Without it only the first output counts.
  Scripted s("win=0;siltrap=1;speechtrap=1;");
  s.Frame(std::log(0.25f), std::log(0.25f));
  EXPECT_EQ(qsk_dnnvad_feed(s.d, 1, nullptr, 0), 0);
  EXPECT_EQ(s.Labels(), "1");
}

TEST(QskDnnVad, ConfigurationNeedsTheNetworkOutputs) {
  // A front end without a DNN stage cannot give silence scores.
  FrontCfg plain(std::string("use_dnn=1;dnnvad={parm={") + kMfcc + "};};");
  EXPECT_EQ(plain.rc, -1);
  FrontCfg missing("use_dnn=1;dnnvad={parm={" + std::string(kMfcc) +
                   "use_dnn=1;dnn={win=1;use_blas=1;blas={net_fn=\"/nonexistent/net\";trans_fn=\"/x\";};};};};");
  EXPECT_NE(missing.rc, 0);
  FrontCfg bad(DnnCfgText("win=-1;"));
  EXPECT_EQ(bad.rc, -1);
}

// ---- MLP detector ----

std::string MlpCfgText(const std::string &keys, const std::string &front = "", const std::string &prefix = "") {
  const std::string p = prefix.empty() ? Model("mlp") : prefix;
  return front + "use_ann=1;annvad={" + keys + "left_win=5;right_win=5;norm_fn=\"" + p + "norm\";weight_fn=\"" + p +
         "weight\";parm={" + kMfccD + "};};";
}

TEST(QskMlpVad, ToolLabelsSpeechWithMargins) {
  Scene scene(MlpCfgText("siltrap=8;speechtrap=8;", "left_margin=5;right_margin=10;min_speech=3;", "mlp."),
              {{"mlp/norm", "mlp.norm"}, {"mlp/weight", "mlp.weight"}});
  int rc = -1;
  const std::string labels = scene.Labels(&rc);
  ASSERT_EQ(rc, 0);
  scene.ExpectSegment(labels, 5, 10, 4);
}

// An MLP detector over a hand-made network that reads only the first value
// of the window's centre feature: speech when it is positive. Its features
// are scripted through qsk_annvad_feed2.
struct ScriptedMlp {
  qsktest::TempDir dir;
  qsk_cfg_file *file = qsk_cfg_file_new();
  qsk_annvad_cfg cfg;
  qsk_annvad *a = nullptr;
  std::vector<qsk_vframe *> raised;
  int rc = -1;
  // out: the output layer (weights of the hidden unit, biases) as text.
  explicit ScriptedMlp(const std::string &keys, const std::string &out = "weigvec 2 -10 10\nbiasvec 1 0\nbiasvec 2 5 -5\n") {
    const int win = 1, s = 13, rows = 2 * s * (2 * win + 1);
    std::string w1 = "weigvec " + std::to_string(rows);
    for (int i = 0; i < rows; ++i) w1 += i == win * s ? " 10" : " 0";
    qsktest::WriteFile(dir / "weight", w1 + "\n" + out);
    std::string mean = "mean 26", scale = "scale 26";
    for (int i = 0; i < 26; ++i) mean += " 0", scale += " 1";
    qsktest::WriteFile(dir / "norm", mean + "\n" + scale + "\n");
    const std::string text = "left_win=1;right_win=1;" + keys + "norm_fn=\"" + dir / "norm" + "\";weight_fn=\"" +
                             dir / "weight" + "\";parm={" + kMfccD + "};";
    qsk_cfg_file_feed(file, text.data(), static_cast<int>(text.size()));
    qsk_annvad_cfg_init(&cfg);
    rc = qsk_annvad_cfg_update_local(&cfg, file->main);
    if (rc == 0) rc = qsk_annvad_cfg_update2(&cfg);
    if (rc == 0)
      a = qsk_annvad_new(&cfg, this, [](void *t, qsk_vframe *f) { static_cast<ScriptedMlp *>(t)->raised.push_back(f); });
  }
  ~ScriptedMlp() {
    if (a) {
      for (qsk_vframe *f : raised) qsk_annvad_push_vframe(a, f);
      qsk_annvad_reset(a);
      EXPECT_EQ(a->frame_hoard.use_length, 0);
      EXPECT_EQ(a->feature_hoard.use_length, 0);
      qsk_annvad_delete(a);
    }
    qsk_annvad_cfg_clean(&cfg);
    qsk_cfg_file_delete(file);
  }
  // Features from a pattern: '1' speech (+1), '0' silence (-1), '=' 0.
  std::string Run(const std::string &pattern) {
    for (char c : pattern) {
      qsk_feature *f = qsk_parm_pop_feature(a->parm);
      for (int i = 1; i <= 26; ++i) f->v[i] = 0;
      f->v[1] = c == '1' ? 1.0f : c == '0' ? -1.0f : 0.0f;
      EXPECT_EQ(qsk_annvad_feed2(a, f), 0);
      qsk_parm_push_feature(a->parm, f);
    }
    EXPECT_EQ(qsk_annvad_feed(a, 1, nullptr, 0), 0);
    std::string labels;
    for (size_t i = 0; i < raised.size(); ++i) {
      EXPECT_EQ(raised[i]->index, static_cast<int>(i) + 1);
      labels += static_cast<char>('0' + raised[i]->state);
    }
    return labels;
  }
};

TEST(QskMlpVad, TrapsOnScriptedVerdicts) {
  const struct {
    const char *keys;
    const char *in;
    const char *labels;
  } cases[] = {
      // speechtrap - 1 speech verdicts between silence leave as silence
      {"speechtrap=3;siltrap=3;", "0011000111000", "0000000111000"},
      // siltrap - 1 silence verdicts inside speech leave as speech; siltrap switch
      {"speechtrap=2;siltrap=3;", "0110011000111", "0111111000111"},
      // end of input in speech: the silence trap leaves as speech
      {"speechtrap=2;siltrap=3;", "01100", "01111"},
      // fewer frames than a window: each decided once at the end, padded
      {"speechtrap=1;siltrap=1;", "1", "1"},
      {"speechtrap=1;siltrap=1;", "10", "10"},
      {"speechtrap=1;siltrap=1;", "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.keys) + c.in);
    ScriptedMlp s(c.keys);
    ASSERT_NE(s.a, nullptr);
    EXPECT_EQ(s.Run(c.in), c.labels);
  }
  // Equal posteriors: silence.
  ScriptedMlp equal("speechtrap=1;siltrap=1;", "weigvec 2 0 0\nbiasvec 1 0\nbiasvec 2 1 1\n");
  ASSERT_NE(equal.a, nullptr);
  EXPECT_EQ(equal.Run("101"), "000");
}

TEST(QskMlpVad, ConfigurationMustFitTheNetwork) {
  const struct {
    const char *keys;
    const char *out;
  } cases[] = {
      {"left_win=2;", "weigvec 2 -10 10\nbiasvec 1 0\nbiasvec 2 5 -5\n"},  // windows of 5 against 3 in the network
      {"right_win=2;", "weigvec 2 -10 10\nbiasvec 1 0\nbiasvec 2 5 -5\n"},  // left and right differ
      {"", "weigvec 2 -10 10\nbiasvec 1 0\n"},                              // a block missing
      {"", "weigvec 3 -10 10 1\nbiasvec 1 0\nbiasvec 2 5 -5\n"},           // counts that do not divide
      {"", "weigvec 1 -10\nbiasvec 1 0\nbiasvec 1 5\n"},                   // one output
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.keys) + c.out);
    ScriptedMlp s(c.keys, c.out);
    EXPECT_EQ(s.a, nullptr);
  }
  FrontCfg no_parm("use_ann=1;annvad={left_win=1;right_win=1;};");
  EXPECT_EQ(no_parm.rc, -1);
  FrontCfg no_files(std::string("use_ann=1;annvad={norm_fn=\"/nonexistent\";weight_fn=\"/nonexistent\";parm={") +
                    kMfccD + "};};");
  EXPECT_EQ(no_files.rc, -1);
}

// ---- multi-layer detector ----

std::string UserParm(const std::string &prefix) {
  return "parm={TARGETKIND=USER;use_dnn=1;dnn={win=1;use_blas=1;blas={net_fn=\"" + prefix + "net\";trans_fn=\"" +
         prefix + "trans\";cache_size=1;is_bin=0;};};};";
}

// Two layers: the trained "USER" network, then the trained DNN; or the DNN
// alone.
std::string MulCfgText(int layers, const std::string &front = "", const std::string &user = "",
                       const std::string &dnn = "") {
  const std::string keys = "speech_th=0.5;";
  const std::string dnn_layer = keys + DnnParm(dnn.empty() ? Model("dnn") : dnn);
  if (layers == 1) return front + "use_mul=1;mulvad={layer_num=1;out_layer=0;layer0={" + dnn_layer + "};};";
  return front + "use_mul=1;mulvad={layer_num=2;out_layer=1;layer0={" + keys +
         UserParm(user.empty() ? Model("user") : user) + "};layer1={" + dnn_layer + "};};";
}

qsk_mulvad *Mul(qsk_vad2 *v) { return static_cast<qsk_mulvad *>(v->engine); }

// A frame is judged by every layer it reaches: speech needs 8 of the last
// 10 smoothed verdicts of each, so the segment's edges move by up to a few
// frames per layer beyond the margins; and when the first layer falls back
// to silence, the frames the second still holds leave as silence, so two
// layers end speech up to the second layer's delay (mid window and
// decision ring) earlier.
TEST(QskMulVad, ToolLabelsSpeechWithMargins) {
  for (int layers : {1, 2}) {
    SCOPED_TRACE(layers);
    Scene scene(MulCfgText(layers, "left_margin=5;right_margin=10;min_speech=3;", "user.", "dnn."),
                {{"dnn/net", "dnn.net"}, {"dnn/trans", "dnn.trans"}, {"user/net", "user.net"}, {"user/trans", "user.trans"}});
    int rc = -1;
    const std::string labels = scene.Labels(&rc);
    ASSERT_EQ(rc, 0);
    scene.ExpectSegment(labels, 5, 10, 6, layers == 2 ? 12 : 0);
  }
}

// A burst shorter than sil_hit speech verdicts stays silence in the first
// layer and never reaches the second; speech does.
TEST(QskMulVad, ShortBurstNeverReachesTheNextLayer) {
  FrontCfg front(MulCfgText(2));
  ASSERT_EQ(front.rc, 0);
  qsk_queue out{};
  qsk_vad2 *v = qsk_vad2_new(&front.cfg, &out);
  ASSERT_NE(v, nullptr);
  std::vector<short> pcm = Noise(16000 * 2, 40, 3);
  const std::vector<short> burst = Noise(kStep * 4, 9000, 4);
  qsktest::Mix(&pcm, burst, 16000);
  const std::vector<short> talk = Espeak("camera");
  // The second layer's front end counts the windows it heard since its
  // last reset; it is read while the loud part is under way.
  for (int pass = 0; pass < 2; ++pass) {
    const size_t check = pass == 0 ? 16000 + 4800 : 8000 + 6400;
    qsk_vad2_start(v);
    const char *bytes = reinterpret_cast<const char *>(pcm.data());
    ASSERT_EQ(qsk_vad2_feed(v, 0, bytes, static_cast<int>(check * 2)), 0);
    const int heard = Mul(v)->layers[1]->parm->frame_index;
    ASSERT_EQ(qsk_vad2_feed(v, 1, bytes + check * 2, static_cast<int>((pcm.size() - check) * 2)), 0);
    int frames = 0, speech = 0;
    for (qsk_queue_node *q; (q = qsk_queue_pop(&out)) != nullptr; ++frames) {
      auto *f = static_cast<qsk_vframe *>(qsk_queue_data(q, offsetof(qsk_vframe, q)));
      speech += f->state;
      qsk_vad2_push_vframe(v, f);
    }
    EXPECT_EQ(frames, (static_cast<int>(pcm.size()) - kWin) / kStep + 1);
    if (pass == 0) {
      EXPECT_EQ(speech, 0);
      EXPECT_EQ(heard, 0);
    } else {
      EXPECT_GT(speech, 20);
      EXPECT_GT(heard, 5);
    }
    qsk_vad2_reset(v);
    EXPECT_EQ(Mul(v)->frame_hoard.use_length, 0);
    pcm = Noise(16000 * 2, 40, 3);
    qsktest::Mix(&pcm, talk, 8000);
  }
  qsk_vad2_delete(v);
}

TEST(QskMulVad, ConfigurationNeedsEveryLayer) {
  const std::string layer = "layer0={" + DnnParm(Model("dnn")) + "};";
  const struct {
    std::string text;
    int rc;
  } cases[] = {
      {"use_mul=1;mulvad={layer_num=2;out_layer=1;" + layer + "};", -1},  // no layer1 section
      {"use_mul=1;mulvad={layer_num=1;out_layer=0;layer0={mid_win=1;};};", -1},  // no parm
      {"use_mul=1;mulvad={layer_num=2;out_layer=0;" + layer + "layer1={" + DnnParm(Model("dnn")) + "};};", -1},
      {"use_mul=1;mulvad={layer_num=0;out_layer=-1;};", -1},
      {"use_mul=1;mulvad={layer_num=1;out_layer=0;layer0={parm={" + std::string(kMfcc) + "};};};", -1},  // no network
      {"use_mul=1;mulvad={layer_num=1;out_layer=0;" + layer + "};", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    FrontCfg f(c.text);
    EXPECT_EQ(f.rc, c.rc);
  }
  // Without "speech_th" the threshold is -10 and nearly every frame counts
  // as speech; with it, its logarithm.
  FrontCfg absent("use_mul=1;mulvad={layer_num=1;out_layer=0;" + layer + "};");
  ASSERT_EQ(absent.rc, 0);
  EXPECT_FLOAT_EQ(absent.cfg.mulvad.layers[0].speech_th, -10.0f);
  FrontCfg set(MulCfgText(1));
  ASSERT_EQ(set.rc, 0);
  EXPECT_FLOAT_EQ(set.cfg.mulvad.layers[0].speech_th, std::log(0.5f));
  EXPECT_EQ(set.cfg.mulvad.frame_size, kWin);
  EXPECT_EQ(set.cfg.mulvad.frame_step, kStep);

  // From a pack: the item and the network files beside it.
  qsktest::TempDir dir;
  qsktest::WriteFile(dir / "res/mul.cfg", "layer_num=1;out_layer=0;layer0={speech_th=0.5;" + DnnParm("dnn.") + "};");
  qsktest::WriteFile(dir / "res/dnn.net", qsktest::ReadFile(Model("dnn") + "net"));
  qsktest::WriteFile(dir / "res/dnn.trans", qsktest::ReadFile(Model("dnn") + "trans"));
  int rc = -1;
  qsktest::Run(qsktest::PackTool() + " write1 '" + dir / "res" + "' '" + dir / "p.bin" + "'", &rc);
  ASSERT_EQ(rc, 0);
  qsk_mulvad_cfg *packed = qsk_mulvad_cfg_new_bin((dir / "p.bin").c_str(), "mul.cfg");
  ASSERT_NE(packed, nullptr);
  EXPECT_EQ(packed->layer_num, 1);
  EXPECT_EQ(packed->frame_step, kStep);
  qsk_mulvad_cfg_delete(packed);
  EXPECT_EQ(qsk_mulvad_cfg_new_bin((dir / "p.bin").c_str(), "none.cfg"), nullptr);
  EXPECT_EQ(qsk_mulvad_cfg_new_bin((dir / "p.bin").c_str(), nullptr), nullptr);
}

// The four features of a "USER" layer, through an identity network: digital
// silence counts as energy 1; the first five windows measure against the
// running mean of their energies, later ones against its logarithm.
TEST(QskMulVad, UserFeaturesOfEachWindow) {
  qsktest::TempDir dir;
  qsktest::WriteFile(dir / "net", "<biasedlinearity> 4 4\nm 4 4\n1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\nv 4\n0 0 0 0\n"
                                  "<linear> 4 4\n");
  qsktest::WriteFile(dir / "trans", "<bias> 4 4 v 4 0 0 0 0\n<window> 4 4 v 4 1 1 1 1\n");
  const std::string parm = "parm={TARGETKIND=USER;use_dnn=1;dnn={win=0;use_blas=1;blas={net_fn=\"" + dir / "net" +
                           "\";trans_fn=\"" + dir / "trans" + "\";cache_size=1;is_bin=0;};};};";
  FrontCfg front("use_mul=1;mulvad={layer_num=1;out_layer=0;layer0={" + parm + "};};");
  ASSERT_EQ(front.rc, 0);
  qsk_queue out{};
  qsk_vad2 *v = qsk_vad2_new(&front.cfg, &out);
  ASSERT_NE(v, nullptr);
  qsk_mulvad_layer *layer = Mul(v)->layers[0];
  // Silence, then square waves whose level changes every step.
  std::vector<short> pcm(kWin, 0);
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < kStep; ++i) pcm.push_back(static_cast<short>((i % 2 ? -1 : 1) * (300 + 700 * k) + k * 11));
  std::vector<std::vector<double>> expect;
  double max_e = 100000, log_max = 5, start = 0;
  for (int j = 0; (j * kStep + kWin) <= static_cast<int>(pcm.size()); ++j) {
    const short *x = pcm.data() + j * kStep;
    double mean = 0, e = 0;
    for (int i = 0; i < kWin; ++i) mean += x[i];
    mean /= kWin;
    for (int i = 0; i < kWin; ++i) e += (x[i] - mean) * (x[i] - mean);
    if (e <= 0) e = 1;
    const double le = std::log10(e);
    if (e > max_e) max_e = e, log_max = le;
    const int count = j + 1;
    if (count <= 5) start = (e + (count - 1) * start) / count;
    int cross = 0;
    for (int i = 0; e > 1 && i + 1 < kWin; ++i)
      cross += (x[i] < mean && mean < x[i + 1]) || (x[i] > mean && mean > x[i + 1]);
    expect.push_back({le, double(cross) / kWin, le - std::log10(start), le - log_max});
  }
  ASSERT_EQ(expect[0], (std::vector<double>{0, 0, 0, -5}));
  // Frames of the detector's own cutting, fed to the layer's front end.
  for (size_t at = 0; at + kWin <= pcm.size(); at += kStep) {
    qsk_vframe *f = qsk_mulvad_pop_vframe(Mul(v));
    for (int i = 0; i < kWin; ++i) f->samples[i] = pcm[at + i];
    qsk_mulvad_layer_parm_feed(layer, f);
    qsk_mulvad_push_vframe(Mul(v), f);
  }
  qsk_mulvad_custom_parm_feed_end(layer);
  size_t j = 0;
  for (qsk_queue_node *q; (q = qsk_queue_pop(&layer->out_q)) != nullptr; ++j) {
    qsk_feature *f = qsk_feature_of_q(q);
    ASSERT_LT(j, expect.size());
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(f->rv[k + 1], expect[j][k], 2e-3) << "window " << j << " value " << k;
    qsk_feature_push_back(f);
  }
  EXPECT_EQ(j, expect.size());
  qsk_vad2_delete(v);
}

// ---- delivery over random audio ----

// Random audio (quiet stretches, loud noise and speech) fed in random
// chunks, odd ones too: every frame arrives once, in order, its raw block
// the audio's; after the end every frame went back to the pool; frames the
// consumer holds over a reset stay in use until given back.
void ExpectDelivery(qsk_vad2_cfg *cfg, const std::function<int(qsk_vad2 *)> &in_use) {
  cfg->min_speech = 2;
  cfg->left_margin = 3;
  cfg->right_margin = 4;
  qsk_queue out{};
  qsk_vad2 *v = qsk_vad2_new(cfg, &out);
  ASSERT_NE(v, nullptr);
  qsk_vad2_start(v);
  unsigned seed = 11;
  auto rnd = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % n);
  };
  const std::vector<short> talk = Espeak("stop recording");
  std::string audio;
  for (int part = 0; part < 30; ++part) {
    std::vector<short> p = Noise(800 + rnd(6000), rnd(3) ? 30 : 9000, seed);
    if (rnd(3) == 0) p = talk;
    audio.append(reinterpret_cast<const char *>(p.data()), p.size() * 2);
  }
  std::vector<qsk_vframe *> got;
  std::string raw;
  size_t pos = 0;
  int speech = 0;
  while (pos < audio.size()) {
    const size_t n = std::min(audio.size() - pos, static_cast<size_t>(1 + rnd(5000)));
    const int is_end = pos + n == audio.size();
    ASSERT_EQ(qsk_vad2_feed(v, is_end, audio.data() + pos, static_cast<int>(n)), 0);
    pos += n;
    for (qsk_queue_node *q; (q = qsk_queue_pop(&out)) != nullptr;) {
      auto *f = static_cast<qsk_vframe *>(qsk_queue_data(q, offsetof(qsk_vframe, q)));
      ASSERT_EQ(f->index, static_cast<int>(got.size()) + 1);
      got.push_back(f);
      speech += f->state;
      raw.append(reinterpret_cast<const char *>(f->raw), f->frame_step * 2);
      qsk_vad2_push_vframe(v, f);
    }
  }
  const int frames = (static_cast<int>(audio.size() / 2) - kWin) / kStep + 1;
  EXPECT_EQ(static_cast<int>(got.size()), frames);
  EXPECT_GT(speech, 0);
  EXPECT_LT(speech, frames);
  EXPECT_TRUE(raw == audio.substr(0, raw.size()));
  EXPECT_EQ(in_use(v), 0);

  qsk_vad2_restart(v);
  ASSERT_EQ(qsk_vad2_feed(v, 1, audio.data(), 40000), 0);
  std::vector<qsk_vframe *> held;
  for (qsk_queue_node *q; (q = qsk_queue_pop(&out)) != nullptr;)
    held.push_back(static_cast<qsk_vframe *>(qsk_queue_data(q, offsetof(qsk_vframe, q))));
  ASSERT_GT(held.size(), 3u);
  for (size_t i = 3; i < held.size(); ++i) qsk_vad2_push_vframe(v, held[i]);
  qsk_vad2_reset(v);
  EXPECT_EQ(in_use(v), 3);
  for (size_t i = 0; i < 3; ++i) qsk_vad2_push_vframe(v, held[i]);
  EXPECT_EQ(in_use(v), 0);
  qsk_vad2_delete(v);
}

// The DNN detector's reset leaves frames the consumer still holds in use
// (counting them free would let the pool hand out or free a held frame).
TEST(QskDnnVad, FramesDeliveredOnceInOrderAndReturned) {
  FrontCfg front(DnnCfgText("win=2;siltrap=4;speechtrap=6;"));
  ASSERT_EQ(front.rc, 0);
  ExpectDelivery(&front.cfg, [](qsk_vad2 *v) { return static_cast<qsk_dnnvad *>(v->engine)->frame_hoard.use_length; });
}

TEST(QskMlpVad, FramesDeliveredOnceInOrderAndReturned) {
  FrontCfg front(MlpCfgText("siltrap=4;speechtrap=6;"));
  ASSERT_EQ(front.rc, 0);
  ExpectDelivery(&front.cfg, [](qsk_vad2 *v) { return static_cast<qsk_annvad *>(v->engine)->frame_hoard.use_length; });
}

TEST(QskMulVad, FramesDeliveredOnceInOrderAndReturned) {
  FrontCfg front(MulCfgText(2));
  ASSERT_EQ(front.rc, 0);
  ExpectDelivery(&front.cfg, [](qsk_vad2 *v) { return Mul(v)->frame_hoard.use_length; });
}

}  // namespace
