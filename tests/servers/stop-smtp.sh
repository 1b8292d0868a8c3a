#!/usr/bin/env bash
# Stops the SMTP server that start-smtp.sh DIR started (by its pid file).
set -uo pipefail
dir=${1:?usage: stop-smtp.sh DIR}
pidfile=$dir/smtp/smtp.pid
[ -f "$pidfile" ] || exit 0
pid=$(cat "$pidfile")
if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
  kill "$pid"
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$pid" 2>/dev/null && kill -9 "$pid"
fi
rm -f "$pidfile"
exit 0
