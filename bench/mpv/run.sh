#!/usr/bin/env bash
# External player (mpv) latencies, median of 20: launch to "loaded" for a local
# clip and a loopback HLS stream, mpv_key and mpv_load to mpv's reaction.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
cmake --build "$BUILD_DIR" --target mpv_bench >/dev/null
"$BUILD_DIR/bench/mpv/mpv_bench" "$BUILD_DIR/host/mpv" "$BUILD_DIR/test-media/mpv"
