/* Key readers shared by the front-end configurations: a key's text is looked
 * up in a section (and, with inherit, its enclosing sections); integers take
 * the leading decimal value (atoi), reals the leading floating value (atof),
 * and a switch is on exactly when the integer value is 1. An absent key
 * leaves the target unchanged. */
#ifndef QSK_CFG_READ_H
#define QSK_CFG_READ_H

#include "qsk/core/cfg/qsk_local_cfg.h"
#include "qsk/core/qsk_source.h"
#include "qsk/vite/math/qsk_vector.h"

QSK_BEGIN_DECLS

/* The key's value text (zero-terminated copy owned by the tree), or null. */
const char *qsk_cfg_read_text(qsk_local_cfg *lc, const char *key, int inherit, int *len);
/* 1 when the key was found and *v set, else 0. */
int qsk_cfg_read_int(qsk_local_cfg *lc, const char *key, int inherit, int *v);
int qsk_cfg_read_float(qsk_local_cfg *lc, const char *key, int inherit, float *v);
/* Switch: *v = (atoi == 1); 1 when found. */
int qsk_cfg_read_flag(qsk_local_cfg *lc, const char *key, int inherit, int *v);

/* Reads "<tag> n v1 .. vn" into a new vector (free()): with seek, tokens
 * before the tag are skipped; without, the first token must be the tag.
 * 0, or -1 for a missing tag, a count outside 1..1000000 or a bad number. */
int qsk_read_tagged_vector(qsk_source *src, const char *tag, int seek, qsk_vector *out);

QSK_END_DECLS

#endif /* QSK_CFG_READ_H */
