#!/usr/bin/env bash
# Ends a linked program on an 8-byte boundary. An Authenticode signature is
# appended at the next 8-byte boundary, so a program whose length is not a
# multiple of 8 would gain padding when it is signed and keep it when the
# signature is removed again. Padded here, the signed release minus its
# signature is the unsigned build byte for byte.
#
# The bytes added are zeros after the last byte the loader or the tools read
# (the symbol table), so they change nothing but the file's length, and the
# PE header's CheckSum (the 16-bit word sum plus the file length) grows by
# exactly their number; it is kept correct. A CheckSum of 0 (none) stays 0.
# Usage: pad-image.sh <program.exe>
set -euo pipefail
exe=$1
size=$(stat -c %s "$exe")
pad=$(( (8 - size % 8) % 8 ))
[ "$pad" -gt 0 ] || exit 0

u32() { od -An -tu4 -j "$1" -N 4 "$exe" | tr -d ' '; }
pe=$(u32 60)
at=$((pe + 88))   # CheckSum: signature (4), file header (20), 64 bytes into the optional header
sum=$(u32 "$at")
truncate -s "$((size + pad))" "$exe"
if [ "$sum" -ne 0 ]; then
  sum=$((sum + pad))
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((sum & 255)) $((sum >> 8 & 255)) \
                                          $((sum >> 16 & 255)) $((sum >> 24 & 255)))" |
    dd of="$exe" bs=1 seek="$at" conv=notrunc status=none
fi
