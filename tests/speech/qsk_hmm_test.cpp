// HMM sets and their loader: likelihoods against numpy, text and binary
// forms written by qsk_hmm, the log arithmetic, the grammar's rules, and
// damaged models and lists refused (under the sanitizers: without leaks).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qsk/vite/model/qsk_hmmset_load.h"
#include "qsk_test_util.h"

namespace {



std::string Tool() { return std::string(CAM_BINARY_DIR) + "/speech/qsk_hmm"; }

std::vector<std::vector<double>> Rows(const std::string &text) {
  std::vector<std::vector<double>> rows;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::vector<double> row;
    const char *p = text.c_str() + pos;
    char *end;
    for (double v = std::strtod(p, &end); end != p && end <= text.c_str() + nl; v = std::strtod(p, &end)) {
      row.push_back(v);
      p = end;
    }
    if (!row.empty()) rows.push_back(row);
    pos = nl + 1;
  }
  return rows;
}

// A label pool and a set, loaded from texts as the detectors do.
struct Set {
  qsk_label *labels = qsk_label_new(1033);
  qsk_hmmset *set = qsk_hmmset_new(labels);
  ~Set() {
    qsk_hmmset_delete(set);
    qsk_label_delete(labels);
  }
  static int LoadText(qsk_hmmset *s, const std::string &text, qsk_source_load_f fn) {
    qsk_source src;
    qsk_source_init_str(&src, text.data(), static_cast<int>(text.size()));
    int rc = fn(s, &src);
    qsk_source_clean_str(&src);
    return rc;
  }
  int List(const std::string &text) { return LoadText(set, text, qsk_hmmset_load_list); }
  int Model(const std::string &text) { return LoadText(set, text, qsk_hmmset_load_model); }
  qsk_hmm *Find(const char *name) { return qsk_hmmset_find_hmm(set, name, static_cast<int>(std::strlen(name))); }
};

std::vector<float> Obs(std::initializer_list<float> values) {
  std::vector<float> v(1, 0.0f);
  v.insert(v.end(), values);
  const int n = static_cast<int>(values.size());
  std::memcpy(v.data(), &n, sizeof n);
  return v;
}

const std::string kOpts = "~o <STREAMINFO> 1 2 <VECSIZE> 2 <USER>\n";

// One HMM "a" of 3 states whose state 2 has the given body; transition rows
// as given (the default is a proper one).
std::string Hmm(const std::string &name, const std::string &state,
                const std::string &trans = "<TRANSP> 3\n0 1 0\n0 0.5 0.5\n0 0 0\n") {
  return "~h \"" + name + "\" <BEGINHMM> <NUMSTATES> 3 <STATE> 2\n" + state + trans + "<ENDHMM>\n";
}

const char *kGauss = "<MEAN> 2 0 0 <VARIANCE> 2 1 1 <GCONST> 1.8378771\n";

TEST(QskHmm, LogAddFollowsHtk) {
  const double ln2 = std::log(2.0);
  const struct {
    double x, y, want;
  } cases[] = {
      {QSK_LZERO, -3.5, -3.5},                       // v >= LSMALL comes back exactly
      {QSK_LZERO, -0.6e10, QSK_LZERO},               // below LSMALL counts as zero
      {QSK_LZERO, QSK_LZERO, QSK_LZERO + ln2},       // no cut-off between equals
      {-1.0, -1.0, -1.0 + ln2},
      {0.0, -30.0, 0.0},                             // beyond ln(1e10): dropped
      {-2.0, -5.0, -2.0 + std::log1p(std::exp(-3.0))},
  };
  for (const auto &c : cases) {
    EXPECT_DOUBLE_EQ(qsk_log_add(c.x, c.y, QSK_MIN_LOG_EXP), c.want) << c.x << " " << c.y;
    EXPECT_DOUBLE_EQ(qsk_log_add(c.y, c.x, QSK_MIN_LOG_EXP), c.want);
  }
}

// Likelihoods of a python-written text model equal numpy's; the binary
// forms qsk_hmm writes (big- and little-endian) give the very same values.
TEST(QskHmm, LikelihoodsMatchNumpyInEveryForm) {
  for (int streams : {1, 2}) {
    SCOPED_TRACE(streams);
    qsktest::TempDir dir;
    int rc = -1;
    const auto want = Rows(qsktest::Run("/usr/bin/python3 '" + std::string(CAM_SOURCE_DIR) + "/tests/speech/hmm_reference.py' '" +
                               dir.path() + "' 7 " + std::to_string(streams), &rc));
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(want.size(), 25u);
    const std::string list = " --list '" + dir / "list" + "' ";
    const std::string score = Tool() + " score" + list;
    const std::string frames = " sil speech noise breath < '" + dir / "frames.txt" + "'";
    const std::string text = qsktest::Run(score + "'" + dir / "model.mmf" + "'" + frames, &rc);
    ASSERT_EQ(rc, 0);
    const auto got = Rows(text);
    ASSERT_EQ(got.size(), want.size());
    for (size_t f = 0; f < got.size(); ++f) {
      ASSERT_EQ(got[f].size(), 4u);
      for (size_t h = 0; h < 3; ++h) EXPECT_NEAR(got[f][h], want[f][h], 2e-6 * std::fabs(want[f][h]) + 1e-5);
      EXPECT_EQ(got[f][3], got[f][2]);  // "breath" is a second name of "noise"
    }
    // Round trips through the writer: text, binary big- and little-endian.
    const struct {
      const char *opts, *in;
    } forms[] = {{"", ""}, {"--binary", ""}, {"--binary --out-le", "--le"}};
    std::string first;
    for (const auto &form : forms) {
      SCOPED_TRACE(form.opts);
      const std::string out = dir / "out.mmf";
      ASSERT_EQ(std::system((Tool() + " convert" + list + form.opts + " '" + dir / "model.mmf" + "' '" + out + "'").c_str()), 0);
      const std::string back = qsktest::Run(score + form.in + " '" + out + "'" + frames, &rc);
      ASSERT_EQ(rc, 0);
      if (first.empty()) first = back;
      EXPECT_EQ(back, first);
      const auto rows = Rows(back);
      ASSERT_EQ(rows.size(), got.size());
      for (size_t f = 0; f < got.size(); ++f)
        for (size_t h = 0; h < 4; ++h) EXPECT_NEAR(rows[f][h], got[f][h], 1e-6 * std::fabs(got[f][h]));
    }
    // A binary model read with the wrong byte order does not load.
    EXPECT_EQ(std::system((Tool() + " convert" + list + "--binary --out-le '" + dir / "model.mmf" + "' '" + dir / "le.mmf" +
                           "'").c_str()), 0);
    qsktest::Run(score + " '" + dir / "le.mmf" + "'" + frames + " 2>/dev/null", &rc);
    EXPECT_NE(rc, 0);
  }
}

TEST(QskHmm, StateValuesAndNumbering) {
  Set s;
  ASSERT_EQ(s.List("a\nb\nc\nalias b\n"), 0);
  const std::string model = kOpts + "~s \"sh\" <MEAN> 2 1 1 <VARIANCE> 2 1 1 <GCONST> 2\n" +
                            Hmm("a", "~s \"sh\"") + "~h \"b\" <BEGINHMM> <NUMSTATES> 4 <STATE> 2 " + kGauss +
                            "<STATE> 3 ~s \"sh\" <TRANSP> 4\n0 1 0 0\n0 0.5 0.5 0\n0 0 0 1\n0 0 0 0\n<ENDHMM>\n" +
                            Hmm("c", "<NUMMIXES> 2 <MIXTURE> 2 0.25 " + std::string(kGauss) +
                                         "<MIXTURE> 1 0.75 <MEAN> 2 3 3 <VARIANCE> 2 4 4\n");
  ASSERT_EQ(s.Model(model), 0);
  qsk_hmm *a = s.Find("a"), *b = s.Find("b"), *c = s.Find("c");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(s.Find("alias"), b);
  // The shared state is numbered once, in creation order: a.2, b.2, c.2.
  EXPECT_EQ(a->states[2], b->states[3]);
  EXPECT_EQ(a->states[2]->index, 1);
  EXPECT_EQ(b->states[2]->index, 2);
  EXPECT_EQ(c->states[2]->index, 3);
  EXPECT_EQ(s.set->nstate, 3);
  EXPECT_EQ(a->states[2]->used, 2);  // one per reference
  // Transitions as natural logs, zeros as log zero, the exit row all zero.
  EXPECT_FLOAT_EQ(b->trans[2][2], std::log(0.5f));
  EXPECT_FLOAT_EQ(b->trans[1][3], static_cast<float>(QSK_LZERO));
  EXPECT_FLOAT_EQ(b->trans[4][4], static_cast<float>(QSK_LZERO));
  // Predecessor ranges of b's targets 2..4.
  qsk_seindex *se = s.set->seindex[b->index];
  EXPECT_EQ(se[2].start, 1);
  EXPECT_EQ(se[2].end, 2);
  EXPECT_EQ(se[4].start, 3);
  EXPECT_EQ(se[4].end, 3);

  const std::vector<float> x = Obs({1.0f, -1.0f});
  // Unit Gaussian at 0: -0.5 (ln 2pi + 2).
  EXPECT_NEAR(qsk_hmmset_calc_prob(s.set, b->states[2], x.data()), -0.5 * (1.8378771 + 2.0), 1e-6);
  // Components in reading order; the second has no GCONST: HTK's constant.
  const qsk_stream &st = c->states[2]->streams[0];
  ASSERT_EQ(st.nmix, 2);
  EXPECT_FLOAT_EQ(st.mix[0].weight, std::log(0.25f));
  EXPECT_NEAR(st.mix[1].pdf->gconst, -0.5 * (2 * std::log(2 * M_PI) + 2 * std::log(4.0)), 1e-5);
  const double g1 = std::log(0.25) - 0.5 * (1.8378771 + 2.0);
  const double g2 = std::log(0.75) - 0.5 * (2 * std::log(2 * M_PI) + 2 * std::log(4.0) + (4.0 + 16.0) / 4.0);
  EXPECT_NEAR(qsk_hmmset_calc_prob(s.set, c->states[2], x.data()), std::log(std::exp(g1) + std::exp(g2)), 1e-5);
  // An observation of dimension 0 gives the constant; no components, log zero.
  const std::vector<float> empty = Obs({});
  EXPECT_FLOAT_EQ(qsk_mixpdf_calc_dia_prob(st.mix[0].pdf, empty.data()), st.mix[0].pdf->gconst);
  qsk_stream none{0, nullptr};
  qsk_state bare = *c->states[2];
  bare.streams = &none;
  EXPECT_EQ(qsk_hmmset_calc_prob(s.set, &bare, x.data()), QSK_LZERO);
  // Transposition happens once per matrix, log zeros are not scaled.
  const float a23 = b->trans[2][3];
  ASSERT_EQ(qsk_hmmset_transpose_trans_matrix2(s.set, 2.0f), 0);
  EXPECT_FLOAT_EQ(b->trans[3][2], 2.0f * a23);
  EXPECT_FLOAT_EQ(b->trans[4][4], static_cast<float>(QSK_LZERO));
  ASSERT_EQ(qsk_hmmset_transpose_trans_matrix2(s.set, 2.0f), 0);
  EXPECT_FLOAT_EQ(b->trans[3][2], 2.0f * a23);
}

TEST(QskHmm, OptionsListsAndNames) {
  {  // Stream widths give the vector size; a ~h not on the list is dropped.
    Set s;
    ASSERT_EQ(s.List("b\n"), 0);
    std::string mean = "<MEAN> 39", var = "<VARIANCE> 39";
    for (int i = 0; i < 39; ++i) {
      mean += " 0";
      var += " 1";
    }
    const std::string state = "<SWEIGHTS> 2 1 0.5 <STREAM> 2 " + mean + " " + var + " <STREAM> 1 " + mean + " " + var + "\n";
    ASSERT_EQ(s.Model("~o <STREAMINFO> 2 13 26 <MFCC_0>\n" + Hmm("a", state) + Hmm("b", state)), 0);
    EXPECT_EQ(s.set->vec_size, 39);
    EXPECT_EQ(s.Find("a"), nullptr);
    ASSERT_NE(s.Find("b"), nullptr);
    EXPECT_EQ(s.set->nhmm, 1);
    std::vector<float> x(40, 0.0f);
    const int n = 39;
    std::memcpy(x.data(), &n, sizeof n);
    const double one = -0.5 * 39 * std::log(2 * M_PI);
    EXPECT_NEAR(qsk_hmmset_calc_prob(s.set, s.Find("b")->states[2], x.data()), 1.5 * one, 1e-4);
  }
  {  // Without a list every definition makes its HMM.
    Set s;
    qsk_hmmset_set_hmm_load_type(s.set, 0);
    ASSERT_EQ(s.Model(kOpts + Hmm("x", kGauss) + Hmm("y", kGauss)), 0);
    EXPECT_NE(s.Find("x"), nullptr);
    EXPECT_NE(s.Find("y"), nullptr);
  }
  {  // A logical name keeps its first mapping; the label pool's lookups.
    Set s;
    ASSERT_EQ(qsk_hmmset_add_hmm(s.set, "l", 1, "p1", 2), 0);
    ASSERT_EQ(qsk_hmmset_add_hmm(s.set, "l", 1, "p2", 2), 0);
    EXPECT_EQ(s.Find("l"), s.Find("p1"));
    EXPECT_EQ(qsk_label_find(s.labels, "zz", 2, 0), nullptr);
    EXPECT_EQ(qsk_label_find(s.labels, "zz", 2, 0), nullptr);
    ASSERT_NE(qsk_label_find_value(s.labels, "v", 1, 1, 7), nullptr);
    EXPECT_EQ(qsk_label_find_value(s.labels, "v", 1, 1, 9)->value, 7);
    EXPECT_EQ(qsk_label_find2(s.labels, "p1", 2, 0)->len, 2);
  }
  {  // Binary lists through the writer, read from a file and from a pack
     // item's memory.
    qsktest::TempDir dir;
    qsktest::WriteFile(dir / "list", "one\ntwo\n\"three x\"\n");
    qsktest::WriteFile(dir / "m.mmf", kOpts + Hmm("two", kGauss));
    ASSERT_EQ(std::system((Tool() + " list-bin --list '" + dir / "list" + "' '" + dir / "m.mmf" + "' '" + dir / "l.bin" + "'").c_str()), 0);
    const std::string bin = qsktest::ReadFile(dir / "l.bin");
    EXPECT_EQ(bin.substr(4), std::string("\3one\3two\7three x"));
    for (int memory : {0, 1}) {
      Set s;
      qsk_source src;
      qsk_string data{const_cast<char *>(bin.data()), static_cast<int>(bin.size())};
      qsk_source_init_str(&src, bin.data(), static_cast<int>(bin.size()));
      if (memory) {
        qsk_source_clean_str(&src);
        src.data = &data;
        src.info = [](void *d) -> void * { return d; };
        ASSERT_EQ(qsk_hmmset_load_list4(s.set, &src), 0);
      } else {
        ASSERT_EQ(qsk_hmmset_load_list2(s.set, &src), 0);
        qsk_source_clean_str(&src);
      }
      EXPECT_NE(s.Find("three x"), nullptr);
      EXPECT_EQ(s.set->nhmm, 3);
      ASSERT_EQ(s.Model(kOpts + Hmm("two", kGauss)), 0);
    }
  }
}

TEST(QskHmm, InputTransformIsRead) {
  Set s;
  qsk_hmmset_set_hmm_load_type(s.set, 0);
  const std::string model = kOpts +
                            "~j \"in\" <MMFIDMASK> * <USER> <PREQUAL> <LINXFORM> <VECSIZE> 2 <LOGDET> 0.5 "
                            "<BLOCKINFO> 1 2 <BLOCK> 1 <XFORM> 2 2 1 0 0 2 <VARIANCE> 2 2 4\n" + Hmm("x", kGauss);
  ASSERT_EQ(s.Model(model), 0);
  ASSERT_NE(s.set->xform, nullptr);
  EXPECT_EQ(s.set->xform->flags & 1, 1);
  EXPECT_FLOAT_EQ(s.set->xform->xform->xform[1][2][2], 2.0f);
  EXPECT_FLOAT_EQ(s.set->xform->xform->vfloor[2], 0.25f);
  EXPECT_EQ(qsk_hmmset_find_macro_hook(s.set, 'j', "in", 2), s.set->xform);
  EXPECT_EQ(qsk_hmmset_find_macro2(s.set, 'j', "in", 2), qsk_hmmset_find_macro(s.set, 'j', "in", 2));
}

// Every damaged model fails its load; the sanitizer build checks that the
// set and pool are freed whole afterwards.
TEST(QskHmm, DamagedModelsAreRefused) {
  const std::string ok_trans = "<TRANSP> 3\n0 1 0\n0 0.5 0.5\n0 0 0\n";
  const struct {
    const char *what;
    std::string model;
  } cases[] = {
      {"row sums to 0.985", kOpts + Hmm("a", kGauss, "<TRANSP> 3\n0 1 0\n0 0.5 0.485\n0 0 0\n")},
      {"five streams", "~o <STREAMINFO> 5 1 1 1 1 1\n" + Hmm("a", kGauss)},
      {"mixture 3 of 2", kOpts + Hmm("a", "<NUMMIXES> 2 <MIXTURE> 3 0.5 " + std::string(kGauss))},
      {"mean of 3 in a set of 2", kOpts + Hmm("a", "<MEAN> 3 0 0 0 <VARIANCE> 2 1 1\n")},
      {"no variance", kOpts + Hmm("a", "<MEAN> 2 0 0\n")},
      {"zero variance", kOpts + Hmm("a", "<MEAN> 2 0 0 <VARIANCE> 2 1 0\n")},
      {"undefined state 3", kOpts + "~h \"a\" <BEGINHMM> <NUMSTATES> 4 <STATE> 2 " + kGauss +
                                "<TRANSP> 4\n0 1 0 0\n0 0.5 0.5 0\n0 0 0.5 0.5\n0 0 0 0\n<ENDHMM>\n"},
      {"state out of range", kOpts + "~h \"a\" <BEGINHMM> <NUMSTATES> 3 <STATE> 3 " + kGauss + ok_trans},
      {"two states", kOpts + "~h \"a\" <BEGINHMM> <NUMSTATES> 2 <STATE> 2 " + kGauss + ok_trans},
      {"matrix of another size", kOpts + Hmm("a", kGauss, "<TRANSP> 2\n0 1\n0 0\n")},
      {"undefined macro", kOpts + Hmm("a", "~s \"nope\"\n")},
      {"defined twice", kOpts + Hmm("a", kGauss) + Hmm("a", kGauss)},
      {"stray keyword at top", kOpts + Hmm("a", kGauss) + "<MEAN> 2 0 0\n"},
      {"unsupported macro", kOpts + "~r \"tree\" <REGTREE> 1\n" + Hmm("a", kGauss)},
      {"data macro before options", "~u \"m\" <MEAN> 2 0 0\n" + kOpts},
      {"bias offset", kOpts + "~j \"in\" <MMFIDMASK> * <USER> <LINXFORM> <VECSIZE> 2 <OFFSET> 1\n"},
      {"keyword too long", kOpts + "<" + std::string(40, 'A') + ">\n"},
      {"signed count", kOpts + Hmm("a", "<MEAN> -2 0 0 <VARIANCE> 2 1 1\n")},
      {"huge matrix", kOpts + Hmm("a", kGauss, "<TRANSP> 30000\n")},
      {"not an mmf", "#!XYZ!#\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Set s;
    ASSERT_EQ(s.List("a\n"), 0);
    EXPECT_NE(s.Model(c.model), 0);
  }
  // The control: the same pieces make a good model, also in #!MMF!# form.
  Set s;
  ASSERT_EQ(s.List("a\n"), 0);
  EXPECT_EQ(s.Model(kOpts + std::string("#!MMF!# \"a\" <BEGINHMM> <NUMSTATES> 3 <STATE> 2 ") + kGauss +
                    "<TRANSP> 3\n0 1 0\n0 0.5 0.495\n0 0 0\n<ENDHMM>\n"), 0);
}

TEST(QskHmm, TruncatedBinaryModelsAndListsAreRefused) {
  qsktest::TempDir dir;
  qsktest::WriteFile(dir / "m.mmf", kOpts + Hmm("a", "<NUMMIXES> 2 " + std::string(kGauss) + kGauss));
  ASSERT_EQ(std::system((Tool() + " convert --binary '" + dir / "m.mmf" + "' '" + dir / "m.bin" + "'").c_str()), 0);
  const std::string bin = qsktest::ReadFile(dir / "m.bin");
  // Any cut from inside the definition to its <ENDHMM> (which is passed
  // over unchecked) must fail.
  const size_t hmm_at = bin.find("~h"), end_at = bin.rfind(":\x02");
  ASSERT_NE(hmm_at, std::string::npos);
  ASSERT_NE(end_at, std::string::npos);
  for (size_t n = hmm_at + 1; n < end_at; ++n) {
    Set s;
    ASSERT_EQ(s.List("a\n"), 0);
    EXPECT_NE(s.Model(bin.substr(0, n)), 0) << n;
  }
  Set s;
  ASSERT_EQ(s.List("a\n"), 0);
  EXPECT_EQ(s.Model(bin), 0);

  const struct {
    const char *what;
    std::string data;
  } lists[] = {
      {"count beyond the data", std::string("\xff\xff\xff\x7f\1a", 6)},
      {"negative count", std::string("\xff\xff\xff\xff", 4)},
      {"negative length", std::string("\1\0\0\0\x80", 5)},
      {"name cut short", std::string("\2\0\0\0\1a\5ab", 8)},
      {"no count", std::string("\1\0", 2)},
  };
  for (const auto &l : lists) {
    SCOPED_TRACE(l.what);
    for (int memory : {0, 1}) {
      Set t;
      qsk_source src;
      qsk_string data{const_cast<char *>(l.data.data()), static_cast<int>(l.data.size())};
      qsk_source_init_str(&src, l.data.data(), static_cast<int>(l.data.size()));
      if (memory) {
        qsk_source_clean_str(&src);
        src.data = &data;
        src.info = [](void *d) -> void * { return d; };
        EXPECT_NE(qsk_hmmset_load_list4(t.set, &src), 0);
        EXPECT_NE(qsk_hmmset_load_list5(t.set, &src), 0);
      } else {
        EXPECT_NE(qsk_hmmset_load_list3(t.set, &src), 0);
        qsk_source_clean_str(&src);
      }
    }
  }
}

}  // namespace
