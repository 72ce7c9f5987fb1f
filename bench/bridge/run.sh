#!/usr/bin/env bash
# Bridge round-trip benchmark on the real desktop app; prints median and p99.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
export QTWEBENGINE_DISABLE_SANDBOX=1
npx tsx bench/bridge/bridge.ts
