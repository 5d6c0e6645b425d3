#!/usr/bin/env bash
# The app interface under load, beside nginx: camapp on a fresh board answers
# "cmd.cgi?cmd=API_GetMailboxData" for a logged-in session cookie, nginx (one
# worker, never as root) serves a static reply of the same size; wrk measures
# both on loopback at 16 and 50 connections, server and client pinned to
# separate CPUs, in alternating order, several rounds, and prints requests
# per second with the spread and the ratio (target: at least 0.9 of nginx).
# Then a soak run: 30 s at 50 connections against camapp alone, reporting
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

tmp=$(mktemp -d)
chmod 755 "$tmp"
app_pid=
nginx_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 1 300); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
    sleep 0.1
  done
  return 1
}

# ---- camapp on a fresh board
board=$tmp/board
"$here/scripts/board-prepare" "$board" >/dev/null
offset=$(python3 - <<'PY'
import os, socket
def free(p):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", p)); return True
    except OSError:
        return False
    finally:
        s.close()
for off in range(20000 + os.getpid() % 20000, 59000, 97):
    if free(80 + off) and free(1123 + off):
        print(off); break
PY
)
app_port=$((80 + offset))
TZ=UTC taskset -c "$server_cpus" "$build/camapp" --root "$board" --port-offset "$offset" >"$tmp/camapp.log" 2>&1 &
app_pid=$!
wait_port "$app_port" || { echo "bench_web: camapp did not serve HTTP" >&2; tail -20 "$tmp/camapp.log" >&2; exit 1; }
base="http://127.0.0.1:$app_port/cmd.cgi?cmd="
id=$(curl -s -i "${base}API_RequestSessionID" | sed -n 's/^Set-Cookie: SessionID=\(s[0-9A-Za-z]*\).*/\1/p')
[ -n "$id" ] || { echo "bench_web: no session id" >&2; exit 1; }
login=$(curl -s -b "SessionID=$id" --data '{"user":"admin","password":"tovek","uid":"bench","level":0}' \
  "${base}API_RequestCertificate")
[ "$login" = '{"errcode":0,"data":""}' ] || { echo "bench_web: login failed: $login" >&2; exit 1; }
path="cmd.cgi?cmd=API_GetMailboxData"
reply=$(curl -s -b "SessionID=$id" "http://127.0.0.1:$app_port/$path")

# ---- nginx with a static reply of the same size
www=$tmp/www
mkdir -p "$www" "$tmp/nginx"
printf '%s' "$reply" >"$www/reply.txt"
ngx_port=$(free_port)
cat >"$tmp/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
master_process on;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  default_type text/plain;
  tcp_nodelay on;
  keepalive_requests 1000000000;
  open_file_cache max=16;
  server { listen 127.0.0.1:$ngx_port; root $www; }
}
CONF
drop=()
if [ "$(id -u)" = 0 ]; then
  chown -R 65534:65534 "$tmp/nginx"
  drop=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
taskset -c "$server_cpus" "${drop[@]}" nginx -e "$tmp/nginx/error.log" -p "$tmp/nginx/" -c "$tmp/nginx/nginx.conf" &
nginx_pid=$!
wait_port "$ngx_port" || { echo "bench_web: nginx did not start" >&2; cat "$tmp/nginx/error.log" >&2; exit 1; }
[ "$(curl -s "http://127.0.0.1:$ngx_port/reply.txt")" = "$reply" ] || { echo "bench_web: nginx reply differs" >&2; exit 1; }

# wrk's requests per second (and errors into the file named by $2).
run_wrk() {  # url conns seconds [cookie]
  local out
  out=$(taskset -c "$client_cpus" wrk -t2 -c"$2" -d"${3}s" ${4:+-H "Cookie: SessionID=$4"} "$1")
  printf '%s\n' "$out" >>"$tmp/wrk.log"
  local errs=0
  if grep -q "Non-2xx\|Socket errors" <<<"$out"; then errs=1; fi
  echo "$(awk '/^Requests\/sec:/ {print $2}' <<<"$out") $errs"
}

echo "app interface vs nginx (one worker), ${#reply}-byte reply, loopback, wrk ${secs} s per figure, $rounds rounds"
echo "server CPUs $server_cpus, client CPUs $client_cpus"
for conns in 16 50; do
  run_wrk "http://127.0.0.1:$app_port/$path" "$conns" 1 "$id" >/dev/null
  run_wrk "http://127.0.0.1:$ngx_port/reply.txt" "$conns" 1 >/dev/null
  ours=()
  theirs=()
  errors=0
  for r in $(seq 1 "$rounds"); do
    if [ $((r % 2)) = 1 ]; then order="app ngx"; else order="ngx app"; fi
    for who in $order; do
      if [ "$who" = app ]; then
        read -r rps e < <(run_wrk "http://127.0.0.1:$app_port/$path" "$conns" "$secs" "$id")
        ours+=("$rps")
      else
        read -r rps e < <(run_wrk "http://127.0.0.1:$ngx_port/reply.txt" "$conns" "$secs")
        theirs+=("$rps")
      fi
      errors=$((errors + e))
    done
  done
  python3 - "$conns" "$errors" "${ours[*]}" "${theirs[*]}" <<'PY'
import sys, statistics as st
conns, errors = sys.argv[1], int(sys.argv[2])
a = [float(x) for x in sys.argv[3].split()]
n = [float(x) for x in sys.argv[4].split()]
ratio = st.mean(a) / st.mean(n)
print(f"{conns:>3} connections: camapp {st.mean(a):9.0f} req/s ({min(a):.0f}..{max(a):.0f})  "
      f"nginx {st.mean(n):9.0f} req/s ({min(n):.0f}..{max(n):.0f})  ratio {ratio:.2f}  "
      f"target >= 0.90: {'met' if ratio >= 0.9 else 'NOT met'}" + (f"  wrk errors in {errors} runs" if errors else ""))
PY
done

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$app_pid/status"; }
before=$(rss)
out=$(taskset -c "$client_cpus" wrk -t2 -c50 -d"${soak}s" -H "Cookie: SessionID=$id" "http://127.0.0.1:$app_port/$path")
after=$(rss)
errs=$(grep -E "Non-2xx|Socket errors" <<<"$out" || true)
echo "soak ${soak} s at 50 connections: $(awk '/^Requests\/sec:/ {print $2}' <<<"$out") req/s, errors: ${errs:-none}, camapp RSS ${before} kB -> ${after} kB"
# The session is still the logged-in one after the soak.
final=$(curl -s -b "SessionID=$id" "http://127.0.0.1:$app_port/$path")
[ "$final" = "$reply" ] && echo "session still answers after the soak" || echo "session answer after the soak: $final"
