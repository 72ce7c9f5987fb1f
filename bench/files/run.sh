#!/usr/bin/env bash
# Local video scan versus find over a generated 50,000-entry tree.
set -euo pipefail
BUILD_DIR="${BUILD_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}"
cmake --build "$BUILD_DIR" --target files_scan_bench >/dev/null
"$BUILD_DIR/host/tests/files/files_scan_bench"
