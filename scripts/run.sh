#!/usr/bin/env bash
# Installs what larkpost needs, builds it and runs it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${LARKPOST_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKPOST_TESTS=OFF -DLARKPOST_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target larkpost
exec "$build/larkpost" "$@"
