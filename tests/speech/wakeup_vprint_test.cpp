// The wake-word engine's voiceprint stage end to end: synthetic speakers
// (espeak-ng voices shaped differently by sox) each say a phrase that runs
// straight into the tone model's wake word; the engine cuts the utterance
// around the word, enrols one speaker from three wake-ups and then names
// her at a fourth wake-up while another voice is refused. The UBM, T matrix
// and PLDA are made by the numpy reference from the same kind of audio.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qsk/wakeup/api_wakeup.h"
#include "wakeup_fixture.h"

namespace {

using wakeuptest::TonePack;

struct VprintReport {
  int status;
  std::string json;
  int audio_len;
};

int Collect(void *user, int status, const char *json, int len, const void *audio, int audio_len) {
  static_cast<std::vector<VprintReport> *>(user)->push_back({status, std::string(json, static_cast<size_t>(len - 1)),
                                                       audio ? audio_len : -1});
  return 0;
}

class WakeupVprintTest : public testing::Test {
 protected:
  static std::string Folder() { return std::string(CAM_BINARY_DIR) + "/tests/speech/wakeup_vprint_voices"; }
  static std::string Shared(const std::string &name) { return Folder() + "/" + name; }

  static void SetUpTestSuite() {
    const std::string tool = "/usr/bin/python3 '" + wakeuptest::ToneTool() + "'";
    std::string recipe = tool + " --wav lead.wav sil:0.5\n" + tool + " --wav word.wav do,mi,so,sil:1.0\n";
    // Half a second of silence, the phrase, the wake word, a second of
    // silence: one utterance for the VAD.
    auto say = [&recipe](const std::string &voice, const std::string &text, const std::string &shape,
                         const std::string &out) {
      recipe += "espeak-ng " + voice + " --stdout '" + text + "' | sox -D -t wav - -r 16000 -c 1 -b 16 -e signed " +
                out + ".wav " + shape + "\nsox -D lead.wav " + out + ".wav word.wav -t raw " + out + ".raw\n";
    };
    const char *texts[] = {"open the camera", "take a photo", "start recording", "look ahead now"};
    for (int i = 0; i < 4; ++i) {
      say("-v en+m3 -p 25 -s 150", texts[i], "bass +6", "a" + std::to_string(i + 1));
      say("-v en+f4 -p 80 -s 170", texts[i], "treble +8", "b" + std::to_string(i + 1));
    }
    say("-v en+m7 -p 50 -s 120", "one two three", "pitch -300", "c1");
    say("-v en+m7 -p 50 -s 120", "five six seven", "pitch -300", "c2");
    say("-v en+f2 -p 60 -s 140", "nine ten eleven", "highpass 300", "c3");
    recipe += std::string("printf '") + kFrontEnd + "\\n' > fe.cfg\n";
    recipe += "for f in *.raw; do '" + std::string(CAM_BINARY_DIR) +
              "/speech/qsk_feat' --section parm fe.cfg $f ${f%.raw}.htk >/dev/null; done\n";
    recipe += "/usr/bin/python3 '" + std::string(CAM_SOURCE_DIR) +
              "/tests/speech/vprint_reference.py' train . 8 6 3 alice=a1.htk,a2.htk,a3.htk bob=b1.htk,b2.htk,b3.htk "
              "anti=c1.htk,c2.htk,c3.htk\n";
    std::string out;
    ASSERT_EQ(qsktest::MakeOnce(Folder(), "rm -f *.raw *.htk\n" + recipe, &out), 0) << out;
  }

  static constexpr const char *kFrontEnd = "parm={TARGETKIND=MFCC_0;NUMCHANS=20;NUMCEPS=12;};";

  // The tone pack with the voiceprint in the given mode (0 enrolment, 1
  // verification). The segment reaches 2.4 s back from the word's end, so it
  // holds the phrase; the PLDA threshold sits between the scores of one
  // voice and of two (about -1e3 and -2e4 with these small models).
  static TonePack Pack(int doing_type) {
    const std::string vprint = std::string("vprint={") + kFrontEnd +
                               "ivector={ubm_fn=${pwd}/ubm.txt;t_fn=${pwd}/t.txt;};use_plda=1;"
                               "plda={plda_score_type=MI;thresh=-5000;plda_fn=${pwd}/plda.txt;};"
                               "anti_ivct_fn=${pwd}/anti.txt;select_anti_type=plda;anti_num=2;doing_type=" +
                               std::to_string(doing_type) + ";};";
    return TonePack("s/use_vad=1;/use_vad=1;use_vprint=1;/;s|thresh=0.5;|thresh=0.5;use_output_boundary=1;"
                    "right_boundary_thresh=0.001;min_left_boundary=2.4;max_left_boundary=3.0;" + vprint + "|",
                    {Shared("ubm.txt"), Shared("t.txt"), Shared("plda.txt"), Shared("anti.txt")});
  }

  using Handle = std::unique_ptr<wakeup, void (*)(wakeup *)>;
  static Handle Open(const TonePack &pack, std::vector<VprintReport> *reports) {
    Handle w(wakeup_new(pack.Path().c_str(), nullptr), wakeup_delete);
    if (w) wakeup_register_vprint_handler(w.get(), reports, Collect);
    return w;
  }

  static std::string Pcm(const std::string &name) { return qsktest::ReadFile(Shared(name + ".raw")); }

  static void Feed(wakeup *w, const std::string &pcm) {
    for (size_t at = 0; at < pcm.size(); at += 3200)
      wakeup_feed(w, pcm.data() + at, static_cast<int>(std::min<size_t>(3200, pcm.size() - at)));
  }

  // "[status, speaker, registered]" of a status-2 text, by jq.
  static std::string Fields(const std::string &json) {
    return qsktest::Run("printf '%s' '" + json + "' | jq -c '[.status,.wakeupWord,.speaker,.registered]'");
  }
};

TEST_F(WakeupVprintTest, EnrolledSpeakerIsNamedAndAnotherVoiceRefused) {
  TonePack enrol = Pack(0);
  std::vector<VprintReport> reports;
  Handle w = Open(enrol, &reports);
  ASSERT_NE(w, nullptr);
  wakeup_reset(w.get());
  const std::string env = "vprint=1;user=alice,3";
  ASSERT_EQ(wakeup_vprint_train_start(w.get(), env.data(), static_cast<int>(env.size())), 0);
  Feed(w.get(), Pcm("a1") + Pcm("a2") + Pcm("a3"));
  wakeup_end(w.get());
  std::vector<int> segments;
  for (const VprintReport &r : reports)
    if (r.status == 2) segments.push_back(r.audio_len);
  ASSERT_EQ(segments.size(), 3u);
  for (int bytes : segments) EXPECT_GT(bytes, 2 * 32000) << "the segment holds the phrase and the word";
  EXPECT_EQ(wakeup_vprint_train_end(w.get()), 0);
  w.reset();
  const std::string file = qsktest::ReadFile(enrol.dir / "train_ivct.txt");
  EXPECT_NE(file.find("<name>\talice\t2\t3\t3\n"), std::string::npos) << file;

  TonePack verify = Pack(1);
  qsktest::WriteFile(verify.dir / "train_ivct.txt", file);
  w = Open(verify, &reports);
  ASSERT_NE(w, nullptr);
  const struct {
    const char *who;
    const char *fields;
  } cases[] = {{"a4", "[2,\"do mi so\",\"alice\",1]\n"}, {"b4", "[2,\"do mi so\",\"others\",0]\n"}};
  for (const auto &c : cases) {
    reports.clear();
    wakeup_reset(w.get());
    char on[] = "vprint=1";
    wakeup_test_start(w.get(), on, static_cast<int>(sizeof on - 1));
    Feed(w.get(), Pcm(c.who));
    wakeup_end(w.get());
    ASSERT_GE(reports.size(), 2u) << c.who;
    EXPECT_EQ(reports[0].status, 1) << reports[0].json;
    EXPECT_EQ(Fields(reports[1].json), c.fields) << reports[1].json;
    EXPECT_GT(reports[1].audio_len, 0);
  }
}

}  // namespace
