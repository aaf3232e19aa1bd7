#!/usr/bin/env python3
"""The tests' names, as ctest shows them, are short, stable and readable.

ctest names a parameterised test after the value gtest prints for its
parameter: a value without a printer of its own prints as its raw bytes,
pointers and all, which differ from run to run and run to hundreds of
characters. Each test binary given lists its tests twice; the lists must be
the same, and no parameter may print as bytes or take more than 80
characters.

Usage: test_names.py TEST_BINARY ...
"""
import subprocess
import sys

LONGEST = 80


def listing(binary):
    return subprocess.run([binary, "--gtest_list_tests"], capture_output=True, text=True, check=True).stdout


def main():
    faults = []
    for binary in sys.argv[1:]:
        first = listing(binary)
        if listing(binary) != first:
            faults.append(f"{binary}: the names differ from one run to the next")
        suite = ""
        for line in first.splitlines():
            if not line.startswith(" "):
                suite = line.split("#")[0].strip()
                continue
            name, _, comment = line.strip().partition("  # GetParam() = ")
            if not comment:
                continue
            if "-byte object <" in comment or len(comment) > LONGEST:
                faults.append(f"{suite}{name}: GetParam() = {comment[:60]}...")
    print(f"{len(sys.argv) - 1} test binaries listed")
    if faults:
        sys.exit("\n".join(faults))
    print("ok")


if __name__ == "__main__":
    main()
