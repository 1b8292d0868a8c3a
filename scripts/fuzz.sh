#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build directory and
# runs each for a short, bounded time (FUZZ_SECONDS, default 30). Crashes
# and their inputs land in the build directory; the script fails on any.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${LARKPOST_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-30}
if ! command -v clang++-14 >/dev/null; then
  echo "fuzz: clang++-14 not installed, skipping" >&2
  exit 0
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DLARKPOST_FUZZ=ON -DLARKPOST_TESTS=OFF -DLARKPOST_BENCH=OFF >/dev/null
targets=(fuzz_input_parser fuzz_styled_text)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  echo "fuzz: $t for ${seconds}s"
  log="$build/$t.log"
  if ! (cd "$build" && "./fuzz/$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -print_final_stats=0 "corpus/$t") >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "fuzz: $t failed (log: $log)" >&2
    exit 1
  fi
  tail -n 2 "$log"
done
