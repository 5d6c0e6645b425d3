// Voiceprint engine through its plain interface: two synthetic speakers
// (espeak-ng voices shaped differently by sox) enrolled and verified with a
// small UBM, T matrix and PLDA that the numpy reference trains on their
// features; the reported scores against the same computation in numpy;
// enrolment limits, renaming, removal, the speaker file's round trip and
// the resource-pack form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qsk/api/spk_test.h"
#include "qsk/api/spk_train.h"
#include "qsk/vite/math/qsk_vector.h"
#include "qsk_test_util.h"

namespace {

// Captures standard output (the toolkit's log) until Text() or the end of
// the scope, so a failed assertion never leaves a capture open.
class Log {
 public:
  // Only one capture of standard output can run at a time in gtest, so a second Log may start only
  // after Text() or the destructor has ended the first.
  Log() { testing::internal::CaptureStdout(); }
  // Fetches the text only if Text() has not done so, because gtest must not be asked for a capture
  // that is no longer running.
  ~Log() {
    if (!done_) testing::internal::GetCapturedStdout();
  }
  // Ends the capture as well as returning it, so it can be called once per object and later output
  // goes to the terminal again. done_ is set first to keep the destructor from fetching a second
  // time.
  std::string Text() {
    done_ = true;
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool done_ = false;
};

// Used both for qsk_feat and in each engine configuration, so the reference features and the
// engine's own come from the same settings. The recipe passes it through a single-quoted printf
// format, so it must hold no percent sign, backslash or apostrophe.
const char kFrontEnd[] = "parm={TARGETKIND=MFCC_0;NUMCHANS=20;NUMCEPS=12;};\n";

// Audio, features and models made once in the build folder
// (qsktest::MakeOnce). sox runs without dither, so the same recipe always
// makes the same audio.
class VprintEngineTest : public testing::Test {
 protected:
  // Command prefix with the script path quoted for the shell; callers append the subcommand, train
  // or scores, and its arguments.
  static std::string Ref() { return "/usr/bin/python3 '" + std::string(CAM_SOURCE_DIR) + "/tests/speech/vprint_reference.py'"; }
  static std::string Folder() { return std::string(CAM_BINARY_DIR) + "/tests/speech/vprint_voices"; }
  static std::string Shared(const std::string &name) { return Folder() + "/" + name; }

  static void SetUpTestSuite() {
    // The position in this list gives the file number: the first three texts become a1 to a3 and
    // b1 to b3 for training and enrolment, the fourth becomes a4 and b4 and is heard only in
    // verification.
    const char *texts[] = {"take a photo now", "start the recording please", "the weather is fine today",
                           "open the camera and look"};
    std::string recipe;
    // Adds one shell pipeline to the recipe: synthesised speech turned into headerless 16 kHz mono
    // 16-bit samples. The text stands in single quotes and so must not contain an apostrophe;
    // shape follows the output name because sox expects its effects there.
    auto say = [&recipe](const std::string &voice, const std::string &text, const std::string &shape, const std::string &out) {
      recipe += "espeak-ng " + voice + " --stdout '" + text + "' | sox -D -t wav - -r 16000 -c 1 -b 16 -e signed -t raw " + out +
                ".raw " + shape + "\n";
    };
    // Both speakers say the same texts, so what tells a file of a from the same-numbered file of b
    // is the voice and its shaping, not the words.
    for (int i = 0; i < 4; ++i) {
      say("-v en+m3 -p 25 -s 150", texts[i], "bass +6", "a" + std::to_string(i + 1));
      say("-v en+f4 -p 80 -s 170", texts[i], "treble +8", "b" + std::to_string(i + 1));
    }
    say("-v en+m7 -p 50 -s 120", "one two three four", "pitch -300", "c1");
    say("-v en+m7 -p 50 -s 120", "five six seven eight", "pitch -300", "c2");
    say("-v en+f2 -p 60 -s 140", "nine ten eleven", "highpass 300", "c3");
    recipe += std::string("printf '") + kFrontEnd + "' > fe.cfg\n";
    // Turns each raw file into a feature file of the same base name, a1.raw into a1.htk. The loop
    // takes whatever raw files lie in the folder, which is why old ones have to be deleted before
    // the recipe runs.
    recipe += "for f in *.raw; do '" + std::string(CAM_BINARY_DIR) + "/speech/qsk_feat' --section parm fe.cfg $f ${f%.raw}.htk >/dev/null; done\n";
    recipe += Ref() + " train . 8 6 3 " + Groups() + " anti=c1.htk,c2.htk,c3.htk\n";
    // A shell comment that executes nothing; the hash in it changes the recipe's text whenever the
    // reference script changes.
    recipe += "# reference " +
              std::to_string(std::hash<std::string>()(qsktest::ReadFile(std::string(CAM_SOURCE_DIR) + "/tests/speech/vprint_reference.py"))) + "\n";
    std::string out;
    ASSERT_EQ(qsktest::MakeOnce(Folder(), "rm -f *.raw *.htk\n" + recipe, &out), 0) << out;
  }
  // Given to both the train and the scores command, so the reference works with the same enrolment
  // utterances that EnrolBoth feeds to the engine.
  static std::string Groups() { return "alice=a1.htk,a2.htk,a3.htk bob=b1.htk,b2.htk,b3.htk"; }

  // A folder of its own with the models and a configuration; extra keys
  // go into the voiceprint section.
  qsktest::TempDir dir;
  // Returns the path of the configuration it writes. The text of extra lands after the other keys
  // and plda_extra at the end of the plda block, and tests rely on a later key replacing an
  // earlier one, as with thresh=1e9 after thresh=-1e9. A second call rewrites models and
  // configuration but leaves the speaker file alone.
  std::string Configure(const std::string &extra = "", const std::string &plda_extra = "") {
    // Copies instead of pointing at the shared folder, so a test may move or delete its models
    // without disturbing the others.
    for (const char *f : {"ubm.txt", "t.txt", "plda.txt", "anti.txt"})
      qsktest::WriteFile(dir / f, qsktest::ReadFile(Shared(f)));
    // The threshold of -1e9 lets practically any score pass, so the best match is named however
    // low it is. max_enroll_num=2 is the limit that the enrolment tests run into, and anti_num=2
    // gives each speaker two anti-speakers.
    qsktest::WriteFile(dir / "vprint.cfg.r",
                       std::string(kFrontEnd) +
                           "ivector={ubm_fn=${pwd}/ubm.txt;t_fn=${pwd}/t.txt;};\n"
                           "use_plda=1;\n"
                           "plda={plda_score_type=MI;thresh=-1e9;plda_fn=${pwd}/plda.txt;" + plda_extra + "};\n"
                           "anti_ivct_fn=${pwd}/anti.txt;\nselect_anti_type=plda;\nanti_num=2;\nmax_enroll_num=2;\n" + extra);
    return dir / "vprint.cfg.r";
  }

  static std::string Pcm(const std::string &name) { return qsktest::ReadFile(Shared(name + ".raw")); }

  // Feeds one utterance in blocks of 3200 bytes; the end call's result.
  template <class Feed, class End>
  static int Utterance(spk_handle *h, const std::string &pcm, Feed feed, End end) {
    // The last block carries what is left: 7000 bytes go in as 3200, 3200 and 600. A full block is
    // 1600 samples, a tenth of a second. Empty audio skips the loop and makes just the end call.
    for (size_t i = 0; i < pcm.size(); i += 3200) {
      const int rc = feed(h, pcm.data() + i, static_cast<int>(std::min<size_t>(3200, pcm.size() - i)));
      // A refused block ends the utterance at once with the engine's code, and the end call is not
      // made.
      if (rc != 0) return rc;
    }
    return end(h);
  }
  static int Enrol(spk_handle *h, const std::string &pcm) { return Utterance(h, pcm, spk_train_feed, spk_train_feed_end); }
  static int Verify(spk_handle *h, const std::string &pcm) { return Utterance(h, pcm, spk_test_feed, spk_test_end); }

  // Enrols alice and bob from their first three utterances and saves.
  static void EnrolBoth(spk_handle *h) {
    // The first letter of the name selects the audio, so alice is enrolled from a1 to a3 and bob
    // from b1 to b3.
    for (const char *who : {"alice", "bob"}) {
      // A failed ASSERT leaves this helper but not the test that called it, which then carries on
      // with fewer speakers.
      ASSERT_EQ(spk_train_register(h, who, 3), 0) << who;
      for (int i = 1; i <= 3; ++i) ASSERT_EQ(Enrol(h, Pcm(std::string(1, who[0]) + std::to_string(i))), 0) << who << i;
      ASSERT_EQ(spk_train_end_register(h), 0) << who;
      ASSERT_EQ(spk_train_save_register_resource(h), 0) << who;
    }
  }

  // The verification result as the wake-up engine reads it: a zeroed
  // buffer; the bytes written are counted through a filled one.
  static std::string Result(spk_handle *h, int *flag, size_t *written) {
    // The first remaining '#' marks where the engine stopped writing: after "bob" it stands at
    // index 3. A terminating zero would count as a written byte, so comparing the count with the
    // name's length also shows that none is written.
    char buf[100];
    std::memset(buf, '#', sizeof buf);
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and cannot stand
    // in a function that returns a string.
    EXPECT_EQ(spk_test_result(h, "unused", buf, flag), 0);
    *written = std::string(buf, sizeof buf).find('#');
    return std::string(buf, *written);
  }

  // Reads the name:score pairs that follow head on the same line. With head "x ", the line "x
  // alice:1.5 bob:-2" gives alice 1.5 and bob -2. A missing head gives an empty map.
  static std::map<std::string, double> ScoresIn(const std::string &text, const std::string &head) {
    std::map<std::string, double> out;
    const size_t at = text.find(head);
    if (at == std::string::npos) return out;
    // The length runs from the end of head to the line's end. Without a newline it becomes a huge
    // number, which substr cuts to the rest of the text.
    std::istringstream in(text.substr(at + head.size(), text.find('\n', at) - at - head.size()));
    // Each item is split at its last colon, so a name may itself contain one; a score that is not
    // a number makes std::stod throw.
    std::string item;
    while (in >> item) out[item.substr(0, item.rfind(':'))] = std::stod(item.substr(item.rfind(':') + 1));
    return out;
  }
};

// Owns an engine handle together with the function that frees it, which differs between training
// and testing. It must not be copied, as both copies would free the same handle.
struct Handle {
  spk_handle *h;
  void (*del)(spk_handle *);
  // Also runs when the engine could not be made and h is null; both delete functions are called
  // with null in the interface test below.
  ~Handle() { del(h); }
  operator spk_handle *() const { return h; }
};

TEST_F(VprintEngineTest, EnrolledSpeakersAreVerifiedWithTheReferenceScores) {
  const std::string cfg = Configure();
  {
    Log capture1;
    Handle t{spk_train_new(cfg.c_str(), 0), spk_train_delete};
    ASSERT_NE(t.h, nullptr);
    EnrolBoth(t);
    const std::string log = capture1.Text();
    EXPECT_NE(log.find("anti score: anti"), std::string::npos) << log;
  }
  // The file: both speakers with two anti-speakers each, read back whole.
  const std::string file = qsktest::ReadFile(dir / "train_ivct.txt");
  // Searching backwards from position 0 makes this a test for a prefix. The numbers after the name
  // are the kind (2, registered), the sample count and the adapt count.
  EXPECT_EQ(file.rfind("ivct_dim\t6\n<name>\talice\t2\t3\t3\n", 0), 0u) << file;
  int records = 0;
  // Two speakers with two anti-speakers each make 2 * (1 + 2) = 6 records.
  for (size_t at = file.find("<name>"); at != std::string::npos; at = file.find("<name>", at + 1)) ++records;
  EXPECT_EQ(records, 6);
  EXPECT_NE(file.find("<name>\tbob\t2\t3\t3\n"), std::string::npos);

  // A separate verification engine that knows the speakers only through the file the enrolment
  // engine saved beside the configuration.
  Handle v{spk_test_new(cfg.c_str(), 0), spk_test_delete};
  ASSERT_NE(v.h, nullptr);
  EXPECT_EQ(v.h->cfg->register_count, 2);
  for (const char *who : {"alice", "bob"}) {
    const std::string test = std::string(1, who[0]) + "4";
    Log capture2;
    ASSERT_EQ(Verify(v, Pcm(test)), 0);
    const std::string log = capture2.Text();
    // A start value that is neither 0 nor 1, so the check below can pass only if the call stored a
    // result.
    int flag = 7;
    size_t written = 0;
    EXPECT_EQ(Result(v, &flag, &written), who);
    EXPECT_EQ(written, std::strlen(who));
    EXPECT_EQ(flag, 1);
    // The engine's scores are numpy's for the same features and models.
    const auto got = ScoresIn(log, "score enroll: ");
    // sed puts "x " before the reference's output so that ScoresIn has a head to look for.
    const auto want = ScoresIn(qsktest::Run(Ref() + " scores '" + Folder() + "' '" + Shared(test + ".htk") + "' " + Groups() + " | sed 's/^/x /'"), "x ");
    ASSERT_EQ(got.size(), 2u) << log;
    // The tolerance is 0.2 percent of the score plus 0.05, so a score of 10 may differ by 0.07;
    // the fixed part keeps scores near zero from needing an almost exact match.
    for (const auto &[name, score] : want) EXPECT_NEAR(got.at(name), score, 2e-3 * std::fabs(score) + 0.05) << who << " vs " << name;
    // The same engine takes the next speaker's utterance, so the finished one is cleared first.
    spk_test_reset(v);
  }

  // Above every score: nobody, and the flag says so.
  spk_test_delete(v.h);
  // Replaces only the threshold; the speaker file from the enrolment stays in the folder and is
  // read again by the new engine.
  Configure("", "thresh=1e9;");
  v.h = spk_test_new(cfg.c_str(), 0);
  ASSERT_NE(v.h, nullptr);
  ASSERT_EQ(Verify(v, Pcm("a4")), 0);
  int flag = 7;
  size_t written = 0;
  EXPECT_EQ(Result(v, &flag, &written), "others");
  EXPECT_EQ(flag, 0);
}

TEST_F(VprintEngineTest, EnrolmentLimitsAndNames) {
  const std::string cfg = Configure();
  Log capture3;
  Handle t{spk_train_new(cfg.c_str(), 0), spk_train_delete};
  ASSERT_NE(t.h, nullptr);
  EXPECT_EQ(spk_train_feed(t, Pcm("a1").data(), 3200), -1);  // nobody open
  EXPECT_EQ(spk_train_end_register(t), -1);
  // A name has to be a single plain token, because the speaker file separates its fields by white
  // space.
  for (const char *bad : {"", "al ice", "al\tice", "a\nb", "\"q\""}) EXPECT_EQ(spk_train_register(t, bad, 3), -1) << bad;
  EXPECT_EQ(spk_train_register(t, nullptr, 3), -1);
  EXPECT_EQ(spk_train_register(t, "alice", 0), -1);
  ASSERT_EQ(spk_train_register(t, "alice", 2), 0);
  ASSERT_EQ(Enrol(t, Pcm("a1")), 0);
  // The refused close leaves the enrolment open with its one sample, so a2 can still complete it.
  EXPECT_EQ(spk_train_end_register(t), -1);  // one sample short
  ASSERT_EQ(Enrol(t, Pcm("a2")), 0);
  // The surplus utterance is refused without harming the two already taken, and the close that
  // follows succeeds.
  EXPECT_EQ(Enrol(t, Pcm("a3")), -1);  // beyond the count
  ASSERT_EQ(spk_train_end_register(t), 0);
  // Registering has its own codes: 3 for a name that is already enrolled, 2 further down for a
  // full list, and -1 for bad arguments.
  EXPECT_EQ(spk_train_register(t, "alice", 2), 3);
  ASSERT_EQ(spk_train_register(t, "alicea", 1), 0);  // a longer name is another speaker
  ASSERT_EQ(Enrol(t, Pcm("a3")), 0);
  ASSERT_EQ(spk_train_end_register(t), 0);
  const std::string log = capture3.Text();
  EXPECT_NE(log.find("end_register::register wav is not enough.cur_train_wav_num=1,ivct size=2"), std::string::npos);
  EXPECT_NE(log.find("register wav is enough.m_cur_enroll_wav_num=2,size=2"), std::string::npos);
  Log capture4;
  EXPECT_EQ(spk_train_register(t, "carol", 1), 2);
  EXPECT_NE(capture4.Text().find("resgister speaker is full,max_enroll_num=2"), std::string::npos);
  // A renamed enrolment skips those checks; they are made when it closes.
  for (const char *name : {"carol", "alice"}) {
    // carol is a new name while two speakers are registered, alice is one of those two. Opening
    // and feeding succeed for both, and only the close refuses them.
    ASSERT_EQ(spk_train_change_speaker(t, name, 1), 0);
    ASSERT_EQ(Enrol(t, Pcm("b1")), 0);
    EXPECT_EQ(spk_train_end_register(t), -1) << name;
  }
  EXPECT_EQ(t.h->cfg->register_count, 2);
}

TEST_F(VprintEngineTest, RenameRemoveAndTheFilesRoundTrip) {
  const std::string cfg = Configure();
  Log capture5;
  Handle t{spk_train_new(cfg.c_str(), 0), spk_train_delete};
  ASSERT_NE(t.h, nullptr);
  EnrolBoth(t);
  const std::string both = qsktest::ReadFile(dir / "train_ivct.txt");
  // Renaming the open enrolment keeps nothing of the old name.
  ASSERT_EQ(spk_train_register(t, "carol", 2), 2);
  // The list was full, as the 2 just above shows; removing bob frees the place carol then takes.
  ASSERT_EQ(spk_train_unregister(t, "bob"), 0);
  ASSERT_EQ(spk_train_register(t, "carol", 2), 0);
  ASSERT_EQ(Enrol(t, Pcm("b1")), 0);
  // carol's sample from b1 is dropped with her name: the new enrolment is complete after b2 alone,
  // and dave's record below shows one sample.
  EXPECT_EQ(spk_train_change_speaker(t, "dave", 1), 0);
  // A refused rename leaves the open enrolment as it was, so b2 still goes to dave.
  EXPECT_EQ(spk_train_change_speaker(t, "da ve", 1), -1);
  ASSERT_EQ(Enrol(t, Pcm("b2")), 0);
  ASSERT_EQ(spk_train_end_register(t), 0);
  ASSERT_EQ(spk_train_save_register_resource(t), 0);
  std::string file = qsktest::ReadFile(dir / "train_ivct.txt");
  EXPECT_EQ(file.find("carol"), std::string::npos);
  EXPECT_EQ(file.find("bob"), std::string::npos);
  EXPECT_NE(file.find("<name>\tdave\t2\t1\t1\n"), std::string::npos);
  // Only whole names are removed.
  for (const char *other : {"alic", "alicex", "dav", "Dave", ""}) EXPECT_EQ(spk_train_unregister(t, other), -1) << other;
  EXPECT_EQ(spk_train_unregister(t, nullptr), -1);
  EXPECT_EQ(qsktest::ReadFile(dir / "train_ivct.txt"), file);
  ASSERT_EQ(spk_train_unregister(t, "dave"), 0);
  // Removal rewrites the speaker file by itself; no save call comes between it and this read.
  file = qsktest::ReadFile(dir / "train_ivct.txt");
  EXPECT_EQ(file.find("dave"), std::string::npos);
  EXPECT_NE(file.find("alice"), std::string::npos);
  // Ends this capture so that capture6 can start further down.
  capture5.Text();

  // What a new engine reads it writes again, byte for byte, except that
  // anti-speakers taken from the pool (kind 1) come back as read from the
  // file (kind 3).
  std::string reread = both;
  for (size_t at = reread.find("<name>\tanti"); at != std::string::npos; at = reread.find("<name>\tanti", at + 1)) {
    // The 7 skips "<name>" and its tab, so the next tab ends the name and the character after it
    // is the kind. One digit replaces another, so all other bytes keep their place.
    const size_t kind = reread.find('\t', at + 7) + 1;
    ASSERT_EQ(reread[kind], '1');
    reread[kind] = '3';
  }
  // The first pass starts from kind 1, the second from kind 3, and both must save the same text,
  // which shows that the rewritten form no longer changes.
  for (const std::string &before : {both, reread}) {
    qsktest::WriteFile(dir / "train_ivct.txt", before);
    Handle again{spk_train_new(cfg.c_str(), 0), spk_train_delete};
    ASSERT_NE(again.h, nullptr);
    EXPECT_EQ(again.h->cfg->register_count, 2);
    ASSERT_EQ(spk_train_save_register_resource(again), 0);
    EXPECT_EQ(qsktest::ReadFile(dir / "train_ivct.txt"), reread);
  }
  // Counts exactly one matching file, so saving leaves no temporary or set-aside copy behind.
  EXPECT_EQ(qsktest::Run("ls '" + dir.path() + "' | grep -c train_ivct"), "1\n");

  // A damaged file registers nobody and is set aside, not overwritten.
  const std::string damaged = both.substr(0, both.find("<name>\tbob")) + "<name>\tbob\t2\t3\t3\n1 2 x\n";
  qsktest::WriteFile(dir / "train_ivct.txt", damaged);
  Log capture6;
  Handle fresh{spk_train_new(cfg.c_str(), 0), spk_train_delete};
  EXPECT_NE(capture6.Text().find("train ivctor resource is empty or load train ivector failed."),
            std::string::npos);
  ASSERT_NE(fresh.h, nullptr);
  EXPECT_EQ(fresh.h->cfg->register_count, 0);
  EXPECT_EQ(qsktest::ReadFile(dir / "train_ivct.txt.bad"), damaged);
}

TEST_F(VprintEngineTest, PackFormReadsItsItemsAndTheSpeakerFileBesideIt) {
  Configure();
  Log capture7;
  {
    Handle t{spk_train_new((dir / "vprint.cfg.r").c_str(), 0), spk_train_delete};
    ASSERT_NE(t.h, nullptr);
    EnrolBoth(t);
  }
  int rc;
  // Afterwards pk holds just the pack and the speaker file; the loose models and the configuration
  // have moved to src, out of the pack's folder.
  qsktest::Run("mkdir -p '" + (dir / "src") + "' && cd '" + dir.path() + "' && mv ubm.txt t.txt plda.txt anti.txt vprint.cfg.r src/ && mkdir pk && " +
                   qsktest::PackTool() + " write2 src pk/vprint.bin && cp train_ivct.txt pk/",
               &rc);
  ASSERT_EQ(rc, 0);
  // The second argument 1 asks for a resource pack where 0 means a plain configuration file.
  Handle v{spk_test_new((dir / "pk/vprint.bin").c_str(), 1), spk_test_delete};
  ASSERT_NE(v.h, nullptr);
  EXPECT_EQ(v.h->cfg->register_count, 2);
  ASSERT_EQ(Verify(v, Pcm("b4")), 0);
  int flag = 0;
  size_t written = 0;
  EXPECT_EQ(Result(v, &flag, &written), "bob");

  // Two packs that cannot be opened: a plain text file, and further down a pack without
  // vprint.cfg.r. Both give a null handle and a message in the log.
  EXPECT_EQ(spk_test_new((dir / "src/ubm.txt").c_str(), 1), nullptr);
  qsktest::Run("cd '" + dir.path() + "' && rm src/vprint.cfg.r && " + qsktest::PackTool() + " write2 src pk/other.bin", &rc);
  EXPECT_EQ(spk_train_new((dir / "pk/other.bin").c_str(), 1), nullptr);
  const std::string log = capture7.Text();
  EXPECT_NE(log.find("read rbin file"), std::string::npos);
  EXPECT_NE(log.find("./vprint.cfg.r not found in"), std::string::npos);
  EXPECT_NE(log.find("invalid config file."), std::string::npos);
}

TEST_F(VprintEngineTest, WithoutPldaVerificationNamesNobody) {
  Configure();
  // Overwrites the configuration with one that has the extractor but neither PLDA nor
  // anti-speakers. Verification still succeeds, yet it writes no bytes.
  qsktest::WriteFile(dir / "vprint.cfg.r", std::string(kFrontEnd) + "ivector={ubm_fn=${pwd}/ubm.txt;t_fn=${pwd}/t.txt;};\n");
  Handle v{spk_test_new((dir / "vprint.cfg.r").c_str(), 0), spk_test_delete};
  ASSERT_NE(v.h, nullptr);
  ASSERT_EQ(Verify(v, Pcm("a4")), 0);
  int flag = 5;
  size_t written = 9;
  EXPECT_EQ(Result(v, &flag, &written), "");
  EXPECT_EQ(written, 0u);
}

TEST_F(VprintEngineTest, CosineRanksThePoolAndTheStartIndexSkipsTheNearest) {
  // The test reads the pool itself and keeps it through all passes, to work out the expected
  // ranking apart from the engine.
  qsk_queue pool{};
  {
    qsk_source src;
    ASSERT_EQ(qsk_source_init_file(&src, Shared("anti.txt").c_str()), 0);
    ASSERT_EQ(qsk_source_read_anti(&pool, &src), 0);
    qsk_source_clean_file(&src);
  }
  ASSERT_EQ(pool.length, 3);
  // With three in the pool and anti_num=2, start 1 leaves ranks 1 and 2, start 2 leaves only rank
  // 2, and start 5 lies past the end and leaves none. Rank 0 is the most similar.
  struct Case {
    int start;
    size_t attached;
  } cases[] = {{1, 2}, {2, 1}, {5, 0}};
  for (const Case &c : cases) {
    const std::string cfg = Configure("select_anti_type=IVCT_COS;\nstart_anti_index=" + std::to_string(c.start) + ";\n");
    // Every pass must begin without registered speakers, or alice would be refused as already
    // enrolled.
    std::remove((dir / "train_ivct.txt").c_str());
    Log log;
    Handle t{spk_train_new(cfg.c_str(), 0), spk_train_delete};
    ASSERT_NE(t.h, nullptr);
    ASSERT_EQ(spk_train_register(t, "alice", 1), 0);
    ASSERT_EQ(Enrol(t, Pcm("a1")), 0);
    ASSERT_EQ(spk_train_end_register(t), 0);
    const std::string text = log.Text();
    // The pool ranked by cosine to the new mean, most similar first.
    const qsk_vprint_register *r = qsk_register_of_q(t.h->cfg->registers.head);
    std::vector<std::pair<double, std::string>> ranked;
    for (qsk_queue_node *q = pool.head; q; q = q->next) {
      const speaker_node *n = qsk_speaker_of_q(q);
      // The cosine is negated because sort puts the smallest first: 0.9 becomes -0.9 and comes
      // before -0.2.
      ranked.emplace_back(-qsk_vector_cos_dis(n->mean, r->speaker->mean), n->name->data);
    }
    std::sort(ranked.begin(), ranked.end());
    ASSERT_EQ(static_cast<size_t>(r->anti_count), c.attached) << c.start;
    for (size_t i = 0; i < c.attached; ++i) EXPECT_EQ(std::string(r->antis[i]->name->data), ranked[c.start + i].second) << c.start;
    EXPECT_EQ(text.find("start_anti_index is too large") != std::string::npos, c.start > 3) << text;
  }
  qsk_delete_ivct_queue(&pool);
}

TEST_F(VprintEngineTest, ToolEnrolsVerifiesAndRemoves) {
  const std::string tool = std::string(CAM_BINARY_DIR) + "/speech/qsk_vprint '" + Configure() + "' ";
  // Runs the tool, checks its exit code and returns the last output line, which skips the log
  // printed ahead of the answer. Each run is a new process, so enrolments pass from one to the
  // next through the speaker file.
  auto run = [&tool](const std::string &args, int want) {
    int rc = -1;
    const std::string out = qsktest::Run(tool + args + " 2>&1", &rc);
    EXPECT_EQ(rc, want) << args << "\n" << out;
    // Starting two from the end steps over the final newline: in "log\nbob\n" the search begins at
    // index 6 and finds the newline at 3, which leaves "bob\n". With a single line nothing is
    // found and the whole output is returned.
    const size_t last = out.find_last_of('\n', out.size() - 2);
    return out.substr(last == std::string::npos ? 0 : last + 1);
  };
  run("enrol alice '" + Shared("a1.raw") + "' '" + Shared("a2.raw") + "' '" + Shared("a3.raw") + "'", 0);
  run("enrol bob '" + Shared("b1.raw") + "' '" + Shared("b2.raw") + "' '" + Shared("b3.raw") + "'", 0);
  EXPECT_EQ(run("verify '" + Shared("b4.raw") + "'", 0), "bob\n");
  EXPECT_EQ(run("verify '" + Shared("a4.raw") + "'", 0), "alice\n");
  // Code 4 stands for a refused operation: a name already enrolled, an invalid name, a missing
  // audio file, or a removal of somebody unknown.
  run("enrol alice '" + Shared("a1.raw") + "'", 4);
  run("enrol 'a b' '" + Shared("a1.raw") + "'", 4);
  run("enrol carol '" + (dir / "none.raw") + "'", 4);
  run("remove bob", 0);
  run("remove bob", 4);
  // With bob gone the tool still succeeds on his voice but must not print his name.
  EXPECT_NE(run("verify '" + Shared("b4.raw") + "'", 0), "bob\n");
  run("verify", 1);
  int rc;
  // A configuration that does not exist ends with code 2, apart from the 1 for a missing argument
  // and the 4 for a refused operation.
  qsktest::Run(std::string(CAM_BINARY_DIR) + "/speech/qsk_vprint '" + (dir / "none.cfg") + "' remove bob >/dev/null 2>&1", &rc);
  EXPECT_EQ(rc, 2);
}

TEST(VprintInterfaceTest, NullHandlesGiveFixedResults) {
  char name[8] = {0};
  int flag = 3;
  EXPECT_EQ(spk_train_register(nullptr, "a", 1), -1);
  EXPECT_EQ(spk_train_feed(nullptr, "ab", 2), -1);
  EXPECT_EQ(spk_train_feed_end(nullptr), -1);
  EXPECT_EQ(spk_train_end_register(nullptr), -1);
  // Saving without a handle counts as success, unlike the other calls here that return a code.
  EXPECT_EQ(spk_train_save_register_resource(nullptr), 0);
  EXPECT_EQ(spk_train_unregister(nullptr, "a"), -1);
  EXPECT_EQ(spk_train_change_speaker(nullptr, "a", 1), -1);
  EXPECT_EQ(spk_test_feed(nullptr, "ab", 2), -1);
  EXPECT_EQ(spk_test_end(nullptr), -1);
  EXPECT_EQ(spk_test_result(nullptr, "", name, &flag), -1);
  // A failed result call leaves the caller's flag untouched.
  EXPECT_EQ(flag, 3);
  spk_train_reset(nullptr);
  spk_test_reset(nullptr);
  spk_train_delete(nullptr);
  spk_test_delete(nullptr);
  // No wake-up engine has filled in its side yet.
  EXPECT_EQ(spk_train_new2(nullptr), nullptr);
  EXPECT_EQ(spk_test_new2(nullptr), nullptr);
}

}  // namespace
