#!/usr/bin/env bash
# The app interface under load, beside nginx: camapp on a fresh board answers
# two commands of a logged-in session, "cmd.cgi?cmd=API_GetMailboxData" (no
# parameter lookup) and "cmd.cgi?cmd=APP_AvCapReq" (a lookup on the
# parameter bus); nginx (one worker, never as root) serves a static reply of
# the same size for each. wrk measures both on loopback at 16 and 50
# connections. Both servers run on the same CPUs (one core by default), wrk
# on others; the two sides alternate which goes first, over several rounds.
# A run with a failed request (a status other than 2xx, a socket error) or
# a reply that changed ends the benchmark with an error instead of a figure.
#
# Rows: requests per second, and each server's CPU time per request (its
# scheduler run time, all threads; less sensitive to a busy machine than the
# rate). Medians with the spread, ratio camapp/nginx. The image sensor is
# switched off: the simulated chip encodes in software what the camera's
# chip does in hardware, and that work would share the server CPUs. Then,
# unless SOAK_SECONDS=0, a soak run against camapp alone at 50 connections
# reports its resident memory before and after.
#
#   bench/bench_web.sh        (BUILD_DIR=build/release, ROUNDS=3, SECONDS_PER_RUN=5,
#                              SOAK_SECONDS=30, SERVER_CPUS=2, CLIENT_CPUS=3-6)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build/release}
rounds=${ROUNDS:-3}
[ "$rounds" -ge 3 ] || rounds=3
secs=${SECONDS_PER_RUN:-5}
soak=${SOAK_SECONDS:-30}
server_cpus=${SERVER_CPUS:-2}
client_cpus=${CLIENT_CPUS:-3-6}
for tool in wrk nginx curl taskset; do
  command -v $tool >/dev/null || { echo "bench_web: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
[ -x "$build/camapp" ] || { echo "bench_web: build $build/camapp first (scripts/run builds it)" >&2; exit 1; }

bench=bench_web
. "$here/bench/bench_common.sh"

# ---- camapp on a fresh board, idle, a logged-in session
board=$tmp/board
"$here/scripts/board-prepare" "$board" >/dev/null
bench_start_camapp "$board"
"$build/camapp-board" --root "$board" sensor off >/dev/null
idle=$(bench_wait_idle)
bench_login
commands="API_GetMailboxData APP_AvCapReq"
app_get() { curl -s -b "SessionID=$id" "http://127.0.0.1:$app_port/cmd.cgi?cmd=$1"; }

# ---- nginx with a static reply of the same size for each command
www=$tmp/www
mkdir -p "$www"
declare -A reply
for c in $commands; do
  # The reference reply is one that holds: right after start-up the media
  # settings it reports may still be settling on a loaded machine.
  reply[$c]=$(app_get "$c")
  for _ in $(seq 1 30); do
    sleep 1
    again=$(app_get "$c")
    [ "$again" = "${reply[$c]}" ] && break
    reply[$c]=$again
  done
  case ${reply[$c]} in '{"errcode":0,'*) ;; *) fail "$c answers ${reply[$c]}" ;; esac
  printf '%s' "${reply[$c]}" >"$www/$c.txt"
done
bench_start_nginx "$www" "default_type text/plain;
  keepalive_requests 1000000000;
  open_file_cache max=16;"
ngx_worker=$(pgrep -P "$nginx_pid" | head -1)
[ -n "$ngx_worker" ] || fail "no nginx worker"
for c in $commands; do
  [ "$(curl -s "http://127.0.0.1:$ngx_port/$c.txt")" = "${reply[$c]}" ] || fail "nginx's reply for $c differs"
done

# One wrk run: requests per second and the server's CPU microseconds per
# request; any failed request ends the benchmark.
run_wrk() {  # pid url conns seconds [cookie]
  local out ns
  cpu_mark "$1" wrk
  out=$(taskset -c "$client_cpus" wrk -t2 -c"$3" -d"${4}s" ${5:+-H "Cookie: SessionID=$5"} "$2")
  ns=$(cpu_since "$1" wrk)
  printf '%s\n' "$out" >>"$tmp/wrk.log"
  if grep -q "Non-2xx\|Socket errors" <<<"$out"; then
    fail "requests failed on $2: $(grep "Non-2xx\|Socket errors" <<<"$out" | tr '\n' ' ')"
  fi
  echo "$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")" \
    "$(awk -v ns="$ns" '/ requests in / {if ($1 > 0) printf "%.2f", ns / 1e3 / $1}' <<<"$out")"
}

echo "app interface vs nginx (one worker), loopback, wrk ${secs} s per figure, $rounds rounds"
echo "server CPUs $server_cpus (both), client CPUs $client_cpus; camapp idle at $idle% of a CPU;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
for c in $commands; do
  app_url="http://127.0.0.1:$app_port/cmd.cgi?cmd=$c"
  ngx_url="http://127.0.0.1:$ngx_port/$c.txt"
  for conns in 16 50; do
    run_wrk "$app_pid" "$app_url" "$conns" 1 "$id" >/dev/null
    run_wrk "$ngx_worker" "$ngx_url" "$conns" 1 >/dev/null
    app_rate=() app_cpu=() ngx_rate=() ngx_cpu=()
    for r in $(seq 1 "$rounds"); do
      if [ $((r % 2)) = 1 ]; then order="app ngx"; else order="ngx app"; fi
      for who in $order; do
        if [ "$who" = app ]; then
          out=$(run_wrk "$app_pid" "$app_url" "$conns" "$secs" "$id")
          app_rate+=("${out% *}") app_cpu+=("${out#* }")
          [ "$(app_get "$c")" = "${reply[$c]}" ] || fail "$c answers differently after the run: $(app_get "$c")"
        else
          out=$(run_wrk "$ngx_worker" "$ngx_url" "$conns" "$secs")
          ngx_rate+=("${out% *}") ngx_cpu+=("${out#* }")
        fi
      done
    done
    bench_row "$c, $conns connections" "req/s" higher 0.8 camapp "${app_rate[*]}" nginx "${ngx_rate[*]}"
    bench_row "$c CPU per request, $conns connections" "us" lower 2.0 camapp "${app_cpu[*]}" nginx "${ngx_cpu[*]}"
  done
done
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end of the rounds"

[ "$soak" -gt 0 ] || exit 0
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$app_pid/status"; }
before=$(rss)
path="cmd.cgi?cmd=API_GetMailboxData"
out=$(taskset -c "$client_cpus" wrk -t2 -c50 -d"${soak}s" -H "Cookie: SessionID=$id" "http://127.0.0.1:$app_port/$path")
after=$(rss)
errs=$(grep -E "Non-2xx|Socket errors" <<<"$out" || true)
echo "soak ${soak} s at 50 connections: $(awk '/^Requests\/sec:/ {print $2}' <<<"$out") req/s, errors: ${errs:-none}, camapp RSS ${before} kB -> ${after} kB"
# The session is still the logged-in one after the soak.
[ "$(app_get API_GetMailboxData)" = "${reply[API_GetMailboxData]}" ] && echo "session still answers after the soak" ||
  fail "session answer after the soak: $(app_get API_GetMailboxData)"
