#!/usr/bin/env bash
# Installs what larkpost needs, builds it and runs it with the given arguments.
# A build/ configured before (by a developer, with tests on) keeps its
# settings: only the program is built here. The program is built with
# clang 19 in unity batches, as scripts/test.sh tests it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${LARKPOST_BUILD_DIR:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON -DLARKPOST_TESTS=OFF -DLARKPOST_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target larkpost -- -j "$(nproc)"
exec "$build/larkpost" "$@"
