// Utterance mean subtraction.
#include "qsk/vite/parm/post/zparm/qsk_zparm.h"

#include <cstdlib>
#include <cstring>

// Collects the frames of an utterance together with the running sum of their static values, then
// turns the sum into a mean and subtracts it from each frame on the way out. Feed calls must come
// before process, which leaves an empty queue and a zero sum for the next utterance.
qsk_zparm *qsk_zparm_new(qsk_parm *parm) {
  auto *z = static_cast<qsk_zparm *>(std::calloc(1, sizeof(qsk_zparm)));
  if (!z) return nullptr;
  z->parm = parm;
  z->sum = qsk_vector_new(parm->cfg->static_size);
  if (!z->sum) {
    std::free(z);
    return nullptr;
  }
  return z;
}

void qsk_zparm_delete(qsk_zparm *z) {
  if (!z) return;
  std::free(z->sum);
  std::free(z);
}

void qsk_zparm_reset(qsk_zparm *z) {
  qsk_queue_node *n;
  while ((n = qsk_queue_pop(&z->q)) != nullptr) qsk_parm_reuse_feature(z->parm, qsk_feature_of_q(n));
  std::memset(&z->q, 0, sizeof z->q);
  qsk_vector_zero(z->sum);
}

void qsk_zparm_feed(qsk_zparm *z, qsk_feature *f) {
  const int s = qsk_vector_len(z->sum);
  for (int i = 1; i <= s; ++i) z->sum[i] += f->v[i];
  ++f->used;
  qsk_queue_push(&z->q, &f->q_n);
}

void qsk_zparm_feed_hook(void *ud, qsk_feature *f) { qsk_zparm_feed(static_cast<qsk_zparm *>(ud), f); }

void qsk_zparm_process(qsk_zparm *z) {
  const int n = z->q.length, s = qsk_vector_len(z->sum);
  if (n <= 0) return;
  // From here sum holds the mean: two frames with 3 and 5 give 8 / 2 = 4 and leave as -1 and 1.
  // The return above keeps n from being zero.
  for (int i = 1; i <= s; ++i) z->sum[i] /= static_cast<float>(n);
  qsk_queue_node *node;
  while ((node = qsk_queue_pop(&z->q)) != nullptr) {
    qsk_feature *f = qsk_feature_of_q(node);
    for (int i = 1; i <= s; ++i) f->v[i] -= z->sum[i];
    qsk_parm_output_feature(z->parm, f);
    qsk_parm_reuse_feature(z->parm, f);
  }
  std::memset(&z->q, 0, sizeof z->q);
  qsk_vector_zero(z->sum);
}
