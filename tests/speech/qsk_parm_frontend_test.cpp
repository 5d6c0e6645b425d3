// Feature front end: framing, chunking, delivery order and delay, short
// inputs, the frame pool, reset, HLDA, and the feature tool's HTK file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk/vite/parm/qsk_parm.h"
#include "qsk_test_util.h"

namespace {

// A configured front end with an output queue.
struct ParmFrontEnd {
  qsk_cfg_file *file = qsk_cfg_file_new();
  qsk_parm_cfg cfg;
  qsk_parm *p = nullptr;
  qsk_queue q;
  explicit ParmFrontEnd(std::string text, qsk_matrix hlda = nullptr) {
    // Zeroing the queue makes it the empty list that the first feed, and the Drain in the
    // destructor, both expect.
    std::memset(&q, 0, sizeof q);
    // Empty text becomes a single filler setting, so the parser gets a non-empty buffer and the
    // front end runs on its defaults.
    if (text.empty()) text = "x=1;";
    qsk_parm_cfg_init(&cfg);
    EXPECT_EQ(qsk_cfg_file_feed(file, text.data(), static_cast<int>(text.size())), 0);
    // Order matters: update_local takes the values from the parsed section, and update then checks
    // them and loads what they name, so a refused setting shows up in the second result.
    EXPECT_EQ(qsk_parm_cfg_update_local(&cfg, file->main), 0);
    EXPECT_EQ(qsk_parm_cfg_update(&cfg), 0);
    p = qsk_parm_new2(&cfg, hlda);
    EXPECT_NE(p, nullptr);
    if (p) qsk_parm_set_output_queue(p, &q);
  }
  // Draining comes first because every queued frame goes back to the pool inside p; after the
  // delete there would be no pool to take it.
  ~ParmFrontEnd() {
    Drain();
    qsk_parm_delete(p);
    qsk_parm_cfg_clean(&cfg);
    qsk_cfg_file_delete(file);
  }
  void Feed(const std::vector<short> &pcm, int is_end) { qsk_parm_feed(p, is_end, pcm.data(), static_cast<int>(pcm.size())); }
  // Pops every delivered frame: (index, rv) pairs; each is released.
  std::vector<std::pair<int, std::vector<float>>> Drain() {
    std::vector<std::pair<int, std::vector<float>>> out;
    qsk_queue_node *n;
    while ((n = qsk_queue_pop(&q)) != nullptr) {
      qsk_feature *f = qsk_feature_of_q(n);
      // rv is 1-based, so the copy starts at rv + 1 and takes its stored length. It has to be made
      // before the frame is pushed back, since the pool may then hand the same record out again.
      out.emplace_back(f->index, std::vector<float>(f->rv + 1, f->rv + 1 + qsk_vector_len(f->rv)));
      qsk_feature_push_back(f);
    }
    return out;
  }
  // Counts the pool records currently handed out. Zero after a drain shows that neither the
  // windows nor the queue still hold a frame.
  int InUse() const { return p->feature_hoard.use_length; }
};

// The feature tool, built beside the test binary's tree (build/speech/).
std::string FeatTool() {
  char exe[4096];
  // readlink writes no terminating zero, so the string is built from the returned length. On
  // failure the path stays empty and the X_OK check in the tool's test then reports the unusable
  // path.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
  path = path.substr(0, path.rfind('/'));  // .../tests/speech
  return path + "/../../speech/qsk_feat";
}

// Seeded, so a test can feed the same samples to several front ends and compare the results
// exactly.
std::vector<short> Noise(int n, unsigned seed = 7) {
  std::mt19937 g(seed);
  std::uniform_int_distribution<int> d(-8000, 8000);
  std::vector<short> v(n);
  for (auto &s : v) s = static_cast<short>(d(g));
  return v;
}

// With a 400-sample window and a 160-sample step, 16000 samples give 1 + (16000 - 400) / 160 = 98
// frames, rounded down; the last 80 samples fill no window.
TEST(QskParmFrontEnd, OneSecondGivesNinetyEightFramesInOrder) {
  ParmFrontEnd fe("TARGETKIND=MFCC_E;");
  fe.Feed(Noise(16000), 1);
  auto frames = fe.Drain();
  ASSERT_EQ(frames.size(), 98u);
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].first, static_cast<int>(i) + 1);
  EXPECT_EQ(fe.InUse(), 0);
}

TEST(QskParmFrontEnd, ChunkingDoesNotChangeFrames) {
  const std::vector<short> pcm = Noise(8000);
  const char *bytes = reinterpret_cast<const char *>(pcm.data());
  const int total = static_cast<int>(pcm.size() * 2);
  ParmFrontEnd whole("");
  qsk_parm_feed2(whole.p, 1, bytes, total);
  const auto want = whole.Drain();
  ASSERT_EQ(want.size(), 48u);
  std::mt19937 g(3);
  for (int round = 0; round < 3; ++round) {
    ParmFrontEnd parts("");
    // Odd pieces, including 3 bytes then 1 byte at the start.
    qsk_parm_feed2(parts.p, 0, bytes, 3);
    // Three bytes are one whole sample and half of the next; this byte completes the second, so
    // the feed must carry a half sample from call to call.
    qsk_parm_feed2(parts.p, 0, bytes + 3, 1);
    for (int off = 4; off < total;) {
      // Pieces are 1 to 977 bytes, cut to what is left. The generator runs on between rounds, so
      // each round splits the same input differently.
      int n = std::min(total - off, static_cast<int>(g() % 977) + 1);
      qsk_parm_feed2(parts.p, 0, bytes + off, n);
      off += n;
    }
    // The end is signalled by a call without data, whereas the reference run passed it along with
    // the samples; both must flush the same frames.
    qsk_parm_feed2(parts.p, 1, nullptr, 0);
    EXPECT_EQ(parts.Drain(), want);
  }
}

TEST(QskParmFrontEnd, DifferentialsDelayDeliveryByTheirWindows) {
  ParmFrontEnd fe("TARGETKIND=MFCC_D_A;");
  std::vector<int> delivered_at;
  const std::vector<short> pcm = Noise(400 + 160 * 9);  // 10 frames
  for (int k = 0; k < 10; ++k) {
    // The first step is one full window of 400 samples and each later one is 160, so every feed
    // completes exactly one frame and the queue length shows the delay directly.
    std::vector<short> step(pcm.begin() + (k == 0 ? 0 : 400 + 160 * (k - 1)), pcm.begin() + 400 + 160 * k);
    fe.Feed(step, 0);
    delivered_at.push_back(fe.q.length);
  }
  // Deltas wait 2 frames, accelerations 2 more: frame 1 comes with frame 5.
  EXPECT_EQ(delivered_at, (std::vector<int>{0, 0, 0, 0, 1, 2, 3, 4, 5, 6}));
  // Four frames are still waiting for right-hand neighbours here; the end of input releases them
  // and brings the total from 6 to 10.
  fe.Feed({}, 1);
  auto frames = fe.Drain();
  ASSERT_EQ(frames.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(frames[i].first, i + 1);
  EXPECT_EQ(fe.InUse(), 0);
}

// Short inputs: every frame is delivered once, in order, with deltas from
// its own neighbours (edges repeated).
TEST(QskParmFrontEnd, ShortInputsKeepEveryFrameWithItsOwnContext) {
  for (int nframes = 1; nframes <= 6; ++nframes) {
    SCOPED_TRACE(nframes);
    ParmFrontEnd fe("TARGETKIND=FBANK_D;NUMCHANS=4;SIMPLEDIFFS=0;");
    fe.Feed(Noise(400 + 160 * (nframes - 1), nframes), 1);
    auto frames = fe.Drain();
    ASSERT_EQ(static_cast<int>(frames.size()), nframes);
    for (int t = 0; t < nframes; ++t) {
      EXPECT_EQ(frames[t].first, t + 1);
      for (int d = 0; d < 4; ++d) {
        // Regression over two frames each side: the sum of i * (c[t+i] - c[t-i]) divided by 2 * (1
        // + 4) = 10. Indices are clamped to the utterance, so a single frame is its own neighbour
        // and its deltas are 0.
        double s = 0;
        for (int i = 1; i <= 2; ++i)
          s += i * (frames[std::min(t + i, nframes - 1)].second[d] - frames[std::max(t - i, 0)].second[d]);
        EXPECT_NEAR(frames[t].second[4 + d], s / 10.0, 1e-4);
      }
    }
    EXPECT_EQ(fe.InUse(), 0);
  }
}

TEST(QskParmFrontEnd, PoolGetsEveryFrameBackExactlyOnce) {
  ParmFrontEnd fe("");  // PLP_0_D_A_T: three differential windows
  const std::vector<short> pcm = Noise(16000);
  for (int round = 0; round < 3; ++round) {
    fe.Feed(pcm, 0);
    EXPECT_GT(fe.InUse(), 0);  // frames wait in the windows and the queue
    fe.Feed({}, 1);
    EXPECT_EQ(static_cast<int>(fe.Drain().size()), 98);
    EXPECT_EQ(fe.InUse(), 0);
    qsk_parm_reset(fe.p);
  }
  // Steady feeding reuses the pooled records.
  EXPECT_LE(fe.p->feature_hoard.cur_free, fe.cfg.cache_size);
}

TEST(QskParmFrontEnd, FramesWithoutConsumerReturnToThePool) {
  ParmFrontEnd fe("TARGETKIND=MFCC_0_D;");
  // With no queue to take them, frames are still computed and numbered, which is why frame_index
  // reaches 48, but each must go back to the pool by itself.
  qsk_parm_set_output_queue(fe.p, nullptr);
  fe.Feed(Noise(8000), 1);
  EXPECT_EQ(fe.InUse(), 0);
  EXPECT_EQ(fe.p->frame_index, 48);
}

TEST(QskParmFrontEnd, ResetMidStreamFlushesDiscardsAndRenumbers) {
  ParmFrontEnd fe("TARGETKIND=MFCC_D_A;");
  // 4000 samples complete 23 frames, yet fewer are queued because the last ones wait in the
  // differential windows. The reset has to clear both places.
  fe.Feed(Noise(4000), 0);
  EXPECT_LT(fe.q.length, 23);
  qsk_parm_reset(fe.p);
  EXPECT_EQ(fe.q.length, 0);
  EXPECT_EQ(fe.InUse(), 0);
  fe.Feed(Noise(2000), 1);
  auto frames = fe.Drain();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front().first, 1);
}

TEST(QskParmFrontEnd, HldaProjectionGivesItsRowCount) {
  qsk_matrix h = qsk_matrix_new(40, 52);
  // Rows and columns are 1-based. Twice the identity on the first 40 of 52 inputs makes each
  // output simply double its input, which the check on rv against v relies on.
  for (int r = 1; r <= 40; ++r) h[r][r] = 2.0f;
  ParmFrontEnd fe("", h);
  fe.Feed(Noise(8000), 1);
  // The head is looked at without popping, because Drain copies only rv and this check needs v of
  // the same frame as well.
  qsk_queue_node *n = fe.q.head;
  ASSERT_NE(n, nullptr);
  qsk_feature *f = qsk_feature_of_q(n);
  ASSERT_EQ(qsk_vector_len(f->rv), 40);
  for (int r = 1; r <= 40; ++r) EXPECT_FLOAT_EQ(f->rv[r], 2.0f * f->v[r]);
  fe.Drain();
  // The front end goes before the matrix it was given. Clearing p keeps the destructor from
  // deleting it a second time.
  qsk_parm_delete(fe.p);
  fe.p = nullptr;
  std::free(h);
}

TEST(QskParmFrontEnd, SilentWindowGivesFloorValues) {
  ParmFrontEnd fe("TARGETKIND=FBANK_E;NUMCHANS=8;PREEMCOEF=0;");
  // 400 zero samples are exactly one window. Cells 0 to 7 are the channels, whose log is floored
  // to 0, and cell 8 is the energy, which has its own floor of -1.0e10.
  fe.Feed(std::vector<short>(400, 0), 1);
  auto frames = fe.Drain();
  ASSERT_EQ(frames.size(), 1u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(frames[0].second[i], 0.0f);
  EXPECT_EQ(frames[0].second[8], -1.0e10f);
}

TEST(QskParmFrontEnd, DitherIsRepeatableAndSmall) {
  const std::vector<short> pcm = Noise(4000);
  ParmFrontEnd a("TARGETKIND=MFCC_E;ADDDITHER=1;"), b("TARGETKIND=MFCC_E;ADDDITHER=1;"), plain("TARGETKIND=MFCC_E;");
  a.Feed(pcm, 1);
  b.Feed(pcm, 1);
  plain.Feed(pcm, 1);
  auto fa = a.Drain(), fb = b.Drain(), fp = plain.Drain();
  // Equal output from two separate front ends means each starts its dither from the same state,
  // not from one shared between them.
  EXPECT_EQ(fa, fb);
  ASSERT_EQ(fa.size(), fp.size());
  EXPECT_NE(fa, fp);
  EXPECT_NEAR(fa[3].second[12], fp[3].second[12], 1e-3);  // log energy barely moves
}

TEST(QskParmFrontEnd, FeatureToolWritesHtkFileThatPythonReads) {
  qsktest::TempDir dir;
  ASSERT_EQ(::access(FeatTool().c_str(), X_OK), 0) << "build the qsk_feat target: " << FeatTool();
  const std::vector<short> pcm = Noise(16000);
  qsktest::WriteFile(dir / "x.raw", std::string(reinterpret_cast<const char *>(pcm.data()), pcm.size() * 2));
  qsktest::WriteFile(dir / "fe.cfg", "fe={TARGETKIND=PLP_0_D_A_T;};");
  int rc = -1;
  const std::string out = qsktest::Run(FeatTool() + " --section fe --chunk 77 '" + (dir / "fe.cfg") +
                                           "' '" + (dir / "x.raw") + "' '" + (dir / "x.htk") + "'",
                                       &rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "frames=98 size=52\n");
  // The file is big-endian: a 12-byte header, then floats. The frame size is in bytes, 52 * 4 =
  // 208, and the period is in units of 100 ns, so 100000 is 10 ms.
  const std::string py =
      "import struct,math\n"
      "d=open('" + (dir / "x.htk") + "','rb').read()\n"
      "n,p,s,k=struct.unpack('>iihH',d[:12])\n"
      "v=struct.unpack('>%df'%(n*s//4),d[12:])\n"
      "print(n,p,s,hex(k),len(d)==12+n*s,all(math.isfinite(x) for x in v))\n";
  qsktest::WriteFile(dir / "chk.py", py);
  EXPECT_EQ(qsktest::Run("python3 '" + (dir / "chk.py") + "'"), "98 100000 208 0xa30b True True\n");

  // The same frames as the library gives in-process.
  ParmFrontEnd fe("TARGETKIND=PLP_0_D_A_T;");
  fe.Feed(pcm, 1);
  auto frames = fe.Drain();
  const std::string file = qsktest::ReadFile(dir / "x.htk");
  ASSERT_EQ(file.size(), 12u + 98u * 208u);
  for (int i = 0; i < 52; ++i) {
    uint32_t bits = 0;
    // Reads cell i of the last frame, which starts at 12 + 208 * 97. Joining the bytes by shifts
    // gives the right bits whatever the host's byte order, so the values can be compared exactly.
    for (int b = 0; b < 4; ++b) bits = bits << 8 | static_cast<unsigned char>(file[12 + 208 * 97 + 4 * i + b]);
    float v;
    std::memcpy(&v, &bits, 4);
    EXPECT_EQ(v, frames[97].second[i]);
  }
  // A bad configuration is an error exit.
  qsktest::WriteFile(dir / "bad.cfg", "TARGETRATE=0;");
  qsktest::Run(FeatTool() + " '" + (dir / "bad.cfg") + "' '" + (dir / "x.raw") + "' '" + (dir / "y") +
                   "' >/dev/null",
               &rc);
  EXPECT_EQ(rc, 2);
}

}  // namespace
