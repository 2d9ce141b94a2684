#!/usr/bin/env bash
# Holds the program's PE header to the protections it asks Windows for
# (DllCharacteristics): DYNAMIC_BASE with the relocations it needs,
# NX_COMPAT, NO_SEH and TERMINAL_SERVER_AWARE. Windows 98 and NT 4.0 do not
# read these flags; every later Windows does.
# Usage: check-pe-flags.sh <objdump> <program.exe>
set -uo pipefail
objdump=$1 exe=$2
fail=0
say() { echo "pe-flags: $*"; }

headers=$("$objdump" -p "$exe") || { say "cannot read $exe"; exit 1; }
dll=$(awk '$1 == "DllCharacteristics" { print $2; exit }' <<<"$headers")
file=$(awk '$1 == "Characteristics" { print $2; exit }' <<<"$headers")
[[ "$dll" =~ ^[0-9a-fA-F]{8}$ && "$file" =~ ^0x[0-9a-fA-F]+$ ]] ||
  { say "no DllCharacteristics or Characteristics in the header (objdump output not understood)"; exit 1; }
dll=$((16#$dll)) file=$((file))

for flag in DYNAMIC_BASE:0x0040 NX_COMPAT:0x0100 NO_SEH:0x0400 TERMINAL_SERVER_AWARE:0x8000; do
  name=${flag%%:*} bit=$((${flag#*:}))
  if (( dll & bit )); then say "$name"; else say "missing: $name"; fail=1; fi
done
# A movable image needs its base relocations: not stripped, and present.
if (( file & 0x0001 )); then say "relocations stripped: DYNAMIC_BASE cannot move the image"; fail=1; fi
grep -qE '^Entry 5 [0-9a-f]+ [0-9a-f]*[1-9a-f][0-9a-f]* Base Relocation Directory' <<<"$headers" ||
  { say "no base relocation directory: DYNAMIC_BASE cannot move the image"; fail=1; }
exit $fail
