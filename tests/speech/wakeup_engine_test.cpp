// The wake-word engine through its flat interface: the tone model's pack
// made by tools/tonepack (real front end, network, VAD and back end), the
// block splitter and the turn's reports with a scripted back end, and the
// configuration's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qsk/wakeup/api_wakeup.h"
#include "qsk/wakeup/qsk_wakeup_dnn.h"
#include "wakeup_fixture.h"

namespace {

using wakeuptest::TonePack;

// Keeps one handler call for checks after the engine has returned. Collect appends it during a
// feed or an end, Engine holds the list across turns, and the tests then compare status, text and
// length. len is stored as delivered, not taken from json, because the tests expect it to be one
// more than the text's size: it counts the terminating NUL.
struct Report {
  int status;
  std::string json;
  int len;
};

// user must be the vector registered beside this function. The text is copied into a std::string,
// so a report does not depend on the engine's buffer after the call.
int Collect(void *user, int status, const char *json, int len) {
  static_cast<std::vector<Report> *>(user)->push_back({status, std::string(json), len});
  return 0;
}

// Owns the handle and the list its handler writes to. The engine holds the address of reports, so
// an Engine must stay where it was built and not be copied or moved.
struct Engine {
  wakeup *w = nullptr;
  std::vector<Report> reports;
  explicit Engine(const std::string &pack) {
    w = wakeup_new(pack.c_str(), nullptr);
    // A constructor cannot use ASSERT, which returns from the function, so a failed load carries
    // on with a null handle; tests that dereference w check it themselves or rely on the load.
    EXPECT_NE(w, nullptr);
    wakeup_register_handler(w, &reports, Collect);
  }
  // The destructor body runs before the members are destroyed, so reports still exists while the
  // handle is deleted.
  ~Engine() { wakeup_delete(w); }
  // Runs one turn in the order reset, start, feed, end, and returns only the result of the end.
  // The last piece may be short: 7000 bytes go in as 3200, 3200 and 600. piece must be positive or
  // the loop does not advance. Reports of earlier turns stay in the list unless the caller clears
  // it.
  int Turn(const std::string &pcm, const std::string &env = "", int piece = 3200) {
    wakeup_reset(w);
    wakeup_start(w, env.data(), static_cast<int>(env.size()));
    for (size_t at = 0; at < pcm.size(); at += static_cast<size_t>(piece))
      wakeup_feed(w, pcm.data() + at, static_cast<int>(std::min(pcm.size() - at, static_cast<size_t>(piece))));
    return wakeup_end(w);
  }
};

// A scripted back end: records what reaches it and reports a detection
// when told to.
struct FakeBackend : qsk_wakeup_backend {
  std::vector<std::pair<int, int>> calls;  // (bytes, is_end)
  std::string audio;
  qsk_wakeup_result result;
  std::string words = "\"w\":0.5000";
  // Counted from 1 and compared with calls.size() after the call is recorded; -1 matches no count,
  // so the default back end never detects.
  int fire_at_call = -1;
  static FakeBackend *Of(qsk_wakeup_backend *b) { return static_cast<FakeBackend *>(b); }
  FakeBackend() {
    // Deletes through the derived type, so the recorded calls and strings are destroyed along with
    // the base.
    del = [](qsk_wakeup_backend *b) { delete Of(b); };
    start = [](qsk_wakeup_backend *, qsk_wakeup_env *) { return 0; };
    // Clears the result only. calls and audio survive a reset, so a test sees everything fed since
    // construction or since it cleared them itself.
    reset = [](qsk_wakeup_backend *b) { Of(b)->result = qsk_wakeup_result(); };
    feed = [](qsk_wakeup_backend *b, const char *pcm, int bytes, int is_end) {
      FakeBackend *f = Of(b);
      f->calls.push_back({bytes, is_end});
      // A call without audio is still recorded in calls but adds nothing to audio.
      if (pcm) f->audio.append(pcm, static_cast<size_t>(bytes));
      if (static_cast<int>(f->calls.size()) == f->fire_at_call) {
        f->result.valid = 1;
        f->result.word = "w";
        f->result.word_len = 1;
        // One value for both fields: the status-1 report then shows 7 as "frame" and as
        // "wakeup_frame".
        f->result.wakeup_frame = f->result.right = 7;
        f->result.confidence = 0.75f;
      }
      return 0;
    };
    get_result = [](qsk_wakeup_backend *b) { return &Of(b)->result; };
    // Points into this object, so a copied FakeBackend would still refer to the words of the one
    // it was copied from.
    words_json = &words;
  }
};

// The tone pack without the VAD, its back end swapped for the fake.
struct Scripted {
  // Members are built in declaration order: the pack file must exist before e loads it, and it is
  // removed only after e is gone.
  TonePack pack;
  Engine e;
  // Handed to the engine in the constructor and not deleted here; the tests keep the pointer only
  // to script and inspect it.
  FakeBackend *fake = new FakeBackend;
  explicit Scripted(const std::string &edit = "s/use_vad=1/use_vad=0/") : pack(edit), e(pack.Path()) {
    // The loaded back end is released through its own del before its pointer is overwritten,
    // otherwise it would be lost.
    e.w->engine->backend->del(e.w->engine->backend);
    e.w->engine->backend = fake;
    // Reset and start come after the swap so that the turn begins on the fake back end.
    wakeup_reset(e.w);
    wakeup_start(e.w, "", 0);
  }
  int Feed(const std::string &bytes) { return wakeup_feed(e.w, bytes.data(), static_cast<int>(bytes.size())); }
};

// The pattern repeats every 50 bytes, which does not divide the 320-byte block, so audio that is
// shifted, lost or swapped between blocks shows up in a comparison.
std::string Bytes(int n, char from) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(from + i % 50));
  return s;
}

TEST(WakeupEngine, BlockSplitterCutsInputIntoWholeBlocksInOrder) {
  {
    Scripted s;
    EXPECT_EQ(s.Feed(Bytes(100, 'a')), 0);
    EXPECT_EQ(s.Feed(Bytes(100, 'b')), 0);
    // 200 bytes are less than one block of 320, so nothing has been passed on yet; the next 120
    // complete it exactly.
    EXPECT_TRUE(s.fake->calls.empty());
    EXPECT_EQ(s.Feed(Bytes(120, 'c')), 0);
    ASSERT_EQ(s.fake->calls.size(), 1u);
    EXPECT_EQ(s.fake->audio, Bytes(100, 'a') + Bytes(100, 'b') + Bytes(120, 'c'));
    EXPECT_TRUE(s.e.w->engine->block.empty());
  }
  {
    Scripted s;
    s.Feed(Bytes(100, 'a'));
    EXPECT_EQ(s.Feed(Bytes(320, 'b')), 0);
    ASSERT_EQ(s.fake->calls.size(), 1u);
    // 100 pending bytes need 220 more to fill a block. The other 100 of the 320 just fed stay
    // pending.
    EXPECT_EQ(s.fake->audio, Bytes(100, 'a') + Bytes(320, 'b').substr(0, 220));
    EXPECT_EQ(s.e.w->engine->block, Bytes(320, 'b').substr(220));
  }
  {
    Scripted s;
    EXPECT_EQ(s.Feed(Bytes(1000, 'a')), 0);
    // 1000 bytes are three blocks of 320 and a rest of 40, which waits until the end of input.
    EXPECT_EQ(s.fake->calls.size(), 3u);
    EXPECT_EQ(s.e.w->engine->block.size(), 40u);
    EXPECT_EQ(wakeup_end(s.e.w), 0);
    ASSERT_EQ(s.fake->calls.size(), 5u);
    EXPECT_EQ(s.fake->calls[3], std::make_pair(40, 1));
    EXPECT_EQ(s.fake->calls[4], std::make_pair(0, 1));  // the data step of the end of input
    EXPECT_EQ(s.fake->audio, Bytes(1000, 'a'));
  }
  {
    // A reset leaves no pending bytes to the next turn.
    Scripted s;
    s.Feed(Bytes(100, 'a'));
    wakeup_reset(s.e.w);
    EXPECT_TRUE(s.e.w->engine->block.empty());
  }
}

// With the VAD, audio before the first speech frame reaches the back end only
// as look-back, in one piece when speech starts: at most L VAD frames (34
// here: margins 5 and 10, the DNN VAD part's trap 8 and twice its window 5,
// plus 1) besides the block, and never more than the stream holds.
TEST(WakeupEngine, VadGivesTheBackEndLookBackThenSpeech) {
  for (const char *seq : {"sil:2,do:0.5", "sil:0.3,do:0.5"}) {
    // Passing an edit replaces the default one that switches the VAD off, so the VAD runs here,
    // with the min_speech setting removed.
    Scripted s("s/^  min_speech=3;//");
    const std::string pcm = s.pack.Audio(seq);
    // Fed a block at a time, so a first call larger than 320 bytes can only come from audio the
    // engine held back.
    for (size_t at = 0; at < pcm.size(); at += 320) s.Feed(pcm.substr(at, 320));
    ASSERT_GE(s.fake->calls.size(), 2u) << seq;
    const int look_back = s.fake->calls[0].first;
    EXPECT_GT(look_back, 320) << seq;
    // The limit is 5 + 10 + 8 + 2 * 5 + 1 = 34 frames of 320 bytes, plus the block itself: 11200
    // bytes.
    EXPECT_LE(look_back, 34 * 320 + 320) << seq;
    EXPECT_EQ(s.fake->calls[1].first, 320) << seq;
    EXPECT_EQ(s.e.w->engine->lookback, 34);
    // The look-back is the stream's audio just before the speech blocks.
    const size_t first_speech = pcm.find(s.fake->audio.substr(static_cast<size_t>(look_back), 320));
    // Keeps the unsigned subtraction below from wrapping: the stream must hold at least look_back
    // bytes before the block found.
    ASSERT_GE(first_speech, static_cast<size_t>(look_back)) << seq;
    EXPECT_EQ(pcm.substr(first_speech - static_cast<size_t>(look_back), static_cast<size_t>(look_back)),
              s.fake->audio.substr(0, static_cast<size_t>(look_back)))
        << seq;
  }
}

TEST(WakeupEngine, EndRightAfterStartReportsStatusZeroOnce) {
  Scripted s;
  EXPECT_EQ(wakeup_end(s.e.w), 0);
  ASSERT_EQ(s.e.reports.size(), 1u);
  const Report &r = s.e.reports[0];
  EXPECT_EQ(r.status, 0);
  // The words object is the fake's text put in unchanged, and there is no vad_version because the
  // VAD is off.
  EXPECT_EQ(r.json, "{\"version\":\"tone.1\",\"lib_version\":\"1.4.6\",\"status\":0,\"words\":{\"w\":0.5000}}");
  EXPECT_EQ(r.len, static_cast<int>(r.json.size()) + 1);
  EXPECT_EQ(s.e.w->engine->status, 0);
}

TEST(WakeupEngine, EachDetectionOfATurnIsReportedAndTheBackEndRestarts) {
  Scripted s;
  s.fake->fire_at_call = 2;
  // Three blocks: the second fires and the third does not, since the count of calls must equal
  // fire_at_call exactly.
  s.Feed(Bytes(960, 'a'));
  ASSERT_EQ(s.e.reports.size(), 1u);
  EXPECT_EQ(s.e.reports[0].status, 1);
  EXPECT_EQ(s.e.reports[0].json,
            "{\"version\":\"tone.1\",\"lib_version\":\"1.4.6\",\"status\":1,\"wakeupWord\":\"w\",\"major\":0,"
            "\"confidence\":0.750000,\"frame\":7,\"wakeup_frame\":7,\"vprint\":0,\"words\":{\"w\":0.5000}}");
  // The engine is back at status 0 without a reset from the caller, which lets the same turn
  // detect again.
  EXPECT_EQ(s.e.w->engine->status, 0);
  // The fake counts calls by the size of this list, so it is emptied for "call 1" to mean the next
  // block.
  s.fake->calls.clear();
  s.fake->fire_at_call = 1;
  s.Feed(Bytes(320, 'a'));
  ASSERT_EQ(s.e.reports.size(), 2u);
  EXPECT_EQ(s.e.reports[1].status, 1);
}

TEST(WakeupEngine, ToneSequenceWakesThroughTheWholeChain) {
  TonePack pack;
  Engine e(pack.Path());
  ASSERT_NE(e.w, nullptr);
  EXPECT_STREQ(wakeup_words(e.w), "do mi so");
  // Two wake words in one turn, each reported once.
  e.Turn(pack.Audio("sil:0.5,do,mi,so,sil:1,do,mi,so,sil:0.5"));
  // Filtered by status, because the turn may also deliver reports that are not detections.
  std::vector<Report> ones;
  for (const Report &r : e.reports)
    if (r.status == 1) ones.push_back(r);
  ASSERT_EQ(ones.size(), 2u) << e.reports.size();
  int rc = -1;
  // Going through jq also proves that the report parses as JSON. The text sits in single quotes
  // for the shell, so it must not contain one itself.
  const std::string jq = qsktest::Run("printf '%s' '" + ones[0].json +
                                          "' | jq -r '[.version,.lib_version,.vad_version,.status,.wakeupWord,.major,"
                                          "(.confidence>0.5),(.frame==.wakeup_frame),(.words|keys[0])]|@tsv'",
                                      &rc);
  EXPECT_EQ(rc, 0);
  // The eighth field is false: with the VAD on, frame and wakeup_frame differ, unlike in the test
  // without it below.
  EXPECT_EQ(jq, "tone.1\t1.4.6\ttone-vad.1\t1\tdo mi so\t1\ttrue\tfalse\tdo mi so\n");
  EXPECT_EQ(ones[0].len, static_cast<int>(ones[0].json.size()) + 1);

  // Silence and noise: the turn ends with one status-0 report only.
  for (const char *seq : {"sil:2", "noise:2", "sil:0.5,so,mi,do,sil:0.5"}) {
    // Turn does not clear the list, so the detections above would otherwise fail the check for
    // status 0. The third sequence has the wake word's tones in the wrong order.
    e.reports.clear();
    e.Turn(pack.Audio(seq));
    ASSERT_FALSE(e.reports.empty()) << seq;
    for (const Report &r : e.reports) EXPECT_EQ(r.status, 0) << seq << " " << r.json;
  }
}

TEST(WakeupEngine, WithoutTheVadFramesAreStreamFramesAndNoVadVersion) {
  // The value 2 is not 0, yet the turn runs without the VAD, as the missing vad_version shows.
  TonePack pack("s/use_vad=1/use_vad=2/");
  Engine e(pack.Path());
  e.Turn(pack.Audio("sil:0.5,do,mi,so,sil:0.5"));
  ASSERT_FALSE(e.reports.empty());
  const Report &r = e.reports[0];
  ASSERT_EQ(r.status, 1) << r.json;
  EXPECT_EQ(r.json.find("vad_version"), std::string::npos);
  int rc = -1;
  EXPECT_EQ(qsktest::Run("printf '%s' '" + r.json + "' | jq '.frame==.wakeup_frame and .frame>75'", &rc), "true\n");
}

// The boundary report comes at the block after the detection, before the
// back end may have found the boundary: its "end" is then 0.
TEST(WakeupEngine, OutputBoundaryModeReportsTheBoundaryInMilliseconds) {
  TonePack pack("s/thresh=0.5;/thresh=0.5;use_output_boundary=1;/");
  Engine e(pack.Path());
  e.Turn(pack.Audio("sil:0.5,do,mi,so,sil:0.5"));
  // The detection comes first with status 1, then its boundary with status 2.
  ASSERT_GE(e.reports.size(), 2u);
  EXPECT_EQ(e.reports[0].status, 1);
  ASSERT_EQ(e.reports[1].status, 2) << e.reports[1].json;
  int rc = -1;
  const std::string out = qsktest::Run(
      "printf '%s' '" + e.reports[1].json +
          "' | jq -r '[.wakeupWord,(.left<.right),(.end==0 or .right<=.end),(.left%10==0)]|@tsv'",
      &rc);
  EXPECT_EQ(out, "do mi so\ttrue\ttrue\ttrue\n") << e.reports[1].json;
}

TEST(WakeupEngine, SettingsReplaceTheWordsAndTheirThresholds) {
  TonePack pack;
  Engine e(pack.Path());
  // Thresholds go to words by position: 2 to "so" and 0.99 to "do mi so". Words are separated by
  // commas, since a word may contain spaces.
  e.Turn(pack.Audio("sil:0.5,do,mi,so,sil:0.5"), "words=so,do mi so;thresh=2,0.99");
  ASSERT_FALSE(e.reports.empty());
  EXPECT_NE(e.reports[0].json.find("\"words\":{\"so\":2.0000,\"do mi so\":0.9900}}"), std::string::npos)
      << e.reports[0].json;
  EXPECT_STREQ(wakeup_words(e.w), "so,do mi so");
  // The same audio wakes the engine under the pack's own threshold, so only the raised thresholds
  // keep every report at 0.
  for (const Report &r : e.reports) EXPECT_EQ(r.status, 0);
}

// The settings may switch the recording of the fed audio on only when the
// configuration names a folder for it.
TEST(WakeupEngine, DebugRecordingNeedsAConfiguredFolder) {
  qsktest::TempDir out;
  // The first sed command uses | as its delimiter because the folder's path contains slashes.
  TonePack pack("s|thresh=0.5;|thresh=0.5;debug_path=\"" + out.path() + "\";|;s/use_vad=1/use_vad=0/");
  Engine e(pack.Path());
  const std::string pcm = pack.Audio("sil:0.3");
  e.Turn(pcm, "debug=1");
  const std::string files = qsktest::Run("ls '" + out.path() + "'");
  // The turn's restart at the end of input opens the next file.
  ASSERT_EQ(files.size(), 34u) << files;
  EXPECT_EQ(files.substr(0, 7), "wakeup.");
  // ls sorts by name, so the first 16 characters name the file opened first. It holds the fed
  // bytes alone, with no header.
  EXPECT_EQ(qsktest::ReadFile(out / files.substr(0, 16)), pcm);

  TonePack plain("s/use_vad=1/use_vad=0/");
  Engine e2(plain.Path());
  // Capturing starts after the engine is built, so the message must come from the turn and not
  // from loading.
  testing::internal::CaptureStdout();
  e2.Turn(pcm, "debug=1");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("debug recording needs a configured debug_path"),
            std::string::npos);
}

// edit is the sed script that breaks the pack; message need only occur somewhere in what loading
// prints.
struct CfgCase {
  const char *edit;
  const char *message;
};

TEST(WakeupEngine, ConfigurationRefusals) {
  // Renaming a key, as in commx, makes the section missing while the rest of the text stays as it
  // was. The back-end switches are replaced, not added, so each case reaches the back end it is
  // about.
  const CfgCase cases[] = {
      {"s/use_dnn_wakeup=1/use_comm_wakeup=1/;s/^comm=/commx=/", "no comm section for the comm keyword back end."},
      {"s/use_dnn_wakeup=1/use_comm_wakeup=1/;s/tone.syms/none.syms/", "invalid dictionary."},
      {"s/use_dnn_wakeup=1/use_lstm_dp=1/;s/^lstm=/lstmx=/", "no lstm section for the lstm keyword back end."},
      {"s/use_dnn_wakeup=1/use_lstm_dp=1/;s/tone.phn/none.phn/", "load phone failed."},
      {"s/use_dnn_wakeup=1/use_lstm_dp=1/;s/tone.lstm/none.lstm/", "update parm failed."},
      {"s/use_dnn_wakeup=1/use_dnn_wakeup=0/", "error in config, [comm, dnn, gmm, lstm, vprint]"},
      {"s/use_dnn_wakeup=1/use_gmm_wakeup=1;gmm={a=1;};/", "not supported, yet."},
      {"s/^dnn=/dnnx=/", "no dnn section for the dnn keyword back end."},
      // The voiceprint stage without its section cannot load its models.
      {"s/use_vad=1/use_vad=1;use_vprint=1/", "update vprint cfg failed!"},
      {"s/tone.net/none.net/", "update parm failed."},
  };
  for (const CfgCase &c : cases) {
    TonePack pack(c.edit);
    testing::internal::CaptureStdout();
    wakeup *w = wakeup_new(pack.Path().c_str(), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(w, nullptr) << c.edit;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.edit << "\n" << out;
    // w is null when the case passes, so this also runs wakeup_delete on a null handle.
    wakeup_delete(w);
  }
  TonePack pack;
  // / binds tighter than +, so each path is joined before the command string is put together. The
  // folder is packed again without its configuration, giving a pack that can be opened but not
  // configured.
  qsktest::Run("rm '" + pack.dir / "res/wakeup.cfg.r" + "'; " + qsktest::PackTool() + " write2 '" + pack.dir / "res" +
               "' '" + pack.dir / "bare.bin" + "'");
  testing::internal::CaptureStdout();
  EXPECT_EQ(wakeup_new((pack.dir / "bare.bin").c_str(), nullptr), nullptr);
  // A folder in place of a pack file must fail with a message of its own.
  EXPECT_EQ(wakeup_new((pack.dir / "res").c_str(), nullptr), nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("./wakeup.cfg.r not found in " + pack.dir / "bare.bin" + "."), std::string::npos) << out;
  EXPECT_NE(out.find("loading config failed. " + pack.dir / "res"), std::string::npos) << out;
  // Null handles do not all give the same answer: registering and deleting a voiceprint return 0,
  // feeding and ending return -1, and the word list is null.
  EXPECT_EQ(wakeup_register_handler(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(wakeup_feed(nullptr, "x", 1), -1);
  EXPECT_EQ(wakeup_end(nullptr), -1);
  EXPECT_EQ(wakeup_words(nullptr), nullptr);
  EXPECT_EQ(wakeup_vprint_delete(nullptr, "a"), 0);
}

// With a DNN that skips frames, every frame goes back to the front end's
// pool at each reset: turns do not grow the records in use.
TEST(WakeupEngine, SkippedFramesGoBackToThePoolEveryTurn) {
  // The address range /^dnn=/,/^};/ limits the last edit to the dnn section, so a win=0 elsewhere
  // keeps its meaning.
  TonePack pack("s/use_vad=1/use_vad=0/;/^dnn=/,/^};/s/win=0;/win=0;skip_frame=2;/");
  Engine e(pack.Path());
  ASSERT_NE(e.w, nullptr);
  const std::string pcm = pack.Audio("sil:0.5,do,mi,so,sil:0.5,noise:0.5");
  // A reference into the live back end, valid while e exists. The cast relies on the pack's
  // default use_dnn_wakeup=1.
  const qsk_hoard &pool = static_cast<qsk_wakeup_dnn *>(e.w->engine->backend)->parm->feature_hoard;
  for (int turn = 0; turn < 5; ++turn) {
    // Pieces of 1000, 1700, 2400, 3100 and 3800 bytes; none is a multiple of 320, so every turn
    // also leaves partial blocks between feeds.
    e.Turn(pcm, "", 1000 + 700 * turn);
    // The count is read after a reset because that is when frames are returned; after the end
    // alone some may still be in use.
    wakeup_reset(e.w);
    EXPECT_EQ(pool.use_length, 0) << turn;
  }
  EXPECT_FALSE(e.reports.empty());
}

// Values a back end cannot run with refuse the pack, with the key named,
// instead of firing on noise or failing to allocate at start.
TEST(WakeupEngine, OutOfRangePackValuesAreRefused) {
  // Ends in a semicolon so that a case can append further sed commands to the switch of back end.
  const char *kComm = "s/use_dnn_wakeup=1/use_comm_wakeup=1/;";
  // params is the JSON text given to wakeup_new, or null for none; a value set that way is held to
  // the same range as one in the pack. A bound can depend on another key: with left_win=8 the
  // least right_win is 9, so 8 is refused although it would fit elsewhere.
  const struct {
    std::string edit;
    const char *params;
    const char *message;
  } cases[] = {
      {"s/wmax=20/wmax=2000000000/", nullptr, "wmax=2000000000 out of range: a whole number from 1 to 1000."},
      {"s/wmax=20/wmax=0/", nullptr, "wmax=0 out of range"},
      {"s/wmax=20/wmax=-20/", nullptr, "wmax=-20 out of range"},
      {"s/wsmooth=10/wsmooth=0/", nullptr, "wsmooth=0 out of range"},
      {"s/wsmooth=10/wsmooth=ten/", nullptr, "wsmooth=ten out of range"},
      {"s/wsmooth=10/wsmooth=9.5/", nullptr, "wsmooth=9.5 out of range"},
      {"s/wmax=20/wmax=20;max_win=-1/", nullptr, "max_win=-1 out of range"},
      {"s/wmax=20/wmax=20;use_diff_win=1;smooth_array=[5,5,5,5,5];max_array=[5,5,0,5,5]/", nullptr,
       "max_array=0 out of range"},
      {"s/wmax=20/wmax=20;smooth_array=[5,5,5,5,-5]/", nullptr, "smooth_array=-5 out of range"},
      // The DNN back end scores its front end's DNN outputs as log posteriors.
      {"/^dnn=/,/^};/s/^  parm=/  parmx=/", nullptr, "no parm section: the scores come from its DNN."},
      {"/^dnn=/,/^};/s/use_dnn=1/use_dnn=0/", nullptr, "the front end must end in a DNN"},
      {"s/dict=\\[sil,fil,do,mi,so\\]/dict=[sil,fil,do,mi,so,la]/", nullptr, "the DNN gives 5 outputs for 6 units."},
      {kComm + std::string("s/^comm={/comm={wmax=3000;/"), nullptr, "wmax=3000 out of range"},
      {kComm + std::string("s/^comm={/comm={left_win=8;right_win=8;/"), nullptr,
       "right_win=8 out of range: a whole number from 9 to 1000."},
      {kComm + std::string("s/^comm={/comm={left_win=-1;/"), nullptr, "left_win=-1 out of range"},
      {kComm, "{\"wmax\":2000000000}", "wmax=2000000000 out of range"},
      {kComm + std::string("/^comm=/,/^};/s/use_dnn=1/use_dnn=0/"), nullptr, "the front end must end in a DNN"},
      {kComm + std::string("/^comm=/,/^};/s/^  parm=/  parmx=/"), nullptr, "no parm section"},
  };
  for (const auto &c : cases) {
    TonePack pack(c.edit);
    testing::internal::CaptureStdout();
    wakeup *w = wakeup_new(pack.Path().c_str(), c.params);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(w, nullptr) << c.edit;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.edit << "\n" << out;
    wakeup_delete(w);
  }
  // The pack as made, with each back end, loads.
  for (const char *edit : {"", "s/use_dnn_wakeup=1/use_comm_wakeup=1/", "s/use_dnn_wakeup=1/use_lstm_dp=1/"}) {
    // Without this check the refusals above could pass on a pack that never loads at all.
    TonePack pack(edit);
    Engine e(pack.Path());
    EXPECT_NE(e.w, nullptr) << edit;
  }
}

TEST(WakeupEngine, VersionDefaultsAndJsonParametersSwitchTheVad) {
  TonePack pack("/version=\"tone.1\"/d");
  // Called directly because Engine passes no parameters. The JSON value overrides the pack's
  // use_vad=1.
  wakeup *w = wakeup_new(pack.Path().c_str(), "{\"use_vad\":0}");
  ASSERT_NE(w, nullptr);
  std::vector<Report> reports;
  wakeup_register_handler(w, &reports, Collect);
  wakeup_reset(w);
  // Empty settings make the start return -1, yet the turn is usable: the end returns 0 and
  // delivers its report. Turn and Scripted ignore the start's result for this reason.
  EXPECT_EQ(wakeup_start(w, "", 0), -1);
  EXPECT_EQ(wakeup_end(w), 0);
  ASSERT_EQ(reports.size(), 1u);
  // Found at position 0 means the report begins with this text; the words after it are left
  // unchecked.
  EXPECT_EQ(reports[0].json.find("{\"version\":\"not-set-in-resource-cfg\",\"lib_version\":\"1.4.6\",\"status\":0,"), 0u)
      << reports[0].json;
  wakeup_delete(w);
}

}  // namespace
