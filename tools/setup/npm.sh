#!/usr/bin/env bash
# Test-only JavaScript packages (an independent XXTEA implementation), installed into the cache.
set -euo pipefail
source "$(dirname "$0")/../paths.sh"
dir=$TARVO_CACHE/npm
if [ ! -f "$dir/node_modules/xxtea-node/package.json" ]; then
  mkdir -p "$dir"
  # npm's own messages (loglevel error) say why when the registry cannot be reached.
  if ! (cd "$dir" && npm install --no-audit --no-fund --loglevel=error xxtea-node@1.1.5 >/dev/null); then
    echo "setup: npm could not install xxtea-node from the npm registry (needed by the tests)" >&2
    exit 1
  fi
fi
