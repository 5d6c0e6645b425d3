#!/usr/bin/env python3
"""The speech library's float matrix products beside numpy with OpenBLAS.

For each shape the networks use (a 400 x 400 layer on one frame and on ten,
frames as rows as the float networks multiply them, and weights times frames
as columns, and a matrix times a vector as the voice-print scoring does),
bench_qsk_math's GFLOP/s and numpy's for the same product, both on the same
pinned CPU with one thread, alternating which goes first, over several
rounds; then a result row per shape (bench_stats.py). numpy must run on
OpenBLAS (Debian's libopenblas0-pthread, loaded by path, one thread): on any
other BLAS the benchmark ends with an error instead of a figure.

  bench/bench_matrix.py     (BUILD_DIR=build/release, ROUNDS=3, BENCH_CPU=2)
"""
import json
import os
import subprocess
import sys

here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.environ.get("BUILD_DIR", os.path.join(here, "build", "release"))
rounds = max(3, int(os.environ.get("ROUNDS", "3")))
cpu = os.environ.get("BENCH_CPU", "2")
OPENBLAS = "/usr/lib/x86_64-linux-gnu/openblas-pthread"
NUMPY_PYTHON = "/usr/bin/python3"  # Debian's, with python3-numpy

# name, our benchmark, numpy's product (w: 400 x 400; x as the shape needs)
SHAPES = [
    ("one frame times a 400x400 layer", "BM_FloatFramesTimesWeights/1", "x = rnd(1, 400); y = np.empty((1, 400), f)",
     "np.matmul(x, w, out=y)"),
    ("ten frames times a 400x400 layer", "BM_FloatFramesTimesWeights/10", "x = rnd(10, 400); y = np.empty((10, 400), f)",
     "np.matmul(x, w, out=y)"),
    ("400x400 weights times one frame", "BM_FloatWeightsTimesFrames/1", "x = rnd(400, 1); y = np.empty((400, 1), f)",
     "np.matmul(w, x, out=y)"),
    ("400x400 weights times ten frames", "BM_FloatWeightsTimesFrames/10", "x = rnd(400, 10); y = np.empty((400, 10), f)",
     "np.matmul(w, x, out=y)"),
    ("400x400 matrix times a vector", "BM_FloatMatrixTimesVector", "x = rnd(400); y = np.empty(400, f)",
     "np.matmul(w, x, out=y)"),
]

NUMPY = r"""
import numpy as np, sys, time
f = np.float32
rng = np.random.default_rng(1)
rnd = lambda *s: rng.uniform(-1, 1, s).astype(f)
w = rnd(400, 400)
%s
flops = 2.0 * w.size * (x.size // 400)
if not any("libopenblas" in line for line in open("/proc/self/maps")):
    sys.exit("numpy does not run on OpenBLAS here")
n, t = 0, 0.0
while t < 0.5:
    t0 = time.process_time()
    for _ in range(1000):
        %s
    t += time.process_time() - t0
    n += 1000
print(flops * n / t / 1e9)
"""


def fail(why):
    print("bench_matrix: cannot measure: %s" % why, file=sys.stderr)
    sys.exit(1)


def ours(bench):
    out = subprocess.run(["taskset", "-c", cpu, os.path.join(build, "bench", "bench_qsk_math"),
                          "--benchmark_filter=^%s$" % bench, "--benchmark_min_time=0.5", "--benchmark_format=json"],
                         capture_output=True, text=True)
    if out.returncode != 0:
        fail("bench_qsk_math: " + out.stderr.strip())
    runs = json.loads(out.stdout)["benchmarks"]
    if len(runs) != 1 or "GFLOP/s" not in runs[0]:
        fail("bench_qsk_math gave no figure for " + bench)
    return runs[0]["GFLOP/s"]


def theirs(setup, product):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", LD_LIBRARY_PATH=OPENBLAS)
    out = subprocess.run(["taskset", "-c", cpu, NUMPY_PYTHON, "-c", NUMPY % (setup, product)], capture_output=True,
                         text=True, env=env)
    if out.returncode != 0:
        fail("numpy: " + (out.stderr.strip().splitlines() or ["failed"])[-1])
    return float(out.stdout)


def main():
    if not os.path.exists(os.path.join(OPENBLAS, "libblas.so.3")):
        fail("OpenBLAS is missing (scripts/install-deps)")
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print("float products, GFLOP/s, speech library vs numpy with OpenBLAS (one thread), CPU %s, %d rounds, "
          "load average %s" % (cpu, rounds, load))
    sys.stdout.flush()
    for name, bench, setup, product in SHAPES:
        a, n = [], []
        for r in range(rounds):
            if r % 2 == 0:
                a.append(ours(bench))
                n.append(theirs(setup, product))
            else:
                n.append(theirs(setup, product))
                a.append(ours(bench))
        subprocess.run([sys.executable, os.path.join(here, "bench", "bench_stats.py"), "row", "float product, " + name,
                        "GFLOP/s", "higher", "0.3", "qsk", " ".join(map(str, a)), "numpy+OpenBLAS",
                        " ".join(map(str, n))], check=True)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
