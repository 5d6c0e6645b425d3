// Float and integer matrix products of the speech toolkit at the shapes the
// network layers use (a 400-wide layer applied to 1 or 10 frames, and a
// matrix times a vector), reported in GFLOP/s (one multiply-add counts as
// two) beside a rough single-core peak of this machine. bench/bench_matrix.py
// sets the float ones beside numpy with OpenBLAS on one thread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_peak.h"
#include "qsk/vite/math/qsk_mati_multi.h"

namespace {

void FillFloat(qsk_matrix m, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1, 1);
  for (int i = 1; i <= qsk_matrix_rows(m); ++i)
    for (int j = 1; j <= qsk_matrix_cols(m); ++j) m[i][j] = d(rng);
}

template <typename M>
void FillInt(M *m, int lo, int hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  for (int i = 0; i < m->row * m->col; ++i) m->data[i] = static_cast<decltype(+m->data[0])>(d(rng));
}

void SetFlops(benchmark::State &st, double m, double k, double n) {
  st.counters["GFLOP/s"] = benchmark::Counter(2 * m * k * n * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// Weights (400 x 400) times frames as columns (400 x n).
void BM_FloatWeightsTimesFrames(benchmark::State &st) {
  const int n = static_cast<int>(st.range(0));
  qsk_matrix w = qsk_matrix_new2(400, 400), x = qsk_matrix_new2(400, n), y = qsk_matrix_new2(400, n);
  FillFloat(w, 1), FillFloat(x, 2);
  for (auto _ : st) {
    qsk_matrix_multi(y, w, x);
    benchmark::DoNotOptimize(y[1][1]);
  }
  SetFlops(st, 400, 400, n);
  std::free(w), std::free(x), std::free(y);
}

// Frames as rows (n x 400) times weights (400 x 400).
void BM_FloatFramesTimesWeights(benchmark::State &st) {
  const int n = static_cast<int>(st.range(0));
  qsk_matrix x = qsk_matrix_new2(n, 400), w = qsk_matrix_new2(400, 400), y = qsk_matrix_new2(n, 400);
  FillFloat(w, 1), FillFloat(x, 2);
  for (auto _ : st) {
    qsk_matrix_multi(y, x, w);
    benchmark::DoNotOptimize(y[1][1]);
  }
  SetFlops(st, n, 400, 400);
  std::free(w), std::free(x), std::free(y);
}

// Matrix (400 x 400) times a vector, the i-vector and PLDA form.
void BM_FloatMatrixTimesVector(benchmark::State &st) {
  qsk_matrix w = qsk_matrix_new2(400, 400);
  FillFloat(w, 1);
  std::vector<float> v(401), y(401);
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> d(-1, 1);
  for (float &e : v) e = d(rng);
  for (auto _ : st) {
    qsk_matrix_mul_vector(y.data(), w, v.data());
    benchmark::DoNotOptimize(y[1]);
  }
  SetFlops(st, 400, 400, 1);
  std::free(w);
}

// The network layer's product: 32-bit activations (n x 400) times 8-bit
// weights (400 x 400).
void BM_IntLayerMulti2(benchmark::State &st) {
  const int n = static_cast<int>(st.range(0));
  qsk_mati *a = qsk_mati_new(n, 400), *r = qsk_mati_new(n, 400);
  qsk_matc *w = qsk_matc_new(400, 400);
  FillInt(a, -2000, 2000, 3), FillInt(w, -128, 127, 4);
  for (auto _ : st) {
    qsk_mati_multi2(r, a, w);
    benchmark::DoNotOptimize(r->data[0]);
  }
  SetFlops(st, n, 400, 400);
  qsk_mati_delete(a), qsk_mati_delete(r), qsk_matc_delete(w);
}

// The divide-and-conquer form on a square block of frames.
void BM_IntLayerDc(benchmark::State &st) {
  const int n = static_cast<int>(st.range(0)), min_size = static_cast<int>(st.range(1));
  qsk_mati *a = qsk_mati_new(n, 400), *r = qsk_mati_new(n, 400);
  qsk_matc *w = qsk_matc_new(400, 400);
  FillInt(a, -2000, 2000, 3), FillInt(w, -128, 127, 4);
  for (auto _ : st) {
    qsk_mati_multi_dc(r, a, w, min_size);
    benchmark::DoNotOptimize(r->data[0]);
  }
  SetFlops(st, n, 400, 400);
  qsk_mati_delete(a), qsk_mati_delete(r), qsk_matc_delete(w);
}

BENCHMARK(BM_FloatWeightsTimesFrames)->Arg(1)->Arg(10);
BENCHMARK(BM_FloatFramesTimesWeights)->Arg(1)->Arg(10);
BENCHMARK(BM_FloatMatrixTimesVector);
BENCHMARK(BM_IntLayerMulti2)->Arg(1)->Arg(10)->Arg(400);
BENCHMARK(BM_IntLayerDc)->Args({10, 2})->Args({400, 50})->Args({400, 100});

}  // namespace

int main(int argc, char **argv) {
  char peak[64];
  std::snprintf(peak, sizeof peak, "%.1f GFLOP/s", PeakGflops());
  benchmark::AddCustomContext("rough single-core peak (SP)", peak);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
