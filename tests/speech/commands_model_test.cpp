// The shipped spoken-command model as the board has it (scripts/board-prepare:
// the engine's JSON files, scripts and resource pack) heard through orlixcli,
// a new turn after each result as the camera runs them:
// command phrases spoken by espeak-ng voices, speeds and pitches that
// training never used, over sox noise, are detected as their command; other
// Mandarin and English speech over noise raises nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "qsk_test_util.h"
#include "qsk_vad_audio.h"

namespace {

// The camera's command table: command number, phrase as the engine reports
// it, the same read by the pinyin voice.
struct Phrase {
  int command;
  const char *word;
  const char *pinyin;
};
const Phrase kPhrases[] = {
    {0, "wo yao pai zhao", "wo3 yao4 pai1 zhao4"},   {0, "zhua pai zhao pian", "zhua1 pai1 zhao4 pian4"},
    {1, "wo yao lu xiang", "wo3 yao4 lu4 xiang4"},   {1, "zhua pai shi ping", "zhua1 pai1 shi4 ping2"},
    {2, "da kai ping mu", "da3 kai1 ping2 mu4"},     {3, "guan bi ping mu", "guan1 bi4 ping2 mu4"},
    {4, "da kai lu yin", "da3 kai1 lu4 yin1"},       {5, "guan bi lu yin", "guan1 bi4 lu4 yin1"},
    {6, "da kai re dian", "da3 kai1 re4 dian3"},     {7, "guan bi re dian", "guan1 bi4 re4 dian3"},
    {8, "da kai qian lu", "da3 kai1 qian2 lu4"},     {8, "xian shi qian lu", "xian3 shi4 qian2 lu4"},
    {9, "da kai hou lu", "da3 kai1 hou4 lu4"},       {9, "xian shi hou lu", "xian3 shi4 hou4 lu4"},
};

int CommandOf(const std::string &word) {
  for (const Phrase &p : kPhrases)
    if (word == p.word) return p.command;
  return -1;
}

class CommandModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new qsktest::TempDir;
    int rc = -1;
    const std::string board = *dir_ / "board";
    std::string out = qsktest::Run(std::string(CAM_SOURCE_DIR) + "/scripts/board-prepare '" + board + "' 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
    // The engine configuration's on-device paths under the board's root, as
    // the camera's board layer maps them (and no engine log).
    out = qsktest::Run("jq -c --arg root '" + board +
                           "' '(.luaPath, .native[\"cn.wakeup\"].resBinPath) |= $root + . | del(.prof)' '" + board +
                           "/usr/bin/cfg_native_wakeup.json' > '" + *dir_ / "cfg.json" + "'",
                       &rc);
    ASSERT_EQ(rc, 0) << out;
    // Pink and brown noise of sox, a minute each.
    for (const char *kind : {"pink", "brown"}) {
      qsktest::Run("sox -R -D -n -r 16000 -b 16 -c 1 -e signed-integer '" + *dir_ / kind + ".raw' synth 60 " + kind +
              "noise 2>&1",
          &rc);
      ASSERT_EQ(rc, 0);
      noise_.push_back(qsktest::ReadPcm(*dir_ / kind + ".raw"));
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    noise_.clear();
  }

  // 16 kHz speech of an espeak-ng voice.
  static std::vector<short> Say(const std::string &voice, int speed, int pitch, const std::string &text) {
    qsktest::TempDir d;
    int rc = -1;
    qsktest::Run("espeak-ng -v '" + voice + "' -s " + std::to_string(speed) + " -p " + std::to_string(pitch) + " -w '" +
            d / "s.wav" + "' '" + text + "' && sox -R -D -G '" + d / "s.wav" + "' -r 16000 -b 16 -c 1 -e signed-integer '" +
            d / "s.raw" + "'",
        &rc);
    EXPECT_EQ(rc, 0) << text;
    return qsktest::ReadPcm(d / "s.raw");
  }

  static double Rms(const std::vector<short> &pcm) {
    double e = 0;
    for (short s : pcm) e += double(s) * s;
    return pcm.empty() ? 0 : std::sqrt(e / pcm.size());
  }

  // speech with lead and tail seconds, over noise `kind` snr dB below it.
  static std::vector<short> OverNoise(const std::vector<short> &speech, double lead, double tail, int kind,
                                      double snr, size_t noise_at) {
    std::vector<short> out(static_cast<size_t>((lead + tail) * 16000) + speech.size());
    const std::vector<short> &n = noise_[kind];
    const double gain = Rms(speech) / std::pow(10.0, snr / 20) / Rms(n);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<short>(std::lround(n[(noise_at + i) % n.size()] * gain));
    qsktest::Mix(&out, speech, static_cast<size_t>(lead * 16000));
    return out;
  }

  // The wake-up results of one orlixcli turn over pcm, with the board's
  // engine configuration and start parameters: per result, the sample count
  // fed when it came and the word.
  struct Heard {
    size_t at;
    std::string word;
  };
  static std::vector<Heard> Hear(const std::vector<short> &pcm, const std::string &name) {
    const std::string raw = *dir_ / name;
    qsktest::WriteFile(raw, std::string(reinterpret_cast<const char *>(pcm.data()), pcm.size() * 2));
    const std::string board = *dir_ / "board";
    int rc = -1;
    const std::string out = qsktest::Run(std::string(ORLIXCLI) + " --turns '" + *dir_ / "cfg.json" + "' '" + board +
                                             "/usr/bin/param_native_wakeup.json' '" + raw + "' > '" + raw +
                                             ".out' 2>&1; echo $?",
                                         &rc);
    EXPECT_EQ(out, "0\n") << qsktest::ReadFile(raw + ".out");
    const std::string lines = qsktest::Run(
        "sed -n 's/^callback: .* fed=\\([0-9]*\\) data=\\(.*\\)$/{\"fed\":\\1,\"data\":\\2}/p' '" + raw +
            ".out' | jq -r 'select(.data.result.status == 1) | \"\\(.fed) \\(.data.result.wakeupWord)\"'",
        &rc);
    EXPECT_EQ(rc, 0);
    std::vector<Heard> heard;
    std::istringstream in(lines);
    size_t fed;
    std::string word;
    while (in >> fed && std::getline(in >> std::ws, word)) heard.push_back({fed / 2, word});
    return heard;
  }

  static qsktest::TempDir *dir_;
  static std::vector<std::vector<short>> noise_;
};

qsktest::TempDir *CommandModel::dir_ = nullptr;
std::vector<std::vector<short>> CommandModel::noise_;

// Two held-out renderings of every phrase, one after another in one turn:
// each is heard once, as its phrase's command (either phrase of a command
// counts), by the time 1.2 s have been fed after it.
TEST_F(CommandModel, HearsEveryCommandInHeldOutVoices) {
  struct Variant {
    const char *voice;
    int speed, pitch, noise;
    double snr;
  } const variants[] = {{"m7", 165, 45, 0, 15}, {"f5", 185, 60, 1, 12}};
  struct Placed {
    const Phrase *phrase;
    const char *voice;
    size_t end;
  };
  std::vector<short> all;
  std::vector<Placed> placed;
  for (const Phrase &p : kPhrases) {
    for (const Variant &v : variants) {
      const std::string voice = std::string("cmn-latn-pinyin+") + v.voice;
      const std::vector<short> speech = Say(voice, v.speed, v.pitch, p.pinyin);
      const std::vector<short> pcm = OverNoise(speech, 0.8, 1.2, v.noise, v.snr, 7919u * (placed.size() + 1));
      all.insert(all.end(), pcm.begin(), pcm.end());
      placed.push_back({&p, v.voice, all.size()});
    }
  }
  const std::vector<Heard> heard = Hear(all, "commands.raw");
  size_t next = 0, begin = 0;
  for (const Placed &u : placed) {
    std::vector<std::string> words;
    for (; next < heard.size() && heard[next].at <= u.end; ++next)
      if (heard[next].at > begin) words.push_back(heard[next].word);
    begin = u.end;
    ASSERT_FALSE(words.empty()) << u.phrase->pinyin << " by " << u.voice << ": not heard";
    EXPECT_EQ(words.size(), 1u) << u.phrase->pinyin << " by " << u.voice;
    EXPECT_EQ(CommandOf(words[0]), u.phrase->command) << u.phrase->pinyin << " by " << u.voice << " heard as " << words[0];
  }
}

// A few minutes of other speech (everyday Mandarin, also sentences that share
// syllables and halves of the commands, and English) and plain noise.
TEST_F(CommandModel, OtherSpeechAndNoiseRaiseNothing) {
  const char *mandarin[] = {
      "ni3 hao3 jin1 tian1 tian1 qi4 zhen1 hao3",       "da3 kai1 chuang1 hu4 tou4 tou4 qi4",
      "guan1 bi4 kong1 tiao2 ba5",                      "wo3 yao4 qu4 ji1 chang3",
      "qian2 mian4 lu4 kou3 you4 zhuan3",               "zhe4 shou3 ge1 de5 yin1 yue4 hen3 hao3 ting1",
      "xian4 zai4 ji3 dian3 le5",                       "ming2 tian1 zao3 shang4 ba1 dian3 chu1 fa1",
      "ta1 men5 zai4 pai1 dian4 ying3 ne5", "hou4 mian4 you3 yi2 liang4 jing3 che1",
      "bang1 wo3 da3 dian4 hua4 gei3 ba4 ba5",          "lu4 shang4 xiao3 xin1 man4 man4 kai1",
      "shou3 ji1 kuai4 mei2 dian4 le5",                 "zhe4 li3 bu4 neng2 ting2 che1",
  };
  const char *english[] = {
      "turn right after the bridge and then keep going straight",
      "the radio says there is an accident on the motorway",
      "can you find a parking space near the station",
      "we will arrive in about twenty minutes",
      "please record the football match tonight",
      "the screen is too bright at night",
  };
  const char *voices[] = {"m6", "f5", "klatt4", "m7"};
  std::vector<short> all;
  int n = 0;
  for (int round = 0; round < 3; ++round) {
    for (const char *text : mandarin) {
      const std::string voice = std::string("cmn-latn-pinyin+") + voices[(n + round) % 4];
      ++n;
      const std::vector<short> pcm =
          OverNoise(Say(voice, 150 + 15 * round, 40 + 8 * round, text), 0.3, 0.5, n % 2, 20 - 5 * round, 104729u * n);
      all.insert(all.end(), pcm.begin(), pcm.end());
    }
    for (const char *text : english) {
      const std::string voice = std::string("en+") + voices[(n + round) % 4];
      ++n;
      const std::vector<short> pcm =
          OverNoise(Say(voice, 160 + 10 * round, 50, text), 0.3, 0.5, n % 2, 20 - 5 * round, 104729u * n);
      all.insert(all.end(), pcm.begin(), pcm.end());
    }
  }
  for (int kind = 0; kind < 2; ++kind) {
    const std::vector<short> &noise = noise_[kind];
    for (size_t i = 0; i < 20u * 16000; ++i) all.push_back(static_cast<short>(noise[i] / 4));
  }
  ASSERT_GT(all.size(), 2u * 60 * 16000);
  const std::vector<Heard> heard = Hear(all, "others.raw");
  std::string list;
  for (const Heard &h : heard) list += " [" + h.word + " at " + std::to_string(h.at / 16000.0) + " s]";
  EXPECT_TRUE(heard.empty()) << "false alarms:" << list;
}

}  // namespace

// The training's worker pool outlives a worker that espeak-ng crashes: the
// worker starts again, fresh, at its job; a job that crashes it even from a
// fresh start is redone with each utterance in a process of its own; the
// results come in job order. An utterance that crashes even on its own
// reaches the job as an error it may handle (a block leaves the utterance
// out); a job that fails on it stops the run with the job's number.
TEST(CommandTraining, CrashedWorkerStartsAgainAtItsJob) {
  int rc = 0;
  const std::string out = qsktest::Run("/usr/bin/python3 '" + std::string(CAM_SOURCE_DIR) +
                                           "/tests/speech/corpus_workers_check.py' 2>&1",
                                       &rc);
  EXPECT_EQ(rc, 0) << out;
  for (const char* line : {"worker 2 of 3 ended by signal 11 in job 7 of 20; starting it again there",
                           "worker 1 of 3 ended by signal 11 in job 12 of 20, which it began from a fresh start; "
                           "redoing it with each utterance in a process of its own",
                           "results ok", "left out ok",
                           "error: worker 3 of 3 ended by exit status 1 in job 5 of 20, which it redid with each "
                           "utterance in a process of its own"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}
