// LSTM keyword back end: feature frames into the search state, the search
// at the end of the utterance and the result record.
#include "qsk/wakeup/lstm/qsk_wakeup_lstm.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "qsk/wakeup/qsk_wakeup_env.h"

namespace {

// Runs a keyword search over one utterance. Feeding pushes PCM through the front end, which queues
// features; each feature's posteriors go into the search state of the word list in use, and the
// alignment runs when the input ends. A scan then copies the first word scoring above its
// threshold into the result record. The list in use is either the configuration's or one built for
// the turn and owned here, and a NULL list makes the frame, end and scan steps find nothing.
void DropFeatures(qsk_wakeup_lstm *be) { qsk_wakeup_drop_features(&be->features); }

// The pointers refer to the configuration's own vectors, so they hold only while those are not
// resized. The count includes phone 0, although the cost tables start at phone 1.
qsk_wakeup_lstm_costs CostsOf(const qsk_wakeup_lstm_cfg *c) {
  return {c->substitution_cost.data(), c->insertion_cost.data(), c->deletion_cost.data(),
          static_cast<int>(c->phones.size()), c->sp_index};
}

}  // namespace

qsk_wakeup_lstm *qsk_wakeup_lstm_new(qsk_wakeup_lstm_cfg *cfg) {
  if (!cfg || !cfg->parm_ready) return nullptr;
  auto *be = new (std::nothrow) qsk_wakeup_lstm;
  if (!be) return nullptr;
  qsk_wakeup_backend_bind<qsk_wakeup_lstm, qsk_wakeup_lstm_delete, qsk_wakeup_lstm_start, qsk_wakeup_lstm_reset,
                          qsk_wakeup_lstm_feed, qsk_wakeup_lstm_get_result>(be, QSK_WAKEUP_BACKEND_LSTM);
  be->cfg = cfg;
  be->parm = qsk_parm_new(&cfg->parm, nullptr);
  if (!be->parm) {
    delete be;
    return nullptr;
  }
  // The queue has to be attached before the first feed, since feeding reads features only from
  // there.
  qsk_parm_set_output_queue(be->parm, &be->features);
  qsk_wakeup_lstm_reset(be);
  return be;
}

void qsk_wakeup_lstm_delete(qsk_wakeup_lstm *be) {
  if (!be) return;
  // The front end goes first because it writes to the queue inside be.
  qsk_wakeup_front_end_delete(be->parm, &be->features);
  qsk_wakeup_lstm_wordlist_delete(be->env_list);
  delete be;
}

void qsk_wakeup_lstm_reset(qsk_wakeup_lstm *be) {
  if (!be) return;
  qsk_parm_reset(be->parm);
  DropFeatures(be);
  // Cleared before env_list is deleted, because result.word may point into a text of that list.
  be->result = qsk_wakeup_result();
  qsk_wakeup_lstm_wordlist_delete(be->env_list);
  be->env_list = nullptr;
  qsk_wakeup_lstm_wordlist_reset(be->cfg->wordlist);
  be->wordlist = be->cfg->wordlist;
  be->words_json = be->wordlist ? &be->wordlist->words_json : nullptr;
  // A reset returns to the configured words, so the flag has to be set again between reset and
  // start for a turn with its own words.
  be->use_env_words = 0;
  be->frames_seen = be->last_index = 0;
}

int qsk_wakeup_lstm_start(qsk_wakeup_lstm *be, qsk_wakeup_env *env) {
  const qsk_wakeup_lstm_cfg *c = be->cfg;
  qsk_wakeup_lstm_wordlist_delete(be->env_list);
  be->env_list = nullptr;
  if (be->use_env_words && env) {
    be->env_list = qsk_wakeup_lstm_wordlist_new(c, env->word_list, env->thresh_list, c->threshold, c->sp_index);
    // If the list could not be built this is NULL and the turn runs without keywords; it does not
    // fall back to the configured ones.
    be->wordlist = be->env_list;
  } else {
    be->wordlist = c->wordlist;
  }
  qsk_wakeup_lstm_wordlist_reset(be->wordlist);
  be->words_json = be->wordlist ? &be->wordlist->words_json : nullptr;
  DropFeatures(be);
  be->frames_seen = be->last_index = 0;
  return 0;
}

void qsk_wakeup_lstm_feed_frame(qsk_wakeup_lstm *be, int index, const float *post, int n) {
  // Counted even without a word list, so the end of the utterance is still recognised.
  be->last_index = index;
  ++be->frames_seen;
  if (!be->wordlist) return;
  const qsk_wakeup_lstm_cfg *c = be->cfg;
  // Outputs beyond the phone list have no costs: they are not phones.
  n = std::min(n, static_cast<int>(c->phones.size()));
  qsk_wakeup_lstm_dp_frame(&be->wordlist->dp, post, n, c->blank_index, c->blank_threshold, c->sp_index);
}

void qsk_wakeup_lstm_end_step(qsk_wakeup_lstm *be) {
  qsk_wakeup_lstm_wordlist *l = be->wordlist;
  if (!l) return;
  qsk_wakeup_lstm_dp_close(&l->dp);
  // Too few segments for even the shortest keyword, so no alignment is tried.
  if (static_cast<int>(l->dp.segments.size()) < l->dp.min_len) return;
  const qsk_wakeup_lstm_costs costs = CostsOf(be->cfg);
  for (qsk_wakeup_lstm_word &w : l->words) {
    float value = 0.0f;
    // The search works on logarithms: a threshold of 0.5 is passed as -0.69, and a returned value
    // of -0.4 becomes the score 0.67. The first word accepted in list order ends the search, even
    // if a later one would score higher.
    if (qsk_wakeup_lstm_dp_align(&l->dp, w.phone_ids, std::log(w.threshold), costs, &value)) {
      w.score = std::exp(value);
      return;
    }
  }
}

void qsk_wakeup_lstm_scan(qsk_wakeup_lstm *be, int frame) {
  if (!be->wordlist) return;
  for (const qsk_wakeup_lstm_word &w : be->wordlist->words) {
    if (!(w.score > w.threshold)) continue;
    qsk_wakeup_result &r = be->result;
    // The word's text without its terminating NUL: the result texts quote
    // it as it is.
    r.word = w.text.c_str();
    r.word_len = static_cast<int>(w.text.size());
    r.major = 0;
    r.start = r.left = r.right = r.end = 0;
    r.wakeup_frame = frame;
    r.confidence = w.score;
    r.valid = 1;
    r.boundary = 0;
    return;
  }
}

int qsk_wakeup_lstm_feed(qsk_wakeup_lstm *be, const char *pcm, int bytes, int is_end) {
  qsk_parm_feed2(be->parm, is_end == 1, pcm, pcm ? bytes : 0);
  int last = 0;
  while (qsk_queue_node *node = qsk_queue_pop(&be->features)) {
    qsk_feature *f = qsk_feature_of_q(node);
    const qsk_feature *src = qsk_feature_source(f);
    last = f->index;
    // The posteriors start at element 1 of the vector, so post[0] is phone 0.
    if (src->rv) qsk_wakeup_lstm_feed_frame(be, f->index, src->rv + 1, qsk_vector_len(src->rv));
    qsk_feature_push_back(f);
  }
  // The search runs at the end of an utterance that had features, also when
  // the last of them came before this call.
  if (is_end == 1 && be->frames_seen > 0) qsk_wakeup_lstm_end_step(be);
  // An end call may bring no new features, leaving last at 0; the stored index is then reported.
  // If the last feature had index 120, the detection is placed at frame 120.
  qsk_wakeup_lstm_scan(be, last > 0 || is_end != 1 ? last : be->last_index);
  return 0;
}

int qsk_wakeup_lstm_end(qsk_wakeup_lstm *be) { return qsk_wakeup_lstm_feed(be, nullptr, 0, 1); }

qsk_wakeup_result *qsk_wakeup_lstm_get_result(qsk_wakeup_lstm *be) { return &be->result; }
