#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time.
#   run_fuzz_target.sh TARGET SEED_CORPUS WORK_DIR SECONDS
# The committed seed corpus is only read; inputs the fuzzer finds go to WORK_DIR/corpus (kept
# between runs), a crashing input to WORK_DIR/crash-*. Ends with one summary line: executions,
# coverage, corpus size and whether anything crashed. Fails when the target crashed.
set -uo pipefail
target=$1 seeds=$2 work=$3 seconds=$4
case "$work" in
  /*) ;;
  *) echo "run_fuzz_target: work folder must be an absolute path" >&2; exit 2 ;;
esac
mkdir -p "$work/corpus"
log=$work/last-run.log
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" "$seeds" >"$log" 2>&1
status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1)
echo "fuzz $(basename "$target"): ${runs:-?} executions in ${seconds} s; ${done_line:-no DONE line}; exit $status"
if [ $status -ne 0 ]; then
  echo "--- last 60 lines of $log"
  tail -60 "$log"
fi
exit $status
