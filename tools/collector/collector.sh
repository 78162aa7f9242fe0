#!/usr/bin/env bash
# Builds the statistics collector (optimised, tools/make/build.sh collector) and starts it in the
# foreground; Ctrl+C or SIGTERM stops it once the requests in flight are answered.
#   tools/collector/collector.sh [--port N] [--database PATH|URL] [--host ADDRESS]
#                                [--dashboard HOST:PORT] [--max-connections N] [--per-address N]
#                                [--max-versions N] [--keep-days N]
# The defaults: port 18088 (where test builds of TarvoTool send their reports), 127.0.0.1, and the
# SQLite file ~/.cache/tarvotool/collector/reports.sqlite3. A postgresql:// URL stores the reports
# in PostgreSQL instead. The dashboard is at http://HOST:PORT/, or on its own address with
# --dashboard; the other options go to tarvo-collector as they are.
set -euo pipefail
source "$(dirname "$0")/../paths.sh"
port=18088 host=127.0.0.1 database=$TARVO_CACHE/collector/reports.sqlite3 dashboard=""
more=()
while [ $# -gt 1 ]; do
  case "$1" in
    --port) port=$2 ;;
    --database) database=$2 ;;
    --host) host=$2 ;;
    --dashboard) dashboard=$2; more+=("$1" "$2") ;;
    --max-connections|--per-address|--max-versions|--keep-days) more+=("$1" "$2") ;;
    *) break ;;
  esac
  shift 2
done
if [ $# -gt 0 ]; then
  echo "usage: tools/collector/collector.sh [--port N] [--database PATH|URL] [--host ADDRESS]" >&2
  echo "                                    [--dashboard HOST:PORT] [--max-connections N] [--per-address N]" >&2
  echo "                                    [--max-versions N] [--keep-days N]" >&2
  exit 2
fi
"$TARVO_ROOT/tools/setup/packages.sh"
"$TARVO_ROOT/tools/make/build.sh" collector >/dev/null
case "$database" in
  postgres://*|postgresql://*) ;;
  *) mkdir -p "$(dirname "$database")" ;;
esac
echo "collector: dashboard at http://${dashboard:-$host:$port}/"
exec "${TARVO_BUILD}-collector/collector/tarvo-collector" --host "$host" --port "$port" --database "$database" \
  "${more[@]}"
