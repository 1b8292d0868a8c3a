#!/usr/bin/env bash
# Runs clang-tidy-19's naming check (.clang-tidy) over the units of a build
# that wrote compile_commands.json (CMake does by default here). Slow (it
# parses every unit), so CI does not run it; scripts/check_names.py is the
# quick check CI runs.
#   scripts/tidy.sh [BUILD_DIR] [FILE-REGEX]   default build-asan, every unit
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-asan}
filter=${2:-'/(src|base|tui|quill|larkkit|larklex|tests|bench|fuzz|examples)/'}
[ -f "$build/compile_commands.json" ] || { echo "tidy.sh: no $build/compile_commands.json (configure a build first)" >&2; exit 2; }
run=$(command -v run-clang-tidy-19 || true)
if [ -n "$run" ]; then
  exec "$run" -clang-tidy-binary clang-tidy-19 -p "$build" -quiet -j "${LARKPOST_JOBS:-3}" "$filter"
fi
python3 - "$build" "$filter" <<'PY' | xargs -0 -r -n 8 -P "${LARKPOST_JOBS:-3}" clang-tidy-19 -p "$build" --quiet
import json, re, sys
build, filt = sys.argv[1], re.compile(sys.argv[2])
files = sorted({e["file"] for e in json.load(open(build + "/compile_commands.json")) if filt.search(e["file"])})
sys.stdout.write("\0".join(files))
PY
