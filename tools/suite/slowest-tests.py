#!/usr/bin/env python3
"""The slowest tests of one or more CTest runs, from their output: ./test prints them last, so that
a test that has grown slow shows itself.

usage: slowest-tests.py [--count N] LABEL=CTEST_OUTPUT [LABEL=CTEST_OUTPUT ...]
"""
import argparse
import re
import sys

# "  3/44 Test #13: activation_e2e_test_part0 ........   Passed   33.11 sec"
RESULT = re.compile(r'\b\d+/\d+ Test\s+#\d+: (\S+) \.*\s*(.*?)\s+([0-9.]+) sec\s*$')


def results(path):
    """(name, outcome, seconds) of every finished test in a CTest output."""
    with open(path, encoding='utf-8', errors='replace') as f:
        for line in f:
            found = RESULT.search(line)
            if found:
                name, outcome, seconds = found.groups()
                yield name, outcome.replace('*', '').strip(), float(seconds)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--count', type=int, default=10)
    parser.add_argument('runs', nargs='+', metavar='LABEL=CTEST_OUTPUT')
    args = parser.parse_args()
    rows = []
    for run in args.runs:
        label, _, path = run.partition('=')
        try:
            rows += [(seconds, name, label, outcome) for name, outcome, seconds in results(path)]
        except OSError as error:
            print(f'slowest tests: {error}', file=sys.stderr)
    rows.sort(reverse=True)
    print(f'=== the {args.count} slowest tests:')
    for seconds, name, label, outcome in rows[:args.count]:
        print(f'{seconds:8.1f} s  {name} ({label}){"" if outcome == "Passed" else "  " + outcome}')


if __name__ == '__main__':
    main()
