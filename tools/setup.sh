#!/usr/bin/env bash
# Sets up whatever this machine lacks for building and testing: Debian packages, the cross-built
# third-party libraries and the Wine prefix. Idempotent; with everything present it takes seconds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/setup-packages.sh"
"$here/setup-deps.sh"
"$here/setup-npm.sh"
source "$here/wine-bench.sh"
bench_prefix
