#!/usr/bin/env bash
# Every benchmark against its peer in one table, from one run of the existing
# benchmarks (each measures its own side by side: pinned CPUs, alternating
# order, at least three rounds, with the spread):
#   - recording CPU: the MP4 writer against ffmpeg's stream copy of the same
#     frames, the front camera alone and front and rear at once
#     (bench_mp4_writer, CPU per recorded second, medians);
#   - HTTP: camapp's app interface against nginx at 16 and 50 connections
#     (bench_web.sh, requests per second) and a recording download with 1
#     and 4 clients (bench_download.sh, MB/s);
#   - speech: the wake-word chain through the library's exported interface
#     (bench_qsk_wakeup, OrlixTurn), real-time factor against real time.
# Each benchmark's own report is kept in the log folder it prints.
#
#   bench/bench_summary.sh    (BUILD_DIR=build/release, ROUNDS=3,
#                              SERVER_CPUS=0-1, CLIENT_CPUS=2-3, BENCH_CPU=2)
# It never fails on a target; a benchmark that cannot run shows as such.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build/release}
rounds=${ROUNDS:-3}
[ "$rounds" -ge 3 ] || rounds=3
export BUILD_DIR=$build ROUNDS=$rounds
cpu=${BENCH_CPU:-2}
logs=$(mktemp -d /tmp/bench_summary.XXXXXX)

run() {  # name command...
  local name=$1
  shift
  echo "running $name ..." >&2
  "$@" >"$logs/$name.log" 2>&1 || echo "$name: exit status $?" >>"$logs/$name.failed"
}

run mp4_writer env BENCH_ROUNDS="$rounds" taskset -c "$cpu" "$build/bench/bench_mp4_writer"
run web "$here/bench/bench_web.sh"
run download "$here/bench/bench_download.sh"
run wakeup taskset -c "$cpu" "$build/bench/bench_qsk_wakeup" --benchmark_filter=OrlixTurn \
  --benchmark_repetitions="$rounds" --benchmark_format=json --benchmark_out="$logs/wakeup.json"

python3 - "$logs" <<'PY'
import json, os, re, statistics as st, sys
logs = sys.argv[1]

def text(name):
    try:
        with open(os.path.join(logs, name + ".log")) as f:
            return f.read()
    except OSError:
        return ""

rows = []  # benchmark, ours, peer, ratio, target
def missing(name, what):
    failed = os.path.exists(os.path.join(logs, name + ".failed"))
    rows.append((what, "did not run" if failed else "no figures", "", "", ""))

t = text("mp4_writer")
for ours, peer, what in (("writer", "ffmpeg -c copy", "recording CPU (ms per recorded s)"),
                         ("front\\+rear", "ffmpeg both", "recording CPU, front+rear (ms per recorded s)")):
    w = re.search(r"^%s\s+median ([0-9.]+) ms .*?\(min ([0-9.]+), max ([0-9.]+)" % ours, t, re.M)
    f = re.search(r"^%s\s+median ([0-9.]+) ms .*?\(min ([0-9.]+), max ([0-9.]+)" % peer, t, re.M)
    if w and f:
        rows.append((what, "%s (%s..%s)" % w.groups(), "ffmpeg %s (%s..%s)" % f.groups(),
                     "%.2f" % (float(w[1]) / float(f[1])), "<= 1.00"))
    else:
        missing("mp4_writer", what)

# The HTTP benchmarks print one line per load: camapp's figure and nginx's,
# each with its spread, and their ratio.
for name, what, unit, target in (("web", "HTTP command, %s connections", "req/s", ">= 0.90"),
                                 ("download", "HTTP download, %s", "MB/s", ">= 0.80")):
    found = False
    for m in re.finditer(r"^\s*(.*?)(?: connections)?:\s+camapp\s+([0-9.]+) %s \(([^)]*)\)\s+nginx\s+([0-9.]+) %s "
                         r"\(([^)]*)\)\s+ratio ([0-9.]+)" % (unit, unit), text(name), re.M):
        found = True
        rows.append(((what + " (%s)") % (m[1].strip(), unit), "%s (%s)" % (m[2], m[3]), "nginx %s (%s)" % (m[4], m[5]),
                     m[6], target))
    if not found:
        missing(name, (what % "-") + " (%s)" % unit)

try:
    with open(os.path.join(logs, "wakeup.json")) as fj:
        runs = [b for b in json.load(fj)["benchmarks"] if b.get("run_type") == "iteration"]
    rtf = [b["rtf"] for b in runs]
    rows.append(("speech chain, real-time factor", "%.4f (%.4f..%.4f)" % (st.median(rtf), min(rtf), max(rtf)),
                 "real time 1", "%.4f" % st.median(rtf), "< 1.00"))
except (OSError, ValueError, KeyError):
    missing("wakeup", "speech chain, real-time factor")

head = ("benchmark", "ours (spread)", "peer (spread)", "ratio", "target")
widths = [max(len(r[i]) for r in rows + [head]) for i in range(5)]
for r in [head, tuple("-" * w for w in widths)] + rows:
    print("  ".join(c.ljust(widths[i]) for i, c in enumerate(r)).rstrip())
print("reports of each benchmark: " + logs)
PY
