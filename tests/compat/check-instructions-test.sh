#!/usr/bin/env bash
# The instruction check must be able to fail: an object built for the
# Pentium Pro is refused with the name of its function, the same source
# built for the i486 passes.
# Usage: check-instructions-test.sh <c++ compiler> <objdump> <work folder>
set -uo pipefail
cxx=$1 objdump=$2 work=$3
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$work"
fail=0
for arch in i686 i486; do
  "$cxx" -O2 -march=$arch -c "$here/i686-sample.cpp" -o "$work/sample-$arch.o" ||
    { echo "cannot compile the sample for $arch"; exit 1; }
done

out=$(bash "$here/check-instructions.sh" "$objdump" "$work/sample-i686.o")
status=$?
echo "$out"
if [ $status -eq 0 ]; then echo "FAIL: the i686 object passed the check"; fail=1; fi
grep -q 'LargerOfTwo: cmov' <<<"$out" || { echo "FAIL: the conditional move in LargerOfTwo was not named"; fail=1; }

out=$(bash "$here/check-instructions.sh" "$objdump" "$work/sample-i486.o")
status=$?
echo "$out"
if [ $status -ne 0 ]; then echo "FAIL: the i486 object was refused"; fail=1; fi
exit $fail
