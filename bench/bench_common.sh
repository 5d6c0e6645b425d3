# shellcheck shell=bash
# What the benchmarks against nginx share (sourced): a temporary folder
# removed at exit with the servers in it, camapp on a board there, a logged-in
# app session, nginx (one worker, never as root) serving a folder, each
# server's CPU time, and the result rows (bench_stats.py).
# The caller sets bench (its name for messages), build and server_cpus.

tmp=$(mktemp -d)
chmod 755 "$tmp"
app_pid=
nginx_pid=
bench_cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap bench_cleanup EXIT

# Ends the benchmark with an error: it cannot give a figure.
fail() { echo "$bench: cannot measure: $*" >&2; exit 1; }

# The CPU time of a server: cpu_mark PID NAME notes the run time (the
# scheduler's, in ns: finer than the clock ticks of /proc/PID/stat) of each
# of its threads; cpu_since PID NAME prints the nanoseconds they ran since
# (a thread that ended meanwhile drops out with its share of the span; one
# that started counts whole).
cpu_mark() {
  local t
  for t in /proc/"$1"/task/*; do
    echo "${t##*/} $(cut -d' ' -f1 "$t/schedstat" 2>/dev/null)"
  done >"$tmp/cpu.$2"
}
cpu_since() {
  [ -d "/proc/$1" ] || fail "server process $1 ended"
  local t
  for t in /proc/"$1"/task/*; do
    echo "${t##*/} $(cut -d' ' -f1 "$t/schedstat" 2>/dev/null)"
  done | awk 'NR == FNR {was[$1] = $2; next} $2 != "" {s += $2 - was[$1]} END {printf "%.0f", s}' "$tmp/cpu.$2" -
}

# A result row: bench_row WHAT UNIT lower|higher TARGET OURS "v..." PEER "v...".
bench_row() { python3 "$here/bench/bench_stats.py" row "$@" || fail "$1"; }

# Waits until camapp is idle (under a fifth of a CPU for a second, at most
# 30 s): its start-up work would otherwise share the server CPUs with the
# first figures. Prints its idle CPU share in per cent.
bench_wait_idle() {
  local ns
  for _ in $(seq 1 30); do
    cpu_mark "$app_pid" idle
    sleep 1
    ns=$(cpu_since "$app_pid" idle)
    [ "$ns" -lt 200000000 ] && break
  done
  awk -v d="$ns" 'BEGIN {printf "%.1f", d / 1e7}'
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 1 300); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
    sleep 0.1
  done
  return 1
}

# Starts camapp pinned to the server CPUs on the prepared board $1; sets
# app_pid and app_port.
bench_start_camapp() {
  local board=$1 offset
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
  wait_port "$app_port" || { echo "$bench: camapp did not serve HTTP" >&2; tail -20 "$tmp/camapp.log" >&2; exit 1; }
}

# A new session logged in as the app user; sets id.
bench_login() {
  local base="http://127.0.0.1:$app_port/cmd.cgi?cmd=" r
  id=$(curl -s -i "${base}API_RequestSessionID" | sed -n 's/^Set-Cookie: SessionID=\(s[0-9A-Za-z]*\).*/\1/p')
  [ -n "$id" ] || { echo "$bench: no session id" >&2; exit 1; }
  r=$(curl -s -b "SessionID=$id" --data '{"user":"admin","password":"tovek","uid":"bench","level":0}' \
    "${base}API_RequestCertificate")
  [ "$r" = '{"errcode":0,"data":""}' ] || { echo "$bench: login failed: $r" >&2; exit 1; }
}

# Starts nginx pinned to the server CPUs serving folder $1, with further
# http-block lines $2; sets ngx_port and nginx_pid.
bench_start_nginx() {
  mkdir -p "$tmp/nginx"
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
  tcp_nodelay on;
  $2
  server { listen 127.0.0.1:$ngx_port; root $1; }
}
CONF
  local drop=()
  if [ "$(id -u)" = 0 ]; then
    chown -R 65534:65534 "$tmp/nginx"
    drop=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  fi
  taskset -c "$server_cpus" "${drop[@]}" nginx -e "$tmp/nginx/error.log" -p "$tmp/nginx/" -c "$tmp/nginx/nginx.conf" &
  nginx_pid=$!
  wait_port "$ngx_port" || { echo "$bench: nginx did not start" >&2; cat "$tmp/nginx/error.log" >&2; exit 1; }
}
