/* Configuration-text parser: a byte-at-a-time state machine that builds the
 * section tree (qsk_local_cfg) of a configuration text in its own heap.
 * Grammar: key=value; key={ statements }; key=[item, item]; quoted keys and
 * values, backslash escapes in values (\xHH, \ooo, \n, \r, \t, any other byte
 * itself), ${name} variables, "#" comments and "#include path;" from a file
 * or, in pack mode, from a resource pack. Includes nest at most
 * QSK_CFG_INCLUDE_DEPTH deep. The tree lives until the parser is reset or
 * deleted. */
#ifndef QSK_CFG_FILE_H
#define QSK_CFG_FILE_H

#include "qsk/core/cfg/qsk_local_cfg.h"
#include "qsk/core/rbin/qsk_rbin2.h"

QSK_BEGIN_DECLS

#define QSK_CFG_INCLUDE_DEPTH 16

#define QSK_CFG_F_ESCAPE 1u   /* escape pending in a quoted array item */
#define QSK_CFG_F_QUOTE 2u    /* inside quotes */
#define QSK_CFG_F_INCLUDE 4u  /* include pending */
#define QSK_CFG_F_RBIN 8u     /* made for a pack */

typedef struct qsk_cfg_file {
  qsk_rbin2 *rbin;         /* pack given to qsk_cfg_file_new_rbin2 */
  qsk_queue sections;      /* every section made, main first */
  qsk_heap *heap;
  qsk_local_cfg *main;
  qsk_local_cfg *cur;
  int state;               /* 0..17 */
  int ret_state;           /* where a variable substitution returns (4 or 10) */
  qsk_strbuf *key;
  qsk_strbuf *value;
  qsk_strbuf *var;
  qsk_array *array;        /* array being filled */
  int depth;               /* open sections */
  qsk_u8 quote;
  qsk_u8 escape;
  qsk_u8 flags;
  qsk_rbin2 *feed_rbin;    /* pack of the running pack-mode feed, else null */
  int include_depth;
} qsk_cfg_file;

qsk_cfg_file *qsk_cfg_file_new(void);
/* Parser with three text buffers of buf_size bytes and a heap of
 * heap_block-byte blocks; null when out of memory. */
qsk_cfg_file *qsk_cfg_file_new_ex(int buf_size, int heap_block);
qsk_cfg_file *qsk_cfg_file_new_rbin2(qsk_rbin2 *rb);
int qsk_cfg_file_init(qsk_cfg_file *f);
int qsk_cfg_file_reset(qsk_cfg_file *f);
int qsk_cfg_file_delete(qsk_cfg_file *f);
int qsk_cfg_file_bytes(qsk_cfg_file *f);
int qsk_cfg_file_bytes2(qsk_cfg_file *f);
/* Defines (or replaces) the string variable name = value in main; 0. */
int qsk_cfg_file_add_var(qsk_cfg_file *f, const char *name, int nlen, const char *value, int vlen);
void qsk_cfg_file_set_state(qsk_cfg_file *f, int state);
/* Parses a text from state 0 in main; 0, or -1 on a syntax error (the tree
 * keeps the statements completed before it). An empty text is an error. */
int qsk_cfg_file_feed(qsk_cfg_file *f, const char *text, int len);
/* The same in pack mode: includes resolve to items of rb. */
int qsk_cfg_file_feed2(qsk_cfg_file *f, const char *text, int len, qsk_rbin2 *rb);
int qsk_cfg_file_feed_string(qsk_cfg_file *f, const char *text, int len);
/* Reads and feeds a file; -1 when it cannot be read. */
int qsk_cfg_file_feed_fn(qsk_cfg_file *f, const char *path);
qsk_cfg_file *qsk_cfg_file_new_fn(const char *path);
/* Reads path (null when unreadable), defines pwd as its directory part when
 * set_pwd, feeds it; the parser, or null when feeding fails. */
qsk_cfg_file *qsk_cfg_file_new_fn2(const char *path, int set_pwd);
void qsk_cfg_file_print(qsk_cfg_file *f);
int qsk_cfg_file_process_include(qsk_cfg_file *f);

QSK_END_DECLS

#endif /* QSK_CFG_FILE_H */
