/* Voiceprint scorer (see qsk_plda.h). */
#include "qsk/vprint/plda/qsk_plda.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Owns a matrix for the length of a computation.
struct Mat {
  qsk_matrix m;
  Mat(int r, int c) : m(qsk_matrix_new(r, c)) {}
  ~Mat() { std::free(m); }
  Mat(const Mat &) = delete;
  Mat &operator=(const Mat &) = delete;
  operator qsk_matrix() const { return m; }
};

// Logs the caller's message on failure, so that callers can simply return false.
bool Invert(qsk_matrix dst, qsk_matrix src, const char *what) {
  if (qsk_matrix_invert(dst, src) == 0) return true;
  QSK_LOG("%s\n", what);
  return false;
}

// Builds the matrices of the same-speaker against different-speaker score: with B = V V' and T = B
// + sigma, Q = T^-1 - (T - B T^-1 B)^-1 and P = T^-1 B (T - B T^-1 B)^-1. For d = 1 and V = sigma
// = 1: B = 1, T = 2, the bracket is 1.5, Q = 0.5 - 0.667 = -0.167 and P = 0.333.
bool InitMi(qsk_plda *s) {
  const int d = s->dim;
  qsk_plda_cfg *c = s->cfg;
  Mat vt(d, d), sb(d, d), st(d, d), ist(d, d), sm(d, d), is(d, d), t1(d, d), t2(d, d);
  // q and p belong to the scorer, so qsk_plda_delete frees them even when a later step fails; the
  // Mat temporaries go on every return.
  s->q = qsk_matrix_new(d, d);
  s->p = qsk_matrix_new(d, d);
  if (!vt.m || !sb.m || !st.m || !ist.m || !sm.m || !is.m || !t1.m || !t2.m || !s->q || !s->p) return false;
  qsk_matrix_transpose(vt, c->v);
  qsk_matrix_multi(sb, c->v, vt);
  qsk_matrix_add2(st, sb, c->sigma);
  if (!Invert(ist, st, "istot invert failed.")) return false;
  qsk_matrix_multi(t1, sb, ist);
  qsk_matrix_multi(t2, t1, sb);
  // What remains is the covariance of one vector once another of the same speaker is known.
  qsk_matrix_sub(sm, st, t2);
  if (!Invert(is, sm, "istot invert failed.")) return false;
  qsk_matrix_sub(s->q, ist, is);
  qsk_matrix_multi(t1, ist, sb);
  qsk_matrix_multi(s->p, t1, is);
  return true;
}

// Builds proj = (I + V' sigma^-1 V)^-1 V' sigma^-1, which maps a vector difference to the
// posterior mean of the speaker factor. For d = 1 and V = sigma = 1 it is 0.5, so a difference of
// 2 gives a distance of 1.
bool InitDistance(qsk_plda *s) {
  const int d = s->dim;
  qsk_plda_cfg *c = s->cfg;
  Mat isig(d, d), vt(d, d), a(d, d), b(d, d), ib(d, d);
  s->proj = qsk_matrix_new(d, d);
  if (!isig.m || !vt.m || !a.m || !b.m || !ib.m || !s->proj) return false;
  if (!Invert(isig, c->sigma, "matrix invert error")) return false;
  qsk_matrix_transpose(vt, c->v);
  qsk_matrix_multi(a, vt, isig);
  qsk_matrix_multi(b, a, c->v);
  for (int i = 1; i <= d; ++i) b.m[i][i] += 1.0f;
  if (!Invert(ib, b, "matrix invert error")) return false;
  qsk_matrix_multi(s->proj, ib, a);
  return true;
}

void PrintScores(const char *head, const std::vector<speaker_node *> &nodes) {
  qsk_vprint_print_scores(head, nodes.data(), static_cast<int>(nodes.size()));
}

// Distance of each node's mean to x in the latent space, kept as the
// node's projection; stored as the score (sign -1 for "YO").
void ScoreDistance(qsk_plda *s, const float *x, const std::vector<speaker_node *> &nodes, float sign) {
  for (speaker_node *n : nodes) {
    for (int i = 1; i <= s->dim; ++i) s->t[i] = x[i] - n->mean[i];
    qsk_matrix_mul_vector(n->projection, s->proj, s->t);
    n->score = sign * std::sqrt(qsk_vector_dot(n->projection, n->projection));
  }
}

// The registered speaker whose mean moves toward x: the adapt count stops
// at QSK_VPRINT_ADAPT_MAX so that the model keeps following the user.
void OnlineUpdate(qsk_plda *s, speaker_node *n, const float *x) {
  // The old mean counts k times and x once: with count 3, mean 1 and x 5 the new mean is (3 + 5) /
  // 4 = 2. Capping k keeps the share of x from falling below 1 / (QSK_VPRINT_ADAPT_MAX + 1).
  if (n->adapt_count > QSK_VPRINT_ADAPT_MAX) n->adapt_count = QSK_VPRINT_ADAPT_MAX;
  const float k = static_cast<float>(n->adapt_count);
  for (int i = 1; i <= s->dim; ++i) n->mean[i] = (k * n->mean[i] + x[i]) / (k + 1.0f);
  n->adapt_count += 1;
  // A failed save is only logged; the moved mean stays in use in memory.
  if (qsk_vprint_cfg_save_registers(s->vcfg) != 0) QSK_LOG("save %s failed.\n", s->vcfg->train_path ? s->vcfg->train_path : "");
}

// Cuts a long name to leave room for the terminator, so result must hold QSK_VPRINT_RESULT_SIZE
// bytes.
void SetName(char *result, const speaker_node *n) {
  const int len = std::min(qsk_speaker_name_len(n), QSK_VPRINT_RESULT_SIZE - 1);
  std::memcpy(result, n->name->data, static_cast<size_t>(len));
  result[len] = '\0';
}

}  // namespace

// Binds the scorer to the configuration, which is borrowed and must outlive it, and prepares the
// matrices of the chosen score type. The memset drops old pointers without freeing them, so delete
// a used scorer before calling this again. After a failure, qsk_plda_delete releases what was
// allocated.
int qsk_plda_init(qsk_plda *s, qsk_vprint_cfg *vcfg, int dim) {
  std::memset(s, 0, sizeof *s);
  s->vcfg = vcfg;
  s->cfg = &vcfg->plda;
  s->dim = dim;
  s->a = qsk_vector_new(dim);
  s->b = qsk_vector_new(dim);
  s->t = qsk_vector_new(dim);
  qsk_plda_cfg *c = s->cfg;
  // This type needs no model: it counts as ready, and scoring returns an empty result.
  if (c->score_type == QSK_PLDA_ML) {
    s->ready = 1;
    return 0;
  }
  if (!c->mu || !c->sigma || !c->v || qsk_matrix_cols(c->mu) != dim) {
    QSK_LOG("plda model missing or not of size %d.\n", dim);
    return -1;
  }
  if (!s->a || !s->b || !s->t) return -1;
  s->ready = c->score_type == QSK_PLDA_MI ? InitMi(s) : InitDistance(s);
  return s->ready ? 0 : -1;
}

void qsk_plda_delete(qsk_plda *s) {
  std::free(s->q);
  std::free(s->p);
  std::free(s->proj);
  std::free(s->a);
  std::free(s->b);
  std::free(s->t);
  s->q = s->p = s->proj = nullptr;
  s->a = s->b = s->t = nullptr;
  s->ready = 0;
}

// Scores each node as a'Qa + b'Qb + 2 b'Pa, with a its mean and b the vector x, both less mu. Only
// the "MI" set-up builds q, so other types get -1. With Q = -0.167 and P = 0.333, a = b = 1 gives
// about 0.33, and a = 1, b = -1 gives -1.
int qsk_plda_score_mi(qsk_plda *s, const float *x, speaker_node **nodes, int n) {
  if (!s->ready || !s->q) return -1;
  const float *mu = s->cfg->mu[1];
  for (int i = 1; i <= s->dim; ++i) s->b[i] = x[i] - mu[i];
  qsk_matrix_mul_vector(s->t, s->q, s->b);
  // This term depends on x alone, so it is computed once for all nodes.
  const float bqb = qsk_vector_dot(s->b, s->t);
  for (int k = 0; k < n; ++k) {
    const float *m = nodes[k]->mean;
    for (int i = 1; i <= s->dim; ++i) s->a[i] = m[i] - mu[i];
    qsk_matrix_mul_vector(s->t, s->q, s->a);
    const float aqa = qsk_vector_dot(s->a, s->t);
    qsk_matrix_mul_vector(s->t, s->p, s->a);
    nodes[k]->score = aqa + bqb + 2.0f * qsk_vector_dot(s->b, s->t);
  }
  return 0;
}

// Wraps a in a temporary node, whose mean is only read, to reuse the list scorer. A scorer that is
// not ready gives 0, which looks the same as a real score of 0.
float qsk_plda_score2(qsk_plda *s, const float *a, const float *b) {
  speaker_node node{};
  node.mean = const_cast<float *>(a);
  speaker_node *one = &node;
  return qsk_plda_score_mi(s, b, &one, 1) == 0 ? node.score : 0.0f;
}

namespace {

// Energy gate of "MI": the class nearest to the measured lead-in energy
// (by squared distance over variance, the first on a tie) sets a second
// threshold. True when the score passes it or no gate applies.
bool PassesEnergyGate(const qsk_plda *s, float w) {
  const qsk_plda_cfg *c = s->cfg;
  if (s->vcfg->energy == -1 || !c->energy_fn || c->energy_class_count < 1) return true;
  const qsk_plda_energy_class *best = nullptr;
  double best_d = 0;
  for (int i = 0; i < c->energy_class_count; ++i) {
    const qsk_plda_energy_class &k = c->energy_classes[i];
    // Dividing by the variance lets a wide class win over a nearer narrow one: for energy 5, mean
    // 4 with variance 1 gives 1, while mean 8 with variance 16 gives 0.5625 and is chosen.
    const double e = s->vcfg->energy - k.mean, d = e * e / k.variance;
    if (!best || d < best_d) {
      best = &k;
      best_d = d;
    }
  }
  return w > best->thresh;
}

}  // namespace

// Ranks the registered speakers against x, accepts the best by threshold, lets that speaker's anti
// models contest it, and writes the name or "others". A return of 0 therefore does not mean that a
// speaker was found. With online training on, a close enough winner is also adapted.
int qsk_plda_score(qsk_plda *s, const float *x, char *result) {
  const int type = s->cfg->score_type;
  if (type == QSK_PLDA_ML) {
    result[0] = '\0';
    return 0;
  }
  std::strcpy(result, "others");
  if (!s->ready) {
    QSK_LOG("plda scorer is not ready, no speaker scored.\n");
    return -1;
  }
  // regs and speakers run in parallel, so an index found in one is valid in the other.
  std::vector<qsk_vprint_register *> regs;
  std::vector<speaker_node *> speakers;
  for (qsk_queue_node *qn = s->vcfg->registers.head; qn; qn = qn->next) {
    regs.push_back(qsk_register_of_q(qn));
    speakers.push_back(regs.back()->speaker);
  }
  const bool distance = type != QSK_PLDA_MI;
  if (distance) ScoreDistance(s, x, speakers, type == QSK_PLDA_YC ? 1.0f : -1.0f);
  else qsk_plda_score_mi(s, x, speakers.data(), static_cast<int>(speakers.size()));
  // Similarity of a scored node: the score, or the negated distance.
  auto sim = [type](const speaker_node *n) { return type == QSK_PLDA_YC ? -n->score : n->score; };
  // Sorting a copy keeps speakers in step with regs; the stable sort leaves equal scores in
  // registration order.
  std::vector<speaker_node *> order = speakers;
  std::stable_sort(order.begin(), order.end(), [&](const speaker_node *a, const speaker_node *b) { return sim(a) > sim(b); });
  PrintScores(type == QSK_PLDA_MI ? "score enroll: " : type == QSK_PLDA_YC ? "enroll score: " : "score: ", order);
  if (order.empty()) return 0;
  speaker_node *best = order.front();
  const float w = sim(best);
  // Accepted: above thresh for scores, nearer than thresh for distances.
  const bool accept = distance ? -w < s->cfg->thresh : w > s->cfg->thresh;
  speaker_node *winner = best;
  if (accept && (type != QSK_PLDA_MI || PassesEnergyGate(s, w))) {
    // Goes from the best node back to its registration, which holds the anti models.
    const qsk_vprint_register *r = regs[static_cast<size_t>(std::find(speakers.begin(), speakers.end(), best) - speakers.begin())];
    if (type != QSK_PLDA_YO && r->anti_count > 0) {
      std::vector<speaker_node *> antis(r->antis, r->antis + r->anti_count);
      if (distance) ScoreDistance(s, x, antis, 1.0f);
      else qsk_plda_score_mi(s, x, antis.data(), r->anti_count);
      std::stable_sort(antis.begin(), antis.end(), [&](const speaker_node *a, const speaker_node *b) { return sim(a) > sim(b); });
      if (distance) {
        PrintScores("enroll's anti score: ", antis);
      } else {
        std::string head = "score ";
        head.append(best->name->data, static_cast<size_t>(qsk_speaker_name_len(best)));
        head += "  enroll's anti: ";
        PrintScores(head.c_str(), antis);
      }
      // The speaker has to beat the strongest anti strictly; a tie goes to the anti.
      if (!(w > sim(antis.front()))) winner = antis.front();
    }
    // An anti of another kind leaves "others" in place, while one that is itself a registered
    // speaker is reported by name.
    if (winner->kind == QSK_SPEAKER_REGISTERED) SetName(result, winner);
  }
  // Adaptation has its own threshold, tested on the final winner. The check for "others" also
  // keeps a rejected best speaker from being adapted, since winner still points to it.
  const bool close_enough = distance ? -sim(winner) < s->cfg->identity_thresh : sim(winner) > s->cfg->identity_thresh;
  if (s->cfg->use_online_train && close_enough && std::strcmp(result, "others") != 0 &&
      winner->kind == QSK_SPEAKER_REGISTERED)
    OnlineUpdate(s, winner, x);
  return 0;
}
