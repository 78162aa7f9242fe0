#!/usr/bin/env bash
# Test-only JavaScript packages (an independent XXTEA implementation), installed into the cache.
set -euo pipefail
source "$(dirname "$0")/paths.sh"
dir=$TARVO_CACHE/npm
if [ ! -f "$dir/node_modules/xxtea-node/package.json" ]; then
  mkdir -p "$dir"
  (cd "$dir" && npm install --no-audit --no-fund --silent xxtea-node@1.1.5 >/dev/null)
fi
