#!/usr/bin/env bash
# Programme guide: 2,000 channels x 7 days on loopback, imported by the
# product's library and parsed by @iptv/xmltv 1.0.1; window queries; matching.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
cmake --build "$BUILD_DIR" --target guide_bench guide_bridge_bench >/dev/null
cd "$ROOT"
uptime
node --import tsx bench/guide/run.ts "$BUILD_DIR/bench/guide/guide_bench" "$BUILD_DIR/bench/guide/guide_bridge_bench"
uptime
