#!/usr/bin/env bash
# Load figures of the statistics collector: builds its optimised build and runs the load scenarios
# (a do-nothing server as the ceiling, SQLite, PostgreSQL, two collectors on one PostgreSQL, a
# SIGKILL during the load on each database, 100000 reports while 4 clients reload the dashboard,
# one report under an open-files limit of 1024 with 1100 idle connections held open; the plain
# ingest runs five times in turn with the ceiling, for medians),
# then the dashboard's cost on databases filled to each size of FILL, printing reports per second,
# what was stored and the dashboard's times.
#   tools/collector-bench.sh [COUNT] [CONNECTIONS] [FILL]   (defaults 20000, 64 and 1000000,10000000)
# FILL "-" leaves the dashboard scenarios out.
set -euo pipefail
source "$(dirname "$0")/paths.sh"
"$TARVO_ROOT/tools/build.sh" collector >/dev/null
cb=${TARVO_BUILD}-collector
scenarios=null,sqlite,postgres,two-postgres,kill9-sqlite,kill9-postgres,refresh-sqlite,refresh-postgres,lockout-sqlite
fill=${3:-1000000,10000000}
[ "$fill" = - ] || scenarios+=,dashboard-sqlite,dashboard-postgres
exec python3 "$TARVO_ROOT/tests/collector/collector_load.py" --collector "$cb/collector/tarvo-collector" \
  --load "$cb/tests/collector/report_load" --null-server "$cb/tests/collector/null_server" \
  --fill-tool "$cb/tests/collector/report_fill" --count "${1:-20000}" --connections "${2:-64}" \
  --refresh-count 100000 --rounds 5 --scenarios "$scenarios" --fill "$([ "$fill" = - ] || echo "$fill")"
