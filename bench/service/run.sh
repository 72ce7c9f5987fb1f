#!/usr/bin/env bash
# Playlist service benchmark with wrk on loopback against the standalone server
# and its SQLite database:
#   1. authenticated GET /v1/device/playlists spread over 1,000 devices
#      (target: >= 5,000 requests/s with p99 <= 20 ms on a 2-core machine);
#   2. POST /v1/device/auth over the same devices (reported);
#   3. GET /v1/health from a fresh client while SLOW_CLIENTS (200) connections
#      trickle their requests (target: p99 <= 50 ms).
# usage: bench/service/run.sh [BUILD_DIR]   (or BUILD_DIR=...; default /work/main/build)
# Settings: DEVICES (1000), PLAYLISTS per device (3), DURATION (10s),
# CONNECTIONS (32), THREADS for wrk (2), SERVER_THREADS (64, at least CONNECTIONS),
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
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ -n "${KEEP_WRK_OUTPUT:-}" ]; then cp "$work"/*.txt "$KEEP_WRK_OUTPUT"/ 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$server" serve --listen 127.0.0.1:0 --db "$work/service.db" --self-service on \
  --threads "$server_threads" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 1 100); do
  grep -q "listening on" "$work/server.out" 2>/dev/null && break
  sleep 0.05
done
base="$(awk '/listening on/ {print $3}' "$work/server.out")"
[ -n "$base" ] || { echo "the server did not start:" >&2; cat "$work/server.err" >&2; exit 1; }
origin="${base%/v1}"

"$seed" "$base" "$devices" "$playlists" "$work/tokens.txt" "$work/credentials.txt"

# CPU time (user + system) of the server so far, in clock ticks.
server_ticks() { awk '{print $14 + $15}' "/proc/$server_pid/stat"; }

run_wrk() {  # label script
  local out="$work/$(basename "$2" .lua).txt"
  local ticks_before ticks_after
  ticks_before="$(server_ticks)"
  TOKENS="$work/tokens.txt" CREDENTIALS="$work/credentials.txt" \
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

echo "service benchmark: $devices devices x $playlists playlists, wrk -t$wrk_threads -c$connections -d$duration," \
  "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
list="$(run_wrk "GET /v1/device/playlists" "$here/playlists.lua")"
echo "$list" | head -1
auth="$(run_wrk "POST /v1/device/auth" "$here/auth.lua")"
echo "$auth" | head -1
# 3. a fresh client's GET /v1/health while SLOW_CLIENTS connections send their
#    request one byte every 4 s (target: p99 <= 50 ms with 200).
slow_clients="${SLOW_CLIENTS:-200}"
if [ "$slow_clients" -gt 0 ]; then
  address="${origin#http://}"
  python3 "$here/slow_clients.py" "${address%:*}" "${address##*:}" "$slow_clients" "${SLOW_DURATION:-10}"
fi

read -r rps p99 failed <<<"$(echo "$list" | tail -1)"
p99_ms="$(awk -v v="$p99" 'BEGIN {
  if (v ~ /us$/) { sub(/us$/, "", v); print v / 1000 }
  else if (v ~ /ms$/) { sub(/ms$/, "", v); print v + 0 }
  else if (v ~ /s$/) { sub(/s$/, "", v); print v * 1000 }
  else print 1e9 }')"
verdict="$(awk -v r="$rps" -v p="$p99_ms" -v f="$failed" 'BEGIN { print (r >= 5000 && p <= 20 && f == 0) ? "met" : "NOT met" }')"
echo "target (>= 5000 req/s, p99 <= 20 ms, no failed requests) for GET /v1/device/playlists: $verdict"
