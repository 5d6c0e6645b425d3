/* SVM-related files of the voiceprint's tools (see qsk_vprint_svm.h). */
#include "qsk/vprint/qsk_vprint_svm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qsk/vprint/qsk_vprint_text.h"

using qsk_vp::Token;

namespace {

// Reads and writes libsvm model texts, class tables, problems and scaling tables. The readers scan
// for keywords, check each size before allocating from it, and on failure delete what they had
// filled and zero the target, so a caller never holds half a model. In the model file nr_class
// sizes the arrays that follow it, and total_sv with svm_node_num sizes one node block shared by
// all support vectors. qsk_delete_svm relies on that layout. Targets must arrive zeroed, since the
// readers test and free the pointers they find.
const char *const kSvmTypes[] = {"c_svc", "nu_svc", "one_class", "epsilon_svr", "nu_svr"};
// The position in each list is the value of libsvm's enum, LINEAR = 0 up to PRECOMPUTED = 4, and
// likewise for the types. Index and the writer both depend on this order.
const char *const kKernels[] = {"linear", "polynomial", "rbf", "sigmoid", "precomputed"};

// Zeroed array of at least one element, so that null means only that memory ran out. A model with
// no support vectors still gets an SV[0] to hold the node block.
template <class T>
T *Alloc(long long n) {
  return static_cast<T *>(std::calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(T)));
}

// Signed decimal integer token; false for anything else.
bool ReadInt(qsk_source *src, Token &tok, int *v) {
  // Eleven characters are enough for the longest value, -2147483648.
  if (!tok.Next(src) || tok.len() > 11) return false;
  std::string t(tok.data(), static_cast<size_t>(tok.len()));
  char *end = nullptr;
  const long x = std::strtol(t.c_str(), &end, 10);
  // A leftover character refuses the token: "12.5" stops at the point and fails instead of
  // becoming 12.
  if (t.empty() || *end || x < -2147483647L - 1 || x > 2147483647L) return false;
  *v = static_cast<int>(x);
  return true;
}

bool ReadInts(qsk_source *src, Token &tok, int *v, int n) {
  for (int i = 0; i < n; ++i)
    if (!ReadInt(src, tok, v + i)) return false;
  return true;
}

// Text number converted by strtod (read under qsk_vp::CNumbers), so that
// the 17 digits libsvm writes come back to the same double.
bool ToDouble(const char *text, size_t len, double *v) {
  // The text may be a slice of a longer line, so it is copied and terminated for strtod. 63
  // characters are ample: a double printed with %.17g takes at most 24.
  if (len == 0 || len > 63) return false;
  char buf[64];
  std::memcpy(buf, text, len);
  buf[len] = '\0';
  char *end = nullptr;
  *v = std::strtod(buf, &end);
  // Besides trailing characters this refuses "nan", "inf" and overflowing numbers such as 1e999.
  return *end == '\0' && std::isfinite(*v);
}

bool ReadDouble(qsk_source *src, Token &tok, double *v) { return tok.Next(src) && ToDouble(tok.data(), static_cast<size_t>(tok.len()), v); }

// The old array is freed first, so a keyword that occurs twice replaces its values without a leak.
bool ReadDoubles(qsk_source *src, Token &tok, double **dst, int n) {
  std::free(*dst);
  *dst = Alloc<double>(n);
  if (!*dst) return false;
  for (int i = 0; i < n; ++i)
    if (!ReadDouble(src, tok, *dst + i)) return false;
  return true;
}

int Index(const Token &tok, const char *const *names, int n) {
  for (int i = 0; i < n; ++i)
    if (tok.Is(names[i])) return i;
  return -1;
}

// One support-vector line: coefficients into column i of coef, then
// index:value nodes up to the line's end and an end node, written into
// nodes within room; false when the line is damaged or holds more nodes
// than there is room for.
bool ReadSvLine(const qsk_strbuf *line, double *const *coef, int ncoef, int i, svm_node *nodes, long long room) {
  if (room < 1) return false;
  std::string text(line->data, static_cast<size_t>(line->used));
  size_t pos = 0;
  // Next blank-separated field of the line, or an empty one at its end.
  auto field = [&text, &pos](size_t *start) {
    // A carriage return counts as a blank, so lines ended by "\r\n" read the same.
    pos = text.find_first_not_of(" \t\r", pos);
    if (pos == std::string::npos) pos = text.size();
    *start = pos;
    pos = std::min(text.find_first_of(" \t\r", pos), text.size());
    return pos - *start;
  };
  size_t start, len;
  for (int j = 0; j < ncoef; ++j) {
    len = field(&start);
    if (!ToDouble(text.data() + start, len, &coef[j][i])) return false;
  }
  long long k = 0;
  while ((len = field(&start)) > 0) {
    const size_t colon = text.find(':', start);
    // One slot is kept for the end node: with room 3 the third pair finds k + 1 = 3 and is
    // refused. The colon must also lie inside this field, as the search may run on into the next
    // one.
    if (k + 1 >= room || colon == std::string::npos || colon >= start + len) return false;
    char *end = nullptr;
    const long index = std::strtol(text.c_str() + start, &end, 10);
    double value;
    if (end != text.c_str() + colon || index < 0 || index > 2147483647L ||
        !ToDouble(text.data() + colon + 1, start + len - colon - 1, &value))
      return false;
    nodes[k++] = svm_node{static_cast<int>(index), value};
  }
  nodes[k].index = -1;
  return true;
}

}  // namespace

void qsk_delete_svm(struct svm_model *m) {
  if (!m) return;
  // All nodes live in one block that starts at SV[0]. The other SV entries point into it and must
  // not be freed.
  if (m->SV) std::free(m->SV[0]);
  std::free(m->SV);
  if (m->sv_coef)
    for (int j = 0; j < m->nr_class - 1; ++j) std::free(m->sv_coef[j]);
  std::free(m->sv_coef);
  std::free(m->rho);
  std::free(m->probA);
  std::free(m->probB);
  std::free(m->sv_indices);
  std::free(m->label);
  std::free(m->nSV);
  std::memset(m, 0, sizeof *m);
}

int qsk_source_read_svm(void *target, qsk_source *src) {
  auto *m = static_cast<svm_model *>(target);
  qsk_vp::CNumbers c;
  Token tok;
  int node_num = -1;
  bool ok = tok.b != nullptr;
  // Tells libsvm that the model owns its support-vector nodes.
  m->free_sv = 1;
  auto pairs = [m] { return m->nr_class * (m->nr_class - 1) / 2; };
  while (ok && tok.Next(src)) {
    if (tok.Is("svm_type") || tok.Is("kernel_type")) {
      const bool type = tok.Is("svm_type");
      ok = tok.Next(src);
      const int k = ok ? Index(tok, type ? kSvmTypes : kKernels, 5) : -1;
      if (k < 0) ok = false;
      else if (type) m->param.svm_type = k;
      else m->param.kernel_type = k;
    } else if (tok.Is("degree")) {
      ok = ReadInt(src, tok, &m->param.degree);
    } else if (tok.Is("gamma")) {
      ok = ReadDouble(src, tok, &m->param.gamma);
    } else if (tok.Is("coef0")) {
      ok = ReadDouble(src, tok, &m->param.coef0);
    } else if (tok.Is("nr_class")) {
      // The arrays are sized by nr_class, so it may not change once one of them exists. Otherwise
      // later reads and the deletion would use a wrong length.
      ok = ReadInt(src, tok, &m->nr_class) && m->nr_class >= 1 && m->nr_class <= QSK_SVM_MAX_CLASSES && !m->rho &&
           !m->label && !m->nSV && !m->probA && !m->probB;
    } else if (tok.Is("total_sv")) {
      ok = ReadInt(src, tok, &m->l) && m->l >= 0 && m->l <= QSK_SVM_MAX_SV;
    } else if (tok.Is("svm_node_num")) {
      ok = ReadInt(src, tok, &node_num) && node_num >= 0 && node_num <= QSK_SVM_MAX_NODES;
    } else if (tok.Is("rho") || tok.Is("probA") || tok.Is("probB")) {
      double **dst = tok.Is("rho") ? &m->rho : tok.Is("probA") ? &m->probA : &m->probB;
      ok = m->nr_class >= 1 && ReadDoubles(src, tok, dst, pairs());
    } else if (tok.Is("label") || tok.Is("nr_sv")) {
      int **dst = tok.Is("label") ? &m->label : &m->nSV;
      std::free(*dst);
      *dst = Alloc<int>(m->nr_class);
      ok = m->nr_class >= 1 && *dst && ReadInts(src, tok, *dst, m->nr_class);
    } else if (tok.Is("SV")) {
      break;
    }
  }
  // The loop also ends when the input runs out, so the token left in the buffer has to show that
  // "SV" was reached.
  if (!ok || !tok.b || !tok.Is("SV") || m->nr_class < 1) {
    qsk_delete_svm(m);
    return -1;
  }
  if (node_num < 0) {
    QSK_LOG("svm model no svm_node_num;\n");
    // No vectors were allocated on this path; l = 0 keeps users of the model from walking the null
    // SV.
    m->l = 0;
    return 0;
  }
  const int ncoef = m->nr_class - 1;
  // Each vector needs an end node on top of the announced ones: 2 vectors with 3 nodes take 5
  // slots.
  const long long room = static_cast<long long>(m->l) + node_num;
  m->sv_coef = Alloc<double *>(ncoef);
  m->SV = Alloc<svm_node *>(m->l);
  svm_node *nodes = Alloc<svm_node>(room);
  ok = m->sv_coef && m->SV && nodes;
  // The block is hung into the model at once, so every later failure frees it through
  // qsk_delete_svm.
  if (m->SV) m->SV[0] = nodes;
  else std::free(nodes);
  for (int j = 0; j < ncoef && ok; ++j) ok = (m->sv_coef[j] = Alloc<double>(m->l)) != nullptr;
  qsk_strbuf *line = qsk_strbuf_new(256, 1.0f);
  // Without this step the remainder of the "SV" line would be taken for the first vector.
  ok = ok && line && qsk_source_read_line(src, line) == 0;  // the rest of the "SV" line
  long long used = 0;
  for (int i = 0; i < m->l && ok; ++i) {
    int eof = 0;
    // End of input with an empty line means that vectors are missing; a last line without a
    // newline still counts.
    ok = qsk_source_read_line2(src, line, &eof) == 0 && !(eof && line->used == 0) &&
         ReadSvLine(line, m->sv_coef, ncoef, i, nodes + used, room - used);
    if (!ok) break;
    m->SV[i] = nodes + used;
    while (nodes[used].index != -1) ++used;
    // Steps over the end node, so the next vector starts right behind it.
    ++used;
  }
  if (line) qsk_strbuf_delete(line);
  if (!ok) {
    QSK_LOG("svm model support vectors damaged.\n");
    qsk_delete_svm(m);
    return -1;
  }
  return 0;
}

int qsk_svm_save_model(const char *path, const struct svm_model *m) {
  FILE *f = std::fopen(path, "w");
  if (!f) return -1;
  {
    qsk_vp::CNumbers c;
    const svm_parameter &p = m->param;
    long long nodes = 0;
    for (int i = 0; i < m->l; ++i)
      for (const svm_node *n = m->SV[i]; n->index != -1; ++n) ++nodes;
    // A precomputed kernel writes a single "0:number" pair per vector, so the count is l whatever
    // the vectors hold.
    if (p.kernel_type == PRECOMPUTED) nodes = m->l;
    std::fprintf(f, "svm_node_num %lld\n", nodes);
    std::fprintf(f, "svm_type %s\n", kSvmTypes[p.svm_type]);
    std::fprintf(f, "kernel_type %s\n", kKernels[p.kernel_type]);
    // Only the parameters that the kernel uses are written; the others keep the zero of the
    // caller's model when read back.
    if (p.kernel_type == POLY) std::fprintf(f, "degree %d\n", p.degree);
    if (p.kernel_type == POLY || p.kernel_type == RBF || p.kernel_type == SIGMOID)
      std::fprintf(f, "gamma %.17g\n", p.gamma);
    if (p.kernel_type == POLY || p.kernel_type == SIGMOID) std::fprintf(f, "coef0 %.17g\n", p.coef0);
    const int k = m->nr_class, pairs = k * (k - 1) / 2;
    // Has to precede rho, label, probA, probB and nr_sv, which the reader refuses until it knows
    // nr_class.
    std::fprintf(f, "nr_class %d\ntotal_sv %d\n", k, m->l);
    auto doubles = [f](const char *head, const double *v, int n) {
      std::fputs(head, f);
      for (int i = 0; i < n; ++i) std::fprintf(f, " %.17g", v[i]);
      std::fputc('\n', f);
    };
    auto ints = [f](const char *head, const int *v, int n) {
      std::fputs(head, f);
      for (int i = 0; i < n; ++i) std::fprintf(f, " %d", v[i]);
      std::fputc('\n', f);
    };
    doubles("rho", m->rho, pairs);
    if (m->label) ints("label", m->label, k);
    if (m->probA) doubles("probA", m->probA, pairs);
    if (m->probB) doubles("probB", m->probB, pairs);
    if (m->nSV) ints("nr_sv", m->nSV, k);
    std::fputs("SV\n", f);
    for (int i = 0; i < m->l; ++i) {
      // Coefficients are stored by column but written by vector: with 3 classes each line starts
      // with two of them. Their 17 digits restore the exact double, while node values carry 8
      // digits and may be rounded.
      for (int j = 0; j < k - 1; ++j) std::fprintf(f, "%.17g ", m->sv_coef[j][i]);
      const svm_node *n = m->SV[i];
      if (p.kernel_type == PRECOMPUTED) std::fprintf(f, "0:%d ", static_cast<int>(n->value));
      else
        for (; n->index != -1; ++n) std::fprintf(f, "%d:%.8g ", n->index, n->value);
      std::fputc('\n', f);
    }
  }
  // The error flag is taken before fclose, which ends the stream. fclose can fail as well, when it
  // flushes the last bytes.
  const bool bad = ferror(f) != 0;
  return std::fclose(f) != 0 || bad ? -1 : 0;
}

namespace {

// Opens path for writing, runs write(FILE *) in the "C" number format and
// closes; 0, or -1 when any step fails.
template <class W>
int WriteText(const char *path, W write) {
  FILE *f = std::fopen(path, "w");
  if (!f) return -1;
  {
    qsk_vp::CNumbers c;
    write(f);
  }
  const bool bad = ferror(f) != 0;
  return std::fclose(f) != 0 || bad ? -1 : 0;
}

}  // namespace

int save_class_problem(const char *path, const struct svm_problem *p) {
  return WriteText(path, [p](FILE *f) {
    // Three rows give "vct_dim 2" and "<class> 3". Each row must then hold exactly two nodes
    // before its end node, since indices are not written and the reader counts values.
    std::fprintf(f, "vct_dim %d\n<class> %d\n", p->l - 1, p->l);
    for (int i = 0; i < p->l; ++i) {
      std::fprintf(f, "%d\t", static_cast<int>(p->y[i]));
      for (const svm_node *n = p->x[i]; n->index != -1; ++n) std::fprintf(f, "%f\t", n->value);
      std::fputc('\n', f);
    }
  });
}

int save_svm_problem(const char *path, const struct svm_problem *p) {
  return WriteText(path, [p](FILE *f) {
    for (int i = 0; i < p->l; ++i) {
      std::fprintf(f, "%d\t", static_cast<int>(p->y[i]));
      for (const svm_node *n = p->x[i]; n->index != -1; ++n) std::fprintf(f, "%d:%f\t", n->index, n->value);
      std::fputc('\n', f);
    }
  });
}

void qsk_delete_class_table(qsk_svm_class_table *t) {
  // Entries never reached by a failed read are null, so freeing all count of them works.
  if (t->vectors)
    for (int i = 0; i < t->count; ++i) std::free(t->vectors[i]);
  std::free(t->vectors);
  std::free(t->labels);
  std::memset(t, 0, sizeof *t);
}

int qsk_source_read_class(void *target, qsk_source *src) {
  auto *t = static_cast<qsk_svm_class_table *>(target);
  Token tok;
  int dim = -1;
  bool ok = tok.b != nullptr, found = false;
  // The scan stops at "<class>", so "vct_dim" has to come first; otherwise dim stays -1 and the
  // table is refused.
  while (ok && !found && tok.Next(src)) {
    if (tok.Is("vct_dim")) ok = ReadInt(src, tok, &dim) && dim >= 0 && dim <= QSK_SVM_MAX_CLASSES;
    else if (tok.Is("<class>")) found = true;
  }
  int n = 0;
  ok = ok && found && dim >= 0 && ReadInt(src, tok, &n) && n >= 0 && n <= QSK_SVM_MAX_CLASSES;
  if (ok) {
    t->labels = Alloc<int>(n);
    t->vectors = Alloc<qsk_vector>(n);
    // Set before the rows are read, so that a failure in row i still frees the rows before it.
    t->count = n;
    t->dim = dim;
    ok = t->labels && t->vectors;
  }
  for (int i = 0; i < n && ok; ++i)
    ok = ReadInt(src, tok, &t->labels[i]) && (t->vectors[i] = qsk_vector_new(dim)) &&
         qsk_source_read_float(src, t->vectors[i] + 1, dim, 0) == 0;
  if (!ok) {
    QSK_LOG("read error!\n");
    qsk_delete_class_table(t);
    return -1;
  }
  return 0;
}

void qsk_delete_svm_scale(qsk_svm_scale *s) {
  std::free(s->max);
  std::free(s->min);
  std::memset(s, 0, sizeof *s);
}

int qsk_source_read_svm_scale(void *target, qsk_source *src) {
  auto *s = static_cast<qsk_svm_scale *>(target);
  Token tok;
  bool ok = tok.b != nullptr;
  while (ok && tok.Next(src)) {
    if (tok.Is("ivct_dim")) {
      // A second "ivct_dim" is refused, because max and min already have the first length.
      ok = ReadInt(src, tok, &s->dim) && s->dim >= 1 && s->dim <= QSK_SVM_MAX_CLASSES && !s->max && !s->min;
      ok = ok && (s->max = qsk_vector_new(s->dim)) && (s->min = qsk_vector_new(s->dim));
    } else if (tok.Is("max") || tok.Is("min")) {
      float *v = tok.Is("max") ? s->max : s->min;
      // v is null when "max" or "min" comes before "ivct_dim", and the read then fails.
      ok = v && qsk_source_read_float(src, v + 1, s->dim, 0) == 0;
    } else if (tok.Is("upper") || tok.Is("lower")) {
      ok = qsk_source_read_float(src, tok.Is("upper") ? &s->upper : &s->lower, 1, 0) == 0;
    }
  }
  // A file without "ivct_dim" created no vectors and counts as damaged, an empty one too.
  if (!ok || !s->max) {
    qsk_delete_svm_scale(s);
    return -1;
  }
  return 0;
}

int qsk_source_read_svm_bin(void *, qsk_source *) { return qsk_vp::RefuseBinary("svm model"); }

int qsk_source_read_svm_scale_bin(void *, qsk_source *) { return qsk_vp::RefuseBinary("svm scale"); }
