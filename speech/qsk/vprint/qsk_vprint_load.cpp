/* Voiceprint speaker files: node and register records, the readers of the
 * registered-speaker and anti-speaker files and the writer of the former.
 * The model readers of the scorer and the extractor live in
 * plda/qsk_plda_load.cpp and ivector/qsk_ivct_load.cpp. */
#include "qsk/vprint/qsk_vprint_load.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qsk/vprint/qsk_vprint_text.h"

using qsk_vp::Token;

// Turns speaker files into records in memory and back. ReadRecords parses a whole file into a
// vector of nodes before a caller sees one; qsk_source_read_register then groups them into
// registers, while qsk_source_read_anti queues them as they are. Both touch the target queue only
// after everything has succeeded. Ownership follows the node's kind: a register deletes its
// speaker and its file anti-speakers, but not nodes of the shared pool. The writer emits the same
// token order that ReadRecord expects, so the two must change together.
int qsk_vprint_name_valid(const char *name, int len) {
  if (!name || len < 1 || len > QSK_VPRINT_NAME_MAX) return 0;
  for (int i = 0; i < len; ++i) {
    // The cast keeps bytes from 0x80 up positive where char is signed. Without it they would
    // compare below the space and names in UTF-8 would be refused.
    const auto c = static_cast<unsigned char>(name[i]);
    if (c <= ' ' || c == 0x7f || c == '"' || c == '\\') return 0;
  }
  return 1;
}

speaker_node *qsk_speaker_node_new(const char *name, int len, int n, int dim, int kind) {
  if (n < 0 || dim < 0 || len < 0) return nullptr;
  // Zeroed memory lets the failure path hand a half-built node to qsk_delete_speaker_node, as
  // pointers not yet set are null there.
  auto *node = static_cast<speaker_node *>(std::calloc(1, sizeof(speaker_node)));
  if (!node) return nullptr;
  node->name = qsk_strbuf_new(len + 1, 1.0f);
  // One spare element keeps the request above zero for n = 0, so a null result can only mean that
  // memory ran out.
  node->samples = static_cast<qsk_vector *>(std::calloc(static_cast<size_t>(n) + 1, sizeof(qsk_vector)));
  bool ok = node->name && node->samples;
  if (ok) {
    qsk_strbuf_push(node->name, name, len);
    qsk_strbuf_push(node->name, "", 1);
    // Set only once samples exists. If a later vector fails, deletion still walks all n entries,
    // and the unfilled ones are null.
    node->sample_count = n;
    for (int i = 0; i < n && ok; ++i) ok = (node->samples[i] = qsk_vector_new(dim)) != nullptr;
    ok = ok && (node->mean = qsk_vector_new(dim)) && (node->projection = qsk_vector_new(dim));
  }
  node->kind = kind;
  node->adapt_count = n;
  if (!ok) {
    qsk_delete_speaker_node(node);
    return nullptr;
  }
  return node;
}

void qsk_delete_speaker_node(speaker_node *node) {
  if (!node) return;
  if (node->samples) {
    for (int i = 0; i < node->sample_count; ++i) std::free(node->samples[i]);
    std::free(node->samples);
  }
  std::free(node->mean);
  std::free(node->projection);
  if (node->name) qsk_strbuf_delete(node->name);
  std::free(node);
}

qsk_vprint_register *qsk_vprint_register_new(speaker_node *speaker) {
  auto *r = static_cast<qsk_vprint_register *>(std::calloc(1, sizeof(qsk_vprint_register)));
  if (!r) {
    qsk_delete_speaker_node(speaker);
    return nullptr;
  }
  r->speaker = speaker;
  return r;
}

// The array grows by one pointer per call. On failure the old array and anti_count are unchanged
// and anti still belongs to the caller, who has to delete it.
int qsk_vprint_register_add_anti(qsk_vprint_register *r, speaker_node *anti) {
  auto *grown = static_cast<speaker_node **>(
      std::realloc(r->antis, (static_cast<size_t>(r->anti_count) + 1) * sizeof(speaker_node *)));
  if (!grown) return -1;
  r->antis = grown;
  r->antis[r->anti_count++] = anti;
  return 0;
}

// The kind of each anti node is read here, pool nodes included, so the anti pool has to outlive
// the registers that point into it.
void qsk_vprint_register_delete(qsk_vprint_register *r) {
  if (!r) return;
  for (int i = 0; i < r->anti_count; ++i)
    if (r->antis[i]->kind == QSK_SPEAKER_ANTI_FILE) qsk_delete_speaker_node(r->antis[i]);
  std::free(r->antis);
  qsk_delete_speaker_node(r->speaker);
  std::free(r);
}

void qsk_vprint_register_clear(qsk_queue *registers) {
  qsk_queue_node *n;
  while ((n = qsk_queue_pop(registers)) != nullptr) qsk_vprint_register_delete(qsk_register_of_q(n));
  qsk_queue_init2(registers);
}

// The queue link lies inside the node, so a node is popped before it is deleted.
void qsk_delete_ivct_queue(qsk_queue *nodes) {
  qsk_queue_node *n;
  while ((n = qsk_queue_pop(nodes)) != nullptr) qsk_delete_speaker_node(qsk_speaker_of_q(n));
  qsk_queue_init2(nodes);
}

void qsk_vprint_print_scores(const char *head, speaker_node *const *nodes, int n) {
  std::string line = head;
  // Holds only the number: the largest float prints 39 digits, and with sign, point, six decimals,
  // colon, space and NUL that makes 50 bytes. The name goes straight into the string and may have
  // any length.
  char buf[64];
  for (int i = 0; i < n; ++i) {
    line.append(nodes[i]->name->data, static_cast<size_t>(qsk_speaker_name_len(nodes[i])));
    std::snprintf(buf, sizeof buf, ":%f ", static_cast<double>(nodes[i]->score));
    line += buf;
  }
  QSK_LOG("%s\n", line.c_str());
}

namespace {

// Reads one record behind its "<name>" token; null for a damaged record.
speaker_node *ReadRecord(qsk_source *src, Token &tok, int dim) {
  if (!tok.Next(src) || !qsk_vprint_name_valid(tok.data(), tok.len())) return nullptr;
  std::string name(tok.data(), static_cast<size_t>(tok.len()));
  int head[3];  // kind, n, adapt count
  // The sizes are checked before they reach the allocation, so a damaged count cannot ask for a
  // huge block.
  if (qsk_source_read_int(src, head, 3, 0) != 0 || head[1] < 0 || head[1] > QSK_VPRINT_MAX_SAMPLES ||
      head[2] < 0)
    return nullptr;
  // Any kind but 2 becomes 3. A pool node written with kind 1 thus comes back as 3, a private copy
  // that its register owns and deletes.
  const int kind = head[0] == QSK_SPEAKER_REGISTERED ? QSK_SPEAKER_REGISTERED : QSK_SPEAKER_ANTI_FILE;
  speaker_node *node = qsk_speaker_node_new(name.data(), static_cast<int>(name.size()), head[1], dim, kind);
  if (!node) return nullptr;
  // A stored 0 stands for "as many as there are samples": n = 5 with 0 gives 5, while n = 5 with
  // 12 keeps 12.
  node->adapt_count = head[2] == 0 ? head[1] : head[2];
  bool ok = true;
  // Vector values start at index 1, hence the + 1 on each target.
  for (int i = 0; i < head[1] && ok; ++i) ok = qsk_source_read_float(src, node->samples[i] + 1, dim, 0) == 0;
  if (!ok || qsk_source_read_float(src, node->mean + 1, dim, 0) != 0) {
    qsk_delete_speaker_node(node);
    return nullptr;
  }
  return node;
}

// The records of a speaker file in order; false when the file is damaged
// (the nodes read so far are deleted).
bool ReadRecords(qsk_source *src, std::vector<speaker_node *> &out) {
  Token tok;
  int dim = 0;
  bool ok = tok.b != nullptr;
  while (ok && tok.Next(src)) {
    if (tok.Is("ivct_dim")) {
      ok = qsk_source_read_int(src, &dim, 1, 0) == 0 && dim > 0 && dim <= QSK_VPRINT_MAX_DIM;
      continue;
    }
    // Unknown tokens are skipped only ahead of the first record. After it, anything but "<name>"
    // between records marks the file as damaged.
    if (!tok.Is("<name>")) continue;
    // Records follow one another up to the end of the file.
    for (;;) {
      // A record that comes before "ivct_dim" has no known vector length and fails.
      speaker_node *node = dim > 0 ? ReadRecord(src, tok, dim) : nullptr;
      if (!node) {
        ok = false;
        break;
      }
      out.push_back(node);
      if (!tok.Next(src)) break;
      if (!tok.Is("<name>")) {
        ok = false;
        break;
      }
    }
    break;
  }
  if (!ok) {
    for (speaker_node *n : out) qsk_delete_speaker_node(n);
    out.clear();
  }
  return ok;
}

}  // namespace

int qsk_source_read_register(void *queue, qsk_source *src) {
  std::vector<speaker_node *> nodes;
  if (!ReadRecords(src, nodes)) {
    QSK_LOG("damaged speaker record in registered speaker file.\n");
    return -1;
  }
  // Each registered speaker takes the anti-speakers that follow it; the
  // writer always starts with one, so a file that does not is damaged.
  std::vector<qsk_vprint_register *> regs;
  const bool leading_anti = !nodes.empty() && nodes.front()->kind != QSK_SPEAKER_REGISTERED;
  bool ok = !leading_anti;
  size_t i = 0;
  for (; ok && i < nodes.size(); ++i) {
    if (nodes[i]->kind == QSK_SPEAKER_REGISTERED) {
      qsk_vprint_register *r = qsk_vprint_register_new(nodes[i]);
      ok = r != nullptr;
      if (r) regs.push_back(r);
    } else {
      // regs.back() exists because a leading anti-speaker was ruled out above and a failed
      // register ends the loop.
      ok = qsk_vprint_register_add_anti(regs.back(), nodes[i]) == 0;
      if (!ok) qsk_delete_speaker_node(nodes[i]);
    }
  }
  if (!ok) {
    if (leading_anti) QSK_LOG("anti speaker record before the first speaker.\n");
    // Nodes before i went into registers or were deleted by the failing step.
    for (qsk_vprint_register *r : regs) qsk_vprint_register_delete(r);
    // The loop's ++i also runs after a failing step, so i is already past the node which that step
    // deleted. With a leading anti-speaker the loop never ran, and i = 0 deletes them all.
    for (; i < nodes.size(); ++i) qsk_delete_speaker_node(nodes[i]);
    return -1;
  }
  for (qsk_vprint_register *r : regs) qsk_queue_push(static_cast<qsk_queue *>(queue), &r->q);
  return 0;
}

int qsk_source_read_anti(void *queue, qsk_source *src) {
  std::vector<speaker_node *> nodes;
  if (!ReadRecords(src, nodes)) {
    QSK_LOG("damaged speaker record in anti speaker file.\n");
    return -1;
  }
  for (speaker_node *n : nodes) qsk_queue_push(static_cast<qsk_queue *>(queue), &n->q);
  return 0;
}

namespace {

// Projection and score are left out, so they are zero again after a reload.
int WriteRecord(FILE *f, const speaker_node *n, int kind) {
  std::fprintf(f, "<name>\t%.*s\t%d\t%d\t%d\n", qsk_speaker_name_len(n), n->name->data, kind, n->sample_count,
               n->adapt_count);
  auto line = [f](const float *v) {
    for (int j = 1; j <= qsk_vector_len(v); ++j) std::fprintf(f, "%.8f\t", static_cast<double>(v[j]));
    std::fputc('\n', f);
  };
  for (int i = 0; i < n->sample_count; ++i) line(n->samples[i]);
  line(n->mean);
  return ferror(f) ? -1 : 0;
}

}  // namespace

int qsk_vprint_write_registers(FILE *f, qsk_queue *registers) {
  qsk_vp::CNumbers c;
  bool first = true;
  for (qsk_queue_node *qn = registers->head; qn; qn = qn->next) {
    const qsk_vprint_register *r = qsk_register_of_q(qn);
    // The header is taken from the first register alone, so all speakers and anti-speakers in the
    // queue must share its vector length.
    if (first) std::fprintf(f, "ivct_dim\t%d\n", qsk_vector_len(r->speaker->mean));
    first = false;
    if (WriteRecord(f, r->speaker, r->speaker->kind) != 0) return -1;
    for (int i = 0; i < r->anti_count; ++i)
      if (WriteRecord(f, r->antis[i], r->antis[i]->kind) != 0) return -1;
  }
  return ferror(f) ? -1 : 0;
}

int qsk_vprint_save_registers(const char *path, qsk_queue *registers) {
  return qsk_vp::ReplaceFile(path, [registers](FILE *f) { return qsk_vprint_write_registers(f, registers); });
}

int qsk_source_read_ivct_bin(void *, qsk_source *) { return qsk_vp::RefuseBinary("i-vector table"); }

int qsk_source_ivct_get_mean(void *, qsk_source *) { return qsk_vp::RefuseBinary("i-vector table"); }
