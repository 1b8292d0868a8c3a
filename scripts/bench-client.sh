#!/usr/bin/env bash
# The figures of the shipped client, measured from outside: build/larkpost
# runs under tmux at 240x70 against the project's loopback Dovecot and SMTP
# server on an account of realistic mail (../shared/corpus/corpus.py) or of
# plain generated messages, beside mbsync in the same run (the isync
# package, installed here when missing), directly and through a link with
# a round trip of its own. Run by hand, not in CI:
#
#   scripts/bench-client.sh [--messages N] [--layout default|inbox|gmail|dotted]
#       [--data corpus|plain] [--corpus PATH] [--rtt 0,25,50] [--catch-up N]
#       [--skip-screen] [--skip-send] [--keep]
#
# Starts the servers in a directory of its own unless LP_TEST_SERVERS_DIR
# is already set (a sourced DIR/env of tests/servers/start.sh), and stops
# what it started. The driver is scripts/bench_client.py; see there for what
# each figure measures.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/larkpost ] || { echo "bench-client: build/larkpost is missing (scripts/run.sh builds it)" >&2; exit 1; }
for tool in tmux python3 dovecot; do
  command -v "$tool" >/dev/null || { echo "bench-client: $tool not found" >&2; exit 1; }
done
if ! command -v mbsync >/dev/null; then
  echo "bench-client: installing isync for mbsync" >&2
  apt-get install -y --no-install-recommends isync >/dev/null 2>&1 || echo "bench-client: mbsync unavailable; its column is left out" >&2
fi
if [ ! -x /usr/bin/time ]; then
  echo "bench-client: installing time for the peak memory of child processes" >&2
  apt-get install -y --no-install-recommends time >/dev/null 2>&1 || { echo "bench-client: /usr/bin/time unavailable" >&2; exit 1; }
fi
started=""
if [ -z "${LP_TEST_SERVERS_DIR:-}" ]; then
  started=$(mktemp -d /tmp/lp-bench-client-srv.XXXXXX)
  tests/servers/start.sh "$started" >/dev/null
  set -a; . "$started/env"; set +a
fi
stop() { [ -z "$started" ] || { tests/servers/stop.sh "$started" >/dev/null 2>&1 || true; rm -rf "$started"; }; }
trap stop EXIT
trap "exit 130" INT TERM
python3 scripts/bench_client.py "$@"
