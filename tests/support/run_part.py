#!/usr/bin/env python3
"""Runs part K of N of a GoogleTest program's cases: lists them (--gtest_list_tests), spreads them
over N parts by their usual seconds as every split test does (tarvo_support.split_into_parts), and
runs the program with a --gtest_filter of the part's cases. Its exit code is the program's.

The program's output is passed on through pipes of this script's own, read until the program has
ended: a program that a case started and that outlives it (an adb server, Wine's desktop process)
inherits those pipes, not CTest's, so it cannot make the test look hung until its time-out.

usage: run_part.py --part K/N -- [EMULATOR] PROGRAM [ARGS...]
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tarvo_support import STDERR, STDOUT, capture, part_of  # noqa: E402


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


def run(command, deliver):
    """Runs the command with its output handed to deliver(kind, data); returns its exit code."""
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        return capture(process, deliver)
    finally:
        process.stdout.close()
        process.stderr.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--part', required=True, metavar='K/N')
    parser.add_argument('command', nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ['--'] else args.command
    listing = {STDOUT: b"", STDERR: b""}

    def keep(kind, data):
        listing[kind] += data

    code = run(command + ['--gtest_list_tests'], keep)
    if code != 0:
        sys.exit(f'run_part: {" ".join(command)} --gtest_list_tests failed ({code}): '
                 f'{listing[STDERR].decode("utf-8", "replace")}')
    cases = part_of(list(gtest_cases(listing[STDOUT].decode('utf-8', 'replace'))), args.part)
    print(f'run_part: part {args.part}: {len(cases)} cases', flush=True)

    def pass_on(kind, data):
        stream = sys.stdout.buffer if kind == STDOUT else sys.stderr.buffer
        stream.write(data)
        stream.flush()

    return run(command + ['--gtest_filter=' + ':'.join(cases)], pass_on)


if __name__ == '__main__':
    sys.exit(main())
