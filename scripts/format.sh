#!/bin/sh
# The C++ sources against .clang-format: src, tools, tests, bench and fuzz.
#   scripts/format.sh        lists every file that differs and fails when there is one
#   scripts/format.sh -i     reformats those files in place (`make format`)
# CLANG_FORMAT names another clang-format binary.
set -eu
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}

if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "format: $clang_format is not installed (scripts/ensure-deps.sh installs it)" >&2
  exit 1
fi

files=$(find src tools tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null |
  LC_ALL=C sort)

if [ "${1:-}" = -i ]; then
  # shellcheck disable=SC2086
  "$clang_format" -i $files
  exit 0
fi

differing=0
for f in $files; do
  if ! "$clang_format" --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "differs from .clang-format: $f"
    differing=$((differing + 1))
  fi
done
if [ "$differing" -gt 0 ]; then
  echo "$differing of $(echo "$files" | wc -l) files differ from .clang-format;" \
    "'make format' reformats them ('$clang_format --dry-run FILE' shows where)"
  exit 1
fi
echo "all $(echo "$files" | wc -l) files follow .clang-format"
