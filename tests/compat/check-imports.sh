#!/usr/bin/env bash
# Holds the program's imports against the functions that both Windows 98
# and Windows NT 4.0 provide, and checks the rest of what lets one static
# executable start on both families and safely from any folder: a 32-bit GUI
# image with subsystem version 4.0, imports only from the DLLs that Windows
# maps from its KnownDLLs list (dlls-allowed.txt says which and why), and a
# manifest asking for administrator rights in the form Windows XP accepts.
# Usage: check-imports.sh <objdump> <program.exe> <allowed-list> [<allowed-dlls>]
#   <allowed-dlls> defaults to dlls-allowed.txt beside this script.
set -uo pipefail
objdump=$1 exe=$2 allowed=$3
allowed_dlls=${4:-$(dirname "$0")/dlls-allowed.txt}
fail=0
say() { echo "imports: $*"; }

headers=$("$objdump" -p "$exe") || { say "cannot read $exe"; exit 1; }

grep -q 'file format pei-i386' <<<"$headers" || { say "not a 32-bit (PE32, i386) image"; fail=1; }
grep -qE '^Subsystem[[:space:]]+00000002' <<<"$headers" || { say "not a GUI subsystem image"; fail=1; }
grep -qE '^MajorSubsystemVersion[[:space:]]+4$' <<<"$headers" &&
  grep -qE '^MinorSubsystemVersion[[:space:]]+0$' <<<"$headers" ||
  { say "subsystem version is not 4.0"; fail=1; }

# DLL!Function for every imported function.
imports=$(awk '/DLL Name:/ { dll = toupper($3) }
               /^\t[0-9a-f]+\t +[0-9]+ +[^ ]+$/ { print dll "!" $3 }' <<<"$headers" | sort -u)
[ -n "$imports" ] || { say "found no imports at all (objdump output not understood)"; exit 1; }

known=$(grep -vE '^[[:space:]]*(#|$)' "$allowed" | sed 's/[[:space:]]*#.*//' | sort -u)
unknown=$(comm -23 <(echo "$imports") <(echo "$known"))
if [ -n "$unknown" ]; then
  say "imported but not known to exist on both Windows 98 and NT 4.0:"
  sed 's/^/  /' <<<"$unknown"
  fail=1
fi

# Only DLLs that Windows maps itself (the C++ runtime is linked in
# statically; every other library is loaded by its full path at run time).
known_dlls=$(grep -vE '^[[:space:]]*(#|$)' "$allowed_dlls" | tr '[:lower:]' '[:upper:]' | sort -u)
[ -n "$known_dlls" ] || { say "no DLLs listed in $allowed_dlls"; exit 1; }
dlls=$(awk '/DLL Name:/ { print toupper($3) }' <<<"$headers" | sort -u)
for d in $dlls; do
  grep -qxF "$d" <<<"$known_dlls" ||
    { say "imports $d, which is not among the DLLs Windows maps itself ($(echo $known_dlls))"; fail=1; }
done

# The manifest: requireAdministrator, in the single asm.v3 namespace.
grep -aq 'requireAdministrator' "$exe" || { say "no requireAdministrator in the manifest"; fail=1; }
grep -aq 'urn:schemas-microsoft-com:asm.v3' "$exe" || { say "manifest lacks the asm.v3 trustInfo namespace"; fail=1; }

n=$(wc -l <<<"$imports")
if [ $fail = 0 ]; then say "$n imported functions, all available on Windows 98 and NT 4.0, from $(echo $dlls)"; fi
exit $fail
