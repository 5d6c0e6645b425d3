/* Rings of the speech front ends: qsk_robin, a fixed ring of pointers that
 * holds the sliding context window of frames and hands out edge-padded
 * windows, and qsk_short_buffer, the linear buffer of 16-bit PCM samples
 * between the audio feed and a detector's frame cutter. Each is one
 * allocation, freed by its _delete. */
#ifndef QSK_ROBIN_H
#define QSK_ROBIN_H

#include "qsk/core/qsk_base.h"
#include "qsk/vad/qsk_vframe.h"

QSK_BEGIN_DECLS

typedef struct qsk_robin {
  int nslot;
  int first;   /* slot of the oldest element */
  int used;    /* elements held */
  void **slots;
} qsk_robin;

/* Element i (0 = oldest) of a ring. */
#define qsk_robin_at(r, i) ((r)->slots[((r)->first + (i)) % (r)->nslot])

/* Empty ring of nslot (at least 1) pointer slots; null when out of memory. */
qsk_robin *qsk_robin_new(int nslot);
int qsk_robin_delete(qsk_robin *r);
void qsk_robin_reset(qsk_robin *r);
/* Stores p behind the newest element; 0, or -1 (nothing stored) when full. */
int qsk_robin_push(qsk_robin *r, void *p);
/* Removes and returns the oldest element; null when empty. */
void *qsk_robin_pop(qsk_robin *r);
/* Fills window (nslot entries): without is_end the missing entries in front
 * repeat the oldest element; with is_end the elements start at entry 0 and
 * the missing entries behind repeat the newest. 0, or -1 for an empty ring. */
int qsk_robin_peek_win_array(qsk_robin *r, void **window, int is_end);

typedef struct qsk_short_buffer {
  short *start;
  short *read;   /* next unread sample */
  short *write;  /* next free slot */
  short *end;    /* one past the last slot */
  qsk_u8 odd;    /* carried odd byte */
  qsk_u8 flags;  /* bit 0: an odd byte is carried */
} qsk_short_buffer;

qsk_short_buffer *qsk_short_buffer_new(int n);
int qsk_short_buffer_delete(qsk_short_buffer *b);
void qsk_short_buffer_reset(qsk_short_buffer *b);
/* Stores min(n, free slots) samples; the number stored. */
int qsk_short_buffer_push(qsk_short_buffer *b, const short *samples, int n);
/* Stores little-endian 16-bit PCM given as bytes, carrying an odd last byte
 * to the next call; the number of bytes consumed (less than offered when
 * the buffer is full). */
int qsk_short_buffer_push_c(qsk_short_buffer *b, const void *bytes, int count);
/* -1 when fewer than frame_size samples are unread; else copies frame_size
 * unread samples as floats into f->samples and the first frame_step into
 * f->raw, without consuming; 0. */
int qsk_short_buffer_peek(qsk_short_buffer *b, qsk_vframe *f);
/* Consumes skip samples (at most the unread ones); when fewer than need
 * slots then remain behind the read position, moves the unread samples to
 * the start. */
void qsk_short_buffer_skip(qsk_short_buffer *b, int skip, int need);

QSK_END_DECLS

#endif /* QSK_ROBIN_H */
