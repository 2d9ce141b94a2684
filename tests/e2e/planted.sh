#!/usr/bin/env bash
# Runs a command with the names of the planted DLLs (tests/e2e/Road.h)
# loading the first file of that name found along the search path, native
# before Wine's own: as Windows' loader treats names outside its KnownDLLs
# list, the program's own folder first. A Wine process hands its children
# the WINEDLLOVERRIDES it was started with, so the variable is set here,
# outside the test program (win98.sh adds VESK_EXTRA_DLLOVERRIDES to its own).
# Usage: planted.sh <command> [arguments...]
export VESK_EXTRA_DLLOVERRIDES="comctl32,wnaspi32=n,b"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}$VESK_EXTRA_DLLOVERRIDES"
exec "$@"
