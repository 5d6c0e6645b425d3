// The comm keyword back end and its word list: hand-made posterior frames
// through the back end of a tone-model engine (symbols sil, fil, do, mi, so),
// and the whole chain on tone audio.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qsk/wakeup/api_wakeup.h"
#include "qsk/wakeup/comm/qsk_wakeup_comm.h"
#include "wakeup_fixture.h"

namespace {

using wakeuptest::TonePack;

enum { SIL, FIL, DO, MI, SO, SYMBOLS };

// A comm engine on the tone pack; its back end is driven frame by frame.
struct Comm {
  TonePack pack{"s/use_dnn_wakeup=1/use_comm_wakeup=1/"};
  wakeup *w;
  qsk_wakeup_comm *be;
  int e = 0;
  explicit Comm(const char *params = nullptr) : w(wakeup_new(pack.Path().c_str(), params)) {
    EXPECT_NE(w, nullptr);
    be = w ? static_cast<qsk_wakeup_comm *>(w->engine->backend) : nullptr;
  }
  ~Comm() { wakeup_delete(w); }
  void Start(const std::string &env) {
    wakeup_reset(w);
    wakeup_start(w, env.data(), static_cast<int>(env.size()));
  }
  // n frames in which symbol s has posterior p and the others share the rest.
  int Frames(int n, int s, float p, int queued = 0) {
    int rc = 0;
    for (int i = 0; i < n && rc == 0; ++i) {
      float logp[SYMBOLS];
      for (float &v : logp) v = std::log((1.0f - p) / (SYMBOLS - 1));
      logp[s] = std::log(p);
      rc = qsk_wakeup_comm_feed_frame(be, ++e, logp, SYMBOLS, queued);
    }
    return rc;
  }
  const qsk_wakeup_result &Result() const { return be->result; }
};

TEST(WakeupComm, OnePairWordPassesAtItsThresholdWithLogRatioConfidence) {
  for (const float p : {0.6f, 0.45f}) {
    Comm c;
    c.Start("words=x:do;thresh=0.5");
    c.Frames(20, DO, p);
    if (p < 0.5f) {
      EXPECT_FALSE(c.Result().valid) << p;
      continue;
    }
    ASSERT_TRUE(c.Result().valid);
    EXPECT_EQ(std::string(c.Result().word, c.Result().word_len), "x");
    EXPECT_NEAR(c.Result().confidence, std::log(0.6) / std::log(0.5), 1e-4);
    EXPECT_EQ(c.Result().wakeup_frame, 1) << "the first frame at the threshold fires";
  }
}

// Three pairs of threshold 0.5 with attenuation 0.8: the third pair is tested
// against 0.32, so 0.34 passes and 0.30 does not.
TEST(WakeupComm, LaterPairsMeetDecayingThresholds) {
  for (const float third : {0.34f, 0.30f}) {
    Comm c;
    c.Start("words=a:do b:do c:mi d:mi e:so f:so;thresh=0.5");
    c.Frames(20, DO, 0.9f);
    c.Frames(20, MI, 0.9f);
    c.Frames(20, SO, third);
    EXPECT_EQ(c.Result().valid, third > 0.32f) << third;
    if (c.Result().valid) {
      const double A = 2 * std::log(0.9) + std::log(third), B = std::log(0.5) + std::log(0.4) + std::log(0.32);
      EXPECT_NEAR(c.Result().confidence, A / B, 2e-3);
      EXPECT_EQ(std::string(c.Result().word), "abcdef");
    }
  }
}

// Token peaks out of order in half of the tokens (more than 30 %): skipped.
TEST(WakeupComm, WordWithTokensOutOfOrderIsNotConsidered) {
  for (const bool in_order : {true, false}) {
    Comm c;
    c.Start("words=a:do b:mi;thresh=0.3");
    c.Frames(15, in_order ? DO : MI, 0.9f);
    c.Frames(15, in_order ? MI : DO, 0.9f);
    EXPECT_EQ(c.Result().valid, in_order) << in_order;
  }
}

// In output-boundary mode the right boundary comes when the last token's
// posterior drops below "right_boundary_thresh"; "end" counts the frames
// still queued after it.
TEST(WakeupComm, BoundaryModeEndCountsTheQueuedFrames) {
  Comm c("{\"use_output_boundary\":1}");
  c.Start("words=a:do b:mi;thresh=0.3");
  c.Frames(15, DO, 0.9f);
  EXPECT_EQ(c.Frames(15, MI, 0.9f), 0);
  ASSERT_TRUE(c.Result().valid);
  EXPECT_TRUE(c.Result().boundary);
  EXPECT_EQ(c.Result().end, 0);
  EXPECT_EQ(c.Frames(1, SIL, 0.99f, 4), 1);
  EXPECT_EQ(c.Result().right, c.e);
  EXPECT_EQ(c.Result().end, c.e + 4);
}

TEST(WakeupComm, WordListSharesTokensAndPairsThem) {
  const qsk_wakeup_comm_symbols symbols{{"do", 2}, {"mi", 3}, {"so", 4}};
  testing::internal::CaptureStdout();
  qsk_wakeup_comm_wordlist *l = qsk_wakeup_comm_wordlist_new(
      &symbols, {"\xe4\xbd\xa0:do \xe5\xa5\xbd:mi x:so", "y:so z:xx", std::string(300, 'a')}, {0.5f, 0.6f, 0.7f});
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->word_count, 2) << "the word over 255 bytes is left out";
  const qsk_wakeup_comm_word &w = l->words[0];
  EXPECT_EQ(w.display, "\xe4\xbd\xa0\xe5\xa5\xbdx");
  EXPECT_EQ(w.npairs, 2);
  EXPECT_EQ(w.pairs[1].n, 1);
  EXPECT_EQ(l->nodes.size(), 5u) << "x:so and y:so are different tokens";
  EXPECT_EQ(l->words[1].units[1]->symbol, -1);
  EXPECT_NE(log.find("invalid pinyin: xx"), std::string::npos) << log;
  EXPECT_EQ(qsk_wakeup_comm_wordlist_alloc(l, 21, 5, 60), 0);
  EXPECT_EQ(w.pairs[0].ring.size(), 55u);
  EXPECT_EQ(l->nodes[0].smoothed.size(), 45u) << "15 frames per token of the longest word";
  qsk_wakeup_comm_wordlist_delete(l);

  qsk_wakeup_comm_wordlist *shared = qsk_wakeup_comm_wordlist_new(&symbols, {"a:do b:mi", "c:so a:do"}, {0.5f, 0.5f});
  EXPECT_EQ(shared->words[0].units[0], shared->words[1].units[1]);
  EXPECT_EQ(shared->nodes.size(), 3u);
  qsk_wakeup_comm_wordlist_delete(shared);
  qsk_wakeup_comm_wordlist *none = qsk_wakeup_comm_wordlist_new(&symbols, {}, {});
  EXPECT_EQ(qsk_wakeup_comm_wordlist_alloc(none, 21, 5, 60), -1);
  qsk_wakeup_comm_wordlist_delete(none);

  char text[] = "a b\tc";
  EXPECT_EQ(_wakeup_remove_space(text, 5), 3);
  EXPECT_EQ(std::memcmp(text, "abc\0", 4), 0);
}

}  // namespace
