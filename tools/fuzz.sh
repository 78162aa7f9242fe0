#!/usr/bin/env bash
# Longer fuzzing of the Win32-free code: builds the native build with its libFuzzer targets and runs
# each target for SECONDS (default 600) on a corpus kept between runs, then prints one line per
# target (executions, coverage, corpus; a crash stops that target and leaves its input).
#   tools/fuzz.sh [SECONDS] [TARGET...]     targets: device_list model activation_record sealing base64
#                                            report_opening
# ./test runs the same targets for 30 s each.
set -euo pipefail
source "$(dirname "$0")/paths.sh"
cd "$TARVO_ROOT"
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(device_list model activation_record sealing base64 report_opening)
tools/build.sh native >/dev/null
nb=${TARVO_BUILD}-native
status=0
for t in "${targets[@]}"; do
  tests/fuzz/run_fuzz_target.sh "$nb/tests/fuzz/fuzz_$t" "$TARVO_ROOT/tests/fuzz/corpus/$t" \
    "$nb/tests/fuzz/work/$t" "$seconds" || status=1
done
exit $status
