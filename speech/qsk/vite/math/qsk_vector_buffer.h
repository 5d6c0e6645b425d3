/* Float sample buffer between 16-bit PCM input and frame-based processing.
 *
 * PCM (signed 16-bit little-endian) arrives in pieces of any length, even
 * split inside a sample, and is stored as floats at the write end; the
 * consumer peeks at the first frame of unread samples and skips by the frame
 * shift. The buffer is linear, not a ring: when fewer slots than a frame
 * remain behind the read position, the unread samples move to the front.
 * One allocation holds the record and its slots; start <= read <= write <=
 * end always holds. */
#ifndef QSK_VECTOR_BUFFER_H
#define QSK_VECTOR_BUFFER_H

#include "qsk/vite/math/qsk_vector.h"

QSK_BEGIN_DECLS

typedef struct qsk_vector_buffer {
  float *start; /* first slot, directly behind the record */
  float *read;  /* first unread sample */
  float *write; /* first free slot */
  float *end;   /* one past the last slot */
  qsk_u8 carry_byte; /* low byte of a sample whose high byte has not come */
  qsk_u8 flags;      /* bit 0: carry_byte is held */
} qsk_vector_buffer;

/* Empty buffer of n slots; null for n < 0 or when memory runs out. */
qsk_vector_buffer *qsk_vector_buffer_new(int n);
/* Frees it; 0. */
int qsk_vector_buffer_delete(qsk_vector_buffer *buf);
/* Empties it and drops a carried byte; 0. */
int qsk_vector_buffer_reset(qsk_vector_buffer *buf);
/* Stores up to n samples as floats; the number taken (0 when full). */
int qsk_vector_buffer_push(qsk_vector_buffer *buf, const short *pcm, int n);
/* Appends PCM given as bytes, joining a carried byte with the first one and
 * keeping an odd last byte; the number of bytes taken (less than `bytes`
 * when the buffer fills; the caller offers the rest again). */
int qsk_vector_buffer_push_c(qsk_vector_buffer *buf, const char *data, int bytes);
/* Copies the first L unread samples into v[1..L] (L = v's length) without
 * consuming them: 0, or -1 (nothing copied) when fewer are buffered. With
 * is_end, copies what there is, zero-fills the rest and returns 0. */
int qsk_vector_buffer_peek(qsk_vector_buffer *buf, float *v, int is_end);
/* Copies the first n unread samples to dst; 0, or -1 when fewer are held. */
int qsk_vector_buffer_copy_data(qsk_vector_buffer *buf, float *dst, int n);
/* The first unread sample when at least n are buffered, else null. */
float *qsk_vector_buffer_peek_data(qsk_vector_buffer *buf, int n);
/* Consumes skip samples (at most those buffered) and, when fewer than need
 * slots remain behind the read position, moves the unread samples to the
 * front. */
void qsk_vector_buffer_skip(qsk_vector_buffer *buf, int skip, int need);

QSK_END_DECLS

#endif /* QSK_VECTOR_BUFFER_H */
