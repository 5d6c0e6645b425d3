// Wake-word engine core: creation, turns, the block splitter and the
// per-block step with its VAD gating and look-back cache, and the restarts
// between utterances. The reporting side is in qsk_wakeup_report.cpp.
#include "qsk/wakeup/qsk_wakeup.h"

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <new>

#include "qsk/api/spk_test.h"
#include "qsk/api/spk_train.h"
#include "qsk/core/qsk_base.h"
#include "qsk/vad/qsk_vframe.h"
#include "qsk/vite/dnn/qsk_dnn.h"
#include "qsk/wakeup/comm/qsk_wakeup_comm.h"
#include "qsk/wakeup/lstm/qsk_wakeup_lstm.h"
#include "qsk/wakeup/qsk_wakeup_dnn.h"

namespace {

// Null unless the DNN back end is running with the duration penalty configured. The kind test is
// what makes the downcast valid, so callers use the result as both the check and the pointer.
qsk_wakeup_dnn *DurationPenaltyDnn(qsk_wakeup *w) {
  if (!w->backend || w->backend->kind != QSK_WAKEUP_BACKEND_DNN) return nullptr;
  auto *d = static_cast<qsk_wakeup_dnn *>(w->backend);
  return d->cfg->use_duration_penalty ? d : nullptr;
}

// Resets the word states in place, so the list keeps its size while the turn goes on;
// qsk_wakeup_reset empties the list instead.
void ClearDurationPenalty(qsk_wakeup_dnn *d) {
  d->total_frames = d->speech_frames = d->total_frames_copy = 0;
  qsk_wakeup_module_frame_robin_reset(d->frame_robin);
  for (qsk_wakeup_word_state &s : d->word_state) s = qsk_wakeup_word_state();
}

// Drops the oldest bytes from the front. A negative n counts as 0 and empties the string, and a
// string already within n is left alone: 1000 bytes with n = 640 lose their first 360.
void KeepNewest(std::string *s, long n) {
  const size_t keep = static_cast<size_t>(std::max(0L, n));
  if (s->size() > keep) s->erase(0, s->size() - keep);
}

// The queue link is embedded in the frame, so the frame's address is the node's minus the offset
// of q.
qsk_vframe *FrameOf(qsk_queue_node *n) {
  return static_cast<qsk_vframe *>(qsk_queue_data(n, offsetof(qsk_vframe, q)));
}

// Gives every queued VAD frame back to the VAD.
void DropVadFrames(qsk_wakeup *w) {
  while (qsk_queue_node *n = qsk_queue_pop(&w->vad_frames)) qsk_vad2_push_vframe(w->vad, FrameOf(n));
}

// L, F and R from the configuration (see the record). The look-back and
// the frame size come from the DNN VAD part whichever detector runs: its
// trap, the window of its front end's network section (the section's
// default when it has none) and its front end's frame step.
void DeriveSizes(qsk_wakeup *w) {
  // Computed once per engine; later changes to the configuration do not reach these sizes.
  if (w->sizes_known) return;
  const qsk_vad2_cfg &v = w->cfg->vad;
  const qsk_parm_cfg &parm = v.dnnvad.parm;
  const int net_win = parm.dnn ? parm.dnn->win : qsk_dnn_cfg().win;
  int vad_step = parm.frame_step;
  if (vad_step <= 0 && parm.src_sample_rate > 0) vad_step = static_cast<int>(parm.window_step / parm.src_sample_rate);
  // At least 1, because the step is a divisor below and F must not be 0.
  vad_step = std::max(vad_step, 1);
  // With margins 10 and 10, a trap of 20 and a window of 5, L = 10 + 10 + 20 + 2 * 5 + 1 = 51
  // frames.
  w->lookback = v.right_margin + v.left_margin + v.dnnvad.siltrap + 2 * net_win + 1;
  // Two bytes a sample: a step of 160 samples gives F = 320.
  w->frame_bytes = 2 * vad_step;
  // Converts the duration from back-end frames to VAD frames, rounding down: 30 frames of 320
  // samples over a VAD step of 160 give R = 60.
  if (qsk_wakeup_dnn *d = DurationPenaltyDnn(w))
    w->robin_size = static_cast<int>(static_cast<unsigned>(d->cfg->score_false_reduce_duration) *
                                     static_cast<unsigned>(d->cfg->parm.frame_step) / static_cast<unsigned>(vad_step));
  w->sizes_known = 1;
}

// A new utterance on the same settings: the utterance state (with the VAD),
// the status, and the back end restarted with the turn's word choice.
void RestartBackEnd(qsk_wakeup *w) {
  if (w->cfg->use_vad) {
    w->utt_state = w->speech_start = w->speech_end = 0;
    w->detect_ms = 0;
    w->start_ms = qsk_wakeup_now_ms();
  }
  w->utt_ended = 0;
  w->status = 0;
  // Carried across the reset, so that start reads the same word source as before whatever reset
  // does to the flag.
  const int env_words = w->backend->use_env_words;
  w->backend->reset(w->backend);
  w->backend->use_env_words = env_words;
  w->backend->start(w->backend, w->env);
}

// Keeps only the part of the block that the VAD frames popped so far have not covered, so audio of
// the finished utterance is not looked back into. With len = 320 and taken = 320 the cache
// empties; when taken exceeds len it is left as it is.
void TrimCacheAfterRestart(qsk_wakeup *w, int len, int taken) {
  if (w->cfg->use_vad && !w->cache.empty() && taken <= len) KeepNewest(&w->cache, len - taken);
}

// The voiceprint's way to the engine that makes its objects.
qsk_vprint_cfg *VprintCfg(qsk_wakeup *w) { return w->cfg->use_vprint ? &w->cfg->vprint : nullptr; }

void SetVprintHandle(qsk_wakeup *w, spk_handle *h, int train) { (train ? w->vprint_train : w->vprint_test) = h; }

// Must run before the voiceprint objects are made: the engine only tests what their constructors
// return, and SetVprintHandle is what stores a handle in it.
void FillVprintPeers() {
  spk_wakeup_peers *p = spk_WakeupPeers();
  p->vprint_cfg = VprintCfg;
  p->set_handle = SetVprintHandle;
}

}  // namespace

// Wall-clock milliseconds, so differences can jump when the system time is set. 2 s and 345678901
// ns give 2345.
int64_t qsk_wakeup_now_ms(void) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Builds one back end, the first configured of comm, DNN, GMM (refused) and LSTM. The
// configuration is borrowed and has to outlive the engine. Any failure other than the voiceprint's
// returns null.
qsk_wakeup *qsk_wakeup_new(qsk_wakeup_cfg *cfg) {
  if (!cfg) return nullptr;
  qsk_wakeup *w = new (std::nothrow) qsk_wakeup;
  if (!w) return nullptr;
  w->cfg = cfg;
  w->env = qsk_wakeup_env_new();
  if (!w->env) goto fail;
  if (cfg->use_vad) {
    w->vad = qsk_vad2_new(&cfg->vad, &w->vad_frames);
    if (!w->vad) goto fail;
  }
  if (cfg->comm) {
    qsk_wakeup_comm *c = qsk_wakeup_comm_new(cfg->comm);
    if (!c) goto fail;
    w->backend = c;
    w->env->default_thresh = cfg->comm->thresh;
  } else if (cfg->dnn) {
    qsk_wakeup_dnn *d = qsk_wakeup_dnn_new(cfg->dnn);
    if (!d) goto fail;
    w->backend = d;
    w->env->default_thresh = cfg->dnn->thresh;
  } else if (cfg->use_gmm_wakeup) {
    QSK_LOG("not supported, yet.\n");
    goto fail;
  } else if (cfg->lstm) {
    qsk_wakeup_lstm *l = qsk_wakeup_lstm_new(cfg->lstm);
    if (!l) goto fail;
    w->backend = l;
    w->env->default_thresh = cfg->lstm->threshold;
  } else {
    goto fail;
  }
  if (cfg->use_vprint && cfg->dnn) {
    // The stage stays without an object when the voiceprint cannot be built
    // (its calls then do nothing); recognition runs all the same.
    FillVprintPeers();
    if (cfg->vprint.doing_type == QSK_VPRINT_ENROL) {
      if (!spk_train_new2(w)) QSK_LOG("voiceprint enrolment cannot be made.\n");
    } else if (cfg->vprint.doing_type == QSK_VPRINT_VERIFY) {
      if (!spk_test_new2(w)) QSK_LOG("voiceprint verification cannot be made.\n");
    }
  }
  qsk_wakeup_reset(w);
  return w;
fail:
  // Copes with a half-built engine: without a back end the reset is skipped, since it calls
  // through the back end's table.
  qsk_wakeup_delete(w);
  return nullptr;
}

void qsk_wakeup_delete(qsk_wakeup *w) {
  if (!w) return;
  if (w->backend) qsk_wakeup_reset(w);
  if (w->vad) {
    // Frames go back through the VAD, so this has to precede its deletion. The reset above has not
    // done it when creation failed before a back end existed.
    DropVadFrames(w);
    qsk_vad2_delete(w->vad);
  }
  spk_train_delete(w->vprint_train);
  spk_test_delete(w->vprint_test);
  if (w->backend) w->backend->del(w->backend);
  qsk_wakeup_env_delete(w->env);
  delete w;
}

// The full reset: unlike qsk_wakeup_restart_turn it also drops the turn's settings, the pending
// bytes, the cache and the voiceprint state. The back end must exist.
void qsk_wakeup_reset(qsk_wakeup *w) {
  if (!w) return;
  if (qsk_wakeup_dnn *d = DurationPenaltyDnn(w)) {
    d->total_frames = d->speech_frames = d->total_frames_copy = 0;
    d->word_state.clear();
    qsk_wakeup_module_frame_robin_reset(d->frame_robin);
  }
  if (w->cfg->use_vad) {
    DropVadFrames(w);
    qsk_vad2_reset(w->vad);
    w->utt_state = w->speech_start = w->speech_end = 0;
    w->cache.clear();
  }
  // Pending bytes of an ended turn never reach the next one.
  w->block.clear();
  spk_train_reset(w->vprint_train);
  spk_test_reset(w->vprint_test);
  w->backend->reset(w->backend);
  qsk_wakeup_env_reset(w->env);
  w->vprint_len = w->vprint_seg_len = 0;
  w->status = 0;
  w->start_ms = w->detect_ms = 0;
}

// Returns the result of parsing the settings, except in an enrolment turn that names a user, where
// the registration's result takes its place.
int qsk_wakeup_start(qsk_wakeup *w, const char *env, int len) {
  w->start_ms = qsk_wakeup_now_ms();
  w->utt_ended = 0;
  if (w->cfg->use_vad) {
    DropVadFrames(w);
    qsk_vad2_start(w->vad);
    w->utt_state = 0;
    w->cache.clear();
  }
  int rc = -1;
  w->backend->use_env_words = 0;
  if (len >= 1 && env) {
    rc = qsk_wakeup_env_parse(w->env, env, len);
    // Settings that were rejected or list no words leave the back end on its configured words; the
    // turn starts either way.
    w->backend->use_env_words = rc == 0 && !w->env->words.empty();
  }
  w->backend->start(w->backend, w->env);
  // Enrolment turns open the settings' user; a turn that names no user
  // registers nobody.
  if (w->cfg->use_vprint && w->cfg->vprint.doing_type == QSK_VPRINT_ENROL && !w->env->user_name.empty())
    return spk_train_register(w->vprint_train, w->env->user_name.c_str(), w->env->user_id);
  return rc;
}

// Keeps the settings, the pending bytes and the cache, because the stream goes on. The status is
// tested first, as RestartBackEnd zeroes it.
void qsk_wakeup_restart_turn(qsk_wakeup *w) {
  if (qsk_wakeup_dnn *d = DurationPenaltyDnn(w))
    if (w->status == 1 || w->status == 2) ClearDurationPenalty(d);
  if (w->cfg->use_vad) {
    // Signals the end of input to the VAD; whatever frames it still queues belong to the old
    // utterance and are dropped before it starts anew.
    qsk_vad2_feed(w->vad, 1, nullptr, 0);
    DropVadFrames(w);
    qsk_vad2_reset(w->vad);
    qsk_vad2_start(w->vad);
  }
  RestartBackEnd(w);
}

void qsk_Nwakeup_restart(qsk_wakeup *w) {
  if (!w) return;
  w->block.clear();
  w->cache.clear();
  qsk_wakeup_restart_turn(w);
}

// With the VAD on, audio collects in the cache until a speech frame opens the utterance, then goes
// straight to the back end until the VAD closes it. An ended utterance or input gets a last data
// step if nothing was detected yet, a report and a restart. Restarts zero the status, so the paths
// that return after one give 0; detections reach the caller through the data step.
int qsk_wakeup_feed_once(qsk_wakeup *w, const char *pcm, int len, int is_end) {
  DeriveSizes(w);
  const int F = w->frame_bytes, L = w->lookback;
  int taken = 0;
  if (!w->cfg->use_vad) {
    qsk_wakeup_data_step(w, pcm, len, is_end);
  } else {
    if (qsk_wakeup_dnn *d = DurationPenaltyDnn(w)) {
      const float step = static_cast<float>(d->cfg->parm.frame_step);
      // Made here because its capacity is known only after DeriveSizes.
      if (!d->frame_robin) {
        d->frame_robin = qsk_wakeup_module_frame_robin_new(w->robin_size);
      } else {
        const int vad_step = F / 2;
        // Speech frames in the window, rescaled to back-end frames: 10 ones at a VAD step of 160
        // and a back-end step of 320 give 5.
        d->speech_frames = static_cast<float>(d->frame_robin->ones * vad_step / d->cfg->parm.frame_step);
      }
      // Adds the block's length in back-end frames to the total: 320 bytes at step 160 on a total
      // of 3 give (320 + 960) / 320 = 4.
      d->total_frames = (static_cast<float>(len) + 2 * step * d->total_frames) / (2 * step);
      d->total_frames_copy = d->total_frames;
    }
    if (pcm && len > 0) w->cache.append(pcm, static_cast<size_t>(len));
    // Only for an utterance already open. The block in which speech starts reaches the back end
    // from the cache below, so it is not fed twice.
    if (w->utt_state != 0) qsk_wakeup_data_step(w, pcm, len, is_end);
    qsk_vad2_feed(w->vad, is_end == 1, pcm, pcm ? len : 0);
    int K = L;
    if (w->vad_frames.head && w->utt_state != 0) {
      qsk_queue_node *n = w->vad_frames.head;
      while (FrameOf(n)->state == 0 && n->next) n = n->next;
      // In speech, the cache kept for later shrinks to the index of the first queued frame with a
      // nonzero state, or of the last one if there is none, and never exceeds L.
      K = std::min(FrameOf(n)->index, L);
    }
    // At F = 320 and K = 51, keep is 16320 and limit 16640; speech in the first 320-byte frame
    // then feeds the newest 16640 - 320 = 16320 bytes.
    const long keep = static_cast<long>(K) * F, limit = len + keep;
    while (qsk_queue_node *n = qsk_queue_pop(&w->vad_frames)) {
      qsk_vframe *f = FrameOf(n);
      taken += 2 * f->frame_step;
      if (w->utt_state == 0 && f->state != 0) {
        w->utt_state = 1;
        w->speech_start = f->index;
        // The look-back never reaches below empty: a block whose frames
        // span more than the look-back feeds no cached audio before them.
        KeepNewest(&w->cache, limit - taken);
        if (!w->cache.empty()) {
          const std::string look_back = std::move(w->cache);
          w->cache.clear();
          qsk_wakeup_data_step(w, look_back.data(), static_cast<int>(look_back.size()), is_end);
        }
      } else if (w->utt_state == 1 && (f->state == 0 || f->state == 2)) {
        w->utt_state = 2;
        w->speech_end = f->index;
      }
      // Copied first, as the frame belongs to the VAD again after the push.
      const int state = f->state;
      qsk_vad2_push_vframe(w->vad, f);
      if (qsk_wakeup_dnn *d = DurationPenaltyDnn(w))
        if (d->frame_robin) qsk_wakeup_module_frame_robin_push(d->frame_robin, state);
      if (w->utt_state == 2) {
        w->utt_ended = 1;
        break;
      }
    }
    KeepNewest(&w->cache, keep);
  }
  // Only the value 1 ends the input here, although qsk_wakeup_feed treats every nonzero value as
  // the last block.
  if (is_end != 1 && !w->utt_ended) return w->status;
  w->utt_ended = 1;
  if (w->status == 1 || w->status == 2) {
    const qsk_wakeup_dnn *d =
        w->backend->kind == QSK_WAKEUP_BACKEND_DNN ? static_cast<qsk_wakeup_dnn *>(w->backend) : nullptr;
    // Stays in the turn without a restart, so later blocks can still bring the right boundary;
    // utt_ended remains set and leads them back here.
    if (d && d->cfg->use_output_boundary && w->status == 1 && w->env->vprint) return 1;
    qsk_wakeup_restart_turn(w);
    TrimCacheAfterRestart(w, len, taken);
    return w->status;
  }
  // An empty last step lets the back end finish; a detection may still come out of it.
  qsk_wakeup_data_step(w, nullptr, 0, 1);
  if (w->status == 1 || w->status == 2) {
    qsk_wakeup_restart_turn(w);
    TrimCacheAfterRestart(w, len, taken);
    return w->status;
  }
  qsk_wakeup_report_none(w);
  if (w->utt_state == 2) {
    qsk_wakeup_restart_turn(w);
    return w->status;
  }
  // End of input without an utterance: restart the back end, not the VAD.
  if (qsk_wakeup_dnn *d = DurationPenaltyDnn(w)) ClearDurationPenalty(d);
  RestartBackEnd(w);
  return 0;
}

// Between calls the pending bytes stay below one block. With 200 pending and 500 new bytes, 120
// complete the first block, 320 run directly and 60 are kept.
int qsk_wakeup_feed(qsk_wakeup *w, const char *data, int len, int is_end) {
  if (!w) return -1;
  if (!data || len < 0) len = 0;
  constexpr int B = QSK_WAKEUP_BLOCK;
  if (is_end) {
    if (len > 0) w->block.append(data, static_cast<size_t>(len));
    const std::string last = std::move(w->block);
    w->block.clear();
    return qsk_wakeup_feed_once(w, last.empty() ? nullptr : last.data(), static_cast<int>(last.size()), is_end);
  }
  const int n = static_cast<int>(w->block.size());
  int at = 0, status = 0;
  if (n > 0 || len < B) {
    const int take = std::min(len, B - n);
    w->block.append(data, static_cast<size_t>(take));
    at = take;
    if (static_cast<int>(w->block.size()) < B) return 0;
    const std::string full = std::move(w->block);
    w->block.clear();
    status = qsk_wakeup_feed_once(w, full.data(), B, 0);
    if (len < B) {
      w->block.assign(data + at, static_cast<size_t>(len - at));
      return status;
    }
  }
  // Statuses of blocks run here are not returned; the handler is the way to learn of their
  // detections.
  for (; len - at >= B; at += B) qsk_wakeup_feed_once(w, data + at, B, 0);
  w->block.assign(data + at, static_cast<size_t>(len - at));
  return 0;
}

int qsk_wakeup_end(qsk_wakeup *w) { return qsk_wakeup_feed(w, nullptr, 0, 1); }

// Both kinds of handler share one user pointer, so the latest registration sets it for both.
int qsk_wakeup_register_handler(qsk_wakeup *w, void *user, wakeup_handler fn) {
  if (!w) return -1;
  w->user = user;
  w->handler = fn;
  return 0;
}

int qsk_wakeup_register_vprint_handler(qsk_wakeup *w, void *user, wakeup_vprint_handler fn) {
  if (!w) return -1;
  w->user = user;
  w->vprint_handler = fn;
  return 0;
}
