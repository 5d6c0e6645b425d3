// Pitch post-processor: contour copy, the segment pipeline and the noise for
// unvoiced frames.
#include "qsk/vite/f0/qsk_fpost.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "qsk/vite/f0/qsk_f0.h"
#include "qsk/vite/f0/qsk_voiceseg.h"
#include "qsk/vite/parm/qsk_cfg_read.h"

// Turns the pitch tracker's f0 and RMS lists into normalised log contours for a whole utterance. A
// run copies both lists to doubles, cuts them into voiced segments, drops weak and short ones,
// merges down to the wanted count, smooths, normalises, and puts noise in the unvoiced frames. The
// order matters, because the stages edit the same arrays and segment list in place. One settings
// block serves a single wanted segment, the other serves different counts. The contours belong to
// the post-processor and are released when the next run starts.
void qsk_splitf0_cfg_init(qsk_splitf0_cfg *c, int ctone) {
  c->min_voice_dur = 5;
  c->pls_thresh = 30;
  c->energy_thresh = ctone ? 100.0f : 25.0f;
  c->energy_ratio = ctone ? 0.2f : 0.1f;
  c->unvoice_thresh = 0.0f;
  c->glb_mean = ctone ? -0.00089315628f : -0.0016311210f;
  c->glb_var = ctone ? 0.044156369f : 0.072005153f;
  c->noise_var_ratio = 0.1f;
}

int qsk_splitf0_cfg_update_local(qsk_splitf0_cfg *c, qsk_local_cfg *lc) {
  qsk_cfg_read_int(lc, "min_voice_dur", 0, &c->min_voice_dur);
  qsk_cfg_read_int(lc, "pls_thresh", 0, &c->pls_thresh);
  qsk_cfg_read_float(lc, "energy_thresh", 0, &c->energy_thresh);
  qsk_cfg_read_float(lc, "energy_ratio", 0, &c->energy_ratio);
  qsk_cfg_read_float(lc, "unvoice_thresh", 0, &c->unvoice_thresh);
  qsk_cfg_read_float(lc, "glb_mean", 0, &c->glb_mean);
  qsk_cfg_read_float(lc, "glb_var", 0, &c->glb_var);
  qsk_cfg_read_float(lc, "noise_var_ratio", 0, &c->noise_var_ratio);
  return 0;
}

int qsk_fpost_cfg_init(qsk_fpost_cfg *cfg) {
  qsk_splitf0_cfg_init(&cfg->ctone, 1);
  qsk_splitf0_cfg_init(&cfg->wtone, 0);
  return 0;
}

int qsk_fpost_cfg_clean(qsk_fpost_cfg *) { return 0; }

int qsk_fpost_cfg_update_local(qsk_fpost_cfg *cfg, qsk_local_cfg *lc) {
  if (qsk_local_cfg *sub = qsk_local_cfg_find_lc(lc, "ctone", 5)) qsk_splitf0_cfg_update_local(&cfg->ctone, sub);
  if (qsk_local_cfg *sub = qsk_local_cfg_find_lc(lc, "wtone", 5)) qsk_splitf0_cfg_update_local(&cfg->wtone, sub);
  return 0;
}

int qsk_fpost_cfg_update(qsk_fpost_cfg *) { return 0; }

qsk_fpost *qsk_fpost_new(const qsk_fpost_cfg *cfg, qsk_f0 *tracker) {
  // Zeroed memory matters: the reset below frees the three contour pointers, which must be null by
  // then. cfg and tracker are only borrowed and are not freed on delete, so both must outlive the
  // object.
  auto *post = static_cast<qsk_fpost *>(std::calloc(1, sizeof(qsk_fpost)));
  if (!post) return nullptr;
  post->cfg = cfg;
  post->tracker = tracker;
  qsk_guassrand_init(&post->uniform);
  qsk_fpost_reset(post);
  return post;
}

void qsk_fpost_clean_mem(qsk_fpost *post) {
  std::free(post->f0);
  std::free(post->energy);
  std::free(post->steps);
  // Nulling the pointers makes a repeated call harmless. The frame count n is left for the caller
  // to set.
  post->f0 = post->energy = post->steps = nullptr;
}

void qsk_fpost_delete(qsk_fpost *post) {
  if (!post) return;
  qsk_fpost_clean_mem(post);
  qsk_guassrand_clean(&post->uniform);
  std::free(post);
}

void qsk_fpost_reset(qsk_fpost *post) {
  qsk_fpost_clean_mem(post);
  post->n = 0;
  // Together with phase 0 this makes the next Gaussian draw start a new pair instead of using a
  // stored one.
  post->u1 = post->u2 = post->s = 0;
  post->phase = 0;
}

int qsk_fpost_update_sample(qsk_fpost *post) {
  // Each run starts from fresh contours; the previous run's are released.
  qsk_fpost_clean_mem(post);
  const qsk_array *f0 = post->tracker->f0_list, *rms = post->tracker->rms_list;
  // Only frames present in both lists are used: 120 f0 values and 118 RMS values give 118 frames.
  const int n = static_cast<int>(f0->used < rms->used ? f0->used : rms->used);
  // At least one element is requested, so a null result means out of memory even when there are no
  // frames.
  const size_t bytes = sizeof(double) * static_cast<size_t>(n > 0 ? n : 1);
  post->f0 = static_cast<double *>(std::malloc(bytes));
  post->energy = static_cast<double *>(std::malloc(bytes));
  post->steps = static_cast<double *>(std::calloc(1, bytes));
  post->n = n;
  // After a partial failure the arrays that were obtained stay owned by post and are freed by the
  // next run, reset or delete.
  if (!post->f0 || !post->energy || !post->steps) return -1;
  for (int i = 0; i < n; ++i) {
    post->f0[i] = static_cast<const float *>(f0->data)[i];
    post->energy[i] = static_cast<const float *>(rms->data)[i];
  }
  return 0;
}

double qsk_fpost_gaussrand(qsk_fpost *post, double mean, double var) {
  double x;
  if (post->phase == 0) {
    do {
      post->u1 = 2.0 * qsk_guassrand_uniform(&post->uniform) / 2147483647.0 - 1.0;
      post->u2 = 2.0 * qsk_guassrand_uniform(&post->uniform) / 2147483647.0 - 1.0;
      // The pair must lie inside the unit circle, and s = 0 is rejected because its logarithm and
      // the division by s are undefined. With u1 = 0.5, u2 = -0.5, s is 0.5 and the factor is
      // about 1.665, giving 0.833 now and -0.833 on the next call.
      post->s = post->u1 * post->u1 + post->u2 * post->u2;
    } while (post->s >= 1.0 || post->s == 0.0);
    x = post->u1 * std::sqrt(-2.0 * std::log(post->s) / post->s);
  } else {
    x = post->u2 * std::sqrt(-2.0 * std::log(post->s) / post->s);
  }
  // Phase 1 makes the next call use the stored u2 and s, so two draws cost one accepted pair.
  post->phase = 1 - post->phase;
  return mean + std::sqrt(var) * x;
}

int qsk_fpost_process(qsk_fpost *post, int nseg) {
  const qsk_splitf0_cfg *c = nseg == 1 ? &post->cfg->ctone : &post->cfg->wtone;
  if (qsk_fpost_update_sample(post)) return -1;
  const int n = post->n;
  VoiceSeg *head = GetVoiceSegFromF02(post->f0, post->energy, n, post->steps, c->energy_thresh);
  if (!head) return -1;
  int rc = -1;
  // An empty list skips the stages and gives -1, but the head record is still freed below. The
  // count is tested again after merging, since that step may delete every short segment.
  if (head->length > 0) {
    DiscardLowAveEngyRegion2(head, post->f0, post->energy, nseg, c->energy_ratio);
    MergeShortVoiceRegion2(head, post->f0, post->energy, nseg, c->min_voice_dur, 0);
    if (head->length > 0) {
      SmoothF02(post->steps, post->f0, n, head, c->pls_thresh);
      NormF0Engy2(post->f0, post->energy, n, head);
      // The fixed seed of every run, on the post-processor's own generator.
      qsk_guassrand_reset(&post->uniform);
      // With the single-segment defaults this is about 0.0044, a standard deviation near 0.066.
      const double var = static_cast<double>(c->glb_var * c->noise_var_ratio);
      // The exact comparison works because NormF0Engy2 assigns this very constant to unvoiced
      // frames. Only f0 gets noise; the energies stay as normalised.
      for (int i = 0; i < n; ++i)
        if (post->f0[i] == -1.0e10) post->f0[i] = qsk_fpost_gaussrand(post, c->glb_mean, var);
      rc = 0;
    }
  }
  FreeVoiceSeg2(head);
  return rc;
}

void qsk_fpost_print(const qsk_fpost *post) {
  for (int i = 0; i < post->n; ++i) std::printf("v[%d]=%f,%f\n", i, post->f0[i], post->energy[i]);
}
