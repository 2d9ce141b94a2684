#!/usr/bin/env bash
# Sets up what is missing, builds the product and every test, and runs the
# tests. Usage: scripts/test.sh [ctest arguments...]
#
# Two build folders:
#   build/      the 32-bit product (VESKFlash.exe, the demo program, the
#               simulated wnaspi32.dll) and every test program, compiled for
#               the 32-bit target, where the record layouts are checked at
#               compile time; the host tests (image tool, import list) run here.
#   build/x64/  the same sources as 64-bit Windows programs; every Windows
#               test runs here under 64-bit Wine, which runs natively on any
#               x86-64 Linux kernel.
#
# Where this machine executes 32-bit programs natively, every Windows test
# also runs on the 32-bit build, the program as shipped, under 32-bit Wine
# in a pure 32-bit prefix. Elsewhere one line says they were skipped.
#   VESK_RUN32_TESTS=0  never run them
#   VESK_RUN32_TESTS=1  always run them (through qemu where the kernel
#                       cannot: minutes per program start)
#   VESK_SKIP_X64=1     build and run only the 32-bit build (quicker while
#                       working on one change; CI runs both)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${VESK_BUILD:-$ROOT/build}"

bash "$ROOT/scripts/setup.sh"
. "$ROOT/scripts/native32.sh"

run32=OFF
skipped=
case "${VESK_RUN32_TESTS:-}" in
  0|off|OFF|no) skipped="VESK_RUN32_TESTS=0" ;;
  '') if vesk_native32; then run32=ON
      else skipped="this machine does not execute 32-bit programs natively (VESK_RUN32_TESTS=1 runs them under emulation)"
      fi ;;
  *) run32=ON ;;
esac
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DVESK_RUN32_TESTS=$run32 \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$BUILD" -j 2
skip_x64=
case "${VESK_SKIP_X64:-}" in ''|0|off|OFF|no) ;; *) skip_x64=1 ;; esac
if [ -z "$skip_x64" ]; then
  cmake -S "$ROOT" -B "$BUILD/x64" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-x86_64.cmake" >/dev/null
  cmake --build "$BUILD/x64" -j 2
fi

. "$ROOT/scripts/wine-env.sh"
trap vesk_stop EXIT
vesk_start_display

status=0
if [ "$run32" = ON ]; then
  echo "test.sh: the 32-bit build's tests, Windows tests under 32-bit Wine ($BUILD)"
  (VESK_ARCH=32; . "$ROOT/scripts/wine-env.sh"
   trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
   vesk_start_wine || exit 1
   cd "$BUILD" && ctest --output-on-failure "$@") || status=1
else
  echo "test.sh: the 32-bit build's host checks ($BUILD)"
  (cd "$BUILD" && ctest --output-on-failure "$@") || status=1
fi
if [ -z "$skip_x64" ]; then
  echo "test.sh: the 64-bit build's Windows tests under 64-bit Wine ($BUILD/x64)"
  vesk_start_wine || exit 1
  (cd "$BUILD/x64" && ctest --output-on-failure "$@") || status=1
else
  echo "test.sh: the 64-bit build skipped (VESK_SKIP_X64)"
fi
if [ -n "$skipped" ]; then
  echo "test.sh: 32-bit Windows tests skipped: $skipped"
fi
exit $status
