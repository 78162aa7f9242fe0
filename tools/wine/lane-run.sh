#!/usr/bin/env bash
# Runs a test command in its lane of the Wine bench (see wine-bench.sh): the lane's prefix, X display
# and report port are exported for the command and for every Wine program it starts. With
# TARVO_NEW_WINE_SESSION=1 the command starts in a new Wine session of the lane.
source "$(dirname "$0")/wine-bench.sh"
bench_select_lane
bench_display
if [ "${TARVO_NEW_WINE_SESSION:-}" = 1 ]; then
  bench_new_session
fi
exec "$@"
