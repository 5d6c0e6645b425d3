/* Voiceprint speaker files: the records of registered and anti-speakers,
 * their readers (the registered-speaker file "train_ivct.txt" and the
 * anti-speaker file of a model) and the writer of "train_ivct.txt".
 *
 * A speaker record is "<name>" name kind n adapt_count, then n enrolment
 * i-vectors and the mean i-vector, each D decimal numbers; D comes from the
 * "ivct_dim" header. The writer prints "ivct_dim\t%d\n", then per register
 * its speaker and its anti-speakers, head lines "<name>\t%s\t%d\t%d\t%d\n"
 * and vector lines of "%.8f\t" values ended by "\n". The readers refuse a
 * damaged file whole (-1, nothing queued): a bad number, a record cut short,
 * sizes out of range, a record before the first registered speaker. */
#ifndef QSK_VPRINT_LOAD_H
#define QSK_VPRINT_LOAD_H

#include <stdio.h>

#include "qsk/core/qsk_queue.h"
#include "qsk/core/qsk_source.h"
#include "qsk/vite/math/qsk_vector.h"

QSK_BEGIN_DECLS

/* Limits on what a file may announce (beyond them the file is damaged). */
#define QSK_VPRINT_MAX_DIM 4096     /* i-vector size */
#define QSK_VPRINT_MAX_SAMPLES 1000 /* enrolment utterances of one speaker */
#define QSK_VPRINT_NAME_MAX 99      /* bytes of a speaker name */

enum { QSK_SPEAKER_ANTI_POOL = 1, QSK_SPEAKER_REGISTERED = 2, QSK_SPEAKER_ANTI_FILE = 3 };

typedef struct speaker_node {
  qsk_queue_node q;        /* chain of the reader and of the anti pool */
  qsk_queue_node q2;       /* spare chain */
  qsk_strbuf *name;        /* the name and a NUL byte, both counted in used */
  qsk_vector *samples;     /* sample_count enrolment i-vectors */
  int sample_count;
  qsk_vector mean;         /* the speaker's model */
  qsk_vector projection;   /* scoring scratch */
  int kind;                /* QSK_SPEAKER_* */
  float score;             /* last score against a test i-vector */
  int adapt_count;         /* i-vectors averaged into the mean */
} speaker_node;

/* A registered speaker with the anti-speakers attached to it. The register
 * owns its speaker and its kind-3 anti nodes; kind-1 nodes belong to the
 * configuration's anti pool. */
typedef struct qsk_vprint_register {
  qsk_queue_node q;        /* link in the configuration's registers */
  speaker_node *speaker;
  speaker_node **antis;    /* anti_count nodes, most similar first */
  int anti_count;
} qsk_vprint_register;

#define qsk_speaker_of_q(node) ((speaker_node *)qsk_queue_data((node), offsetof(speaker_node, q)))
#define qsk_register_of_q(node) ((qsk_vprint_register *)qsk_queue_data((node), offsetof(qsk_vprint_register, q)))

/* 1 when name (len bytes) can be stored as a speaker name: 1..99 bytes, no
 * white space, control bytes, quotes or backslashes (the file holds it as
 * one token). */
int qsk_vprint_name_valid(const char *name, int len);
/* The name without its NUL byte. */
static inline int qsk_speaker_name_len(const speaker_node *n) { return n->name->used - 1; }

/* New node: the name, n zeroed sample vectors, zeroed mean and projection of
 * dim values, the kind; adapt count n, score 0. Null when memory runs out. */
speaker_node *qsk_speaker_node_new(const char *name, int len, int n, int dim, int kind);
void qsk_delete_speaker_node(speaker_node *node);
/* New register for speaker (taken over), no anti-speakers; null when out of
 * memory (the speaker is then deleted). */
qsk_vprint_register *qsk_vprint_register_new(speaker_node *speaker);
/* Appends an anti-speaker; 0, or -1 when out of memory. */
int qsk_vprint_register_add_anti(qsk_vprint_register *r, speaker_node *anti);
/* Deletes the register, its speaker and its kind-3 anti nodes. */
void qsk_vprint_register_delete(qsk_vprint_register *r);
/* Pops and deletes every register of the queue. */
void qsk_vprint_register_clear(qsk_queue *registers);
/* Pops and deletes every speaker node of the queue (linked by q). */
void qsk_delete_ivct_queue(qsk_queue *nodes);

/* Logs head followed by "name:score " for each of the n nodes. */
void qsk_vprint_print_scores(const char *head, speaker_node *const *nodes, int n);

/* "train_ivct.txt" -> registers appended to the queue (a qsk_queue *) in
 * file order; 0, or -1 for a damaged file (nothing queued). A file without
 * records registers nobody. */
int qsk_source_read_register(void *queue, qsk_source *src);
/* Anti-speaker file -> speaker nodes appended to the queue (a qsk_queue *,
 * linked by q) in file order; 0, or -1 for a damaged file (nothing
 * queued). */
int qsk_source_read_anti(void *queue, qsk_source *src);
/* Writes the registers in the file format; 0, or -1 on a write error. An
 * empty queue writes nothing. */
int qsk_vprint_write_registers(FILE *f, qsk_queue *registers);
/* Replaces path with the registers: written to path + ".tmp", flushed to
 * the disk and renamed over path, so a failure leaves the old file. 0, or
 * -1 when the file cannot be written. */
int qsk_vprint_save_registers(const char *path, qsk_queue *registers);

/* Binary form of the i-vector tables and the mean look-up: no binary
 * layout exists, so they refuse (-1). */
int qsk_source_read_ivct_bin(void *target, qsk_source *src);
int qsk_source_ivct_get_mean(void *target, qsk_source *src);

QSK_END_DECLS

#endif /* QSK_VPRINT_LOAD_H */
