#!/usr/bin/env bash
# In-window playback benchmarks against the fake provider: zap time (HLS and
# MPEG-TS), memory over 100 zaps and probe time in Debian's Chromium and in the
# desktop app's engine; then the desktop app's player screen driven through its
# screens (zap time from the key press, memory, Play to mpv "loaded"), and the
# key press that zaps to a live HEVC channel to mpv's picture.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
npx tsx bench/playback/playback.ts
npx tsx bench/playback/desktop.ts
npx tsx bench/playback/player.ts
npx tsx bench/playback/hevc.ts
