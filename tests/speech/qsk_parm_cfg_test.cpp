// Front-end configuration: defaults, derived sizes, key rules, refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk/vite/parm/qsk_parm_cfg.h"
#include "qsk/vite/parm/qsk_sigp.h"
#include "qsk_test_util.h"

namespace {

// Parses text, reads section (main when empty) into cfg, updates; the
// results of update_local and update.
struct Loaded {
  // Owned by this struct and deleted in the destructor, so a Loaded must not be copied: both
  // copies would free the same file and cfg.
  qsk_cfg_file *file = qsk_cfg_file_new();
  qsk_parm_cfg cfg;
  // update_rc stays 0 when update_local fails, because update is then not run.
  int local_rc = 0, update_rc = 0;
  Loaded(const std::string &text, const char *section = nullptr) {
    qsk_parm_cfg_init(&cfg);
    // Empty text is replaced by an unrelated key, so the parser gets real input while the front
    // end still sees none of its own settings.
    std::string t = text.empty() ? "x=1;" : text;
    // EXPECT and not ASSERT, since ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(qsk_cfg_file_feed(file, t.data(), static_cast<int>(t.size())), 0);
    qsk_local_cfg *lc = file->main;
    if (section) lc = qsk_local_cfg_find_lc(lc, section, static_cast<int>(std::strlen(section)));
    local_rc = qsk_parm_cfg_update_local(&cfg, lc);
    if (local_rc == 0) update_rc = qsk_parm_cfg_update(&cfg);
  }
  ~Loaded() {
    // The configuration is cleaned first, while the file it was read from still exists.
    qsk_parm_cfg_clean(&cfg);
    qsk_cfg_file_delete(file);
  }
};

TEST(QskParmCfg, EmptySectionGivesDefaults) {
  Loaded l("");
  ASSERT_EQ(l.local_rc, 0);
  ASSERT_EQ(l.update_rc, 0);
  EXPECT_EQ(l.cfg.parm_kind, 0xa30b);
  // At 16000 samples a second, 400 samples are a 25 ms window and 160 are the 10 ms step that
  // frame_dur gives as 0.01.
  EXPECT_EQ(l.cfg.frame_size, 400);
  EXPECT_EQ(l.cfg.frame_step, 160);
  EXPECT_FLOAT_EQ(l.cfg.frame_dur, 0.01f);
  EXPECT_EQ(l.cfg.static_size, 13);
  // Four blocks of the 13 static values.
  EXPECT_EQ(l.cfg.vec_size, 52);
  EXPECT_DOUBLE_EQ(l.cfg.del_sigma, 10.0);
  // The flags are added up so that one comparison shows all four are off.
  EXPECT_EQ(l.cfg.use_cmn + l.cfg.use_cvn + l.cfg.use_z + l.cfg.use_dnn, 0u);
  EXPECT_EQ(qsk_parm_cfg_get_sample_rate(&l.cfg), 16000);
}

TEST(QskParmCfg, KindsAndKeysDeriveSizesAndFlags) {
  struct {
    std::string text;
    // static_size is basic plus one for _E or _0, and vec_size multiplies it by the number of
    // blocks: MFCC_E_D_A has 12 + 1 = 13 static values and 13 * 3 = 39 in all. FBANK_D has no
    // extra value, so 24 * 2 = 48.
    int static_size, vec_size, basic;
    // Hamming is on by default and stays on for "1", while "T" and "2" turn it off. ENORMALISE
    // survives with _E but is reset to 0 for a kind with _0.
    unsigned ham, enorm;
  } cases[] = {
      {"TARGETKIND=MFCC_E_D_A;", 13, 39, 12, 1, 0},
      {"TARGETKIND=FBANK_D;NUMCHANS=24;", 24, 48, 24, 1, 0},
      {"TARGETKIND=MFCC_0_D;ENORMALISE=1;", 13, 26, 12, 1, 0},
      {"TARGETKIND=MFCC_E;ENORMALISE=1;", 13, 13, 12, 1, 1},
      {"USEHAMMING=T;", 13, 52, 12, 0, 0},
      {"USEHAMMING=1;", 13, 52, 12, 1, 0},
      {"USEHAMMING=2;", 13, 52, 12, 0, 0},
  };
  for (const auto &c : cases) {
    Loaded l(c.text);
    ASSERT_EQ(l.update_rc, 0) << c.text;
    EXPECT_EQ(l.cfg.static_size, c.static_size) << c.text;
    EXPECT_EQ(l.cfg.vec_size, c.vec_size) << c.text;
    EXPECT_EQ(l.cfg.feature_basic_cols, c.basic) << c.text;
    EXPECT_EQ(l.cfg.useHam, c.ham) << c.text;
    EXPECT_EQ(l.cfg.ENORMALISE, c.enorm) << c.text;
  }
}

TEST(QskParmCfg, OnlyInheritingKeysAreSeenFromParents) {
  Loaded l("SOURCERATE=1250;hlda_fn=/nonexistent;fe={TARGETKIND=MFCC_0;};", "fe");
  ASSERT_EQ(l.update_rc, 0);
  // SOURCERATE is a sample period in 100 ns units, so the 25 ms window holds 250000 / 1250 = 200
  // samples.
  EXPECT_EQ(l.cfg.frame_size, 200);  // 8 kHz samples from the parent
  // hlda_fn is set in the parent too but does not inherit, so no matrix is loaded.
  EXPECT_EQ(l.cfg.hlda_fn, nullptr);
  EXPECT_EQ(l.cfg.hlda, nullptr);
}

TEST(QskParmCfg, BadSettingsAreRefused) {
  struct {
    const char *text;
    // True when update_local refuses the text because a subsection is missing, false when the
    // later update refuses the values.
    bool at_local;
  } cases[] = {
      {"use_cmn=1;", true},                         // "zmean" section missing
      {"use_cvn=1;", true},                         // "cvn" section missing
      {"use_dnn=1;", false},                        // no section: no network files
      {"use_fmpe=1;", true},                        // "fmpe" section missing
      {"use_fmpe=1;fmpe={};", false},               // gausscluster_fn is required
      {"TARGETKIND=PLP_Q;", false},                 // unknown kind
      {"TARGETKIND=WAVEFORM;", false},              // samples, not features: no analysis
      {"TARGETKIND=LPC;LPCORDER=0;", false},        // every kind but MFCC and FBANK predicts
      {"TARGETRATE=0;", false},                     // zero step would never advance
      {"WINDOWSIZE=0;", false},
      {"SOURCERATE=-625;", false},
      {"cache_size=0;", false},
      {"TARGETRATE=300000;", false},                // step longer than the window
      {"NUMCEPS=13;", false},                       // more cepstra than the vector holds
      {"NUMCHANS=0;TARGETKIND=FBANK;", false},
      {"DELTAWINDOW=0;", false},
      {"TARGETKIND=MFCC_A;", false},
      {"use_cvn=1;cvn={};", false},                 // cvn_fn is required
  };
  for (const auto &c : cases) {
    // Hides the messages of the refused settings. The capture has to end within each pass, as
    // gtest allows one stdout capture at a time.
    testing::internal::CaptureStdout();
    Loaded l(c.text);
    testing::internal::GetCapturedStdout();
    // The two stages are checked apart because a local failure leaves update_rc at 0.
    if (c.at_local) EXPECT_EQ(l.local_rc, -1) << c.text;
    else EXPECT_NE(l.update_rc, 0) << c.text;
  }
}

TEST(QskParmCfg, LoadsHldaAndNormaliserFiles) {
  qsktest::TempDir dir;
  // The text before the tag is skipped; after it come rows, columns and then the values row by
  // row.
  qsktest::WriteFile(dir / "hlda", "junk <XFORM> 2 3\n1 0 0\n0 1 0\n");
  qsktest::WriteFile(dir / "mean", "<MEAN> 2 0.5 -0.5\n");
  std::string ones;
  // One scale for each vector element: MFCC_0_D has 13 * 2 = 26, and _Z adds none.
  for (int i = 0; i < 26; ++i) ones += "1 ";
  qsktest::WriteFile(dir / "var", "head <VARSCALE> 26 " + ones);
  const std::string text = "TARGETKIND=MFCC_0_D_Z;use_cmn=1;use_cvn=1;hlda_fn=" + (dir / "hlda") +
                           ";zmean={cmn_fn=" + (dir / "mean") + ";};cvn={cvn_fn=" + (dir / "var") + ";};";
  Loaded l(text);
  ASSERT_EQ(l.update_rc, 0);
  ASSERT_NE(l.cfg.hlda, nullptr);
  EXPECT_EQ(qsk_matrix_rows(l.cfg.hlda), 2);
  EXPECT_EQ(qsk_matrix_cols(l.cfg.hlda), 3);
  ASSERT_NE(l.cfg.zmean.cmn, nullptr);
  // Elements count from 1, so index 2 is the second and last mean.
  EXPECT_FLOAT_EQ(l.cfg.zmean.cmn[2], -0.5f);
  EXPECT_EQ(qsk_vector_len(l.cfg.cvn.varscale), 26);

  // A mean file without its tag and a variance file shorter than the vector.
  qsktest::WriteFile(dir / "mean", "<MEANS> 2 0.5 -0.5\n");
  testing::internal::CaptureStdout();
  Loaded bad(text);
  // The files are read while Loaded is built, so they can be rewritten between loads. The mean
  // file is restored first, which leaves the variance file, with 3 scales for 26 elements, as the
  // one cause of the next failure.
  qsktest::WriteFile(dir / "mean", "<MEAN> 2 0.5 -0.5\n");
  qsktest::WriteFile(dir / "var", "<VARSCALE> 3 1 1 1\n");
  Loaded short_var(text);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(bad.update_rc, -1);
  EXPECT_EQ(short_var.update_rc, -1);
}

TEST(QskParmCfg, PrintUsesTheSettingLabels) {
  Loaded l("TARGETKIND=MFCC_E;");
  testing::internal::CaptureStdout();
  qsk_parm_cfg_print(&l.cfg);
  const std::string out = testing::internal::GetCapturedStdout();
  // rfind with position 0 can match at the very start and nowhere else, so this is a prefix test.
  // The window prints in 100 ns units: 250000 is 25 ms.
  EXPECT_EQ(out.rfind("----------- PARM -------------\nwindow_size:\t250000.000000\n", 0), 0u) << out;
  EXPECT_NE(out.find("PARM:\tMFCC_E\n"), std::string::npos);
  EXPECT_NE(out.find("ENERGY:\t1\nDELTA:\t0\n"), std::string::npos);
}

TEST(QskParmCfg, FilterBankEdgesFollowTheCutOffs) {
  struct {
    const char *text;
    // The 400-sample window is rounded up to 512 points, making a bin 16000 / 512 = 31.25 Hz wide.
    // HIFREQ=4000 then ends at bin 4000 / 31.25 = 128. DOUBLEFFT halves the bin width, so the top
    // bin moves from 256 to 512.
    int klo, khi, fftn;
  } cases[] = {
      {"", 2, 256, 512},
      {"HIFREQ=4000;", 2, 128, 512},
      {"LOFREQ=300;", 12, 256, 512},
      {"DOUBLEFFT=1;", 2, 512, 1024},
  };
  for (const auto &c : cases) {
    Loaded l(c.text);
    ASSERT_EQ(l.update_rc, 0);
    FBankInfo fb;
    ASSERT_EQ(qsk_parm_init_fbankinfo(&fb, &l.cfg), 0);
    EXPECT_EQ(fb.klo, c.klo) << c.text;
    EXPECT_EQ(fb.khi, c.khi) << c.text;
    EXPECT_EQ(fb.fftN, c.fftn) << c.text;
    if (c.fftn == 512) {
      // The bin width over the 700 Hz constant of the mel scale: 31.25 / 700 = 0.0446428. It holds
      // for 512 points, hence the condition.
      EXPECT_NEAR(fb.fres, 0.0446428, 1e-6);
    }
    // Each pass sets up its own fb, so it is cleaned here before the next one.
    qsk_param_clean_fbankinfo(&fb);
  }
}

}  // namespace
