// Mean and variance normalisation and utterance mean subtraction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk/vite/parm/post/cvn/qsk_cvn.h"
#include "qsk/vite/parm/post/zmean/qsk_zmean.h"
#include "qsk/vite/parm/post/zparm/qsk_zparm.h"
#include "qsk_test_util.h"

namespace {

// Like a plain front end with a queue, but the tests can also take frames from its pool and pass
// them straight to one normalisation stage, without any audio.
struct NormFrontEnd {
  qsk_cfg_file *file = qsk_cfg_file_new();
  qsk_parm_cfg cfg;
  qsk_parm *p = nullptr;
  qsk_queue q;
  explicit NormFrontEnd(const std::string &text) {
    std::memset(&q, 0, sizeof q);
    qsk_parm_cfg_init(&cfg);
    EXPECT_EQ(qsk_cfg_file_feed(file, text.data(), static_cast<int>(text.size())), 0);
    EXPECT_EQ(qsk_parm_cfg_update_local(&cfg, file->main), 0);
    EXPECT_EQ(qsk_parm_cfg_update(&cfg), 0);
    p = qsk_parm_new(&cfg, nullptr);
    EXPECT_NE(p, nullptr);
    qsk_parm_set_output_queue(p, &q);
  }
  ~NormFrontEnd() {
    Release();
    qsk_parm_delete(p);
    qsk_parm_cfg_clean(&cfg);
    qsk_cfg_file_delete(file);
  }
  // A pooled frame whose first static value is x, held by the test.
  qsk_feature *Frame(float x) {
    qsk_feature *f = qsk_parm_pop_feature(p);
    // Pool records are reused and may carry old values, so the vector is cleared before the first
    // cell, which is v[1], is set.
    qsk_vector_zero(f->v);
    f->v[1] = x;
    // Adds the test's own hold, so the frame stays readable after a stage has let go of it. Each
    // one is given back with qsk_parm_reuse_feature.
    ++f->used;
    return f;
  }
  // Walks the queue without popping, so the frames stay queued and can be read again or released
  // later.
  std::vector<float> First() const {
    std::vector<float> out;
    for (qsk_queue_node *n = q.head; n; n = n->next) out.push_back(qsk_feature_of_q(n)->v[1]);
    return out;
  }
  void Release() {
    qsk_queue_node *n;
    while ((n = qsk_queue_pop(&q)) != nullptr) qsk_feature_push_back(qsk_feature_of_q(n));
  }
};

TEST(QskParmNorm, UtteranceMeanIsSubtractedOnlyAtTheEnd) {
  NormFrontEnd fe("TARGETKIND=FBANK_Z;NUMCHANS=2;use_z=1;");
  ASSERT_EQ(fe.p->z_kind, QSK_PARM_Z_ZPARM);
  auto *z = static_cast<qsk_zparm *>(fe.p->z);
  std::vector<qsk_feature *> held;
  for (float x : {1.0f, 2.0f, 6.0f}) {
    held.push_back(fe.Frame(x));
    qsk_zparm_feed(z, held.back());
  }
  EXPECT_EQ(fe.q.length, 0);
  qsk_zparm_process(z);
  // The mean is (1 + 2 + 6) / 3 = 3, so the values become -2, -1 and 3. Nothing could be delivered
  // earlier because the mean needs the last frame.
  EXPECT_EQ(fe.First(), (std::vector<float>{-2.0f, -1.0f, 3.0f}));
  for (auto *f : held) qsk_parm_reuse_feature(fe.p, f);
  fe.Release();
  qsk_zparm_process(z);  // nothing held: nothing happens
  EXPECT_EQ(fe.q.length, 0);
  EXPECT_EQ(fe.p->feature_hoard.use_length, 0);
}

TEST(QskParmNorm, UtteranceMeanLeavesDeltasAlone) {
  std::vector<short> pcm(16000);
  // The quadratic term makes the tone rise slowly, so the cepstra change from frame to frame and
  // the deltas have something to show.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<short>(3000 * std::sin(i * 0.05 + i * i * 1e-6));
  NormFrontEnd plain("TARGETKIND=MFCC_D;"), z("TARGETKIND=MFCC_D_Z;use_z=1;");
  qsk_parm_feed(plain.p, 1, pcm.data(), 16000);
  qsk_parm_feed(z.p, 1, pcm.data(), 16000);
  ASSERT_EQ(plain.q.length, 98);
  ASSERT_EQ(z.q.length, 98);
  double sum1 = 0;
  // Both queues were checked to hold 98 frames, so b cannot run out before a. Cells 13 to 24 are
  // the deltas and must match bit for bit; only the statics are shifted.
  for (qsk_queue_node *a = plain.q.head, *b = z.q.head; a; a = a->next, b = b->next) {
    for (int i = 13; i <= 24; ++i) EXPECT_EQ(qsk_feature_of_q(a)->v[i], qsk_feature_of_q(b)->v[i]);
    sum1 += qsk_feature_of_q(b)->v[1];
  }
  EXPECT_NEAR(sum1 / 98, 0.0, 1e-4);
}

// Drives the static stage with first values xs; the value of each frame
// after the end-of-input flush, and the values seen at selected times.
std::vector<float> RunZmean(const std::string &zcfg, const std::vector<float> &xs, qsk_zmean **zout = nullptr,
                            NormFrontEnd **keep = nullptr) {
  auto *fe = new NormFrontEnd("TARGETKIND=FBANK_Z;NUMCHANS=1;use_cmn=1;zmean={" + zcfg + "};");
  auto *z = static_cast<qsk_zmean *>(fe->p->z);
  std::vector<qsk_feature *> frames;
  for (float x : xs) {
    frames.push_back(fe->Frame(x));
    qsk_zmean_static_post_feed(z, frames.back());
  }
  // The stage changes frames in place, and they are read before the flush, so any frame it still
  // holds shows its raw value.
  std::vector<float> out;
  for (auto *f : frames) out.push_back(f->v[1]);
  if (zout) *zout = z;
  // With keep the caller takes over the front end and must delete it; z lives inside it and is
  // valid only until then. Otherwise the test's holds are dropped, the stage is flushed, and the
  // pool must end up empty.
  if (keep) {
    *keep = fe;
  } else {
    for (auto *f : frames) qsk_parm_reuse_feature(fe->p, f);
    qsk_zmean_flush(z, 1);
    EXPECT_EQ(fe->p->feature_hoard.use_length, 0);
    delete fe;
  }
  return out;
}

// Without smoothing, frames 1 to 3 lose (1 + 2 + 6) / 3 = 3, frame 4 loses 12 / 4 = 3 and frame 5
// loses 20 / 5 = 4. With smoothing, frame 2 waits for frame 4 and loses 3, and frame 3 waits for
// frame 5 and loses 4. All these means are whole numbers, so exact comparison works.
TEST(QskParmNorm, OnlineMeanFollowsWarmUpAndSmoothing) {
  // Not smooth: frames 1-3 lose the mean of 1-3, later frames the mean so far.
  EXPECT_EQ(RunZmean("start_min_frame=3;post_update_frame=0;smooth=0;", {1, 2, 6, 3, 8}),
            (std::vector<float>{-2, -1, 3, 0, 4}));
  // Smooth: frame k loses the mean of frames 1..k+2 when frame k+2 arrives;
  // the last two are still held (unchanged) until the end of input.
  EXPECT_EQ(RunZmean("start_min_frame=3;post_update_frame=0;smooth=1;", {1, 2, 6, 3, 8}),
            (std::vector<float>{-2, -1, 2, 3, 8}));
}

TEST(QskParmNorm, DefaultHoldLongerThanWarmUpLosesNoFrame) {
  // Defaults: warm-up 12, hold 18; 40 frames all come out normalised once.
  NormFrontEnd fe("TARGETKIND=MFCC_Z;use_cmn=1;zmean={x=1;};");
  std::vector<short> pcm(400 + 160 * 39);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<short>((i * 7919) % 4001) - 2000;
  qsk_parm_feed(fe.p, 1, pcm.data(), static_cast<int>(pcm.size()));
  ASSERT_EQ(fe.q.length, 40);
  // Consecutive numbers from 1 to 40 rule out a frame that is lost, doubled or out of order when
  // the hold is longer than the warm-up.
  int idx = 1;
  for (qsk_queue_node *n = fe.q.head; n; n = n->next) EXPECT_EQ(qsk_feature_of_q(n)->index, idx++);
  fe.Release();
  EXPECT_EQ(fe.p->feature_hoard.use_length, 0);
}

TEST(QskParmNorm, SlidingWindowMeanAndSavedMean) {
  std::vector<float> xs;
  for (int i = 1; i <= 10; ++i) xs.push_back(static_cast<float>(i * i));
  qsk_zmean *z = nullptr;
  NormFrontEnd *fe = nullptr;
  RunZmean("win_size=4;start_min_frame=1;post_update_frame=0;", xs, &z, &fe);
  // Only the last four squares, 49 to 100, are in the window, so buf[1] is 294 / 4 = 73.5, while
  // nframe counts all ten frames.
  EXPECT_FLOAT_EQ(z->buf[1], (49 + 64 + 81 + 100) / 4.0f);
  EXPECT_EQ(z->nframe, 10);
  qsk_parm_reset(fe->p);
  EXPECT_EQ(z->nframe, 0);
  delete fe;

  // With save_cmn the reset keeps the count. Six is already past the warm-up of five, so the next
  // utterance need not wait.
  RunZmean("save_cmn=1;start_min_frame=5;", {1, 2, 3, 4, 5, 6}, &z, &fe);
  qsk_parm_reset(fe->p);
  EXPECT_EQ(z->nframe, 6);  // the next utterance is normalised from its first frame
  delete fe;
}

TEST(QskParmNorm, UtteranceVarianceMatchesTargetAndConstantStaysFinite) {
  qsktest::TempDir dir;
  // The first number is the vector size, followed by one target variance per cell.
  qsktest::WriteFile(dir / "var", "<VARSCALE> 4 2 2 2 0.5\n");
  NormFrontEnd fe("TARGETKIND=FBANK;NUMCHANS=4;use_cvn=1;cvn={cvn_fn=" + (dir / "var") + ";};");
  std::vector<qsk_feature *> frames;
  for (int t = 0; t < 50; ++t) {
    qsk_feature *f = fe.Frame(static_cast<float>(t % 7));
    f->v[2] = static_cast<float>((t * 13) % 11) - 3.0f;
    f->v[3] = 5.0f;  // never varies
    f->v[4] = static_cast<float>(t);
    // Queueing adds the queue's hold before the test drops its own, so the pointers kept in frames
    // stay valid while the queue holds them.
    qsk_parm_output_feature_to_queue(fe.p, f);
    qsk_parm_reuse_feature(fe.p, f);
    frames.push_back(f);
  }
  qsk_cvn_process_offline(fe.p->cvn, &fe.q);
  for (int d = 1; d <= 4; ++d) {
    double m = 0, v = 0;
    for (auto *f : frames) m += f->v[d];
    m /= 50;
    for (auto *f : frames) v += (f->v[d] - m) * (f->v[d] - m);
    v /= 50;
    if (d == 3) {
      // A cell with zero variance cannot be scaled to a target, so it must keep its value of 5.
      for (auto *f : frames) EXPECT_EQ(f->v[3], 5.0f);
    } else {
      EXPECT_NEAR(v, fe.cfg.cvn.varscale[d], 1e-4) << d;
    }
  }
}

TEST(QskParmNorm, OnlineVarianceOfConstantInputStaysFinite) {
  qsktest::TempDir dir;
  qsktest::WriteFile(dir / "var", "<VARSCALE> 8 1 1 1 1 1 1 1 1\n");
  NormFrontEnd fe(
      "TARGETKIND=FBANK_D;NUMCHANS=4;use_cvn=1;cvn={online=1;start_min_frame=3;post_update_frame=2;cvn_fn=" +
      (dir / "var") + ";};");
  // A constant signal makes all 20 windows alike, so the variance of every static and delta cell
  // is 0, the case where a division would give infinity or NaN.
  std::vector<short> pcm(400 + 160 * 19, 1000);
  qsk_parm_feed(fe.p, 1, pcm.data(), static_cast<int>(pcm.size()));
  ASSERT_EQ(fe.q.length, 20);
  for (qsk_queue_node *n = fe.q.head; n; n = n->next)
    for (int i = 1; i <= 8; ++i) EXPECT_TRUE(std::isfinite(qsk_feature_of_q(n)->v[i]));
}

TEST(QskParmNorm, UtteranceCmvnGivesZeroMeanUnitDeviation) {
  NormFrontEnd fe("TARGETKIND=FBANK;NUMCHANS=2;");
  for (int t = 0; t < 20; ++t) {
    qsk_feature *f = fe.Frame(static_cast<float>(t * t));
    f->v[2] = 3.0f;
    qsk_parm_output_feature_to_queue(fe.p, f);
    qsk_parm_reuse_feature(fe.p, f);
  }
  qsk_vector sd = qsk_vector_new(2), mean = qsk_vector_new(2);
  // Fills sd and mean and rewrites the queued frames in place. The second cell is always 3, so its
  // deviation is 0 and its frames become 3 - 3 = 0, not the result of 0 / 0.
  qsk_cmvn_process_offline(sd, mean, &fe.q);
  double m = 0, v = 0;
  for (float x : fe.First()) m += x;
  for (float x : fe.First()) v += x * x;
  EXPECT_NEAR(m / 20, 0.0, 1e-5);
  EXPECT_NEAR(v / 20, 1.0, 1e-5);
  EXPECT_FLOAT_EQ(sd[2], 0.0f);
  for (qsk_queue_node *n = fe.q.head; n; n = n->next) EXPECT_EQ(qsk_feature_of_q(n)->v[2], 0.0f);
  std::free(sd);
  std::free(mean);
}

}  // namespace
