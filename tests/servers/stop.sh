#!/usr/bin/env bash
# Stops what tests/servers/start.sh DIR started: first every stop-*.sh next
# to this script (with DIR), then the Dovecot master named by its pid file.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?usage: stop.sh DIR}
[ -d "$dir" ] || exit 0

for extra in "$here"/stop-*.sh; do
  [ -x "$extra" ] || continue
  "$extra" "$dir" || true
done

pidfile=$dir/dovecot/run/master.pid
if [ -f "$pidfile" ]; then
  pid=$(cat "$pidfile")
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -0 "$pid" 2>/dev/null && kill -9 "$pid"
  fi
fi
exit 0
