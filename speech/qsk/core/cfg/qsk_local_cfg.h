/* Parsed configuration tree: sections (qsk_local_cfg) holding ordered items
 * of three kinds: strings, sub-sections and arrays of strings. Lookups search
 * a section and then, for most kinds, its ancestors, so an outer setting
 * serves every inner section that does not set it. Everything lives in the
 * heap of the parser that made it and dies with it. */
#ifndef QSK_LOCAL_CFG_H
#define QSK_LOCAL_CFG_H

#include "qsk/core/qsk_array.h"
#include "qsk/core/qsk_queue.h"
#include "qsk/core/qsk_strbuf.h"

QSK_BEGIN_DECLS

enum { QSK_CFG_STRING = 0, QSK_CFG_LC = 1, QSK_CFG_ARRAY = 2 };

typedef struct qsk_cfg_queue {
  qsk_queue q;    /* of qsk_cfg_item, in the order keys first appeared */
  qsk_heap *heap;
} qsk_cfg_queue;

typedef struct qsk_local_cfg {
  qsk_queue_node q;        /* chains every section a parser made */
  qsk_string name;         /* "main" for the top section, else the key */
  qsk_cfg_queue *items;
  qsk_heap *heap;
  struct qsk_local_cfg *parent; /* null for the top */
} qsk_local_cfg;

typedef struct qsk_cfg_item {
  qsk_queue_node q;
  int type;        /* QSK_CFG_STRING, QSK_CFG_LC or QSK_CFG_ARRAY */
  qsk_string *key;
  union {
    qsk_string *str;     /* type 0 */
    qsk_local_cfg *lc;   /* type 1 */
    qsk_array *array;    /* type 2: qsk_string pointers */
  } value;
} qsk_cfg_item;

/* One update argument: an element of a qsk_queue. */
typedef struct qsk_cfg_arg {
  qsk_queue_node q;
  const char *key;
  int key_len;
  const char *value; /* zero-terminated */
  int value_len;
} qsk_cfg_arg;

qsk_cfg_queue *qsk_cfg_queue_new_h(qsk_heap *heap);
qsk_cfg_item *qsk_cfg_queue_find(qsk_cfg_queue *l, const char *key, int len);
void qsk_cfg_queue_add(qsk_cfg_queue *l, qsk_cfg_item *item);
void qsk_cfg_queue_remove(qsk_cfg_queue *l, qsk_cfg_item *item);
/* Heap copy, zero-terminated, len without the zero; {null, 0} for len <= 0. */
qsk_string *qsk_cfg_queue_dup_string(qsk_cfg_queue *l, const char *data, int len);
/* Value "nil" removes the key; else the key's item becomes a string item with
 * a copy of the value; 0. */
int qsk_cfg_queue_add_string(qsk_cfg_queue *l, const char *key, int klen, const char *value, int vlen);
int qsk_cfg_queue_add_lc(qsk_cfg_queue *l, const char *key, int klen, qsk_local_cfg *lc);
int qsk_cfg_queue_add_array(qsk_cfg_queue *l, const char *key, int klen, qsk_array *array);
void qsk_cfg_item_print(qsk_cfg_item *item);
void qsk_cfg_queue_print(qsk_cfg_queue *l);
/* Appends configuration text that parses back to the same items: strings in
 * double quotes with '"' and '\' escaped; keys and array items quoted when
 * they hold bytes outside the plain character set. */
void qsk_cfg_queue_to_string(qsk_cfg_queue *l, qsk_strbuf *buf);

qsk_local_cfg *qsk_local_cfg_new_h(qsk_heap *heap);
qsk_cfg_item *qsk_local_cfg_find_local(qsk_local_cfg *lc, const char *key, int len);
qsk_cfg_item *qsk_local_cfg_find(qsk_local_cfg *lc, const char *key, int len);
qsk_string *qsk_local_cfg_find_string2(qsk_local_cfg *lc, const char *key, int len, int up);
qsk_string *qsk_local_cfg_find_string(qsk_local_cfg *lc, const char *key, int len);
qsk_local_cfg *qsk_local_cfg_find_lc(qsk_local_cfg *lc, const char *key, int len);
qsk_array *qsk_local_cfg_find_array(qsk_local_cfg *lc, const char *key, int len);
/* New array in the tree's heap of the items converted with atoi / atof. */
qsk_array *qsk_local_cfg_find_int_array(qsk_local_cfg *lc, const char *key, int len);
qsk_array *qsk_local_cfg_find_float_array(qsk_local_cfg *lc, const char *key, int len);
/* Follows the names before each ":"; the text after the last ":" goes to
 * last (a view into path). The section reached, or null. */
qsk_local_cfg *qsk_local_cfg_find_section(qsk_local_cfg *lc, const char *path, int len, qsk_string *last);
qsk_local_cfg *qsk_local_cfg_find_section_lc(qsk_local_cfg *lc, const char *path, int len);
/* Sets one value from arg (the value is copied into the tree's heap); 0. */
int qsk_local_cfg_update_hash(qsk_local_cfg *lc, qsk_cfg_arg *arg, int print);
int qsk_local_cfg_hook_update(void *hook, void *arg);
/* Applies every qsk_cfg_arg of the queue in order; 0. */
int qsk_local_cfg_update_arg(qsk_local_cfg *lc, qsk_queue *args, int print);
void qsk_local_cfg_print(qsk_local_cfg *lc);
void qsk_local_cfg_value_to_string(qsk_local_cfg *lc, qsk_strbuf *buf);

QSK_END_DECLS

#endif /* QSK_LOCAL_CFG_H */
