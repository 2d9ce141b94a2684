#!/usr/bin/env bash
# Builds the release program from a clean build folder, checks it, and
# writes dist/VESKFlash-<version>.exe and dist/SHA256SUMS.
#
# The checks: the imports (only functions Windows 98 and NT 4.0 both have,
# only from DLLs Windows maps itself), the protections the PE header asks
# for, the instructions (nothing newer than the i486), the version
# resource (the project version; printed as Properties > Details shows it),
# and the two firmware slots the program carries (extracted from the
# program itself, verified, and compared with firmware/slot0.bin and
# slot1.bin). Two runs of the same commit, from any two folders, give the
# same bytes and so the same checksum.
#
# With a certificate the released copy is signed with Authenticode
# (scripts/sign.sh: SHA-256, the program's name and page in the signature's
# description), verified, and checked to be the unsigned build plus its
# signature; SHA256SUMS then lists the signed file. Without one the release
# is unsigned, as the script says.
#
# Usage: scripts/release.sh
#   VESK_RELEASE_BUILD   build folder (default: build/release; emptied first)
#   VESK_SIGN_CERT       PEM certificate chain to sign with (the signing
#                        certificate first); unset: an unsigned release
#   VESK_SIGN_KEY        its PEM private key
#   VESK_SIGN_PASS_FILE  a file whose first line is the key's password
#                        (optional), or
#   VESK_SIGN_PASS       the key's password (optional; set it with
#                        `read -rs`, never typed on a command line, which
#                        the shell's history keeps)
#   VESK_SIGN_URL        the page the release is published on (needed to sign)
#   VESK_SIGN_TIMESTAMP  an RFC 3161 time-stamp server URL (optional)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${VESK_RELEASE_BUILD:-$ROOT/build/release}"
DIST="$ROOT/dist"
OBJDUMP=i686-w64-mingw32-objdump

bash "$ROOT/scripts/setup.sh" >/dev/null

# Signing is asked for: everything it needs is there before the build.
sign=
if [ -n "${VESK_SIGN_CERT:-}${VESK_SIGN_KEY:-}" ]; then
  [ -n "${VESK_SIGN_CERT:-}" ] && [ -n "${VESK_SIGN_KEY:-}" ] ||
    { echo "release: signing needs both VESK_SIGN_CERT and VESK_SIGN_KEY" >&2; exit 1; }
  [ -n "${VESK_SIGN_URL:-}" ] ||
    { echo "release: signing needs VESK_SIGN_URL, the page the release is published on" >&2; exit 1; }
  [ -z "${VESK_SIGN_PASS_FILE:-}" ] || [ -r "$VESK_SIGN_PASS_FILE" ] ||
    { echo "release: cannot read the password file $VESK_SIGN_PASS_FILE" >&2; exit 1; }
  sign=1
fi

rm -rf "$BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$BUILD" -j 2 --target VESKFlash fwimage >/dev/null
EXE="$BUILD/src/VESKFlash.exe"
FWIMAGE="$BUILD/host/fwimage"
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
[ -n "$VERSION" ] || { echo "release: no project version in $BUILD/CMakeCache.txt" >&2; exit 1; }

echo "release: VESKFlash $VERSION, built in $BUILD"
bash "$ROOT/tests/compat/check-imports.sh" "$OBJDUMP" "$EXE" "$ROOT/tests/compat/imports-allowed.txt" |
  sed 's/^/release: /'
bash "$ROOT/tests/compat/check-instructions.sh" "$OBJDUMP" "$EXE" | sed 's/^/release: /'
bash "$ROOT/tests/compat/check-pe-flags.sh" "$OBJDUMP" "$EXE" | sed 's/^/release: /'

details=$("$FWIMAGE" version "$EXE")
for line in "File version        $VERSION.0" "Product version     $VERSION" \
            "Product name        VESKFlash" "Original filename   VESKFlash.exe"; do
  grep -qF "  $line" <<<"$details" ||
    { echo "release: the version resource lacks \"$line\"" >&2; echo "$details" >&2; exit 1; }
done
echo "$details" | sed 's/^/release: /'

slots="$BUILD/embedded-slot"
"$FWIMAGE" extract --out-prefix "$slots" "$EXE" | sed 's/^/release: /'
"$FWIMAGE" verify "${slots}0.bin" "${slots}1.bin" | sed 's/^/release: /'
for k in 0 1; do
  cmp -s "${slots}$k.bin" "$ROOT/firmware/slot$k.bin" ||
    { echo "release: the program's slot $k differs from firmware/slot$k.bin" >&2; exit 1; }
done
echo "release: the carried slots are firmware/slot0.bin and firmware/slot1.bin"

mkdir -p "$DIST"
NAME="VESKFlash-$VERSION.exe"
rm -f "$DIST/$NAME" "$DIST/SHA256SUMS"
if [ -n "$sign" ]; then
  bash "$ROOT/scripts/sign.sh" "$EXE" "$DIST/$NAME" | sed 's/^/release: /'
else
  echo "release: UNSIGNED: no certificate given (VESK_SIGN_CERT, VESK_SIGN_KEY); the file is the unsigned build"
  cp "$EXE" "$DIST/$NAME"
fi
(cd "$DIST" && sha256sum "$NAME" >SHA256SUMS && sha256sum --quiet -c SHA256SUMS)
echo "release: $DIST/$NAME ($(stat -c %s "$DIST/$NAME") bytes)"
echo "release: SHA-256 $(cut -d' ' -f1 "$DIST/SHA256SUMS")  (dist/SHA256SUMS)"
