#!/bin/sh
# Runs every libFuzzer target of a fuzz build for a while each.
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
for target in "$build"/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  echo "== $(basename "$target") for ${seconds}s"
  "$target" -max_total_time="$seconds" -max_len=4096 || exit 1
done
