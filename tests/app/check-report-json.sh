#!/usr/bin/env bash
# The JSON text of the report, as the app tests build it (a product name
# holding a quote, a backslash, control bytes, DEL, a NUL and a byte above
# 0x7F), read back by the host's own JSON parser: it must parse, and every
# string must come back as the bytes that went in.
# Usage: check-report-json.sh <wine> <app_tests.exe> <work folder>
set -euo pipefail
wine=$1 tests=$2 work=$3
rm -rf "$work" && mkdir -p "$work" && cd "$work"
VESK_JSON_OUT=report.json "$wine" "$tests" -tc='*JSON report*' </dev/null >run.log 2>&1 || {
  cat run.log; echo "FAIL: the app tests did not pass"; exit 1; }
[ -f report.json ] || { echo "FAIL: no report.json written"; exit 1; }
[ ! -e report.json.tmp ] || { echo "FAIL: the temporary file was left behind"; exit 1; }
python3 - report.json <<'PY'
import json, sys
with open(sys.argv[1], 'rb') as f:
    raw = f.read()
raw.decode('ascii')  # the escaping keeps the document plain ASCII
doc = json.loads(raw)
expected = {
    "program": "VESKFlash",
    "exit_code": 3010,
    "restart_required": True,
    "restart_started": False,
    "last_line": None,
    "drives": [{"product": 'P"Q\\R\x01S\xe9T\x7fU\x00V   ', "code": -87}, []],
    "empty": {},
}
if doc != expected:
    print("FAIL: parsed", repr(doc), "expected", repr(expected))
    sys.exit(1)
print("ok: report.json parses and gives back every byte:", repr(doc["drives"][0]["product"]))
PY
