#!/usr/bin/env bash
# Screens with a 300,000-entry catalog in Chromium: search and category paint times, scrolling.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
npx tsx bench/screens/run.ts "$@"
