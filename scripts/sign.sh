#!/usr/bin/env bash
# Signs a copy of the program with Authenticode (osslsigncode, SHA-256) and
# checks the result: the signature verifies against the given certificate
# chain (and the system's trusted roots), it was made with the chain's
# first certificate, and the signature is all that was added (removing it
# gives back the unsigned bytes, apart from the header's CheckSum field).
#
# Usage: sign.sh <unsigned.exe> <signed.exe>
#   VESK_SIGN_CERT       PEM certificate chain, the signing certificate first
#   VESK_SIGN_KEY        PEM private key of the signing certificate
#   VESK_SIGN_URL        the web page the release is published on; shown in
#                        the signature's description with the program's name
#   VESK_SIGN_PASS_FILE  a file whose first line is the key's password
#                        (optional; keeps the password out of the shell's
#                        history and of the environment)
#   VESK_SIGN_PASS       password of the key (optional; set it with
#                        `read -rs`, never on a command line, or it stays in
#                        the shell's history)
#                        Either is passed to osslsigncode on standard input,
#                        never on a command line.
#   VESK_SIGN_TIMESTAMP  RFC 3161 time-stamp server URL (optional): the
#                        signature then stays valid after the certificate
#                        expires
set -euo pipefail
in=$1 out=$2
say() { echo "sign: $*"; }
fail() { echo "sign: $*" >&2; exit 1; }

: "${VESK_SIGN_CERT:?}" "${VESK_SIGN_KEY:?}"
[ -n "${VESK_SIGN_URL:-}" ] ||
  fail "VESK_SIGN_URL must name the page the release is published on (it goes into the signature)"
[ -r "$VESK_SIGN_CERT" ] || fail "cannot read the certificate chain $VESK_SIGN_CERT"
[ -r "$VESK_SIGN_KEY" ] || fail "cannot read the key $VESK_SIGN_KEY"
command -v osslsigncode >/dev/null || fail "osslsigncode is not installed (scripts/setup.sh installs it)"
pass=${VESK_SIGN_PASS:-}
if [ -n "${VESK_SIGN_PASS_FILE:-}" ]; then
  [ -z "$pass" ] || fail "give the key's password by VESK_SIGN_PASS_FILE or VESK_SIGN_PASS, not both"
  [ -r "$VESK_SIGN_PASS_FILE" ] || fail "cannot read the password file $VESK_SIGN_PASS_FILE"
  IFS= read -r pass <"$VESK_SIGN_PASS_FILE" || [ -n "$pass" ] ||
    fail "the password file $VESK_SIGN_PASS_FILE is empty"
  pass=${pass%$'\r'}
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

args=(sign -certs "$VESK_SIGN_CERT" -key "$VESK_SIGN_KEY" -h sha256
      -n VESKFlash -i "$VESK_SIGN_URL")
[ -z "${VESK_SIGN_TIMESTAMP:-}" ] || args+=(-ts "$VESK_SIGN_TIMESTAMP")
rm -f "$out"
if [ -n "$pass" ]; then
  printf '%s' "$pass" | osslsigncode "${args[@]}" -readpass - -in "$in" -out "$out" >"$work/log" 2>&1
else
  osslsigncode "${args[@]}" -in "$in" -out "$out" </dev/null >"$work/log" 2>&1
fi || { cat "$work/log" >&2; rm -f "$out"; fail "signing failed"; }

# Trusted for the check: the system's roots and the given chain (a chain
# ending in a root of its own, such as a test certificate, verifies too).
bundle=$work/trusted.pem
{ cat /etc/ssl/certs/ca-certificates.crt 2>/dev/null || true; cat "$VESK_SIGN_CERT"; } >"$bundle"
leaf=$(openssl x509 -in "$VESK_SIGN_CERT" -outform DER | sha256sum | cut -d' ' -f1)
if ! osslsigncode verify -in "$out" -CAfile "$bundle" -require-leaf-hash "sha256:$leaf" \
       >"$work/verify" 2>&1; then
  cat "$work/verify" >&2
  rm -f "$out"
  fail "the signed file does not verify"
fi
subject=$(openssl x509 -in "$VESK_SIGN_CERT" -noout -subject -nameopt oneline | sed 's/^subject= *//')
say "signed by $subject (SHA-256$([ -n "${VESK_SIGN_TIMESTAMP:-}" ] && echo ", time-stamped"))"
say "osslsigncode verify: $(grep -E '^Signature verification:' "$work/verify" | sed 's/^Signature verification: *//')"

# Removing the signature gives back the unsigned program; only the
# header's CheckSum (the 4 bytes at the PE header + 88) may differ.
osslsigncode remove-signature -in "$out" -out "$work/removed.exe" >/dev/null 2>&1 ||
  { rm -f "$out"; fail "osslsigncode remove-signature failed"; }
pe=$(od -An -tu4 -j 60 -N 4 "$in" | tr -d ' ')
first=$((pe + 89)) last=$((pe + 92))   # cmp counts bytes from 1
same=yes
[ "$(stat -c %s "$in")" = "$(stat -c %s "$work/removed.exe")" ] || same=no
if [ $same = yes ]; then
  { cmp -l "$in" "$work/removed.exe" || true; } |
    awk -v a=$first -v b=$last '$1 < a || $1 > b { bad = 1 } END { exit bad }' || same=no
fi
if [ $same != yes ]; then
  rm -f "$out"
  fail "the signed file without its signature differs from the unsigned program"
fi
say "without its signature it is the unsigned program (apart from the CheckSum field)"
