#!/usr/bin/env bash
# Builds the Debian package from a configured build folder with CPack, installs
# it with apt, checks the installed files and starts the installed player under
# a virtual display, then removes the package again, whatever happened.
#
#   packaging/test-package.sh [build folder]      (default: build; needs root)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
NAME=veldra-player

say() { printf '[package] %s\n' "$*" >&2; }
fail() { say "FAILED: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "installing a package needs root"
# The test removes the package afterwards; it must not take away one the
# machine already had.
if dpkg-query -W -f='${Status}' "$NAME" 2>/dev/null | grep -q 'install ok installed'; then
  fail "$NAME is already installed on this machine; remove it first (apt-get remove $NAME)"
fi

rm -rf "$BUILD/package"
cpack --config "$BUILD/CPackConfig.cmake" -B "$BUILD/package" >/dev/null
deb="$(ls "$BUILD"/package/${NAME}_*.deb)"
say "built $(basename "$deb")"
dpkg-deb --field "$deb" Package Version Depends >&2

cleanup() {
  if dpkg-query -W -f='${Status}' "$NAME" 2>/dev/null | grep -q 'install ok'; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$NAME" >/dev/null || say "could not remove $NAME"
  fi
  [ -e "/usr/bin/$NAME" ] && say "left behind: /usr/bin/$NAME"
  [ -e "/usr/lib/$NAME" ] && say "left behind: /usr/lib/$NAME"
  return 0
}
trap cleanup EXIT

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
say "installed"

exe=/usr/lib/$NAME/$NAME
[ -x "$exe" ] || fail "no executable at $exe"
[ "$(readlink -f /usr/bin/$NAME)" = "$exe" ] || fail "/usr/bin/$NAME does not lead to $exe"
[ "$(readlink -f /usr/lib/$NAME/mpv/mpv)" = "$(readlink -f "$(command -v mpv)")" ] || fail "mpv/mpv is not the system's mpv"
[ -f /usr/lib/$NAME/mpv/portable_config/input-live.conf ] || fail "no mpv/portable_config/input-live.conf"
grep -q '^Exec=veldra-player$' /usr/share/applications/app.veldra.player.desktop || fail "no desktop entry"
[ -f /usr/share/icons/hicolor/scalable/apps/app.veldra.player.svg ] || fail "no scalable icon"
[ -f /usr/share/icons/hicolor/256x256/apps/app.veldra.player.png ] || fail "no 256-pixel icon"
veldra-service --help >/dev/null 2>&1 || [ $? -eq 2 ] || fail "veldra-service does not run"
say "installed files in place"

cd "$ROOT"
QTWEBENGINE_DISABLE_SANDBOX=1 npx tsx packaging/check-installed.ts "/usr/bin/$NAME" || fail "the installed player did not come up"
say "passed"
