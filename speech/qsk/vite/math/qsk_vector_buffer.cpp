// Float sample buffer: PCM bytes or samples in, frames out.
#include "qsk/vite/math/qsk_vector_buffer.h"

#include <cstdlib>
#include <cstring>

namespace {

// Bit of flags that says carry_byte holds the low half of a sample. A byte push sets it when an
// odd byte is left over, and the next byte push clears it by joining that byte with its own first
// one.
constexpr qsk_u8 kCarry = 1;

// Joins the two bytes low first, then reinterprets the 16 bits as signed: 0xFE, 0xFF gives 0xFFFE,
// that is -2.0. Values keep the PCM range -32768..32767; nothing is normalised to 1.
float Sample(qsk_u8 lo, qsk_u8 hi) {
  return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8))));
}

}  // namespace

qsk_vector_buffer *qsk_vector_buffer_new(int n) {
  if (n < 0) return nullptr;
  auto *b = static_cast<qsk_vector_buffer *>(
      std::malloc(sizeof(qsk_vector_buffer) + static_cast<size_t>(n) * sizeof(float)));
  if (!b) return nullptr;
  b->start = reinterpret_cast<float *>(b + 1);
  b->end = b->start + n;
  qsk_vector_buffer_reset(b);
  return b;
}

int qsk_vector_buffer_delete(qsk_vector_buffer *buf) {
  std::free(buf);
  return 0;
}

int qsk_vector_buffer_reset(qsk_vector_buffer *buf) {
  buf->read = buf->write = buf->start;
  buf->carry_byte = 0;
  buf->flags = 0;
  return 0;
}

int qsk_vector_buffer_push(qsk_vector_buffer *buf, const short *pcm, int n) {
  int room = static_cast<int>(buf->end - buf->write);
  int take = n < room ? n : room;
  if (take < 0) take = 0;
  for (int i = 0; i < take; ++i) buf->write[i] = static_cast<float>(pcm[i]);
  buf->write += take;
  return take;
}

int qsk_vector_buffer_push_c(qsk_vector_buffer *buf, const char *data, int bytes) {
  // The test for a free slot comes before the carry is touched, so the joined sample below has a
  // place to go and a full buffer leaves the carry as it was.
  if (buf->end - buf->write < 1 || bytes <= 0) return 0;
  const auto *p = reinterpret_cast<const qsk_u8 *>(data);
  int taken = 0;
  if (buf->flags & kCarry) {
    buf->flags &= static_cast<qsk_u8>(~kCarry);
    *buf->write++ = Sample(buf->carry_byte, p[0]);
    taken = 1;
  }
  // With a carry held and 4 bytes offered, byte 0 completes the old sample, bytes 1 and 2 form one
  // pair, and byte 3 becomes the new carry: 4 taken.
  const int pairs = (bytes - taken) / 2;
  const int room = static_cast<int>(buf->end - buf->write);
  const int pushed = pairs < room ? pairs : room;
  for (int i = 0; i < pushed; ++i) {
    const qsk_u8 *s = p + taken + 2 * i;
    buf->write[i] = Sample(s[0], s[1]);
  }
  buf->write += pushed;
  taken += 2 * pushed;
  // The odd byte is kept only when every pair before it was stored; otherwise it would be joined
  // out of order, so it stays with the caller.
  if (pushed == pairs && bytes - taken == 1) {
    buf->carry_byte = p[bytes - 1];
    buf->flags |= kCarry;
    taken += 1;
  }
  return taken;
}

int qsk_vector_buffer_peek(qsk_vector_buffer *buf, float *v, int is_end) {
  const int L = qsk_vector_len(v);
  const int A = static_cast<int>(buf->write - buf->read);
  if (!is_end) {
    if (A < L) return -1;
    std::memcpy(v + 1, buf->read, static_cast<size_t>(L > 0 ? L : 0) * sizeof(float));
    return 0;
  }
  const int n = A < L ? A : L;
  std::memcpy(v + 1, buf->read, static_cast<size_t>(n > 0 ? n : 0) * sizeof(float));
  for (int i = n + 1; i <= L; ++i) v[i] = 0.0f;
  return 0;
}

int qsk_vector_buffer_copy_data(qsk_vector_buffer *buf, float *dst, int n) {
  if (n < 0 || buf->write - buf->read < n) return -1;
  std::memcpy(dst, buf->read, static_cast<size_t>(n) * sizeof(float));
  return 0;
}

// The pointer leads into the buffer itself, so a later skip may move other samples under it.
float *qsk_vector_buffer_peek_data(qsk_vector_buffer *buf, int n) {
  return buf->write - buf->read >= n ? buf->read : nullptr;
}

void qsk_vector_buffer_skip(qsk_vector_buffer *buf, int skip, int need) {
  const int held = static_cast<int>(buf->write - buf->read);
  // Skipping past the written samples would break read <= write.
  if (skip > held) skip = held;
  if (skip > 0) buf->read += skip;
  // With 10 slots, read at 6, write at 9 and need 5, only 4 slots remain, so the 3 unread samples
  // move to slots 0..2 and write becomes 3. Old and new place may overlap, hence memmove.
  if (buf->end - buf->read < need) {
    const size_t unread = static_cast<size_t>(buf->write - buf->read);
    std::memmove(buf->start, buf->read, unread * sizeof(float));
    buf->read = buf->start;
    buf->write = buf->start + unread;
  }
}
