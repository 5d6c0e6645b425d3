#!/usr/bin/env bash
# The app interface under load, beside nginx: camapp on a fresh board answers
# "cmd.cgi?cmd=API_GetMailboxData" for a logged-in session cookie, nginx (one
# worker, never as root) serves a static reply of the same size; wrk measures
# both on loopback at 16 and 50 connections, server and client pinned to
# separate CPUs, in alternating order, several rounds, and prints requests
# per second with the spread and the ratio (target: at least 0.9 of nginx),
# and each server's CPU time per request (less sensitive to a busy machine
# than the rate). The image sensor is switched off: the simulated chip
# encodes in software what the camera's chip does in hardware, and that
# work would share the server CPUs. Then a soak run: 30 s at 50 connections against camapp alone, reporting
# wrk's errors and camapp's resident memory before and after.
#
#   bench/bench_web.sh        (BUILD_DIR=build/release, ROUNDS=3, SECONDS_PER_RUN=10,
#                              SOAK_SECONDS=30, SERVER_CPUS=0-1, CLIENT_CPUS=2-3)
# It never fails on a target; it fails only when something cannot run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build/release}
rounds=${ROUNDS:-3}
secs=${SECONDS_PER_RUN:-10}
soak=${SOAK_SECONDS:-30}
server_cpus=${SERVER_CPUS:-0-1}
client_cpus=${CLIENT_CPUS:-2-3}
for tool in wrk nginx curl taskset; do
  command -v $tool >/dev/null || { echo "bench_web: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
[ -x "$build/camapp" ] || { echo "bench_web: build $build/camapp first (scripts/run builds it)" >&2; exit 1; }

bench=bench_web
. "$here/bench/bench_common.sh"

# ---- camapp on a fresh board
board=$tmp/board
"$here/scripts/board-prepare" "$board" >/dev/null
bench_start_camapp "$board"
"$build/camapp-board" --root "$board" sensor off >/dev/null
# Start-up work (the card's recording files are laid out in the first
# seconds) would share the server CPUs with the first figures: wait until
# camapp is idle (under a fifth of a CPU for a second, at most 30 s).
hz=$(getconf CLK_TCK)
for _ in $(seq 1 30); do
  t0=$(awk '{print $14 + $15}' "/proc/$app_pid/stat")
  sleep 1
  [ $(($(awk '{print $14 + $15}' "/proc/$app_pid/stat") - t0)) -lt $((hz / 5)) ] && break
done
bench_login
path="cmd.cgi?cmd=API_GetMailboxData"
reply=$(curl -s -b "SessionID=$id" "http://127.0.0.1:$app_port/$path")

# ---- nginx with a static reply of the same size
www=$tmp/www
mkdir -p "$www"
printf '%s' "$reply" >"$www/reply.txt"
bench_start_nginx "$www" "default_type text/plain;
  keepalive_requests 1000000000;
  open_file_cache max=16;"
[ "$(curl -s "http://127.0.0.1:$ngx_port/reply.txt")" = "$reply" ] || { echo "bench_web: nginx reply differs" >&2; exit 1; }
ngx_worker=$(pgrep -P "$nginx_pid" | head -1)

# CPU clock ticks used so far by a process and all its threads.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# wrk's requests per second, whether it saw errors, and the server's CPU
# microseconds per request.
run_wrk() {  # pid url conns seconds [cookie]
  local out t0 t1
  t0=$(ticks "$1")
  out=$(taskset -c "$client_cpus" wrk -t2 -c"$3" -d"${4}s" ${5:+-H "Cookie: SessionID=$5"} "$2")
  t1=$(ticks "$1")
  printf '%s\n' "$out" >>"$tmp/wrk.log"
  local errs=0
  if grep -q "Non-2xx\|Socket errors" <<<"$out"; then errs=1; fi
  echo "$(awk '/^Requests\/sec:/ {print $2}' <<<"$out") $errs" \
    "$(awk -v t=$((t1 - t0)) -v hz="$hz" '/ requests in / {printf "%.1f", t * 1e6 / hz / $1}' <<<"$out")"
}

echo "app interface vs nginx (one worker), ${#reply}-byte reply, loopback, wrk ${secs} s per figure, $rounds rounds"
echo "server CPUs $server_cpus, client CPUs $client_cpus, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
for conns in 16 50; do
  run_wrk "$app_pid" "http://127.0.0.1:$app_port/$path" "$conns" 1 "$id" >/dev/null
  run_wrk "$ngx_worker" "http://127.0.0.1:$ngx_port/reply.txt" "$conns" 1 >/dev/null
  ours=()
  theirs=()
  our_cpu=()
  their_cpu=()
  errors=0
  for r in $(seq 1 "$rounds"); do
    if [ $((r % 2)) = 1 ]; then order="app ngx"; else order="ngx app"; fi
    for who in $order; do
      if [ "$who" = app ]; then
        read -r rps e us < <(run_wrk "$app_pid" "http://127.0.0.1:$app_port/$path" "$conns" "$secs" "$id")
        ours+=("$rps")
        our_cpu+=("$us")
      else
        read -r rps e us < <(run_wrk "$ngx_worker" "http://127.0.0.1:$ngx_port/reply.txt" "$conns" "$secs")
        theirs+=("$rps")
        their_cpu+=("$us")
      fi
      errors=$((errors + e))
    done
  done
  python3 - "$conns" "$errors" "${ours[*]}" "${theirs[*]}" "${our_cpu[*]}" "${their_cpu[*]}" <<'PY'
import sys, statistics as st
conns, errors = sys.argv[1], int(sys.argv[2])
a = [float(x) for x in sys.argv[3].split()]
n = [float(x) for x in sys.argv[4].split()]
ac = [float(x) for x in sys.argv[5].split()]
nc = [float(x) for x in sys.argv[6].split()]
ratio = st.mean(a) / st.mean(n)
print(f"{conns:>3} connections: camapp {st.mean(a):9.0f} req/s ({min(a):.0f}..{max(a):.0f})  "
      f"nginx {st.mean(n):9.0f} req/s ({min(n):.0f}..{max(n):.0f})  ratio {ratio:.2f}  "
      f"target >= 0.90: {'met' if ratio >= 0.9 else 'NOT met'}" + (f"  wrk errors in {errors} runs" if errors else ""))
print(f"{'':>16} CPU per request: camapp {st.mean(ac):.1f} us ({min(ac):.1f}..{max(ac):.1f})  "
      f"nginx {st.mean(nc):.1f} us ({min(nc):.1f}..{max(nc):.1f})")
PY
done

echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end of the rounds"

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$app_pid/status"; }
before=$(rss)
out=$(taskset -c "$client_cpus" wrk -t2 -c50 -d"${soak}s" -H "Cookie: SessionID=$id" "http://127.0.0.1:$app_port/$path")
after=$(rss)
errs=$(grep -E "Non-2xx|Socket errors" <<<"$out" || true)
echo "soak ${soak} s at 50 connections: $(awk '/^Requests\/sec:/ {print $2}' <<<"$out") req/s, errors: ${errs:-none}, camapp RSS ${before} kB -> ${after} kB"
# The session is still the logged-in one after the soak.
final=$(curl -s -b "SessionID=$id" "http://127.0.0.1:$app_port/$path")
[ "$final" = "$reply" ] && echo "session still answers after the soak" || echo "session answer after the soak: $final"
