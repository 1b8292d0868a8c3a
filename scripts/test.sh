#!/usr/bin/env bash
# Builds larkpost and runs every check: installs the Debian packages, starts
# the loopback test servers (Dovecot, SMTP) and then
#   asan  every test, the fuzz targets' saved inputs included, in one clang
#         build with AddressSanitizer + UndefinedBehaviorSanitizer (leaks
#         checked at exit) that also holds the libFuzzer targets:
#         build-asan/
#   tsan  the tests of the threaded packages under ThreadSanitizer, built
#         without the rest of the tree: build-tsan/
#   fuzz  each libFuzzer target of build-asan/ for a few seconds
#         (scripts/fuzz.sh)
# and stops the servers again. The build of scripts/run.sh (build/) is left
# alone, so the two scripts run in either order.
#
#   LARKPOST_CHECKS="asan tsan fuzz"   the checks to run, in this order
#                                      ("plain": all tests, no sanitizer,
#                                      in build-plain/)
#   LARKPOST_JOBS=N                    parallel compile and test jobs
#   FUZZ_SECONDS=N                     seconds per fuzz target (default 10)
#   LARKPOST_WERROR=OFF                warnings in our code stay warnings
#                                      (default ON: they fail the build)
# Further arguments go to every ctest run (e.g. -R Store).
set -euo pipefail
cd "$(dirname "$0")/.."

checks=${LARKPOST_CHECKS:-asan tsan fuzz}
jobs=${LARKPOST_JOBS:-$(nproc)}
load=$((jobs * 2))

# The packages whose code runs on more than one thread (their tests start
# workers, peers and cancellers against it), and the plugin screens of the
# client, whose runs, catalog fetches and reports finish on worker threads.
tsan_dirs="base;http;auth;imap;mailapp;plugin;tui;ui/plugins"

bash scripts/install-deps.sh

# Reports name files and lines (llvm-symbolizer of the clang that built them).
symbolizer=/usr/lib/llvm-19/bin/llvm-symbolizer
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$symbolizer}
export UBSAN_SYMBOLIZER_PATH=${UBSAN_SYMBOLIZER_PATH:-$symbolizer}
export TSAN_SYMBOLIZER_PATH=${TSAN_SYMBOLIZER_PATH:-$symbolizer}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-second_deadlock_stack=1}

# configure DIR CMAKE-ARGS...: tests on, benchmarks off, warnings as errors,
# whatever the cache held before.
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKPOST_TESTS=ON -DLARKPOST_BENCH=OFF \
    -DLARKPOST_WERROR="${LARKPOST_WERROR:-ON}" "$@" >/dev/null
}
clang=(-DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19)

servers=""
start_servers() {
  [ -z "$servers" ] || return 0
  [ -x tests/servers/start.sh ] || return 0
  servers=$(mktemp -d "${TMPDIR:-/tmp}/larkpost-servers.XXXXXX")
  trap 'tests/servers/stop.sh "$servers" || true' EXIT
  tests/servers/start.sh "$servers"
  set -a
  # shellcheck disable=SC1091
  . "$servers/env"
  set +a
}

run_ctest() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" --timeout 600 "$@"
}

for check in $checks; do
  echo "== $check"
  case $check in
    plain)
      configure build-plain -DLARKPOST_FUZZ=OFF -DLARKPOST_SANITIZE= -DLARKPOST_TEST_DIRS=
      cmake --build build-plain -- -j "$jobs" -l "$load"
      start_servers
      run_ctest build-plain "$@"
      ;;
    asan)
      configure build-asan "${clang[@]}" -DLARKPOST_FUZZ=ON -DLARKPOST_SANITIZE=address,undefined \
        -DLARKPOST_TEST_DIRS=
      cmake --build build-asan -- -j "$jobs" -l "$load"
      start_servers
      run_ctest build-asan "$@"
      ;;
    tsan)
      configure build-tsan "${clang[@]}" -DLARKPOST_FUZZ=OFF -DLARKPOST_SANITIZE=thread \
        "-DLARKPOST_TEST_DIRS=$tsan_dirs"
      # Only the test programs and what they link, not the whole tree.
      cmake --build build-tsan --target tests/all -- -j "$jobs" -l "$load"
      start_servers
      run_ctest build-tsan "$@"
      ;;
    fuzz)
      FUZZ_FINDINGS=${FUZZ_FINDINGS:-report} LARKPOST_JOBS=$jobs LARKPOST_FUZZ_BUILD_DIR=build-asan bash scripts/fuzz.sh
      ;;
    *)
      echo "test.sh: unknown check '$check' (asan, tsan, fuzz, plain)" >&2
      exit 2
      ;;
  esac
done
