#!/usr/bin/env bash
# Stops the SMTP server that start-smtp.sh DIR started (by its pid file).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?usage: stop-smtp.sh DIR}
. "$here/servers-lib.sh"
pidfile=$dir/smtp/smtp.pid
[ -f "$pidfile" ] || exit 0
stop_pidfile "$pidfile"
rm -f "$pidfile"
exit 0
