#!/bin/sh
# What a caller flooding the door over TCP costs it, and a visitor flooding the web front over a
# WebSocket (the page is built into <build-dir>/web for it), and how soon their hang-ups are seen.
#   scripts/bench-flood.sh <build-dir> [seconds]
{ "$(dirname "$0")/ensure-deps.sh" web && "$(dirname "$0")/build-web.sh" "${1:-build-bench}" >/dev/null; } ||
  echo "bench-flood.sh: the page could not be built; the web front's flood is not measured" >&2
exec /usr/bin/python3 "$(dirname "$0")/../bench/flood_bench.py" "${1:-build-bench}" ${2:+"$2"}
