// DNN keyword back end and its word list, scored on hand-computed posterior
// matrices fed straight to the scorer; and the run-time settings parser.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk/wakeup/qsk_wakeup_dnn.h"
#include "qsk/wakeup/qsk_wakeup_env.h"
#include "wakeup_fixture.h"

namespace {

// A DNN keyword configuration from configuration text, updated with plain
// files, and a back end on it. Its front end runs the tone model's network
// (five outputs, one per dictionary unit); the tests hand the scorer their
// own posteriors.
struct Backend {
  qsk_cfg_file *file = nullptr;
  qsk_wakeup_dnn_cfg cfg;
  qsk_wakeup_dnn *d = nullptr;
  qsk_wakeup_env *env = qsk_wakeup_env_new();

  explicit Backend(const std::string &keys) {
    const std::string net = wakeuptest::TonePackFiles();
    const std::string text = "parm={TARGETKIND=FBANK;NUMCHANS=16;use_dnn=1;dnn={win=0;use_blas=1;blas={net_fn=" + net +
                             "/tone.net;trans_fn=" + net + "/tone.trans;};};};dict=[sil,fil,a,b,c];" + keys;
    file = qsk_cfg_file_new();
    EXPECT_EQ(qsk_cfg_file_feed(file, text.data(), static_cast<int>(text.size())), 0);
    qsk_wakeup_dnn_cfg_init(&cfg);
    EXPECT_EQ(qsk_wakeup_dnn_cfg_update_local(&cfg, file->main), 0);
    EXPECT_EQ(qsk_wakeup_dnn_cfg_update(&cfg), 0);
    d = qsk_wakeup_dnn_new(&cfg);
    EXPECT_NE(d, nullptr);
  }
  ~Backend() {
    qsk_wakeup_dnn_delete(d);
    qsk_wakeup_dnn_cfg_clean(&cfg);
    qsk_cfg_file_delete(file);
    qsk_wakeup_env_delete(env);
  }
  // Starts a turn, with the words of a settings text when one is given.
  void Start(const std::string &settings = "") {
    qsk_wakeup_dnn_reset(d);
    env->default_thresh = cfg.thresh;
    if (!settings.empty()) {
      ASSERT_EQ(qsk_wakeup_env_parse(env, settings.data(), static_cast<int>(settings.size())), 0);
      d->use_env_words = 1;
    }
    qsk_wakeup_dnn_start(d, env);
  }
  // One frame of posteriors of units a, b and c (sil and fil get the rest).
  int Frame(int e, float a, float b, float c = 0.0f, int is_end = 0) {
    const float rest = std::max(1e-6f, (1.0f - a - b - c) / 2);
    const float logp[5] = {std::log(rest), std::log(rest), std::log(a), std::log(b), std::log(c > 0 ? c : 1e-9f)};
    return qsk_wakeup_dnn_feed_frame(d, e, logp, 5, is_end);
  }
  float Conf(int word = 0) const { return d->wordlist->words[static_cast<size_t>(word)].conf; }
};

// Running mean over wsmooth = 2 frames with a ring of H = 4 slots: from the
// fifth frame on the ring wraps and the value leaving the window is read
// from a reused slot.
TEST(WakeupDnn, OneWordPositionIsTheSmoothedPosteriorAcrossTheRingWrap) {
  Backend be("wsmooth=2;wmax=3;expwords=[a];thresh_array=[2.0];");
  be.Start();
  ASSERT_EQ(be.d->hist, 4);
  const float post[] = {0.2f, 0.6f, 1.0f, 0.4f, 0.8f, 0.2f, 0.6f};
  const float want[] = {0.2f, 0.4f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(be.Frame(i + 1, post[i], 0), 0);
    EXPECT_NEAR(be.Conf(), want[i], 1e-5) << "frame " << i + 1;
  }
  EXPECT_FALSE(be.d->result.valid);
}

TEST(WakeupDnn, FiresAboveTheThresholdAndReportsTheFrame) {
  Backend be("wsmooth=2;wmax=3;expwords=[a];thresh_array=[0.75];major_array=[1];");
  be.Start();
  EXPECT_EQ(be.Frame(1, 0.2f, 0), 0);
  EXPECT_EQ(be.Frame(2, 0.6f, 0), 0);
  EXPECT_EQ(be.Frame(3, 1.0f, 0), 1);
  const qsk_wakeup_result &r = be.d->result;
  EXPECT_TRUE(r.valid);
  EXPECT_FALSE(r.boundary);
  EXPECT_EQ(std::string(r.word, static_cast<size_t>(r.word_len)), "a");
  EXPECT_EQ(r.major, 1);
  EXPECT_EQ(r.wakeup_frame, 3);
  EXPECT_EQ(r.right, 3);
  EXPECT_NEAR(r.confidence, 0.8f, 1e-5);
}

// Two positions, no smoothing (wsmooth 1), wmax 3: the first position keeps
// its peak while it is at most 3 frames old, then rescans the ring slots of
// frames e-3 .. e-1 (each slot j mod 4, which with one slot per scored frame
// hold the frames e-2 .. e).
TEST(WakeupDnn, EarlierPositionTakesItsMaximumFromTheWindowBack) {
  Backend be("wsmooth=1;wmax=3;expwords=[\"a b\"];thresh_array=[5];");
  be.Start();
  const float a[] = {0.9f, 0.1f, 0.5f, 0.1f, 0.1f, 0.1f, 0.1f};
  const float b[] = {0.1f, 0.1f, 0.1f, 0.9f, 0.9f, 0.9f, 0.9f};
  const float m0[] = {0.9f, 0.9f, 0.9f, 0.9f, 0.5f, 0.1f, 0.1f};
  for (int i = 0; i < 7; ++i) {
    be.Frame(i + 1, a[i], b[i]);
    EXPECT_NEAR(be.Conf(), std::sqrt(m0[i] * b[i]), 1e-5) << "frame " << i + 1;
  }
  EXPECT_EQ(be.d->scored, 7);
}

TEST(WakeupDnn, PositionWeightFollowsTheDefaultLine) {
  Backend be("use_penalty=1;expwords=[a];thresh_array=[5];");
  be.Start();
  for (int e = 1; e <= 35; ++e) {
    be.Frame(e, 1.0f, 0);
    const float want = e < 10 ? 1.0f : e < 30 ? 1.1f - 0.01f * e : 0.8f;
    EXPECT_NEAR(be.Conf(), want, 1e-5) << "frame " << e;
  }
}

TEST(WakeupDnn, AlternativesOfAPositionCompete) {
  Backend be("wsmooth=1;wmax=3;expwords=[\"a|c b\"];thresh_array=[0.5];");
  be.Start();
  ASSERT_EQ(be.d->wordlist->words[0].positions[0].alts.size(), 2u);
  be.Frame(1, 0.1f, 0.1f, 0.8f);
  EXPECT_EQ(be.Frame(2, 0.1f, 0.8f, 0.0f), 1);
  EXPECT_NEAR(be.d->result.confidence, 0.8f, 1e-5);
}

TEST(WakeupDnn, DynamicWordFiresOnlyAtTheEndOfInput) {
  Backend be("wsmooth=1;thresh=0.5;expwords=[b];");
  be.Start("words=a;thresh=0.5;dynamic=1");
  EXPECT_EQ(be.d->wordlist->words[0].dynamic, 1);
  EXPECT_EQ(be.Frame(1, 0.9f, 0), 0);
  EXPECT_EQ(be.Frame(2, 0.9f, 0), 0);
  EXPECT_FALSE(be.d->result.valid);
  // Its maximum was above the threshold, so the end of input qualifies it.
  EXPECT_EQ(be.Frame(3, 0.6f, 0, 0, 1), 1);
  EXPECT_TRUE(be.d->result.valid);
  EXPECT_NEAR(be.d->result.confidence, 0.6f, 1e-5);
}

TEST(WakeupDnn, OutputBoundaryModeFindsLeftAndRightBoundaries) {
  Backend be("wsmooth=1;wmax=3;use_output_boundary=1;expwords=[\"a b\"];thresh_array=[0.5];major_array=[1];");
  be.Start();
  EXPECT_EQ(be.Frame(1, 0.01f, 0.01f), 0);
  EXPECT_EQ(be.Frame(2, 0.9f, 0.01f), 0);  // a above 0.05: left boundary
  EXPECT_EQ(be.d->result.start, 2);
  EXPECT_EQ(be.Frame(3, 0.01f, 0.9f), 1);  // detection
  EXPECT_TRUE(be.d->result.boundary);
  EXPECT_EQ(be.d->result.end, 0);
  EXPECT_EQ(be.Frame(4, 0.01f, 0.5f), 0);  // b still up: no boundary, no new detection
  EXPECT_EQ(be.Frame(5, 0.01f, 0.000001f), 1);
  EXPECT_EQ(be.d->result.end, 5);
  EXPECT_EQ(be.d->result.right, 3);
}

TEST(WakeupDnn, OutputBoundaryAtTheEndOfInputIsTheLastFrame) {
  Backend be("wsmooth=1;wmax=3;use_output_boundary=1;expwords=[\"a b\"];thresh_array=[0.5];major_array=[1];");
  be.Start();
  be.Frame(1, 0.9f, 0.01f);
  EXPECT_EQ(be.Frame(2, 0.01f, 0.9f), 1);
  EXPECT_EQ(be.Frame(3, 0.01f, 0.9f), 0);
  EXPECT_EQ(be.Frame(4, 0.01f, 0.9f), 0);
  EXPECT_EQ(qsk_wakeup_dnn_end(be.d), 0);
  EXPECT_EQ(be.d->result.end, 4);
}

TEST(WakeupDnn, SkippedFramesAreNeitherScoredNorCounted) {
  Backend be("expwords=[a];thresh_array=[5];");
  be.Start();
  be.d->skip = 3;
  for (int e = 1; e <= 9; ++e) be.Frame(e, 0.5f, 0);
  EXPECT_EQ(be.d->scored, 6);
}

TEST(WakeupDnn, ShortNetworkOutputIsAScoringError) {
  Backend be("expwords=[a];");
  be.Start();
  const float logp[3] = {0, 0, 0};
  EXPECT_EQ(qsk_wakeup_dnn_feed_frame(be.d, 1, logp, 3, 0), -1);
}

TEST(WakeupDnn, NoWordListScoresNothing) {
  Backend be("");
  be.Start();
  EXPECT_EQ(qsk_wakeup_dnn_words(be.d), nullptr);
  EXPECT_EQ(be.Frame(1, 1.0f, 1.0f), 0);
  EXPECT_EQ(be.d->scored, 0);
}

// After long listening with much speech the false-reduce factor lowers the
// confidence, in progressive scoring; plain scoring has no duration penalty
// even when it is switched on.
TEST(WakeupDnn, DurationPenaltyAppliesTheFalseReduceFactorInProgressiveScoring) {
  const struct {
    const char *mode;
    float factor;
  } cases[] = {{"use_progressive_smooth=1;", 0.8f}, {"", 1.0f}};
  for (const auto &c : cases) {
    Backend be(std::string("wsmooth=1;use_duration_penalty=1;expwords=[a];thresh_array=[5];") + c.mode +
               "score_false_reduce_duration=10;score_false_reduce_nowakeup_duration=5;");
    be.Start();
    be.d->total_frames = be.d->total_frames_copy = 20;
    be.d->speech_frames = 6;
    be.Frame(1, 0.5f, 0);
    EXPECT_NEAR(be.Conf(), 0.5f * c.factor, 1e-5) << c.mode;
    be.d->speech_frames = 5;
    be.Frame(2, 0.5f, 0);
    EXPECT_NEAR(be.Conf(), 0.5f, 1e-5) << c.mode;
  }
}

TEST(WakeupDnnWordList, SplitsByLongestMatchWithAlternatives) {
  qsk_wakeup_dict dict;
  qsk_wakeup_dict_build(&dict, {"sil", "fil", "ni", "hao", "xiao", "abcdefg"});
  const std::vector<std::string> words = {"ni hao", "nihao", "ni|xiao hao", "ni zzz", "abcdefg", "hao"};
  qsk_wakeup_dnn_wordlist *l =
      qsk_wakeup_dnn_wordlist_new(&dict, words, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, nullptr, nullptr, 0);
  ASSERT_NE(l, nullptr);
  // The unmatchable word and the one made of a 7-byte text are left out;
  // the word after them is still built.
  ASSERT_EQ(l->word_count, 4);
  EXPECT_EQ(l->words[0].npos, 2);
  EXPECT_EQ(l->words[1].npos, 2);
  EXPECT_EQ(l->words[2].npos, 2);
  ASSERT_EQ(l->words[2].positions[0].alts.size(), 2u);
  EXPECT_EQ(l->words[2].positions[0].alts[1].unit, 4);
  EXPECT_EQ(l->words[3].text, "hao");
  EXPECT_FLOAT_EQ(l->words[3].thresh, 0.6f);
  EXPECT_TRUE(l->units[0].active && l->units[1].active);
  EXPECT_FALSE(l->units[5].active);
  ASSERT_EQ(qsk_wakeup_dnn_wordlist_alloc(l, 21, nullptr, nullptr), 0);
  EXPECT_EQ(l->units[2].raw.size(), 21u);
  qsk_wakeup_dnn_wordlist_delete(l);

  // The vprint kind keeps the matched beginning of a word.
  l = qsk_wakeup_vprint_wordlist_new(&dict, {"ni zzz", "ni|hao"}, {0.5f, 0.5f}, nullptr, 0);
  ASSERT_EQ(l->word_count, 2);
  EXPECT_EQ(l->words[0].npos, 1);
  EXPECT_EQ(l->words[1].npos, 1);
  qsk_wakeup_dnn_wordlist_delete(l);
}

TEST(WakeupDnnWordList, WordsFragmentHasFourDecimalsAndEscapedTexts) {
  qsk_wakeup_dict dict;
  qsk_wakeup_dict_build(&dict, {"sil", "fil", "a", "b", "\"q"});
  qsk_wakeup_dnn_wordlist *l = qsk_wakeup_dnn_wordlist_new(&dict, {"a", "b", "\"q"}, {0.6f, 0.55f, 1}, nullptr, nullptr, 0);
  ASSERT_EQ(qsk_wakeup_dnn_wordlist_alloc(l, 4, nullptr, nullptr), 0);
  EXPECT_EQ(l->words_json, "\"a\":0.6000,\"b\":0.5500,\"\\\"q\":1.0000");
  qsk_wakeup_dnn_wordlist_delete(l);
  EXPECT_EQ(qsk_wakeup_dnn_wordlist_alloc(nullptr, 4, nullptr, nullptr), -1);
}

struct EnvCase {
  const char *text;
  int rc;
  std::vector<std::string> words;
  std::vector<float> thresh;
  std::vector<int> majors;
};

TEST(WakeupEnv, ParsesTheSettingsText) {
  const EnvCase cases[] = {
      {"words=a,b,c", 0, {"a", "b", "c"}, {0.3f, 0.3f, 0.3f}, {0, 0, 0}},
      {"words=a,b;thresh=0.6", 0, {"a", "b"}, {0.6f, 0.3f}, {0, 0}},
      {"words=a,b,c;major=1,0,5", 0, {"a", "b", "c"}, {0.3f, 0.3f, 0.3f}, {1, 0, 1}},
      {"Words=a;;thresh=1", 0, {}, {}, {}},
      {"thresh=0.6;words=", -1, {}, {}, {}},
      {"words=x;major=", -1, {}, {}, {}},
  };
  for (const EnvCase &c : cases) {
    qsk_wakeup_env *env = qsk_wakeup_env_new();
    env->default_thresh = 0.3f;
    EXPECT_EQ(qsk_wakeup_env_parse(env, c.text, static_cast<int>(std::strlen(c.text))), c.rc) << c.text;
    EXPECT_EQ(env->word_list, c.words) << c.text;
    EXPECT_EQ(env->thresh_list, c.thresh) << c.text;
    EXPECT_EQ(env->major_list, c.majors) << c.text;
    qsk_wakeup_env_delete(env);
  }
}

TEST(WakeupEnv, ListsUsersDynamicAndSwitches) {
  qsk_wakeup_env *env = qsk_wakeup_env_new();
  std::string many = "words=";
  for (int i = 0; i < 200; ++i) many += (i ? "," : "") + std::to_string(i);
  ASSERT_EQ(qsk_wakeup_env_parse(env, many.data(), static_cast<int>(many.size())), 0);
  EXPECT_EQ(env->word_list.size(), 128u);
  qsk_wakeup_env_reset(env);

  const std::string t = "dynamic=1,1;words=a,b;words=c;user=tom;vprint=1;debug=1";
  ASSERT_EQ(qsk_wakeup_env_parse(env, t.data(), static_cast<int>(t.size())), 0);
  EXPECT_EQ(env->dynamic[0], 0);  // given before any word
  EXPECT_EQ(env->word_list, std::vector<std::string>{"c"});
  EXPECT_EQ(env->words_text, "a,b,c");
  EXPECT_EQ(env->user_name, "tom");
  EXPECT_EQ(env->user_id, 0);
  qsk_wakeup_env_reset(env);
  const std::string t2 = "words=a,b;dynamic=0,3;user=ann,7";
  ASSERT_EQ(qsk_wakeup_env_parse(env, t2.data(), static_cast<int>(t2.size())), 0);
  EXPECT_EQ(env->dynamic[1], 3);
  EXPECT_EQ(env->user_id, 7);
  // The switches stay until a text names them again.
  EXPECT_EQ(env->vprint, 1);
  EXPECT_EQ(env->debug, 1);
  qsk_wakeup_env_delete(env);
}

}  // namespace
