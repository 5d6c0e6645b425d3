// Feature frame records and the HTK file writer.
#include "qsk/vite/parm/qsk_feature.h"

#include <cstdlib>
#include <cstring>

#include "qsk/vite/parm/qsk_htk_hdr.h"

// Creates, releases and prints feature records and writes a queue of them to a file. A record's rv
// is an alias of the vector that consumers read, so it is set after the optional HLDA and fMPE
// vectors exist and is never freed by itself. Releases go through the send callback, which is
// called with the use count that is left.
qsk_feature *qsk_feature_new(int vec_size, int hlda_rows) {
  auto *f = static_cast<qsk_feature *>(std::calloc(1, sizeof(qsk_feature)));
  if (!f) return nullptr;
  f->v = qsk_vector_new(vec_size);
  f->raw = qsk_vector_new(vec_size);
  if (hlda_rows > 0) f->hlda_v = qsk_vector_new(hlda_rows);
  if (!f->v || !f->raw || (hlda_rows > 0 && !f->hlda_v)) {
    qsk_feature_delete(f);
    return nullptr;
  }
  f->rv = f->hlda_v ? f->hlda_v : f->v;
  return f;
}

qsk_feature *qsk_feature_new3(qsk_parm_cfg *cfg, int hlda_rows) {
  qsk_feature *f = qsk_feature_new(cfg->vec_size, hlda_rows);
  if (!f || !cfg->use_fmpe) return f;
  // With HLDA both pointers name one buffer, which the delete function has to allow for.
  f->fmpe_v = f->hlda_v ? f->hlda_v : qsk_vector_new(cfg->vec_size);
  if (!f->fmpe_v) {
    qsk_feature_delete(f);
    return nullptr;
  }
  f->rv = f->hlda_v ? f->hlda_v : f->fmpe_v;
  return f;
}
qsk_feature *qsk_feature_new2(qsk_parm_cfg *cfg, int hlda_rows) { return qsk_feature_new3(cfg, hlda_rows); }

void qsk_feature_delete(qsk_feature *f) {
  if (!f) return;
  std::free(f->v);
  std::free(f->raw);
  // When fmpe_v is the same buffer as hlda_v it is freed once, by the next line.
  if (f->fmpe_v != f->hlda_v) std::free(f->fmpe_v);
  std::free(f->hlda_v);
  std::free(f->net_v);
  std::free(f);
}

void qsk_feature_push_back(qsk_feature *f) {
  --f->used;
  if (f->send) f->send(f->owner, f, f->used);
}

void qsk_feature_send(qsk_feature *f) {
  if (f->send) f->send(f->owner, f, f->used);
}

void qsk_feature_use_dec(qsk_feature *f) { --f->used; }

int qsk_feature_bytes(qsk_parm_cfg *cfg, int hlda_rows) {
  // Vectors are 1-based, hence n + 1 cells of 4 bytes, rounded up to a multiple of 8: n = 38 needs
  // 156 bytes and counts as 160.
  auto vec = [](int n) { return ((n + 1) * 4 + 7) / 8 * 8; };
  const int fmpe = cfg->use_fmpe && hlda_rows <= 0 ? vec(cfg->vec_size) : 0;
  return static_cast<int>(sizeof(qsk_feature)) + 2 * vec(cfg->vec_size) + (hlda_rows > 0 ? vec(hlda_rows) : 0) + fmpe;
}

void qsk_feature_print(qsk_feature *f) {
  std::printf("============ feature(%p,%d,%d) ================\n", static_cast<void *>(f), f->index, f->used);
  qsk_vector_print(f->rv);
}

void qsk_feature_print2(qsk_feature *f) {
  const int n = qsk_vector_len(f->rv);
  for (int i = 1; i <= n; ++i) std::printf("%e ", f->rv[i]);
  std::printf("\n");
  std::fflush(stdout);
}

int qsk_feature_queue_write(qsk_queue *frames, const char *path, int period, const char *kind_text) {
  unsigned short kind = 0;
  if (!kind_text || qsk_parmkind_from_string(&kind, kind_text, static_cast<int>(std::strlen(kind_text)))) return -1;
  FILE *fp = std::fopen(path, "wb");
  if (!fp) return -1;
  // The header has one size for the whole file, taken from the first frame; an empty queue gives a
  // header with size 0 and no samples.
  const int n = frames->head ? qsk_vector_len(qsk_feature_of_q(frames->head)->rv) : 0;
  bool ok = qsk_write_htk_hdr(fp, frames->length, period, 4 * n, kind, 1) == 12;
  for (qsk_queue_node *q = frames->head; q && ok; q = q->next) {
    const qsk_feature *f = qsk_feature_of_q(q);
    ok = qsk_file_write_float(fp, f->rv + 1, qsk_vector_len(f->rv), 1, 1) == 0;
  }
  // Buffered data may reach the disk only at close, so a failed close also counts as a failed
  // write.
  if (std::fclose(fp) != 0) ok = false;
  return ok ? 0 : -1;
}
