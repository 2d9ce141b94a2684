#!/usr/bin/env bash
# Runs a Windows program in a Wine prefix whose drive D: is a CD-ROM drive
# simulated below Wine: the prefix's device link for D: names a plain file
# (the node), the registry makes D: a CD-ROM drive, and the simulated
# drive's library (sim/sgio/) is preloaded into the program's processes, so
# that the SG_IO requests Wine's ntdll sends for D: reach it. The prefix is
# made on first use: a copy of the prefix in WINEPREFIX (the test prefix,
# already booted), or a new one.
#
# Wine gives a child process the Linux environment of the process that
# started it, not what was set through Windows, so the drive's settings
# come from here: VESK_SG_NODE (the node's path; a test writes it into its
# scenario as [drive D] node) and VESK_SG_SCENARIO (the file the library
# reads its scenario from, written by the test before it starts the
# program). Wine's debug output (standard error of every process of the
# test) goes to VESK_SG_WINE_DEBUG, where a test counts the requests Wine
# took; what is not a trace line is shown again when the test has ended.
#
# Usage: sgio.sh <wine> <prefix> <library.so> <program.exe> [arguments...]
set -euo pipefail
wine=$1 prefix=$2 library=$3
shift 3

if [ ! -f "$prefix/.vesksgio-ready" ]; then
  rm -rf "$prefix"
  source=${WINEPREFIX:-$HOME/.wine}
  if [ -f "$source/system.reg" ]; then
    cp -a "$source" "$prefix"
    rm -f "$prefix/.vesk-ready" "$prefix/.vesk98-ready"
  else
    WINEPREFIX=$prefix "$wine" wineboot -i >/dev/null 2>&1 || true
  fi
  WINEPREFIX=$prefix "$wine" reg add 'HKLM\Software\Wine\Drives' /v d: /d cdrom /f >/dev/null 2>&1
  WINEPREFIX=$prefix wineserver -w
  touch "$prefix/.vesksgio-ready"
fi

# D: is the folder a disc would be mounted on, and its device the node.
mkdir -p "$prefix/vesk-cdrom"
node=$prefix/vesk-drive-d
: >"$node"
ln -sfn "$prefix/vesk-cdrom" "$prefix/dosdevices/d:"
ln -sfn "$node" "$prefix/dosdevices/d::"

export WINEPREFIX=$prefix
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# The server and Wine's own services of this prefix start without the
# library: only the test's processes carry it. They end with the test.
"$wine" wineboot >/dev/null 2>&1 </dev/null || true
export VESK_SG_NODE=$node
export VESK_SG_SCENARIO=$prefix/vesk-scenario.txt
export VESK_SG_WINE_DEBUG=$prefix/wine-debug.txt
: >"$VESK_SG_WINE_DEBUG"
# Debian's wine is a shell script that starts the 32-bit loader: the
# library goes to the loader itself, not to the 64-bit shell before it
# (whose ld.so would say it cannot preload a 32-bit library).
loader=$wine
if ! file -L "$wine" | grep -q ELF && [ -x /usr/lib/wine/wine ]; then
  loader=/usr/lib/wine/wine
fi
status=0
LD_PRELOAD=$library${LD_PRELOAD:+ $LD_PRELOAD} "$loader" "$@" 2>>"$VESK_SG_WINE_DEBUG" || status=$?
wineserver -k >/dev/null 2>&1 || true
grep -v ':trace:' "$VESK_SG_WINE_DEBUG" >&2 || true
exit $status
