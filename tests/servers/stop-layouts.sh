#!/usr/bin/env bash
# Stops the layout Dovecot instances start-layouts.sh DIR started. Run by stop.sh.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?usage: stop-layouts.sh DIR}
. "$here/servers-lib.sh"
for pidfile in "$dir"/layouts/*/run/master.pid; do
  stop_pidfile "$pidfile"
done
exit 0
