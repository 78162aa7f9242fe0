#!/usr/bin/env bash
# Builds TarvoTool and every benchmark, runs them all on the Wine bench and prints one table, each
# figure next to its goal. Ratios (sealing against xxtea-node, activation against its pauses) are
# measured side by side in the same run. The figures depend on the machine's load: run it on a
# quiet machine. TARVO_BUILD picks the build folder, as for tools/make/build.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/setup/setup.sh >/dev/null
source tools/wine/wine-bench.sh
bench_up
tools/make/build.sh >/dev/null
exec python3 tools/bench/bench.py --build "$TARVO_BUILD" "$@"
