#!/usr/bin/env python3
"""Prints the slowest tests of a ctest JUnit report and the run's totals."""
import argparse
import sys
import xml.etree.ElementTree as ET


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("report", help="the file ctest --output-junit wrote")
    ap.add_argument("--slowest", type=int, default=5)
    ap.add_argument("--build-seconds", type=int)
    ap.add_argument("--test-seconds", type=int)
    args = ap.parse_args()
    try:
        root = ET.parse(args.report).getroot()
    except (OSError, ET.ParseError) as e:
        sys.exit(f"test_times: cannot read {args.report}: {e}")
    cases = []
    for case in root.iter("testcase"):
        try:
            cases.append((float(case.get("time", "0")), case.get("name", "?")))
        except ValueError:
            continue
    cases.sort(reverse=True)
    print(f"\n== the {min(args.slowest, len(cases))} slowest of {len(cases)} tests")
    for seconds, name in cases[: args.slowest]:
        print(f"{seconds:9.1f} s  {name}")
    print(f"{sum(t for t, _ in cases):9.1f} s  all tests added up")
    if args.build_seconds is not None:
        print(f"{args.build_seconds:9d} s  build (wall)")
    if args.test_seconds is not None:
        print(f"{args.test_seconds:9d} s  tests (wall)")


if __name__ == "__main__":
    main()
