#!/bin/sh
# Runs every benchmark of a build: the Google Benchmark binary, then each scripts/bench-*.sh
# (a new benchmark script is picked up by its name alone; each gets the build folder).
#   scripts/run-benchmarks.sh <build-dir>
set -u
build=${1:-build-bench}
here=$(dirname "$0")
status=0

if [ -x "$build/bench/quorl_bench" ]; then
  echo "== quorl_bench"
  "$build/bench/quorl_bench" || status=1
else
  echo "== quorl_bench: not built (is Google Benchmark installed?)"
fi

for script in "$here"/bench-*.sh; do
  [ -f "$script" ] || continue
  echo "== $(basename "$script")"
  sh "$script" "$build" || status=1
done
exit $status
