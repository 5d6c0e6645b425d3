/* The part every DNN engine shares: the frames of the current batch (in row
 * order), the frame whose output serves skipped frames, and the hand-back of
 * a computed batch to the DNN stage.
 *
 * Uses: a frame in the batch holds one use; the kept frame holds one, and
 * one more for every skipped frame that refers to it through `shared`. */
#ifndef QSK_DNN_BATCH_H
#define QSK_DNN_BATCH_H

#include <vector>

#include "qsk/vite/parm/qsk_feature.h"

struct qsk_dnn;

struct qsk_dnn_batch {
  std::vector<qsk_feature *> frames; // the batch, oldest first
  int capacity = 1;
  qsk_feature *kept = nullptr;
  int rows = 0; // computed rows filled in the current batch
};

// A frame that gets no network output of its own (skip modulus m > 1 and
// index mod m not 1).
bool qsk_dnn_is_skipped(const qsk_dnn *dnn, const qsk_feature *f);
// Takes a centre into the batch (one use); unless it is skipped, builds its
// input row into row b->rows of input (rows of width floats). true when the
// batch is full.
bool qsk_dnn_batch_add(qsk_dnn *dnn, qsk_dnn_batch *b, qsk_feature **window, int n, qsk_feature *centre,
                       float *input, int width);
// Hands every batch frame back, oldest first: computed frames take the next
// of `nrows` rows of `cols` floats (row stride `stride`) into their net_v and
// become the kept frame; skipped frames refer to the kept frame. The batch is
// empty afterwards.
void qsk_dnn_batch_raise(qsk_dnn *dnn, qsk_dnn_batch *b, const float *rows, int nrows, int cols, int stride);
// The same for raw 32-bit codes stored bit for bit into net_v.
void qsk_dnn_batch_raise_codes(qsk_dnn *dnn, qsk_dnn_batch *b, const int32_t *rows, int nrows, int cols,
                               int stride);
// Drops the kept frame's use.
void qsk_dnn_batch_drop_kept(qsk_dnn *dnn, qsk_dnn_batch *b);
// Forgets the batch without handing its frames back (their batch use is
// dropped), drops the kept frame.
void qsk_dnn_batch_reset(qsk_dnn *dnn, qsk_dnn_batch *b);

#endif /* QSK_DNN_BATCH_H */
