/* HMM set writer: the inverse of the definition loader, for the toolkit's
 * tools. A model is written as global options, the shared states as ~s
 * macros, then one ~h definition per defined HMM with every other structure
 * inline; in text or binary form (binary numbers big-endian unless
 * little_endian). Precisions and constants are turned back into HTK's
 * variances and gconst, log weights and transitions into probabilities.
 * Lists are written as the loaders read them. All return 0, or -1 for a set
 * the format cannot hold (fixed-point Gaussians, transposed matrices) or a
 * failed write. */
#ifndef QSK_HMMSET_WRITE_H
#define QSK_HMMSET_WRITE_H

#include "qsk/vite/model/qsk_hmmset.h"

QSK_BEGIN_DECLS

int qsk_hmmset_write_model(qsk_hmmset *set, FILE *f, int binary, int little_endian);
/* Text list: "logical physical" per table entry, or one name when both are
 * the same. */
int qsk_hmmset_write_list(qsk_hmmset *set, FILE *f);
/* Binary list of the HMM list's names: host-order count, length byte, name. */
int qsk_hmmset_write_list_bin(qsk_hmmset *set, FILE *f);

QSK_END_DECLS

#endif /* QSK_HMMSET_WRITE_H */
