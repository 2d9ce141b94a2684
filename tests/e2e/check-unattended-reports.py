#!/usr/bin/env python3
"""The reports of the unattended end-to-end runs, read by a real JSON parser.

Each folder work/unattended-*/ that holds an expect.json (written by the
run) must hold a report.json that is plain ASCII, parses strictly, and
holds every member expect.json names with the same value (objects: the
members named; arrays: the same length, element by element).
Usage: check-unattended-reports.py <work folder>
"""
import glob
import json
import os
import sys


def strict_constant(name):
    raise ValueError("not JSON: " + name)


def subset(expected, actual, path):
    if isinstance(expected, dict):
        if not isinstance(actual, dict):
            return [f"{path}: expected an object, found {actual!r}"]
        problems = []
        for key, value in expected.items():
            if key not in actual:
                problems.append(f"{path}.{key}: missing")
            else:
                problems += subset(value, actual[key], f"{path}.{key}")
        return problems
    if isinstance(expected, list):
        if not isinstance(actual, list) or len(actual) != len(expected):
            return [f"{path}: expected {len(expected)} elements, found {actual!r}"]
        problems = []
        for i, (e, a) in enumerate(zip(expected, actual)):
            problems += subset(e, a, f"{path}[{i}]")
        return problems
    if type(expected) is not type(actual) or expected != actual:
        return [f"{path}: expected {expected!r}, found {actual!r}"]
    return []


def main():
    work = sys.argv[1]
    folders = sorted(glob.glob(os.path.join(work, "unattended-*")))
    checked, failures = 0, []
    for folder in folders:
        expect_path = os.path.join(folder, "expect.json")
        if not os.path.exists(expect_path):
            continue
        name = os.path.basename(folder)
        report_path = os.path.join(folder, "report.json")
        if not os.path.exists(report_path):
            failures.append(f"{name}: no report.json")
            continue
        if os.path.exists(report_path + ".tmp"):
            failures.append(f"{name}: the temporary file was left behind")
        with open(expect_path, encoding="ascii") as f:
            expected = json.load(f)
        with open(report_path, "rb") as f:
            raw = f.read()
        try:
            report = json.loads(raw.decode("ascii"), parse_constant=strict_constant)
        except ValueError as e:
            failures.append(f"{name}: report.json does not parse: {e}")
            continue
        problems = subset(expected, report, name)
        failures += problems
        checked += 1
        if not problems:
            print(f"ok: {name}: exit_code {report['exit_code']} ({report['exit_name']})")
    for f in failures:
        print("FAIL:", f)
    if checked == 0:
        print("FAIL: no report to check under", work)
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
