#!/usr/bin/env bash
# Load figures of the statistics collector: builds its optimised build and runs the load scenarios
# (a do-nothing server as the ceiling, SQLite, PostgreSQL, two collectors on one PostgreSQL, a
# SIGKILL during the load on each database, 100000 reports while 4 clients reload the dashboard,
# one report under an open-files limit of 1024 with 1100 idle connections held open; SLOW
# connections from one address that send a header and a byte of body, with a good report from
# another address meanwhile, once as the collector is and once with all of them held, for the
# memory of one; VERSIONS distinct product versions against 20, the CPU of an open dashboard; the
# plain ingest runs five times in turn with the ceiling, for medians),
# then the dashboard's cost on databases filled to each size of FILL, printing reports per second,
# what was stored and the dashboard's times.
#   tools/bench/collector-bench.sh [COUNT] [CONNECTIONS] [FILL] [SLOW] [VERSIONS]
# (defaults 20000, 64, 1000000,10000000, 20000 and 200000). FILL "-" leaves the dashboard scenarios
# out; TARVO_BENCH_SCENARIOS=a,b,... runs only those.
set -euo pipefail
source "$(dirname "$0")/../paths.sh"
"$TARVO_ROOT/tools/make/build.sh" collector >/dev/null
cb=${TARVO_BUILD}-collector
scenarios=null,sqlite,postgres,two-postgres,kill9-sqlite,kill9-postgres,refresh-sqlite,refresh-postgres,lockout-sqlite
scenarios+=,slow-one-address,slow-held,versions
fill=${3:-1000000,10000000}
[ "$fill" = - ] || scenarios+=,dashboard-sqlite,dashboard-postgres
scenarios=${TARVO_BENCH_SCENARIOS:-$scenarios}
exec python3 "$TARVO_ROOT/tests/collector/collector_load.py" --collector "$cb/collector/tarvo-collector" \
  --load "$cb/tests/collector/report_load" --null-server "$cb/tests/collector/null_server" \
  --seal-cli "$cb/tests/datareport/seal_cli" \
  --fill-tool "$cb/tests/collector/report_fill" --count "${1:-20000}" --connections "${2:-64}" \
  --refresh-count 100000 --rounds 5 --scenarios "$scenarios" --fill "$([ "$fill" = - ] || echo "$fill")" \
  --slow-count "${4:-20000}" --versions-count "${5:-200000}"
