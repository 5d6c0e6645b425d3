// VAD front and the energy/HMM detector: label smoothing over scripted
// labels, frame delivery invariants over random audio, and labels of
// espeak-ng speech, a noise burst and quiet background against the known
// spans (through the qsk_vad tool's label file), with a small HMM set trained
// here on the same front end's features.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "qsk/vad/qsk_vad2.h"
#include "qsk_test_frontend.h"
#include "qsk_test_util.h"
#include "qsk_vad_audio.h"

namespace {

constexpr int kVadStep = 160;
const char *kParm = "TARGETKIND=MFCC_0;";

using qsktest::Espeak;
using qsktest::LabelsOfMlf;
using qsktest::Noise;

// Mean and variance of frames, as one HTK diagonal state.
std::string State(const qsktest::Frames &frames) {
  const size_t n = frames[0].size();
  std::vector<double> mean(n), var(n);
  for (const auto &f : frames)
    for (size_t i = 0; i < n; ++i) mean[i] += f[i] / frames.size();
  for (const auto &f : frames)
    for (size_t i = 0; i < n; ++i) var[i] += (f[i] - mean[i]) * (f[i] - mean[i]) / frames.size();
  double gconst = n * std::log(2 * M_PI);
  std::ostringstream s;
  s.precision(9);
  s << "<MEAN> " << n;
  for (double m : mean) s << " " << m;
  s << "\n<VARIANCE> " << n;
  for (double &v : var) {
    v += 1e-2;
    gconst += std::log(v);
    s << " " << v;
  }
  s << "\n<GCONST> " << gconst << "\n";
  return s.str();
}

qsktest::Frames Features(const std::vector<short> &pcm) {
  qsktest::ConfiguredFrontEnd fe(kParm);
  fe.Feed(pcm, 1);
  return fe.Take();
}

// Frames whose window is louder than rms.
qsktest::Frames Loud(const std::vector<short> &pcm, double rms) {
  qsktest::Frames all = Features(pcm), out;
  for (size_t i = 0; i < all.size(); ++i) {
    double e = 0;
    for (int k = 0; k < 400; ++k) e += double(pcm[i * kVadStep + k]) * pcm[i * kVadStep + k];
    if (std::sqrt(e / 400) > rms) out.push_back(all[i]);
  }
  return out;
}

std::string Hmm(const std::string &name, const std::string &state) {
  return "~h \"" + name + "\" <BEGINHMM> <NUMSTATES> 3 <STATE> 2\n" + state +
         "<TRANSP> 3\n0 1 0\n0 0.5 0.5\n0 0 0\n<ENDHMM>\n";
}

// The recording of the label test: quiet background throughout, speech at
// 1 s, a loud noise burst at 4 s; and a pack whose HMM set is trained on the
// background, the burst and the training speech.
struct VadScene {
  qsktest::TempDir dir;
  std::vector<short> pcm;
  int speech_on = 0, speech_off = 0, burst_on = 0, burst_off = 0;  // samples

  explicit VadScene(const std::string &vad_keys = "") {
    const std::vector<short> talk = Espeak("open the front camera now please");
    const std::vector<short> burst = Noise(8000, 9000, 99);
    pcm = Noise(16000 * 6, 40, 7);
    int first = -1, last = -1;
    for (size_t i = 0; i < talk.size(); ++i)
      if (std::abs(talk[i]) > 100) (first < 0 ? first : last) = static_cast<int>(i), last = static_cast<int>(i);
    speech_on = 16000 + first;
    speech_off = 16000 + last;
    for (size_t i = 0; i < talk.size(); ++i) pcm[16000 + i] = static_cast<short>(pcm[16000 + i] + talk[i]);
    burst_on = 16000 * 4;
    burst_off = burst_on + static_cast<int>(burst.size());
    for (size_t i = 0; i < burst.size(); ++i) pcm[burst_on + i] = burst[i];

    const std::vector<short> train = Espeak("record the road ahead and keep the video safe");
    const std::string mmf = "~o <STREAMINFO> 1 13 <VECSIZE> 13 <MFCC_0> <DIAGC>\n" +
                            Hmm("sil", State(Features(Noise(16000, 40, 3)))) +
                            Hmm("noise", State(Features(Noise(8000, 9000, 5)))) + Hmm("speech", State(Loud(train, 500)));
    qsktest::WriteFile(dir / "res/hmm.mmf", mmf);
    qsktest::WriteFile(dir / "res/hmm.list", "sil\nnoise\nspeech\n");
    qsktest::WriteFile(dir / "res/vad.cfg", "left_margin=5;\nright_margin=10;\nmin_speech=3;\nversion=vad.1;\nvad={\n" + vad_keys +
                                                "hmmlist_fn=hmm.list;\nhmm_fn=hmm.mmf;\nparm={" + kParm + "};\n};\n");
    int rc = -1;
    qsktest::Run(qsktest::PackTool() + " write1 '" + dir / "res" + "' '" + dir / "vad.bin" + "'", &rc);
    EXPECT_EQ(rc, 0);
    std::string wav;
    const uint32_t data_len = static_cast<uint32_t>(pcm.size() * 2);
    qsktest::WriteFile(dir / "raw", std::string(reinterpret_cast<const char *>(pcm.data()), data_len));
    qsktest::Run("sox -t raw -r 16000 -b 16 -c 1 -e signed-integer '" + dir / "raw" + "' '" + dir / "in.wav" + "'", &rc);
    EXPECT_EQ(rc, 0);
  }
  std::string Pack() const { return dir / "vad.bin"; }
};

std::string RunTool(const VadScene &scene, int *rc) {
  return qsktest::Run(std::string(CAM_BINARY_DIR) + "/speech/qsk_vad '" + scene.Pack() + "' vad.cfg '" +
                          scene.dir / "in.wav" + "'",
                      rc);
}

TEST(QskVad, ToolLabelsSpeechAndRejectsANoiseBurst) {
  VadScene scene;
  int rc = -1;
  const std::string mlf = RunTool(scene, &rc);
  ASSERT_EQ(rc, 0) << mlf;
  ASSERT_GE(mlf.size(), 2u);
  EXPECT_EQ(mlf.substr(mlf.size() - 2), ".\n");
  int parse = -1;
  const std::string labels = LabelsOfMlf(mlf, &parse);
  ASSERT_EQ(parse, 0) << mlf;
  // Every whole window makes one frame.
  EXPECT_EQ(static_cast<int>(labels.size()), (static_cast<int>(scene.pcm.size()) - 400) / kVadStep + 1);
  const size_t on = labels.find('1'), off = labels.rfind('1');
  ASSERT_NE(on, std::string::npos) << mlf;
  // One speech segment, within 3 frames: from the onset less the left margin
  // of 5 frames (relabelled speech once speech is declared) and 2 frames of
  // look-ahead (a window reaches 1.5 steps ahead, and the high state starts
  // one frame before the loud run), to the end of speech plus the right
  // margin of 10 frames. The burst stays silence.
  EXPECT_NEAR(static_cast<int>(on), scene.speech_on / kVadStep - 7, 3) << mlf;
  EXPECT_NEAR(static_cast<int>(off), scene.speech_off / kVadStep + 10, 3) << mlf;
  EXPECT_EQ(labels.find('0', on), off + 1) << mlf;
  EXPECT_EQ(labels.find('1', off + 1), std::string::npos) << "burst " << scene.burst_on / kVadStep << "\n" << mlf;

  EXPECT_EQ(qsktest::Run(std::string(CAM_BINARY_DIR) + "/speech/qsk_vad '" + scene.Pack() + "' none.cfg x.wav", &rc),
            "");
  EXPECT_EQ(rc, 2);
}

// The loud regions pass the energy thresholds; only the HMM tells speech
// from the burst, so an unreachable score margin leaves everything silence.
TEST(QskVad, HmmConfirmationGatesSpeech) {
  VadScene scene("hmm_prob_thresh=1e30;\n");
  int rc = -1;
  const std::string labels = LabelsOfMlf(RunTool(scene, &rc));
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(labels, std::string(labels.size(), '0'));
}

// A front over the energy detector with a trivial HMM set (every state the
// same), for driving the smoothing and the delivery directly.
struct MiniFront {
  qsktest::TempDir dir;
  qsk_vad2_cfg cfg;
  qsk_queue out{};
  qsk_vad2 *v = nullptr;
  std::string list = dir / "list", mmf = dir / "mmf";

  MiniFront(int min_speech = 0, int left = 0, int right = 0) {
    std::string state = "<MEAN> 13";
    for (int i = 0; i < 13; ++i) state += " 0";
    state += "\n<VARIANCE> 13";
    for (int i = 0; i < 13; ++i) state += " 1";
    state += "\n<GCONST> 23.89\n";
    qsktest::WriteFile(list, "sil\nnoise\nspeech\n");
    qsktest::WriteFile(mmf, "~o <STREAMINFO> 1 13 <VECSIZE> 13 <MFCC_0> <DIAGC>\n" + Hmm("sil", state) +
                                Hmm("noise", state) + Hmm("speech", state));
    qsk_vad2_cfg_init(&cfg);
    cfg.vad.hmmlist_fn = list.c_str();
    cfg.vad.hmm_fn = mmf.c_str();
    cfg.vad.parm.target_kind = "MFCC_0";
    cfg.vad.parm.target_kind_len = 6;
    EXPECT_EQ(qsk_vad2_cfg_update(&cfg), 0);
    cfg.min_speech = min_speech;
    cfg.left_margin = left;
    cfg.right_margin = right;
    v = qsk_vad2_new(&cfg, &out);
    qsk_vad2_start(v);
  }
  ~MiniFront() {
    qsk_vad2_reset(v);
    EXPECT_EQ(Engine()->frame_hoard.use_length, 0);
    qsk_vad2_delete(v);
    qsk_vad2_cfg_clean(&cfg);
  }
  qsk_vad *Engine() { return static_cast<qsk_vad *>(v->engine); }
  // Drains the output queue into frames, in order.
  int Take(std::vector<qsk_vframe *> *frames) {
    int n = 0;
    for (qsk_queue_node *q; (q = qsk_queue_pop(&out)) != nullptr; ++n)
      frames->push_back(static_cast<qsk_vframe *>(qsk_queue_data(q, offsetof(qsk_vframe, q))));
    return n;
  }
};

TEST(QskVad, SmoothingDelaysRelabelsAndFlushes) {
  const struct {
    int min_speech, left, right;
    const char *in;      // engine labels of frames 1..n
    const char *counts;  // frames delivered after each frame, then at the end
    const char *out;     // final labels
  } cases[] = {
      {0, 0, 0, "0011100", "1111111+0", "0011100"},
      {3, 2, 0, "000000000011111", "001111111100511+0", "000000001111111"},  // 9..13 leave together
      {3, 2, 0, "0001101111", "0010030051+0", "0000111111"},  // a silence frame cancels the pending run
      {0, 0, 3, "11000001", "11111111+0", "11111001"},
      {2, 0, 3, "11010000", "02102111+0", "11100000"},  // resumed speech needs min_speech again
      {3, 0, 0, "0011", "1100+2", "0000"},               // a short run at the end leaves as silence
      {0, 0, 5, "110", "111+0", "111"},
      {0, 2, 0, "1000", "1100+2", "1000"},
      {2, 3, 0, "0011", "0004+0", "1111"},  // cached margin relabelled with the run
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    MiniFront front(c.min_speech, c.left, c.right);
    std::vector<qsk_vframe *> got;
    std::string counts;
    for (const char *p = c.in; *p; ++p) {
      qsk_vframe *f = qsk_vad_pop_vframe(front.Engine());
      f->state = *p - '0';
      qsk_vad2_feed_vframe(front.v, f);
      counts += std::to_string(front.Take(&got));
    }
    EXPECT_EQ(qsk_vad2_feed(front.v, 1, nullptr, 0), 0);
    counts += "+" + std::to_string(front.Take(&got));
    EXPECT_EQ(counts, c.counts);
    std::string labels;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i]->index, static_cast<int>(i) + 1);
      labels += static_cast<char>('0' + got[i]->state);
      qsk_vad2_push_vframe(front.v, got[i]);
    }
    EXPECT_EQ(labels, c.out);
  }
}

// Random audio (quiet stretches and loud bursts) fed in random chunks, odd
// ones too: every frame arrives once, in order; the raw blocks followed by
// the samples not yet framed give back the audio; frames go back to the pool,
// also those the consumer still held at a reset.
TEST(QskVad, FramesDeliveredOnceInOrderAndReturned) {
  MiniFront front(2, 3, 4);
  unsigned seed = 11;
  auto rnd = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % n);
  };
  std::string audio;
  for (int part = 0; part < 40; ++part) {
    const std::vector<short> p = Noise(800 + rnd(6000), rnd(3) ? 30 : 12000, seed);
    audio.append(reinterpret_cast<const char *>(p.data()), p.size() * 2);
  }
  std::string raw;
  std::vector<qsk_vframe *> got;
  size_t pos = 0, given_back = 0;
  while (pos < audio.size()) {
    const size_t n = std::min(audio.size() - pos, static_cast<size_t>(1 + rnd(5000)));
    const int is_end = pos + n == audio.size();
    ASSERT_EQ(qsk_vad2_feed(front.v, is_end, audio.data() + pos, static_cast<int>(n)), 0);
    pos += n;
    front.Take(&got);
    for (; given_back < got.size(); ++given_back) {
      qsk_vframe *f = got[given_back];
      ASSERT_EQ(f->index, static_cast<int>(given_back) + 1);
      raw.append(reinterpret_cast<const char *>(f->raw), f->frame_step * 2);
      qsk_vad2_push_vframe(front.v, f);
    }
  }
  EXPECT_EQ(static_cast<int>(got.size()), (static_cast<int>(audio.size() / 2) - 400) / kVadStep + 1);
  qsk_string left;
  qsk_vad2_get_left_data(front.v, &left);
  const std::string back = raw + std::string(left.data, left.len);
  EXPECT_EQ(back.size(), audio.size());
  EXPECT_EQ(std::mismatch(back.begin(), back.end(), audio.begin()).first - back.begin(), static_cast<long>(back.size()));
  EXPECT_EQ(front.Engine()->frame_hoard.use_length, 0);

  // A new stream, shorter than a window with an odd byte: no frame, and the
  // left data is every whole sample.
  qsk_vad2_restart(front.v);
  ASSERT_EQ(qsk_vad2_feed(front.v, 0, audio.data(), 301), 0);
  qsk_vad2_get_left_data(front.v, &left);
  EXPECT_TRUE(std::string(left.data, left.len) == audio.substr(0, 300));
  // The odd byte joins the next feed. The unused audio: the raw blocks of
  // the queued frames, then the samples not yet framed (the frames the
  // detector and the smoothing still hold are in neither).
  ASSERT_EQ(qsk_vad2_feed(front.v, 0, audio.data() + 301, 20000 - 301), 0);
  const int queued = front.out.length;
  const qsk_vframe *first = static_cast<qsk_vframe *>(qsk_queue_data(front.out.head, offsetof(qsk_vframe, q)));
  ASSERT_GT(queued, 0);
  const std::string first_raw = audio.substr((first->index - 1) * kVadStep * 2, kVadStep * 2);
  qsk_vad2_get_left_data(front.v, &left);
  const int left_len = left.len;
  qsk_strbuf *buf = qsk_strbuf_new(1024, 1);
  qsk_vad2_peek_unuse_data(front.v, buf);
  const std::string unused(buf->data, buf->used);
  qsk_strbuf_delete(buf);
  EXPECT_EQ(front.out.length, 0);
  ASSERT_EQ(static_cast<int>(unused.size()), queued * kVadStep * 2 + left_len);
  EXPECT_TRUE(unused.substr(0, kVadStep * 2) == first_raw);
  EXPECT_TRUE(unused.substr(unused.size() - left_len) == audio.substr(20000 - left_len, left_len));

  // Frames the consumer holds over a reset stay in use until given back.
  ASSERT_EQ(qsk_vad2_feed(front.v, 1, audio.data() + 20000, 30000), 0);
  std::vector<qsk_vframe *> held;
  ASSERT_GT(front.Take(&held), 3);
  for (size_t i = 3; i < held.size(); ++i) qsk_vad2_push_vframe(front.v, held[i]);
  qsk_vad2_reset(front.v);
  EXPECT_EQ(front.Engine()->frame_hoard.use_length, 3);
  for (size_t i = 0; i < 3; ++i) qsk_vad2_push_vframe(front.v, held[i]);
  EXPECT_EQ(front.Engine()->frame_hoard.use_length, 0);
}

}  // namespace
