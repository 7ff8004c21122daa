#!/usr/bin/env python3
"""Prints "PASSED FAILED SKIPPED" for a ctest JUnit report (ctest --output-junit).

A case passed when ctest ran it and it passed; it was skipped when it asked to be (its skip
return code or output); it failed when it failed or could not run (a missing program).
Disabled cases count as none of these. Exits 1 when the report is missing, cannot be read or
holds no case, so a run that never started is not taken for a clean one.
"""
import sys
import xml.etree.ElementTree as ET


def main(path):
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as e:
        print(f"junit_counts: {path}: {e}", file=sys.stderr)
        return 1
    passed = failed = skipped = 0
    for case in root.iter("testcase"):
        status = case.get("status", "")
        skip = case.find("skipped")
        if status == "disabled":
            continue
        if status == "run" and case.find("failure") is None:
            passed += 1
        elif status == "notrun" and skip is not None and skip.get("message", "").startswith("SKIP_"):
            skipped += 1
        else:
            failed += 1
    if passed + failed + skipped == 0:
        print(f"junit_counts: {path}: no test case", file=sys.stderr)
        return 1
    print(passed, failed, skipped)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
