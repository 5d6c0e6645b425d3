// Voiceprint model and speaker files: the registered-speaker file written
// and read back byte for byte, damaged files refused whole, the PLDA,
// energy, UBM and T readers, and the SVM family against libsvm's own tools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qsk/vprint/ivector/qsk_ivct_cfg.h"
#include "qsk/vprint/plda/qsk_plda_cfg.h"
#include "qsk/vprint/qsk_vprint_load.h"
#include "qsk/vprint/qsk_vprint_svm.h"
#include "qsk_test_util.h"

namespace {

// Runs a reader over text.
int ReadText(qsk_source_load_f fn, void *target, const std::string &text) {
  // The result -2 means the source could not be set up, so it cannot pass for the -1 that readers
  // return on damaged text. The source is released before the reader's own result is handed back.
  qsk_source s;
  if (qsk_source_init_str(&s, text.data(), static_cast<int>(text.size())) != 0) return -2;
  const int rc = fn(target, &s);
  qsk_source_clean_str(&s);
  return rc;
}

// Builds the string from the engine's own name length instead of searching for a terminating zero.
std::string Name(const speaker_node *n) { return std::string(n->name->data, static_cast<size_t>(qsk_speaker_name_len(n))); }

// A speakers' queue that frees its registers.
struct Registers {
  // Frees the registers even when a failed ASSERT leaves the test early.
  qsk_queue q{};
  ~Registers() { qsk_vprint_register_clear(&q); }
  // Steps from the queue node to the register that holds it; i counts from 0 and must be below the
  // queue's length.
  qsk_vprint_register *At(int i) { return qsk_register_of_q(qsk_queue_peek(&q, i)); }
};

// A record gives name, kind, sample count and adapt count, then one line per sample and a last
// line with the mean: alice has 1 2 and 3 4 with the mean 2 3. Kind 2 is a registered speaker;
// kinds 1 and 3 are anti-speakers that belong to the registered one before them.
const char kSpeakers[] =
    "ivct_dim 2\n"
    "<name> alice 2 2 0\n1 2\n3 4\n2 3\n"
    "<name> pool1 1 1 1\n0.5 -0.5\n0.5 -0.5\n"
    "<name> pool2 3 1 7\n-1 1\n-1 1\n"
    "<name> bob 2 1 5\n0.25 0.125\n0.25 0.125\n";

// What the writer makes of kSpeakers: anti kinds read back as 3, an adapt
// count of 0 as the sample count.
const char kSpeakersWritten[] =
    "ivct_dim\t2\n"
    "<name>\talice\t2\t2\t2\n1.00000000\t2.00000000\t\n3.00000000\t4.00000000\t\n2.00000000\t3.00000000\t\n"
    "<name>\tpool1\t3\t1\t1\n0.50000000\t-0.50000000\t\n0.50000000\t-0.50000000\t\n"
    "<name>\tpool2\t3\t1\t7\n-1.00000000\t1.00000000\t\n-1.00000000\t1.00000000\t\n"
    "<name>\tbob\t2\t1\t5\n0.25000000\t0.12500000\t\n0.25000000\t0.12500000\t\n";

TEST(VprintFilesTest, RegisteredSpeakersGroupAndRoundTripByteForByte) {
  Registers regs;
  ASSERT_EQ(ReadText(qsk_source_read_register, &regs.q, kSpeakers), 0);
  // Four records make two registers, since pool1 and pool2 are attached to alice.
  ASSERT_EQ(regs.q.length, 2);
  qsk_vprint_register *alice = regs.At(0);
  EXPECT_EQ(Name(alice->speaker), "alice");
  EXPECT_EQ(alice->speaker->kind, QSK_SPEAKER_REGISTERED);
  EXPECT_EQ(alice->speaker->adapt_count, 2);
  // Samples are counted from 0 but the elements of a vector from 1, so this is the second value of
  // the second sample.
  EXPECT_FLOAT_EQ(alice->speaker->samples[1][2], 4.0f);
  EXPECT_FLOAT_EQ(alice->speaker->mean[1], 2.0f);
  ASSERT_EQ(alice->anti_count, 2);
  EXPECT_EQ(Name(alice->antis[0]), "pool1");
  // The text gives pool1 kind 1, meaning taken from the pool; reading it from a speaker file turns
  // it into the file kind.
  EXPECT_EQ(alice->antis[0]->kind, QSK_SPEAKER_ANTI_FILE);
  EXPECT_EQ(alice->antis[1]->adapt_count, 7);
  EXPECT_EQ(regs.At(1)->anti_count, 0);
  // Reading also sets up the projection vector, in the file's dimension, although the file holds
  // no values for it.
  EXPECT_EQ(qsk_vector_len(regs.At(1)->speaker->projection), 2);

  qsktest::TempDir dir;
  const std::string path = dir / "train_ivct.txt";
  ASSERT_EQ(qsk_vprint_save_registers(path.c_str(), &regs.q), 0);
  EXPECT_EQ(qsktest::ReadFile(path), kSpeakersWritten);
  // The folder lists nothing but the finished file, so saving leaves no temporary one behind.
  EXPECT_EQ(qsktest::Run("ls '" + dir.path() + "'"), "train_ivct.txt\n");
  // The written form is a fixed point: reading it and saving again changes no byte.
  Registers again;
  ASSERT_EQ(ReadText(qsk_source_read_register, &again.q, qsktest::ReadFile(path)), 0);
  ASSERT_EQ(qsk_vprint_save_registers(path.c_str(), &again.q), 0);
  EXPECT_EQ(qsktest::ReadFile(path), kSpeakersWritten);

  // No speakers give an empty file without even the ivct_dim line, which the reader accepts as an
  // empty list.
  Registers none;
  ASSERT_EQ(qsk_vprint_save_registers(path.c_str(), &none.q), 0);
  EXPECT_EQ(qsktest::ReadFile(path), "");
}

TEST(VprintFilesTest, DamagedSpeakerFilesAreRefusedWhole) {
  // A lone header, an empty file and a blank one are valid and mean that nobody is registered.
  for (const char *text : {"ivct_dim 3\n", "", "  \n"}) {
    Registers regs;
    EXPECT_EQ(ReadText(qsk_source_read_register, &regs.q, text), 0) << text;
    EXPECT_EQ(regs.q.length, 0);
  }
  const char *const damaged[] = {
      "ivct_dim 2\n<name> a 2 1 1\n1 2\n3\n",               // cut short
      "ivct_dim 2\n<name> a 2 1 1\n1 x\n3 4\n",             // bad number
      "ivct_dim 2\n<name> a 3 0 0\n1 2\n<name> b 2 0 0\n3 4\n",  // anti before the first speaker
      "<name> a 2 0 0\n1 2\n",                              // no ivct_dim
      "ivct_dim 2\n<name> a 2 5000 0\n1 2\n",               // too many samples
      "ivct_dim 0\n",                                       // no size
      "ivct_dim 2\n<name> a 2 0 0\n1 2\nstray\n",           // not a record
      "ivct_dim 2\n<name> a 2 -1 0\n1 2\n",                 // negative count
      "ivct_dim 2\n<name> \"a b\" 2 0 0\n1 2\n",            // name with a blank
  };
  for (const char *text : damaged) {
    Registers regs;
    // Entries with their own ivct_dim are also tried behind four good records. The one without it
    // is left out, because after the header of kSpeakers it would be a valid record.
    if (std::strstr(text, "ivct_dim")) {
      EXPECT_EQ(ReadText(qsk_source_read_register, &regs.q, std::string(kSpeakers) + text), -1) << text;
    }
    EXPECT_EQ(ReadText(qsk_source_read_register, &regs.q, text), -1) << text;
    // A refused file must leave nobody in the queue, including speakers that stood before the
    // damage.
    EXPECT_EQ(regs.q.length, 0) << text;
    qsk_queue anti{};
    // The pool reader does not group records under a registered speaker, so the entry that starts
    // with an anti-speaker is well formed for it and is skipped.
    if (std::strstr(text, "3 0 0") == nullptr) {
      EXPECT_EQ(ReadText(qsk_source_read_anti, &anti, text), -1) << text;
    }
    EXPECT_EQ(anti.length, 0);
  }
}

TEST(VprintFilesTest, AntiSpeakersKeepFileOrder) {
  qsk_queue pool{};
  ASSERT_EQ(ReadText(qsk_source_read_anti, &pool, kSpeakers), 0);
  std::vector<std::string> names;
  // All four records arrive as one flat list whatever their kind, alice and bob included.
  for (qsk_queue_node *n = pool.head; n; n = n->next) names.push_back(Name(qsk_speaker_of_q(n)));
  EXPECT_EQ(names, (std::vector<std::string>{"alice", "pool1", "pool2", "bob"}));
  qsk_delete_ivct_queue(&pool);
}

TEST(VprintFilesTest, SpeakerNamesAreOneToken) {
  // The second name consists of bytes above 0x7F, so multi-byte UTF-8 text is accepted.
  for (const char *ok : {"alice", "\xe5\xb0\x8f\xe6\x98\x8e", "a-b_c.1"}) {
    EXPECT_TRUE(qsk_vprint_name_valid(ok, static_cast<int>(std::strlen(ok)))) << ok;
  }
  // Quotes and backslashes are refused as well as white space, so a saved name reads back as the
  // same single token.
  for (const char *bad : {"", "a b", "a\tb", "a\nb", "\"a\"", "a\\b"}) {
    EXPECT_FALSE(qsk_vprint_name_valid(bad, static_cast<int>(std::strlen(bad)))) << bad;
  }
  // The longest name is 99 bytes; the length is passed separately and counts bytes, not
  // characters.
  EXPECT_TRUE(qsk_vprint_name_valid(std::string(99, 'x').c_str(), 99));
  EXPECT_FALSE(qsk_vprint_name_valid(std::string(100, 'x').c_str(), 100));
}

TEST(VprintFilesTest, PldaModelAndEnergyClasses) {
  qsk_plda_cfg c;
  qsk_plda_cfg_init(&c);
  // Each matrix is given as name, rows, columns and then its values row by row. Rows and columns
  // are counted from 1 in memory, so mu[1][2] is the second value of Mu.
  ASSERT_EQ(ReadText(qsk_plda_load_resource, &c, "Mu 1 2 0.5 -0.5\nSigma 2 2 1 0 0 1\nV 2 2 2 0 0 3\n"), 0);
  EXPECT_FLOAT_EQ(c.mu[1][2], -0.5f);
  EXPECT_FLOAT_EQ(c.v[2][2], 3.0f);
  testing::internal::CaptureStdout();
  // Without Mu the sizes cannot agree, and the log names the pair that differs.
  EXPECT_EQ(ReadText(qsk_plda_load_resource, &c, "Sigma 2 2 1 0 0 1\n"), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[Mu]!=[Sigma]"), std::string::npos);
  // In order: Sigma larger than Mu, V with one column instead of two, Sigma one value short, Mu
  // with two rows, and a Mu that announces 99999 columns but gives one value.
  for (const char *bad : {"Mu 1 2 0 0\nSigma 3 3 1 0 0 0 1 0 0 0 1\n", "Mu 1 2 0 0\nSigma 2 2 1 0 0 1\nV 2 1 1 1\n",
                          "Mu 1 2 0 0\nSigma 2 2 1 0 0\n", "Mu 2 2 0 0 0 0\n", "Mu 1 99999 0\n"}) {
    EXPECT_EQ(ReadText(qsk_plda_load_resource, &c, bad), -1) << bad;
  }

  testing::internal::CaptureStdout();
  // An unknown type is reported but does not fail the file: XYZ keeps its place and its numbers
  // and gets kind -1, while HM becomes kind 6.
  ASSERT_EQ(ReadText(qsk_plda_load_energy_resource, &c, "total 2\nHM 1 2 3\nXYZ -4 5 6\n"), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("unsupport comp type:XYZ"), std::string::npos);
  ASSERT_EQ(c.energy_class_count, 2);
  EXPECT_EQ(c.energy_classes[0].kind, 6);
  EXPECT_EQ(c.energy_classes[1].kind, -1);
  EXPECT_DOUBLE_EQ(c.energy_classes[1].mean, -4.0);
  EXPECT_DOUBLE_EQ(c.energy_classes[1].thresh, 6.0);
  // A wrong first word, one class where two are announced, and a total beyond what the reader
  // accepts.
  for (const char *bad : {"count 1 HM 1 2 3", "total 2 HM 1 2 3", "total 100000"}) {
    EXPECT_EQ(ReadText(qsk_plda_load_energy_resource, &c, bad), -1) << bad;
  }
  // One cfg takes all the reads above, good and bad, and is released once.
  qsk_plda_cfg_clean(&c);
}

// Words outside the known tags are skipped, such as junk and more. The inverse variances stand
// ahead of the constants and means here.
const char kUbm[] =
    "junk <dim> 2 more <mixtures> 2 <DiagGMM>\n"
    "<WEIGHTS> [ 0.25 0.75 ]\n"
    "<INV_VARS> [\n 1 2\n 3 4 ]\n"
    "<GCONSTS> [ -1.5 -2.5 ]\n"
    "<MEANS_INVVARS> [\n 0.1 0.2\n 0.3 0.4 ]\n"
    "</DiagGMM>\n";

// Two mixtures with a matrix of 2 rows (fea_dim) by 3 columns each, followed by 2 * 2 inverse
// variances in a single block.
const char kTmat[] =
    "<nmixture> 2 <cols> 3 <fea_dim> 2 <M>\n"
    "[ 1 2 3\n 4 5 6 ]\n[ 7 8 9\n 10 11 12 ]\n"
    "<SigmaInv> [ 1 2 3 4 ]\n";

TEST(VprintFilesTest, UbmBlocksComeInAnyOrder) {
  qsk_gmm g{};
  ASSERT_EQ(ReadText(qsk_source_read_gmm, &g, kUbm), 0);
  ASSERT_EQ(g.nmix, 2);
  ASSERT_EQ(g.dim, 2);
  // Weights are kept as natural logarithms: 0.75 in the file becomes about -0.288.
  EXPECT_FLOAT_EQ(g.mix[1].weight, std::log(0.75f));
  EXPECT_FLOAT_EQ(g.mix[1].gconst, -2.5f);
  // Mixtures are counted from 0 and vector elements from 1, so this is the second value of the
  // first mixture.
  EXPECT_FLOAT_EQ(g.mix[0].means_invvars[2], 0.2f);
  EXPECT_FLOAT_EQ(g.mix[1].inv_vars[1], 3.0f);
  qsk_delete_gmm(&g);
  const std::string ubm = kUbm;
  // Cutting 12 characters takes the closing tag, its newline and the newline before it, so all
  // blocks are complete but the end is missing. The others lack two blocks, lack the dimension, or
  // announce zero or too many mixtures.
  for (const std::string &bad : {ubm.substr(0, ubm.size() - 12), ubm.substr(0, ubm.find("<GCONSTS>")) + "</DiagGMM>\n",
                                 std::string("<mixtures> 2\n"), std::string("<mixtures> 0 <dim> 2\n"),
                                 std::string("<mixtures> 99999 <dim> 2\n")}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(ReadText(qsk_source_read_gmm, &g, bad), -1) << bad;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("gmm res"), std::string::npos) << bad;
    // A failed read leaves no mixtures behind, so nothing has to be freed before the next text.
    EXPECT_EQ(g.mix, nullptr);
  }
}

TEST(VprintFilesTest, TMatricesWithAndWithoutOffset) {
  qsk_tmat t{};
  ASSERT_EQ(ReadText(qsk_source_read_tmat, &t, kTmat), 0);
  EXPECT_EQ(t.nmix, 2);
  EXPECT_EQ(t.dim, 2);
  EXPECT_EQ(t.cols, 3);
  // The offset tag is optional and counts as 0 when absent; the second reading below supplies 100.
  EXPECT_FLOAT_EQ(t.prior_offset, 0.0f);
  // Second mixture, row 2, column 1: the mixture index starts at 0, rows and columns at 1.
  EXPECT_FLOAT_EQ(t.t[1][2][1], 10.0f);
  EXPECT_FLOAT_EQ(t.sigma_inv[1][2], 4.0f);
  qsk_delete_tmat(&t);
  ASSERT_EQ(ReadText(qsk_source_read_tmat, &t, std::string(kTmat) + "<IvectorOffset> 100\n"), 0);
  EXPECT_FLOAT_EQ(t.prior_offset, 100.0f);
  qsk_delete_tmat(&t);
  const std::string good = kTmat;
  const std::string no_sigma = good.substr(0, good.find("<SigmaInv>")) + "<Other> [ 1 2 3 4 ]\n";
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadText(qsk_source_read_tmat, &t, no_sigma), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("error load <Other>"), std::string::npos);
  // Cutting 8 characters leaves one of the four inverse variances. The first text has no mixture
  // count, and the last announces 4096 * 1024 * 1024 = 2^32 values, more than a 32-bit count can
  // hold, with no data behind it.
  for (const std::string &bad : {std::string("<cols> 3 <fea_dim> 2 <M>\n"), good.substr(0, good.size() - 8),
                                 std::string("<nmixture> 4096 <cols> 1024 <fea_dim> 1024 <M>\n")}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(ReadText(qsk_source_read_tmat, &t, bad), -1) << bad;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("load t matrix failed."), std::string::npos) << bad;
    EXPECT_EQ(t.t, nullptr);
  }
}

TEST(VprintFilesTest, ExtractorModelNeedsMatchingUbmAndT) {
  qsktest::TempDir dir;
  qsktest::WriteFile(dir / "ubm.txt", kUbm);
  qsktest::WriteFile(dir / "t.txt", kTmat);
  // Well formed by itself, but its three mixtures do not fit the two of the UBM.
  qsktest::WriteFile(dir / "t3.txt", "<nmixture> 3 <cols> 1 <fea_dim> 2 <M>\n[ 1\n 1 ]\n[ 1\n 1 ]\n[ 1\n 1 ]\n<SigmaInv> [ 1 1 1 1 1 1 ]\n");
  // The extractor settings and the case table hold plain pointers into these strings, so the
  // strings have to outlive them.
  const std::string ubm = dir / "ubm.txt", t = dir / "t.txt", t3 = dir / "t3.txt";
  // A matching pair, a T matrix with the wrong mixture count, and a text matrix announced as
  // binary through use_mat_bin.
  struct Case {
    const char *t;
    int use_mat_bin;
    int rc;
  } cases[] = {{t.c_str(), 0, 0}, {t3.c_str(), 0, -1}, {t.c_str(), 1, -1}};
  for (const Case &c : cases) {
    qsk_ivct m;
    qsk_ivct_init(&m);
    m.ubm_fn = ubm.c_str();
    m.t_fn = c.t;
    m.use_mat_bin = c.use_mat_bin;
    testing::internal::CaptureStdout();
    // Folds every failure code into -1, so the table need not know which one the loader returns.
    EXPECT_EQ(qsk_ivct_update(&m) == 0 ? 0 : -1, c.rc) << c.t << " " << c.use_mat_bin;
    testing::internal::GetCapturedStdout();
    if (c.rc == 0) {
      EXPECT_EQ(m.nmix, 2);
      EXPECT_EQ(m.cols, 3);
    } else {
      EXPECT_EQ(m.t, nullptr);
    }
    // Runs after failed updates as well, so cleaning has to cope with a model that was not loaded.
    qsk_ivct_clean(&m);
  }
}

// An in-memory problem of n points per class around each class's centre.
struct Problem {
  // rows owns the nodes, x points into rows, and p points into y and x. The problem is therefore
  // valid only while this object lives, and a copy would still point into the original.
  std::vector<double> y;
  std::vector<std::vector<svm_node>> rows;
  std::vector<svm_node *> x;
  svm_problem p{};
  Problem(int classes, int n) {
    for (int c = 0; c < classes; ++c)
      for (int i = 0; i < n; ++i) {
        y.push_back(c + 1);
        // Class c is centred at (2c, 3 for odd c or else 0, 0) and its points move away in steps.
        // For c = 1 and i = 2 the point is (2.2, 2.6, 1.0) with label 2. Index -1 ends a row, as
        // libsvm requires.
        rows.push_back({{1, c * 2.0 + 0.1 * i}, {2, (c % 2) * 3.0 - 0.2 * i}, {3, 0.5 * i}, {-1, 0}});
      }
    for (auto &r : rows) x.push_back(r.data());
    p = {static_cast<int>(y.size()), y.data(), x.data()};
  }
};

TEST(VprintFilesTest, SvmModelMatchesLibsvmsTextBehindTheNodeCount) {
  qsktest::TempDir dir;
  for (int classes : {3, 2}) {
    Problem prob(classes, 4);
    const std::string data = dir / "train.txt", model = dir / "model.txt", ours = dir / "ours.txt";
    ASSERT_EQ(save_svm_problem(data.c_str(), &prob.p), 0);
    int rc;
    // Trains a C-SVC with an RBF kernel and probability estimates, on data written by
    // save_svm_problem, so libsvm's reader checks that writer too.
    qsktest::Run("svm-train -q -s 0 -t 2 -g 0.5 -b 1 '" + data + "' '" + model + "'", &rc);
    ASSERT_EQ(rc, 0);
    const std::string text = qsktest::ReadFile(model);
    const std::string sv = text.substr(text.find("SV\n") + 3);
    int nodes = 0;
    // In libsvm's text each node is written as index:value, so the colons after the SV line give
    // the node count without the end markers.
    for (char ch : sv) nodes += ch == ':';
    const std::string counted = "svm_node_num " + std::to_string(nodes) + "\n" + text;

    svm_model m{};
    ASSERT_EQ(ReadText(qsk_source_read_svm, &m, counted), 0);
    EXPECT_EQ(m.nr_class, classes);
    const int pairs = classes * (classes - 1) / 2;
    EXPECT_EQ(pairs, classes == 3 ? 3 : 1);
    EXPECT_NE(text.find("rho"), std::string::npos);
    ASSERT_EQ(qsk_svm_save_model(ours.c_str(), &m), 0);
    // Byte equality also covers how numbers are printed, not just their values.
    EXPECT_EQ(qsktest::ReadFile(ours), counted);
    // libsvm reads our file once the extra first line is gone.
    qsktest::Run("tail -n +2 '" + ours + "' > '" + model + "'; svm-predict '" + data + "' '" + model + "' '" + (dir / "out") + "'", &rc);
    // The code is that of svm-predict, the last command on the line.
    EXPECT_EQ(rc, 0);
    qsk_delete_svm(&m);

    // More nodes than announced, and no count at all.
    EXPECT_EQ(ReadText(qsk_source_read_svm, &m, "svm_node_num " + std::to_string(nodes - 1) + "\n" + text), -1);
    EXPECT_EQ(m.SV, nullptr);
    testing::internal::CaptureStdout();
    // A plain libsvm file is not an error, but without the node count the reader only logs a
    // message and returns a model with no support vectors.
    ASSERT_EQ(ReadText(qsk_source_read_svm, &m, text), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("svm model no svm_node_num;"), std::string::npos);
    EXPECT_EQ(m.l, 0);
    qsk_delete_svm(&m);
  }
}

TEST(VprintFilesTest, SvmWritersCountNodesAndKeepTheClassLayout) {
  qsktest::TempDir dir;
  // Sparse rows: b has no feature 3. Without the -1 end markers a has 3 nodes and b has 4, which
  // makes the 7 in the first line of the saved file.
  svm_node a[] = {{1, 0.5}, {2, 1}, {3, 1.5}, {-1, 0}};
  svm_node b[] = {{1, -1}, {2, 2}, {4, 0.25}, {5, 3}, {-1, 0}};
  svm_node *sv[] = {a, b};
  double coef[] = {1, -1};
  double *coefs[] = {coef};
  double rho = 0.5;
  int label[] = {1, -1}, nsv[] = {1, 1};
  // Points at the local arrays above and owns nothing, so it is not handed to qsk_delete_svm.
  svm_model m{};
  m.param.svm_type = C_SVC;
  m.param.kernel_type = LINEAR;
  m.nr_class = 2;
  m.l = 2;
  m.SV = sv;
  m.sv_coef = coefs;
  m.rho = &rho;
  m.label = label;
  m.nSV = nsv;
  const std::string path = dir / "m.txt";
  ASSERT_EQ(qsk_svm_save_model(path.c_str(), &m), 0);
  EXPECT_EQ(qsktest::ReadFile(path),
            "svm_node_num 7\nsvm_type c_svc\nkernel_type linear\nnr_class 2\ntotal_sv 2\nrho 0.5\nlabel 1 -1\nnr_sv 1 1\nSV\n"
            "1 1:0.5 2:1 3:1.5 \n-1 1:-1 2:2 4:0.25 5:3 \n");
  EXPECT_EQ(qsk_svm_save_model((dir / "no/such/dir").c_str(), &m), -1);

  double y[] = {1, 2, 3};
  // Every row holds features 1 and 2, because the class layout writes values by position without
  // their indices.
  svm_node r1[] = {{1, 0.5}, {2, 1}, {-1, 0}}, r2[] = {{1, 2}, {2, -1}, {-1, 0}}, r3[] = {{1, 0}, {2, 0.25}, {-1, 0}};
  svm_node *rows[] = {r1, r2, r3};
  svm_problem p{3, y, rows};
  ASSERT_EQ(save_class_problem(path.c_str(), &p), 0);
  const std::string cls = qsktest::ReadFile(path);
  EXPECT_EQ(cls, "vct_dim 2\n<class> 3\n1\t0.500000\t1.000000\t\n2\t2.000000\t-1.000000\t\n3\t0.000000\t0.250000\t\n");
  qsk_svm_class_table t{};
  ASSERT_EQ(ReadText(qsk_source_read_class, &t, cls), 0);
  ASSERT_EQ(t.count, 3);
  EXPECT_EQ(t.labels[2], 3);
  // Vectors are counted from 0 and their elements from 1, so this is the second value of the
  // second row.
  EXPECT_FLOAT_EQ(t.vectors[1][2], -1.0f);
  qsk_delete_class_table(&t);
  testing::internal::CaptureStdout();
  // Without its last 12 characters the third row ends inside its first value, so one number is
  // missing. The next text has a dimension but no classes, which is refused too.
  EXPECT_EQ(ReadText(qsk_source_read_class, &t, cls.substr(0, cls.size() - 12)), -1);
  EXPECT_EQ(ReadText(qsk_source_read_class, &t, "vct_dim 2\n"), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("read error!"), std::string::npos);

  ASSERT_EQ(save_svm_problem(path.c_str(), &p), 0);
  // The same rows in libsvm's own layout, with an index before each value; the zero in the third
  // row is written out and not skipped.
  EXPECT_EQ(qsktest::ReadFile(path), "1\t1:0.500000\t2:1.000000\t\n2\t1:2.000000\t2:-1.000000\t\n3\t1:0.000000\t2:0.250000\t\n");

  qsk_svm_scale s{};
  // The keys come in mixed order after ivct_dim, which tells how many numbers min and max carry.
  ASSERT_EQ(ReadText(qsk_source_read_svm_scale, &s, "ivct_dim 2\nupper 1\nmin -1 -2\nlower -1\nmax 3 4\n"), 0);
  EXPECT_EQ(s.dim, 2);
  EXPECT_FLOAT_EQ(s.max[2], 4.0f);
  EXPECT_FLOAT_EQ(s.min[1], -1.0f);
  EXPECT_FLOAT_EQ(s.upper, 1.0f);
  EXPECT_FLOAT_EQ(s.lower, -1.0f);
  qsk_delete_svm_scale(&s);
  // Refused because max gives one number where the dimension asks for two.
  EXPECT_EQ(ReadText(qsk_source_read_svm_scale, &s, "ivct_dim 2\nmax 3\n"), -1);
}

}  // namespace
