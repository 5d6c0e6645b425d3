// i-vector extraction and PLDA scoring against an independent numpy
// computation (vprint_reference.py) on small random models written in the
// real file formats, and the scorer's decisions: threshold, anti-speakers,
// energy classes, online update, refused scoring.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qsk/vprint/ivector/qsk_ivector.h"
#include "qsk/vprint/plda/qsk_plda.h"
#include "qsk_test_util.h"

namespace {

using Vec = std::vector<double>;

// Eight significant digits. The model files hold these rounded numbers, and the extractor and the
// reference both read those files, so rounding the models adds no difference between the two.
std::string Num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.8g", v);
  return b;
}

std::string Line(const Vec &v) {
  std::string s;
  for (double x : v) s += Num(x) + " ";
  return s + "\n";
}

// Reading stops at the first text that is not a number, so an error message from the script gives
// a short or empty vector, which the callers' size checks then catch.
Vec Parse(const std::string &text) {
  std::istringstream in(text);
  Vec v;
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

// Only the script path is quoted here; callers put quotes round the file paths they pass in args.
std::string Reference(const std::string &args) {
  return qsktest::Run("/usr/bin/python3 '" + std::string(CAM_SOURCE_DIR) + "/tests/speech/vprint_reference.py' " + args);
}

// Elements of a qsk_vector start at index 1, hence v[i + 1] against ref[i]. The tolerance is
// absolute for small values and relative for large ones: with tol 1e-4 a reference of 0 allows
// 1e-4 and one of 100 allows 0.0101. A size mismatch leaves this helper only, and the calling test
// goes on.
void ExpectNear(const Vec &ref, const float *v, double tol) {
  ASSERT_EQ(static_cast<int>(ref.size()), qsk_vector_len(v));
  for (size_t i = 0; i < ref.size(); ++i)
    EXPECT_NEAR(v[i + 1], ref[i], tol * (1 + std::fabs(ref[i]))) << "element " << i + 1;
}

// Random models of M mixtures, D dimensions and R factors in the text
// formats, and frames around the mixtures' means.
struct Models {
  qsktest::TempDir dir;
  int M = 4, D = 3, R = 3;
  // The seed is fixed, so the same sequence of draws comes on every run. Adding or reordering a
  // U() call changes every value drawn after it.
  std::mt19937 rng{7};
  std::vector<Vec> frames;

  double U(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

  explicit Models(double offset) {
    std::string ubm = "<mixtures> " + std::to_string(M) + " <dim> " + std::to_string(D) + "\n<DiagGMM>\n";
    std::vector<Vec> means(M), ivars(M);
    Vec gconst(M);
    for (int c = 0; c < M; ++c)
      for (int d = 0; d < D; ++d) {
        means[c].push_back(U(-2, 2));
        ivars[c].push_back(U(0.5, 2));
        // Sums over the dimensions the part of a diagonal Gaussian's log density that does not
        // depend on the frame; 0.9189385 is half the log of 2 pi. A dimension with mean 1 and
        // inverse variance 1 adds -0.5 + 0 - 0.9189385 = -1.4189385. The mixture weight is not
        // included; it goes into the file separately.
        gconst[c] += -0.5 * means[c][d] * means[c][d] * ivars[c][d] + 0.5 * std::log(ivars[c][d]) - 0.9189385;
      }
    ubm += "<GCONSTS> [ " + Line(gconst) + "]\n<WEIGHTS> [ " + Line(Vec(M, 1.0 / M)) + "]\n<MEANS_INVVARS> [\n";
    for (int c = 0; c < M; ++c) {
      Vec mi;
      // The file stores the mean times the inverse variance, not the mean itself.
      for (int d = 0; d < D; ++d) mi.push_back(means[c][d] * ivars[c][d]);
      ubm += Line(mi);
    }
    ubm += "]\n<INV_VARS> [\n";
    for (int c = 0; c < M; ++c) ubm += Line(ivars[c]);
    ubm += "]\n</DiagGMM>\n";
    qsktest::WriteFile(dir / "ubm.txt", ubm);

    std::string t = "<fea_dim> " + std::to_string(D) + " <cols> " + std::to_string(R) + " <nmixture> " +
                    std::to_string(M) + "\n<M>\n";
    // One bracketed block for each mixture, with a row per feature dimension and a column per
    // factor.
    for (int c = 0; c < M; ++c) {
      t += "[\n";
      for (int d = 0; d < D; ++d) {
        Vec row;
        for (int r = 0; r < R; ++r) row.push_back(U(-0.8, 0.8));
        t += Line(row);
      }
      t += "]\n";
    }
    t += "<SigmaInv> [\n";
    // The same inverse variances as in the UBM file, so the two models agree on the covariances.
    for (int c = 0; c < M; ++c) t += Line(ivars[c]);
    t += "]\n";
    // With offset 0 the entry is left out altogether, which also covers loading a file without it.
    if (offset != 0) t += "<IvectorOffset> " + Num(offset) + "\n";
    qsktest::WriteFile(dir / "t.txt", t);

    std::string text;
    for (int i = 0; i < 60; ++i) {
      // Frames go round the mixtures in turn: the 60 frames give 15 to each of the four, and the
      // first ten already touch all of them (3, 3, 2, 2).
      const Vec &m = means[static_cast<size_t>(i % M)];
      Vec x;
      for (int d = 0; d < D; ++d) x.push_back(m[d] + U(-0.7, 0.7));
      // The vectors in memory keep full precision while frames.txt gets eight digits; the
      // difference is far below the tolerance of the comparisons.
      frames.push_back(x);
      text += Line(x);
    }
    qsktest::WriteFile(dir / "frames.txt", text);
  }

  std::string Ubm() const { return dir / "ubm.txt"; }
  std::string T() const { return dir / "t.txt"; }
};

// The extractor's model loaded from the files.
struct Extractor {
  qsk_ivct model;
  ivector *iv = nullptr;
  qsk_vector out;
  // The order matters: the file names must be set before the update that loads them, and the
  // ivector is built on the loaded model. It gets the model's address, so an Extractor has to stay
  // where it was built.
  Extractor(const Models &m, bool norm) {
    qsk_ivct_init(&model);
    std::string ubm = m.Ubm(), t = m.T();
    // The names are copied because ubm and t end with this constructor, while the model keeps the
    // pointers until the destructor frees them.
    model.ubm_fn = strdup(ubm.c_str());
    model.t_fn = strdup(t.c_str());
    model.use_norm = norm;
    EXPECT_EQ(qsk_ivct_update(&model), 0);
    iv = new ivector(&model);
    out = qsk_vector_new(m.R);
  }
  // The ivector goes first, since it was built on the address of the model that is cleaned last.
  ~Extractor() {
    delete iv;
    std::free(out);
    std::free(const_cast<char *>(model.ubm_fn));
    std::free(const_cast<char *>(model.t_fn));
    qsk_ivct_clean(&model);
  }
  // Needs at least one frame, because the first one gives the size of the buffer. That buffer is
  // refilled for every frame.
  void Feed(const std::vector<Vec> &frames) {
    qsk_vector x = qsk_vector_new(static_cast<int>(frames[0].size()));
    for (const Vec &f : frames) {
      for (size_t d = 0; d < f.size(); ++d) x[d + 1] = static_cast<float>(f[d]);
      iv->feed(x);
    }
    std::free(x);
  }
};

TEST(VprintMathTest, IvectorMatchesTheReferenceWithAndWithoutOffsetAndNorm) {
  struct Case {
    double offset;
    bool norm;
  } cases[] = {{0, false}, {2.5, false}, {2.5, true}};
  for (const Case &c : cases) {
    Models m(c.offset);
    Extractor e(m, c.norm);
    ASSERT_TRUE(e.iv->valid());
    EXPECT_EQ(e.iv->get_ivct_size(), 3);
    e.Feed(m.frames);
    ASSERT_EQ(e.iv->get_result(e.out), 0);
    const Vec ref = Parse(Reference("ivector '" + m.Ubm() + "' '" + m.T() + "' '" + (m.dir / "frames.txt") + "'" +
                                    (c.norm ? " norm" : "")));
    ExpectNear(ref, e.out, 1e-4);
    // The statistics stay: the same vector again; reset starts afresh.
    std::vector<float> first(e.out + 1, e.out + 4);
    ASSERT_EQ(e.iv->get_result(e.out), 0);
    // Exact equality is intended: asking for the result must not change the accumulated
    // statistics, so the second call repeats the same arithmetic.
    EXPECT_EQ(std::vector<float>(e.out + 1, e.out + 4), first);
    e.iv->reset();
    // Only the first ten frames are fed after the reset. Had any of the earlier 60 survived it,
    // the result would not match the reference computed from ten.txt.
    e.Feed({m.frames.begin(), m.frames.begin() + 10});
    ASSERT_EQ(e.iv->get_result(e.out), 0);
    qsktest::WriteFile(m.dir / "ten.txt", [&] {
      std::string s;
      for (int i = 0; i < 10; ++i) s += Line(m.frames[static_cast<size_t>(i)]);
      return s;
    }());
    ExpectNear(Parse(Reference("ivector '" + m.Ubm() + "' '" + m.T() + "' '" + (m.dir / "ten.txt") + "'" +
                               (c.norm ? " norm" : ""))),
               e.out, 1e-4);
  }
}

// Nothing is fed to either extractor. The plain result is zero in every element although the model
// has an offset of 3, and a zero vector has no length to divide by, so the normalising extractor
// must report failure.
TEST(VprintMathTest, UtteranceWithoutFramesGivesZerosAndCannotBeNormalised) {
  Models m(3.0);
  Extractor plain(m, false), norm(m, true);
  ASSERT_EQ(plain.iv->get_result(plain.out), 0);
  for (int r = 1; r <= 3; ++r) EXPECT_FLOAT_EQ(plain.out[r], 0.0f);
  EXPECT_EQ(norm.iv->get_result(norm.out), -1);
}

// A configuration with only a scorer: the PLDA model in a file, no
// front end or extractor.
struct Scorer {
  qsktest::TempDir dir;
  qsk_vprint_cfg cfg;
  qsk_plda plda{};
  // Owns the text that cfg.plda.plda_fn points into, so it must not change while the configuration
  // is in use.
  std::string model;
  int D = 3;
  explicit Scorer(const std::string &plda_text, int type = QSK_PLDA_MI) {
    qsk_vprint_cfg_init(&cfg);
    model = dir / "plda.txt";
    qsktest::WriteFile(model, plda_text);
    cfg.plda.plda_fn = model.c_str();
    cfg.plda.score_type = type;
    cfg.use_plda = 1;
    cfg.train_path = strdup((dir / "train_ivct.txt").c_str());
    EXPECT_EQ(qsk_plda_cfg_update2(&cfg.plda, nullptr), 0);
  }
  // The scorer is deleted before the configuration it was initialised with.
  ~Scorer() {
    qsk_plda_delete(&plda);
    qsk_vprint_cfg_clean(&cfg);
  }
  // Kept out of the constructor so that a test can check the return code, including a failing one.
  // It must run before Score.
  int Init() { return qsk_plda_init(&plda, &cfg, D); }
  // Registers a speaker with one sample that is also its mean; adapt sets the number of utterances
  // the mean is taken to stand for. The queue and register_count have to be changed together.
  qsk_vprint_register *Add(const char *name, const Vec &mean, int adapt = 1) {
    speaker_node *n = qsk_speaker_node_new(name, static_cast<int>(std::strlen(name)), 1, D, QSK_SPEAKER_REGISTERED);
    for (int d = 0; d < D; ++d) n->samples[0][d + 1] = n->mean[d + 1] = static_cast<float>(mean[d]);
    n->adapt_count = adapt;
    qsk_vprint_register *r = qsk_vprint_register_new(n);
    qsk_queue_push(&cfg.registers, &r->q);
    cfg.register_count += 1;
    return r;
  }
  // An anti-speaker has no samples, only a mean, and belongs to one registered speaker.
  void AddAnti(qsk_vprint_register *r, const char *name, const Vec &mean) {
    speaker_node *n = qsk_speaker_node_new(name, static_cast<int>(std::strlen(name)), 0, D, QSK_SPEAKER_ANTI_FILE);
    for (int d = 0; d < D; ++d) n->mean[d + 1] = static_cast<float>(mean[d]);
    qsk_vprint_register_add_anti(r, n);
  }
  std::string Score(const Vec &x, int *rc = nullptr) {
    qsk_vector v = qsk_vector_new(D);
    for (int d = 0; d < D; ++d) v[d + 1] = static_cast<float>(x[d]);
    char result[QSK_VPRINT_RESULT_SIZE];
    // Filling the buffer first makes sure that whatever is returned, even an empty string, was
    // written by the scorer and is not left over from the stack.
    std::memset(result, 'x', sizeof result);
    const int r = qsk_plda_score(&plda, v, result);
    if (rc) *rc = r;
    std::free(v);
    return result;
  }
};

// Sigma is symmetric but V is not, so reading V with rows and columns exchanged would change the
// scores.
const char kPlda[] =
    "Mu 1 3 0.1 -0.2 0.3\n"
    "Sigma 3 3 1.5 0.2 0.1 0.2 1.2 -0.1 0.1 -0.1 0.9\n"
    "V 3 3 1.1 0.3 -0.2 0.1 0.8 0.4 -0.3 0.2 1.3\n";

TEST(VprintMathTest, MiScoresMatchTheReference) {
  Scorer s(kPlda);
  ASSERT_EQ(s.Init(), 0);
  const std::vector<Vec> means = {{1, 0.5, -0.5}, {-1, 2, 0.25}, {0.1, -0.2, 0.3}, {3, -2, 1}};
  const Vec x = {0.8, 0.7, -0.2};
  std::string text;
  std::vector<speaker_node *> nodes;
  for (size_t i = 0; i < means.size(); ++i) {
    text += Line(means[i]);
    // The nodes are collected in the order of the lines in means.txt, so nodes[i] and ref[i]
    // belong to the same speaker.
    nodes.push_back(s.Add(("s" + std::to_string(i)).c_str(), means[i])->speaker);
  }
  qsktest::WriteFile(s.dir / "means.txt", text);
  qsktest::WriteFile(s.dir / "test.txt", Line(x));
  const Vec ref = Parse(Reference("plda '" + s.model + "' '" + (s.dir / "means.txt") + "' '" + (s.dir / "test.txt") + "'"));
  ASSERT_EQ(ref.size(), means.size());
  qsk_vector v = qsk_vector_new(3);
  for (int d = 0; d < 3; ++d) v[d + 1] = static_cast<float>(x[d]);
  ASSERT_EQ(qsk_plda_score_mi(&s.plda, v, nodes.data(), static_cast<int>(nodes.size())), 0);
  for (size_t i = 0; i < ref.size(); ++i) EXPECT_NEAR(nodes[i]->score, ref[i], 1e-4 * (1 + std::fabs(ref[i]))) << i;
  EXPECT_NEAR(qsk_plda_score2(&s.plda, nodes[1]->mean, v), ref[1], 1e-4 * (1 + std::fabs(ref[1])));

  // The best speaker is s0 (nearest to x); with thresh below its score it is
  // accepted, with thresh exactly its score it is not.
  size_t best = 0;
  for (size_t i = 1; i < ref.size(); ++i)
    if (ref[i] > ref[best]) best = i;
  ASSERT_EQ(best, 0u);
  s.cfg.plda.thresh = nodes[0]->score - 0.01f;
  testing::internal::CaptureStdout();
  EXPECT_EQ(s.Score(x), "s0");
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("score enroll: s0:"), std::string::npos) << log;
  s.cfg.plda.thresh = nodes[0]->score;
  EXPECT_EQ(s.Score(x), "others");
  std::free(v);
}

TEST(VprintMathTest, AntiSpeakersAndEnergyClassesGateTheBestSpeaker) {
  Scorer s(kPlda);
  ASSERT_EQ(s.Init(), 0);
  const Vec x = {0.8, 0.7, -0.2};
  qsk_vprint_register *a = s.Add("alice", {1, 0.5, -0.5});
  s.Add("bob", {-1, 2, 0.25});
  // A threshold this low accepts any score, which leaves the anti-speakers as the only reason for
  // a refusal.
  s.cfg.plda.thresh = -1e9f;
  EXPECT_EQ(s.Score(x), "alice");
  s.AddAnti(a, "far", {5, 5, 5});
  EXPECT_EQ(s.Score(x), "alice");
  s.AddAnti(a, "twin", x);  // the test vector itself beats alice
  testing::internal::CaptureStdout();
  EXPECT_EQ(s.Score(x), "others");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("score alice  enroll's anti: twin:"), std::string::npos);
  // Takes "twin" out again by hand. Both steps are needed: with the count left at 2 the list would
  // still include the deleted node.
  qsk_delete_speaker_node(a->antis[1]);
  a->anti_count = 1;

  // Two classes; the nearer one by (energy - mean)^2 / variance decides.
  qsktest::WriteFile(s.dir / "energy.txt", "total 2\nLOW 10 4 1e9\nHM 50 100 -1e9\n");
  const std::string energy = s.dir / "energy.txt";
  s.cfg.plda.energy_fn = energy.c_str();
  // The update has to run again for the energy file to be read; the scorer itself is not
  // initialised anew.
  ASSERT_EQ(qsk_plda_cfg_update2(&s.cfg.plda, nullptr), 0);
  // Each class line gives name, mean, variance and threshold. Energy 12 is 4/4 = 1 from LOW and
  // 1444/100 = 14.44 from HM, so LOW's threshold of 1e9 refuses. Energy 45 is 306.25 from LOW and
  // 0.25 from HM, so HM's -1e9 accepts.
  struct Case {
    double energy;
    const char *want;
  } cases[] = {{-1, "alice"}, {12, "others"}, {45, "alice"}};
  for (const Case &c : cases) {
    s.cfg.energy = c.energy;
    EXPECT_EQ(s.Score(x), c.want) << c.energy;
  }
}

TEST(VprintMathTest, OnlineUpdateCapsTheAdaptCountAndRewritesTheFile) {
  Scorer s(kPlda);
  ASSERT_EQ(s.Init(), 0);
  const Vec x = {0.8, 0.7, -0.2}, m = {1, 0.5, -0.5};
  // Starts above the cap of 1000, so the update must first cut the count down and then add the new
  // utterance, giving 1001 and not 1501.
  qsk_vprint_register *a = s.Add("alice", m, 1500);
  s.cfg.plda.thresh = -1e9f;
  s.cfg.plda.identity_thresh = -1e9f;
  s.cfg.plda.use_online_train = 1;
  EXPECT_EQ(s.Score(x), "alice");
  EXPECT_EQ(a->speaker->adapt_count, 1001);
  // The old mean weighs 1000 and the new vector 1: the first element becomes (1000 * 1 + 0.8) /
  // 1001, about 0.9998.
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(a->speaker->mean[d + 1], (1000 * m[d] + x[d]) / 1001, 1e-5);
  const std::string first = qsktest::ReadFile(s.cfg.train_path);
  EXPECT_NE(first.find("<name>\talice\t2\t1\t1001\n"), std::string::npos) << first;
  // Every accepted utterance moves the mean and rewrites the file; the
  // count stays at the cap.
  EXPECT_EQ(s.Score(x), "alice");
  const std::string second = qsktest::ReadFile(s.cfg.train_path);
  EXPECT_NE(second, first);
  EXPECT_NE(second.find("<name>\talice\t2\t1\t1001\n"), std::string::npos) << second;
  // Below identity_thresh the model stays.
  s.cfg.plda.identity_thresh = 1e9f;
  EXPECT_EQ(s.Score(x), "alice");
  EXPECT_EQ(qsktest::ReadFile(s.cfg.train_path), second);
}

TEST(VprintMathTest, ScorerThatCannotInvertRefusesToScore) {
  // Sigma and V zero: the total covariance is singular.
  Scorer s("Mu 1 3 0 0 0\nSigma 3 3 0 0 0 0 0 0 0 0 0\nV 3 3 0 0 0 0 0 0 0 0 0\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(s.Init(), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("istot invert failed."), std::string::npos);
  s.Add("alice", {0, 0, 0});
  // With this threshold any computed score would be accepted, so "others" can only come from the
  // refusal.
  s.cfg.plda.thresh = -1e9f;
  int rc = 0;
  EXPECT_EQ(s.Score({0, 0, 0}, &rc), "others");
  EXPECT_EQ(rc, -1);
}

TEST(VprintMathTest, DistanceMethodsChooseTheNearestSpeaker) {
  // Here a smaller value is better and thresh is an upper limit, the reverse of the MI scores: 1.0
  // lets the near speaker through and 0.01 turns it away.
  for (int type : {QSK_PLDA_YC, QSK_PLDA_YO}) {
    Scorer s(kPlda, type);
    ASSERT_EQ(s.Init(), 0);
    s.Add("near", {0.7, 0.6, -0.1});
    s.Add("far", {-3, 2, 2});
    s.cfg.plda.thresh = 1.0f;
    EXPECT_EQ(s.Score({0.8, 0.7, -0.2}), "near") << type;
    s.cfg.plda.thresh = 0.01f;
    EXPECT_EQ(s.Score({0.8, 0.7, -0.2}), "others") << type;
  }
  Scorer ml(kPlda, QSK_PLDA_ML);
  ASSERT_EQ(ml.Init(), 0);
  ml.Add("alice", {0, 0, 0});
  // For this score type the result is empty, neither a speaker's name nor "others".
  EXPECT_EQ(ml.Score({0, 0, 0}), "");
}

}  // namespace
