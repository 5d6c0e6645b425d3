// The float sample buffer: PCM bytes split anywhere, framing and compaction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qsk/vite/math/qsk_vector_buffer.h"

namespace {

std::vector<float> Held(const qsk_vector_buffer *b) { return std::vector<float>(b->read, b->write); }

// Little-endian bytes of the given samples.
std::string Pcm(const std::vector<short> &s) {
  std::string out;
  for (short v : s) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
  }
  return out;
}

TEST(QskVectorBuffer, BytesSplitInsideSamplesAreJoined) {
  qsk_vector_buffer *b = qsk_vector_buffer_new(16);
  const std::string pcm = Pcm({1, -2, 300, -32768, 32767});
  EXPECT_EQ(qsk_vector_buffer_push_c(b, pcm.data(), 3), 3);  // one sample, byte 2 carried
  EXPECT_EQ(Held(b), (std::vector<float>{1}));
  EXPECT_EQ(b->flags & 1, 1);
  EXPECT_EQ(qsk_vector_buffer_push_c(b, pcm.data() + 3, 3), 3);  // carry + byte 0, then bytes 1-2
  EXPECT_EQ(Held(b), (std::vector<float>{1, -2, 300}));
  EXPECT_EQ(b->flags & 1, 0);
  EXPECT_EQ(qsk_vector_buffer_push_c(b, pcm.data() + 6, 1), 1);
  EXPECT_EQ(qsk_vector_buffer_push_c(b, pcm.data() + 7, 2), 2);  // carry + byte 7, byte 8 carried
  EXPECT_EQ(Held(b), (std::vector<float>{1, -2, 300, -32768}));
  EXPECT_EQ(b->flags & 1, 1);
  EXPECT_EQ(qsk_vector_buffer_push_c(b, pcm.data() + 9, 0), 0);
  EXPECT_EQ(qsk_vector_buffer_push_c(b, pcm.data() + 9, 1), 1);
  EXPECT_EQ(Held(b), (std::vector<float>{1, -2, 300, -32768, 32767}));

  // A carried byte and four more: two samples, the last byte carried.
  qsk_vector_buffer_reset(b);
  const std::string more = Pcm({10, 20, 30});
  qsk_vector_buffer_push_c(b, more.data(), 1);
  EXPECT_EQ(qsk_vector_buffer_push_c(b, more.data() + 1, 4), 4);
  EXPECT_EQ(Held(b), (std::vector<float>{10, 20}));
  EXPECT_EQ(b->carry_byte, static_cast<unsigned char>(more[4]));
  // Reset drops the carried byte: the next bytes start a sample.
  qsk_vector_buffer_reset(b);
  EXPECT_EQ(qsk_vector_buffer_push_c(b, more.data() + 2, 2), 2);
  EXPECT_EQ(Held(b), (std::vector<float>{20}));
  qsk_vector_buffer_delete(b);
}

TEST(QskVectorBuffer, FullBufferTakesLessAndKeepsItsCarry) {
  qsk_vector_buffer *b = qsk_vector_buffer_new(3);
  const std::string pcm = Pcm({1, 2, 3, 4, 5});
  EXPECT_EQ(qsk_vector_buffer_push_c(b, pcm.data(), 5), 5);  // 2 samples + carry
  EXPECT_EQ(qsk_vector_buffer_push_c(b, pcm.data() + 5, 5), 1);  // the carry completes sample 3; full
  EXPECT_EQ(Held(b), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(qsk_vector_buffer_push_c(b, pcm.data() + 6, 4), 0);
  qsk_vector_buffer_skip(b, 3, 3);
  qsk_vector_buffer_push_c(b, pcm.data() + 6, 3);  // sample 4 and a carry
  const short samples[4] = {7, 8, 9, 10};
  EXPECT_EQ(qsk_vector_buffer_push(b, samples, 4), 2);
  EXPECT_EQ(qsk_vector_buffer_push_c(b, pcm.data() + 9, 1), 0);  // no slot: carry stays
  EXPECT_EQ(b->flags & 1, 1);
  EXPECT_EQ(b->carry_byte, static_cast<unsigned char>(pcm[8]));
  qsk_vector_buffer_delete(b);
}

TEST(QskVectorBuffer, PeekFramesAndSkipCompactsOnlyWhenNeeded) {
  qsk_vector_buffer *b = qsk_vector_buffer_new(8);
  const short s[6] = {1, 2, 3, 4, 5, 6};
  qsk_vector_buffer_push(b, s, 3);
  qsk_vector v = qsk_vector_new(5);
  EXPECT_EQ(qsk_vector_buffer_peek(b, v, 0), -1);
  v[4] = v[5] = 9;
  EXPECT_EQ(qsk_vector_buffer_peek(b, v, 1), 0);
  EXPECT_EQ(std::vector<float>(v + 1, v + 6), (std::vector<float>{1, 2, 3, 0, 0}));
  EXPECT_EQ(qsk_vector_buffer_peek_data(b, 4), nullptr);
  EXPECT_EQ(qsk_vector_buffer_peek_data(b, 3), b->read);
  float dst[3];
  EXPECT_EQ(qsk_vector_buffer_copy_data(b, dst, 4), -1);
  EXPECT_EQ(qsk_vector_buffer_copy_data(b, dst, 3), 0);
  EXPECT_EQ(dst[2], 3.0f);

  qsk_vector_buffer_push(b, s + 3, 3);
  EXPECT_EQ(qsk_vector_buffer_peek(b, v, 0), 0);  // peeking consumes nothing
  EXPECT_EQ(Held(b).size(), 6u);
  qsk_vector_buffer_skip(b, 2, 4);  // 6 slots remain behind read: no move
  EXPECT_EQ(b->read, b->start + 2);
  qsk_vector_buffer_skip(b, 1, 6);  // 5 remain, 6 needed: unread data moves to the front
  EXPECT_EQ(b->read, b->start);
  EXPECT_EQ(Held(b), (std::vector<float>{4, 5, 6}));
  qsk_vector_buffer_skip(b, 10, 0);  // at most the buffered samples
  EXPECT_EQ(b->read, b->write);
  EXPECT_LE(b->write, b->end);
  free(v);
  qsk_vector_buffer_delete(b);
}

}  // namespace
