// FDLP front end: cepstra of a block against an independent numpy
// computation (fdlp_reference.py), frame counts and numbering, the
// configuration's refusals, and silent bands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "qsk/vite/parm/qsk_sigp_fdlp.h"
#include "qsk_test_frontend.h"
#include "qsk_test_util.h"

namespace {

using qsktest::Frames;
using FrontEnd = qsktest::ConfiguredFrontEnd;

Frames FdlpNumpyReference(const std::string &raw, const char *preemph) {
  int rc = -1;
  const std::string text = qsktest::Run("/usr/bin/python3 '" + std::string(CAM_SOURCE_DIR) +
                                            "/tests/speech/fdlp_reference.py' '" + raw + "' " + preemph,
                                        &rc);
  EXPECT_EQ(rc, 0);
  return qsktest::ReadRows(text);
}

TEST(QskParmFdlp, CepstraMatchNumpy) {
  qsktest::TempDir dir;
  const std::vector<short> pcm = qsktest::NoisyTones(4870);  // n = 4720: the last 150 samples are left out
  qsktest::WriteFile(dir / "x.raw", std::string(reinterpret_cast<const char *>(pcm.data()), pcm.size() * 2));
  for (const char *preemph : {"0.97", "0"}) {
    SCOPED_TRACE(preemph);
    FrontEnd fe(std::string("TARGETKIND=FDLP;PREEMCOEF=") + preemph + ";");
    ASSERT_NE(fe.p, nullptr);
    fe.Feed(pcm);
    int first = 0;
    const Frames got = fe.Take(&first);
    EXPECT_EQ(fe.cfg.fdlp_bands, 47);
    const Frames want = FdlpNumpyReference(dir / "x.raw", preemph);
    // N = 5360, H = 134 envelope points, T = 32 frames less the 4 edge ones.
    ASSERT_EQ(want.size(), 28u);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(first, 1);
    for (size_t t = 0; t < got.size(); ++t) {
      ASSERT_EQ(got[t].size(), 12u);
      EXPECT_EQ(got[t][11], 0.0) << "frame " << t + 1;
      for (size_t d = 0; d < 12; ++d)
        ASSERT_NEAR(got[t][d], want[t][d], 2e-3 * std::max(1.0, std::fabs(want[t][d])))
            << "frame " << t + 1 << " cepstrum " << d + 1;
    }
  }
}

TEST(QskParmFdlp, EachCallIsOneBlock) {
  FrontEnd fe("TARGETKIND=FDLP_D_A;");
  ASSERT_NE(fe.p, nullptr);
  ASSERT_EQ(fe.cfg.vec_size, 36);
  // One second: n = 15920, N = 16560, H = 414 points, T = 102, 98 frames.
  fe.Feed(qsktest::NoisyTones(16000));
  fe.Feed({}, 1);
  int first = 0;
  Frames f = fe.Take(&first);
  EXPECT_EQ(f.size(), 98u);
  EXPECT_EQ(first, 1);
  for (const auto &v : f)
    for (double x : v) ASSERT_TRUE(std::isfinite(x));
  // Shorter than one window: nothing. End of input with data: data ignored.
  fe.Feed(qsktest::NoisyTones(399));
  EXPECT_TRUE(fe.Take().empty());
  fe.Feed(qsktest::NoisyTones(8000), 1);
  EXPECT_TRUE(fe.Take().empty());
  // A second block continues the numbering.
  fe.Feed(qsktest::NoisyTones(8000));
  fe.Feed({}, 1);
  f = fe.Take(&first);
  EXPECT_EQ(first, 99);
  EXPECT_FALSE(f.empty());
}

TEST(QskParmFdlp, ConfigurationRefusesWhatTheAnalysisCannotServe) {
  const struct {
    const char *text;
    bool ok;
  } cases[] = {
      {"TARGETKIND=FDLP;", true},
      {"TARGETKIND=FDLP_D_A_T;", true},
      {"TARGETKIND=FDLP_0;", false},
      {"TARGETKIND=FDLP_E;", false},
      {"TARGETKIND=FDLP;NUMCEPS=13;feature_basic_cols=13;", false},
      {"TARGETKIND=FDLP;DCTLOW=7600;DCTHIGH=20;", false},
      {"TARGETKIND=FDLP;WINDOWSIZE=250625;", false},  // 401-sample window: odd block
      {"TARGETKIND=FDLP;SAMPLERATE=0;", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    FrontEnd fe(c.text);
    EXPECT_EQ(fe.rc_local, 0);
    EXPECT_EQ(fe.rc_update == 0, c.ok);
  }
}

// A band without energy gives an all-zero predictor; its envelope is 0 and
// the floored log keeps every cepstrum finite (no NaN from -inf).
TEST(QskParmFdlp, SilentBandGivesFiniteCepstra) {
  std::vector<float> zeros(64, 0.0f);
  std::vector<float> a = qsk_sigp_lpc(zeros.data(), 64, 8);
  for (float v : a) EXPECT_EQ(v, 0.0f);
  for (float v : qsk_sigp_fdlp_env(a.data(), 9, 20)) EXPECT_EQ(v, 0.0f);
  std::vector<float> energy = {0.0f, 1.0f, 2.0f, 0.0f, 4.0f, 8.0f};  // 3 bands x 2 frames
  qsk_mat *m = qsk_sigp_spec2cep(energy.data(), 3, 2, 3);
  ASSERT_NE(m, nullptr);
  qsk_sigp_lifter(m);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::isfinite(m->data[i])) << i;
  EXPECT_EQ(m->data[4], 0.0f);
  qsk_mat_delete(m);
}

}  // namespace
