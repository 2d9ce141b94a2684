#!/usr/bin/env bash
# The release's signing step (scripts/sign.sh) on the built program, with a
# throwaway code-signing certificate made here: the signed file verifies
# against that certificate and not against another one, its signature's
# description names the program and its page, and removing the signature
# gives back the unsigned program byte for byte apart from the CheckSum field.
# Usage: check-signing.sh <source folder> <program.exe> <work folder>
set -uo pipefail
source=$1 program=$2 work=$3
fail=0
say() { echo "signing: $*"; }
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

# cert <name> <key password>: a self-signed certificate for code signing,
# valid for a day, its key encrypted.
cert() {
  openssl req -x509 -newkey rsa:2048 -sha256 -days 1 -subj "/CN=VESKFlash throwaway $1" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$1.key" -out "$1.pem" -passout "pass:$2" >/dev/null 2>&1
}
cert signer 'throwaway pass' && cert other 'other pass' || { say "openssl could not make the certificates"; exit 1; }

cp "$program" unsigned.exe
# The key's password from a file, as the README shows it (no password on
# any command line); the variable is checked to work too, and a wrong one
# to fail.
umask 077
printf 'throwaway pass\n' >signer.pass
if ! VESK_SIGN_CERT=signer.pem VESK_SIGN_KEY=signer.key VESK_SIGN_PASS_FILE=signer.pass \
     VESK_SIGN_URL=https://veskflash.invalid/releases \
     bash "$source/scripts/sign.sh" unsigned.exe signed.exe; then
  say "scripts/sign.sh failed"; exit 1
fi
if VESK_SIGN_CERT=signer.pem VESK_SIGN_KEY=signer.key VESK_SIGN_PASS='throwaway pass' \
     VESK_SIGN_URL=https://veskflash.invalid/releases \
     bash "$source/scripts/sign.sh" unsigned.exe by-variable.exe >/dev/null 2>&1 && [ -s by-variable.exe ]; then
  say "the password given in VESK_SIGN_PASS: signed"
else
  say "scripts/sign.sh failed with the password in VESK_SIGN_PASS"; fail=1
fi
printf 'other pass\n' >wrong.pass
if VESK_SIGN_CERT=signer.pem VESK_SIGN_KEY=signer.key VESK_SIGN_PASS_FILE=wrong.pass \
     VESK_SIGN_URL=https://veskflash.invalid/releases \
     bash "$source/scripts/sign.sh" unsigned.exe wrong.exe >/dev/null 2>&1 || [ -e wrong.exe ]; then
  say "a wrong password in the file still signed"; fail=1
else
  say "a wrong password in the file: refused"
fi

if osslsigncode verify -CAfile signer.pem -in signed.exe >verify.txt 2>&1; then
  say "osslsigncode verify against the signing certificate: ok"
else
  say "osslsigncode verify against the signing certificate failed:"; cat verify.txt; fail=1
fi
grep -q '^Message digest algorithm *: SHA256' verify.txt || { say "the digest is not SHA-256"; fail=1; }
grep -q 'Text description: VESKFlash$' verify.txt || { say "the description does not name VESKFlash"; fail=1; }
grep -q 'URL description: https://veskflash.invalid/releases$' verify.txt ||
  { say "the description does not carry the page's URL"; fail=1; }
if osslsigncode verify -CAfile other.pem -in signed.exe >/dev/null 2>&1; then
  say "the signed file also verifies against a certificate that did not sign it"; fail=1
else
  say "osslsigncode verify against another certificate: refused"
fi

# The round trip, checked here on its own: only the 4 bytes of CheckSum
# (PE header + 88) may differ.
osslsigncode remove-signature -in signed.exe -out removed.exe >/dev/null 2>&1 ||
  { say "osslsigncode remove-signature failed"; exit 1; }
pe=$(od -An -tu4 -j 60 -N 4 unsigned.exe | tr -d ' ')
sizes="$(stat -c %s unsigned.exe) $(stat -c %s removed.exe)"
differ=$({ cmp -l unsigned.exe removed.exe || true; } | awk -v a=$((pe + 89)) -v b=$((pe + 92)) '$1 < a || $1 > b' | wc -l)
if [ "${sizes% *}" = "${sizes#* }" ] && [ "$differ" = 0 ]; then
  say "remove-signature gives back the unsigned program ($(stat -c %s removed.exe) bytes; CheckSum aside)"
else
  say "remove-signature does not give back the unsigned program: sizes $sizes, $differ other bytes differ"; fail=1
fi

[ $fail = 0 ] && rm -rf "$work"
exit $fail
