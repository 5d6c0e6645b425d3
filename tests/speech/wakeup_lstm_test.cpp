// The LSTM keyword back end: the segment search on hand-made posteriors,
// the configuration's tables and keyword list from small files, and the
// back end of a tone-model engine on hand-made frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qsk/wakeup/api_wakeup.h"
#include "qsk/wakeup/lstm/qsk_wakeup_lstm.h"
#include "wakeup_fixture.h"

namespace {

// Phones: 0 blank, 1 a, 2 b, 3 c, 4 SP.
enum { BLANK, A, B, C, SP, PHONES };

// Costs: substitution -3 (0 for a match), insertion -2 (SP -0.2), deletion
// -3 (SP 0), phones 1..4 from index 0.
struct Tables {
  std::vector<float> sub, ins{-2, -2, -2, -0.2f}, del{-3, -3, -3, 0};
  Tables() {
    for (int r = 1; r < PHONES; ++r)
      for (int c = 1; c < PHONES; ++c) sub.push_back(r == c ? 0.0f : -3.0f);
  }
  qsk_wakeup_lstm_costs Costs() const { return {sub.data(), ins.data(), del.data(), PHONES, SP}; }
};

// A frame where phone k has posterior p, the blank takes the rest.
std::vector<float> Frame(int k, float p) {
  std::vector<float> post(PHONES, 0.0f);
  post[BLANK] = 1.0f - p;
  post[k] = p;
  return post;
}

void Feed(qsk_wakeup_lstm_dp *dp, const std::vector<float> &post) {
  qsk_wakeup_lstm_dp_frame(dp, post.data(), PHONES, BLANK, 0.8f, SP);
}

TEST(WakeupLstmSearch, SegmentsKeepTheStrongestFrameOfEachRun) {
  qsk_wakeup_lstm_dp dp;
  for (int i = 0; i < 5; ++i) Feed(&dp, Frame(A, 0.1f));  // blank 0.9: ignored
  qsk_wakeup_lstm_dp_close(&dp);
  EXPECT_TRUE(dp.segments.empty());

  qsk_wakeup_lstm_dp_reset(&dp);
  Feed(&dp, Frame(A, 0.5f));
  Feed(&dp, Frame(A, 0.1f));  // blank between two runs of a
  Feed(&dp, Frame(A, 0.7f));
  Feed(&dp, Frame(A, 0.6f));
  Feed(&dp, Frame(B, 0.9f));
  qsk_wakeup_lstm_dp_close(&dp);
  ASSERT_EQ(dp.segments.size(), 2u);
  // The strongest frame of the run: a at 0.7, with SP as a candidate too
  // (blank 0.3 > 0.1).
  ASSERT_EQ(dp.segments[0].size(), 2u);
  EXPECT_EQ(dp.segments[0][0].phone, A);
  EXPECT_NEAR(dp.segments[0][0].logp, std::log(0.7), 1e-6);
  EXPECT_EQ(dp.segments[0][1].phone, SP);

  // At equal values the later frame's candidates replace the earlier ones.
  qsk_wakeup_lstm_dp_reset(&dp);
  std::vector<float> first = Frame(A, 0.6f), second = Frame(A, 0.6f);
  first[C] = 0.01f, first[BLANK] -= 0.01f;
  second[B] = 0.02f, second[BLANK] -= 0.02f;
  Feed(&dp, first);
  Feed(&dp, second);
  qsk_wakeup_lstm_dp_close(&dp);
  ASSERT_EQ(dp.segments.size(), 1u);
  EXPECT_EQ(dp.segments[0][1].phone, B);
}

struct AlignCase {
  const char *what;
  std::vector<std::pair<int, float>> frames;  // (phone, posterior)
  std::vector<int> keyword;
  bool found;
  double value;
};

TEST(WakeupLstmSearch, AlignmentScoresMatchesAndChargesEdits) {
  const Tables t;
  const double thr = std::log(0.7);
  const AlignCase cases[] = {
      {"keyword alone", {{A, 0.9f}, {B, 0.8f}}, {SP, A, B, SP}, true, (std::log(0.9) + std::log(0.8)) / 3},
      {"keyword after another phone", {{C, 0.9f}, {A, 0.9f}, {B, 0.8f}}, {SP, A, B, SP}, true,
       (std::log(0.9) + std::log(0.8)) / 3},
      // SP observed between costs insertion_cost[SP] but adds no log
      // posterior.
      {"SP inserted", {{A, 0.9f}, {SP, 0.5f}, {B, 0.8f}}, {SP, A, B, SP}, true,
       (std::log(0.9) + std::log(0.8) - 0.2) / 3},
      {"substituted phone", {{A, 0.9f}, {C, 0.9f}}, {SP, A, B, SP}, false, 0},
      {"phones in the wrong order", {{B, 0.9f}, {A, 0.9f}}, {SP, A, B, SP}, false, 0},
  };
  for (const AlignCase &c : cases) {
    qsk_wakeup_lstm_dp dp;
    for (const auto &f : c.frames) Feed(&dp, Frame(f.first, f.second));
    qsk_wakeup_lstm_dp_close(&dp);
    float value = 0;
    EXPECT_EQ(qsk_wakeup_lstm_dp_align(&dp, c.keyword, static_cast<float>(thr), t.Costs(), &value), c.found ? 1 : 0)
        << c.what;
    if (c.found) {
      EXPECT_NEAR(value, c.value, 1e-5) << c.what;
    }
  }
}

// Small files for the configuration: phones, dictionary, thresholds, costs.
struct LstmFiles {
  qsktest::TempDir dir;
  qsk_wakeup_lstm_cfg cfg;
  std::string log;
  LstmFiles(const std::string &phones, const std::string &dict, const std::string &thresh,
            const std::vector<std::string> &words) {
    qsktest::WriteFile(dir / "phn", phones);
    qsktest::WriteFile(dir / "dict", dict);
    qsktest::WriteFile(dir / "thr", thresh);
    int n = 0;
    for (size_t at = 0; (at = phones.find('\n', at)) != std::string::npos; ++at) ++n;
    std::string costs;
    for (int i = 0; i < (n - 1) * (n + 1); ++i) costs += "-1 ";
    qsktest::WriteFile(dir / "cost", costs);
    qsk_wakeup_lstm_cfg_init(&cfg);
    cfg.phn_fn = dir / "phn";
    cfg.dict_fn = dir / "dict";
    cfg.thresh_fn = dir / "thr";
    cfg.cost_fn = dir / "cost";
    cfg.expwords = words;
    testing::internal::CaptureStdout();
    rc = qsk_wakeup_lstm_cfg_update(&cfg);
    log = testing::internal::GetCapturedStdout();
  }
  ~LstmFiles() { qsk_wakeup_lstm_cfg_clean(&cfg); }
  int rc = -1;
};

TEST(WakeupLstmCfg, TablesAndKeywordThresholds) {
  // No "SP" in the list: the last phone stands for it. The dictionary's
  // last line has no line end and is read all the same (an entry that
  // would otherwise be lost); a line of seven fields uses five phones.
  LstmFiles f("blk 0\nn 1\ni 2\nh 3\nao 4\nsil 5\n",
              "ni n i\nhao h ao\nlong n i h ao n i\nlone\nlast h i",
              "1 -0.1 9\n2 -0.2 9\n3 -0.3 9\n4 -0.4 9\n5 -0.5 9\n", {"ni hao", "ni xx", "last"});
  ASSERT_EQ(f.rc, 0) << f.log;
  const qsk_wakeup_lstm_cfg &c = f.cfg;
  EXPECT_EQ(c.sp_index, 5);
  EXPECT_EQ(c.blank_index, 0);
  EXPECT_NEAR(c.phones[0].value, std::log(0.8), 1e-6);
  EXPECT_EQ(c.dict.at("long").phones, (std::vector<int>{1, 2, 3, 4, 1}));
  EXPECT_EQ(c.dict.count("lone"), 0u);
  EXPECT_NE(f.log.find("[W] found a pinyin without phone sequence, lone"), std::string::npos) << f.log;
  EXPECT_EQ(c.dict.at("last").phones, (std::vector<int>{3, 2}));
  ASSERT_EQ(c.wordlist->words.size(), 3u);
  const qsk_wakeup_lstm_word &w = c.wordlist->words[0];
  EXPECT_EQ(w.phone_ids, (std::vector<int>{5, 1, 2, 3, 4, 5}));
  EXPECT_NEAR(w.threshold, 0.7 * std::exp((-0.5 - 0.1 - 0.2 - 0.3 - 0.4 - 0.5) / 6), 1e-6);
  // A syllable missing from the dictionary is printed and left out.
  EXPECT_NE(f.log.find("cannot find pinyin: [xx]"), std::string::npos) << f.log;
  EXPECT_EQ(c.wordlist->words[1].phone_ids, (std::vector<int>{5, 1, 2, 5}));
  EXPECT_EQ(c.wordlist->dp.min_len, 2);
}

TEST(WakeupLstmCfg, DamagedTablesFailTheirStep) {
  const struct {
    const char *phones, *thresh, *message;
  } cases[] = {
      {"blk 0\na 2\nSP 1\n", "", "load phone failed."},
      {"blk 0\na 1\nSP 2\n", "1 -0.1 9\n7 -0.1 9\n", "load thresh failed."},
      {"blk 0\na 1\nSP 2\n", "1 -0.1\n", "load thresh failed."},
  };
  for (const auto &c : cases) {
    LstmFiles f(c.phones, "a a\n", c.thresh, {"a"});
    EXPECT_NE(f.rc, 0) << c.message;
    EXPECT_NE(f.log.find(c.message), std::string::npos) << f.log;
  }
}

// The back end of an engine on the tone pack (phones blk, do, mi, so, SP),
// driven with hand-made frames.
struct Lstm {
  wakeuptest::TonePack pack{"s/use_dnn_wakeup=1/use_lstm_dp=1/"};
  wakeup *w = wakeup_new(pack.Path().c_str(), nullptr);
  qsk_wakeup_lstm *be = w ? static_cast<qsk_wakeup_lstm *>(w->engine->backend) : nullptr;
  ~Lstm() { wakeup_delete(w); }
  void Start(const std::string &env) {
    wakeup_reset(w);
    wakeup_start(w, env.data(), static_cast<int>(env.size()));
  }
  int e = 0;
  void Frames(int n, int phone, float p) {
    for (int i = 0; i < n; ++i) {
      std::vector<float> post(5, 0.0f);
      post[0] = 1.0f - p;
      post[static_cast<size_t>(phone)] = p;
      qsk_wakeup_lstm_feed_frame(be, ++e, post.data(), 5);
    }
  }
};

TEST(WakeupLstmBackEnd, FirstListedPassingKeywordIsReportedWithoutItsNul) {
  Lstm l;
  ASSERT_NE(l.be, nullptr);
  l.Start("words=mi so,do mi so;thresh=0.7,0.7");
  l.Frames(3, 1, 0.1f);
  l.Frames(5, 1, 0.95f);
  l.Frames(5, 2, 0.9f);
  l.Frames(5, 3, 0.9f);
  l.Frames(3, 1, 0.1f);
  qsk_wakeup_lstm_end_step(l.be);
  qsk_wakeup_lstm_scan(l.be, l.e);
  const qsk_wakeup_result &r = l.be->result;
  ASSERT_TRUE(r.valid);
  // Both words pass; "mi so" is listed first.
  EXPECT_EQ(std::string(r.word, static_cast<size_t>(r.word_len)), "mi so");
  EXPECT_EQ(std::strlen(r.word), static_cast<size_t>(r.word_len));
  EXPECT_NEAR(r.confidence, std::exp((std::log(0.9) + std::log(0.9)) / 3), 1e-5);
  EXPECT_EQ(r.wakeup_frame, l.e);
  EXPECT_EQ(r.major, 0);
  EXPECT_FALSE(r.boundary);
  EXPECT_EQ(wakeup_words(l.w), nullptr);
}

TEST(WakeupLstmBackEnd, TooFewSegmentsSearchNothing) {
  Lstm l;
  ASSERT_NE(l.be, nullptr);
  l.Start("");
  l.Frames(5, 1, 0.95f);  // one segment; "do mi so" needs two
  qsk_wakeup_lstm_end_step(l.be);
  qsk_wakeup_lstm_scan(l.be, l.e);
  EXPECT_FALSE(l.be->result.valid);
}

}  // namespace
