#!/usr/bin/env bash
# Whole-file download throughput of camapp beside nginx: a 150 MB recording
# on the simulated card (pre-allocated as the storage manager keeps it) is
# downloaded by a logged-in app from camapp, and the same file (a hard link)
# from nginx (one worker, sendfile on, never as root), with 1 and with 4
# concurrent downloads by curl. Servers and clients run on separate pinned
# CPUs, the order alternates, several rounds; it prints MB/s with the spread
# and the ratio (target: at least 0.8 of nginx in both).
#
#   bench/bench_download.sh   (BUILD_DIR=build/release, ROUNDS=3,
#                              SERVER_CPUS=0-1, CLIENT_CPUS=2-3)
# It never fails on a target; it fails only when something cannot run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build/release}
rounds=${ROUNDS:-3}
server_cpus=${SERVER_CPUS:-0-1}
client_cpus=${CLIENT_CPUS:-2-3}
for tool in nginx curl taskset python3; do
  command -v $tool >/dev/null || { echo "bench_download: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
[ -x "$build/camapp" ] || { echo "bench_download: build $build/camapp first (scripts/run builds it)" >&2; exit 1; }

bench=bench_download
. "$here/bench/bench_common.sh"

# ---- the recording: 153600 KB, its data length in the trailer
board=$tmp/board
"$here/scripts/board-prepare" "$board" >/dev/null
name=20240101120000_60.mp4
file=$board/mnt/sd/DCIM/200video/$name
mkdir -p "${file%/*}"
size=$((153600 * 1024))
head -c $((size - 8)) /dev/urandom >"$file"
python3 - "$file" $((size - 8)) <<'PY'
import struct, sys
with open(sys.argv[1], "ab") as f:
    f.write(struct.pack("<II", 0x5A5A5A5A, int(sys.argv[2])))
PY
chmod 644 "$file"

# ---- camapp on that board, its image sensor off from the start: without
# frames nothing is recorded, so the loop recorder never recycles the
# recording (with no free pool file it takes the oldest one), and no
# software encoding shares the server CPUs
"$build/camapp-board" --root "$board" sensor off >/dev/null
bench_start_camapp "$board"
bench_login

# ---- nginx serving the same file
www=$tmp/www
mkdir -p "$www"
ln "$file" "$www/$name"
bench_start_nginx "$www" "default_type application/octet-stream;
  sendfile on;"

# Both servers give the recording's bytes (camapp leaves out the trailer).
curl -s -b "SessionID=$id" -o "$tmp/app.bin" "http://127.0.0.1:$app_port/$name"
cmp -s -n $((size - 8)) "$tmp/app.bin" "$file" && [ "$(stat -c %s "$tmp/app.bin")" = $((size - 8)) ] ||
  { echo "bench_download: camapp's download differs from the file" >&2; exit 1; }
rm -f "$tmp/app.bin"

# MB/s of n concurrent whole downloads (total bytes over the wall time).
run() {  # url n [cookie]
  python3 - "$client_cpus" "$1" "$2" "${3:-}" <<'PY'
import subprocess, sys, time
cpus, url, n, cookie = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
cmd = ["taskset", "-c", cpus, "curl", "-s", "-o", "/dev/null", "-w", "%{size_download}"]
if cookie:
    cmd += ["-b", "SessionID=" + cookie]
t0 = time.monotonic()
procs = [subprocess.Popen(cmd + [url], stdout=subprocess.PIPE) for _ in range(n)]
total = sum(int(p.communicate()[0] or 0) for p in procs)
print(f"{total / (time.monotonic() - t0) / 1e6:.1f}")
PY
}

echo "whole download of a $((size / 1048576)) MiB recording, camapp vs nginx (one worker, sendfile), loopback, curl, $rounds rounds"
echo "server CPUs $server_cpus, client CPUs $client_cpus"
for conns in 1 4; do
  ours=()
  theirs=()
  for r in $(seq 1 "$rounds"); do
    if [ $((r % 2)) = 1 ]; then order="app ngx"; else order="ngx app"; fi
    for who in $order; do
      if [ "$who" = app ]; then
        bench_login
        ours+=("$(run "http://127.0.0.1:$app_port/$name" "$conns" "$id")")
      else
        theirs+=("$(run "http://127.0.0.1:$ngx_port/$name" "$conns")")
      fi
    done
  done
  python3 - "$conns" "${ours[*]}" "${theirs[*]}" <<'PY'
import sys, statistics as st
conns = sys.argv[1]
a = [float(x) for x in sys.argv[2].split()]
n = [float(x) for x in sys.argv[3].split()]
ratio = st.mean(a) / st.mean(n)
print(f"{conns} download(s): camapp {st.mean(a):7.1f} MB/s ({min(a):.1f}..{max(a):.1f})  "
      f"nginx {st.mean(n):7.1f} MB/s ({min(n):.1f}..{max(n):.1f})  ratio {ratio:.2f}  "
      f"target >= 0.80: {'met' if ratio >= 0.8 else 'NOT met'}")
PY
done
