#!/usr/bin/env bash
# The shipped spoken-command pack on speech, as the camera runs it
# (bench_qsk_wakeup's OrlixCommands: the library's exported interface, the
# shipped scripts and the board's engine configuration), on one pinned CPU:
# its real-time factor (CPU seconds per second of audio) over several
# rounds, median with the spread, against real time. The speech: each of
# the camera's command phrases spoken by espeak-ng's pinyin voice in a 3 s
# segment (0.8 s before it), over quiet pink noise made by sox. A run in
# which the engine heard no command ends with an error: it measured nothing
# the camera does.
#
#   bench/bench_speech.sh     (BUILD_DIR=build/release, ROUNDS=3, BENCH_CPU=2)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build/release}
rounds=${ROUNDS:-3}
[ "$rounds" -ge 3 ] || rounds=3
cpu=${BENCH_CPU:-2}
bench=bench_speech
fail() { echo "$bench: cannot measure: $*" >&2; exit 1; }
for tool in espeak-ng sox jq python3; do
  command -v $tool >/dev/null || fail "$tool is missing (scripts/install-deps)"
done
[ -x "$build/bench/bench_qsk_wakeup" ] || fail "build $build/bench/bench_qsk_wakeup first"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

phrases=("wo3 yao4 pai1 zhao4" "zhua1 pai1 zhao4 pian4" "wo3 yao4 lu4 xiang4" "zhua1 pai1 shi4 ping2"
  "da3 kai1 ping2 mu4" "guan1 bi4 ping2 mu4" "da3 kai1 lu4 yin1" "guan1 bi4 lu4 yin1" "da3 kai1 re4 dian3"
  "guan1 bi4 re4 dian3" "da3 kai1 qian2 lu4" "xian3 shi4 qian2 lu4" "da3 kai1 hou4 lu4" "xian3 shi4 hou4 lu4")
raw=(-r 16000 -b 16 -c 1 -e signed-integer)
n=0
for p in "${phrases[@]}"; do
  n=$((n + 1))
  espeak-ng -v cmn-latn-pinyin -s 165 -w "$tmp/say.wav" "$p"
  sox -V1 -R -D -G "$tmp/say.wav" "${raw[@]}" "$tmp/say.raw" pad 0.8 trim 0 3
  sox -V1 -R -D -n "${raw[@]}" "$tmp/noise.raw" synth 3 pinknoise vol 0.03
  sox -V1 -R -D -m "${raw[@]}" "$tmp/say.raw" "${raw[@]}" "$tmp/noise.raw" "${raw[@]}" "$tmp/seg$n.raw" trim 0 3
done
cat $(for i in $(seq 1 "$n"); do echo "$tmp/seg$i.raw"; done) >"$tmp/speech.raw"
[ "$(stat -c %s "$tmp/speech.raw")" = $((n * 96000)) ] || fail "the speech segments are not 3 s each"

BENCH_SPEECH=$tmp/speech.raw taskset -c "$cpu" "$build/bench/bench_qsk_wakeup" --benchmark_filter=OrlixCommands \
  --benchmark_repetitions="$rounds" --benchmark_format=json --benchmark_out="$tmp/out.json" >/dev/null
runs=$(jq -c '[.benchmarks[] | select(.run_type == "iteration")]' "$tmp/out.json")
[ "$(jq 'length' <<<"$runs")" -ge 3 ] || fail "$(jq -r '.benchmarks[0].error_message // "no rounds"' "$tmp/out.json")"
heard=$(jq '[.[].words_per_10s] | min' <<<"$runs")
echo "shipped command pack, $n phrases in $((n * 3)) s of speech over noise, CPU $cpu, $rounds rounds;" \
  "commands heard per 10 s: $heard"
awk -v h="$heard" 'BEGIN {exit !(h > 0)}' || fail "the engine heard no command"
python3 "$here/bench/bench_stats.py" row "speech, command pack real-time factor" "CPU s per audio s" lower 1.0 \
  orlix "$(jq -r '[.[].rtf | tostring] | join(" ")' <<<"$runs")" "real time" "1"
