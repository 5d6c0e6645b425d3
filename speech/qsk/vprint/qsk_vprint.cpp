/* Voiceprint engine: the utterance path shared by enrolment and
 * verification, and verification itself (see qsk_vprint.h). */
#include "qsk/vprint/qsk_vprint.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "qsk/vite/parm/post/cvn/qsk_cvn.h"

namespace {

// True when every speaker the configuration holds has i-vectors of size n.
bool SpeakersHaveSize(qsk_vprint_cfg *cfg, int n) {
  // The means of the anti pool, the registered speakers and their own anti-speakers are compared
  // with the one size the scorer is set up for.
  auto fits = [n](const speaker_node *s) { return qsk_vector_len(s->mean) == n; };
  for (qsk_queue_node *q = cfg->anti_pool.head; q; q = q->next)
    if (!fits(qsk_speaker_of_q(q))) return false;
  for (qsk_queue_node *q = cfg->registers.head; q; q = q->next) {
    const qsk_vprint_register *r = qsk_register_of_q(q);
    if (!fits(r->speaker)) return false;
    for (int i = 0; i < r->anti_count; ++i)
      if (!fits(r->antis[i])) return false;
  }
  return true;
}

}  // namespace

// An early return leaves ok_ false. Members not yet made keep their null defaults, so the
// destructor can run on a half-built object.
vprint::vprint(qsk_vprint_cfg *cfg) : cfg_(cfg) {
  parm_ = qsk_parm_new(&cfg->parm, nullptr);
  if (parm_) qsk_parm_set_output_queue(parm_, &queue_);
  extractor_ = new (std::nothrow) ivector(&cfg->ivector);
  if (!extractor_ || !extractor_->valid()) {
    QSK_LOG("out of memory.\n");
    return;
  }
  ivct_size_ = extractor_->get_ivct_size();
  ivct_ = qsk_vector_new(ivct_size_);
  if (!parm_ || !ivct_) return;
  if (!SpeakersHaveSize(cfg, ivct_size_)) {
    QSK_LOG("speaker i-vectors are not of the model's size %d.\n", ivct_size_);
    return;
  }
  if (cfg->use_plda) {
    // Set before the initialisation so that the destructor deletes the scorer even if that fails.
    // The result is not checked here: a scorer that is not ready refuses later, in qsk_plda_score.
    has_plda_ = true;
    qsk_plda_init(&plda_, cfg, ivct_size_);
  }
  ok_ = true;
}

vprint::~vprint() {
  if (parm_) {
    qsk_parm_reset(parm_);
    qsk_parm_delete(parm_);
  }
  if (has_plda_) qsk_plda_delete(&plda_);
  delete extractor_;
  std::free(ivct_);
}

// Needs a valid() object, as the front end and extractor are used unchecked. Queued frames are
// handed back through qsk_feature_push_back, not freed.
void vprint::reset() {
  qsk_queue_node *n;
  while ((n = qsk_queue_pop(&queue_)) != nullptr) qsk_feature_push_back(qsk_feature_of_q(n));
  qsk_parm_reset(parm_);
  qsk_vector_zero(ivct_);
  extractor_->reset();
}

int vprint::feed(char *data, int bytes, bool is_end) {
  int rc = qsk_parm_feed2(parm_, is_end ? 1 : 0, data, bytes);
  // Before the end of the utterance the frames just gather in queue_, because the normalisation
  // below works on the whole utterance.
  if (rc != 0 || !is_end) return rc;
  qsk_parm_feed_end(parm_);
  if (cfg_->use_cmvn) {
    // These vectors belong to the shared configuration and may hold another utterance's values, so
    // they are zeroed each time.
    qsk_vector_zero(cfg_->cmvn_sd);
    qsk_vector_zero(cfg_->cmvn_mean);
    qsk_cmvn_process_offline(cfg_->cmvn_sd, cfg_->cmvn_mean, &queue_);
  }
  const int dim = extractor_->get_feature_dim();
  qsk_queue_node *n;
  while ((n = qsk_queue_pop(&queue_)) != nullptr) {
    qsk_feature *f = qsk_feature_of_q(n);
    // With normalisation on, the extractor takes the frame's rv vector instead of v.
    const float *x = cfg_->use_cmvn ? f->rv : f->v;
    // After the first error no more frames are extracted, but the loop runs on so that every frame
    // is handed back and the queue ends empty.
    if (rc == 0 && qsk_vector_len(x) != dim) {
      QSK_LOG("feature size %d, model wants %d.\n", qsk_vector_len(x), dim);
      rc = -1;
    }
    if (rc == 0) rc = extractor_->feed(x);
    qsk_feature_push_back(f);
  }
  return rc != 0 ? rc : extractor_->get_result(ivct_);
}

int vprint::get_result_size(int &n) {
  if (!ivct_) {
    QSK_LOG("inst is not init.\n");
    return -1;
  }
  n = ivct_size_;
  return 0;
}

int vprint::get_result(char *out) {
  // The values start at index 1 of a qsk_vector. The caller's buffer must hold n floats, n being
  // what get_result_size reports.
  std::memcpy(out, ivct_ + 1, static_cast<size_t>(ivct_size_) * sizeof(float));
  return 0;
}

int vprint::test(const char *path, int dim) {
  if (dim != extractor_->get_feature_dim()) return -1;
  qsk_source src;
  if (qsk_source_init_file(&src, path) != 0) return -1;
  qsk_vector x = qsk_vector_new(dim);
  int rc = x ? 0 : -1;
  while (rc == 0) {
    // Spaces are skipped before the end test, so a trailing newline does not count as the start of
    // a vector. With dim 3, a file of 7 numbers feeds two vectors and then fails on the third.
    qsk_source_skip_sp(&src, nullptr);
    if (qsk_source_peek(&src) < 0) break;
    rc = qsk_source_read_float(&src, x + 1, dim, 0);
    if (rc == 0) extractor_->feed(x);
  }
  std::free(x);
  qsk_source_clean_file(&src);
  return rc != 0 ? rc : extractor_->get_result(ivct_);
}

vprint_test::vprint_test(qsk_vprint_cfg *cfg) : vprint(cfg) {}

vprint_test::~vprint_test() = default;

int vprint_test::feed(char *data, int bytes, bool is_end) {
  int rc = vprint::feed(data, bytes, is_end);
  // Scoring waits for a successful final call, since only then does ivct_ hold this utterance's
  // i-vector.
  if (rc == 0 && is_end && cfg_->use_plda) rc = qsk_plda_score(&plda_, ivct_, result_name_);
  return rc;
}

int vprint_test::get_result(const char *, char *out, int &flag) {
  if (cfg_->use_plda) std::memcpy(out, result_name_, std::strlen(result_name_));
  // Both the empty name left by "ML" and "others" give 0.
  flag = cfg_->use_plda && result_name_[0] && std::strcmp(result_name_, "others") != 0 ? 1 : 0;
  return 0;
}
