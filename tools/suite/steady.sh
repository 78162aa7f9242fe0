#!/usr/bin/env bash
# Shows that the test suite is steady under load: runs ./test five times in a row while stress-ng
# keeps every core busy, prints one line per round and a verdict, and exits 0 only when every round
# was green. The load is started here and stopped here, by its process id, also when the script is
# interrupted. Each round's whole output stays in a scratch folder, named at the end, for reading
# a failure (never re-run a red round until it passes).
#
# TARVO_STEADY_RUNS sets the number of rounds (default 5). TARVO_STEADY_COMMAND runs another
# command in place of ./test, e.g. to try this script itself with a trivial one.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${TARVO_STEADY_RUNS:-5}
command=${TARVO_STEADY_COMMAND:-./test}
tools/setup/packages.sh >/dev/null  # stress-ng comes with the project's packages
logs=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-steady-XXXXXX")
cores=$(nproc)

load=
stop_load() {
  if [ -n "$load" ]; then
    kill "$load" 2>/dev/null || true
    wait "$load" 2>/dev/null || true  # stress-ng ends its workers on SIGTERM before it ends itself
    load=
  fi
}
trap stop_load EXIT
trap 'exit 130' INT TERM

# The load program replaces its subshell (exec), so that $! is its own id and the subshell runs
# none of this script's traps.
(trap - EXIT INT TERM; exec stress-ng --cpu "$cores" --quiet) >"$logs/stress-ng.log" 2>&1 &
load=$!
echo "steady: $runs rounds of $command, stress-ng --cpu $cores running as pid $load; output in $logs"

green=0
for ((round = 1; round <= runs; round++)); do
  log=$logs/round-$round.log
  start=$SECONDS
  if $command >"$log" 2>&1; then
    green=$((green + 1))
    echo "steady: round $round green ($((SECONDS - start)) s)"
  else
    echo "steady: round $round RED ($((SECONDS - start)) s), see $log"
    # CTest's list of failed tests, when there is one.
    sed -n '/The following tests FAILED:/,/^Errors while running CTest/p' "$log" | sed 's/^/    /'
  fi
  if ! kill -0 "$load" 2>/dev/null; then
    echo "steady: stress-ng ended during round $round (see $logs/stress-ng.log); the rounds after it ran without load" >&2
    load=
    break
  fi
done
stop_load

echo "steady: $green of $runs rounds green under load (output in $logs)"
[ "$green" = "$runs" ]
