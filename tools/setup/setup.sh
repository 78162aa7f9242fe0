#!/usr/bin/env bash
# Sets up whatever this machine lacks for building and testing: Debian packages, the cross-built
# third-party libraries, the test-only npm packages and the Wine prefix. Idempotent; with
# everything present it takes seconds. After the packages, the other three are independent and run
# side by side: the libraries keep the cores busy while Wine sets up its prefix and npm downloads.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../paths.sh"
tarvo_phase "setup: Debian packages"
"$here/packages.sh"
tarvo_phase "setup: cross-built libraries, npm packages and the Wine prefix, side by side"
"$here/deps.sh" & deps=$!
"$here/npm.sh" & npm=$!
(source "$here/../wine/wine-bench.sh" && bench_prefix) & prefix=$!
status=0
wait "$deps" || status=1
wait "$npm" || status=1
wait "$prefix" || status=1
[ "$status" = 0 ] || { echo "setup: failed (see above)" >&2; exit 1; }
tarvo_phase "setup: done"
