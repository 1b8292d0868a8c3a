#!/usr/bin/env bash
# Builds larkpost and runs every test: installs the Debian packages, builds
# with CMake/Ninja, starts the loopback test servers (Dovecot, SMTP), runs
# ctest, runs the fuzz targets briefly, and stops the servers again.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${LARKPOST_BUILD_DIR:-build}
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"

if [ -x tests/servers/start.sh ]; then
  servers=$(mktemp -d "${TMPDIR:-/tmp}/larkpost-servers.XXXXXX")
  trap 'tests/servers/stop.sh "$servers" || true' EXIT
  tests/servers/start.sh "$servers"
  set -a
  # shellcheck disable=SC1091
  . "$servers/env"
  set +a
fi

ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 "$@"

if [ -x scripts/fuzz.sh ] && [ "${LARKPOST_SKIP_FUZZ:-0}" != 1 ]; then
  scripts/fuzz.sh
fi
