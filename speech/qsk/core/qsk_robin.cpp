// Pointer ring with edge-padded windows, and the 16-bit sample buffer.
#include "qsk/core/qsk_robin.h"

#include <cstdlib>
#include <cstring>

// Holds pointers in a fixed ring and 16-bit samples in a linear buffer, each with its storage
// right behind its record. The ring keeps its oldest slot and a count, which tells full from
// empty, and never frees what its pointers refer to. The sample buffer fills at write and drains
// at read, with start <= read <= write <= end. A caller peeks at a frame and then skips ahead, and
// the skip is what makes room for more input.
qsk_robin *qsk_robin_new(int nslot) {
  if (nslot < 1) nslot = 1;
  qsk_robin *r = static_cast<qsk_robin *>(
      std::calloc(1, sizeof(qsk_robin) + static_cast<size_t>(nslot) * sizeof(void *)));
  if (!r) return nullptr;
  r->nslot = nslot;
  r->slots = reinterpret_cast<void **>(r + 1);
  return r;
}

int qsk_robin_delete(qsk_robin *r) {
  std::free(r);
  return 0;
}

void qsk_robin_reset(qsk_robin *r) {
  r->first = 0;
  r->used = 0;
}

int qsk_robin_push(qsk_robin *r, void *p) {
  if (r->used >= r->nslot) return -1;
  // The index wraps: with 4 slots, first at 3 and 2 used, p goes to slot (3 + 2) % 4 = 1.
  r->slots[(r->first + r->used) % r->nslot] = p;
  ++r->used;
  return 0;
}

void *qsk_robin_pop(qsk_robin *r) {
  if (r->used <= 0) return nullptr;
  void *p = r->slots[r->first];
  r->first = (r->first + 1) % r->nslot;
  --r->used;
  return p;
}

int qsk_robin_peek_win_array(qsk_robin *r, void **window, int is_end) {
  if (r->used <= 0) return -1;
  int pad = r->nslot - r->used;
  int k = 0;
  // With 5 slots holding a b c, pad is 2: the window becomes a a a b c without is_end and a b c c
  // c with it.
  if (!is_end && pad > 0)
    for (; k < pad; ++k) window[k] = qsk_robin_at(r, 0);
  for (int i = 0; i < r->used; ++i) window[k++] = qsk_robin_at(r, i);
  for (; k < r->nslot; ++k) window[k] = qsk_robin_at(r, r->used - 1);
  return 0;
}

qsk_short_buffer *qsk_short_buffer_new(int n) {
  if (n < 0) n = 0;
  qsk_short_buffer *b = static_cast<qsk_short_buffer *>(
      std::calloc(1, sizeof(qsk_short_buffer) + static_cast<size_t>(n) * sizeof(short)));
  if (!b) return nullptr;
  b->start = b->read = b->write = reinterpret_cast<short *>(b + 1);
  b->end = b->start + n;
  return b;
}

int qsk_short_buffer_delete(qsk_short_buffer *b) {
  std::free(b);
  return 0;
}

void qsk_short_buffer_reset(qsk_short_buffer *b) {
  b->read = b->write = b->start;
  b->flags = 0;
  b->odd = 0;
}

int qsk_short_buffer_push(qsk_short_buffer *b, const short *samples, int n) {
  int room = static_cast<int>(b->end - b->write);
  if (n > room) n = room;
  if (n <= 0) return 0;
  std::memcpy(b->write, samples, static_cast<size_t>(n) * sizeof(short));
  b->write += n;
  return n;
}

static inline short le16(qsk_u8 lo, qsk_u8 hi) {
  return static_cast<short>(static_cast<uint16_t>(lo | (hi << 8)));
}

int qsk_short_buffer_push_c(qsk_short_buffer *b, const void *bytes, int count) {
  const qsk_u8 *p = static_cast<const qsk_u8 *>(bytes);
  if (count < 1 || b->end - b->write < 1) return 0;
  int used = 0;
  if (b->flags & 1u) {
    *b->write++ = le16(b->odd, p[0]);
    b->flags &= static_cast<qsk_u8>(~1u);
    used = 1;
  }
  int whole = (count - used) / 2;
  int room = static_cast<int>(b->end - b->write);
  int take = whole < room ? whole : room;
  for (int i = 0; i < take; ++i, used += 2) *b->write++ = le16(p[used], p[used + 1]);
  // A lone last byte is carried only when all whole pairs before it were stored, which keeps the
  // bytes in order. With room to spare, five bytes store two samples, carry the fifth and return
  // 5; six bytes into two free slots return 4.
  if (take == whole && used < count) {
    b->odd = p[used++];
    b->flags |= 1u;
  }
  return used;
}

int qsk_short_buffer_peek(qsk_short_buffer *b, qsk_vframe *f) {
  if (f->frame_size < 0 || f->frame_step < 0 || b->write - b->read < f->frame_size) return -1;
  for (int i = 0; i < f->frame_size; ++i) f->samples[i] = static_cast<float>(b->read[i]);
  // Limits raw to the samples known to be unread when the step is longer than the frame.
  int step = f->frame_step < f->frame_size ? f->frame_step : f->frame_size;
  std::memcpy(f->raw, b->read, static_cast<size_t>(step) * sizeof(short));
  return 0;
}

void qsk_short_buffer_skip(qsk_short_buffer *b, int skip, int need) {
  int unread = static_cast<int>(b->write - b->read);
  if (skip > unread) skip = unread;
  if (skip > 0) b->read += skip;
  // With 10 slots, read at 6, write at 8 and need 5, only 4 slots remain, so the 2 unread samples
  // move to the start. The ranges may overlap, hence memmove.
  if (b->end - b->read < need) {
    unread = static_cast<int>(b->write - b->read);
    std::memmove(b->start, b->read, static_cast<size_t>(unread) * sizeof(short));
    b->read = b->start;
    b->write = b->start + unread;
  }
}
