#!/usr/bin/env bash
# Every benchmark against its peer in one table. Each benchmark measures its
# own side by side (the same work on the same number of pinned CPUs,
# alternating order, at least three rounds) and prints result rows
# (bench_stats.py); this script runs them one after the other and prints
# every row: our median with its spread, the peer's, their ratio and the
# target. The benchmarks:
#   - bench_mp4_writer: the MP4 writer on its record and writer tasks in real
#     time against ffmpeg's stream copy of the same frames, CPU per recorded
#     second (front camera; front and rear);
#   - bench_web.sh: two app commands (one without, one with a parameter
#     lookup) against nginx's static reply, requests per second and CPU per
#     request, at 16 and 50 connections;
#   - bench_download.sh: a recording's download against nginx with sendfile,
#     MB/s and CPU per 100 MB, with 1 and 4 clients;
#   - bench_speech.sh: the shipped command pack on speech, real-time factor;
#   - bench_matrix.py: the speech library's float products against numpy
#     with OpenBLAS on one thread, GFLOP/s.
# Each benchmark's own report is kept in the log folder printed at the end.
# A target not met is shown, not an error; a benchmark that cannot measure,
# or a row missing, makes the script exit with status 1.
#
#   bench/bench_summary.sh    (BUILD_DIR=build/release, ROUNDS=3, MP4_ROUNDS=7,
#                              SERVER_CPUS=2, CLIENT_CPUS=3-6, BENCH_CPU=2)
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build/release}
rounds=${ROUNDS:-3}
[ "$rounds" -ge 3 ] || rounds=3
cpu=${BENCH_CPU:-2}
export BUILD_DIR=$build ROUNDS=$rounds BENCH_CPU=$cpu SOAK_SECONDS=0
logs=$(mktemp -d /tmp/bench_summary.XXXXXX)
: >"$logs/expected"

run() {  # name rows command...
  local name=$1 rows=$2
  shift 2
  echo "running $name ..." >&2
  echo "$name $rows" >>"$logs/expected"
  "$@" >"$logs/$name.log" 2>&1 || echo "exit status $?" >"$logs/$name.failed"
}

run mp4_writer 2 env BENCH_ROUNDS="${MP4_ROUNDS:-7}" "$build/bench/bench_mp4_writer"
run web 8 "$here/bench/bench_web.sh"
run download 4 "$here/bench/bench_download.sh"
run speech 1 "$here/bench/bench_speech.sh"
run matrix 5 "$here/bench/bench_matrix.py"

python3 - "$logs" <<'PY'
import os, statistics as st, sys
logs = sys.argv[1]
rows, bad = [], []

def fmt(v):
    return "%.4g" % v if abs(v) < 100 else "%.0f" % v

def spread(v):
    return "%s (%s..%s)" % (fmt(st.median(v)), fmt(min(v)), fmt(max(v)))

for line in open(os.path.join(logs, "expected")):
    name, want = line.split()
    found = 0
    try:
        text = open(os.path.join(logs, name + ".log")).read()
    except OSError:
        text = ""
    for l in text.splitlines():
        f = l.split("\t")
        if len(f) != 9 or f[0] != "ROW":
            continue
        _, what, unit, better, target, ours, a, peer, p = f
        a, p, target = [float(x) for x in a.split()], [float(x) for x in p.split()], float(target)
        ratio = st.median(a) / st.median(p)
        met = ratio <= target if better == "lower" else ratio >= target
        rows.append((what + " [" + unit + "]", ours + " " + spread(a), peer + " " + spread(p), "%.3f" % ratio,
                     ("<= " if better == "lower" else ">= ") + "%.2f" % target, "met" if met else "NOT met"))
        found += 1
    failed = os.path.exists(os.path.join(logs, name + ".failed"))
    if failed or found < int(want):
        why = open(os.path.join(logs, name + ".failed")).read().strip() if failed else "rows missing"
        last = [l for l in text.splitlines() if "cannot measure" in l or "error" in l.lower()][-1:]
        rows.append((name + ": NOT MEASURED", why, (last or [""])[0][:60], "", "", ""))
        bad.append(name)

head = ("benchmark", "ours (spread)", "peer (spread)", "ratio", "target", "")
widths = [max(len(r[i]) for r in rows + [head]) for i in range(6)]
for r in [head, tuple("-" * w for w in widths)] + rows:
    print("  ".join(c.ljust(widths[i]) for i, c in enumerate(r)).rstrip())
print("reports of each benchmark: " + logs)
if bad:
    print("could not measure: " + ", ".join(bad))
    sys.exit(1)
PY
