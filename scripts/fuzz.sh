#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 19 (the whole library tree they
# link, instrumented, with ASan + UBSan) in build-fuzz/, or in
# LARKPOST_FUZZ_BUILD_DIR when that is a fuzz build already (scripts/test.sh
# passes its build-asan/), and runs each for a short, bounded time, one
# target per job side by side. Each target starts from its saved inputs in
# fuzz/corpus/<name>/ (seeds and every input that once broke the code: a
# regression among them fails at once); what it finds new goes to
# build-fuzz/corpus/<name>/. A crash, leak, undefined behaviour, timeout or
# oversized allocation fails the script and leaves the input in
# build-fuzz/crashes/.
#
#   FUZZ_SECONDS=N        seconds per target (default 10)
#   FUZZ_TARGETS="a b"    only these targets (names as in fuzz/corpus/), and
#                         only what they link is built
#   LARKPOST_JOBS=N       parallel compile jobs, and targets run at once
#   FUZZ_FINDINGS=report  a new finding is printed and kept in crashes/ but
#                         does not fail the script (the test run uses this:
#                         saved inputs are replayed by ctest and do fail it,
#                         while what a few random seconds find is not the
#                         same from run to run)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${LARKPOST_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-10}
jobs=${LARKPOST_JOBS:-$(nproc)}
cc=clang-19
cxx=clang++-19
if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

if ! grep -q '^LARKPOST_FUZZ:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx \
    -DLARKPOST_FUZZ=ON -DLARKPOST_TESTS=OFF -DLARKPOST_BENCH=OFF >/dev/null
fi
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
  # Only what these targets link is built.
  cmake --build "$build" --target "${targets[@]/#/fuzz_}" -- -j "$jobs"
else
  targets=()
  for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
  cmake --build "$build" --target fuzz/all -- -j "$jobs"
fi

mkdir -p "$build/crashes"
# fuzz_one NAME: one target's bounded run; its outcome goes to its log and
# to $build/fuzz_NAME.status (0 passed, 1 found something).
fuzz_one() {
  local t=$1
  local exe="$build/fuzz/fuzz_$t" work="$build/corpus/$t" log="$build/fuzz_$t.log"
  mkdir -p "$work"
  # An allocation of more than 256 MB from inputs of at most 64 KB is a
  # fault (sizes taken from the input on trust).
  if "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256 \
    -print_final_stats=1 -artifact_prefix="$build/crashes/$t-" "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
    echo 0 >"$build/fuzz_$t.status"
  else
    echo 1 >"$build/fuzz_$t.status"
  fi
}
for t in "${targets[@]}"; do
  [ -x "$build/fuzz/fuzz_$t" ] || { echo "fuzz: no target fuzz_$t" >&2; exit 1; }
  rm -f "$build/fuzz_$t.status"
done
# The targets run side by side, one per job: each is one process on one
# core for its seconds.
echo "fuzz: ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$t" &
  running=$((running + 1))
done
wait

failed=0
for t in "${targets[@]}"; do
  log="$build/fuzz_$t.log"
  if [ "$(cat "$build/fuzz_$t.status" 2>/dev/null)" = 0 ]; then
    echo "fuzz: $t: $(grep -E '^stat::number_of_executed_units|^Done' "$log" | tr '\n' ' ')"
  else
    tail -n 60 "$log" >&2
    echo "fuzz: $t failed (log: $log, input in $build/crashes/)" >&2
    if [ "${FUZZ_FINDINGS:-fail}" = report ]; then
      echo "fuzz: NEW FINDING in $t: add the input above to fuzz/corpus/$t/ once it is mended" >&2
    else
      failed=1
    fi
  fi
done
exit $failed
