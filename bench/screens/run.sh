#!/usr/bin/env bash
# Screens with a 300,000-entry catalog in Chromium: search and category paint times, scrolling.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
npx tsx bench/screens/run.ts "$@"
# The TV Guide in the desktop host's engine (needs ./dev build).
npx tsx bench/screens/guide.ts
