#!/usr/bin/env bash
# The whole desktop app: cold start with a 300,000-item catalog cached, first
# start of a 300,000-entry M3U playlist, memory of the process tree, idle CPU.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
cat /proc/loadavg
QTWEBENGINE_DISABLE_SANDBOX=1 npx tsx bench/product/run.ts "$@"
