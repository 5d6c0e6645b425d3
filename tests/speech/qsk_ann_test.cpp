// Activations, the fast exponential, random values, the MLP forward pass, its
// text readers, and the three-network configuration with its resources.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <map>
#include <vector>

#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk/vite/ann/qsk_ann.h"
#include "qsk_test_util.h"

namespace {

// The fast exponential trades accuracy for speed, so the first two checks pin its error at known
// points: 0.97101 is about 2.9 % below exp(0) = 1, and 2.7694 is about 1.9 % above exp(1) =
// 2.7183. A change to its constants shows here first.
TEST(QskAnn, FastExponentialStaysWithinFourPercent) {
  EXPECT_NEAR(qn_exprf(0.0f), 0.97101f, 1e-4);
  EXPECT_NEAR(qn_exprf(1.0f), 2.7694f, 1e-3);
  EXPECT_EQ(qn_exprf(700.0f), static_cast<float>(std::exp(700.0)));  // inf in float: exact path
  EXPECT_EQ(qn_exprf(-700.0f), static_cast<float>(std::exp(-700.0)));
  // Between -80 and 80 the true result stays a normal float (about 1.8e-35 to 5.5e34), so the
  // relative error is meaningful over the whole sweep.
  for (float x = -80.0f; x < 80.0f; x += 0.037f) {
    const double want = std::exp(static_cast<double>(x));
    EXPECT_LT(std::fabs(qn_exprf(x) - want) / want, 0.04) << x;
    const double sig = 1.0 / (1.0 + std::exp(-static_cast<double>(x)));
    // When exp(-x) dominates and comes out 4 % low, the sigmoid is high by 1 / 0.96 = 1.0417,
    // which the 4.5 % bound still admits.
    EXPECT_NEAR(qn_fe_sigmoid_f_f(x), sig, 0.045 * sig) << x;  // 1 / e amplifies the 4 % slightly
  }
}

// The functions work in place, so each case gets its own array and the inputs are gone after the
// call.
TEST(QskAnn, SoftmaxVariantsNormalise) {
  float eq[4] = {3, 3, 3, 3}, one[1] = {-7}, mixed[3] = {1, 2, 3};
  qsk_ann_softmax(eq, 4);
  for (float v : eq) EXPECT_FLOAT_EQ(v, 0.25f);
  qsk_ann_softmax2(one, 1);
  EXPECT_FLOAT_EQ(one[0], 1.0f);
  qsk_ann_softmax3(mixed, 3);
  const double s = std::exp(1.0) + std::exp(2.0) + std::exp(3.0);
  // The expected share is 20.086 / 30.193 = 0.665. The tolerance of 1e-6 is far tighter than the
  // fast exponential could meet, so this variant has to use an accurate one.
  EXPECT_NEAR(mixed[2], std::exp(3.0) / s, 1e-6);
  int32_t ints[5] = {5, -9, 100000, 7, 0};
  // The last argument scales the integers before the exponential. A scale of 0 makes every input
  // 0, so even 100000 against -9 ends as five equal shares of 0.2.
  qsk_ann_softmax4(ints, 5, 0.0f);
  for (int32_t cell : ints) {
    float v;
    // The result is written as float bits into the same int32_t cells. Copying the bytes out reads
    // them without breaking the aliasing rules; a plain conversion would give the integer value of
    // the bit pattern instead.
    std::memcpy(&v, &cell, 4);
    EXPECT_FLOAT_EQ(v, 0.2f);
  }
  int32_t pair[2] = {1024, 0};
  // With a scale of 1/1024 the pair 1024 and 0 becomes 1 and 0, so the first share is e / (1 + e),
  // about 0.731.
  qsk_ann_softmax4(pair, 2, 1.0f / 1024);
  float p0;
  std::memcpy(&p0, &pair[0], 4);
  EXPECT_NEAR(p0, std::exp(1.0) / (1 + std::exp(1.0)), 1e-6);
  float r[3] = {-1, 0, 2};
  qsk_ann_relu(r, 3);
  EXPECT_EQ(std::vector<float>(r, r + 3), (std::vector<float>{0, 0, 2}));
  float g[2] = {0, 2};
  qsk_ann_sigmoid(g, 2);
  EXPECT_FLOAT_EQ(g[0], 0.5f);
  // The tolerance of 1e-7 holds only for an accurate sigmoid, unlike the fast one checked above.
  EXPECT_NEAR(g[1], 1 / (1 + std::exp(-2.0)), 1e-7);
}

TEST(QskAnn, RandomValuesFollowTheSeededSequence) {
  qsk_random_state a, b;
  qsk_random_seed(&a, 12345);
  std::srand(12345);
  // The reference is the C library's own rand() after the same seed, so the generator must
  // reproduce that library's sequence number for number.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(qsk_random_next(&a), std::rand());
  qsk_random_seed(&b, 1);
  for (int i = 0; i < 100000; ++i) {
    const float v = qsk_random_value_r(&b);
    // Fatal checks stop at the first bad value instead of reporting up to 100000 of them. The
    // upper bound is strict because an integer close to its maximum can round up to exactly 1.0
    // once it is divided as a float.
    ASSERT_GE(v, 0.0f);
    ASSERT_LT(v, 1.0f);
  }
  EXPECT_LT(qsk_random_value(), 1.0f);
}

// Makes a source that reads from memory, with the length given explicitly. Callers keep the text
// in a named string that outlives the source and finish with qsk_source_clean_str.
qsk_source Src(const std::string &text) {
  qsk_source s;
  qsk_source_init_str(&s, text.data(), static_cast<int>(text.size()));
  return s;
}

TEST(QskAnn, MatrixReadersCheckNamesAndCounts) {
  qsk_strbuf *buf = qsk_strbuf_new(64, 1.0f);
  std::string t = "weigvec 6 1 2 3 4 5 6";
  qsk_source s = Src(t);
  // The block must carry the expected name (7 is the length of "weigvec") and a count equal to
  // rows x columns, here 2 x 3 = 6.
  qsk_matrix m = qsk_ann_res_load_matrix(&s, buf, 2, 3, 1, "weigvec", 7);
  ASSERT_NE(m, nullptr);
  // Stored column by column: element (i, j) is number (j - 1) x rows + i.
  EXPECT_EQ(m[1][1], 1.0f);
  EXPECT_EQ(m[2][1], 2.0f);
  EXPECT_EQ(m[1][2], 3.0f);
  EXPECT_EQ(m[2][3], 6.0f);
  // A matrix is released with a single free, with no separate release of its rows. Its indices
  // start at 1.
  std::free(m);
  qsk_source_clean_str(&s);
  // Each text breaks one rule: a count of 5 where 6 is needed, another block name, and a correct
  // count followed by too few numbers.
  for (const char *bad : {"weigvec 5 1 2 3 4 5", "biasvec 6 1 2 3 4 5 6", "weigvec 6 1 2 3"}) {
    std::string b = bad;
    qsk_source s2 = Src(b);
    EXPECT_EQ(qsk_ann_res_load_matrix(&s2, buf, 2, 3, 0, "weigvec", 7), nullptr) << bad;
    qsk_source_clean_str(&s2);
  }
  // This format starts with its own rows and columns instead of a name and a count. The loader
  // transposes, so the stored 2 x 3 becomes 3 x 2, and the number in stored row 2, column 3 is
  // found at [3][2].
  std::string pm = "2 3\n1 2 3\n4 5 6\n";
  qsk_source s3 = Src(pm);
  qsk_matrix t3 = nullptr;
  ASSERT_EQ(qsk_ann_res_load_tran_pure_mat(nullptr, &t3, &s3), 0);
  EXPECT_EQ(qsk_matrix_rows(t3), 3);
  EXPECT_EQ(t3[3][2], 6.0f);
  std::free(t3);
  qsk_source_clean_str(&s3);
  qsk_strbuf_delete(buf);
}

// Runs a 3 -> 4 -> 2 network and recomputes it with plain loops and the exact exponential: sigmoid
// on the hidden layer, softmax on the output.
TEST(QskAnn, ForwardPassMatchesDirectComputation) {
  qsk_ann_wb wb;
  qsk_ann_wb_init(&wb);
  wb.W1 = qsk_matrix_new(3, 4);
  wb.W2 = qsk_matrix_new(4, 2);
  wb.b1 = qsk_matrix_new(1, 4);
  wb.b2 = qsk_matrix_new(1, 2);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 4; ++j) wb.W1[i][j] = 0.1f * i - 0.2f * j;
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 2; ++j) wb.W2[i][j] = 0.3f * j - 0.1f * i;
  for (int j = 1; j <= 4; ++j) wb.b1[1][j] = 0.05f * j;
  wb.b2[1][2] = 0.5f;
  qsk_ann_wbop *op = qsk_ann_wbop_new(&wb);
  ASSERT_NE(op, nullptr);
  qsk_matrix x = qsk_matrix_new(1, 3);
  x[1][1] = 1.0f, x[1][2] = -2.0f, x[1][3] = 0.5f;
  qsk_ann_wbop_process(op, x);
  // One element larger than needed, so that the indices can start at 1 like those of the matrices.
  double h[5], o[3];
  for (int j = 1; j <= 4; ++j) {
    // For hidden unit 1 the sum is 0.05 + 1 x (-0.1) + (-2) x 0 + 0.5 x 0.1 = 0, which gives h[1]
    // = 0.5.
    double s = wb.b1[1][j];
    for (int i = 1; i <= 3; ++i) s += x[1][i] * wb.W1[i][j];
    h[j] = 1 / (1 + std::exp(-s));
  }
  for (int j = 1; j <= 2; ++j) {
    o[j] = wb.b2[1][j];
    for (int i = 1; i <= 4; ++i) o[j] += h[i] * wb.W2[i][j];
  }
  // A softmax over two values reduces to this form: exp(o1) / (exp(o1) + exp(o2)) = 1 / (1 +
  // exp(o2 - o1)).
  const double p1 = 1 / (1 + std::exp(o[2] - o[1]));
  EXPECT_NEAR(op->out[1][1], p1, 0.03);  // fast exponential: a few per cent
  // The shares are divided by their own sum, so they add up to 1 however rough the exponential is.
  EXPECT_NEAR(op->out[1][1] + op->out[1][2], 1.0, 1e-6);
  std::free(x);
  // The processor was built from wb, so it is deleted before the weights are cleaned.
  qsk_ann_wbop_delete(op);
  EXPECT_EQ(qsk_ann_wb_clean(&wb), 0);
}

// ---- three-network configuration and resources ----

// "name n v1 .. vn" with v = base + k for k = 0 .. n-1.
std::string Block(const std::string &name, int n, float base) {
  // The values are floats, so to_string prints six decimals: Block("vec", 2, 1) gives "vec 2
  // 1.000000 2.000000" and a newline.
  std::string t = name + " " + std::to_string(n);
  for (int k = 0; k < n; ++k) t += " " + std::to_string(base + k);
  return t + "\n";
}

// A small network set: normalisers 2 x 3, left/right 6 -> 4 -> 2, merge
// 4 -> 4 -> 2, a 2 x 3 PCA and a 3 x 2 stored HLDA.
const char kSizes[] =
    "normal_rows=2;normal_cols=3;hide_rows=6;hide_cols=4;out_rows=4;out_cols=2;"
    "merge_rows=4;merge_cols=4;win=3;reduce_row=2;align=4;";

// A full set of files that fits kSizes. Blocks within a weight file start from different bases, so
// a value read back tells which block and position it came from; 106, for instance, is the seventh
// number of the first weight block.
std::map<std::string, std::string> GoodFiles() {
  // The order inside a weight file is W1, W2, b1, b2, with counts 6 x 4 = 24, 4 x 2 = 8, 4 and 2.
  // Both weight blocks share one name, so only their order tells them apart.
  const std::string wb = Block("weigvec", 24, 100) + Block("weigvec", 8, 200) + Block("biasvec", 4, 300) +
                         Block("biasvec", 2, 400);
  return {
      {"left_normal", Block("vec", 6, 1) + Block("vec", 6, 11)},
      {"right_normal", Block("vec", 6, 21) + Block("vec", 6, 31)},
      {"merge_normal", Block("vec", 4, 41) + Block("vec", 4, 51)},
      {"left_wb", wb},
      {"right_wb", wb},
      {"merge_wb", Block("weigvec", 16, 500) + Block("weigvec", 8, 600) + Block("biasvec", 4, 700) +
                       Block("biasvec", 2, 800)},
      {"pca", "2 3\n1 2 3\n4 5 6\n"},
      {"hlda", "3 2\n1 2\n3 4\n5 6\n"},
  };
}

// The directory is put straight in front of the name, so it must end with a slash: "mem/" yields
// "pca_fn=mem/pca;".
std::string FileKeys(const std::string &dir) {
  std::string t;
  for (const char *k : {"left_normal", "right_normal", "merge_normal", "left_wb", "right_wb", "merge_wb", "pca",
                        "hlda"})
    t += std::string(k) + "_fn=" + dir + k + ";";
  return t;
}

// Configuration text parsed and read into cfg.
struct AnnCfg {
  qsk_cfg_file *file = qsk_cfg_file_new();
  qsk_ann_cfg cfg;
  // A constructor cannot return a result, so the code from reading the configuration is kept here
  // for the test to check.
  int local_rc = 0;
  explicit AnnCfg(const std::string &text) {
    qsk_ann_cfg_init(&cfg);
    EXPECT_EQ(qsk_cfg_file_feed(file, text.data(), static_cast<int>(text.size())), 0) << text;
    // This step only reads keys. The resource files are opened by the later update call, so file
    // names that do not exist are still accepted here.
    local_rc = qsk_ann_cfg_update_local(&cfg, file->main);
  }
  // cfg was filled from the tree that file owns, so it is cleaned first.
  ~AnnCfg() {
    qsk_ann_cfg_clean(&cfg);
    qsk_cfg_file_delete(file);
  }
  // Samples nine pointers, at least one from each of the eight resources. A failed update must
  // leave them all null, including those of files that had loaded before the failure.
  bool ResourceEmpty() const {
    const qsk_ann_res &r = cfg.res;
    for (const void *m : {(const void *)r.left_normal.mean, (const void *)r.left_normal.var,
                          (const void *)r.right_normal.mean, (const void *)r.merge_normal.var,
                          (const void *)r.left_wb.W1, (const void *)r.right_wb.b2, (const void *)r.merge_wb.W2,
                          (const void *)r.pca, (const void *)r.hlda})
      if (m) return false;
    return true;
  }
};

// A loader serving files from memory ("mem/<name>"); unknown names fail.
struct MemLoader {
  std::map<std::string, std::string> files;
  std::vector<std::string> opened;
  // The hook is this object's own address, so a MemLoader must stay where it was built; a copy
  // would still record into and read from the first one.
  qsk_source_loader loader{this, &MemLoader::Load};
  static int Load(void *hook, void *target, qsk_source_load_f load, const char *name) {
    auto *self = static_cast<MemLoader *>(hook);
    // The name is recorded before the lookup, so a file that cannot be found still appears as the
    // last one opened.
    self->opened.push_back(name);
    // Drops the four characters of "mem/". A name shorter than that would make substr throw.
    auto it = self->files.find(std::string(name).substr(4));
    if (it == self->files.end()) return -1;
    qsk_source s;
    qsk_source_init_str(&s, it->second.data(), static_cast<int>(it->second.size()));
    // The result of the parsing callback is passed on after the source is cleaned, so a malformed
    // file fails the update just as a missing one does.
    const int rc = load(target, &s);
    qsk_source_clean_str(&s);
    return rc;
  }
};

TEST(QskAnnCfg, DefaultsAndKeysFromConfigurationText) {
  AnnCfg d("x=1;");
  EXPECT_EQ(d.local_rc, 0);
  // The sizes are tied together: the normaliser's cells are the network's inputs, as in kSizes,
  // where 2 x 3 = 6.
  EXPECT_EQ(d.cfg.normal_rows * d.cfg.normal_cols, d.cfg.hide_rows);
  // merge_rows is twice out_cols, because the merge network takes the outputs of both sides: 2 x
  // 138 = 276 here, and 2 x 2 = 4 in kSizes.
  EXPECT_EQ(std::vector<int>({d.cfg.hide_cols, d.cfg.out_rows, d.cfg.out_cols, d.cfg.win, d.cfg.reduce_row,
                              d.cfg.merge_cols, d.cfg.merge_rows, d.cfg.align}),
            std::vector<int>({400, 400, 138, 7, 6, 400, 276, 8}));
  EXPECT_EQ(d.cfg.use_hlda, 1u);
  EXPECT_EQ(d.cfg.pca_fn, nullptr);
  EXPECT_EQ(d.cfg.ann_parm.fbank_num_chans, 20);  // front ends initialised

  AnnCfg c(std::string(kSizes) + "use_hlda=0;hlda_fn=/nonexistent/h;"
                                 "ann_parm={TARGETKIND=MFCC_0;NUMCHANS=23;};"
                                 "phn_parm={TARGETKIND=PLP_0_D_A;SOURCERATE=1250;};");
  ASSERT_EQ(c.local_rc, 0);
  EXPECT_STREQ(c.cfg.hlda_fn, "/nonexistent/h");
  EXPECT_EQ(c.cfg.use_hlda, 0u);
  EXPECT_EQ(c.cfg.hide_rows, 6);
  EXPECT_EQ(c.cfg.merge_rows, 4);
  EXPECT_EQ(c.cfg.align, 4);
  EXPECT_EQ(c.cfg.ann_parm.fbank_num_chans, 23);
  EXPECT_EQ(c.cfg.ann_parm.hlda_fn, nullptr);  // the network's hlda_fn is not the front end's
  // The front ends derive their sizes; with use_hlda off the HLDA file is
  // not opened, and no other file is named.
  ASSERT_EQ(qsk_ann_cfg_update2(&c.cfg), 0);
  // MFCC_0 gives 13 values per frame. The _D and _A qualifiers of the other front end add two more
  // sets of the same size, 3 x 13 = 39.
  EXPECT_EQ(c.cfg.ann_parm.vec_size, 13);
  EXPECT_EQ(c.cfg.phn_parm.vec_size, 39);
  // SOURCERATE counts units of 100 ns, so 1250 is 125 microseconds per sample and 200 samples last
  // 25 ms.
  EXPECT_EQ(c.cfg.phn_parm.frame_size, 200);  // 8 kHz
  // The resource points back at the configuration that holds it, so the structure must not be
  // moved or copied once it has been updated.
  EXPECT_EQ(c.cfg.res.cfg, &c.cfg);

  // A failing "ann_parm" stops before "phn_parm" is read.
  AnnCfg bad("ann_parm={use_cmn=1;};phn_parm={NUMCHANS=30;};");
  EXPECT_EQ(bad.local_rc, -1);
  EXPECT_EQ(bad.cfg.phn_parm.fbank_num_chans, 20);
}

TEST(QskAnnCfg, ExampleFrontEndsUpdate) {
  qsk_ann_cfg cfg;
  qsk_ann_cfg_init(&cfg);
  qsk_ann_cfg_set_example(&cfg);
  EXPECT_STREQ(cfg.merge_wb_fn, "./res/annMergerWBFn");
  // The two front ends are updated on their own because a full update would also open the
  // example's resource files under ./res.
  EXPECT_EQ(qsk_parm_cfg_update(&cfg.ann_parm), 0);
  EXPECT_EQ(qsk_parm_cfg_update(&cfg.phn_parm), 0);
  EXPECT_EQ(cfg.ann_parm.frame_step, 320);
  EXPECT_EQ(cfg.ann_parm.frame_size, 480);
  EXPECT_EQ(cfg.ann_parm.vec_size, 13);
  EXPECT_EQ(cfg.ann_parm.preEmph, 0.0f);
  EXPECT_EQ(cfg.phn_parm.vec_size, 52);
  EXPECT_EQ(cfg.phn_parm.fbank_num_chans, 24);
  EXPECT_FLOAT_EQ(cfg.phn_parm.cepScale, 10.0f);
  EXPECT_EQ(cfg.ann_parm.use_power + cfg.phn_parm.use_power, 2u);
  EXPECT_EQ(qsk_ann_cfg_clean(&cfg), 0);
}

TEST(QskAnnCfg, ResourceWrittenToFilesLoads) {
  qsktest::TempDir dir;
  for (const auto &f : GoodFiles()) qsktest::WriteFile(dir / f.first, f.second);
  AnnCfg a(std::string(kSizes) + FileKeys(dir.path() + "/"));
  ASSERT_EQ(a.local_rc, 0);
  ASSERT_EQ(qsk_ann_cfg_update2(&a.cfg), 0);
  const qsk_ann_res &r = a.cfg.res;
  // Normalisers are stored column by column: (i, j) is number (j-1) x rows + i.
  ASSERT_EQ(qsk_matrix_rows(r.left_normal.mean), 2);
  ASSERT_EQ(qsk_matrix_cols(r.left_normal.mean), 3);
  // Worked positions for 2 rows: (2,1) is number 0 x 2 + 2 = 2, (1,2) is number 1 x 2 + 1 = 3, and
  // (2,3) is number 6, which in the block starting at 11 is 16.
  EXPECT_EQ(r.left_normal.mean[2][1], 2.0f);
  EXPECT_EQ(r.left_normal.mean[1][2], 3.0f);
  EXPECT_EQ(r.left_normal.var[2][3], 16.0f);
  EXPECT_EQ(r.right_normal.var[1][1], 31.0f);
  ASSERT_EQ(qsk_matrix_cols(r.merge_normal.mean), 4);
  EXPECT_EQ(r.merge_normal.var[1][4], 54.0f);
  // Weights: W1 6 x 4, W2 4 x 2, biases 1 x 4 and 1 x 2.
  ASSERT_EQ(qsk_matrix_rows(r.left_wb.W1), 6);
  ASSERT_EQ(qsk_matrix_cols(r.left_wb.W1), 4);
  // With 6 rows, (1,2) is number 7 of the block that starts at 100, hence 106. Reading by rows
  // would give 101.
  EXPECT_EQ(r.left_wb.W1[1][2], 106.0f);
  EXPECT_EQ(r.left_wb.W1[6][4], 123.0f);
  EXPECT_EQ(r.right_wb.W2[4][1], 203.0f);
  EXPECT_EQ(r.right_wb.b1[1][4], 303.0f);
  EXPECT_EQ(r.right_wb.b2[1][2], 401.0f);
  ASSERT_EQ(qsk_matrix_rows(r.merge_wb.W1), 4);
  EXPECT_EQ(r.merge_wb.W1[2][3], 509.0f);
  EXPECT_EQ(r.merge_wb.b2[1][1], 800.0f);
  // PCA as stored; HLDA transposed.
  EXPECT_EQ(r.pca[2][1], 4.0f);
  ASSERT_EQ(qsk_matrix_rows(r.hlda), 2);
  ASSERT_EQ(qsk_matrix_cols(r.hlda), 3);
  // The stored rows are "1 2", "3 4" and "5 6", so [1][2] comes from stored row 2, column 1.
  EXPECT_EQ(r.hlda[1][2], 3.0f);
  EXPECT_EQ(r.hlda[2][3], 6.0f);
  // The loaded left network runs.
  qsk_ann_wbop *op = qsk_ann_wbop_new(&a.cfg.res.left_wb);
  ASSERT_NE(op, nullptr);
  qsk_matrix x = qsk_matrix_new(1, 6);
  qsk_ann_wbop_process(op, x);
  // Weights and biases in the hundreds make the activations large, so this also checks that the
  // softmax stays finite.
  EXPECT_NEAR(op->out[1][1] + op->out[1][2], 1.0, 1e-6);
  std::free(x);
  qsk_ann_wbop_delete(op);
  // A second update replaces the resource (nothing leaks under ASan).
  ASSERT_EQ(qsk_ann_cfg_update2(&a.cfg), 0);
  EXPECT_EQ(a.cfg.res.pca[1][3], 3.0f);
}

TEST(QskAnnCfg, BadResourceFilesFailCleanly) {
  const struct {
    const char *file, *content;
  } cases[] = {
      {"left_normal", "vec 6 1 2 3 4 5 6\nvec 6 1 2 3"},           // truncated
      {"right_normal", "vec 5 1 2 3 4 5\nvec 6 1 2 3 4 5 6\n"},    // count is not rows x cols
      {"merge_normal", "vec 4 1 2 3 4\nmean 4 1 2 3 4\n"},          // wrong name
      {"left_wb", "weigvec 24 1 2 3\n"},                            // truncated first block
      {"right_wb", ""},                                              // empty
      {"merge_wb", "weigvec 16 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\nweigvec 8 1 2 3 4 5 6 7 8\n"
                   "biasvec 4 1 2 3 4\n"},                           // last block missing
      {"pca", "50000 40000 1 2 3\n"},                               // huge count, little data
      {"pca", "2 x\n"},                                              // malformed
      {"hlda", "3 -2\n"},                                            // negative size
  };
  for (const auto &c : cases) {
    MemLoader mem;
    mem.files = GoodFiles();
    // One file is replaced and the other seven stay valid, so the failure can only come from this
    // one.
    mem.files[c.file] = c.content;
    AnnCfg a(std::string(kSizes) + FileKeys("mem/"));
    ASSERT_EQ(a.local_rc, 0);
    EXPECT_NE(qsk_ann_cfg_update(&a.cfg, &mem.loader), 0) << c.file << ": " << c.content;
    EXPECT_TRUE(a.ResourceEmpty()) << c.file;
    // Loading stops at the failing file.
    ASSERT_FALSE(mem.opened.empty());
    // The name matters as much as the error code: it shows that the earlier files were accepted
    // and that nothing was opened afterwards.
    EXPECT_EQ(mem.opened.back(), std::string("mem/") + c.file);
  }
  // A missing file fails too; the same files under the memory loader load.
  MemLoader mem;
  mem.files = GoodFiles();
  AnnCfg ok(std::string(kSizes) + FileKeys("mem/"));
  EXPECT_EQ(qsk_ann_cfg_update(&ok.cfg, &mem.loader), 0);
  // The list grows over successive updates, so the count is taken before the next one.
  EXPECT_EQ(mem.opened.size(), 8u);
  mem.files.erase("hlda");
  // The configuration already holds a complete resource here. A failed reload drops that as well;
  // it does not fall back to the earlier data.
  EXPECT_EQ(qsk_ann_cfg_update(&ok.cfg, &mem.loader), -1);
  EXPECT_TRUE(ok.ResourceEmpty());
  // A configuration size that cannot match the file fails as well.
  AnnCfg wrong(std::string(kSizes) + "hide_cols=5;" + FileKeys("mem/"));
  mem.files = GoodFiles();
  // The later hide_cols replaces the 4 from kSizes, so W1 needs 6 x 5 = 30 numbers while the file
  // declares 24. The normalisers do not depend on that size, so they load and left_wb is the first
  // to fail.
  EXPECT_EQ(qsk_ann_cfg_update(&wrong.cfg, &mem.loader), -1);
  EXPECT_EQ(mem.opened.back(), "mem/left_wb");
}

}  // namespace
