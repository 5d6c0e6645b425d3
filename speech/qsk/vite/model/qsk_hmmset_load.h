/* HMM definition loader: reads master macro files (MMF) as the HTK Book
 * defines them, in text or binary form, into a qsk_hmmset, and reads the
 * HMM lists that name a set's models.
 *
 * The subset read: global options (~o), HMM definitions (~h) with diagonal
 * Gaussian mixtures, the shared structures s, m, u, v, t and j, and the
 * linear transforms an input transform holds. In binary form a keyword is
 * the byte ':' and its code; shorts are 2 bytes, ints and floats 4, in
 * big-endian order unless the set's flag QSK_HMMSET_MMF_LE is set.
 *
 * Every count and size read is checked before use: vectors must have the
 * set's vector size, every state of an HMM must be defined, every Gaussian
 * needs a mean and a variance, and a token the loader does not take (an
 * unsupported macro letter or a stray keyword) fails the load rather than
 * ending it early as a success. Readers return 0, or -1 at the first error;
 * what was read before stays in the set. */
#ifndef QSK_HMMSET_LOAD_H
#define QSK_HMMSET_LOAD_H

#include "qsk/core/qsk_source.h"
#include "qsk/vite/model/qsk_hmmset.h"

QSK_BEGIN_DECLS

/* Token codes besides the keyword rows of symMap. */
#define QSK_HMMSYM_PARMKIND 120
#define QSK_HMMSYM_MACRO 121
#define QSK_HMMSYM_EOF 122

typedef struct qsk_hmmsym {
  const char *name;
  int len;
  int code;
} qsk_hmmsym;

/* The keyword table: 61 rows in HTK's order. */
extern const qsk_hmmsym symMap[61];

typedef struct qsk_hmmtoken {
  qsk_str_hash *keys;  /* keyword text -> row of symMap */
  qsk_strbuf *name;    /* macro and HMM names */
  short pkind;         /* kind of the last parameter-kind token */
  int nstate;          /* set by <NUMSTATES> */
  int sym;             /* code of the current token */
  char mtype;          /* letter of the current macro header */
  qsk_u8 flags;        /* bit 0: binary numbers */
} qsk_hmmtoken;

int qsk_hmmtoken_get(qsk_hmmtoken *t, qsk_source *src);
void qsk_hmmtoken_print(const qsk_hmmtoken *t);

/* A whole model text; numbered at its end. The loader callback of the
 * detectors (qsk_source_load_f form). */
int qsk_hmmset_load_model(void *set, qsk_source *src);
/* Further macros into a loaded set: same loop, byte order as the source
 * has it, no log lines, no numbering. */
int qsk_hmmset_load_xform(void *set, qsk_source *src);

int qsk_hmmset_load_options(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t);
int qsk_hmmset_load_option_value(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t);
int qsk_hmmset_freeze_options(qsk_hmmset *set);
int qsk_hmmset_load_hmm(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t);
int qsk_hmmset_load_hmmdef(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, qsk_hmm *hmm);
int qsk_hmmset_load_share_data(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t);
/* Each structure reader is entered on the token that starts its structure
 * and leaves on the token that follows it. */
int qsk_hmmset_load_stateinfo(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, qsk_state **out);
int qsk_hmmset_load_sweights(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, qsk_svector *out);
int qsk_hmmset_load_mixture(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, int m, qsk_mixture *out);
int qsk_hmmset_load_mixturepdf(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, qsk_mixpdf **out);
int qsk_hmmset_load_mean(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, qsk_svector *out);
int qsk_hmmset_load_variance(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, qsk_svector *out);
int qsk_hmmset_load_transmat(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, qsk_smatrix *out);
int qsk_hmmset_load_inputxform(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, qsk_inputxform **out);
int qsk_hmmset_load_linxform(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, qsk_linxform **out);
int qsk_hmmset_load_transfrom(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, qsk_smatrix *out);

/* Reference of a macro name to its structure. */
typedef struct qsk_hmm_struct_ref {
  int kind; /* 0 vector, 1 matrix, 2 Gaussian, 3 linear transform, 4 input transform */
  void *data;
} qsk_hmm_struct_ref;
int qsk_hmmset_load_struct(qsk_hmmset *set, qsk_source *src, qsk_hmmtoken *t, qsk_hmm_struct_ref *ref);

/* HMM lists: text (a name per line, or logical and physical name), and
 * binary (host-order int32 count, then per entry a length byte 0..127 and
 * the name). */
int qsk_hmmset_load_list(void *set, qsk_source *src);
int qsk_hmmset_load_list2(void *set, qsk_source *src);
int qsk_hmmset_load_list3(qsk_hmmset *set, qsk_source *src);
int qsk_hmmset_load_list4(qsk_hmmset *set, qsk_source *src);
int qsk_hmmset_load_list5(qsk_hmmset *set, qsk_source *src);

QSK_END_DECLS

#endif /* QSK_HMMSET_LOAD_H */
