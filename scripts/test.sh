#!/usr/bin/env bash
# Builds larkpost and runs every check: installs the Debian packages, starts
# the loopback test servers (Dovecot, SMTP) and then, after a quick check of
# the includes against the README's package layers (scripts/check_layers.py)
# and of the declared names (scripts/check_names.py),
#   asan  every test, the fuzz targets' saved inputs included, in one clang
#         build with AddressSanitizer + UndefinedBehaviorSanitizer (leaks
#         checked at exit) that also holds the libFuzzer targets:
#         build-asan/
#   tsan  the tests of the threaded packages under ThreadSanitizer, built
#         without the rest of the tree: build-tsan/
#   fuzz  each libFuzzer target of build-asan/ for a few seconds, one
#         target per job at a time (scripts/fuzz.sh)
# and stops the servers again, then prints how long each phase took. The
# tests are built with the compiler scripts/run.sh ships larkpost with
# (clang 19) and, like it, in unity batches, so they test the program users
# run; "plain" builds with g++, one unit at a time, which keeps the code
# within what g++ 12 compiles and each unit's includes complete. The
# sanitizer builds compile without optimisation (cmake/sanitizers.cmake),
# and only the packages the fuzz targets link carry the fuzzer's coverage
# (cmake/larkpost.cmake). The build of
# scripts/run.sh (build/) is left alone, so the two scripts run in either
# order.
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
script_start=$(date +%s)

# The packages whose code runs on more than one thread (their tests start
# workers, peers and cancellers against it), and the plugin screens of the
# client, whose runs, catalog fetches and reports finish on worker threads.
tsan_dirs="base;http;auth;imap;mailapp;plugin;tui;ui/plugins"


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
# The clang builds compile in unity batches (cmake/larkpost.cmake), as
# scripts/run.sh does; the g++ build compiles every unit on its own, so a
# unit that leans on another's includes fails there.
clang=(-DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_UNITY_BUILD=ON)
gcc=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DCMAKE_UNITY_BUILD=OFF)

# Wall time of each phase, printed at the end (also when a phase fails).
phase_names=()
phase_secs=()
phase_start=0
begin_phase() {
  phase_start=$(date +%s)
  echo "== $1"
  phase_names+=("$1")
  phase_secs+=("")
}
end_phase() {
  phase_secs[${#phase_secs[@]} - 1]=$(($(date +%s) - phase_start))
}
# add_phase NAME SECONDS: a phase that ran beside another one.
add_phase() {
  phase_names+=("$1")
  phase_secs+=("$2")
}
print_phases() {
  local i
  [ "${#phase_names[@]}" -gt 0 ] || return 0
  echo "== phase times (wall, $jobs jobs)"
  for i in "${!phase_names[@]}"; do
    local t=${phase_secs[$i]:-$(($(date +%s) - phase_start))}
    printf '  %-32s %4d min %02d s%s\n' "${phase_names[$i]}" $((t / 60)) $((t % 60)) \
      "$([ -n "${phase_secs[$i]}" ] || echo '  (stopped here)')"
  done
  local total=$(($(date +%s) - script_start))
  printf '  %-32s %4d min %02d s\n' total $((total / 60)) $((total % 60))
}

servers=""
start_servers() {
  [ -z "$servers" ] || return 0
  [ -x tests/servers/start.sh ] || return 0
  servers=$(mktemp -d "${TMPDIR:-/tmp}/larkpost-servers.XXXXXX")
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

# A build started beside the tests (start_background_build), its log and
# when it started.
bg_pid="" bg_log="" bg_name="" bg_start=0
# The fuzz run started beside the tsan tests (start_background_fuzz).
fuzz_pid="" fuzz_log="" fuzz_start=0

on_exit() {
  if [ -n "$bg_pid" ]; then kill -- "-$bg_pid" 2>/dev/null || kill "$bg_pid" 2>/dev/null || true; fi
  if [ -n "$fuzz_pid" ]; then kill -- "-$fuzz_pid" 2>/dev/null || kill "$fuzz_pid" 2>/dev/null || true; fi
  if [ -n "$servers" ]; then tests/servers/stop.sh "$servers" || true; fi
  print_phases
}
trap on_exit EXIT

# compile DIR CMAKE-ARGS... [-- TARGETS...]: configure and build.
compile() {
  local dir=$1
  shift
  local args=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
  [ $# -eq 0 ] || { shift; targets=("$@"); }
  configure "$dir" "${args[@]}"
  if [ "${#targets[@]}" -gt 0 ]; then
    cmake --build "$dir" --target "${targets[@]}" -- -j "$jobs"
  else
    cmake --build "$dir" -- -j "$jobs"
  fi
}
# build NAME DIR CMAKE-ARGS... [-- TARGETS...] and test NAME DIR: one phase each.
build() {
  local name=$1 dir=$2
  shift 2
  begin_phase "$name build"
  compile "$dir" "$@"
  end_phase
}
test_phase() {
  local name=$1 dir=$2
  shift 2
  start_servers
  begin_phase "$name tests"
  run_ctest "$dir" "$@"
  end_phase
}

# The sanitizer tests spend about half their time waiting (servers,
# terminals under tmux, deadlines), so the next build runs beside them, at
# the lowest priority: it takes only the time the tests leave free.
# start_background_build NAME DIR CMAKE-ARGS... [-- TARGETS...]
start_background_build() {
  bg_name=$1
  shift
  bg_log=$(mktemp "${TMPDIR:-/tmp}/larkpost-$bg_name-build.XXXXXX")
  bg_start=$(date +%s)
  echo "== $bg_name build (beside the tests, log in $bg_log)"
  set -m
  nice -n 19 bash -c "set -euo pipefail; $(declare -f configure compile); jobs=$jobs; compile \"\$@\"" \
    compile "$@" >"$bg_log" 2>&1 &
  bg_pid=$!
  set +m
}
# wait_background_build: the build's result, and its output when it failed.
wait_background_build() {
  [ -n "$bg_pid" ] || return 0
  local rc=0
  wait "$bg_pid" || rc=$?
  bg_pid=""
  add_phase "$bg_name build (beside the tests)" $(($(date +%s) - bg_start))
  if [ "$rc" -ne 0 ]; then
    tail -n 200 "$bg_log"
    echo "test.sh: the $bg_name build failed (whole log: $bg_log)" >&2
    exit "$rc"
  fi
  tail -n 3 "$bg_log"
  rm -f "$bg_log"
}

# The fuzz targets of build-asan/ for their seconds each (scripts/fuzz.sh).
run_fuzz() {
  FUZZ_FINDINGS=${FUZZ_FINDINGS:-report} LARKPOST_JOBS=$jobs LARKPOST_FUZZ_BUILD_DIR=build-asan bash scripts/fuzz.sh
}
# The tsan tests, too, wait much of their time (servers, peers, workers):
# the fuzz run goes beside them at the lowest priority. Each target still
# runs for its seconds, on what the tests leave of the cores.
start_background_fuzz() {
  fuzz_log=$(mktemp "${TMPDIR:-/tmp}/larkpost-fuzz.XXXXXX")
  fuzz_start=$(date +%s)
  echo "== fuzz run (beside the tsan tests, log in $fuzz_log)"
  set -m
  nice -n 19 bash -c "set -euo pipefail; $(declare -f run_fuzz); jobs=$jobs; run_fuzz" >"$fuzz_log" 2>&1 &
  fuzz_pid=$!
  set +m
}
# wait_background_fuzz: the fuzz run's report, and its result.
wait_background_fuzz() {
  local rc=0
  wait "$fuzz_pid" || rc=$?
  fuzz_pid=""
  add_phase "fuzz (beside the tsan tests)" $(($(date +%s) - fuzz_start))
  cat "$fuzz_log"
  rm -f "$fuzz_log"
  if [ "$rc" -ne 0 ]; then
    echo "test.sh: the fuzz run failed" >&2
    exit "$rc"
  fi
}

begin_phase "packages"
bash scripts/install-deps.sh
end_phase

# Seconds, before anything is built: an include across the layers, into
# another package's internal/ or of a package the library does not link;
# two declared names that differ only in case (and the check's own test).
begin_phase "layers"
python3 scripts/check_layers.py
python3 scripts/check_names_test.py
python3 scripts/check_names.py
end_phase

tsan_args=("${clang[@]}" -DLARKPOST_FUZZ=OFF -DLARKPOST_SANITIZE=thread "-DLARKPOST_TEST_DIRS=$tsan_dirs")
tsan_built="" tsan_done="" asan_done="" fuzz_done=""
for check in $checks; do
  case $check in
    plain)
      build plain build-plain "${gcc[@]}" -DLARKPOST_FUZZ=OFF -DLARKPOST_SANITIZE= -DLARKPOST_TEST_DIRS=
      test_phase plain build-plain "$@"
      ;;
    asan)
      build asan build-asan "${clang[@]}" -DLARKPOST_FUZZ=ON -DLARKPOST_SANITIZE=address,undefined \
        -DLARKPOST_TEST_DIRS=
      # The thread-sanitizer build, when it comes later, is built meanwhile.
      if [[ " $checks " == *" tsan "* ]] && [ -z "$tsan_done" ]; then
        # Only the test programs and what they link, not the whole tree.
        start_background_build tsan build-tsan "${tsan_args[@]}" -- tests/all
        tsan_built=yes
      fi
      test_phase asan build-asan "$@"
      asan_done=yes
      ;;
    tsan)
      if [ -n "$tsan_built" ]; then
        wait_background_build
      else
        build tsan build-tsan "${tsan_args[@]}" -- tests/all
      fi
      # A fuzz run that comes later, on the asan build made already, runs
      # meanwhile.
      if [[ " $checks " == *" tsan "*"fuzz "* ]] && [ -n "$asan_done" ] && [ -z "$fuzz_done" ]; then
        start_background_fuzz
      fi
      test_phase tsan build-tsan "$@"
      tsan_done=yes
      ;;
    fuzz)
      if [ -n "$fuzz_pid" ]; then
        wait_background_fuzz
      else
        begin_phase "fuzz build+run"
        run_fuzz
        end_phase
      fi
      fuzz_done=yes
      ;;
    *)
      echo "test.sh: unknown check '$check' (asan, tsan, fuzz, plain)" >&2
      exit 2
      ;;
  esac
done
