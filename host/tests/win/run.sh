#!/usr/bin/env bash
# Cross-compiles the Windows layer (host/src/platform/win), the mpv protocol and
# controller code, the local video scan, the guide's portable core, the content
# core (M3U, catalog, cache file, search; not the Xtream mapping), the vocabulary
# shared with the service (common/) and their tests
# with mingw-w64 into build-win/, and runs the tests under Wine with a private,
# throw-away prefix.
# Prints each program's GoogleTest summary; exits non-zero on any failure.
#
# Needs (Debian): g++-mingw-w64-x86-64-posix, wine, wine64, googletest,
# nlohmann-json3-dev, cmake, ninja-build. Installs nothing itself.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../../.." && pwd)
build=${VELDRA_WIN_BUILD_DIR:-$repo/build-win}
jobs=${VELDRA_JOBS:-2}

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres wine wineserver cmake ninja; do
  command -v "$tool" >/dev/null || { echo "win: missing $tool (see the package list in $0)" >&2; exit 2; }
done

cmake -S "$repo/host/tests/win" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$repo/host/tests/win/mingw-w64.cmake" >/dev/null
cmake --build "$build" -j"$jobs"

prefix=$(mktemp -d "${TMPDIR:-/tmp}/veldra-wine.XXXXXX")
cleanup() {
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT

export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko download prompts; no display needed.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

# The prefix is made once, with the wine server kept alive for the whole run.
# Its helper processes inherit whatever stdout they see: give them none, or a
# pipe on our output would never close.
started=$(date +%s)
wineserver -p 60 </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
echo "win: Wine prefix ready in $(( $(date +%s) - started )) s"

status=0
for test in win_layer_tests win_protocol_tests win_guide_tests win_content_tests win_common_tests; do
  out=$prefix/$test.log
  set +e
  (cd "$build" && timeout 240 wine "./$test.exe" </dev/null >"$out" 2>&1)
  rc=$?
  set -e
  # Wine's own fixme/err/warn lines are noise; failures print in full.
  grep -avE '^[0-9a-f]{4}:(fixme|err|warn|trace):|^wine: ' "$out" >"$out.clean" || true
  if [ "$rc" -ne 0 ]; then
    cat "$out.clean"
    echo "win: $test FAILED (exit $rc)"
    status=1
  else
    grep -aE '^\[(==========|  PASSED  |  SKIPPED |  FAILED  )\]|^\[  SKIPPED \]|this system makes' "$out.clean" | sed "s/^/win: $test: /"
  fi
done
exit $status
