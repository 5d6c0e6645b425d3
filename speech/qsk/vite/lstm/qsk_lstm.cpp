// LSTM post-processor: batching and the forward pass of the four kinds, on the
// matrix kernels of qsk_lstm_neon_matrix.h.
#include "qsk/vite/lstm/qsk_lstm.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "qsk/core/qsk_base.h"
#include "qsk/vite/ann/qsk_ann.h"
#include "qsk/vite/lstm/qsk_lstm_neon_matrix.h"
#include "qsk/vite/nnet/qsk_nnet_io.h"

namespace {

// Collects feature frames into batches and runs them through a stack of LSTM layers and an output
// layer, leaving the scores in each feature's net_v. qsk_lstm_feed2 normalises a frame into the
// next row of X and starts RunBatch once cache_size frames are pending; each layer overwrites the
// rows of X with its output for the next one. The last row of a layer's buffer is saved, so the
// recurrence runs on across batches. F numbers the frames and drives both kinds of skipping. Call
// qsk_lstm_flush for the remaining frames and qsk_lstm_reset before a new stream.
constexpr int32_t kQ20One = 1 << 20;
constexpr int16_t kQ12One = 4096;

// Matrix headers over storage owned elsewhere (never freed through them).
template <typename T>
qsk_lstm_mat<T> Mat(const T *p, int rows, int cols, int stride) {
  qsk_lstm_mat<T> m;
  m.rows = rows;
  m.cols = cols;
  m.stride = stride;
  // The cast lets read-only weights share the header type of writable buffers, so a header made
  // over weights may only be passed as an input.
  m.values = const_cast<T *>(p);
  return m;
}

qsk_lstm_neon_matrix_i8 Mat8(float *f, int8_t *q8, int16_t *q16, int rows, int cols, int stride) {
  // The three pointers are views of one matrix with the same shape and stride; callers pass null
  // for the views a kernel call does not need.
  qsk_lstm_neon_matrix_i8 m;
  m.rows = rows;
  m.cols = cols;
  m.stride = stride;
  m.fvalues = f;
  m.i8 = q8;
  m.i16 = q16;
  return m;
}

qsk_lstm_neon_matrix_i8 Weights8(const qsk_lstm_block &b) {
  qsk_lstm_neon_matrix_i8 m = Mat8(nullptr, const_cast<int8_t *>(b.i8.data()), const_cast<int16_t *>(b.i16.data()),
                                   b.rows, b.cols, b.cols);
  m.scale = b.scale;
  m.shift = static_cast<int16_t>(b.shift);
  m.multiplier = b.multiplier;
  return m;
}

// The kernels by element type, so that the float and Q20 passes share one
// body.
const float *Values(const qsk_lstm_block &b, float *) { return b.f.data(); }
// The unnamed pointer only selects the overload. PlainLayer passes a null T * to reach the array
// that matches its element type.
const int32_t *Values(const qsk_lstm_block &b, int32_t *) { return b.i32.data(); }

// Weights are stored one row per output, so A with n columns times the transpose of B gives one
// column per row of B. Callers pass beta 0 for a fresh result and one to add to what Y already
// holds.
void Abt(const qsk_lstm_mat<float> &A, const qsk_lstm_mat<float> &B, float alpha, qsk_lstm_mat<float> *Y, float beta) {
  qsk_lstm_neon_matrix_mul_rowmajor_ABT(&A, 0, &B, 0, alpha, Y, 0, beta);
}
void Abt(const qsk_lstm_mat<int32_t> &A, const qsk_lstm_mat<int32_t> &B, int32_t alpha, qsk_lstm_mat<int32_t> *Y,
         int32_t beta) {
  qsk_lstm_neon_matrix_i32_mul_rowmajor_ABT(&A, 0, &B, 0, alpha, Y, 0, beta);
}
void AddVector(qsk_lstm_mat<float> *M, const float *v, float alpha) { qsk_lstm_neon_matrix_rowmajor_add_vector(M, 0, v, alpha); }
void AddVector(qsk_lstm_mat<int32_t> *M, const int32_t *v, int32_t alpha) {
  qsk_lstm_neon_matrix_i32_rowmajor_add_vector(M, 0, v, alpha);
}
void AddDiag(float *D, const float *S, int n, const float *v, float one) {
  qsk_lstm_neon_matrix_add_diag_vector(D, S, 1, n, n, v, one, one);
}
void AddDiag(int32_t *D, const int32_t *S, int n, const int32_t *v, int32_t one) {
  qsk_lstm_neon_matrix_i32_add_diag_vector(D, S, 1, n, n, v, one, one);
}
void MulVector(float *D, const float *A, const float *B, int n, float alpha, float beta) {
  qsk_lstm_neon_matrix_mul_vector2(D, A, B, n, alpha, beta);
}
void MulVector(int32_t *D, const int32_t *A, const int32_t *B, int n, int32_t alpha, int32_t beta) {
  qsk_lstm_neon_matrix_i32_mul_vector2(D, A, B, n, alpha, beta);
}
void Sigmoid(float *x, int n) { qsk_lstm_neon_matrix_sigmoid_vector(x, x, 1, n, n); }
void Sigmoid(int32_t *x, int n) { qsk_lstm_neon_matrix_i32_sigmoid_vector(x, x, 1, n, n); }
void Tanh(float *D, const float *S, int n) { qsk_lstm_neon_matrix_tanh_vector(D, S, 1, n, n); }
void Tanh(int32_t *D, const int32_t *S, int n) { qsk_lstm_neon_matrix_i32_tanh_vector(D, S, 1, n, n); }
void Limit(float *x, int n, float b) { qsk_lstm_neon_matrix_apply_limit(x, 1, n, n, -b, b); }
void Limit(int32_t *x, int n, int32_t b) { qsk_lstm_neon_matrix_i32_apply_limit(x, 1, n, n, -b, b); }

std::vector<float> &Buffer(qsk_lstm_state &s, float *) { return s.pf; }
std::vector<int32_t> &Buffer(qsk_lstm_state &s, int32_t *) { return s.p32; }
std::vector<float> &Saved(qsk_lstm_state &s, float *) { return s.savef; }
std::vector<int32_t> &Saved(qsk_lstm_state &s, int32_t *) { return s.save32; }

// Row 0 of a propagate buffer: zeros for the first batch (the whole buffer,
// so a stream after a reset starts from the same state), else the saved row.
template <typename T>
void StartRows(std::vector<T> &P, const std::vector<T> &saved, bool first) {
  if (first) std::fill(P.begin(), P.end(), T(0));
  else std::copy(saved.begin(), saved.end(), P.begin());
}

// One layer of the float or Q20 kind over T rows of X (row stride xw); the
// layer's outputs replace X's rows.
template <typename T>
void PlainLayer(const qsk_lstm_layer &l, qsk_lstm_state &st, T *X, int xw, int rows, bool first, T one, T clip) {
  // A buffer row holds g, i, f, o, c, h and m with N values each, then r with R values. With N = 4
  // and R = 2, W is 30, c starts at 16 and r at 28. Row 0 is the state before the batch and rows 1
  // to T are its frames.
  const int N = l.cell, R = l.out, W = 7 * N + R;
  T *tag = nullptr;
  std::vector<T> &buf = Buffer(st, tag);
  StartRows(buf, Saved(st, tag), first);
  T *P = buf.data();
  qsk_lstm_mat<T> G = Mat(P + W, rows, 4 * N, W);
  // The input's share of the four gates does not depend on earlier frames, so it is computed for
  // the whole batch at once. It has to come before the loop, because beta 0 overwrites the gate
  // columns that the loop adds to.
  Abt(Mat<T>(X, rows, l.in, xw), Mat(Values(l.wx, tag), 4 * N, l.in, l.in), one, &G, T(0));
  AddVector(&G, Values(l.bias, tag), one);
  const qsk_lstm_mat<T> Wr = Mat(Values(l.wr, tag), 4 * N, R, R), Wp = Mat(Values(l.wp, tag), R, N, N);
  for (int t = 1; t <= rows; ++t) {
    T *prev = P + static_cast<size_t>(t - 1) * W, *row = P + static_cast<size_t>(t) * W;
    T *g = row, *i = row + N, *f = row + 2 * N, *o = row + 3 * N, *c = row + 4 * N, *h = row + 5 * N, *m = row + 6 * N;
    const T *cp = prev + 4 * N;
    qsk_lstm_mat<T> gates = Mat<T>(row, 1, 4 * N, W);
    // Beta is one here to keep the input and bias terms already in the row. Frames must run in
    // order, since each step reads the r and c of the row before it.
    Abt(Mat<T>(prev + 7 * N, 1, R, R), Wr, one, &gates, one);
    // The input and forget gates look at the previous cell, while the output gate further down
    // looks at the new one. That is why o is finished only after c has been computed and limited.
    AddDiag(i, cp, N, Values(l.pi, tag), one);
    AddDiag(f, cp, N, Values(l.pf, tag), one);
    Sigmoid(i, N);
    Sigmoid(f, N);
    Tanh(g, g, N);
    MulVector(c, g, i, N, one, T(0));
    // c already holds g x i; this adds the old cell weighted by the forget gate.
    MulVector(c, cp, f, N, one, one);
    Limit(c, N, clip);
    Tanh(h, c, N);
    AddDiag(o, c, N, Values(l.po, tag), one);
    Sigmoid(o, N);
    MulVector(m, h, o, N, one, T(0));
    qsk_lstm_mat<T> r = Mat<T>(row + 7 * N, 1, R, R);
    Abt(Mat<T>(m, 1, N, N), Wp, one, &r, T(0));
  }
  // X can be overwritten now because the input product was taken before the loop. The row stride
  // xw stays the same for all layers, even where R is smaller.
  for (int t = 1; t <= rows; ++t)
    std::memcpy(X + static_cast<size_t>(t - 1) * xw, P + static_cast<size_t>(t) * W + 7 * N, sizeof(T) * R);
  std::vector<T> &saved = Saved(st, tag);
  // The row of the last frame becomes row 0 of the next batch, which reads just c and r from it.
  saved.assign(P + static_cast<size_t>(rows) * W, P + static_cast<size_t>(rows + 1) * W);
}

// Values outside the 16-bit range saturate instead of wrapping: 1.5 becomes 6144, while 8.0 would
// be 32768 and becomes 32767.
int16_t RoundQ12(float x) { return static_cast<int16_t>(std::min(32767, std::max(-32768, qsk_float_to_i32(qsk_round_half_away(static_cast<double>(x) * 4096.0))))); }

void Clamp8(float *x, int n) { qsk_lstm_neon_matrix_apply_limit(x, 1, n, n, -8.0f, 8.0f); }

void ToFloat(float *d, const int16_t *q, int n) {
  for (int k = 0; k < n; ++k) d[k] = static_cast<float>(q[k]) / 4096.0f;
}

// One layer of the Q12 kind: products and peepholes in Q12, the squashing
// and the cell in float clamped to +-8.
void Q12Layer(const qsk_lstm_layer &l, qsk_lstm_state &st, int16_t *X, int xw, int rows, bool first) {
  // P and PF share one row layout, in Q12 and in float. Only the Q12 row is saved between batches,
  // so a float value needed from the previous frame must be rebuilt from it.
  const int N = l.cell, R = l.out, W = 7 * N + R;
  StartRows(st.p16, st.save16, first);
  int16_t *P = st.p16.data();
  float *PF = st.pf.data();
  qsk_lstm_neon_matrix_i16 G = Mat(P + W, rows, 4 * N, W);
  const qsk_lstm_neon_matrix_i16 Xm = Mat<int16_t>(X, rows, l.in, xw), Wx = Mat(l.wx.i16.data(), 4 * N, l.in, l.in);
  qsk_lstm_neon_matrix_i16_mul_rowmajor_ABT(&Xm, 0, &Wx, 0, kQ12One, &G, 0, 0);
  qsk_lstm_neon_matrix_i16_rowmajor_add_vector(&G, 0, l.bias.i16.data(), kQ12One);
  const qsk_lstm_neon_matrix_i16 Wr = Mat(l.wr.i16.data(), 4 * N, R, R), Wp = Mat(l.wp.i16.data(), R, N, N);
  for (int t = 1; t <= rows; ++t) {
    int16_t *prev = P + static_cast<size_t>(t - 1) * W, *row = P + static_cast<size_t>(t) * W;
    float *fp = PF + static_cast<size_t>(t - 1) * W, *fr = PF + static_cast<size_t>(t) * W;
    qsk_lstm_neon_matrix_i16 gates = Mat<int16_t>(row, 1, 4 * N, W);
    const qsk_lstm_neon_matrix_i16 rp = Mat<int16_t>(prev + 7 * N, 1, R, R);
    qsk_lstm_neon_matrix_i16_mul_rowmajor_ABT(&rp, 0, &Wr, 0, kQ12One, &gates, 0, kQ12One);
    qsk_lstm_neon_matrix_i16_add_diag_vector(row + N, prev + 4 * N, 1, N, N, l.pi.i16.data(), kQ12One, kQ12One);
    qsk_lstm_neon_matrix_i16_add_diag_vector(row + 2 * N, prev + 4 * N, 1, N, N, l.pf.i16.data(), kQ12One, kQ12One);
    // Only g, i and f are complete at this point. The o columns still lack the term from the new
    // cell and are converted after it has been added.
    ToFloat(fr, row, 3 * N); // g, i, f
    // The old cell is taken from its rounded Q12 form even inside a batch. The first frame of a
    // batch has nothing else to start from, so the results do not depend on where batches are
    // split.
    ToFloat(fp + 4 * N, prev + 4 * N, N);
    float *g = fr, *i = fr + N, *f = fr + 2 * N, *o = fr + 3 * N, *c = fr + 4 * N, *h = fr + 5 * N, *m = fr + 6 * N;
    Sigmoid(i, N);
    Clamp8(i, N);
    Sigmoid(f, N);
    Clamp8(f, N);
    Tanh(g, g, N);
    Clamp8(g, N);
    MulVector(c, g, i, N, 1.0f, 0.0f);
    Clamp8(c, N);
    MulVector(c, fp + 4 * N, f, N, 1.0f, 1.0f);
    Clamp8(c, N);
    Tanh(h, c, N);
    Clamp8(h, N);
    // The rounded cell must be in the Q12 row before the next call, which reads it for the output
    // gate. It is also the value the next frame continues from.
    for (int k = 0; k < N; ++k) row[4 * N + k] = RoundQ12(c[k]);
    qsk_lstm_neon_matrix_i16_add_diag_vector(row + 3 * N, row + 4 * N, 1, N, N, l.po.i16.data(), kQ12One, kQ12One);
    ToFloat(o, row + 3 * N, N);
    Sigmoid(o, N);
    Clamp8(o, N);
    MulVector(m, h, o, N, 1.0f, 0.0f);
    Clamp8(m, N);
    // The projection works on Q12 input, so m goes back to Q12 first; h is needed in float only
    // and is not written to the Q12 row.
    for (int k = 0; k < N; ++k) row[6 * N + k] = RoundQ12(m[k]);
    const qsk_lstm_neon_matrix_i16 mm = Mat<int16_t>(row + 6 * N, 1, N, N);
    qsk_lstm_neon_matrix_i16 r = Mat<int16_t>(row + 7 * N, 1, R, R);
    qsk_lstm_neon_matrix_i16_mul_rowmajor_ABT(&mm, 0, &Wp, 0, kQ12One, &r, 0, 0);
  }
  for (int t = 1; t <= rows; ++t)
    std::memcpy(X + static_cast<size_t>(t - 1) * xw, P + static_cast<size_t>(t) * W + 7 * N, sizeof(int16_t) * R);
  st.save16.assign(P + static_cast<size_t>(rows) * W, P + static_cast<size_t>(rows + 1) * W);
}

// One layer of the 8-bit kind. With `skipping` only the frames numbered n =
// F - T + t with (n + q) mod (q + 1) = 0 are computed, each step continuing
// from the last computed frame's r and c.
void EightBitLayer(const qsk_lstm *s, const qsk_lstm_layer &l, qsk_lstm_state &st, int rows, bool skipping) {
  const qsk_lstm_cfg *cfg = s->cfg;
  const int N = l.cell, R = l.out, W = 7 * N + R, xw = s->width, q = cfg->inner_skip_frame, cs = cfg->cache_size;
  StartRows(st.pf, st.savef, s->first_batch != 0);
  float *P = st.pf.data();
  float *X = const_cast<float *>(s->X.data());
  qsk_lstm_neon_matrix_i8 Xm = Mat8(X, const_cast<int8_t *>(s->Xq8.data()), nullptr, rows, l.in, xw);
  // The shift of 4 gives steps of 1/16. Inputs are quantised once per layer because X holds the
  // float output of the layer before.
  qsk_lstm_neon_matrix_i8_applyfixed_i8(&Xm, 0, 4, 1.0f);
  qsk_lstm_neon_matrix_i8 G = Mat8(P + W, nullptr, nullptr, rows, 4 * N, W);
  const qsk_lstm_neon_matrix_i8 Wx = Weights8(l.wx), Wr = Weights8(l.wr), Wp = Weights8(l.wp);
  // This covers all rows, also those the loop will skip, but it writes just the gate columns. The
  // c and r of earlier frames survive in the buffer, and the skipping code below depends on that.
  qsk_lstm_neon_matrix_i8_mul_rowmajor_ABT(&Xm, 0, &Wx, 0, 1.0f, &G, 0, 0.0f);
  qsk_lstm_neon_matrix_i8_rowmajor_add_vector(&G, 0, l.bias.f.data(), 1.0f);
  // The cell is quantised in steps of 1/1024 and the weight by its multiplier, so the product is
  // divided by both. With a multiplier of 256, a cell of 1.5 (1536) and a weight of 0.5 (128) give
  // 196608 / 262144 = 0.75.
  const float ki = 1.0f / (static_cast<float>(l.pi.multiplier) * 1024.0f);
  const float kf = 1.0f / (static_cast<float>(l.pf.multiplier) * 1024.0f);
  const float ko = 1.0f / (static_cast<float>(l.po.multiplier) * 1024.0f);
  const float clip = cfg->opt_clipping;
  for (int t = 1; t <= rows; ++t) {
    // F is the number of the batch's last frame, so n is the number of row t. With q = 2 the
    // frames 1, 4, 7 and 10 pass the test below.
    const int n = s->F - rows + t;
    if (skipping && (n + q) % (q + 1) != 0) continue;
    float *prev = P + static_cast<size_t>(t - 1) * W, *row = P + static_cast<size_t>(t) * W;
    if (skipping && cs != 1) {
      const int v = n - q - 1;
      const int I = v < 0 ? 0 : v % cs;
      if (I != t - 1) {
        const float *src = P + static_cast<size_t>(I) * W;
        // Only c and r are copied, as a step reads nothing else from the previous row.
        std::memcpy(prev + 4 * N, src + 4 * N, sizeof(float) * N);
        std::memcpy(prev + 7 * N, src + 7 * N, sizeof(float) * R);
      }
    }
    int8_t *rq = st.rq.data() + static_cast<size_t>(t - 1) * R;
    int16_t *cqp = st.cq.data() + static_cast<size_t>(t - 1) * N, *cq = cqp + N;
    int8_t *mq = st.mq.data() + static_cast<size_t>(t) * N;
    // r(t-1) is quantised from a copy: the buffer keeps it at full precision,
    // so every row of a batch reaches the next stage alike and the results
    // do not depend on the batch size.
    std::memcpy(st.rcopy.data(), prev + 7 * N, sizeof(float) * R);
    qsk_lstm_neon_matrix_i8 rp = Mat8(st.rcopy.data(), rq, nullptr, 1, R, R);
    qsk_lstm_neon_matrix_i8_applyfixed_i8(&rp, 0, 4, 1.0f);
    qsk_lstm_neon_matrix_i8 gates = Mat8(row, nullptr, nullptr, 1, 4 * N, W);
    qsk_lstm_neon_matrix_i8_mul_rowmajor_ABT(&rp, 0, &Wr, 0, 1.0f, &gates, 0, 1.0f);
    // The old cell is quantised again on each step instead of reusing the codes made for c
    // earlier, because the previous row may just have been filled from another one.
    qsk_lstm_neon_matrix_i8 cpm = Mat8(prev + 4 * N, nullptr, cqp, 1, N, N);
    qsk_lstm_neon_matrix_i8_applyfixed_i16(&cpm, 0, 10, 1.0f);
    float *g = row, *i = row + N, *f = row + 2 * N, *o = row + 3 * N, *c = row + 4 * N, *h = row + 5 * N, *m = row + 6 * N;
    qsk_lstm_neon_matrix_i8_add_diag_vector(i, cqp, 1, N, N, l.pi.i16.data(), ki, 1.0f);
    qsk_lstm_neon_matrix_i8_add_diag_vector(f, cqp, 1, N, N, l.pf.i16.data(), kf, 1.0f);
    Sigmoid(i, N);
    Sigmoid(f, N);
    Tanh(g, g, N);
    MulVector(c, g, i, N, 1.0f, 0.0f);
    MulVector(c, prev + 4 * N, f, N, 1.0f, 1.0f);
    Limit(c, N, clip);
    Tanh(h, c, N);
    // The new cell is quantised after the limit and before the output gate uses it, with the same
    // 1/1024 steps that ko assumes.
    qsk_lstm_neon_matrix_i8 cm = Mat8(c, nullptr, cq, 1, N, N);
    qsk_lstm_neon_matrix_i8_applyfixed_i16(&cm, 0, 10, 1.0f);
    qsk_lstm_neon_matrix_i8_add_diag_vector(o, cq, 1, N, N, l.po.i16.data(), ko, 1.0f);
    Sigmoid(o, N);
    MulVector(m, h, o, N, 1.0f, 0.0f);
    // m at 1/64 steps of its largest magnitude; an all-zero row stays zero.
    qsk_lstm_neon_matrix_i8 mm = Mat8(m, mq, nullptr, 1, N, N);
    // Dividing by the largest magnitude lets small rows use the full set of codes. With a = 0.5, a
    // value of 0.25 becomes 0.5 and then code 32, and 32 / 64 x 0.5 gives 0.25 back. The tests on
    // a avoid a division by zero.
    const float a = qsk_lstm_neon_matrix_i8_absmax(&mm, 0);
    if (a > 0.0f) qsk_lstm_neon_matrix_i8_scale(&mm, 0, 1.0f / a);
    qsk_lstm_neon_matrix_i8_applyfixed_i8(&mm, 0, 6, a);
    if (a > 0.0f) qsk_lstm_neon_matrix_i8_scale(&mm, 0, a);
    qsk_lstm_neon_matrix_i8 r = Mat8(row + 7 * N, nullptr, nullptr, 1, R, R);
    qsk_lstm_neon_matrix_i8_mul_rowmajor_ABT(&mm, 0, &Wp, 0, 1.0f, &r, 0, 0.0f);
  }
  // Rows of skipped frames are copied too, although their r does not belong to that frame.
  // RunBatch removes them before the output layer.
  for (int t = 1; t <= rows; ++t)
    std::memcpy(X + static_cast<size_t>(t - 1) * xw, P + static_cast<size_t>(t) * W + 7 * N, sizeof(float) * R);
  st.savef.assign(P + static_cast<size_t>(rows) * W, P + static_cast<size_t>(rows + 1) * W);
}

void Finish(qsk_lstm *s, float *v, bool with_log) {
  const qsk_lstm_cfg *c = s->cfg;
  const int K = c->classes;
  // With use_linear_output set, the raw outputs stay even if the network has a softmax. The
  // logarithm is tied to the softmax, so it is never taken of raw outputs.
  if (c->out.softmax && !c->use_linear_output) {
    qsk_ann_softmax(v, K);
    if (with_log)
      for (int j = 0; j < K; ++j) v[j] = static_cast<float>(std::log(static_cast<double>(v[j])));
  }
  // Priors are added, not multiplied, and also when the softmax was left out. For Q20, which is
  // called without with_log, both the logarithm and the priors are omitted.
  if (with_log && !c->priors.empty())
    for (int j = 0; j < K; ++j) v[j] += c->priors[j];
}

// Y rows (float) of the output layer for `rows` rows of X.
void Output(qsk_lstm *s, int rows) {
  const qsk_lstm_cfg *c = s->cfg;
  const qsk_lstm_out_layer &o = c->out;
  const int K = o.out, I = o.in, xw = s->width;
  switch (c->net_kind) {
  case QSK_LSTM_FLOAT: {
    qsk_lstm_neon_matrix Y = Mat(s->Y.data(), rows, K, K);
    Abt(Mat<float>(s->X.data(), rows, I, xw), Mat(o.w.f.data(), K, I, I), 1.0f, &Y, 0.0f);
    AddVector(&Y, o.b.f.data(), 1.0f);
    break;
  }
  case QSK_LSTM_Q20: {
    qsk_lstm_neon_matrix_i32 Y = Mat(s->Y32.data(), rows, K, K);
    Abt(Mat<int32_t>(s->X32.data(), rows, I, xw), Mat(o.w.i32.data(), K, I, I), kQ20One, &Y, 0);
    AddVector(&Y, o.b.i32.data(), kQ20One);
    // Q20 results return to float by dividing by 2^20, so 1572864 becomes 1.5.
    for (size_t k = 0; k < size_t(rows) * K; ++k) s->Y[k] = static_cast<float>(s->Y32[k]) * (1.0f / 1048576.0f);
    break;
  }
  case QSK_LSTM_Q12: {
    qsk_lstm_neon_matrix_i16 Y = Mat(s->Y16.data(), rows, K, K);
    const qsk_lstm_neon_matrix_i16 Xm = Mat<int16_t>(s->X16.data(), rows, I, xw), Wm = Mat(o.w.i16.data(), K, I, I);
    qsk_lstm_neon_matrix_i16_mul_rowmajor_ABT(&Xm, 0, &Wm, 0, kQ12One, &Y, 0, 0);
    qsk_lstm_neon_matrix_i16_rowmajor_add_vector(&Y, 0, o.b.i16.data(), kQ12One);
    const float ps = static_cast<float>(c->post_scale);
    // Only the Q12 kind applies post_scale; it multiplies the outputs, bias included, before any
    // softmax.
    for (size_t k = 0; k < size_t(rows) * K; ++k) s->Y[k] = static_cast<float>(s->Y16[k]) / 4096.0f * ps;
    break;
  }
  default: {
    qsk_lstm_neon_matrix_i8 Xm = Mat8(s->X.data(), nullptr, s->Xq16.data(), rows, I, xw);
    // The output layer reads X as 16-bit codes in steps of 1/1024, finer than the 8-bit codes the
    // recurrent layers use for their input.
    qsk_lstm_neon_matrix_i8_applyfixed_i16(&Xm, 0, 10, 1.0f);
    const qsk_lstm_neon_matrix_i8 Wm = Weights8(o.w);
    qsk_lstm_neon_matrix_i8 Y = Mat8(s->Y.data(), nullptr, nullptr, rows, K, K);
    qsk_lstm_neon_matrix_i8_mul_rowmajor_ABT_i16(&Xm, 0, &Wm, 0, 1.0f, &Y, 0, 0.0f);
    qsk_lstm_neon_matrix_i8_rowmajor_add_vector(&Y, 0, o.b.f.data(), 1.0f);
  }
  }
}

void RunBatch(qsk_lstm *s, int T) {
  // T must equal the number of pending frames, because the loops below pair rows with pending
  // features. An empty batch returns here and leaves first_batch and the saved state as they were.
  if (T == 0) return;
  const auto t0 = std::chrono::steady_clock::now();
  const qsk_lstm_cfg *c = s->cfg;
  const int q = c->inner_skip_frame;
  const bool first = s->first_batch != 0;
  bool skipping = false;
  for (size_t li = 0; li < c->layers.size(); ++li) {
    const qsk_lstm_layer &l = c->layers[li];
    qsk_lstm_state &st = s->states[li];
    switch (c->net_kind) {
    case QSK_LSTM_FLOAT: PlainLayer<float>(l, st, s->X.data(), s->width, T, first, 1.0f, c->opt_clipping); break;
    // The cell limit is fixed for this kind: 52428800 is 50.0 in Q20. The float and 8-bit kinds
    // take theirs from opt_clipping.
    case QSK_LSTM_Q20: PlainLayer<int32_t>(l, st, s->X32.data(), s->width, T, first, kQ20One, 52428800); break;
    case QSK_LSTM_Q12: Q12Layer(l, st, s->X16.data(), s->width, T, first); break;
    default:
      EightBitLayer(s, l, st, T, skipping);
      // The flagged layer itself still runs on every frame. Skipping starts with the layer after
      // it and stays on for the rest of the stack.
      if (l.skip_flag && q != 0) skipping = true;
    }
  }
  // Inner skipping (8-bit kind): only the frames computed past the flagged
  // layer keep a row of X, in order; the others are dropped at the output.
  // Without a flagged layer every row is computed and kept rows are picked
  // here, so each output row stays with its own frame.
  const bool dropping = c->net_kind == QSK_LSTM_I8 && q != 0;
  int rows = T;
  if (dropping) {
    int k = 0;
    for (int t = 1; t <= T; ++t) {
      // With T = 4, F = 4 and q = 1, frames 1 and 3 are kept: row 2 moves to row 1 and rows
      // becomes 2. Going upwards is safe for the data, as the target row never lies after the
      // source row.
      if ((s->F - T + t + q) % (q + 1) != 0) continue;
      if (k != t - 1)
        std::memmove(s->X.data() + static_cast<size_t>(k) * s->width, s->X.data() + static_cast<size_t>(t - 1) * s->width,
                     sizeof(float) * static_cast<size_t>(s->width));
      ++k;
    }
    rows = k;
  }
  if (rows > 0) Output(s, rows);
  const int K = c->classes;
  int row = 0;
  for (int k = 0; k < static_cast<int>(s->pending.size()); ++k) {
    qsk_feature *f = s->pending[k];
    // This is the same test as in the compaction above, with k = t - 1. The two must stay in step,
    // or scores would be written to the wrong features.
    if (dropping && (s->F + k + q - T + 1) % (q + 1) != 0) {
      qsk_parm_reuse_feature(s->parm, f);
      continue;
    }
    float *v = f->net_v + 1;
    std::memcpy(v, s->Y.data() + static_cast<size_t>(row) * K, sizeof(float) * K);
    ++row;
    Finish(s, v, c->net_kind != QSK_LSTM_Q20);
    // Takes back the count added in qsk_lstm_feed2 before the feature is passed on. Dropped
    // features go to qsk_parm_reuse_feature without this step.
    --f->used;
    qsk_lstm_raise_feature(s, f);
  }
  s->pending.clear();
  s->first_batch = 0;
  s->time_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

qsk_lstm *qsk_lstm_new(qsk_lstm_cfg *cfg, qsk_parm *parm) {
  auto *s = new (std::nothrow) qsk_lstm();
  if (!s) {
    QSK_LOG("out of memory.\n");
    return nullptr;
  }
  // The configuration is referenced, not copied. It has to outlive this object, and its sizes must
  // not change, since the buffers below are sized from it.
  s->cfg = cfg;
  s->parm = parm;
  // Wide enough for the network input too, which may exceed every layer.
  s->width = std::max({cfg->input_dim, cfg->max_cell, cfg->max_proj, cfg->out.in});
  const size_t cs = static_cast<size_t>(cfg->cache_size), xn = cs * s->width, yn = cs * cfg->classes;
  s->Y.assign(yn, 0.0f);
  switch (cfg->net_kind) {
  case QSK_LSTM_Q20:
    s->X32.assign(xn, 0);
    s->Y32.assign(yn, 0);
    break;
  case QSK_LSTM_Q12:
    s->X16.assign(xn, 0);
    s->Y16.assign(yn, 0);
    break;
  case QSK_LSTM_I8:
    s->Xq8.assign(xn, 0);
    s->Xq16.assign(xn, 0);
    [[fallthrough]]; // the 8-bit kind keeps X in float
  default: s->X.assign(xn, 0.0f);
  }
  // Rows 0 to cs are addressed: the carried state and one row per frame of a full batch.
  const size_t B = cs + 2;
  for (const qsk_lstm_layer &l : cfg->layers) {
    qsk_lstm_state st;
    const size_t W = 7 * static_cast<size_t>(l.cell) + l.out;
    switch (cfg->net_kind) {
    case QSK_LSTM_Q20: st.p32.assign(B * W, 0); break;
    // The Q12 kind needs both buffers, as it keeps its state in 16 bits but does the squashing in
    // float.
    case QSK_LSTM_Q12:
      st.p16.assign(B * W, 0);
      st.pf.assign(B * W, 0.0f);
      break;
    case QSK_LSTM_I8:
      st.rq.assign(B * l.out, 0);
      st.rcopy.assign(l.out, 0.0f);
      st.mq.assign(B * l.cell, 0);
      st.cq.assign(B * l.cell, 0);
      [[fallthrough]];
    default: st.pf.assign(B * W, 0.0f);
    }
    s->states.push_back(std::move(st));
  }
  s->pending.reserve(cs);
  qsk_lstm_reset(s);
  return s;
}

void qsk_lstm_delete(qsk_lstm *s) { delete s; }

void qsk_lstm_reset(qsk_lstm *s) {
  // Pending frames are given back without scores, so call qsk_lstm_flush first if their results
  // are wanted.
  for (qsk_feature *f : s->pending) qsk_parm_reuse_feature(s->parm, f);
  s->pending.clear();
  // Starting at skip_frame makes the first frame of a stream a kept one. With skip_frame = 2, F
  // goes from 2 to 3 on the first feed, and frames 1, 4 and 7 are kept.
  s->F = s->cfg->skip_frame;
  s->time_ms = 0;
  // The layer buffers are not cleared here; StartRows zeroes them when the next batch runs.
  s->first_batch = 1;
}

void qsk_lstm_raise_feature(qsk_lstm *s, qsk_feature *f) { qsk_parm_output_feature_to_queue(s->parm, f); }

void qsk_lstm_feed2(qsk_lstm *s, qsk_feature *f) {
  ++f->used;
  // The frame is counted before any test, so skipped frames and frames dropped for lack of memory
  // still advance the numbering.
  ++s->F;
  const qsk_lstm_cfg *c = s->cfg;
  const int skip = c->skip_frame;
  if (skip != 0 && s->F % (skip + 1) != 0) {
    qsk_parm_reuse_feature(s->parm, f);
    return;
  }
  if (!qsk_nnet::EnsureNetOutput(f, c->classes)) {
    QSK_LOG("out of memory.\n");
    qsk_parm_reuse_feature(s->parm, f);
    return;
  }
  const int n = std::min(c->input_dim, qsk_vector_len(f->v));
  float *x = f->v + 1;
  // The transform is applied in place, so the feature itself holds the normalised values from here
  // on. Only the first n values are changed.
  for (int j = 0; j < n; ++j) x[j] = (x[j] + c->shift[j]) * c->scale[j];
  const size_t at = s->pending.size() * static_cast<size_t>(s->width);
  switch (c->net_kind) {
  case QSK_LSTM_Q20: {
    int32_t *row = s->X32.data() + at;
    // The row may still hold layer outputs from the previous batch. Clearing its full width also
    // gives zeros where the feature is shorter than the network input.
    std::fill(row, row + s->width, 0);
    // Saturated where the value leaves the Q20 range.
    for (int j = 0; j < n; ++j) row[j] = qsk_float_to_i32(qsk_round_half_away(static_cast<double>(x[j]) * 1048576.0));
    break;
  }
  case QSK_LSTM_Q12: {
    int16_t *row = s->X16.data() + at;
    std::fill(row, row + s->width, 0);
    for (int j = 0; j < n; ++j) row[j] = RoundQ12(x[j]);
    break;
  }
  default: {
    float *row = s->X.data() + at;
    std::fill(row, row + s->width, 0.0f);
    std::memcpy(row, x, sizeof(float) * static_cast<size_t>(n));
  }
  }
  s->pending.push_back(f);
  // The batch runs inside this call, so one feed may pass on up to cache_size features while the
  // earlier feeds passed on none.
  if (static_cast<int>(s->pending.size()) >= c->cache_size) RunBatch(s, c->cache_size);
}

// Runs the pending frames as a shorter batch. The recurrent state is saved as usual, so frames fed
// afterwards continue the same stream until qsk_lstm_reset is called.
void qsk_lstm_flush(qsk_lstm *s) { RunBatch(s, static_cast<int>(s->pending.size())); }
