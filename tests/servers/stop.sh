#!/usr/bin/env bash
# Stops what tests/servers/start.sh DIR started: first every stop-*.sh next
# to this script (with DIR), then the Dovecot master named by its pid file.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?usage: stop.sh DIR}
. "$here/servers-lib.sh"
[ -d "$dir" ] || exit 0

for extra in "$here"/stop-*.sh; do
  [ -x "$extra" ] || continue
  "$extra" "$dir" || true
done

pidfile=$dir/dovecot/run/master.pid
stop_pidfile "$pidfile"
exit 0
