#!/usr/bin/env bash
# Content engine: M3U loading, search index, memory and the Chromium cache.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
node --import tsx bench/content/run.ts "$@"
