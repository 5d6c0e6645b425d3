#!/usr/bin/env bash
# Whole-file download of a recording from camapp beside nginx (one worker,
# sendfile on, never as root), with 1 and with 4 concurrent curl clients.
#
# The recording is planted the way the storage manager keeps card files: a
# 153600 KB pre-allocated file whose length trailer gives its data length,
# next to a free pool file, which the loop recorder takes before it would
# recycle the oldest recording. camapp serves the data without the trailer;
# nginx serves a file of exactly those bytes. Both servers run on the same
# CPUs (one core by default), the clients on others; the two sides alternate
# which goes first, over several rounds. Every reply's status and byte count
# is checked: a download that is refused or short ends the benchmark with an
# error instead of a figure.
#
# Rows: MB/s (wall clock of the clients) and each server's CPU time per
# 100 MB (its scheduler run time, all threads; less sensitive to a busy
# machine than the rate). Medians with the spread, ratio camapp/nginx.
#
#   bench/bench_download.sh   (BUILD_DIR=build/release, ROUNDS=5,
#                              SERVER_CPUS=2, CLIENT_CPUS=3-6)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build/release}
rounds=${ROUNDS:-5}
[ "$rounds" -ge 3 ] || rounds=3
server_cpus=${SERVER_CPUS:-2}
client_cpus=${CLIENT_CPUS:-3-6}
for tool in nginx curl taskset python3; do
  command -v $tool >/dev/null || { echo "bench_download: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
[ -x "$build/camapp" ] || { echo "bench_download: build $build/camapp first (scripts/run builds it)" >&2; exit 1; }

bench=bench_download
. "$here/bench/bench_common.sh"

# ---- the recording and a free pool file on the card
board=$tmp/board
"$here/scripts/board-prepare" "$board" >/dev/null
name=20240101120000_60.mp4
video=$board/mnt/sd/DCIM/200video
file=$video/$name
size=$((153600 * 1024))
data=$((size - 8))
head -c "$data" /dev/urandom >"$file"
python3 - "$file" "$data" <<'PY'
import struct, sys
with open(sys.argv[1], "ab") as f:
    f.write(struct.pack("<4sI", b"ZZZZ", int(sys.argv[2])))
PY
mkdir -p "$video/tmp"
truncate -s $((153600 * 1024)) "$video/tmp/20190102030405_T.mp4"

# ---- camapp on that board, its image sensor off from the start: no frames,
# so nothing is recorded and no software encoding shares the server CPUs
"$build/camapp-board" --root "$board" sensor off >/dev/null
bench_start_camapp "$board"
idle=$(bench_wait_idle)
bench_login

# ---- nginx serving the same bytes
www=$tmp/www
mkdir -p "$www"
head -c "$data" "$file" >"$www/$name"
bench_start_nginx "$www" "default_type application/octet-stream;
  sendfile on;"
ngx_worker=$(pgrep -P "$nginx_pid" | head -1)
[ -n "$ngx_worker" ] || fail "no nginx worker"

# The file is still the planted one (the recorder left it alone).
check_card() {
  [ "$(stat -c %s "$file" 2>/dev/null)" = "$size" ] || fail "the recording left the card (camapp.log: $tmp/camapp.log)"
}
check_card
curl -s -b "SessionID=$id" -o "$tmp/app.bin" "http://127.0.0.1:$app_port/$name"
cmp -s "$tmp/app.bin" "$www/$name" || fail "camapp's download differs from the recording's data"
rm -f "$tmp/app.bin"

# n clients at once, each downloading the file `each` times one after the
# other; checks every reply and prints MB/s and the server's CPU ms per 100 MB.
measure() {  # pid url n each [cookie]
  cpu_mark "$1" run
  python3 - "$client_cpus" "$2" "$3" "$4" "$data" "${5:-}" <<'PY' >"$tmp/run.out" || fail "$(cat "$tmp/run.out")"
import subprocess, sys, time
cpus, url, n, each, want, cookie = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
cmd = ["taskset", "-c", cpus, "curl", "-s", "-w", "%{http_code} %{size_download}\\n"]
if cookie:
    cmd += ["-b", "SessionID=" + cookie]
t0 = time.monotonic()
procs = [subprocess.Popen(cmd + ["-o", "/dev/null", url] * each, stdout=subprocess.PIPE, text=True) for _ in range(n)]
replies = [line.split() for p in procs for line in p.communicate()[0].splitlines()]
wall = time.monotonic() - t0
bad = [r for r in replies if r != ["200", str(want)]]
if bad or len(replies) != n * each or any(p.returncode for p in procs):
    print("%d of %d downloads failed or came short: %s" % (len(bad) + n * each - len(replies), n * each, bad[:3]))
    sys.exit(1)
print("%.1f" % (n * each * want / wall / 1e6))
PY
  echo "$(cat "$tmp/run.out") $(awk -v ns="$(cpu_since "$1" run)" -v b=$(($3 * $4 * data)) 'BEGIN {printf "%.2f", ns / 1e6 * 1e8 / b}')"
}

echo "whole download of a $((data / 1000000)) MB recording, camapp vs nginx (one worker, sendfile), loopback, curl," \
  "$rounds rounds"
echo "server CPUs $server_cpus (both), client CPUs $client_cpus; camapp idle at $idle% of a CPU;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
for conns in 1 4; do
  each=$(((4 + conns - 1) / conns))  # at least 4 downloads per figure
  app_rate=() app_cpu=() ngx_rate=() ngx_cpu=()
  for r in $(seq 1 "$rounds"); do
    if [ $((r % 2)) = 1 ]; then order="app ngx"; else order="ngx app"; fi
    for who in $order; do
      if [ "$who" = app ]; then
        bench_login
        out=$(measure "$app_pid" "http://127.0.0.1:$app_port/$name" "$conns" "$each" "$id")
        app_rate+=("${out% *}") app_cpu+=("${out#* }")
      else
        out=$(measure "$ngx_worker" "http://127.0.0.1:$ngx_port/$name" "$conns" "$each")
        ngx_rate+=("${out% *}") ngx_cpu+=("${out#* }")
      fi
    done
    check_card
  done
  bench_row "download, $conns client(s)" "MB/s" higher 1.0 camapp "${app_rate[*]}" nginx "${ngx_rate[*]}"
  bench_row "download CPU, $conns client(s)" "ms per 100 MB" lower 1.0 camapp "${app_cpu[*]}" nginx "${ngx_cpu[*]}"
done
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
