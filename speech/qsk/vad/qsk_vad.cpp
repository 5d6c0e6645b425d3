/*
 * Marks the frames of a PCM stream as speech or silence with adaptive energy thresholds, confirmed
 * by model scores. Feeding cuts the samples into overlapping frames, puts each in a ring and runs
 * a state machine: silence, low, high, hmm, speech high and speech low. Frames wait in the ring
 * while a decision is open, can be replayed from there by a later state, and leave oldest first
 * with their label. A configuration must have been updated, which loads the models, before a
 * detector is built on it; the detector is then started, fed, and ended with a feed whose end flag
 * is 1.
 */
#include "qsk/vad/qsk_vad.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qsk/core/cfg/qsk_cfg_file.h"
#include "qsk/core/qsk_os.h"
#include "qsk/vite/model/qsk_hmmset_load.h"
#include "qsk/vite/parm/qsk_cfg_read.h"

namespace {

// Offset of the queue link inside a frame, needed to get from a queue node back to the frame that
// holds it.
constexpr int kFrameOff = offsetof(qsk_vframe, q);

void *NewVadFrame(void *user) {
  auto *cfg = static_cast<qsk_parm_cfg *>(user);
  return qsk_vframe_new(cfg->frame_size, cfg->frame_step);
}
void DeleteVadFrame(void *obj) { qsk_vframe_delete(static_cast<qsk_vframe *>(obj)); }

qsk_vframe *RingAt(qsk_vad *v, int i) { return static_cast<qsk_vframe *>(qsk_robin_at(v->ring, i)); }

// The epoch changes on each entry, even into the same state, so a loop replaying the ring can tell
// that a nested step moved the machine on and that its positions are stale. Only the counters of
// the entered state are cleared: low_frames has to survive into the high state, where HighStep
// uses it to find its place in the ring.
void Enter(qsk_vad *v, int state) {
  v->state = state;
  ++v->epoch;
  switch (state) {
    case QSK_VAD_LOW: v->low_above = v->low_frames = 0; break;
    case QSK_VAD_HIGH: v->high_above = v->high_frames = 0; break;
    case QSK_VAD_HMM:
    case QSK_VAD_SPEECH_HIGH: v->hmm_speech = v->hmm_fed = 0; break;
    case QSK_VAD_SPEECH_LOW: v->sl_frames = v->sl_above = 0; break;
    default: break;
  }
}

// Hands the frame over for good: to the callback if one is set, else to the output queue, else
// straight back to the pool.
void Raise(qsk_vad *v, qsk_vframe *f) {
  if (v->raise) {
    v->raise(v->raise_target, f);
  } else if (v->output_queue) {
    qsk_queue_push(v->output_queue, &f->q);
  } else {
    qsk_vad_push_vframe(v, f);
  }
}

void RaiseOldest(qsk_vad *v) { Raise(v, static_cast<qsk_vframe *>(qsk_robin_pop(v->ring))); }

void EndParm(qsk_vad *v) {
  qsk_parm_feed_end(v->parm);
  qsk_parm_reset(v->parm);
}

// Scores every queued feature (normalised first when configured) and gives
// it back to the front end.
void ScoreFeatures(qsk_vad *v) {
  if (v->cfg->parm.ENORMALISE) qsk_parm_normalize_energy(v->parm, &v->feature_q);
  qsk_queue_node *n;
  while ((n = qsk_queue_pop(&v->feature_q)) != nullptr) {
    qsk_feature *f = qsk_feature_of_q(n);
    const qsk_hmmset *set = v->cfg->hmmset;
    const double ps = qsk_hmmset_calc_prob(set, v->cfg->sil, f->rv);
    const double pn = qsk_hmmset_calc_prob(set, v->cfg->noise, f->rv);
    const double pp = qsk_hmmset_calc_prob(set, v->cfg->speech, f->rv);
    if (pp - pn > v->cfg->hmm_prob_thresh && pp - ps > v->cfg->hmm_prob_thresh) ++v->hmm_speech;
    qsk_feature_push_back(f);
  }
}

void ProcessState(qsk_vad *v, qsk_vframe *f);
void SilenceStep(qsk_vad *v);

void FlushSpeech(qsk_vad *v) {
  while (v->ring->used > 0) {
    qsk_vframe *f = RingAt(v, 0);
    // In speech low the frames since the fall began stay in the ring. If the energy recovers, a
    // later flush marks them as speech and the dip is bridged; if not, they are searched again as
    // silence.
    if (v->state == QSK_VAD_SPEECH_LOW && f->index >= v->sl_start) break;
    qsk_robin_pop(v->ring);
    // Frames older than the onset found by HighStep leave with the state they have.
    if (f->index >= v->high_start) f->state = 1;
    Raise(v, f);
  }
}

void SpeechLowStep(qsk_vad *v, qsk_vframe *f) {
  const qsk_vad_cfg *c = v->cfg;
  // The first frame of the fall fixes the limit at which FlushSpeech stops, so it has to be set
  // before the flush below.
  if (v->sl_frames == 0) v->sl_start = f->index;
  ++v->sl_frames;
  FlushSpeech(v);
  // The loud frames need not be consecutive, as sl_above is cleared only on entry. With the
  // defaults, 3 of them within 40 frames bring speech back.
  if (f->energy > v->high_end && ++v->sl_above >= c->n_speech_low_high_frames) {
    if (c->debug) QSK_LOG("speech low to speech high: index=%d.\n", f->index);
    Enter(v, QSK_VAD_SPEECH_HIGH);
    return;
  }
  if (v->sl_frames >= c->n_speech_low_seek_frames) {
    if (c->debug) QSK_LOG("speech low to sil: index=%d.\n", f->index);
    // The oldest held frame goes out unmarked, so the search for silence begins one frame further
    // on. The state is entered before SilenceStep, which does nothing in any other state.
    if (v->ring->used > 0) RaiseOldest(v);
    Enter(v, QSK_VAD_SIL);
    SilenceStep(v);
  }
}

void SpeechHighStep(qsk_vad *v, qsk_vframe *f) {
  const qsk_vad_cfg *c = v->cfg;
  if (!c->use_speech_high2) {
    if (f->energy > v->low_end) {
      FlushSpeech(v);
    } else {
      if (c->debug) QSK_LOG("speech high to speech low: index=%d.\n", f->index);
      // Entering first clears sl_frames, so this same frame becomes the start of the fall.
      Enter(v, QSK_VAD_SPEECH_LOW);
      SpeechLowStep(v, f);
    }
    return;
  }
  // With use_speech_high2 there are three bands: above high_end is speech at once, at or below
  // low_end is a fall, and between them the models decide. A frame outside the middle band ends a
  // model run in progress.
  if (f->energy > v->high_end) {
    FlushSpeech(v);
    if (v->hmm_fed > 0) {
      EndParm(v);
      v->hmm_fed = 0;
    }
  } else if (!(f->energy > v->low_end)) {
    if (v->hmm_fed > 0) {
      EndParm(v);
      v->hmm_fed = 0;
    }
    Enter(v, QSK_VAD_SPEECH_LOW);
    SpeechLowStep(v, f);
  } else {
    ++v->hmm_fed;
    qsk_parm_feed(v->parm, 0, f->raw, f->frame_step);
    // Frames of the middle band wait in the ring until enough features are queued, 8 by default.
    // More than 4 speech scores then let them go as speech; otherwise the detector drops to
    // silence without passing through speech low.
    if (v->feature_q.length >= c->speech_high_hmm_forceout_frames) {
      ScoreFeatures(v);
      EndParm(v);
      if (v->hmm_speech > c->speech_high_hmm_min_speech_frame) {
        FlushSpeech(v);
      } else {
        Enter(v, QSK_VAD_SIL);
        SilenceStep(v);
      }
    }
  }
}

void HmmStep(qsk_vad *v, qsk_vframe *f) {
  const qsk_vad_cfg *c = v->cfg;
  ++v->hmm_fed;
  qsk_parm_feed(v->parm, 0, f->raw, f->frame_step);
  // Scoring waits for at least 8 queued features, unless the frame budget is used up and a verdict
  // is due anyway.
  if (v->feature_q.length <= 7 && v->hmm_fed < c->hmm_frames) return;
  ScoreFeatures(v);
  if (v->hmm_speech >= c->hmm_min_speech) {
    EndParm(v);
    if (c->debug) QSK_LOG("hmm to speech high index=%d.\n", f->index);
    Enter(v, QSK_VAD_SPEECH_HIGH);
    // The seven most recent frames again, in the new state; the list is
    // taken first because flushing removes frames from the ring.
    std::vector<qsk_vframe *> recent;
    for (int i = v->ring->used > 7 ? v->ring->used - 7 : 0; i < v->ring->used; ++i) recent.push_back(RingAt(v, i));
    for (qsk_vframe *r : recent) {
      // Replaying a frame can end the speech; the rest of the list then belongs to frames the
      // silence search has already dealt with.
      if (v->state != QSK_VAD_SPEECH_HIGH && v->state != QSK_VAD_SPEECH_LOW) break;
      ProcessState(v, r);
    }
  } else if (v->hmm_fed >= c->hmm_frames) {
    if (c->debug) QSK_LOG("hmm to sil index=%d.\n", f->index);
    // Only the state changes here. Both HighStep and ProcessState run SilenceStep afterwards when
    // they find the detector in silence.
    Enter(v, QSK_VAD_SIL);
  }
}

void HighStep(qsk_vad *v, qsk_vframe *f) {
  const qsk_vad_cfg *c = v->cfg;
  // This index is the earliest frame that can be marked as speech later on, in FlushSpeech,
  // MakeRoom and FlushPending.
  if (v->high_frames == 0) v->high_start = f->index;
  ++v->high_frames;
  if (f->energy > v->high) {
    if (++v->high_above >= c->n_high_continue_frames) {
      if (c->debug) QSK_LOG("high to hmm index=%d.\n", f->index);
      Enter(v, QSK_VAD_HMM);
      const unsigned epoch = v->epoch;
      // Finds the start of the loud run in the ring. With the default run lengths of 5, low_frames
      // 8 and high_frames 7 give 8 - 5 + 7 - 5 - 1 = 4: the high state began at position 2, its
      // seventh frame is at 8, and the last five are 4 to 8. A negative result starts at 0.
      int pos = v->low_frames - c->n_low_continue_frames + v->high_frames - c->n_high_continue_frames - 1;
      for (pos = pos < 0 ? 0 : pos; pos < v->ring->used && v->epoch == epoch; ++pos) HmmStep(v, RingAt(v, pos));
      if (v->state == QSK_VAD_SIL) {
        SilenceStep(v);
      } else if (v->state == QSK_VAD_HMM && v->high_frames > c->n_high_seek_frames) {
        EndParm(v);
        Enter(v, QSK_VAD_SIL);
      }
      return;
    }
  } else {
    // Unlike in speech low, the loud frames must be consecutive: one quiet frame starts the count
    // again.
    v->high_above = 0;
  }
  if (v->high_frames > c->n_high_seek_frames) {
    if (c->debug) QSK_LOG("high to sil index=%d.\n", f->index);
    Enter(v, QSK_VAD_SIL);
  }
}

void LowStep(qsk_vad *v, qsk_vframe *f) {
  const qsk_vad_cfg *c = v->cfg;
  ++v->low_frames;
  if (f->energy > v->low) {
    if (++v->low_above >= c->n_low_continue_frames) {
      const double l = std::log(v->esil);
      // The factor over the silence level depends on its logarithm. For a natural logarithm of 14
      // the divisor is 10 * 3 = 30, so with nbeta 300 and nbeta_end 1200, high is 10 times and
      // high_end 40 times the silence energy.
      const double d_high = v->esil / ((l - 4) * (l - 11));
      v->high = c->nbeta * d_high;
      v->high_end = c->nbeta_end * d_high;
      if (c->debug)
        QSK_LOG("low to high index=%d, esil=%f,high=%f,high_end=%f\n", f->index, v->esil, v->high, v->high_end);
      Enter(v, QSK_VAD_HIGH);
      const unsigned epoch = v->epoch;
      // One position before the run that passed the low threshold, or 0. With low_frames 8 and a
      // run of 5 the run lies at 3 to 7 and the replay starts at 2.
      int pos = v->low_frames - c->n_low_continue_frames - 1;
      for (pos = pos < 0 ? 0 : pos; pos < v->ring->used && v->epoch == epoch; ++pos) HighStep(v, RingAt(v, pos));
      if (v->state == QSK_VAD_SIL) SilenceStep(v);
    }
  } else {
    v->low_above = 0;
  }
  if (v->low_frames >= c->n_low_seek_frames) {
    if (c->debug) QSK_LOG("low to sil index=%d.\n", f->index);
    Enter(v, QSK_VAD_SIL);
  }
}

// Takes the mean energy of the oldest frames as the silence level, derives the low thresholds from
// it and replays the rest of the ring in the low state. If that falls back to silence, the loop
// tries again one frame later. Each round raises at least one frame, so it ends when fewer than
// mean_sil_frames are left.
void SilenceStep(qsk_vad *v) {
  const qsk_vad_cfg *c = v->cfg;
  while (v->state == QSK_VAD_SIL && v->ring->used >= c->mean_sil_frames && c->mean_sil_frames > 0) {
    double sum = 0;
    for (int i = 0; i < c->mean_sil_frames; ++i) {
      if (c->debug) QSK_LOG("calc sil: v[%d]=%f\n", RingAt(v, i)->index, RingAt(v, i)->energy);
      sum += RingAt(v, i)->energy;
    }
    v->esil = sum / c->mean_sil_frames;
    // For a natural logarithm of 14 the divisor is 10, so nalpha 30 puts low at 3 times the
    // silence level and nalpha_end 300 puts low_end at 30 times.
    const double d_low = v->esil / (std::log(v->esil) - 4);
    v->low = c->nalpha * d_low;
    v->low_end = c->nalpha_end * d_low;
    if (c->debug) QSK_LOG("esli=%f, low=%f,low_end=%f\n", v->esil, v->low, v->low_end);
    RaiseOldest(v);
    Enter(v, QSK_VAD_LOW);
    const unsigned epoch = v->epoch;
    // LowStep may run a whole nested search that removes frames from the ring; the epoch test then
    // stops this loop before it uses an outdated position.
    for (int pos = 0; pos < v->ring->used && v->epoch == epoch; ++pos) LowStep(v, RingAt(v, pos));
  }
}

void ProcessState(qsk_vad *v, qsk_vframe *f) {
  switch (v->state) {
    case QSK_VAD_LOW: LowStep(v, f); break;
    case QSK_VAD_HIGH: HighStep(v, f); break;
    case QSK_VAD_HMM: HmmStep(v, f); break;
    case QSK_VAD_SPEECH_HIGH: SpeechHighStep(v, f); break;
    case QSK_VAD_SPEECH_LOW: SpeechLowStep(v, f); break;
    default: break;
  }
  // Silence has no step for a single frame. The frame is already in the ring, so the search below
  // covers it, as well as any step above that ended in silence.
  if (v->state == QSK_VAD_SIL) SilenceStep(v);
}

void FlushPending(qsk_vad *v) {
  if ((v->state == QSK_VAD_HMM || (v->state == QSK_VAD_SPEECH_HIGH && v->cfg->use_speech_high2)) && v->hmm_fed > 0)
    EndParm(v);
  const bool speech = v->state == QSK_VAD_SPEECH_HIGH || v->state == QSK_VAD_SPEECH_LOW;
  while (v->ring->used > 0) {
    qsk_vframe *f = static_cast<qsk_vframe *>(qsk_robin_pop(v->ring));
    // In speech_high every frame from the confirmed onset is speech; in
    // speech_low only those up to where the fall began.
    if (speech && f->index >= v->high_start && (v->state == QSK_VAD_SPEECH_HIGH || f->index <= v->sl_start))
      f->state = 1;
    Raise(v, f);
  }
}

// Room for one more frame: a full ring gives up its oldest frame, labelled
// as a flush of the current state would label it.
void MakeRoom(qsk_vad *v) {
  if (v->ring->used < v->ring->nslot) return;
  qsk_vframe *f = static_cast<qsk_vframe *>(qsk_robin_pop(v->ring));
  if (v->state == QSK_VAD_SPEECH_HIGH && f->index >= v->high_start) f->state = 1;
  Raise(v, f);
}

int LoadList(void *target, qsk_source *src) { return qsk_hmmset_load_list(target, src); }
int LoadModel(void *target, qsk_source *src) { return qsk_hmmset_load_model(target, src); }

// The text is not copied, so it must outlive the configuration; the callers pass string literals.
void SetName(qsk_string *s, const char *text) {
  s->data = const_cast<char *>(text);
  s->len = static_cast<int>(std::strlen(text));
}

}  // namespace

// Clears the structure without releasing anything, so it is meant for one that owns nothing yet.
int qsk_vad_cfg_init(qsk_vad_cfg *c) {
  std::memset(c, 0, sizeof *c);
  qsk_parm_cfg_init(&c->parm);
  SetName(&c->sil_name, "sil");
  SetName(&c->noise_name, "noise");
  SetName(&c->speech_name, "speech");
  c->cache_size = 100;
  c->nalpha = 30;
  c->nbeta = 300;
  c->nalpha_end = 300;
  c->nbeta_end = 1200;
  c->n_low_continue_frames = 5;
  c->n_low_seek_frames = 20;
  c->n_high_continue_frames = 5;
  c->n_high_seek_frames = 20;
  c->hmm_frames = 30;
  // A starting value only: qsk_vad_cfg_update derives it again from hmm_frames and hmm_n_thresh.
  c->hmm_min_speech = 5;
  c->n_speech_low_high_frames = 3;
  c->n_speech_low_seek_frames = 40;
  c->mean_sil_frames = 5;
  c->speech_high_hmm_forceout_frames = 8;
  c->speech_high_hmm_min_speech_frame = 4;
  c->hmm_n_thresh = 0.2f;
  c->hmm_prob_thresh = 0.0f;
  return 0;
}

// Text values are kept as the pointers returned, not copied, so their storage has to last as long
// as the configuration. An absent text key leaves the earlier value in place.
int qsk_vad_cfg_update_local(qsk_vad_cfg *c, qsk_local_cfg *lc) {
  int len;
  const char *t;
  if ((t = qsk_cfg_read_text(lc, "sil", 0, &len)) != nullptr) c->sil_name = {const_cast<char *>(t), len};
  if ((t = qsk_cfg_read_text(lc, "noise", 0, &len)) != nullptr) c->noise_name = {const_cast<char *>(t), len};
  if ((t = qsk_cfg_read_text(lc, "speech", 0, &len)) != nullptr) c->speech_name = {const_cast<char *>(t), len};
  if ((t = qsk_cfg_read_text(lc, "hmmlist_fn", 0, &len)) != nullptr) c->hmmlist_fn = t;
  if ((t = qsk_cfg_read_text(lc, "hmm_fn", 0, &len)) != nullptr) c->hmm_fn = t;
  const struct {
    const char *key;
    int *field;
  } ints[] = {{"nalpha", &c->nalpha},
              {"nbeta", &c->nbeta},
              {"nalpha_end", &c->nalpha_end},
              {"nbeta_end", &c->nbeta_end},
              {"n_low_continue_frames", &c->n_low_continue_frames},
              {"n_low_seek_frames", &c->n_low_seek_frames},
              {"n_high_continue_frames", &c->n_high_continue_frames},
              {"n_high_seek_frames", &c->n_high_seek_frames},
              {"n_speech_low_high_frames", &c->n_speech_low_high_frames},
              {"n_speech_low_seek_frames", &c->n_speech_low_seek_frames},
              {"mean_sil_frames", &c->mean_sil_frames},
              {"cache_size", &c->cache_size},
              {"speech_high_hmm_forceout_frames", &c->speech_high_hmm_forceout_frames},
              {"speech_high_hmm_min_speech_frame", &c->speech_high_hmm_min_speech_frame}};
  for (const auto &k : ints) qsk_cfg_read_int(lc, k.key, 0, k.field);
  qsk_cfg_read_float(lc, "hmm_n_thresh", 0, &c->hmm_n_thresh);
  qsk_cfg_read_float(lc, "hmm_prob_thresh", 0, &c->hmm_prob_thresh);
  int flag;
  if (qsk_cfg_read_flag(lc, "debug", 0, &flag)) c->debug = flag;
  if (qsk_cfg_read_flag(lc, "use_speech_high2", 0, &flag)) c->use_speech_high2 = flag;
  if (qsk_cfg_read_flag(lc, "use_mmf_le", 0, &flag)) c->use_mmf_le = flag;
  qsk_local_cfg *parm = qsk_local_cfg_find_lc(lc, "parm", 4);
  if (parm) qsk_parm_cfg_update_local(&c->parm, parm);
  return 0;
}

void qsk_vad_cfg_set_hmm_thresh(qsk_vad_cfg *c, float n_thresh, float prob_thresh) {
  c->hmm_n_thresh = n_thresh;
  c->hmm_prob_thresh = prob_thresh;
  // With 30 frames and a threshold of 0.2 at least 6 must score as speech. A later change of
  // hmm_frames needs another call.
  c->hmm_min_speech = static_cast<int>(std::lround(c->hmm_frames * static_cast<double>(n_thresh)));
}

int qsk_vad_cfg_update(qsk_vad_cfg *c, qsk_source_loader *loader) {
  qsk_parm_cfg_update2(&c->parm, loader);
  qsk_vad_cfg_set_hmm_thresh(c, c->hmm_n_thresh, c->hmm_prob_thresh);
  if (!c->hmmlist_fn || !c->hmm_fn) {
    QSK_LOG("none hmm files.");
    return -1;
  }
  // On a repeated update the old model set goes before the labels it was built on. State pointers
  // taken from it are stale until the loop at the end sets them again.
  if (c->hmmset) {
    qsk_hmmset_delete(c->hmmset);
    qsk_label_delete(c->labels);
  }
  c->labels = qsk_label_new(1033);
  c->hmmset = c->labels ? qsk_hmmset_new(c->labels) : nullptr;
  if (!c->hmmset) return -1;
  if (c->use_mmf_le) c->hmmset->flags |= QSK_HMMSET_MMF_LE;
  const struct {
    const char *fn;
    qsk_source_load_f load;
  } files[] = {{c->hmmlist_fn, LoadList}, {c->hmm_fn, LoadModel}};
  // The first file that fails ends the update with its own code. The partly filled set stays in
  // the configuration, where qsk_vad_cfg_clean frees it.
  for (const auto &file : files) {
    const int rc = loader ? qsk_source_loader_load(loader, c->hmmset, file.load, file.fn)
                          : qsk_source_load_file(c->hmmset, file.load, file.fn);
    if (rc != 0) {
      QSK_LOG("read %s failed\n", file.fn);
      return rc;
    }
  }
  const qsk_string *names[] = {&c->sil_name, &c->noise_name, &c->speech_name};
  qsk_state **states[] = {&c->sil, &c->noise, &c->speech};
  for (int i = 0; i < 3; ++i) {
    qsk_hmm *h = qsk_hmmset_find_hmm(c->hmmset, names[i]->data, names[i]->len);
    // Each class is scored with one state of its model, states[2], so a model with fewer than
    // three states is refused like a missing one.
    if (!h || !h->states || h->nstate < 3 || !h->states[2]) {
      QSK_LOG("%*.*s not found.\n", names[i]->len, names[i]->len, names[i]->data);
      return -1;
    }
    *states[i] = h->states[2];
  }
  return 0;
}

int qsk_vad_cfg_update2(qsk_vad_cfg *c) { return qsk_vad_cfg_update(c, nullptr); }

// The pointers are nulled after release, so the model set, labels and file are not freed twice if
// this runs again. The structure itself stays with the caller.
int qsk_vad_cfg_clean(qsk_vad_cfg *c) {
  qsk_parm_cfg_clean(&c->parm);
  if (c->hmmset) qsk_hmmset_delete(c->hmmset);
  if (c->labels) qsk_label_delete(c->labels);
  c->hmmset = nullptr;
  c->labels = nullptr;
  if (c->cfg_file) qsk_cfg_file_delete(c->cfg_file);
  c->cfg_file = nullptr;
  return 0;
}

int qsk_vad_cfg_delete(qsk_vad_cfg *c) {
  if (!c) return 0;
  qsk_vad_cfg_clean(c);
  std::free(c);
  return 0;
}

qsk_vad_cfg *qsk_vad_cfg_new(const char *dir) {
  const std::string path = std::string(dir) + "/cfg";
  int len = 0;
  char *text = file_read_buf(path.c_str(), &len);
  if (!text) return nullptr;
  qsk_cfg_file *file = qsk_cfg_file_new();
  auto *c = static_cast<qsk_vad_cfg *>(std::calloc(1, sizeof(qsk_vad_cfg)));
  int rc = file && c ? 0 : -1;
  // The variable is added before the text is fed, so that it is already defined while the text is
  // read.
  if (rc == 0) rc = qsk_cfg_file_add_var(file, "pwd", 3, dir, static_cast<int>(std::strlen(dir)));
  if (rc == 0) rc = qsk_cfg_file_feed(file, text, len);
  std::free(text);
  if (rc == 0) {
    qsk_vad_cfg_init(c);
    rc = qsk_vad_cfg_update_local(c, file->main);
  }
  if (rc == 0) rc = qsk_vad_cfg_update(c, nullptr);
  if (rc != 0) {
    // cfg_file is still null on this path, so cleaning leaves the file alone and it is deleted
    // once, below. The zeroed allocation lets cleaning run even when setup stopped early.
    if (c) qsk_vad_cfg_clean(c);
    std::free(c);
    if (file) qsk_cfg_file_delete(file);
    return nullptr;
  }
  c->cfg_file = file;
  return c;
}

// The configuration and the output queue are borrowed and must outlive the detector. The state
// machine is put in silence by qsk_vad_start, which this function does not call.
qsk_vad *qsk_vad_new(qsk_vad_cfg *cfg, qsk_queue *output_queue) {
  if (cfg->parm.frame_size <= 0 || cfg->parm.frame_step <= 0 || cfg->cache_size <= 0) return nullptr;
  auto *v = static_cast<qsk_vad *>(std::calloc(1, sizeof(qsk_vad)));
  if (!v) return nullptr;
  v->cfg = cfg;
  v->output_queue = output_queue;
  qsk_hoard_init(&v->frame_hoard, offsetof(qsk_vframe, pool), cfg->cache_size, NewVadFrame, DeleteVadFrame, &cfg->parm);
  v->parm = qsk_parm_new(&cfg->parm, nullptr);
  // Room for the longest stay in low, high and speech low one after another: 20 + 20 + 40 = 80
  // frames with the defaults. If more pile up, MakeRoom lets the oldest go.
  const int nslot = cfg->n_low_seek_frames + cfg->n_high_seek_frames + cfg->n_speech_low_seek_frames;
  v->ring = qsk_robin_new(nslot > 0 ? nslot : 1);
  v->buffer = qsk_short_buffer_new(cfg->cache_size * cfg->parm.frame_size);
  if (!v->parm || !v->ring || !v->buffer) {
    qsk_vad_delete(v);
    return nullptr;
  }
  qsk_parm_set_output_queue(v->parm, &v->feature_q);
  qsk_vad_reset(v);
  return v;
}

void qsk_vad_delete(qsk_vad *v) {
  if (!v) return;
  if (v->parm) qsk_parm_delete(v->parm);
  // Frames in the ring go back to the pool before the pool is cleaned, since the ring does not own
  // them.
  if (v->ring) {
    while (v->ring->used > 0) qsk_vad_push_vframe(v, static_cast<qsk_vframe *>(qsk_robin_pop(v->ring)));
    qsk_robin_delete(v->ring);
  }
  if (v->buffer) qsk_short_buffer_delete(v->buffer);
  qsk_hoard_clean(&v->frame_hoard);
  std::free(v);
}

int qsk_vad_start(qsk_vad *v) {
  v->frame_counter = 0;
  Enter(v, QSK_VAD_SIL);
  return 0;
}

void qsk_vad_set_raise_frame_cb(qsk_vad *v, void *target, qsk_vad_raise_f fn) {
  v->raise_target = target;
  v->raise = fn;
}

qsk_vframe *qsk_vad_pop_vframe(qsk_vad *v) {
  auto *f = static_cast<qsk_vframe *>(qsk_hoard_pop(&v->frame_hoard));
  if (!f) return nullptr;
  qsk_frame_reset(f);
  // The first frame after a start has index 1, which is why the printing functions take (index -
  // 1) steps as its start time.
  f->index = ++v->frame_counter;
  return f;
}

void qsk_vad_push_vframe(qsk_vad *v, qsk_vframe *frame) { qsk_hoard_push(&v->frame_hoard, frame); }

int qsk_vad_feed(qsk_vad *v, int is_end, const char *data, int bytes) {
  const int size = v->cfg->parm.frame_size, step = v->cfg->parm.frame_step;
  int done = 0;
  // The body runs once even without data, so an end call with a null pointer still reaches the
  // flush. The buffer may take only part of the bytes; draining frames makes room for the rest.
  do {
    if (bytes > done) done += qsk_short_buffer_push_c(v->buffer, data + done, bytes - done);
    // Reading a frame consumes nothing; the skip afterwards drops one step and keeps the overlap.
    // With size 400 and step 160, 720 samples give three frames and leave 240.
    while (v->buffer->write - v->buffer->read >= size) {
      qsk_vframe *f = qsk_vad_pop_vframe(v);
      if (!f) return -1;
      qsk_short_buffer_peek(v->buffer, f);
      qsk_vframe_calc_energy(f);
      if (v->cfg->debug) QSK_LOG("v[%d]=%f\n", f->index, f->energy);
      MakeRoom(v);
      qsk_robin_push(v->ring, f);
      // The frame may be raised, and so belong to someone else, when this returns; it is not
      // touched afterwards.
      ProcessState(v, f);
      qsk_short_buffer_skip(v->buffer, step, size);
    }
  } while (done < bytes);
  if (is_end == 1) FlushPending(v);
  return 0;
}

void qsk_vad_reset_output_queue(qsk_vad *v, qsk_queue *q) {
  qsk_queue_node *n;
  while ((n = qsk_queue_pop(q)) != nullptr) qsk_vad_push_vframe(v, static_cast<qsk_vframe *>(qsk_queue_data(n, kFrameOff)));
}

int qsk_vad_reset(qsk_vad *v) {
  // Ends the stream first, so frames in the ring are raised normally, to the callback if one is
  // set. The output queue is emptied after that because the flush may have filled it. The state is
  // left as it is; qsk_vad_restart also sets that.
  if (v->frame_hoard.use_length > 0) qsk_vad_feed(v, 1, nullptr, 0);
  if (v->output_queue) qsk_vad_reset_output_queue(v, v->output_queue);
  qsk_parm_reset(v->parm);
  qsk_robin_reset(v->ring);
  qsk_short_buffer_reset(v->buffer);
  return 0;
}

int qsk_vad_restart(qsk_vad *v) {
  qsk_vad_reset(v);
  return qsk_vad_start(v);
}

int qsk_vad_has_speech(qsk_vad *v) {
  if (!v->output_queue) return 0;
  int first = -1, last = -1;
  for (qsk_queue_node *n = v->output_queue->head; n; n = n->next) {
    auto *f = static_cast<qsk_vframe *>(qsk_queue_data(n, kFrameOff));
    if (f->state == 0) {
      first = -1;
      continue;
    }
    if (first < 0 || f->index != last + 1) first = f->index;
    last = f->index;
    // Needs sixteen speech frames with consecutive indexes: 3 to 18 gives 15 and passes, 3 to 17
    // gives 14 and does not. A silent frame or a gap in the indexes starts a new run.
    if (last - first > 14) return 1;
  }
  return 0;
}

int qsk_vad_feed_feature2(qsk_vad *v, qsk_feature *feature) {
  const qsk_vad_cfg *c = v->cfg;
  const double p[3] = {qsk_hmmset_calc_prob(c->hmmset, c->sil, feature->rv),
                       qsk_hmmset_calc_prob(c->hmmset, c->noise, feature->rv),
                       qsk_hmmset_calc_prob(c->hmmset, c->speech, feature->rv)};
  int best = 0;
  for (int i = 1; i < 3; ++i)
    if (p[i] > p[best]) best = i;
  if (best != 2) return 0;
  ++v->hmm_speech;
  return 1;
}

// Returns the position in the ring, counted from the oldest frame, not the frame's own index; -1
// means the frame is no longer held.
int qsk_vad_get_frame_index(qsk_vad *v, qsk_vframe *frame) {
  for (int i = v->ring->used - 1; i >= 0; --i)
    if (RingAt(v, i) == frame) return i;
  return -1;
}

// Gives up the current decision: held frames go out oldest first with the state they have, without
// being marked as speech.
void qsk_vad_reset_sil(qsk_vad *v) {
  Enter(v, QSK_VAD_SIL);
  while (v->ring->used > 0) RaiseOldest(v);
}

void qsk_vad_print(qsk_vad *v) {
  std::printf("state: %d\n", v->state);
  std::printf("pend: %d\n", v->ring->used);
}

void qsk_vad_print_robin(qsk_vad *v) {
  std::printf("==================\n");
  for (int i = 0; i < v->ring->nslot; ++i) std::printf("%d: %p\n", i, v->ring->slots[i]);
}

namespace {

qsk_vframe *FrameOf(qsk_queue_node *n) { return static_cast<qsk_vframe *>(qsk_queue_data(n, kFrameOff)); }

void PrintMlf(qsk_queue *q, float shift_seconds, FILE *file, bool first_boundary) {
  // Label times are in units of 100 ns. A shift of 0.01 s gives unit 1, and the five zeros
  // appended make 100000, which is 10 ms; a segment starting at frame 21 prints as 2000000, or 0.2
  // s.
  const int unit = static_cast<int>(std::lround(shift_seconds * 100.0));
  const char *zeros = "00000";
  int prev = 0;
  qsk_vframe *last = nullptr;
  if (q->head) std::fprintf(file, "0 ");
  for (qsk_queue_node *n = q->head; n; n = n->next) {
    qsk_vframe *f = FrameOf(n);
    const int label = f->state == 0 ? 0 : 1;
    // The opening "0 " already starts a segment at the first frame; only the
    // second form closes an empty silence segment there.
    if (label != prev && (last || first_boundary)) {
      const int t = (f->index - 1) * unit;
      std::fprintf(file, "%d%s %s\n%d%s ", t, zeros, prev == 0 ? "sil" : "speech", t, zeros);
    }
    prev = label;
    last = f;
  }
  // The last segment closes at the end of the last frame's step, hence index and not index - 1.
  // With an empty queue only the closing dot is written.
  if (last) std::fprintf(file, "%d%s %s\n", last->index * unit, zeros, last->state == 0 ? "sil" : "speech");
  std::fprintf(file, ".\n");
}

}  // namespace

void qsk_vad_queue_print_mlf(qsk_queue *q, float shift_seconds, FILE *file) { PrintMlf(q, shift_seconds, file, false); }
void qsk_vad_queue_print_mlf2(qsk_queue *q, float shift_seconds, FILE *file) { PrintMlf(q, shift_seconds, file, true); }

void qsk_vad_print_mlf(qsk_vad *v, FILE *file) {
  if (v->output_queue) qsk_vad_queue_print_mlf(v->output_queue, v->cfg->parm.frame_dur, file);
}

// Writes speech segments alone, in units of window_step. With a step of 10, speech from frame 3 to
// 7 followed by silence at 8 prints "20 70 speech".
void qsk_vad_print_mlf2(qsk_vad *v, FILE *file) {
  const int unit = static_cast<int>(std::lround(v->cfg->parm.window_step));
  bool in_speech = false;
  qsk_vframe *last = nullptr;
  for (qsk_queue_node *n = v->output_queue ? v->output_queue->head : nullptr; n; n = n->next) {
    qsk_vframe *f = FrameOf(n);
    if (f->state != 0 && !in_speech) std::fprintf(file, "%d ", (f->index - 1) * unit);
    if (f->state == 0 && in_speech) std::fprintf(file, "%d speech\n", (f->index - 1) * unit);
    in_speech = f->state != 0;
    last = f;
  }
  // Speech that lasts to the end of the queue has no silent frame to close it, so it is closed
  // here.
  if (in_speech && last) std::fprintf(file, "%d speech\n", last->index * unit);
  std::fprintf(file, ".\n");
}

void qsk_vad_print_mlf3(qsk_vad *v, FILE *file) {
  const int unit = static_cast<int>(std::lround(v->cfg->parm.window_step));
  // No label yet, so the first frame cannot close a segment. With a step of 10, two silent frames
  // and three of speech print "0 20 sil" and "20 50 speech".
  int prev = -1;
  qsk_vframe *last = nullptr;
  if (v->output_queue && v->output_queue->head) std::fprintf(file, "0 ");
  for (qsk_queue_node *n = v->output_queue ? v->output_queue->head : nullptr; n; n = n->next) {
    qsk_vframe *f = FrameOf(n);
    const int label = f->state == 0 ? 0 : 1;
    if (prev >= 0 && label != prev) {
      const int t = (f->index - 1) * unit;
      std::fprintf(file, "%d %s\n%d ", t, prev == 0 ? "sil" : "speech", t);
    }
    prev = label;
    last = f;
  }
  if (last) std::fprintf(file, "%d %s\n", last->index * unit, last->state == 0 ? "sil" : "speech");
  std::fprintf(file, ".\n");
}
