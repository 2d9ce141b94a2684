#!/usr/bin/env bash
# Two builds of the same sources in two folders give the same program, byte
# for byte: builds the program a second time in a fresh folder (only the
# program's own target) and compares the SHA-256 of the two.
# Usage: check-rebuild.sh <source folder> <toolchain file> <program.exe> <work folder>
set -uo pipefail
source=$1 toolchain=$2 program=$3 work=$4
rm -rf "$work"
if ! cmake -S "$source" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" >"$work.log" 2>&1 ||
   ! cmake --build "$work" -j 2 --target "$(basename "$program" .exe)" >>"$work.log" 2>&1; then
  echo "rebuild: the second build failed:"; tail -20 "$work.log"; exit 1
fi
rebuilt="$work/src/$(basename "$program")"
first=$(sha256sum <"$program" | cut -d' ' -f1)
second=$(sha256sum <"$rebuilt" | cut -d' ' -f1)
echo "rebuild: $program"
echo "         $first"
echo "rebuild: $rebuilt"
echo "         $second"
if [ "$first" != "$second" ]; then
  echo "rebuild: the two builds differ:"
  cmp -l "$program" "$rebuilt" | head -20
  exit 1
fi
rm -rf "$work" "$work.log"
echo "rebuild: the same bytes"
