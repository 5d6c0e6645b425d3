// Readers of vectors, matrices and HLDA transforms from a byte source, and
// the Gaussian random generator with its private uniform source.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "qsk/vite/math/qsk_math.h"

namespace {

// An HLDA transform is at most a few hundred square; anything beyond this
// many cells (or a non-positive size) is a corrupt file, refused before the
// allocation.
constexpr long long kMaxTransformCells = 1LL << 24;

// The product is formed in 64 bits, since 65536 x 65536 does not fit an int. 4096 x 4096 is
// exactly the limit and still passes.
bool SaneShape(int rows, int cols) {
  return rows > 0 && cols > 0 && static_cast<long long>(rows) * cols <= kMaxTransformCells;
}

constexpr uint32_t kSeed = 1264122275u;

}  // namespace

// The element count comes from the vector itself, so its length must be set before the call. Data
// starts behind that cell, hence v + 1.
int qsk_source_read_vector(qsk_source *src, float *v, int bin) {
  return qsk_source_read_float(src, v + 1, qsk_vector_len(v), bin);
}

// Stops at the first failing row; rows already read keep their new values, and the matrix stays
// the caller's to free.
int qsk_source_read_matrix(qsk_source *src, qsk_matrix m, int bin) {
  int rows = qsk_matrix_rows(m);
  for (int i = 1; i <= rows; ++i) {
    int rc = qsk_source_read_vector(src, m[i], bin);
    if (rc != 0) {
      QSK_LOG("%d,sm=%d\n", rc, qsk_vector_len(m[i]));
      return rc;
    }
  }
  return 0;
}

int qsk_source_read_hlda(qsk_source *src, qsk_matrix *out) {
  qsk_strbuf *buf = qsk_strbuf_new(64, 1.0f);
  if (!buf) return -1;
  int rc;
  for (;;) {
    rc = qsk_source_read_string(src, buf);
    if (rc != 0) {
      qsk_strbuf_delete(buf);
      return rc;
    }
    // The length test makes this an exact match, so a longer token that merely starts with the tag
    // is skipped. Only the tag or a read error ends the loop.
    if (buf->used == 7 && std::memcmp(buf->data, "<XFORM>", 7) == 0) break;
  }
  // Released here because the token is no longer needed and none of the later returns has to free
  // it.
  qsk_strbuf_delete(buf);
  int32_t rows = 0, cols = 0;
  rc = qsk_source_read_int(src, &rows, 1, 0);
  if (rc == 0) rc = qsk_source_read_int(src, &cols, 1, 0);
  if (rc != 0) return rc;
  if (!SaneShape(rows, cols)) {
    QSK_LOG("bad transform size %d x %d\n", rows, cols);
    return -1;
  }
  qsk_matrix m = qsk_matrix_new(rows, cols);
  if (!m) return -1;
  rc = qsk_source_read_matrix(src, m, 0);
  if (rc != 0) {
    // The new matrix still belongs to this function until *out is set, so a failed read must free
    // it.
    std::free(m);
    return rc;
  }
  *out = m;
  return 0;
}

int qsk_hlda_read(qsk_matrix *out, qsk_source *src) { return qsk_source_read_hlda(src, out); }

int qsk_source_read_hlda_bin(qsk_matrix *out, qsk_source *src) {
  // The flag is not restored, so later reads from the same source are unswapped too.
  src->flags &= ~QSK_SOURCE_SWAP;
  int32_t dims[2] = {0, 0};
  int rc = qsk_source_read_int(src, dims, 2, 1);
  if (rc != 0) return rc;
  if (!SaneShape(dims[0], dims[1])) {
    QSK_LOG("bad transform size %d x %d\n", dims[0], dims[1]);
    return -1;
  }
  qsk_matrix m = qsk_matrix_new2(dims[0], dims[1]);
  if (!m) return -1;
  for (int i = 1; i <= dims[0]; ++i) {
    rc = qsk_source_read_float(src, m[i] + 1, dims[1], 1);
    if (rc != 0) {
      std::free(m);
      return rc;
    }
  }
  *out = m;
  return 0;
}

// The additive feedback generator behind the C library's rand(): 31 words
// seeded by the minimal standard generator, 310 outputs discarded, then
// each output is (front += rear) >> 1.
void qsk_guassrand_reset(qsk_guassrand *g) {
  g->x1 = g->x2 = g->s = 0.0f;
  // Phase 0 makes the next normal draw generate a fresh pair instead of using the zeros just
  // stored.
  g->phase = 0;
  int32_t word = static_cast<int32_t>(kSeed);
  g->rs[0] = static_cast<uint32_t>(word);
  for (int i = 1; i < 31; ++i) {
    // Computes 16807 x word modulo 2^31 - 1 without leaving 32 bits, by splitting word at 127773.
    // A negative difference is brought back into range by adding the modulus once.
    const int32_t hi = word / 127773, lo = word % 127773;
    word = 16807 * lo - 2836 * hi;
    if (word < 0) word += 2147483647;
    g->rs[i] = static_cast<uint32_t>(word);
  }
  // The front index starts three places ahead of the rear one and both advance together, so each
  // new word is the sum of those 3 and 31 steps back.
  g->rf = 3;
  g->rr = 0;
  // Must come after the words and both indices are set, as each draw changes them. 310 draws
  // update every word ten times.
  for (int k = 0; k < 310; ++k) qsk_guassrand_uniform(g);
}

void qsk_guassrand_init(qsk_guassrand *g) { qsk_guassrand_reset(g); }

void qsk_guassrand_clean(qsk_guassrand *g) { (void)g; }

int qsk_guassrand_uniform(qsk_guassrand *g) {
  // Unsigned wrap-around is part of the generator. The sum replaces the front word, and its lowest
  // bit is dropped on return, so the result fits a non-negative int.
  uint32_t v = g->rs[g->rf] += g->rs[g->rr];
  if (++g->rf >= 31) g->rf = 0;
  if (++g->rr >= 31) g->rr = 0;
  return static_cast<int>(v >> 1);
}

float qsk_guassrand_rand(qsk_guassrand *g, float mean, float var) {
  const float scale = 4.656612873077393e-10f;  // 2^-31
  float z;
  if (g->phase == 0) {
    // Draws points in the square from -1 to 1 until one falls inside the unit circle. Zero is
    // refused as well, because the logarithm and the division by s need s > 0.
    do {
      float u1 = static_cast<float>(qsk_guassrand_uniform(g)) * scale;
      float u2 = static_cast<float>(qsk_guassrand_uniform(g)) * scale;
      g->x1 = 2.0f * u1 - 1.0f;
      g->x2 = 2.0f * u2 - 1.0f;
      g->s = g->x2 * g->x2 + g->x1 * g->x1;
    } while (!(g->s > 0.0f && g->s < 1.0f));
    // x2 and s stay in the record for the next call, which uses them without drawing. x1 = 0.6
    // with x2 = 0 gives s = 0.36 and z of about 1.43.
    z = static_cast<float>(g->x1 * std::sqrt(-2.0 * std::log(static_cast<double>(g->s)) / g->s));
  } else {
    z = static_cast<float>(g->x2 * std::sqrt(-2.0 * std::log(static_cast<double>(g->s)) / g->s));
  }
  g->phase = 1 - g->phase;
  // Mean and variance are applied after the pair is formed, so the two calls sharing a pair may
  // use different ones. var must not be negative.
  return static_cast<float>(static_cast<double>(mean) + static_cast<double>(z) * std::sqrt(static_cast<double>(var)));
}
