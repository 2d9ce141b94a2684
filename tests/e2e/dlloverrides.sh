#!/usr/bin/env bash
# Runs a command with more DLL overrides for Wine: WINEDLLOVERRIDES gets the
# given entries added, and win98.sh, which sets its own, adds them through
# VESK_EXTRA_DLLOVERRIDES. A Wine process hands its children the overrides
# it was started with, so they are set here, outside the test program.
#   comctl32,wnaspi32=n,b   the planted DLLs (Road.h): those names load the
#                           first file found along the search path, native
#                           before Wine's own, as Windows' loader treats
#                           names outside its KnownDLLs list (the program's
#                           own folder first)
#   comctl32=d              a system without the common controls
# Usage: dlloverrides.sh <entries> <command> [arguments...]
export VESK_EXTRA_DLLOVERRIDES=$1
shift
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}$VESK_EXTRA_DLLOVERRIDES"
exec "$@"
