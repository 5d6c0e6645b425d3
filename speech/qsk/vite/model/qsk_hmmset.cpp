// HMM set: construction, name and macro tables, state numbering, the
// start/end table, transposition, and the state output log-likelihood.
// The loader (qsk_hmmset_load.cpp) fills a set through these functions.
#include "qsk/vite/model/qsk_hmmset.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Gives unset memory from the heap. Null means either n <= 0 or no memory, so callers whose count
// may be 0 test the count as well before they report a failure.
template <class T>
T *HeapRecords(qsk_heap *heap, int n) {
  if (n <= 0) return nullptr;
  return static_cast<T *>(qsk_heap_malloc_a(heap, static_cast<unsigned>(sizeof(T)) * static_cast<unsigned>(n), alignof(T)));
}

template <class T>
T *HeapZeroRecord(qsk_heap *heap) {
  T *p = HeapRecords<T>(heap, 1);
  if (p) std::memset(p, 0, sizeof(T));
  return p;
}

qsk_hmm *HmmAt(const qsk_hmmset *set, int i) { return *static_cast<qsk_hmm **>(qsk_larray_get(set->hmm_list, i)); }

// Round half away from zero into an int32 cell (the fixed-point Gaussians).
void FixVector(float *v, float scale) {
  const int n = qsk_vector_len(v);
  for (int i = 1; i <= n; ++i) {
    const double x = static_cast<double>(v[i]) * scale;
    const int32_t q = qsk_float_to_i32(x > 0 ? x + 0.5 : x - 0.5);
    std::memcpy(&v[i], &q, sizeof q);
  }
}

}  // namespace

// ---- life cycle ----

qsk_hmmset *qsk_hmmset_new(qsk_label *labels) { return qsk_hmmset_new2(labels, 71); }

qsk_hmmset *qsk_hmmset_new2(qsk_label *labels, int nslot) {
  auto *set = static_cast<qsk_hmmset *>(std::calloc(1, sizeof(qsk_hmmset)));
  if (!set) return nullptr;
  // A half-built set can go to the normal delete: init zeroes the record first, and clean frees
  // just the members that are not null.
  if (qsk_hmmset_init(set, labels, nslot)) {
    qsk_hmmset_delete(set);
    return nullptr;
  }
  return set;
}

int qsk_hmmset_init(qsk_hmmset *set, qsk_label *labels, int nslot) {
  std::memset(set, 0, sizeof *set);
  set->flags = QSK_HMMSET_LIST_FIRST;
  set->min_log_exp = QSK_MIN_LOG_EXP;
  set->labels = labels;
  set->hmm_hash = qsk_str_hash_new(nslot);
  set->macro_hash = qsk_str_hash_new(nslot);
  set->heap = qsk_heap_new(4096);
  set->hmm_list = qsk_larray_new(nslot > 0 ? nslot : 1, static_cast<int>(sizeof(qsk_hmm *)));
  return set->hmm_hash && set->macro_hash && set->heap && set->hmm_list ? 0 : -1;
}

// Frees the tables and the heap with all structures in it, but leaves the label pool alone, since
// that belongs to its creator. The pointers are cleared so that a second clean finds nothing to
// free.
int qsk_hmmset_clean(qsk_hmmset *set) {
  if (set->hmm_list) qsk_larray_delete(set->hmm_list);
  if (set->hmm_hash) qsk_str_hash_delete(set->hmm_hash);
  if (set->macro_hash) qsk_str_hash_delete(set->macro_hash);
  if (set->heap) qsk_heap_delete(set->heap);
  set->hmm_list = nullptr;
  set->hmm_hash = set->macro_hash = nullptr;
  set->heap = nullptr;
  return 0;
}

int qsk_hmmset_delete(qsk_hmmset *set) {
  if (!set) return 0;
  qsk_hmmset_clean(set);
  std::free(set);
  return 0;
}

int qsk_hmmset_bytes(qsk_hmmset *set) {
  return qsk_str_hash_bytes(set->hmm_hash) + qsk_str_hash_bytes(set->macro_hash) + qsk_heap_bytes(set->heap) +
         qsk_larray_bytes(set->hmm_list);
}

void qsk_hmmset_set_hmm_load_type(qsk_hmmset *set, int type) {
  // Replaces bit 0 alone and keeps the other flags; only the lowest bit of type counts, so 2
  // clears the flag just as 0 does.
  set->flags = (set->flags & ~QSK_HMMSET_LIST_FIRST) | (static_cast<unsigned>(type) & 1u);
}

qsk_mixpdf *qsk_hmmset_new_mixpdf(qsk_hmmset *set) {
  auto *g = HeapZeroRecord<qsk_mixpdf>(set->heap);
  if (!g) return nullptr;
  g->gconst = static_cast<float>(QSK_LZERO);
  g->index = ++set->nmixpdf;
  return g;
}

qsk_state *qsk_hmmset_new_state(qsk_hmmset *set) {
  auto *s = HeapZeroRecord<qsk_state>(set->heap);
  // Zero would not do as the initial index: the numbering pass recognises an unnumbered state by a
  // negative one.
  if (s) s->index = -1;
  return s;
}

qsk_stream *qsk_hmmset_new_streams(qsk_hmmset *set, int n) { return HeapRecords<qsk_stream>(set->heap, n); }

qsk_mixture *qsk_hmmset_new_mixtures(qsk_hmmset *set, int n) { return HeapRecords<qsk_mixture>(set->heap, n); }

qsk_string *qsk_hmmset_find_name(qsk_hmmset *set, const char *name, int len) {
  return qsk_label_find2(set->labels, name, len, 1);
}

qsk_hmm *qsk_hmmset_new_hmm(qsk_hmmset *set, const char *name, int len) {
  auto *h = HeapZeroRecord<qsk_hmm>(set->heap);
  if (!h) return nullptr;
  // The name is the label pool's copy, not the caller's text, which is one reason the pool must
  // outlive the set.
  h->name = qsk_hmmset_find_name(set, name, len);
  auto **slot = static_cast<qsk_hmm **>(qsk_larray_push(set->hmm_list));
  if (!h->name || !slot) return nullptr;
  *slot = h;
  // The index is the count before this HMM, 0 for the first, and matches its place in hmm_list, by
  // which the start/end table is addressed too.
  h->index = set->nhmm++;
  return h;
}

int qsk_hmmset_add_hmm(qsk_hmmset *set, const char *logical, int llen, const char *physical, int plen) {
  if (llen > 0 && qsk_str_hash_find_node(set->hmm_hash, logical, llen, nullptr)) return 0;
  // Stays null when no physical name is given; the logical name is then entered with a null HMM, a
  // case the table printer has to skip.
  qsk_hmm *phys = nullptr;
  if (plen > 0) {
    phys = qsk_hmmset_find_hmm(set, physical, plen);
    if (!phys) {
      phys = qsk_hmmset_new_hmm(set, physical, plen);
      if (!phys) return -1;
      qsk_str_hash_add(set->hmm_hash, phys->name->data, phys->name->len, phys);
    }
  }
  if (llen > 0) {
    // The key is copied into the set's heap so that it does not depend on the caller's text. The
    // physical name above needs no copy, as its key is the pool's text.
    char *copy = static_cast<char *>(qsk_heap_dup_data(set->heap, logical, llen));
    if (!copy) return -1;
    qsk_str_hash_add(set->hmm_hash, copy, llen, phys);
    if (!qsk_hmmset_find_name(set, logical, llen)) return -1;
  }
  return 0;
}

int qsk_hmmset_add_hmm2(qsk_hmmset *set, const char *name, int len) {
  qsk_hmm *h = qsk_hmmset_new_hmm(set, name, len);
  if (!h) return -1;
  qsk_str_hash_add(set->hmm_hash, h->name->data, h->name->len, h);
  return 0;
}

qsk_hmm *qsk_hmmset_find_hmm(qsk_hmmset *set, const char *name, int len) {
  return static_cast<qsk_hmm *>(qsk_str_hash_find(set->hmm_hash, name, len));
}

// ---- macros ----

int qsk_hmmset_add_macro2(qsk_hmmset *set, char type, const char *name, int len, void *data, qsk_macro **out) {
  auto *m = static_cast<qsk_macro *>(qsk_str_hash_malloc(set->macro_hash, static_cast<int>(sizeof(qsk_macro))));
  if (!m) return -1;
  m->type = type;
  m->name = qsk_hmmset_find_name(set, name, len);
  m->data = data;
  if (!m->name) return -1;
  qsk_str_hash_add(set->macro_hash, m->name->data, m->name->len, m);
  if (out) *out = m;
  return 0;
}

int qsk_hmmset_add_macro(qsk_hmmset *set, char type, const char *name, int len, void *data) {
  return qsk_hmmset_add_macro2(set, type, name, len, data, nullptr);
}

// Macros of different types may share a name, so a match on the name alone is not enough: the
// whole queue for the name is walked until key and type both agree. The cast relies on the queue
// link being at the start of the hash node.
qsk_macro *qsk_hmmset_find_macro(qsk_hmmset *set, char type, const char *name, int len) {
  qsk_queue *q = qsk_str_hash_find_queue(set->macro_hash, name, len);
  if (!q) return nullptr;
  for (qsk_queue_node *e = q->head; e; e = e->next) {
    auto *n = reinterpret_cast<qsk_str_hash_node *>(e);
    auto *m = static_cast<qsk_macro *>(n->value);
    if (n->key_len == len && std::memcmp(n->key, name, static_cast<size_t>(len)) == 0 && m->type == type) return m;
  }
  return nullptr;
}

qsk_macro *qsk_hmmset_find_macro2(qsk_hmmset *set, char type, const char *name, int len) {
  // The probe only wraps the caller's text for the comparison. The const_cast serves the field's
  // type; qsk_macro_cmp reads the bytes and does not write them.
  qsk_string key{const_cast<char *>(name), len};
  qsk_macro probe{type, &key, nullptr};
  void *found = nullptr;
  auto cmp = [](void *user, void *value) {
    return qsk_macro_cmp(static_cast<const qsk_macro *>(user), static_cast<const qsk_macro *>(value));
  };
  return qsk_str_hash_findc(set->macro_hash, name, len, cmp, &probe, &found) == 0 ? static_cast<qsk_macro *>(found)
                                                                                 : nullptr;
}

void *qsk_hmmset_find_macro_hook(qsk_hmmset *set, char type, const char *name, int len) {
  qsk_macro *m = qsk_hmmset_find_macro(set, type, name, len);
  return m ? m->data : nullptr;
}

// Orders by type, then by name length, and by bytes only for equal lengths, so "z" comes before
// "aa". The result is 0 exactly when type and name agree.
int qsk_macro_cmp(const qsk_macro *a, const qsk_macro *b) {
  if (a->type != b->type) return a->type - b->type;
  if (a->name->len != b->name->len) return a->name->len - b->name->len;
  return a->name->len ? std::memcmp(a->name->data, b->name->data, static_cast<size_t>(a->name->len)) : 0;
}

// ---- numbering ----

int qsk_hmmset_update(qsk_hmmset *set) {
  qsk_hmmset_set_state_index(set);
  return qsk_hmmset_set_seindex(set);
}

// Numbers emitting states 2..N-1 from 1 in HMM list order. A state shared by several HMMs gets its
// number at the first visit and is passed over later: two 5-state HMMs with one state in common
// give 3 + 2 = 5. The counter starts at 0, so nstate counts the states numbered in this call.
int qsk_hmmset_set_state_index(qsk_hmmset *set) {
  int counter = 0;
  for (int i = 0; i < set->hmm_list->used; ++i) {
    qsk_hmm *h = HmmAt(set, i);
    if (h->nstate < 3 || !h->states) continue;
    for (int j = 2; j < h->nstate; ++j)
      if (h->states[j] && h->states[j]->index < 0) h->states[j]->index = ++counter;
  }
  set->nstate = counter;
  return 0;
}

// Records for each target state j the first and last state with a usable transition into it, so a
// search can limit its loop over predecessors. It reads a[i][j] as the step from i to j and
// therefore must run before the matrices are transposed. In a 5-state left-to-right model with
// self loops, target 2 gets 1..2, target 3 gets 2..3 and the exit 5 gets 4..4.
int qsk_hmmset_set_seindex(qsk_hmmset *set) {
  const int n = set->hmm_list->used;
  set->seindex = n > 0 ? HeapRecords<qsk_seindex *>(set->heap, n) : nullptr;
  if (n > 0 && !set->seindex) return -1;
  for (int h = 0; h < n; ++h) {
    qsk_hmm *hmm = HmmAt(set, h);
    set->seindex[h] = nullptr;
    if (!hmm->trans) continue;
    const int N = hmm->nstate;
    // One record more than there are states lets j be used directly as the index; records 0 and 1
    // stay zero, since nothing enters the entry state.
    qsk_seindex *se = HeapRecords<qsk_seindex>(set->heap, N + 1);
    if (!se) return -1;
    std::memset(se, 0, sizeof(qsk_seindex) * static_cast<size_t>(N + 1));
    float **a = hmm->trans;
    for (int j = 2; j <= N; ++j) {
      // If no transition is found, start stays N and end becomes 1, an empty range for a loop from
      // start to end.
      int start = N;
      // For the exit state the scan begins at 2, so a direct step from entry to exit is left out
      // of the range.
      for (int i = j == N ? 2 : 1; i < N; ++i)
        if (a[i][j] > QSK_LSMALL) {
          start = i;
          break;
        }
      int end = 1;
      // State 1 needs no test here because end already defaults to 1: a target reached from the
      // entry state alone gets 1..1.
      for (int i = N - 1; i >= 2; --i)
        if (a[i][j] > QSK_LSMALL) {
          end = i;
          break;
        }
      se[j].start = static_cast<short>(start);
      se[j].end = static_cast<short>(end);
    }
    set->seindex[h] = se;
  }
  return 0;
}

int qsk_hmmset_transpose_trans_matrix(qsk_hmmset *set) { return qsk_hmmset_transpose_trans_matrix2(set, 1.0f); }

// Transposes each square matrix in place, after which row j holds the transitions into state j.
// HMMs may share a matrix, and a second pass would turn it back and scale it twice, so the hook
// word marks those already done.
int qsk_hmmset_transpose_trans_matrix2(qsk_hmmset *set, float scale) {
  qsk_matrix scratch = nullptr;
  int scratch_n = 0;
  for (int i = 0; i < set->hmm_list->used; ++i) {
    float **a = HmmAt(set, i)->trans;
    if (!a || qsk_get_hook(a)) continue;
    const int n = qsk_matrix_rows(a);
    if (n != qsk_matrix_cols(a)) continue;
    // The scratch matrix only grows; a larger one from an earlier HMM serves a smaller matrix, as
    // just its cells 1..n are used.
    if (n > scratch_n) {
      std::free(scratch);
      scratch = qsk_matrix_new(n, n);
      scratch_n = scratch ? n : 0;
      if (!scratch) return -1;
    }
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) scratch[c][r] = a[r][c];
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) {
        float v = scratch[r][c];
        // Log zeros are left unscaled. With scale 0.1, -1e10 would become -1e9, which lies above
        // QSK_LSMALL and would pass for a real transition.
        if (scale != 1.0f && v > -5e9f) v *= scale;
        a[r][c] = v;
      }
    qsk_set_hook(a, reinterpret_cast<void *>(1));
  }
  std::free(scratch);
  return 0;
}

// Copies the stream down to the mean and variance vectors, so changes to the copy do not reach the
// original. The new vectors have null hooks even if the source was already finished, so a copy of
// a finished Gaussian must not go through qsk_mixpdf_post_process again.
qsk_stream *qsk_stream_dup(const qsk_stream *s, qsk_heap *heap) {
  auto *d = HeapRecords<qsk_stream>(heap, 1);
  if (!d) return nullptr;
  d->nmix = s->nmix;
  d->mix = s->nmix > 0 ? HeapRecords<qsk_mixture>(heap, s->nmix) : nullptr;
  if (s->nmix > 0 && !d->mix) return nullptr;
  for (int i = 0; i < s->nmix; ++i) {
    const qsk_mixpdf *g = s->mix[i].pdf;
    auto *c = HeapZeroRecord<qsk_mixpdf>(heap);
    if (!c) return nullptr;
    c->mean = g->mean ? qsk_svector_dup(heap, g->mean) : nullptr;
    c->var = g->var ? qsk_svector_dup(heap, g->var) : nullptr;
    c->gconst = g->gconst;
    d->mix[i].weight = s->mix[i].weight;
    d->mix[i].pdf = c;
  }
  return d;
}

// ---- likelihoods ----

double qsk_log_add(double x, double y, double min_log_exp) {
  // Computes log(e^x + e^y) by factoring out the larger term, so the exponent is never positive
  // and cannot overflow. For x = y = 0 it gives ln 2, about 0.693.
  const double hi = x > y ? x : y, lo = x > y ? y : x;
  const double d = lo - hi;
  // Here the smaller term no longer matters. A result that counts as zero is set back to exactly
  // QSK_LZERO.
  if (d < min_log_exp) return hi < QSK_LSMALL ? QSK_LZERO : hi;
  return hi + std::log(1.0 + std::exp(d));
}

// Expects a Gaussian finished by qsk_mixpdf_post_process, whose var and gconst already contain the
// factor -0.5, so plain additions suffice. With gconst -1, a distance of 2 and var -0.5 the result
// is -1 + 4 x -0.5 = -3.
float qsk_mixpdf_calc_dia_prob(const qsk_mixpdf *g, const float *obs) {
  const int n = qsk_vector_len(obs);
  float acc = g->gconst;
  for (int i = 1; i <= n; ++i) {
    const float d = obs[i] - g->mean[i];
    acc += d * d * g->var[i];
  }
  return acc;
}

// Same sum accumulated in double precision, which loses less when many small terms are added; the
// difference d is still single.
float qsk_mixpdf_calc_dia_prob1(const qsk_mixpdf *g, const float *obs) {
  const int n = qsk_vector_len(obs);
  double acc = g->gconst;
  for (int i = 1; i <= n; ++i) {
    const float d = obs[i] - g->mean[i];
    acc += static_cast<double>(d) * d * g->var[i];
  }
  return static_cast<float>(acc);
}

float qsk_mixpdf_calc_dia_prob_fix(const qsk_mixpdf *g, const qsk_int_obs *obs, float scale) {
  // Unsigned arithmetic makes overflow wrap modulo 2^32, where signed overflow would be undefined.
  // The final cast restores the sign: d = 3 and p = -2 give -18, and with scale 2 that is -9 plus
  // gconst, which is not scaled.
  uint32_t sum = 0;
  for (intptr_t i = 1; i <= obs->n; ++i) {
    int32_t m, p;
    std::memcpy(&m, &g->mean[i], sizeof m);
    std::memcpy(&p, &g->var[i], sizeof p);
    // The observation counts from 0 while the mean and variance vectors count from 1, hence i - 1.
    const uint32_t d = static_cast<uint32_t>(obs->v[i - 1]) - static_cast<uint32_t>(m);
    sum += d * d * static_cast<uint32_t>(p);
  }
  return static_cast<float>(static_cast<int32_t>(sum)) / scale + g->gconst;
}

namespace {

// Shared by the float and fixed variants, which differ only in the density passed in. Mixtures are
// summed in the log domain within a stream; streams are combined as a sum of logs times their
// weights.
template <class Density>
double StateProb(const qsk_hmmset *set, const qsk_state *s, Density density) {
  const int S = set->swidth[0];
  if (S <= 0) return 0.0;
  double total = 0.0;
  for (int k = 0; k < S; ++k) {
    const qsk_stream &st = s->streams[k];
    // Log zero is the neutral start: the first ordinary term comes back from qsk_log_add
    // unchanged, and a stream without mixtures stays at QSK_LZERO.
    double acc = QSK_LZERO;
    for (int m = 0; m < st.nmix; ++m)
      acc = qsk_log_add(acc, static_cast<double>(st.mix[m].weight) + static_cast<double>(density(st.mix[m].pdf)),
                        set->min_log_exp);
    // A single stream returns before its weight is read, so the weight has no effect in that case.
    if (S == 1) return acc;
    total += static_cast<double>(s->weights[k + 1]) * acc;
  }
  return total;
}

}  // namespace

double qsk_hmmset_calc_prob(const qsk_hmmset *set, const qsk_state *s, const float *obs) {
  return StateProb(set, s, [obs](const qsk_mixpdf *g) { return qsk_mixpdf_calc_dia_prob(g, obs); });
}

double qsk_hmmset_calc_prob_fix(const qsk_hmmset *set, const qsk_state *s, const qsk_int_obs *obs, float scale) {
  return StateProb(set, s, [obs, scale](const qsk_mixpdf *g) { return qsk_mixpdf_calc_dia_prob_fix(g, obs, scale); });
}

void qsk_mixpdf_post_process(qsk_hmmset *set, qsk_mixpdf *g) {
  // A vector shared through a macro is finished once: its hook word marks it.
  const bool fix = set->fix && set->fix->fixed;
  if (g->var && !qsk_get_hook(g->var)) {
    const int n = qsk_vector_len(g->var);
    // The factor has to be applied while the cells are still floats; after FixVector they hold
    // integers.
    for (int i = 1; i <= n; ++i) g->var[i] *= -0.5f;
    if (fix) FixVector(g->var, set->fix->precision_scale);
    qsk_set_hook(g->var, reinterpret_cast<void *>(1));
  }
  // The constant belongs to the Gaussian and has no mark like the vectors' hook, so this function
  // must run once per Gaussian: a second call would multiply by -0.5 again.
  g->gconst *= -0.5f;
  if (fix && g->mean && !qsk_get_hook(g->mean)) {
    FixVector(g->mean, set->fix->mean_scale);
    qsk_set_hook(g->mean, reinterpret_cast<void *>(1));
  }
}

// ---- printers ----

void qsk_hmm_print(const qsk_hmm *hmm) {
  std::printf("################### hmm #########################\n");
  // The length is passed as both width and precision, so printing stops at the name's length and
  // does not depend on a terminating zero.
  std::printf("name:\t%*.*s\n", hmm->name->len, hmm->name->len, hmm->name->data);
  std::printf("state:\t%d\n", hmm->nstate);
  std::printf("#################################################\n");
}

// Called per table entry, so an HMM reachable by several logical names is printed once for each,
// under its own physical name.
int qsk_hmmlist_print_hmm(void *, qsk_str_hash_node *node) {
  const auto *h = static_cast<const qsk_hmm *>(node->value);
  if (h) std::printf("%*.*s(state=%d)\n", h->name->len, h->name->len, h->name->data, h->nstate);
  return 0;
}

void qsk_hmmset_print(qsk_hmmset *set) { qsk_str_hash_walk(set->hmm_hash, qsk_hmmlist_print_hmm, nullptr); }

void qsk_macro_print(const qsk_macro *m) {
  std::printf("%*.*s(type=%c)\n", m->name->len, m->name->len, m->name->data, m->type);
}

int qsk_hmmlist_print_macro(void *, qsk_str_hash_node *node) {
  qsk_macro_print(static_cast<const qsk_macro *>(node->value));
  return 0;
}

void qsk_inputxform_print(const qsk_inputxform *x) {
  if (!x || !x->xform || !x->xform->block_size) return;
  // The length of block_size is the number of blocks, and the matrices are numbered from 1 like
  // its elements.
  const int nb = qsk_vector_len(x->xform->block_size);
  for (int b = 1; b <= nb; ++b) qsk_matrix_print(x->xform->xform[b]);
}
