#!/usr/bin/env bash
# Screens with a 300,000-entry catalog in Chromium: search and category paint times, scrolling;
# then the desktop app's own lists scrolled with rows arriving from the host (needs the player built).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
npx tsx bench/screens/run.ts "$@"
cat /proc/loadavg
QTWEBENGINE_DISABLE_SANDBOX=1 npx tsx bench/screens/host-scroll.ts
# The TV Guide in the desktop host's engine (needs ./dev build).
QTWEBENGINE_DISABLE_SANDBOX=1 npx tsx bench/screens/guide.ts
