#!/usr/bin/env bash
# Runs a Windows program on a screen of a given pixel density and size: a
# copy of the test prefix whose LogPixels (HKCU\Control Panel\Desktop, the
# value Wine's display settings write and Windows' "large fonts" set) is
# the density, with its own wineserver, on a virtual screen (Xvfb) of its
# own of the given size. The prefix is made on first use from the prefix in
# WINEPREFIX (the test prefix, already booted).
#
# Usage: screen.sh <wine> <prefix> <dpi> <width>x<height> <program.exe> [arguments...]
set -euo pipefail
wine=$1 prefix=$2 dpi=$3 size=$4
shift 4

if [ "$(cat "$prefix/.vesk-dpi" 2>/dev/null)" != "$dpi" ]; then
  rm -rf "$prefix"
  source=${WINEPREFIX:-$HOME/.wine}
  if [ -f "$source/system.reg" ]; then
    cp -a "$source" "$prefix"
    rm -f "$prefix/.vesk-ready"
  else
    WINEPREFIX=$prefix "$wine" wineboot -i >/dev/null 2>&1 || true
  fi
  WINEPREFIX=$prefix "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
    /d "$dpi" /f >/dev/null 2>&1 </dev/null
  WINEPREFIX=$prefix wineserver -w
  echo "$dpi" >"$prefix/.vesk-dpi"
fi

# A display number of its own: Xvfb picks a free one and writes it out.
number=$(mktemp)
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$number" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 50); do [ -s "$number" ] && break; sleep 0.1; done
n=$(tr -dc 0-9 <"$number")
rm -f "$number"
[ -n "$n" ] || { echo "screen.sh: the virtual screen did not start" >&2; kill "$xvfb" 2>/dev/null; exit 1; }
export DISPLAY=":$n" WINEPREFIX=$prefix
finish() {
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
}
trap finish EXIT
echo "screen.sh: $dpi dpi, ${size} pixels (display $DISPLAY, prefix $prefix)"
set +e
"$wine" "$@" </dev/null
status=$?
set -e
exit $status
