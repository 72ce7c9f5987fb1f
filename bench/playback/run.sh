#!/usr/bin/env bash
# In-window playback benchmarks in Debian's Chromium against the fake provider:
# zap time (HLS and MPEG-TS), memory over 100 zaps, probe time.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
npx tsx bench/playback/playback.ts
npx tsx bench/playback/desktop.ts
