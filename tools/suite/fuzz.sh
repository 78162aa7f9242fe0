#!/usr/bin/env bash
# Longer fuzzing of the Win32-free code: builds the native build with its libFuzzer targets and runs
# each target for SECONDS (default 600) on a corpus kept between runs, then prints one line per
# target (executions, coverage, corpus; a crash stops that target and leaves its input).
#   tools/suite/fuzz.sh [SECONDS] [TARGET...]     TARGET: a fuzz test's name without "fuzz_"
# The targets and their command lines are CTest's tests of the label "fuzz" (tests/fuzz/), which
# ./test runs for 10 s each; here only their time differs.
set -euo pipefail
source "$(dirname "$0")/../paths.sh"
cd "$TARVO_ROOT"
seconds=${1:-600}
shift || true
tools/make/build.sh native >/dev/null
nb=${TARVO_BUILD}-native
# One line per target: its name without "fuzz_", then its command, fields separated by tabs; the
# last field of the command is the time, which this run sets.
listing=$(ctest --test-dir "$nb" -L fuzz --show-only=json-v1 | python3 -c '
import json, sys
for test in json.load(sys.stdin)["tests"]:
    print("\t".join([test["name"].removeprefix("fuzz_")] + test["command"][:-1]))')
[ -n "$listing" ] || { echo "fuzz: CTest lists no fuzz targets in $nb" >&2; exit 1; }
wanted=("$@")
for t in "${wanted[@]}"; do
  cut -f1 <<<"$listing" | grep -qxF "$t" || {
    echo "fuzz: no target $t; the targets: $(cut -f1 <<<"$listing" | tr '\n' ' ')" >&2; exit 2; }
done
status=0
while IFS=$'\t' read -r -a fields; do
  name=${fields[0]}
  if [ ${#wanted[@]} -gt 0 ] && ! printf '%s\n' "${wanted[@]}" | grep -qxF "$name"; then continue; fi
  "${fields[@]:1}" "$seconds" </dev/null || status=1
done <<<"$listing"
exit $status
