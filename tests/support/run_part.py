#!/usr/bin/env python3
"""Runs part K of N of a GoogleTest program's cases: lists them (--gtest_list_tests), spreads them
over N parts by their usual seconds as every split test does (tarvo_support.split_into_parts), and
runs the program with a --gtest_filter of the part's cases. Its exit code is the program's.

usage: run_part.py --part K/N -- [EMULATOR] PROGRAM [ARGS...]
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tarvo_support import part_of  # noqa: E402


def gtest_cases(listing):
    """'Suite.Case' of every case in --gtest_list_tests' output (suite lines end in a dot; case
    lines are indented, with a comment after a '#' for typed and parameterised ones)."""
    suite = None
    for line in listing.splitlines():
        line = line.rstrip('\r')
        if not line.strip():
            continue
        if not line.startswith(' '):
            suite = line.split('#')[0].strip()
        else:
            yield suite + line.split('#')[0].strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--part', required=True, metavar='K/N')
    parser.add_argument('command', nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ['--'] else args.command
    listed = subprocess.run(command + ['--gtest_list_tests'], stdin=subprocess.DEVNULL, capture_output=True,
                            text=True, errors='replace')
    if listed.returncode != 0:
        sys.exit(f'run_part: {" ".join(command)} --gtest_list_tests failed ({listed.returncode}): {listed.stderr}')
    cases = part_of(list(gtest_cases(listed.stdout)), args.part)
    print(f'run_part: part {args.part}: {len(cases)} cases', flush=True)
    return subprocess.run(command + ['--gtest_filter=' + ':'.join(cases)], stdin=subprocess.DEVNULL).returncode


if __name__ == '__main__':
    sys.exit(main())
