/* Voiceprint enrolment (see qsk_vprint_train.h). */
#include "qsk/vprint/train/qsk_vprint_train.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Lengths are compared before bytes, so a name never matches a longer one it begins: "ann" (3)
// against "anna" (4) fails without reaching memcmp.
bool SameName(const speaker_node *n, const char *name, size_t len) {
  return static_cast<size_t>(qsk_speaker_name_len(n)) == len && std::memcmp(n->name->data, name, len) == 0;
}

// Walks the registered list from its head and returns the first exact match, or nullptr. The name
// goes straight to strlen, so callers must rule out a null pointer first.
qsk_vprint_register *FindRegister(qsk_vprint_cfg *cfg, const char *name) {
  const size_t len = std::strlen(name);
  for (qsk_queue_node *q = cfg->registers.head; q; q = q->next)
    if (SameName(qsk_register_of_q(q)->speaker, name, len)) return qsk_register_of_q(q);
  return nullptr;
}

}  // namespace

vprint_train::vprint_train(qsk_vprint_cfg *cfg) : vprint(cfg) {
  // The result is not used: a repeated name ends the rebuild early, and construction goes on with
  // the labels gathered up to there.
  reset_label_map(labels_, &cfg->registers, 0);
}

vprint_train::~vprint_train() {
  // Only an unfinished enrolment is still owned here; end_register hands a finished one to the
  // configuration's list and clears open_.
  if (open_) qsk_vprint_register_delete(open_);
}

// Leaves open_ and stored_ alone, so a reset between utterances keeps the samples collected so
// far.
void vprint_train::reset() { vprint::reset(); }

int vprint_train::open(const char *name, int count) {
  if (!name || !qsk_vprint_name_valid(name, static_cast<int>(std::strlen(name)))) {
    QSK_LOG("invalid speaker name.\n");
    return -1;
  }
  // The lower bound also protects end_register, which divides by this count.
  if (count < 1 || count > QSK_VPRINT_MAX_SAMPLES) {
    QSK_LOG("invalid enroll wav number %d.\n", count);
    return -1;
  }
  speaker_node *node =
      qsk_speaker_node_new(name, static_cast<int>(std::strlen(name)), count, ivct_size_, QSK_SPEAKER_REGISTERED);
  qsk_vprint_register *r = node ? qsk_vprint_register_new(node) : nullptr;
  if (!r) return -1;
  // The previous enrolment is discarded only once the new one exists, so a refused name or a
  // failed allocation leaves it and its samples in place.
  if (open_) qsk_vprint_register_delete(open_);
  open_ = r;
  stored_ = 0;
  return 0;
}

int vprint_train::start_register(const char *name, int count) {
  // Capacity is tested before the name, so a full list answers 2 even for a name that is already
  // registered.
  if (cfg_->register_count >= cfg_->max_enroll_num) {
    QSK_LOG("resgister speaker is full,max_enroll_num=%d\n", cfg_->max_enroll_num);
    return 2;
  }
  // A null name skips the lookup and is refused with -1 by open.
  if (name && FindRegister(cfg_, name)) {
    QSK_LOG("speaker already register or train ivector res has repeat name\n");
    return 3;
  }
  return open(name, count);
}

// Works with or without an enrolment in progress, and discards the samples of the one it replaces.
int vprint_train::change_speaker(const char *name, int count) { return open(name, count); }

int vprint_train::feed(char *data, int bytes, bool is_end) {
  if (!open_) return -1;
  const int rc = vprint::feed(data, bytes, is_end);
  // Only the last chunk of an utterance goes on to store a sample; earlier chunks and failures
  // return the base engine's status unchanged.
  if (rc != 0 || !is_end) return rc;
  speaker_node *n = open_->speaker;
  if (stored_ == n->sample_count) {
    QSK_LOG("register wav is enough.m_cur_enroll_wav_num=%d,size=%d\n", stored_, n->sample_count);
    return -1;
  }
  // stored_ is both the index of the next free sample and the number already filled: with a count
  // of 3 the utterances go to 0, 1 and 2.
  qsk_vector_cpy(ivct_, n->samples[stored_++]);
  // The engine restarts after the copy, so the next utterance can be fed without a separate reset
  // call.
  vprint::reset();
  return 0;
}

// Needs the speaker's mean to be computed already. It writes scores and kinds into the shared pool
// nodes, while the sorting touches only the local vector of pointers.
int vprint_train::select_anti(qsk_vprint_register *r) {
  std::vector<speaker_node *> pool;
  for (qsk_queue_node *q = cfg_->anti_pool.head; q; q = q->next) pool.push_back(qsk_speaker_of_q(q));
  const float *mean = r->speaker->mean;
  if (cfg_->anti_selection == QSK_ANTI_BY_PLDA && has_plda_) {
    if (qsk_plda_score_mi(&plda_, mean, pool.data(), static_cast<int>(pool.size())) != 0) {
      QSK_LOG("plda scorer is not ready, no anti speaker scored.\n");
      return -1;
    }
  } else {
    // Without a scorer the cosine of the i-vectors ranks the pool.
    for (speaker_node *n : pool) n->score = static_cast<float>(qsk_vector_cos_dis(n->mean, mean));
  }
  // Highest score first; the stable sort keeps pool order among equal scores, so the choice is
  // repeatable.
  std::stable_sort(pool.begin(), pool.end(), [](const speaker_node *a, const speaker_node *b) { return a->score > b->score; });
  qsk_vprint_print_scores("anti score: ", pool.data(), static_cast<int>(pool.size()));
  r->speaker->kind = QSK_SPEAKER_REGISTERED;
  const int start = std::max(cfg_->start_anti_index, 0);
  if (static_cast<size_t>(start) > pool.size()) QSK_LOG("start_anti_index is too large,total anti is:%lu\n", static_cast<unsigned long>(pool.size()));
  // Takes a window of the ranking and stops at the end of the pool: start 2 and anti_num 3 with 4
  // candidates attach ranks 2 and 3. Attaching fewer than anti_num, or none, still returns 0.
  for (int i = start; i < start + cfg_->anti_num && static_cast<size_t>(i) < pool.size(); ++i) {
    pool[static_cast<size_t>(i)]->kind = QSK_SPEAKER_ANTI_POOL;
    if (qsk_vprint_register_add_anti(r, pool[static_cast<size_t>(i)]) != 0) return -1;
  }
  return 0;
}

int vprint_train::end_register() {
  if (!open_) return -1;
  speaker_node *n = open_->speaker;
  if (stored_ != n->sample_count) {
    QSK_LOG("end_register::register wav is not enough.cur_train_wav_num=%d,ivct size=%d\n", stored_, n->sample_count);
    return -1;
  }
  // change_speaker opens without the checks of start_register, so they
  // are made again before the speaker joins the list.
  if (cfg_->register_count >= cfg_->max_enroll_num) {
    QSK_LOG("register speaker is full,max_enroll_num=%d\n", cfg_->max_enroll_num);
    return -1;
  }
  if (FindRegister(cfg_, n->name->data)) {
    QSK_LOG("speaker already register or train ivector res has repeat name\n");
    return -1;
  }
  // A failed anti-speaker selection leaves the enrolment open, so a second attempt must not add
  // onto the mean of the first.
  qsk_vector_zero(n->mean);
  for (int i = 0; i < n->sample_count; ++i) qsk_vector_add2(n->mean, n->samples[i], 1.0f);
  qsk_vector_scale(n->mean, 1.0f / static_cast<float>(n->sample_count));
  if (cfg_->anti_num > 0 && select_anti(open_) != 0) {
    // Forgets anti-speakers attached before the failure, so that a retry counts from zero.
    open_->anti_count = 0;
    return -1;
  }
  // From here the configuration's list owns the register; open_ must be cleared below or the
  // destructor would delete a listed speaker.
  qsk_queue_push(&cfg_->registers, &open_->q);
  cfg_->register_count += 1;
  // The speaker is appended, so the new count equals its 1-based position, the same label
  // reset_label_map would give.
  labels_[std::string(n->name->data)] = cfg_->register_count;
  open_ = nullptr;
  stored_ = 0;
  return 0;
}

int vprint_train::unregister(const char *name) {
  qsk_vprint_register *r = name ? FindRegister(cfg_, name) : nullptr;
  if (!r) return -1;
  // The queue node is embedded in the register, so it has to be unlinked before the register is
  // deleted.
  qsk_queue_remove(&cfg_->registers, &r->q);
  qsk_vprint_register_delete(r);
  cfg_->register_count -= 1;
  // Later speakers move up one place: removing the second of three turns label 3 into 2, so the
  // whole map is rebuilt.
  reset_label_map(labels_, &cfg_->registers, 0);
  if (save_register_resource(cfg_) != 0) {
    QSK_LOG("save %s failed.\n", cfg_->train_path ? cfg_->train_path : "");
    return -1;
  }
  return 0;
}

int vprint_train::save_register_resource(qsk_vprint_cfg *cfg) { return qsk_vprint_cfg_save_registers(cfg); }

int vprint_train::reset_label_map(std::map<std::string, int> &map, qsk_queue *registers, int) {
  map.clear();
  int label = 0;
  for (qsk_queue_node *q = registers->head; q; q = q->next) {
    const std::string name(qsk_register_of_q(q)->speaker->name->data);
    // emplace refuses a name it already holds. For the names a, b, a the map keeps a at 1 and b at
    // 2, and the walk stops with -1.
    if (!map.emplace(name, ++label).second) {
      QSK_LOG("init res has repeat name [%s].\n", name.c_str());
      return -1;
    }
  }
  return 0;
}
