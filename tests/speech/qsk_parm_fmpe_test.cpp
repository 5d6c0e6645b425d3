// fMPE transform in the front end: output against a numpy computation of the
// definition on a small model, refusal of damaged models, the delay, and
// the settings that switch parts of it off.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "qsk/vite/parm/post/fmpe/qsk_fmpe_cfg.h"
#include "qsk_test_frontend.h"
#include "qsk_test_util.h"

namespace {

using qsktest::Frames;
using FrontEnd = qsktest::ConfiguredFrontEnd;

const char *kBase = "TARGETKIND=MFCC_0;NUMCHANS=20;";

// Frames of the plain front end, written one per line for the reference.
Frames PlainFrames(const std::vector<short> &pcm, const std::string &path) {
  FrontEnd fe(kBase);
  EXPECT_NE(fe.p, nullptr);
  fe.Feed(pcm, 1);
  Frames f = fe.Take();
  std::ofstream out(path);
  out.precision(9);
  for (const auto &row : f) {
    for (double v : row) out << v << ' ';
    out << '\n';
  }
  return f;
}

std::string FmpeCfg(const std::string &model, int topn, const char *thresh) {
  return std::string(kBase) + "use_fmpe=1;fmpe={gausscluster_fn=" + model +
         ";gausscluster_topn=" + std::to_string(topn) + ";prob_thresh=" + thresh + ";};";
}

TEST(QskParmFmpe, OutputMatchesNumpy) {
  qsktest::TempDir dir;
  const std::vector<short> pcm = qsktest::NoisyTones(8000);
  const Frames plain = PlainFrames(pcm, dir / "frames.txt");
  ASSERT_EQ(plain.size(), 48u);
  const struct {
    int c, topn;
    const char *thresh;
  } cases[] = {
      {1, 2, "0"},     // ring of 3: neighbours at distances 1 and 2, weighted 1/2
      {2, 4, "0"},     // span 5: buckets 1 (d 1-2) and 2 (d 3-5)
      {2, 1, "0.2"},   // only the nearest leaf; small posteriors count nowhere
      {3, 3, "0.05"},
      {2, 0, "0"},     // nothing scored: frames pass unchanged
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("C=" + std::to_string(c.c) + " topn=" + std::to_string(c.topn) + " thresh=" + c.thresh);
    int rc = -1;
    const std::string model = dir / "model.txt";
    const Frames want = qsktest::ReadRows(qsktest::Run(
        "/usr/bin/python3 '" + std::string(CAM_SOURCE_DIR) + "/tests/speech/fmpe_reference.py' '" + model + "' '" +
            (dir / "frames.txt") + "' " + std::to_string(c.c) + " " + std::to_string(c.topn) + " " + c.thresh,
        &rc));
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(want.size(), plain.size());
    FrontEnd fe(FmpeCfg(model, c.topn, c.thresh));
    ASSERT_NE(fe.p, nullptr);
    // A frame leaves when span more have arrived: none of 2 x 160 samples
    // less than the delay comes out before the end.
    const int span = c.c * (c.c + 3) / 2;
    fe.Feed(std::vector<short>(pcm.begin(), pcm.begin() + 400 + 160 * (span - 1)));
    EXPECT_TRUE(fe.Take().empty());
    fe.Feed(std::vector<short>(pcm.begin() + 400 + 160 * (span - 1), pcm.end()), 1);
    const Frames got = fe.Take();
    ASSERT_EQ(got.size(), want.size());
    double moved = 0;
    for (size_t t = 0; t < got.size(); ++t)
      for (size_t d = 0; d < got[t].size(); ++d) {
        ASSERT_NEAR(got[t][d], want[t][d], 1e-3 * std::max(1.0, std::fabs(want[t][d])))
            << "frame " << t + 1 << " cell " << d + 1;
        moved += std::fabs(got[t][d] - plain[t][d]);
      }
    if (c.topn == 0) EXPECT_EQ(moved, 0.0);
    else EXPECT_GT(moved, 1.0);
  }
}

// Damaged models fail their load (and so the configuration) without leaking;
// the address sanitizer of the test build checks the leak.
TEST(QskParmFmpe, DamagedModelsAreRefused) {
  qsktest::TempDir dir;
  const std::string model = dir / "model.txt";
  int rc = -1;
  qsktest::WriteFile(dir / "frames.txt", "1 2 3\n");
  qsktest::Run("/usr/bin/python3 '" + std::string(CAM_SOURCE_DIR) + "/tests/speech/fmpe_reference.py' '" + model +
                   "' '" + (dir / "frames.txt") + "' 1 1 0",
               &rc);
  ASSERT_EQ(rc, 0);
  const std::string good = qsktest::ReadFile(model);
  ASSERT_FALSE(good.empty());
  // good with the first `from` after `after` replaced.
  auto replaced = [&](const std::string &from, const std::string &to, const std::string &after = "") {
    std::string s = good;
    const size_t at = s.find(from, s.find(after));
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  const struct {
    const char *what;
    std::string text;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"empty", ""},
      {"vector count above VECSIZE", replaced("<MEAN> 3 ", "<MEAN> 4000 ")},
      {"vector count below VECSIZE", replaced("<MEAN> 3 ", "<MEAN> 2 ")},
      {"more levels than the tree has", replaced("<numlevels> 2", "<numlevels> 3")},
      {"fewer levels than the tree has", replaced("<numlevels> 2", "<numlevels> 1")},
      {"too many levels", replaced("<numlevels> 2", "<numlevels> 40")},
      {"too many contexts", replaced("<NUMCONTEXTS> 1", "<NUMCONTEXTS> 100000")},
      {"Gaussians above the leaves", replaced("<NUMGAUSS> 0", "<NUMGAUSS> 1")},
      {"wrong tag", replaced("<GCONST>", "<GCONSTANT>")},
      {"zero variance", replaced("<VARIANCE> 3 ", "<VARIANCE> 3 0 ", "<GAUSSIAN>")},
      {"huge Gaussian count", replaced("<NUMGAUSS> 1", "<NUMGAUSS> 999999")},
  };
  // The model itself loads.
  {
    FrontEnd fe("TARGETKIND=USER;NUMCEPS=3;feature_basic_cols=3;" + std::string("use_fmpe=1;fmpe={gausscluster_fn=") +
                model + ";};");
    EXPECT_EQ(fe.rc_update, 0);
  }
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    qsktest::WriteFile(model, c.text);
    testing::internal::CaptureStdout();
    FrontEnd fe("TARGETKIND=USER;NUMCEPS=3;feature_basic_cols=3;" + std::string("use_fmpe=1;fmpe={gausscluster_fn=") +
                model + ";};");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fe.rc_local, 0);
    EXPECT_NE(fe.rc_update, 0);
    EXPECT_EQ(fe.cfg.fmpe.hierarchy, nullptr);
  }
}

}  // namespace
