#!/usr/bin/env bash
# Playlist service benchmark with wrk on loopback, both storage back ends in
# one run: SQLite (one instance), PostgreSQL with one instance, and PostgreSQL
# with two instances on one database (wrk's threads take the instances in
# turn). For each:
#   1. authenticated GET /v1/device/playlists spread over 1,000 devices
#      (SQLite target: >= 5,000 requests/s with p99 <= 20 ms; PostgreSQL, one
#      instance: >= 3,000 requests/s with p99 <= 25 ms; 2-core machine);
#   2. POST /v1/device/auth over the same devices and POST /v1/device/register
#      of new devices (PostgreSQL target: >= 500/s together).
#   3. GET /v1/health from a fresh client while SLOW_CLIENTS (200) connections
#      trickle their requests, against the SQLite instance (target: p99 <= 50 ms).
# PostgreSQL is a throw-away server made here (initdb and pg_ctl into a
# temporary folder, as the user postgres when run as root, Unix socket only),
# stopped at the end.
# usage: bench/service/run.sh [BUILD_DIR]   (or BUILD_DIR=...; default /work/main/build)
# Settings: DEVICES (1000), PLAYLISTS per device (3), DURATION (10s),
# CONNECTIONS (32), THREADS for wrk (2), SERVER_THREADS (64, at least CONNECTIONS),
# BACKENDS ("sqlite pg pg2"), DB_POOL (PostgreSQL connections per instance, 16),
# SLOW_CLIENTS (200; 0 skips step 3), SLOW_DURATION (10 s).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-${BUILD_DIR:-/work/main/build}}"
devices="${DEVICES:-1000}"
playlists="${PLAYLISTS:-3}"
duration="${DURATION:-10s}"
connections="${CONNECTIONS:-32}"
wrk_threads="${THREADS:-2}"
server_threads="${SERVER_THREADS:-64}"
backends="${BACKENDS:-sqlite pg pg2}"
db_pool="${DB_POOL:-16}"
pgbin=/usr/lib/postgresql/15/bin

# The server gives each open connection a thread of its own: with fewer
# threads than connections the others are not served at all, and wrk's
# figures would describe only the served ones.
if [ "$server_threads" -lt "$connections" ]; then
  echo "SERVER_THREADS ($server_threads) must be at least CONNECTIONS ($connections)" >&2
  exit 2
fi

server="$build/service/veldra-service"
seed="$build/service/veldra-service-bench-seed"
if [ ! -x "$server" ] || [ ! -x "$seed" ]; then
  cmake --build "$build" -j2 --target veldra-service veldra-service-bench-seed >/dev/null
fi
if ! command -v wrk >/dev/null; then
  echo "wrk is missing: installing the Debian package wrk" >&2
  apt-get install -y wrk >/dev/null
fi

work="$(mktemp -d)"
pgdir=""
server_pids=()
stop_servers() {
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  server_pids=()
}
as_pg() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
cleanup() {
  stop_servers
  if [ -n "$pgdir" ]; then
    as_pg "$pgbin/pg_ctl" -D "$pgdir/data" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$pgdir"
  fi
  if [ -n "${KEEP_WRK_OUTPUT:-}" ]; then cp "$work"/*.txt "$KEEP_WRK_OUTPUT"/ 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# start_server NAME DB [KEY_FILE]: one more instance; sets `started` to its base address.
start_server() {
  local args=(serve --listen 127.0.0.1:0 --db "$2" --self-service on --threads "$server_threads" --db-pool "$db_pool")
  [ -n "${3:-}" ] && args+=(--key-file "$3")
  "$server" "${args[@]}" >"$work/$1.out" 2>"$work/$1.err" &
  server_pids+=($!)
  for _ in $(seq 1 200); do
    grep -q "listening on" "$work/$1.out" 2>/dev/null && break
    sleep 0.05
  done
  started="$(awk '/listening on/ {print $3}' "$work/$1.out")"
  [ -n "$started" ] || { echo "the server did not start:" >&2; cat "$work/$1.err" >&2; exit 1; }
}

start_postgres() {
  pgdir="$(mktemp -d)"
  [ "$(id -u)" = 0 ] && chown postgres: "$pgdir"
  as_pg "$pgbin/initdb" -D "$pgdir/data" -U veldra -A trust -E UTF8 >/dev/null
  printf "listen_addresses = ''\nunix_socket_directories = '%s'\nmax_connections = 200\nshared_buffers = 128MB\n" \
    "$pgdir" >>"$pgdir/data/postgresql.conf"
  as_pg "$pgbin/pg_ctl" -D "$pgdir/data" -l "$pgdir/log" -w start >/dev/null
  # The instances' shared source key, as an operator's secret store would hold it.
  (umask 077; head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$work/pg.key")
}

# CPU time (user + system) of the running servers, in clock ticks.
server_ticks() {
  local total=0 pid
  for pid in "${server_pids[@]}"; do total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat"))); done
  echo "$total"
}

run_wrk() {  # label script
  local out="$work/$label-$(basename "$2" .lua).txt"
  local ticks_before ticks_after
  ticks_before="$(server_ticks)"
  TOKENS="$work/tokens.txt" CREDENTIALS="$work/credentials.txt" PORTS="${PORTS:-}" \
    timeout 120 wrk -t"$wrk_threads" -c"$connections" -d"$duration" --latency -s "$2" "$origin" >"$out"
  ticks_after="$(server_ticks)"
  local rps p50 p99 errors requests cpu_us
  rps="$(awk '/Requests\/sec/ {print $2}' "$out")"
  p50="$(awk '$1 == "50%" {print $2}' "$out")"
  p99="$(awk '$1 == "99%" {print $2}' "$out")"
  errors="$(awk '/Non-2xx or 3xx responses/ {print $5}' "$out")"
  # connect, read, write and timeout errors together
  socket_errors="$(awk '/Socket errors/ {gsub(",", ""); print $4 + $6 + $8 + $10}' "$out")"
  requests="$(awk '/requests in/ {print $1}' "$out")"
  # Server CPU per request: a figure that other work on the machine does not skew.
  cpu_us="$(awk -v t="$((ticks_after - ticks_before))" -v hz="$(getconf CLK_TCK)" -v n="$requests" \
    'BEGIN { printf "%.0f", (n > 0 ? t / hz * 1e6 / n : 0) }')"
  printf '%-26s %9s req/s  p50 %-8s p99 %-8s non-2xx %-4s socket errors %-4s server CPU %s us/request\n' \
    "$1" "$rps" "$p50" "$p99" "${errors:-0}" "${socket_errors:-0}" "$cpu_us"
  echo "$rps $p99 $((${errors:-0} + ${socket_errors:-0}))"
}

p99_ms() {
  awk -v v="$1" 'BEGIN {
    if (v ~ /us$/) { sub(/us$/, "", v); print v / 1000 }
    else if (v ~ /ms$/) { sub(/ms$/, "", v); print v + 0 }
    else if (v ~ /s$/) { sub(/s$/, "", v); print v * 1000 }
    else print 1e9 }'
}

echo "service benchmark: $devices devices x $playlists playlists, wrk -t$wrk_threads -c$connections -d$duration," \
  "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
summary=()
for label in $backends; do
  case "$label" in
    sqlite)
      start_server sqlite "$work/service.db"
      base="$started"
      ports=""
      what="SQLite, one instance" ;;
    pg | pg2)
      [ -n "$pgdir" ] || start_postgres
      as_pg "$pgbin/createdb" -h "$pgdir" -U veldra "bench_$label"
      uri="postgresql://veldra@/bench_$label?host=$pgdir"
      start_server "$label-a" "$uri" "$work/pg.key"
      base="$started"
      ports="$(echo "$base" | sed -E 's|.*:([0-9]+)/v1$|\1|')"
      what="PostgreSQL, one instance"
      if [ "$label" = pg2 ]; then
        start_server "$label-b" "$uri" "$work/pg.key"
        ports="$ports,$(echo "$started" | sed -E 's|.*:([0-9]+)/v1$|\1|')"
        what="PostgreSQL, two instances"
      fi ;;
    *) echo "unknown back end $label (sqlite, pg, pg2)" >&2; exit 2 ;;
  esac
  origin="${base%/v1}"
  "$seed" "$base" "$devices" "$playlists" "$work/tokens.txt" "$work/credentials.txt"
  echo "-- $label: $what; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  list="$(PORTS="$ports" run_wrk "GET /v1/device/playlists" "$here/playlists.lua")"
  echo "$list" | head -1
  auth="$(PORTS="$ports" run_wrk "POST /v1/device/auth" "$here/auth.lua")"
  echo "$auth" | head -1
  register="$(PORTS="$ports" run_wrk "POST /v1/device/register" "$here/register.lua")"
  echo "$register" | head -1
  # 3. a fresh client's GET /v1/health while SLOW_CLIENTS connections send their
  #    request one byte every 4 s (target: p99 <= 50 ms with 200).
  slow_clients="${SLOW_CLIENTS:-200}"
  if [ "$label" = sqlite ] && [ "$slow_clients" -gt 0 ]; then
    address="${origin#http://}"
    python3 "$here/slow_clients.py" "${address%:*}" "${address##*:}" "$slow_clients" "${SLOW_DURATION:-10}"
  fi
  read -r rps p99 failed <<<"$(echo "$list" | tail -1)"
  read -r auth_rps _ auth_failed <<<"$(echo "$auth" | tail -1)"
  read -r reg_rps _ reg_failed <<<"$(echo "$register" | tail -1)"
  summary+=("$(printf '%-7s playlists %9s req/s p99 %7s ms failed %s | sign-ins %8s/s registrations %8s/s failed %s' \
    "$label" "$rps" "$(p99_ms "$p99")" "$failed" "$auth_rps" "$reg_rps" "$((auth_failed + reg_failed))")")
  stop_servers
done
echo "summary:"
printf '  %s\n' "${summary[@]}"
