#!/usr/bin/env bash
# Times the history fill on a bigger account by hand: the end-to-end tests
# of a fresh client on every server layout, and of twenty cuts during the
# fill, with N messages (10000 by default) in place of the CI sizes. Starts
# its own test servers and prints how long each run took until every folder
# was cached.
#
#   scripts/fill-by-hand.sh [N] [BUILD_DIR]     (BUILD_DIR: build by default)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
n=${1:-10000}
build=${2:-$root/build}
bin=$build/tests/ui/sync/test_ui_sync_it
[ -x "$bin" ] || { echo "fill-by-hand.sh: build test_ui_sync_it and larkpost first ($bin)" >&2; exit 1; }

dir=$(mktemp -d)
trap '"$root/tests/servers/stop.sh" "$dir"; rm -rf "$dir"' EXIT
"$root/tests/servers/start.sh" "$dir"
set -a
. "$dir/env"
set +a
LP_FILL_MESSAGES=$n "$bin" --gtest_filter='*HistoryFillLayout*:*TwentyCuts*' | grep -E 'messages|OK \]|FAILED'
