// Pitch tracker, running average, post-processor and voiced segments: f0 of
// sox tones, a glide and espeak-ng speech against the truth, voicing of
// silence and spans, release timing, chunking, the average's window and
// prior, the segment rules, and the pitch cell of the front end.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qsk/vite/f0/qsk_f0.h"
#include "qsk/vite/f0/qsk_voiceseg.h"
#include "qsk_test_frontend.h"
#include "speech/alloc_failure.h"
#include "qsk_test_util.h"

namespace {

std::vector<short> ReadPcm(const std::string &path) {
  const std::string data = qsktest::ReadFile(path);
  std::vector<short> pcm(data.size() / 2);
  std::memcpy(pcm.data(), data.data(), pcm.size() * 2);
  return pcm;
}

// 16 kHz 16-bit mono PCM made by sox (an "-n" synth effect chain).
std::vector<short> Sox(const std::string &effects) {
  qsktest::TempDir dir;
  int rc = -1;
  qsktest::Run("sox -n -r 16000 -b 16 -c 1 -e signed-integer '" + dir / "x.raw" + "' " + effects, &rc);
  EXPECT_EQ(rc, 0) << effects;
  return ReadPcm(dir / "x.raw");
}

std::vector<short> Speech() {
  qsktest::TempDir dir;
  int rc = -1;
  qsktest::Run("espeak-ng -w '" + dir / "s.wav" + "' 'the quick brown fox jumps over the lazy dog' && sox '" +
                   dir / "s.wav" + "' -r 16000 -b 16 -c 1 -e signed-integer '" + dir / "s.raw" + "'",
               &rc);
  EXPECT_EQ(rc, 0);
  return ReadPcm(dir / "s.raw");
}

struct Tracker {
  qsk_f0_cfg cfg;
  qsk_f0 *t;
  explicit Tracker(bool avg = false, bool post = false) {
    qsk_f0_cfg_init(&cfg);
    cfg.use_avg = avg;
    cfg.use_post = post;
    t = qsk_f0_new(&cfg);
  }
  ~Tracker() {
    qsk_f0_delete(t);
    qsk_f0_cfg_clean(&cfg);
  }
  // Feeds in chunks of `chunk` bytes and ends; the f0 list.
  std::vector<float> Run(const std::vector<short> &pcm, int chunk = 320) {
    const char *data = reinterpret_cast<const char *>(pcm.data());
    const int bytes = static_cast<int>(pcm.size() * 2);
    for (int off = 0; off < bytes; off += chunk)
      EXPECT_EQ(qsk_f0_feed_char(t, 0, data + off, bytes - off < chunk ? bytes - off : chunk), 0);
    EXPECT_EQ(qsk_f0_feed_char(t, 1, nullptr, 0), 0);
    return F0();
  }
  std::vector<float> F0() const {
    const float *v = static_cast<const float *>(t->f0_list->data);
    return std::vector<float>(v, v + t->f0_list->used);
  }
};

// Frames of N samples: one per 160 after the first block of 641.
int Frames(size_t n) { return n < 641 ? 0 : static_cast<int>((n - 641) / 160 + 1); }

TEST(QskF0, TonesGlideAndSilence) {
  const struct {
    const char *synth;
    double from, to;  // Hz at the start and the end (exponential glide), 0 silence
  } cases[] = {
      {"synth 1 sine 100 vol 0.5", 100, 100},
      {"synth 1 sine 200 vol 0.5", 200, 200},
      {"synth 1 sine 300 vol 0.5", 300, 300},
      {"synth 1 sine 60 vol 0.3", 60, 60},
      {"synth 1 sine 500 vol 0.5", 500, 500},
      {"synth 2 sine 120-300 vol 0.5", 120, 300},
      {"synth 1 sine 0 vol 0", 0, 0},
      {"synth 1 whitenoise vol 0.3", 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.synth);
    const std::vector<short> pcm = Sox(c.synth);
    Tracker tr;
    const std::vector<float> f0 = tr.Run(pcm);
    ASSERT_EQ(static_cast<int>(f0.size()), Frames(pcm.size()));
    ASSERT_EQ(tr.t->rms_list->used, f0.size());
    const double dur = pcm.size() / 16000.0;
    for (size_t i = 0; i < f0.size(); ++i) {
      if (c.from == 0) {
        EXPECT_EQ(f0[i], 0.0f) << i;
        continue;
      }
      const double t = i * 0.01 + 0.0075;  // centre of the frame's correlation window
      const double want = c.from * std::pow(c.to / c.from, t / dur);
      EXPECT_NEAR(f0[i], want, 0.01 * want) << i;
    }
  }
}

TEST(QskF0, VoicedAndUnvoicedSpans) {
  const std::vector<short> pcm = Sox("synth 0.5 sine 180 vol 0.5 : synth 0.5 sine 0 vol 0 : synth 0.5 sine 140 vol 0.5");
  Tracker tr;
  const std::vector<float> f0 = tr.Run(pcm);
  ASSERT_EQ(static_cast<int>(f0.size()), Frames(pcm.size()));
  // Frame i looks at samples 160 i .. 160 i + 440; allow the window's reach
  // around each boundary.
  for (size_t i = 0; i < f0.size(); ++i) {
    const double a = i * 0.01, b = a + 0.0275;
    if (b < 0.5) {
      EXPECT_NEAR(f0[i], 180.0f, 1.8f) << i;
    } else if (a > 0.5 && b < 1.0) {
      EXPECT_EQ(f0[i], 0.0f) << i;
    } else if (a > 1.0) {
      EXPECT_NEAR(f0[i], 140.0f, 1.4f) << i;
    }
  }
}

// Speech: plausible voicing, and the same list however the audio is cut.
TEST(QskF0, SpeechIsChunkingInvariant) {
  const std::vector<short> pcm = Speech();
  ASSERT_GT(pcm.size(), 16000u);
  Tracker whole, blocks, odd;
  const std::vector<float> f0 = whole.Run(pcm, static_cast<int>(pcm.size() * 2));
  EXPECT_EQ(blocks.Run(pcm, 320), f0);
  EXPECT_EQ(odd.Run(pcm, 7), f0);
  int voiced = 0;
  for (float v : f0)
    if (v > 0) {
      ++voiced;
      EXPECT_GT(v, 55.0f);
      EXPECT_LT(v, 400.0f);
    }
  EXPECT_GT(voiced, static_cast<int>(f0.size()) / 4);
  EXPECT_LT(voiced, static_cast<int>(f0.size()));
}

// The tracker reuses its scratch: once made, feeding it allocates nothing
// (every operator new fails in the scope below) and the pitch is the same
// as a tracker's that could allocate.
TEST(QskF0, FeedingAllocatesNothing) {
  const std::vector<short> pcm = Speech();
  Tracker ref;
  const std::vector<float> want = ref.Run(pcm);
  Tracker t;
  const char *data = reinterpret_cast<const char *>(pcm.data());
  const int bytes = static_cast<int>(pcm.size() * 2);
  int refused = -1;
  std::vector<int> rcs;
  rcs.reserve(static_cast<size_t>(bytes / 333 + 2));
  {
    qsktest::FailingAllocations failing;
    for (int off = 0; off < bytes; off += 333)
      rcs.push_back(qsk_f0_feed_char(t.t, 0, data + off, bytes - off < 333 ? bytes - off : 333));
    refused = failing.refused();
  }
  EXPECT_EQ(refused, 0);
  for (int rc : rcs) EXPECT_EQ(rc, 0);
  EXPECT_EQ(qsk_f0_feed_char(t.t, 1, nullptr, 0), 0);
  EXPECT_EQ(t.F0(), want);
}

TEST(QskF0, ReleaseTimingAndEnd) {
  const std::vector<short> pcm = Sox("synth 3 sine 220 vol 0.5");
  {  // Fewer samples than a block: nothing, also at the end.
    Tracker tr;
    ASSERT_EQ(qsk_f0_feed(tr.t, 0, pcm.data(), 640), 0);
    EXPECT_EQ(tr.t->f0_list->used, 0u);
    ASSERT_EQ(qsk_f0_feed(tr.t, 1, nullptr, 0), 0);
    EXPECT_EQ(tr.t->f0_list->used, 0u);
    // After the end, audio is refused until a reset.
    EXPECT_EQ(qsk_f0_feed(tr.t, 0, pcm.data(), 160), -1);
    qsk_f0_reset(tr.t);
    EXPECT_EQ(qsk_f0_feed(tr.t, 0, pcm.data(), 160), 0);
  }
  // Frame by frame: nothing before 10 frames are pending, then releases
  // that keep at most 100 pending; the end releases the rest.
  Tracker tr;
  ASSERT_EQ(qsk_f0_feed(tr.t, 0, pcm.data(), 641), 0);
  size_t fed = 641;
  for (int frames = 1; fed + 160 <= pcm.size(); ++frames, fed += 160) {
    const unsigned got = tr.t->f0_list->used;
    if (frames < 10) {
      EXPECT_EQ(got, 0u) << frames;
    }
    EXPECT_GE(got + 100, static_cast<unsigned>(frames));
    ASSERT_EQ(qsk_f0_feed(tr.t, 0, pcm.data() + fed, 160), 0);
  }
  EXPECT_GT(tr.t->f0_list->used, 0u);
  ASSERT_EQ(qsk_f0_feed(tr.t, 1, nullptr, 0), 0);
  EXPECT_EQ(static_cast<int>(tr.t->f0_list->used), Frames(fed));
}

// The running average on hand-fed values.
TEST(QskF0, AverageWindowPriorAndNoise) {
  qsk_favg_cfg cfg;
  qsk_favg_cfg_init(&cfg);
  qsk_favg *avg = qsk_favg_new(&cfg);
  ASSERT_NE(avg, nullptr);
  auto take = [&]() {
    std::vector<float> out;
    while (qsk_queue_node *n = qsk_queue_pop(&avg->output)) {
      auto *f = reinterpret_cast<qsk_avgfeat *>(n);
      out.push_back(f->output);
      qsk_favg_reuse(avg, f);
    }
    return out;
  };
  // win 2: frame 1's output appears when frame 3 is fed, from f1 f1 f1 f2 f3
  // (median 200 for 200, 300, 100); then one output per frame, all at the end.
  const float in[5] = {200, 300, 100, 250, 260};
  qsk_favg_feed(avg, in[0]);
  qsk_favg_feed(avg, in[1]);
  EXPECT_TRUE(take().empty());
  qsk_favg_feed(avg, in[2]);
  std::vector<float> out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NEAR(out[0], 200 - (0.2 * 200 + 0.8 * 191.7574), 1e-4);  // 6.594
  qsk_favg_feed(avg, in[3]);
  qsk_favg_feed(avg, in[4]);
  qsk_favg_flush_end(avg);
  out = take();
  ASSERT_EQ(out.size(), 4u);
  // Medians: f1 f1 f2 f3 f4 -> 200; f1..f5 -> 250; f2 f3 f4 f5 f5 -> 260;
  // f3 f4 f5 f5 f5 -> 260; each against the running mean and fading prior.
  double mean = 200, n = 1;
  for (size_t i = 0; i < 4; ++i) {
    const double m = std::vector<double>{200, 250, 260, 260}[i];
    mean = static_cast<float>((m + n * mean) / (n + 1));
    n += 1;
    const double d = std::pow(0.8, n);
    EXPECT_NEAR(out[i], m - ((1 - d) * mean + d * 191.7574), 1e-3) << i;
  }
  // Unvoiced frames: random values around -10.6 with variance 26.18, the
  // same after a reset.
  qsk_favg_reset(avg);
  for (int i = 0; i < 2000; ++i) qsk_favg_feed(avg, 0.0f);
  qsk_favg_flush_end(avg);
  const std::vector<float> noise = take();
  ASSERT_EQ(noise.size(), 2000u);
  double s = 0, s2 = 0;
  for (float v : noise) {
    s += v;
    s2 += v * v;
  }
  EXPECT_NEAR(s / 2000, -10.6, 0.4);
  EXPECT_NEAR(s2 / 2000 - (s / 2000) * (s / 2000), 26.18, 3.0);
  qsk_favg_reset(avg);
  for (int i = 0; i < 10; ++i) qsk_favg_feed(avg, 0.0f);
  qsk_favg_flush_end(avg);
  EXPECT_EQ(take(), std::vector<float>(noise.begin(), noise.begin() + 10));
  qsk_favg_delete(avg);
}

std::vector<double> Contour(int n, double v) { return std::vector<double>(static_cast<size_t>(n), v); }

TEST(QskF0, SegmentRules) {
  {  // Nothing voiced enough: no segment, every f0 0 (energies shifted by 9).
    std::vector<double> f0 = {40, 120, 120, 45}, e = {500, 9.5, 9.9, 500};
    VoiceSeg *h = GetVoiceSegFromF02(f0.data(), e.data(), 4, nullptr, 100);
    EXPECT_EQ(h->length, 0);
    EXPECT_EQ(f0, Contour(4, 0));
    EXPECT_DOUBLE_EQ(e[0], 491);
    FreeVoiceSeg2(h);
  }
  {  // Two 10-frame segments 3 apart joined into one of 23 frames.
    std::vector<double> f0(23, 0.0), e(23, 2000.0);
    for (int i = 0; i < 10; ++i) {
      f0[static_cast<size_t>(i)] = 100;
      f0[static_cast<size_t>(13 + i)] = 140;
    }
    for (int i = 10; i < 13; ++i) e[static_cast<size_t>(i)] = 1000;
    VoiceSeg *h = GetVoiceSegFromF02(f0.data(), e.data(), 23, nullptr, 25);
    ASSERT_EQ(h->length, 2);
    DiscardLowAveEngyRegion2(h, f0.data(), e.data(), 1, 0.1);
    ASSERT_EQ(h->length, 2);
    MergeShortVoiceRegion2(h, f0.data(), e.data(), 1, 5, 0);
    ASSERT_EQ(h->length, 1);
    EXPECT_EQ(h->next->start, 0);
    EXPECT_EQ(h->next->end, 22);
    EXPECT_DOUBLE_EQ(f0[10], 110);
    EXPECT_DOUBLE_EQ(f0[12], 130);
    // Energies shifted by 1000: 20 frames of 1000 and 3 of 0, over 23.
    EXPECT_FLOAT_EQ(h->next->mean_energy, 20000.0f / 23.0f);
    FreeVoiceSeg2(h);
  }
  {  // A step of 40 in a 20-frame segment: smoothed away, the sum kept.
    std::vector<double> f0(20), e(20, 3000), d(20);
    for (int i = 0; i < 20; ++i) f0[static_cast<size_t>(i)] = (i < 10 ? 150 : 190) + (i % 2);
    VoiceSeg *h = GetVoiceSegFromF02(f0.data(), e.data(), 20, nullptr, -1);  // equal energies shift to 0
    ASSERT_EQ(h->length, 1);
    double sum = 0;
    for (double v : f0) sum += v;
    SmoothF02(d.data(), f0.data(), 20, h, 30);
    double after = 0, jump = 0;
    for (int i = 0; i < 20; ++i) after += f0[static_cast<size_t>(i)];
    for (int i = 0; i + 1 < 20; ++i) jump = std::max(jump, std::fabs(f0[static_cast<size_t>(i + 1)] - f0[static_cast<size_t>(i)]));
    EXPECT_NEAR(after, sum, 1e-9);  // the 3-point mean keeps the sum up to the ends
    EXPECT_LT(jump, 5.0);
    FreeVoiceSeg2(h);
  }
  {  // 5 frames: no median (a spike stays); 6 frames: median, no pulse removal.
    for (int len : {5, 6}) {
      std::vector<double> f0(static_cast<size_t>(len), 100.0), e(static_cast<size_t>(len), 3000), d(static_cast<size_t>(len));
      f0[2] = 160;
      VoiceSeg *h = GetVoiceSegFromF02(f0.data(), e.data(), len, nullptr, -1);
      SmoothF02(d.data(), f0.data(), len, h, 30);
      if (len == 5) {
        EXPECT_DOUBLE_EQ(f0[2], 160);  // steps re-integrated unchanged
        EXPECT_DOUBLE_EQ(d[1], 60);
      } else {
        EXPECT_NEAR(f0[2], 100, 1e-9);
      }
      FreeVoiceSeg2(h);
    }
  }
  {  // Normalisation: counted log f0 mean 0, unvoiced frames log zero; one
     // frame segments alone give means of 0, not a division by zero.
    std::vector<double> f0 = {0, 100, 200, 400, 0, 0}, e = {1, 10, 100, 1000, 0.5, 1};
    VoiceSeg *h = CreateVoiceSeg2();
    VoiceSeg *s = CreateVoiceSeg2();
    s->start = 1;
    s->end = 3;
    s->length = 3;
    h->next = s;
    h->length = 1;
    EXPECT_EQ(NormF0Engy2(f0.data(), e.data(), 6, h), 0);
    EXPECT_NEAR(f0[1] + f0[2], 0.0, 1e-12);
    EXPECT_EQ(f0[0], -1.0e10);
    EXPECT_NEAR(e[1] + e[2], 0.0, 1e-12);
    s->end = 1;
    std::vector<double> g = {0, 100, 0}, en = {1, 1, 1};
    NormF0Engy2(g.data(), en.data(), 3, h);
    EXPECT_DOUBLE_EQ(g[1], std::log(100.0));
    FreeVoiceSeg2(h);
  }
}

// The whole segment pipeline on a contour with pulses, gaps, a weak and a
// short run, against an independent numpy version of the same rules.
TEST(QskF0, SegmentPipelineMatchesNumpy) {
  std::vector<double> f0(140, 0.0), e(140, 800.0);
  unsigned r = 11;
  auto noise = [&r]() {
    r = r * 1103515245u + 12345u;
    return static_cast<int>((r >> 16) % 7) - 3;
  };
  const struct {
    int from, to;
    double f0, slope, energy;
  } runs[] = {{3, 30, 150, 0.8, 3000}, {33, 60, 175, -0.5, 2800}, {64, 66, 180, 0, 3000},
              {70, 90, 160, 1.0, 1200}, {95, 130, 140, 0.3, 3100}};
  for (const auto &run : runs)
    for (int k = run.from; k <= run.to; ++k) {
      f0[static_cast<size_t>(k)] = run.f0 + run.slope * (k - run.from) + noise();
      e[static_cast<size_t>(k)] = run.energy + 10 * noise();
    }
  f0[15] += 45;  // pulses
  f0[40] -= 60;
  f0[100] += 38;
  f0[101] += 38;
  f0[135] = 30;  // too low to be voiced
  for (int nseg = 1; nseg <= 3; ++nseg) {
    SCOPED_TRACE(nseg);
    qsktest::TempDir dir;
    std::string text;
    for (size_t k = 0; k < f0.size(); ++k) text += std::to_string(f0[k]) + " " + std::to_string(e[k]) + "\n";
    qsktest::WriteFile(dir / "contour.txt", text);
    // The same text numbers on both sides.
    std::vector<double> x, en;
    for (std::istringstream in(text); in;) {
      double a, b;
      if (in >> a >> b) {
        x.push_back(a);
        en.push_back(b);
      }
    }
    const int n = static_cast<int>(x.size());
    std::vector<double> steps(x.size());
    VoiceSeg *h = GetVoiceSegFromF02(x.data(), en.data(), n, steps.data(), 25);
    DiscardLowAveEngyRegion2(h, x.data(), en.data(), nseg, 0.5);
    MergeShortVoiceRegion2(h, x.data(), en.data(), nseg, 5, 0);
    SmoothF02(steps.data(), x.data(), n, h, 30);
    NormF0Engy2(x.data(), en.data(), n, h);
    FreeVoiceSeg2(h);
    int rc = -1;
    const qsktest::Frames want = qsktest::ReadRows(qsktest::Run(
        "/usr/bin/python3 '" + std::string(CAM_SOURCE_DIR) + "/tests/speech/voiceseg_reference.py' '" +
            dir / "contour.txt" + "' 25 0.5 " + std::to_string(nseg) + " 5 30",
        &rc));
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(want.size(), x.size());
    int voiced = 0;
    for (size_t k = 0; k < x.size(); ++k) {
      EXPECT_NEAR(x[k], want[k][0], 1e-9 * (1 + std::fabs(want[k][0]))) << k;
      EXPECT_NEAR(en[k], want[k][1], 1e-9) << k;
      voiced += x[k] > -1e9;
    }
    // The weak and the short run go; the rest merge down to nseg runs:
    // 3..130 whole, 3..60 and 95..130, or the three runs apart.
    const int want_voiced[3] = {128, 94, 92};
    EXPECT_EQ(voiced, want_voiced[nseg - 1]);
  }
}

TEST(QskF0, PostProcessing) {
  Tracker tr(false, true);
  ASSERT_NE(tr.t->post, nullptr);
  // Silence: no voiced segment.
  tr.Run(Sox("synth 1 sine 0 vol 0"));
  EXPECT_EQ(qsk_fpost_process(tr.t->post, 1), -1);
  // A tone with a pause: two segments merged into one, normalised, the gap
  // and edges filled with the same noise on every run after a reset.
  qsk_f0_reset(tr.t);
  tr.Run(Sox("synth 0.6 sine 150 vol 0.5 : synth 0.2 sine 0 vol 0 : synth 0.6 sine 170 vol 0.5"));
  std::vector<double> first;
  for (int run = 0; run < 2; ++run) {
    qsk_fpost_reset(tr.t->post);
    ASSERT_EQ(qsk_fpost_process(tr.t->post, 1), 0);
    const qsk_fpost *p = tr.t->post;
    ASSERT_EQ(p->n, static_cast<int>(tr.t->f0_list->used));
    std::vector<double> f0(p->f0, p->f0 + p->n);
    for (double v : f0) EXPECT_GT(v, -1.0);  // log f0 minus its mean, or small noise
    if (run == 0) first = f0;
    else EXPECT_EQ(f0, first);
  }
}

// The front end with "use_f0": the pitch feature in the last static cell.
TEST(QskF0, FrontEndPitchCell) {
  const std::string base = "TARGETKIND=MFCC_0;NUMCHANS=20;use_f0=1;";
  const struct {
    std::string extra;
    bool ok;
  } cases[] = {
      {"f0={use_avg=1;};", true},
      {"", false},                                     // no values to take
      {"f0={use_avg=0;};", false},
      {"f0={use_avg=1;};TARGETRATE=200000;", false},  // the tracker is fixed at 10 ms
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.extra);
    qsktest::ConfiguredFrontEnd fe(base + c.extra);
    ASSERT_EQ(fe.p != nullptr, c.ok);
  }
  qsktest::ConfiguredFrontEnd fe(base + "f0={use_avg=1;avg={win=2;};};");
  ASSERT_NE(fe.p, nullptr);
  EXPECT_EQ(fe.cfg.static_size, 14);
  const std::vector<short> pcm = Sox("synth 1 sine 200 vol 0.5");
  fe.Feed(pcm, 1);
  const qsktest::Frames frames = fe.Take();
  ASSERT_EQ(frames.size(), 98u);
  // Frame k takes the average's value k, one per frame (6.594 first); the
  // last frames, beyond the tracker's 96, repeat the last value.
  Tracker tr(true);
  tr.Run(pcm);
  std::vector<float> values;
  while (qsk_queue_node *n = qsk_queue_pop(&tr.t->avg->output)) {
    values.push_back(reinterpret_cast<qsk_avgfeat *>(n)->output);
    qsk_favg_reuse(tr.t->avg, reinterpret_cast<qsk_avgfeat *>(n));
  }
  ASSERT_EQ(values.size(), 96u);
  EXPECT_NEAR(values[0], 6.594, 0.01);
  for (size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(frames[k][13], values[k < 96 ? k : 95]) << k;
}

TEST(QskF0, LpcHelpersMatchNumpy) {
  // A signal, its Levinson predictor against numpy's Toeplitz solution, and
  // the Itakura ratio of a predictor on its own data (1) and on other data.
  std::vector<float> x(400);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(0.2 * i) + 0.5 * std::sin(0.73 * i) + 0.1 * std::cos(2.1 * i));
  std::string text;
  for (float v : x) text += std::to_string(v) + " ";
  float r[9], a[8], b[8], c;
  xautoc(400, x.data(), 8, r);
  const float err = xdurbin(r, 8, a);
  int rc = -1;
  const std::string out = qsktest::Run(
      "echo '" + text + "' | /usr/bin/python3 -c \"import sys,numpy as np; from numpy.linalg import solve\n"
      "x=np.array(sys.stdin.read().split(),float); e=x@x; r=np.array([x[:len(x)-k]@x[k:] for k in range(9)])/e\n"
      "R=np.array([[r[abs(i-j)] for j in range(8)] for i in range(8)]); a=solve(R,r[1:9])\n"
      "print(' '.join('%.9g'%v for v in np.concatenate([-a,[1-a@r[1:9]]])))\"",
      &rc);
  ASSERT_EQ(rc, 0);
  std::vector<double> want;
  for (std::istringstream in(out); in;) {
    double v;
    if (in >> v) want.push_back(v);
  }
  ASSERT_EQ(want.size(), 9u);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(a[i], want[static_cast<size_t>(i)], 2e-3 * (1 + std::fabs(want[static_cast<size_t>(i)]))) << i;
  EXPECT_NEAR(err, want[8], 1e-4);
  xa_to_aca(a, 8, b, &c);
  EXPECT_NEAR(xitakura(8, b, &c, r, err), 1.0f, 1e-3);
  std::vector<float> y(400);
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<float>(std::sin(0.9 * i));
  float ry[9], ay[8];
  xautoc(400, y.data(), 8, ry);
  const float ey = xdurbin(ry, 8, ay);
  EXPECT_GT(xitakura(8, b, &c, ry, ey), 2.0f);
  // The half low-pass filter: centre 2 fc, Hanning-tapered sinc.
  int taps = 80;
  float coef[41];
  ASSERT_EQ(lc_lin_fir(0.0625f, &taps, coef), 41);
  EXPECT_EQ(taps, 81);
  for (int i = 0; i < 41; ++i) {
    const double sinc = i == 0 ? 0.125 : std::sin(2 * M_PI * 0.0625 * i) / (M_PI * i);
    EXPECT_NEAR(coef[i], sinc * (0.5 - 0.5 * std::cos(2 * M_PI * (40 - i + 0.5) / 81)), 1e-6) << i;
  }
}

}  // namespace
