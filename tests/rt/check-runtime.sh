#!/usr/bin/env bash
# Runs rt-probe.exe (the program's own start-up code and heap) under Wine
# and holds its report and exit code against what they must be: among them,
# that the DLL search is restricted before the first static object exists.
# Usage: check-runtime.sh <wine> <rt-probe.exe>
set -uo pipefail
wine=$1 probe=$2
fail=0

# run EXPECTED-CODE EXPECTED-OUTPUT [VAR=VALUE]
run() {
  local code=$1 expected=$2 output status
  shift 2
  output=$(env "$@" "$wine" "$probe" </dev/null 2>/dev/null | tr -d '\r'; exit "${PIPESTATUS[0]}")
  status=$?
  if [ "$output" != "$expected" ] || [ "$status" != "$code" ]; then
    echo "FAIL ($*): exit code $status (expected $code), output:"
    diff <(echo "$expected") <(echo "$output")
    fail=1
  else
    echo "ok ($*): exit code $status"
    sed 's/^/  /' <<<"$output"
  fi
}

run 0 'before the static objects: looked up SetDefaultDllDirectories, SetDefaultDllDirectories(800) = 1
built first
built second
WinMain
allocated 7 through the Os table: 1
box "rt-probe": Out of memory
destroyed second
destroyed first' VESK_PROBE_NOTHING=1

run 5 'before the static objects: looked up SetDefaultDllDirectories, SetDefaultDllDirectories(800) = 1
built first
built second
WinMain
allocated 7 through the Os table: 1
destroyed second
destroyed first' VESK_PROBE_RETURN=5

# Where kernel32 lacks SetDefaultDllDirectories (XP SP1 to 7 without the
# update) the current folder leaves the search; where it lacks both
# (98, NT 4.0) nothing is called.
run 5 'before the static objects: looked up SetDefaultDllDirectories (missing), looked up SetDllDirectoryA, SetDllDirectoryA("") = 1
built first
built second
WinMain
allocated 7 through the Os table: 1
destroyed second
destroyed first' VESK_PROBE_RETURN=5 VESK_PROBE_KERNEL=xp

run 5 'before the static objects: looked up SetDefaultDllDirectories (missing), looked up SetDllDirectoryA (missing)
built first
built second
WinMain
allocated 7 through the Os table: 1
destroyed second
destroyed first' VESK_PROBE_RETURN=5 VESK_PROBE_KERNEL=old
exit $fail
