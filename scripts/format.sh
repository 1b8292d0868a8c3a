#!/usr/bin/env bash
# Formats our C++ code with clang-format-19 and the tree's .clang-format.
#   scripts/format.sh            rewrites every file that differs
#   scripts/format.sh --check    lists the files that differ (exit 1 if any)
#   scripts/format.sh [--check] FILE...   only those files
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
fmt=${CLANG_FORMAT:-clang-format-19}
command -v "$fmt" >/dev/null || { echo "format.sh: $fmt not found (scripts/install-deps.sh installs it)" >&2; exit 2; }

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- src base larkkit larklex quill tui tests bench fuzz examples |
    grep -E '\.(cpp|cc|h|hpp)$')
fi

if [ "$check" -eq 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -r -n 50 -P "${LARKPOST_JOBS:-3}" "$fmt" -i --style=file
  exit 0
fi

differ=0
for f in "${files[@]}"; do
  if ! "$fmt" --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "$f"
    differ=1
  fi
done
exit "$differ"
